// The UDP socket on 127.0.0.1: port fallback, datagrams both ways, oversize packets,
// bad destinations, batched receives and sends, and reconfiguration by "net_restart".
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/cvar.h"
#include "engine/core/net/msg.h"
#include "engine/core/net/net.h"
#include "engine/core/net/net_internal.h"
#include "tests/engine/core/cvar_test_env.h"
#include "tests/engine/core/net/net_test_env.h"

class NetSocket : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        NetTest_Reset();
    }
    void TearDown() override
    {
        NET_Shutdown();
    }
};

// Takes count ports from base with plain sockets held in taken, then starts the network
// at base; returns what the start printed.
static std::string StartupPastTakenPorts(int base, int count, std::vector<std::unique_ptr<udp_peer_t>> *taken)
{
    for (int i = 0; i < count; i++)
    {
        taken->push_back(std::make_unique<udp_peer_t>(base + i));
    }
    NetTest_UseLocalPort(base);
    print_capture_t capture;
    NET_Startup();
    return capture.Text();
}

TEST_F(NetSocket, OpensOnTheFirstFreePortOfTen)
{
    int base = NetTest_FreePortRun(5);
    ASSERT_NE(base, 0);
    std::vector<std::unique_ptr<udp_peer_t>> taken;
    std::string text = StartupPastTakenPorts(base, 4, &taken);
    EXPECT_EQ(NET_BoundPort(), base + 4);
    EXPECT_EQ(Cvar_IntValue("net_port"), base + 4);
    std::string expected;
    for (int i = 0; i < 4; i++)
    {
        expected += "Opening IP socket: 127.0.0.1:" + std::to_string(base + i) + "\n";
        expected += "WARNING: UDP_OpenSocket: bind: EADDRINUSE\n";
    }
    expected += "Opening IP socket: 127.0.0.1:" + std::to_string(base + 4) + "\n";
    EXPECT_EQ(text.substr(0, expected.size()), expected);
}

TEST_F(NetSocket, NoPortOfTenFree)
{
    int base = NetTest_FreePortRun(10);
    ASSERT_NE(base, 0);
    std::vector<std::unique_ptr<udp_peer_t>> taken;
    std::string text = StartupPastTakenPorts(base, 10, &taken);
    EXPECT_NE(text.find("WARNING: Couldn't allocate IP port\n"), std::string::npos);
    EXPECT_EQ(NET_BoundPort(), 0);
    uint8_t buffer[MSG_BufferBytes(64)];
    msg_t msg;
    MSG_SetBuffer(&msg, buffer, 64);
    net_address_t from;
    EXPECT_EQ(NET_GetPacket(&from, &msg), 0);
    Sys_SendPacket(1, "x", NetTest_Loopback4(base)); // nothing to send with
}

TEST_F(NetSocket, DatagramsBothWaysAndOversize)
{
    NetTest_UseLocalPort(NetTest_FreePortRun(1));
    NET_Startup();
    int port = NET_BoundPort();
    ASSERT_NE(port, 0);
    udp_peer_t peer;

    Sys_SendPacket(5, "hello", NetTest_Loopback4(peer.Port()));
    int fromPort = 0;
    EXPECT_EQ(peer.Receive(1000, &fromPort), (std::vector<uint8_t>{'h', 'e', 'l', 'l', 'o'}));
    EXPECT_EQ(fromPort, port);

    uint8_t buffer[MSG_BufferBytes(16)];
    msg_t msg;
    MSG_SetBuffer(&msg, buffer, 16);
    net_address_t from;
    peer.SendTo(port, "0123456789abcde", 15);
    ASSERT_EQ(NetTest_WaitPacket(&from, &msg), 1);
    EXPECT_EQ(msg.cursize, 15);
    EXPECT_EQ(msg.readPos, 0);
    EXPECT_TRUE(NET_CompareAdr(from, NetTest_Loopback4(peer.Port())));

    // A datagram that fills the whole buffer may have been cut: discarded.
    print_capture_t capture;
    peer.SendTo(port, "0123456789abcdef-and-more", 25);
    EXPECT_EQ(NetTest_WaitPacket(&from, &msg), 0);
    EXPECT_EQ(capture.Text(), "Oversize packet from 127.0.0.1:" + std::to_string(peer.Port()) + "\n");
}

// The bytes of scripted datagram i: its number in the first two, then a pattern of its own.
static std::vector<uint8_t> ScriptedBytes(int i, int length)
{
    std::vector<uint8_t> bytes(length);
    for (int k = 0; k < length; k++)
        bytes[k] = (uint8_t)(k == 0 ? i : k == 1 ? i >> 8 : i * 7 + k);
    return bytes;
}

static int ScriptedNumber(const uint8_t *bytes)
{
    return bytes[0] | bytes[1] << 8;
}

static void StartOnFreePort()
{
    NetTest_UseLocalPort(NetTest_FreePortRun(1));
    NET_Startup();
    ASSERT_NE(NET_BoundPort(), 0);
}

// Many more datagrams than a batch holds, to three peers in turn, of lengths up to 300 bytes;
// number 150 is longer than a batch slot and number 77 goes to port 0, which the kernel
// refuses.
constexpr int SCRIPT_SENDS = 300;
constexpr int SCRIPT_LONG = 150;
constexpr int SCRIPT_REFUSED = 77;

static std::string SendScript(bool batched, const std::vector<std::unique_ptr<udp_peer_t>> &peers)
{
    print_capture_t capture;
    if (batched)
        NET_BeginSendBatch();
    for (int i = 0; i < SCRIPT_SENDS; i++)
    {
        int port = i == SCRIPT_REFUSED ? 0 : peers[i % peers.size()]->Port();
        std::vector<uint8_t> bytes = ScriptedBytes(i, i == SCRIPT_LONG ? 4000 : 2 + (i * 37) % 299);
        Sys_SendPacket((int)bytes.size(), bytes.data(), NetTest_Loopback4(port));
    }
    if (batched)
        NET_EndSendBatch();
    return capture.Text();
}

static std::vector<std::vector<uint8_t>> ReceiveAll(const udp_peer_t &peer)
{
    std::vector<std::vector<uint8_t>> all;
    for (std::vector<uint8_t> one = peer.Receive(200); !one.empty(); one = peer.Receive(200))
        all.push_back(one);
    return all;
}

TEST_F(NetSocket, BatchedSendsDeliverWhatSingleSendsDeliver)
{
    StartOnFreePort();
    std::vector<std::unique_ptr<udp_peer_t>> peers;
    for (int i = 0; i < 3; i++)
        peers.push_back(std::make_unique<udp_peer_t>());
    std::vector<std::vector<std::vector<uint8_t>>> expected(peers.size());
    for (int i = 0; i < SCRIPT_SENDS; i++)
    {
        if (i != SCRIPT_REFUSED)
            expected[i % peers.size()].push_back(
                ScriptedBytes(i, i == SCRIPT_LONG ? 4000 : 2 + (i * 37) % 299));
    }
    for (bool batched : {false, true})
    {
        EXPECT_EQ(SendScript(batched, peers), "NET_SendPacket: EINVAL\n") << "batched " << batched;
        for (size_t p = 0; p < peers.size(); p++)
            EXPECT_EQ(ReceiveAll(*peers[p]), expected[p]) << "batched " << batched << ", peer " << p;
    }
}

// What the scripted sender below does with the datagrams it is handed.
struct fake_send_case_t
{
    const char *name;
    int failing; // the datagram that every call refuses with error (-1: none)
    int error;
    bool broadcast; // the failing datagram goes to the broadcast address
    unsigned limit; // most datagrams one call takes, as the kernel caps a call
    const char *printed;
};

static const fake_send_case_t *s_fakeCase;
static std::vector<int> s_fakeDelivered; // datagram numbers in the order they went out
static unsigned s_fakeLargestCall;

static int FakeSendMany(int, mmsghdr *headers, unsigned count)
{
    s_fakeLargestCall = count > s_fakeLargestCall ? count : s_fakeLargestCall;
    unsigned taken = count < s_fakeCase->limit ? count : s_fakeCase->limit;
    for (unsigned j = 0; j < taken; j++)
    {
        int number = ScriptedNumber((const uint8_t *)headers[j].msg_hdr.msg_iov[0].iov_base);
        if (number == s_fakeCase->failing)
        {
            if (j > 0)
                return (int)j; // the ones before it went out; its error is for the next call
            errno = s_fakeCase->error;
            return -1;
        }
        s_fakeDelivered.push_back(number);
    }
    return (int)taken;
}

TEST_F(NetSocket, BatchedSendsThatStopShortOrFailKeepOrderAndErrors)
{
    static const fake_send_case_t cases[] = {
        {"calls stop short", -1, 0, false, 5, ""},
        {"a kernel limit far below the batch", -1, 0, false, 1, ""},
        {"refused in the middle of a call", 7, EINVAL, false, 64, "NET_SendPacket: EINVAL\n"},
        {"a full socket drops quietly", 0, EAGAIN, false, 1024, ""},
        {"a broadcast with no route drops quietly", 9, ENETUNREACH, true, 64, ""},
        {"an unreachable address is reported", 9, ENETUNREACH, false, 3, "NET_SendPacket: ENETUNREACH\n"},
        {"the last datagram", SCRIPT_SENDS - 1, ENOBUFS, false, 1024, "NET_SendPacket: ENOBUFS\n"},
    };
    StartOnFreePort();
    net_send_many_t real = net_sendMany;
    net_sendMany = FakeSendMany;
    for (const fake_send_case_t &c : cases)
    {
        s_fakeCase = &c;
        s_fakeDelivered.clear();
        s_fakeLargestCall = 0;
        std::vector<int> expected;
        print_capture_t capture;
        NET_BeginSendBatch();
        for (int i = 0; i < SCRIPT_SENDS; i++)
        {
            net_address_t to = NetTest_Loopback4(27960);
            if (i == c.failing && c.broadcast)
                to.type = ADDR_BROADCAST;
            std::vector<uint8_t> bytes = ScriptedBytes(i, 2 + i % 50);
            Sys_SendPacket((int)bytes.size(), bytes.data(), to);
            if (i != c.failing)
                expected.push_back(i);
        }
        NET_EndSendBatch();
        EXPECT_EQ(capture.Text(), c.printed) << c.name;
        EXPECT_EQ(s_fakeDelivered, expected) << c.name;
        EXPECT_LE(s_fakeLargestCall, 128u) << c.name; // a full batch goes out before it takes more
    }
    net_sendMany = real;
}

TEST_F(NetSocket, BatchedReceivesKeepArrivalOrderAndOversize)
{
    StartOnFreePort();
    int port = NET_BoundPort();
    udp_peer_t first, second;
    // more than one receive batch; number 70 fills the reader's buffer, number 90 is longer
    // than the largest message
    constexpr int SENT = 100;
    constexpr int READ_BYTES = 64;
    for (int i = 0; i < SENT; i++)
    {
        int length = i == 70 ? READ_BYTES : i == 90 ? MAX_MSGLEN + 4000 : 2 + i % 60;
        std::vector<uint8_t> bytes = ScriptedBytes(i, length);
        (i % 2 ? second : first).SendTo(port, bytes.data(), length);
    }
    static uint8_t buffer[MSG_BufferBytes(READ_BYTES)];
    msg_t msg;
    net_address_t from;
    std::string expectedText;
    print_capture_t capture;
    for (int i = 0; i < SENT; i++)
    {
        MSG_SetBuffer(&msg, buffer, READ_BYTES);
        const udp_peer_t &sender = i % 2 ? second : first;
        if (i == 70 || i == 90)
        {
            EXPECT_EQ(NET_GetPacket(&from, &msg), 0); // the next one stays for the next call
            expectedText += "Oversize packet from 127.0.0.1:" + std::to_string(sender.Port()) + "\n";
            continue;
        }
        // on 127.0.0.1 all are there once sent, but the kernel may take a moment for the first
        ASSERT_EQ(i ? NET_GetPacket(&from, &msg) : NetTest_WaitPacket(&from, &msg), 1) << "datagram " << i;
        EXPECT_EQ(ScriptedNumber(msg.data), i);
        EXPECT_EQ(std::vector<uint8_t>(msg.data, msg.data + msg.cursize), ScriptedBytes(i, 2 + i % 60));
        EXPECT_TRUE(NET_CompareAdr(from, NetTest_Loopback4(sender.Port())));
    }
    EXPECT_EQ(NET_GetPacket(&from, &msg), 0);
    EXPECT_EQ(capture.Text(), expectedText);
}

TEST_F(NetSocket, IdleWaitReturnsWhileReceivedDatagramsAreHeld)
{
    StartOnFreePort();
    Cvar_Get("dedicated", "1", 0);
    udp_peer_t peer;
    peer.SendTo(NET_BoundPort(), "one", 3);
    peer.SendTo(NET_BoundPort(), "two", 3);
    uint8_t buffer[MSG_BufferBytes(16)];
    msg_t msg;
    MSG_SetBuffer(&msg, buffer, 16);
    net_address_t from;
    ASSERT_EQ(NetTest_WaitPacket(&from, &msg), 1);
    // both came in one receive, so the socket is empty while "two" waits to be handed out;
    // standard input is a quiet pipe meanwhile, so that it does not end the wait either
    int quiet[2];
    ASSERT_EQ(pipe(quiet), 0);
    int input = dup(STDIN_FILENO);
    dup2(quiet[0], STDIN_FILENO);
    auto start = std::chrono::steady_clock::now();
    NET_IdleWait(20000);
    auto waited = std::chrono::steady_clock::now() - start;
    dup2(input, STDIN_FILENO);
    close(input);
    close(quiet[0]);
    close(quiet[1]);
    EXPECT_LT(waited, std::chrono::seconds(10));
    MSG_SetBuffer(&msg, buffer, 16);
    ASSERT_EQ(NET_GetPacket(&from, &msg), 1);
    EXPECT_EQ(std::string((const char *)msg.data, msg.cursize), "two");
}

TEST_F(NetSocket, BadDestinationIsFatal)
{
    net_address_t loop = {};
    loop.type = ADDR_LOOPBACK;
    EXPECT_EQ(CoreTest_ErrorText(ERR_FATAL, [&] { Sys_SendPacket(1, "x", loop); }),
              "Sys_SendPacket: bad address type");
}

TEST_F(NetSocket, RestartReopensOnlyWhenANetworkCvarChanged)
{
    NetTest_UseLocalPort(NetTest_FreePortRun(1));
    NET_Startup();
    int port = NET_BoundPort();
    ASSERT_NE(port, 0);
    {
        print_capture_t capture;
        NET_Reconfigure();
        EXPECT_EQ(capture.Text(), "");
    }
    EXPECT_EQ(NET_BoundPort(), port);

    Cvar_SetAsUser("net_socksPort", "1081"); // latched, applied by the restart
    {
        print_capture_t capture;
        NET_Reconfigure();
        EXPECT_EQ(capture.Text().rfind("Opening IP socket: 127.0.0.1:" + std::to_string(port) + "\n", 0), 0u);
    }
    EXPECT_EQ(Cvar_IntValue("net_socksPort"), 1081);
    EXPECT_EQ(NET_BoundPort(), port);

    // net_noudp turns networking off, and clearing it brings it back.
    Cvar_SetAsUser("net_noudp", "1");
    NET_Reconfigure();
    EXPECT_EQ(NET_BoundPort(), 0);
    Cvar_SetAsUser("net_noudp", "0");
    {
        print_capture_t quiet;
        NET_Reconfigure();
    }
    EXPECT_EQ(NET_BoundPort(), port);
}

TEST_F(NetSocket, CvarFlags)
{
    NET_ReadCvars();
    EXPECT_EQ(Cvar_FlagsOf("net_noudp") & (CVAR_ARCHIVE | CVAR_LATCH), CVAR_ARCHIVE | CVAR_LATCH);
    EXPECT_EQ(Cvar_FlagsOf("net_socksUsername") & (CVAR_ARCHIVE | CVAR_LATCH), CVAR_ARCHIVE | CVAR_LATCH);
    EXPECT_STREQ(Cvar_StringValue("net_socksPort"), "1080");
    int password = Cvar_FlagsOf("net_socksPassword");
    EXPECT_EQ(password & CVAR_ARCHIVE, 0);
    EXPECT_NE(password & CVAR_SECRET, 0);
}
