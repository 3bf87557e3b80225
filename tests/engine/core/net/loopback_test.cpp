// Loopback rings, datagram delivery by address type, the delayed list on a scripted
// clock, and connectionless packets.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include <vector>

#include "engine/core/cvar.h"
#include "engine/core/net/huffman.h"
#include "engine/core/net/msg.h"
#include "engine/core/net/net.h"
#include "engine/core/net/netchan.h"
#include "tests/engine/core/cvar_test_env.h"
#include "tests/engine/core/net/net_test_env.h"
#include "common/byte_order.h"

// Sends packets from one side and reads back what arrives on the other, comparing the bytes with
// values worked out in the test. Each test starts from a reset network state with a loopback
// address in loop, and Take empties one side's ring into byte vectors. The tests that use a real
// socket choose a free port before NET_Startup, send to a udp_peer_t and move the clock by hand.
// TearDown shuts networking down and clears pending packets, so nothing queued carries over into
// the next test.
class Loopback : public ::testing::Test
{
  protected:
    net_address_t loop;
    void SetUp() override
    {
        NetTest_Reset();
        loop = {};
        loop.type = ADDR_LOOPBACK;
    }
    void TearDown() override
    {
        NET_Shutdown();
        NET_ClearPendingPackets();
    }

    // The side is the receiver: what NETSIDE_CLIENT sends is taken with NETSIDE_SERVER. The loop
    // drains the ring, so a second call returns only what arrived in between.
    static std::vector<std::vector<uint8_t>> Take(int side)
    {
        static uint8_t buffer[MSG_BufferBytes(MAX_MSGLEN)];
        std::vector<std::vector<uint8_t>> out;
        msg_t msg;
        MSG_SetBuffer(&msg, buffer, MAX_MSGLEN);
        net_address_t from;
        while (NET_TakeLoopbackMessage(side, &from, &msg))
        {
            // Every message lands in the same static buffer, so it must be copied out before the
            // next take overwrites it.
            out.emplace_back(buffer, buffer + msg.cursize);
        }
        return out;
    }
};

TEST_F(Loopback, SeventeenUnreadMessagesLoseTheFirst)
{
    for (int i = 0; i < 17; i++)
    {
        uint8_t byte = (uint8_t)i;
        NET_DeliverPacket(NETSIDE_CLIENT, 1, &byte, loop);
    }
    std::vector<std::vector<uint8_t>> got = Take(NETSIDE_SERVER);
    ASSERT_EQ(got.size(), 16u);
    for (int i = 0; i < 16; i++)
    {
        // The bytes sent are 0 to 16 and a ring keeps 16 of them. Byte 0 is the one lost, so
        // got[0] holds 1 and got[15] holds 16.
        EXPECT_EQ(got[i][0], i + 1);
    }
    EXPECT_TRUE(Take(NETSIDE_CLIENT).empty()); // each side reads only its own ring
}

TEST_F(Loopback, BotAndBadAddressesSendNothing)
{
    // No type is set, so this case rests on the address type whose value is zero.
    net_address_t bot = {};
    net_address_t bad = {};
    bad.type = ADDR_BAD;
    uint8_t byte = 1;
    NET_DeliverPacket(NETSIDE_SERVER, 1, &byte, bot);
    NET_DeliverPacket(NETSIDE_SERVER, 1, &byte, bad);
    EXPECT_TRUE(Take(NETSIDE_CLIENT).empty());
}

TEST_F(Loopback, LongConnectionlessTextArrivesWholeAndIsCut)
{
    std::string text(5000, 'x');
    NET_SendConnectionlessText(NETSIDE_SERVER, loop, "print\n%s", text.c_str());
    std::vector<std::vector<uint8_t>> got = Take(NETSIDE_CLIENT);
    ASSERT_EQ(got.size(), 1u);
    // Four 0xFF marker bytes, six for "print\n" and the 5000 characters make 5010; no terminating
    // zero is sent.
    ASSERT_EQ(got[0].size(), 4u + 6u + 5000u);
    EXPECT_EQ(0, memcmp(got[0].data(), "\xFF\xFF\xFF\xFFprint\n", 10));

    std::string huge(20000, 'y');
    NET_SendConnectionlessText(NETSIDE_CLIENT, loop, "%s", huge.c_str());
    got = Take(NETSIDE_SERVER);
    ASSERT_EQ(got.size(), 1u);
    // The cut applies to the text alone, as the four marker bytes come on top of the maximum.
    EXPECT_EQ(got[0].size(), 4u + MAX_CONNECTIONLESS_TEXT);
}

TEST_F(Loopback, ConnectionlessDataIsCodedFromOffsetTwelve)
{
    std::string body = "connect \"\\name\\player\\rate\\25000\\protocol\\68\"";
    NET_SendConnectionlessData(NETSIDE_CLIENT, loop, (const uint8_t *)body.data(), (int)body.size());
    std::vector<std::vector<uint8_t>> got = Take(NETSIDE_SERVER);
    ASSERT_EQ(got.size(), 1u);
    std::vector<uint8_t> &p = got[0];
    EXPECT_EQ(0, memcmp(p.data(), "\xFF\xFF\xFF\xFF", 4));
    EXPECT_EQ(0, memcmp(p.data() + 4, body.data(), 8)); // "connect " stays plain
    // The coded part opens with its uncoded length, high byte first. The body has 45 bytes and 8
    // stay plain, so the count is 37.
    int count = BE_Read16(&p[12]);
    EXPECT_EQ(count, (int)body.size() - 8);

    static uint8_t buffer[MSG_BufferBytes(MAX_MSGLEN)];
    // Decoding works in place and can lengthen the message, so the packet is moved to a buffer
    // with room for a full one.
    memcpy(buffer, p.data(), p.size());
    msg_t msg;
    MSG_SetBufferRaw(&msg, buffer, MAX_MSGLEN);
    msg.cursize = (int)p.size();
    Huff_DecodeMessage(&msg, CONNECTIONLESS_CODED_OFFSET);
    ASSERT_EQ(msg.cursize, 4 + (int)body.size());
    EXPECT_EQ(0, memcmp(buffer + 4, body.data(), body.size()));
}

TEST_F(Loopback, DelayedPacketsWaitInQueuingOrder)
{
    udp_peer_t peer;
    int port = NetTest_FreePortRun(1);
    NetTest_UseLocalPort(port);
    NET_Startup();
    ASSERT_EQ(NET_BoundPort(), port);
    Cvar_Get("sv_packetdelay", "0", CVAR_TEMP);
    Cvar_Get("cl_packetdelay", "0", CVAR_TEMP);
    Cvar_Assign("sv_packetdelay", "2000", true); // capped at 999
    Cvar_Assign("cl_packetdelay", "100", true);

    net_address_t to = NetTest_Loopback4(peer.Port());
    NetTest_SetClock(100);
    NET_DeliverPacket(NETSIDE_SERVER, 1, "A", to);
    NET_DeliverPacket(NETSIDE_CLIENT, 1, "B", to); // due at 200, but behind A

    // A was queued at 100 with the capped delay of 999, so it is due at 1099. A packet leaves only
    // once the clock has passed its due time, hence nothing at 1099 and both at 1100.
    NetTest_SetClock(1099);
    NET_FlushDelayedPackets();
    EXPECT_TRUE(peer.Receive(50).empty());
    NetTest_SetClock(1100);
    NET_FlushDelayedPackets();
    EXPECT_EQ(peer.Receive(1000), std::vector<uint8_t>{'A'});
    EXPECT_EQ(peer.Receive(1000), std::vector<uint8_t>{'B'});

    Cvar_Assign("cl_packetdelay", "0", true);
    NET_DeliverPacket(NETSIDE_CLIENT, 1, "C", to); // straight to the socket
    EXPECT_EQ(peer.Receive(1000), std::vector<uint8_t>{'C'});
}

// The records kept at start-up are read at every packet: a set after start-up holds.
TEST_F(Loopback, ADelaySetAfterStartupHoldsThePacket)
{
    udp_peer_t peer;
    Cvar_Get("sv_packetdelay", "0", CVAR_TEMP); // exists when networking starts
    int port = NetTest_FreePortRun(1);
    NetTest_UseLocalPort(port);
    NET_Startup();
    Cvar_Assign("sv_packetdelay", "50", true);

    net_address_t to = NetTest_Loopback4(peer.Port());
    NetTest_SetClock(100);
    NET_DeliverPacket(NETSIDE_SERVER, 1, "A", to);
    NetTest_SetClock(150);
    NET_FlushDelayedPackets();
    EXPECT_TRUE(peer.Receive(50).empty());
    // Queued at 100 with a delay of 50, the packet is still held at 150 and goes out at 151.
    NetTest_SetClock(151);
    NET_FlushDelayedPackets();
    EXPECT_EQ(peer.Receive(1000), std::vector<uint8_t>{'A'});
}

TEST_F(Loopback, ClientChannelOverLoopbackReachesTheServer)
{
    static net_channel_t client, server;
    Netchan_Open(NETSIDE_CLIENT, &client, loop, 1);
    Netchan_Open(NETSIDE_SERVER, &server, loop, 1);
    std::vector<uint8_t> message(3000, 0x42);
    Netchan_Transmit(&client, (int)message.size(), message.data());
    // Transmit may send only the first part of a long message. The remaining fragments are all
    // queued before the server reads, so together they must fit in the ring's 16 places.
    while (client.unsentPending)
    {
        Netchan_SendNextFragment(&client);
    }
    static uint8_t buffer[MSG_BufferBytes(MAX_MSGLEN)];
    msg_t msg;
    MSG_SetBuffer(&msg, buffer, MAX_MSGLEN);
    net_address_t from;
    int complete = 0;
    while (NET_TakeLoopbackMessage(NETSIDE_SERVER, &from, &msg))
    {
        // Receive returns true only for the fragment that completes the message, with readPos at
        // the start of the joined payload. Earlier fragments return false, so complete ends at 1.
        if (Netchan_Receive(&server, &msg))
        {
            complete++;
            EXPECT_EQ(msg.cursize - msg.readPos, 3000);
            EXPECT_EQ(0, memcmp(buffer + msg.readPos, message.data(), 3000));
        }
    }
    EXPECT_EQ(complete, 1);
}
