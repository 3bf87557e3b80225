// The handshake over loopback and UDP on 127.0.0.1: challenges, connect refusals, slots,
// reliable client commands, user commands and the port fix-up.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>

#include "engine/core/cvar.h"
#include "engine/core/net/net.h"
#include "engine/server/server_local.h"
#include "tests/engine/support/client_peer.h"
#include "tests/engine/support/game_test_env.h"

namespace
{

// Connects test peers to a server running in the same process and checks what each request leaves
// in svs.clients and what reply comes back. Begin has to run first, since it starts the engine and
// the level; Attach then gives the peer a pump through which the server gets its turn while the
// peer waits. Loopback peers need nothing more, while the UDP tests also call NET_Startup and aim
// the peer at the port that was really bound. Several tests write slot states or move svs.time by
// hand, to reach a case without extra clients or real waiting.
class HandshakeTest : public GameTest
{
  protected:
    void Begin(const std::string &extra = "")
    {
        StartEngine(extra);
        StartSampleLevel();
    }
    void Attach(client_peer_t &peer, bool udp = false)
    {
        peer.pump = [this, udp] { Pump(udp); };
    }
};

TEST_F(HandshakeTest, LoopbackClientBecomesActiveAndIsWalkedByItsCommands)
{
    Begin();
    client_peer_t peer;
    Attach(peer);
    int slot = peer.Handshake();
    ASSERT_EQ(slot, 0) << TakeConsole();
    EXPECT_EQ(svs.clients[0].state, CS_ACTIVE);
    EXPECT_STREQ(svs.clients[0].name, "peer");
    EXPECT_NE(strstr(svs.clients[0].userinfo, "\\ip\\localhost"), nullptr);
    EXPECT_TRUE(SV_EntityAt(0)->r.linked);
}

TEST_F(HandshakeTest, UdpClientBecomesActive)
{
    int port = NetTest_FreePortRun(NET_PORT_TRIES);
    ASSERT_NE(port, 0);
    // The address and port go in with the engine's start settings because NET_Startup, called
    // next, opens the socket from them.
    Begin("+set net_ip 127.0.0.1 +set net_port " + std::to_string(port));
    NET_Startup();
    ASSERT_NE(NET_BoundPort(), 0);
    client_peer_t peer(NET_BoundPort());
    Attach(peer, true);
    ASSERT_EQ(peer.Handshake(), 0) << peer.lastReply << TakeConsole();
    EXPECT_EQ(svs.clients[0].state, CS_ACTIVE);
    EXPECT_EQ(svs.clients[0].netchan.remoteAddress.type, ADDR_IP);
}

TEST_F(HandshakeTest, ChallengesRepeatPerAddressAndTheOldestSlotGoes)
{
    int port = NetTest_FreePortRun(NET_PORT_TRIES);
    Begin("+set net_ip 127.0.0.1 +set net_port " + std::to_string(port));
    NET_Startup();
    client_peer_t peer(NET_BoundPort());
    Attach(peer, true);
    int first = peer.GetChallenge();
    EXPECT_EQ(peer.GetChallenge(), first);

    // fill every other slot with newer senders: the peer's slot is the oldest and is taken
    svs.time += 10;
    // The peer already holds one slot, so MAX_CHALLENGES further senders are one more than the
    // remaining slots can take, and the last of them has to push a record out.
    for (int i = 0; i < MAX_CHALLENGES; i++)
    {
        net_address_t other = NetTest_Loopback4(1000 + i);
        // A different last address byte keeps these senders apart from the peer even where a port
        // number happens to be the same.
        other.ip[3] = 2;
        SV_AnswerChallenge(other);
    }
    NET_ClearPendingPackets();
    net_address_t own = NetTest_Loopback4(peer.socket->Port());
    bool kept = std::any_of(std::begin(svs.challenges), std::end(svs.challenges),
                            [&](const challenge_record_t &c) { return NET_CompareAdr(c.address, own); });
    EXPECT_FALSE(kept);
}

TEST_F(HandshakeTest, ConnectRefusals)
{
    int port = NetTest_FreePortRun(NET_PORT_TRIES);
    Begin("+set net_ip 127.0.0.1 +set net_port " + std::to_string(port));
    NET_Startup();
    client_peer_t peer(NET_BoundPort());
    Attach(peer, true);
    // The peer has not asked for a challenge yet, so this reply also shows that the protocol is
    // checked before the challenge.
    EXPECT_EQ(peer.Connect("\\name\\old", 67), "print\nServer uses protocol version 68.\n");
    // No challenge was ever issued to this address, so whatever number is sent must be refused.
    peer.challenge = 12345;
    EXPECT_EQ(peer.Connect("\\name\\nochallenge"), "print\nNo or bad challenge for address.\n");
    // Eight faked clients take every slot. Their loopback type keeps the UDP peer from matching
    // one of them as a reconnect, and the old connect time keeps the reconnect delay out of the
    // result.
    for (int i = 0; i < 8; i++)
        svs.clients[i].state = CS_ACTIVE, svs.clients[i].netchan.remoteAddress.type = ADDR_LOOPBACK,
        svs.clients[i].lastConnectTime = -100000;
    // Replaces the made-up 12345; with that number the connect would stop at the challenge check
    // and not get as far as the slot search.
    peer.GetChallenge();
    EXPECT_EQ(peer.Connect("\\name\\late"), "print\nServer is full.\n");
    for (int i = 0; i < 8; i++)
        svs.clients[i].state = CS_FREE;
}

// A local player joining a server full of humans is refused like anyone else; the program goes on.
TEST_F(HandshakeTest, LocalConnectToAFullServerIsRefused)
{
    Begin("+set sv_maxclients 1");
    svs.clients[0].state = CS_ACTIVE;
    // An IP address in the only slot keeps the loopback peer from being taken for the same client
    // coming back.
    svs.clients[0].netchan.remoteAddress = NetTest_Loopback4(5555);
    client_peer_t local;
    Attach(local);
    // No GetChallenge comes before this: a loopback connect gets as far as the slot search without
    // one.
    EXPECT_EQ(local.Connect("\\name\\two"), "print\nServer is full.\n");
    EXPECT_EQ(svs.clients[0].state, CS_ACTIVE);
    EXPECT_EQ(sv.state, SERVER_RUNNING);
    svs.clients[0].state = CS_FREE;
}

// With sv_privateClients 2, slots 0 and 1 are held back and an ordinary client starts at slot 2.
// Only a matching password that is set on the server opens slot 0.
TEST_F(HandshakeTest, PrivateSlotsNeedThePassword)
{
    struct
    {
        const char *password; // the server's
        const char *sent;     // the client's
        int slot;
    } cases[] = {
        {"", "", 2},
        {"", "anything", 2},
        {"secret", "wrong", 2},
        {"secret", "secret", 0},
    };
    Begin("+set sv_privateClients 2");
    for (const auto &c : cases)
    {
        Cvar_Assign("sv_privatePassword", c.password, true);
        client_peer_t peer;
        Attach(peer);
        std::string userinfo = std::string("\\name\\p\\password\\") + c.sent;
        ASSERT_EQ(peer.Connect(userinfo), "connectResponse");
        int slot = -1;
        // Each round frees its slot at the end, so at most one client is connected here and the
        // scan finds the slot this connect was given.
        for (int i = 0; i < sv_maxclients->integer; i++)
            slot = svs.clients[i].state == CS_CONNECTED ? i : slot;
        EXPECT_EQ(slot, c.slot) << c.password << " / " << c.sent;
        svs.clients[slot].state = CS_FREE;
    }
}

TEST_F(HandshakeTest, ReconnectTooSoonIsIgnoredLaterReusesTheSlot)
{
    Begin();
    client_peer_t peer;
    Attach(peer);
    ASSERT_EQ(peer.Handshake(), 0);
    // An empty string means that no reply came at all, unlike the refusals, which answer with a
    // print.
    EXPECT_EQ(peer.Connect("\\name\\again"), "");
    EXPECT_EQ(svs.clients[0].state, CS_ACTIVE);
    // Moves the server clock past the reconnect delay instead of waiting for it.
    svs.time += 3000;
    EXPECT_EQ(peer.Connect("\\name\\again"), "connectResponse");
    EXPECT_EQ(svs.clients[0].state, CS_CONNECTED);
    EXPECT_STREQ(svs.clients[0].name, "again");
    // A free slot 1 shows that the second connect took over slot 0 and did not add a client.
    EXPECT_EQ(svs.clients[1].state, CS_FREE);
}

TEST_F(HandshakeTest, AMissingReliableCommandDropsTheClient)
{
    Begin();
    client_peer_t peer;
    Attach(peer);
    ASSERT_EQ(peer.Handshake(), 0);
    peer.SendMessage({"say one", "say two", "say three", "say four", "say five"}, {});
    EXPECT_EQ(svs.clients[0].lastClientCommand, 5);
    TakeConsole();
    // The last command taken was 5 and this one is numbered 7, so exactly one, number 6, is
    // missing.
    peer.SendMessage({"say seven"}, {}, 7);
    EXPECT_NE(TakeConsole().find("Client peer lost 1 clientCommands\n"), std::string::npos);
    EXPECT_EQ(svs.clients[0].state, CS_ZOMBIE);
}

TEST_F(HandshakeTest, UserCommandCountsOutsideOneTo32AreIgnored)
{
    Begin();
    client_peer_t peer;
    Attach(peer);
    ASSERT_EQ(peer.Handshake(), 0);
    int before = svs.clients[0].lastUsercmd.serverTime;
    struct
    {
        int count;
        const char *message;
    } cases[] = {{0, "cmdCount < 1\n"}, {33, "cmdCount > MAX_PACKET_USERCMDS\n"}};
    peer.writeEmptyMoves = true;
    for (const auto &c : cases)
    {
        // The moves are stamped a second ahead, so if one were run lastUsercmd would advance; an
        // unchanged time shows that the whole batch was skipped.
        peer.SendMoves(c.count, sv.time + 1000);
        EXPECT_NE(TakeConsole().find(c.message), std::string::npos) << c.count;
        EXPECT_EQ(svs.clients[0].lastUsercmd.serverTime, before);
    }
    peer.writeEmptyMoves = false;
    // 32 is the largest count allowed, and it also shows that the bad batches left the client able
    // to move.
    peer.SendMoves(32, sv.time + 1000);
    EXPECT_EQ(svs.clients[0].state, CS_ACTIVE);
    EXPECT_GT(svs.clients[0].lastUsercmd.serverTime, before);
}

// A packet from a new port with the client's address and kport moves the client only when
// the channel takes it; a replayed sequence from another port changes nothing.
TEST_F(HandshakeTest, PortFixUpWaitsForTheChannel)
{
    int port = NetTest_FreePortRun(NET_PORT_TRIES);
    Begin("+set net_ip 127.0.0.1 +set net_port " + std::to_string(port));
    NET_Startup();
    client_peer_t peer(NET_BoundPort());
    Attach(peer, true);
    ASSERT_EQ(peer.Handshake(), 0);
    uint16_t original = svs.clients[0].netchan.remoteAddress.port;

    udp_peer_t spoofer(0);
    spoofer.SendTo(NET_BoundPort(), peer.lastPacket.data(), (int)peer.lastPacket.size()); // old sequence
    Pump(true);
    EXPECT_EQ(svs.clients[0].netchan.remoteAddress.port, original);

    // A held packet is stored in lastPacket but not sent, so its sequence is still new to the
    // server when the other socket delivers it.
    peer.hold = true;
    peer.SendMoves(1, sv.time + 50);
    spoofer.SendTo(NET_BoundPort(), peer.lastPacket.data(), (int)peer.lastPacket.size()); // fresh sequence
    Pump(true);
    // The channel keeps the port in network byte order, hence the ntohs before comparing it with
    // the socket's own number.
    EXPECT_EQ(ntohs(svs.clients[0].netchan.remoteAddress.port), spoofer.Port());
}

} // namespace
