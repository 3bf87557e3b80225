// The UDP socket on 127.0.0.1: port fallback, datagrams both ways, oversize packets,
// bad destinations and reconfiguration by "net_restart".
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/cvar.h"
#include "engine/core/net/msg.h"
#include "engine/core/net/net.h"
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
