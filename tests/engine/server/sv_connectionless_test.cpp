// Connectionless requests over a real UDP socket on 127.0.0.1: status and info replies, the
// remote console with its password check, throttle and captured output, and heartbeats to
// a fake master.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/core/cvar.h"
#include "engine/core/net/netchan.h"
#include "engine/server/server_local.h"
#include "tests/engine/core/net/net_test_env.h"
#include "tests/engine/platform/test_host.h"
#include "tests/engine/support/client_peer.h"
#include "tests/engine/support/game_test_env.h"

namespace
{

// Sends connectionless text requests from a local UDP peer to a running server, then checks the
// replies, the cvars a request changed and the console lines it left. Each test begins with the
// engine up, a UDP port open and the sample level running, in that order. A request goes out
// behind four 0xff bytes, the server is pumped, and the replies are gathered with those four bytes
// cut off. Remote console requests move the test clock first, because the throttle would otherwise
// drop them. The heartbeat tests add a second peer that plays the master.
class ConnectionlessTest : public GameTest
{
  protected:
    void SetUp() override
    {
        StartEngine();
        port = OpenUdp();
        ASSERT_NE(port, 0);
        StartSampleLevel();
    }

    // Sends one request and gathers the connectionless texts that come back.
    std::vector<std::string> Ask(const std::string &text)
    {
        // The text is joined at run time because a hex escape takes in all hex digits that follow
        // it: in one literal, \xff before "disconnect" would swallow the d.
        std::string packet = "\xff\xff\xff\xff" + text;
        peer.SendTo(port, packet.data(), (int)packet.size());
        Pump(true);
        return Collect(peer);
    }
    static std::vector<std::string> Collect(const udp_peer_t &from)
    {
        std::vector<std::string> texts;
        for (;;)
        {
            // The first reply gets the longer wait. An empty receive ends the gathering, so an
            // unanswered request gives an empty list.
            std::vector<uint8_t> bytes = from.Receive(texts.empty() ? 300 : 100);
            if (bytes.empty())
                return texts;
            EXPECT_GE(bytes.size(), 4u);
            texts.emplace_back(bytes.begin() + 4, bytes.end());
        }
    }
    // The next rcon request comes well after the throttle window.
    std::vector<std::string> Rcon(const std::string &rest)
    {
        test_host.now += 1000;
        return Ask("rcon " + rest);
    }

    int port = 0;
    udp_peer_t peer;
};

TEST_F(ConnectionlessTest, RequestTable)
{
    Cvar_ForceSet("sv_hostname", "tester's");
    // A challenge of 128 characters is the longest that is answered, and it comes back whole; the
    // second row adds one more, 129, and must get no reply.
    const std::string longest(128, 'c');
    struct
    {
        std::string request;
        const char *replyStart; // null: no reply
        std::string contains;
    } cases[] = {
        {"getinfo " + longest, "infoResponse\n", "\\challenge\\" + longest},
        {"getinfo " + longest + "c", nullptr, ""},
        {"GETINFO abc", "infoResponse\n", "\\protocol\\68\\"},
        {"getinfo abc", "infoResponse\n", "\\hostname\\tester's\\"},
        {"getinfo abc", "infoResponse\n", "\\mapname\\sample\\"},
        {"getinfo abc", "infoResponse\n", "\\sv_maxclients\\8\\"},
        {"getstatus xyz", "statusResponse\n", "\\challenge\\xyz"},
        {"disconnect", nullptr, ""},
        {"nonsense here", nullptr, ""},
    };
    for (const auto &c : cases)
    {
        std::vector<std::string> replies = Ask(c.request);
        if (!c.replyStart)
        {
            EXPECT_TRUE(replies.empty()) << c.request;
            continue;
        }
        ASSERT_EQ(replies.size(), 1u) << c.request;
        EXPECT_EQ(replies[0].rfind(c.replyStart, 0), 0u) << replies[0];
        EXPECT_NE(replies[0].find(c.contains), std::string::npos) << replies[0];
    }
}

TEST_F(ConnectionlessTest, StatusListsConnectedPlayersAndInfoCountsThem)
{
    client_peer_t player;
    player.pump = [this] { Pump(); };
    ASSERT_EQ(player.Handshake("bob"), 0);
    SV_PlayerStateAt(0)->persistant[0] = 7;
    svs.clients[0].ping = 42;

    std::vector<std::string> status = Ask("getstatus 1");
    ASSERT_EQ(status.size(), 1u);
    // The search starts at offset 15, past the reply name and its line end, so the newline it
    // finds is the one that closes the info string. What follows is the player list alone.
    size_t listStart = status[0].find('\n', strlen("statusResponse\n"));
    EXPECT_EQ(status[0].substr(listStart + 1), "7 42 \"bob\"\n");
    std::vector<std::string> info = Ask("getinfo 1");
    ASSERT_EQ(info.size(), 1u);
    EXPECT_NE(info[0].find("\\clients\\1\\"), std::string::npos) << info[0];

    Cvar_ForceSet("g_gametype", "2"); // single player: nobody outside is answered
    EXPECT_TRUE(Ask("getstatus 1").empty());
    EXPECT_TRUE(Ask("getinfo 1").empty());
}

TEST_F(ConnectionlessTest, RemoteConsoleRunsOnlyWithTheRightPassword)
{
    // The wrong guesses are a shortened, a lengthened and a differently cased password, so the
    // comparison has to cover the full length and the case. The last row needs quotes because its
    // password holds a space and must arrive as one word. A null reply means the reply text is not
    // checked.
    struct
    {
        const char *password;
        const char *given;
        const char *reply;
        bool runs;
    } cases[] = {
        {"", "", "print\nNo rconpassword set on the server.\n", false},
        {"", "anything", "print\nNo rconpassword set on the server.\n", false},
        {"hunter2", "hunter", "print\nBad rconpassword.\n", false},
        {"hunter2", "hunter22", "print\nBad rconpassword.\n", false},
        {"hunter2", "Hunter2", "print\nBad rconpassword.\n", false},
        {"hunter2", "hunter2", nullptr, true},
        {"two words", "\"two words\"", nullptr, true},
    };
    for (const auto &c : cases)
    {
        Cvar_ForceSet("rconPassword", c.password);
        Cvar_ForceSet("rcon_ran", "0");
        TakeConsole();
        std::vector<std::string> replies = Rcon(std::string(c.given) + "   set rcon_ran 1");
        EXPECT_EQ(Cvar_IntValue("rcon_ran"), c.runs ? 1 : 0) << c.given;
        if (c.reply)
        {
            ASSERT_EQ(replies.size(), 1u) << c.given;
            EXPECT_EQ(replies[0], c.reply);
        }
        std::string console = TakeConsole();
        EXPECT_NE(console.find(c.runs ? "Rcon from " : "Bad rcon from "), std::string::npos) << console;
        // A blank password is left out because an empty string is found in any text. One wrong
        // guess contains the right password, so the log must not repeat the guess either.
        if (c.password[0])
        {
            EXPECT_EQ(console.find(c.password), std::string::npos) << console;
        }
    }
}

TEST_F(ConnectionlessTest, RemoteConsoleIsThrottledAcrossSenders)
{
    Cvar_ForceSet("rconPassword", "pw");
    // The clock must not move on its own, or the sums would not be exact: 499 after the first
    // command another sender is ignored, and at 500 a command runs again.
    test_host.autoAdvance = 0;
    ASSERT_EQ(Rcon("pw set first 1").size(), 1u);
    udp_peer_t other;
    std::string packet = "\xff\xff\xff\xffrcon pw set second 1";
    test_host.now += 499;
    other.SendTo(port, packet.data(), (int)packet.size());
    Pump(true);
    EXPECT_TRUE(Collect(other).empty());
    EXPECT_EQ(Cvar_IntValue("second"), 0);
    test_host.now += 1;
    // Ask is used because Rcon would add 1000 to the clock. The request ignored just before must
    // not have restarted the window, or this one would be dropped too.
    EXPECT_EQ(Ask("rcon pw set third 1").size(), 1u);
    EXPECT_EQ(Cvar_IntValue("third"), 1);
}

TEST_F(ConnectionlessTest, RemoteOutputComesInPiecesAndHidesTheSecret)
{
    Cvar_ForceSet("rconPassword", "sesame");
    std::vector<std::string> pieces = Rcon("sesame cvarlist");
    ASSERT_GT(pieces.size(), 1u);
    std::string joined;
    // The header is cut from each piece before joining, so a line split between two pieces can
    // still be found whole. The limit of 1008 counts only the text after the header.
    for (const std::string &piece : pieces)
    {
        ASSERT_EQ(piece.rfind("print\n", 0), 0u);
        EXPECT_LE(piece.size() - strlen("print\n"), 1008u);
        joined += piece.substr(strlen("print\n"));
    }
    EXPECT_NE(joined.find("rconPassword \"<hidden>\""), std::string::npos);
    EXPECT_NE(joined.find(" total cvars\n"), std::string::npos);
    EXPECT_EQ(joined.find("sesame"), std::string::npos);

    client_peer_t player;
    player.pump = [this] { Pump(); };
    ASSERT_EQ(player.Handshake("carol"), 0);
    std::vector<std::string> status = Rcon("sesame status");
    ASSERT_FALSE(status.empty());
    EXPECT_NE(status[0].find("carol"), std::string::npos) << status[0];
}

class HeartbeatTest : public ConnectionlessTest
{
  protected:
    void UseMaster(const std::string &extra = "")
    {
        Cvar_ForceSet("sv_master1", ("127.0.0.1:" + std::to_string(master.Port())).c_str());
        if (!extra.empty())
            Cvar_ForceSet("sv_master2", extra.c_str());
    }
    // Collecting empties the socket, so each call counts only the heartbeats that arrived since
    // the call before.
    int Heartbeats()
    {
        int count = 0;
        for (const std::string &text : Collect(master))
        {
            EXPECT_EQ(text, "heartbeat KravoArena-1\n");
            count++;
        }
        return count;
    }
    void TearDown() override
    {
        Cvar_ForceSet("dedicated", "0");
        ConnectionlessTest::TearDown();
    }
    udp_peer_t master;
};

TEST_F(HeartbeatTest, SentAfterLevelStartAndFirstConnectThenEveryFiveMinutes)
{
    Cvar_ForceSet("dedicated", "2");
    UseMaster("255.255.255.255"); // cannot be a master: cleared and not tried again
    Frame(50);
    EXPECT_EQ(Heartbeats(), 1);
    EXPECT_STREQ(Cvar_StringValue("sv_master2"), "");
    EXPECT_NE(TakeConsole().find("Couldn't resolve address: 255.255.255.255\n"), std::string::npos);
    Frame(50);
    EXPECT_EQ(Heartbeats(), 0);

    client_peer_t player;
    player.pump = [this] { Pump(); };
    ASSERT_EQ(player.Handshake("dave"), 0);
    Frame(50);
    EXPECT_EQ(Heartbeats(), 1);

    svs.time = svs.nextHeartbeatTime;
    Frame(50);
    EXPECT_EQ(Heartbeats(), 1);
    SV_SendFinalHeartbeats();
    EXPECT_EQ(Heartbeats(), 2);
}

TEST_F(HeartbeatTest, NoneFromAListenOrLanDedicatedServer)
{
    for (const char *dedicated : {"0", "1"})
    {
        Cvar_ForceSet("dedicated", dedicated);
        UseMaster();
        // Asks for a heartbeat right away, so that a count of 0 comes from the dedicated setting
        // and not from a timer that is not yet due.
        SV_HeartbeatSoon();
        Frame(50);
        SV_SendFinalHeartbeats();
        EXPECT_EQ(Heartbeats(), 0) << dedicated;
    }
}

} // namespace
