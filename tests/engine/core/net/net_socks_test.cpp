// The SOCKS5 relay against a small scripted relay on 127.0.0.1: greeting, user name and
// password, UDP associate, relayed datagrams both ways, refusals, and password secrecy.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/cmd.h"
#include "engine/core/cvar.h"
#include "engine/core/net/msg.h"
#include "engine/core/net/net.h"
#include "tests/engine/core/cvar_test_env.h"
#include "tests/engine/core/net/net_test_env.h"

// Runs the engine's SOCKS5 client through scripted handshakes and checks what it prints and
// whether the relay ends up in use. A fake_relay_t plays the TCP side on its own thread, one
// request and reply at a time, so a script has to follow the client's order of requests. A
// udp_peer_t stands for the relay's UDP side, and its port reaches the client in the Granted
// reply. UseRelay needs the relay's port and sets cvars, so it runs after the relay is built and
// before NET_Startup, which does the handshake.
typedef std::vector<uint8_t> bytes_t;

// One exchange: the relay reads as many bytes as expected, then answers.
struct socks_step_t
{
    bytes_t expect;
    bytes_t reply;
};

// A TCP socket bound to 127.0.0.1 at a port the system picks; *port gets that port.
static int BindTcpLoopback(int *port)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa = {};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, (sockaddr *)&sa, sizeof(sa));
    socklen_t len = sizeof(sa);
    // sin_port was 0 for the bind, so the kernel chose the port and only getsockname can tell
    // which.
    getsockname(fd, (sockaddr *)&sa, &len);
    *port = ntohs(sa.sin_port);
    return fd;
}

// A TCP listener on 127.0.0.1 that plays its script to one connection in a thread and
// records what it read. Every wait is bounded.
struct fake_relay_t
{
    int listener = -1;
    int port = 0;
    std::vector<socks_step_t> script;
    std::vector<bytes_t> received;
    std::thread worker;
    int connection = -1;

    explicit fake_relay_t(std::vector<socks_step_t> steps) : script(std::move(steps))
    {
        listener = BindTcpLoopback(&port);
        listen(listener, 1);
        // Started last, when listener and script are ready for Run. A client that connects before
        // the thread reaches accept waits in the listen backlog.
        worker = std::thread([this] { Run(); });
    }
    ~fake_relay_t()
    {
        // The join comes before the closes because Run may still be using both sockets. If no
        // client ever connected, it waits out the 5-second poll.
        worker.join();
        if (connection >= 0)
        {
            close(connection);
        }
        close(listener);
    }
    void Run()
    {
        pollfd p = {listener, POLLIN, 0};
        if (poll(&p, 1, 5000) <= 0)
        {
            return;
        }
        connection = accept(listener, nullptr, nullptr);
        for (const socks_step_t &step : script)
        {
            bytes_t got;
            // TCP may deliver one request in pieces, so reading goes on until the step's byte
            // count is reached, the peer closes, or 5 seconds pass without data.
            while (got.size() < step.expect.size())
            {
                pollfd c = {connection, POLLIN, 0};
                if (poll(&c, 1, 5000) <= 0)
                {
                    break;
                }
                uint8_t buffer[1024];
                // The read is capped at what this step still lacks; bytes of a following request
                // stay in the socket for the next step.
                ssize_t n =
                    recv(connection, buffer, std::min(sizeof(buffer), step.expect.size() - got.size()), 0);
                if (n <= 0)
                {
                    break;
                }
                got.insert(got.end(), buffer, buffer + n);
            }
            received.push_back(got);
            if (got.size() < step.expect.size())
            {
                return;
            }
            // With MSG_NOSIGNAL a client that has already hung up makes the send fail instead of
            // raising SIGPIPE, which would end the test program.
            send(connection, step.reply.data(), step.reply.size(), MSG_NOSIGNAL);
        }
    }
};

// Takes ints so that expressions such as udpPort >> 8 need no cast inside the braces; each value
// is cut to its low 8 bits.
static bytes_t Bytes(std::initializer_list<int> list)
{
    bytes_t b;
    for (int v : list)
    {
        b.push_back((uint8_t)v);
    }
    return b;
}

static bytes_t Text(const std::string &s)
{
    return bytes_t(s.begin(), s.end());
}

static bytes_t Concat(std::initializer_list<bytes_t> parts)
{
    bytes_t b;
    for (const bytes_t &p : parts)
    {
        b.insert(b.end(), p.begin(), p.end());
    }
    return b;
}

class NetSocks : public ::testing::Test
{
  protected:
    int udpPort = 0;
    void SetUp() override
    {
        NetTest_Reset();
        udpPort = NetTest_FreePortRun(1);
        NetTest_UseLocalPort(udpPort);
    }
    void TearDown() override
    {
        NET_Shutdown();
    }

    static void UseRelay(int port, const char *user, const char *password)
    {
        Cvar_Assign("net_socksEnabled", "1", true);
        Cvar_Assign("net_socksServer", "127.0.0.1", true);
        Cvar_Assign("net_socksPort", std::to_string(port).c_str(), true);
        Cvar_Assign("net_socksUsername", user, true);
        Cvar_Assign("net_socksPassword", password, true);
    }

    // The UDP associate request the client should send: command 3, an all-zero IPv4 address and
    // the client's own UDP port, high byte first. Port 20000 gives 0x4E, 0x20.
    bytes_t Associate() const
    {
        return Bytes({5, 3, 0, 1, 0, 0, 0, 0, udpPort >> 8, udpPort & 0xFF});
    }
    static bytes_t Granted(int relayPort)
    {
        return Bytes({5, 0, 0, 1, 127, 0, 0, 1, relayPort >> 8, relayPort & 0xFF});
    }
};

TEST_F(NetSocks, RelayWithPasswordCarriesDatagramsBothWays)
{
    udp_peer_t relayUdp;
    const char *password = "s3cret-Pa55";
    // The byte 11 in the script is this string's length; change both together.
    fake_relay_t relay({
        {Bytes({5, 2, 0, 2}), Bytes({5, 2})},
        {Concat({Bytes({1, 6}), Text("player"), Bytes({11}), Text(password)}), Bytes({1, 0})},
        {Associate(), Granted(relayUdp.Port())},
    });
    UseRelay(relay.port, "player", password);
    print_capture_t capture;
    NET_Startup();
    std::string printed = capture.Text();
    ASSERT_TRUE(NET_SocksRelayInUse()) << printed;
    EXPECT_NE(printed.find("Opening connection to SOCKS server.\n"), std::string::npos);

    // Out: the RFC 1928 header names the real destination.
    net_address_t far = {};
    far.type = ADDR_IP;
    far.ip[0] = 10, far.ip[1] = 1, far.ip[2] = 2, far.ip[3] = 3;
    // 27961 is 0x6D39, hence the last two header bytes 0x6D, 0x39 below.
    far.port = htons(27961);
    Sys_SendPacket(5, "hello", far);
    EXPECT_EQ(relayUdp.Receive(1000), Concat({Bytes({0, 0, 0, 1, 10, 1, 2, 3, 0x6D, 0x39}), Text("hello")}));

    // In: the header gives the sender, the datagram starts at byte 10.
    uint8_t buffer[MSG_BufferBytes(MAX_MSGLEN)];
    msg_t msg;
    MSG_SetBuffer(&msg, buffer, MAX_MSGLEN);
    net_address_t from;
    bytes_t back = Concat({Bytes({0, 0, 0, 1, 10, 1, 2, 3, 0x6D, 0x39}), Text("world")});
    // Sent from the port the relay granted, which is what makes the client look for a header; the
    // last part of this test shows another sender's datagram left alone.
    relayUdp.SendTo(udpPort, back.data(), (int)back.size());
    ASSERT_EQ(NetTest_WaitPacket(&from, &msg), 1);
    EXPECT_TRUE(NET_CompareAdr(from, far));
    EXPECT_EQ(msg.readPos, 10);
    EXPECT_EQ(msg.cursize, 15);

    // A 9-byte datagram or a wrong header from the relay is discarded.
    relayUdp.SendTo(udpPort, back.data(), 9);
    bytes_t wrong = back;
    wrong[2] = 1; // a fragment number
    relayUdp.SendTo(udpPort, wrong.data(), (int)wrong.size());
    // This runs through the whole bounded wait, so both bad datagrams are off the socket before
    // the next one is sent.
    EXPECT_EQ(NetTest_WaitPacket(&from, &msg), 0);

    // Another sender is taken as it is.
    udp_peer_t other;
    other.SendTo(udpPort, "plain", 5);
    ASSERT_EQ(NetTest_WaitPacket(&from, &msg), 1);
    EXPECT_EQ(msg.readPos, 0);
    EXPECT_TRUE(NET_CompareAdr(from, NetTest_Loopback4(other.Port())));
}

// With an empty user name and password the greeting offers one method, 0, and once the relay picks
// it the associate request follows with no password step.
TEST_F(NetSocks, WithoutCredentialsOnlyNoAuthIsOffered)
{
    udp_peer_t relayUdp;
    fake_relay_t relay({
        {Bytes({5, 1, 0}), Bytes({5, 0})},
        {Associate(), Granted(relayUdp.Port())},
    });
    UseRelay(relay.port, "", "");
    print_capture_t quiet;
    NET_Startup();
    EXPECT_TRUE(NET_SocksRelayInUse());
}

TEST_F(NetSocks, RefusalsLeaveTheRelayOutOfUse)
{
    struct row_t
    {
        const char *name;
        std::vector<socks_step_t> script;
        const char *message;
    };
    bytes_t auth = Concat({Bytes({1, 1}), Text("u"), Bytes({1}), Text("p")});
    // Each script ends with the reply that must be refused. The two 2-byte associate replies show
    // that the reply code is judged before the length: {5, 7} is a denial with code 7, while {5,
    // 0} lacks the address and is a bad response.
    const row_t rows[] = {
        {"greeting not SOCKS5", {{Bytes({5, 2, 0, 2}), Bytes({4, 0})}}, "NET_OpenSocks: bad response\n"},
        {"greeting reply too long",
         {{Bytes({5, 2, 0, 2}), Bytes({5, 0, 0})}},
         "NET_OpenSocks: bad response\n"},
        {"no acceptable method",
         {{Bytes({5, 2, 0, 2}), Bytes({5, 0xFF})}},
         "NET_OpenSocks: request denied\n"},
        {"password refused",
         {{Bytes({5, 2, 0, 2}), Bytes({5, 2})}, {auth, Bytes({1, 1})}},
         "NET_OpenSocks: authentication failed\n"},
        {"bad auth reply",
         {{Bytes({5, 2, 0, 2}), Bytes({5, 2})}, {auth, Bytes({5, 0})}},
         "NET_OpenSocks: bad response\n"},
        {"associate refused",
         {{Bytes({5, 2, 0, 2}), Bytes({5, 0})}, {Associate(), Bytes({5, 7})}},
         "NET_OpenSocks: request denied: 7\n"},
        {"relay not IPv4",
         {{Bytes({5, 2, 0, 2}), Bytes({5, 0})},
          {Associate(), Bytes({5, 0, 0, 3, 4, 'h', 'o', 's', 't', 0, 80})}},
         "NET_OpenSocks: relay address is not IPV4: 3\n"},
        {"associate reply cut short",
         {{Bytes({5, 2, 0, 2}), Bytes({5, 0})}, {Associate(), Bytes({5, 0, 0, 1, 127, 0})}},
         "NET_OpenSocks: bad response\n"},
        {"associate reply without type",
         {{Bytes({5, 2, 0, 2}), Bytes({5, 0})}, {Associate(), Bytes({5, 0})}},
         "NET_OpenSocks: bad response\n"},
    };
    for (const row_t &row : rows)
    {
        SCOPED_TRACE(row.name);
        // SetUp ran once for the whole test, so each row starts afresh here. The reset clears the
        // cvars, so the port has to be set again after it.
        NetTest_Reset();
        NetTest_UseLocalPort(udpPort);
        std::string printed;
        {
            fake_relay_t relay(row.script);
            UseRelay(relay.port, "u", "p");
            print_capture_t capture;
            NET_Startup();
            printed = capture.Text();
        }
        EXPECT_NE(printed.find(row.message), std::string::npos) << printed;
        EXPECT_FALSE(NET_SocksRelayInUse());
        EXPECT_NE(NET_BoundPort(), 0); // the plain socket stays usable
        NET_Shutdown();
    }
}

TEST_F(NetSocks, ConnectRefused)
{
    int port;
    // Holding the port to the end keeps another program from listening on it, so the connect is
    // refused.
    int closed = BindTcpLoopback(&port); // bound, never listening
    UseRelay(port, "", "");
    print_capture_t capture;
    NET_Startup();
    EXPECT_NE(capture.Text().find("NET_OpenSocks: connect: ECONNREFUSED\n"), std::string::npos);
    EXPECT_FALSE(NET_SocksRelayInUse());
    close(closed);
}

// The protocol stores each credential's length in one byte, so 300 would go out as 44. The relay
// picks method 2 to bring the client to that point, and its script stops there since no password
// message should follow.
TEST_F(NetSocks, OverlongCredentialIsRefusedBeforeSending)
{
    std::string longPassword(300, 'q');
    fake_relay_t relay({{Bytes({5, 2, 0, 2}), Bytes({5, 2})}});
    UseRelay(relay.port, "u", longPassword.c_str());
    print_capture_t capture;
    NET_Startup();
    std::string printed = capture.Text();
    EXPECT_NE(printed.find("NET_OpenSocks: user name or password longer than 255 bytes\n"),
              std::string::npos);
    EXPECT_EQ(printed.find("qqqq"), std::string::npos);
    EXPECT_FALSE(NET_SocksRelayInUse());
}

TEST_F(NetSocks, PasswordIsNeverShown)
{
    udp_peer_t relayUdp;
    const char *password = "TopSecretWord";
    fake_relay_t relay({
        {Bytes({5, 2, 0, 2}), Bytes({5, 2})},
        {Concat({Bytes({1, 1}), Text("u"), Bytes({13}), Text(password)}), Bytes({1, 0})},
        {Associate(), Granted(relayUdp.Port())},
    });
    UseRelay(relay.port, "u", password);
    print_capture_t capture;
    NET_Startup();
    Cmd_RunLine("cvarlist");
    Cmd_RunLine("net_socksPassword");
    std::string printed = capture.Text();
    ASSERT_TRUE(NET_SocksRelayInUse()) << printed;
    EXPECT_EQ(printed.find(password), std::string::npos) << printed;
    // The name has to appear, or the check above would pass on output that never mentioned the
    // cvar.
    EXPECT_NE(printed.find("net_socksPassword"), std::string::npos);

    // Starts as "x" so that an empty result proves the call wrote to it.
    char moduleCopy[64] = "x";
    Cvar_CopyStringValueForModule("net_socksPassword", moduleCopy, sizeof(moduleCopy));
    EXPECT_STREQ(moduleCopy, "");
    EXPECT_EQ(std::string(Cvar_BuildInfo(0xFFFFFFFFu)).find(password), std::string::npos);
}
