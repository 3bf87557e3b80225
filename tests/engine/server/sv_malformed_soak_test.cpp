// Malformed traffic soak: a dedicated server process on 127.0.0.1 takes a bounded stream of
// malformed and mutated packets from 64 UDP sockets (connectionless requests, connects,
// sequenced messages for a connected client and for none, fragments, random bytes), then still
// answers getstatus, its resident memory has grown no more than a bound, and a real client still
// connects. Too long for the short suite: it runs only when KR_SOAK is set, bounded by
// KR_SOAK_PACKETS (default 1000000) and KR_SOAK_SECONDS (default 600). Sends only to 127.0.0.1.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/net/net.h"
#include "engine/core/net/netchan.h"
#include "tests/engine/core/net/net_test_env.h"
#include "tests/engine/platform/scratch_dir.h"
#include "tests/engine/support/client_peer.h"
#include "tests/engine/support/game_test_env.h"
#include "tests/engine/support/server_process.h"

namespace
{

constexpr int SOAK_SOCKETS = 64;
constexpr long SOAK_MEMORY_GROWTH_KB = 64 * 1024; // what the server may add to its resident set

long EnvNumber(const char *name, long fallback)
{
    const char *text = getenv(name);
    return text && text[0] ? strtol(text, nullptr, 10) : fallback;
}

// Resident set of the process in kB, 0 when unreadable.
long ResidentKb(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return strtol(line.c_str() + 6, nullptr, 10);
    return 0;
}

// A fixed-seed generator, so a failing run can be repeated.
struct soak_random_t
{
    uint64_t state = 0x9E3779B97F4A7C15ull;
    uint32_t Next()
    {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return (uint32_t)(state >> 11);
    }
    uint32_t Below(uint32_t n)
    {
        return Next() % n;
    }
};

const char *const soak_requests[] = {
    "getstatus",       "getinfo xxx",          "getchallenge", "connect \"\\challenge\\1\\qport\\7\"",
    "rcon pass quit",  "ipAuthorize 1 accept", "disconnect",   "print hello",
    "getstatus\n\n\n", "getinfo %s%s%n",       "connect",      "infoResponse\n\\x\\y",
};

// One packet of the given kind; valid is a real channel message of the connected peer to mutate.
std::vector<uint8_t> SoakPacket(soak_random_t &random, int kind, const std::vector<uint8_t> &valid)
{
    std::vector<uint8_t> packet;
    auto word = [&](uint32_t v)
    {
        for (int i = 0; i < 4; i++)
            packet.push_back((uint8_t)(v >> (8 * i)));
    };
    auto noise = [&](int most)
    {
        for (int n = (int)random.Below((uint32_t)most + 1); n > 0; n--)
            packet.push_back((uint8_t)random.Next());
    };
    switch (kind)
    {
    case 0: // a connectionless request, then noise
    case 1:
    {
        word(0xFFFFFFFFu);
        const char *text = soak_requests[random.Below(sizeof(soak_requests) / sizeof(soak_requests[0]))];
        for (const char *c = text; *c; c++)
            packet.push_back((uint8_t)*c);
        noise(kind ? 64 : 0);
        break;
    }
    case 2: // a sequenced message for a channel that may not exist
        word(random.Next() & ~NETCHAN_FRAGMENT_FLAG);
        packet.push_back((uint8_t)random.Next());
        packet.push_back((uint8_t)random.Next());
        noise(1200);
        break;
    case 3: // a fragment with any start and length
        word(random.Next() | NETCHAN_FRAGMENT_FLAG);
        for (int i = 0; i < 2 + 4; i++)
            packet.push_back((uint8_t)random.Next());
        noise(1400);
        break;
    case 4: // the connected client's message with bytes changed, cut or grown
        packet = valid;
        for (int n = 1 + (int)random.Below(4); n > 0 && !packet.empty(); n--)
            packet[random.Below((uint32_t)packet.size())] = (uint8_t)random.Next();
        if (random.Below(4) == 0)
            packet.resize(random.Below((uint32_t)packet.size() + 1));
        else if (random.Below(4) == 0)
            noise(200);
        break;
    default: // bytes
        noise(1400);
        break;
    }
    return packet;
}

// A statusResponse to a getstatus from a fresh socket within a few tries.
bool AnswersGetstatus(int port)
{
    udp_peer_t asker;
    const char request[] = "\xff\xff\xff\xffgetstatus";
    for (int attempt = 0; attempt < 10; attempt++)
    {
        asker.SendTo(port, request, (int)sizeof(request) - 1);
        for (std::vector<uint8_t> reply = asker.Receive(500); !reply.empty(); reply = asker.Receive(100))
            if (std::string(reply.begin(), reply.end()).find("statusResponse") != std::string::npos)
                return true;
    }
    return false;
}

// Challenge and connect as a real client over UDP; true when the server accepted the connect.
// Replies may be late while the server is busy: each step is retried and read for a while.
bool Connects(client_peer_t *peer, const std::string &name)
{
    for (int attempt = 0; attempt < 5; attempt++)
    {
        peer->GetChallenge(); // its answer may be negative: the reply itself says whether one came
        if (peer->lastReply.rfind("challengeResponse ", 0) != 0)
            continue;
        peer->Connect("\\name\\" + name);
        for (int wait = 0; wait < 40; wait++) // about 2 s of 50 ms reads
        {
            for (const std::string &text : peer->texts)
                if (text.rfind("connectResponse", 0) == 0)
                    return true;
            peer->Receive();
        }
    }
    return false;
}

TEST(MalformedTrafficSoak, TheServerStillAnswersAndAcceptsAClient)
{
    if (!getenv("KR_SOAK"))
        GTEST_SKIP() << "set KR_SOAK (and KR_SOAK_PACKETS, KR_SOAK_SECONDS) to run the soak";
    const long packets = EnvNumber("KR_SOAK_PACKETS", 1000000);
    const long seconds = EnvNumber("KR_SOAK_SECONDS", 600);

    const std::string home = TestScratch_Path("home");
    int port = NetTest_FreePortRun(NET_PORT_TRIES);
    ASSERT_NE(port, 0);
    server_process_t server;
    server.Start(ServerProcess_DedicatedSample(home, "127.0.0.1", port));
    struct server_ender_t // a failed check still ends the server
    {
        server_process_t *server;
        ~server_ender_t()
        {
            if (server->pid > 0 && waitpid(server->pid, nullptr, WNOHANG) == 0)
                server->Finish(0);
        }
    } ender = {&server};
    // the dashes close the level's start: only then are connects taken
    ASSERT_TRUE(server.WaitFor("kagame: level ready, spawn at 0 0 40\n-----------------------------------\n"))
        << server.text;
    int boundPort = ServerProcess_BoundPort(server.text);
    ASSERT_NE(boundPort, 0) << server.text;
    ASSERT_TRUE(AnswersGetstatus(boundPort));

    // A connected client whose messages are mutated, sent from its own address.
    client_peer_t victim(boundPort);
    ASSERT_TRUE(Connects(&victim, "victim")) << victim.lastReply;
    victim.hold = true;
    victim.serverIdOverride = 0;
    victim.SendMessage({"userinfo \"\\name\\victim\"", "begin 0"}, {});
    const std::vector<uint8_t> valid = victim.lastPacket;
    ASSERT_FALSE(valid.empty());

    std::vector<std::unique_ptr<udp_peer_t>> sockets;
    for (int i = 0; i < SOAK_SOCKETS; i++)
        sockets.push_back(std::make_unique<udp_peer_t>());
    const long before = ResidentKb(server.pid);

    soak_random_t random;
    const auto start = std::chrono::steady_clock::now();
    const auto deadline = start + std::chrono::seconds(seconds);
    long sent = 0;
    for (; sent < packets; sent++)
    {
        if (sent % 4096 == 0)
        {
            if (std::chrono::steady_clock::now() > deadline)
                break;
            for (const auto &s : sockets) // replies are read and dropped, so no buffer stays full
                while (!s->Receive(0).empty())
                {
                }
            while (!victim.socket->Receive(0).empty())
            {
            }
        }
        int kind = (int)random.Below(6);
        std::vector<uint8_t> packet = SoakPacket(random, kind, valid);
        const udp_peer_t &from = kind == 4 ? *victim.socket : *sockets[(size_t)(sent % SOAK_SOCKETS)];
        from.SendTo(boundPort, packet.data(), (int)packet.size());
    }
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const long after = ResidentKb(server.pid);
    printf("soak: %ld packets in %.1f s, %.0f packets/s; server resident %ld kB -> %ld kB\n", sent, elapsed,
           sent / (elapsed > 0 ? elapsed : 1), before, after);
    RecordProperty("packets", (int)sent);
    RecordProperty("packets_per_second", (int)(sent / (elapsed > 0 ? elapsed : 1)));

    EXPECT_TRUE(AnswersGetstatus(boundPort))
        << server.text.substr(server.text.size() > 4000 ? server.text.size() - 4000 : 0);
    EXPECT_LT(after - before, SOAK_MEMORY_GROWTH_KB) << before << " kB before, " << after << " kB after";
    client_peer_t late(boundPort, 5555);
    EXPECT_TRUE(Connects(&late, "late")) << late.lastReply;

    server.Type("quit\n");
    int status = server.Finish();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

} // namespace
