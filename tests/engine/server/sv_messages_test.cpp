// Server messages on the running sample level: snapshot contents by server flags, rate
// scheduling, the reliable ring and its limits, scrambling, and a snapshot decoded from
// the wire.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/core/cvar.h"
#include "engine/core/net/delta.h"
#include "engine/core/net/msg.h"
#include "engine/core/net/netchan.h"
#include "engine/server/server_local.h"
#include "tests/engine/core/cvar_test_env.h"
#include "tests/engine/core/net/net_test_env.h"
#include "tests/engine/support/client_peer.h"
#include "tests/engine/support/game_test_env.h"

namespace
{

// Connects one loopback viewer as client 0 on the sample level, then calls the server's message
// functions directly and checks the client's fields or the packets left in the loopback queue. The
// decoding tests empty that queue first, so that only the message under test is read, and then
// undo the sending steps in reverse: strip the packet header, join fragments, unscramble, and read
// the fields in the order they were written. Unscrambling needs the packet's sequence, the
// client's challenge and its last command text, so these must not change between sending and
// decoding.
class MessageTest : public GameTest
{
  protected:
    void SetUp() override
    {
        StartEngine();
        StartSampleLevel();
        peer.pump = [this] { Pump(); };
        // A fatal failure in SetUp makes gtest skip the test body, so no test runs with cl still
        // null.
        ASSERT_EQ(peer.Handshake("viewer"), 0);
        cl = &svs.clients[0];
    }
    // The entity numbers of the frame SV_BuildSnapshot fills for the client.
    std::vector<int> SnapshotNumbers()
    {
        // Nothing is transmitted here, so outgoingSeq stays put and repeated calls refill the same
        // frame.
        SV_BuildSnapshot(cl);
        const snap_frame_t *frame = &cl->frames[cl->netchan.outgoingSeq & PACKET_MASK];
        std::vector<int> numbers;
        // The entity states of a frame lie in one shared ring, and a frame may run over its end.
        // With a ring of 100 and firstEntity 98, four entities are read from 98, 99, 0 and 1.
        for (int i = 0; i < frame->numEntities; i++)
            numbers.push_back(SV_RingEntity((frame->firstEntity + i) % svs.numSnapshotEntities)->number);
        return numbers;
    }
    // An unused module entity linked beside the viewer.
    game_entity_t *Neighbour()
    {
        // Searches from the highest number down and stops before 0, which is the viewer's own
        // entity.
        for (int n = sv.numEntities - 1; n > 0; n--)
        {
            game_entity_t *ent = SV_EntityAt(n);
            if (ent->r.linked)
                continue;
            ent->s.number = n;
            Vec3Copy(SV_PlayerStateAt(0)->origin, ent->r.currentOrigin);
            // Eight units along x with a box of 4 each way puts the entity between 4 and 12 units
            // from the viewer's origin, close enough that only the flags decide whether it is
            // seen.
            ent->r.currentOrigin[0] += 8;
            Vec3Set(ent->r.mins, -4, -4, -4);
            Vec3Set(ent->r.maxs, 4, 4, 4);
            SV_LinkIntoWorld(ent);
            return ent;
        }
        ADD_FAILURE() << "no free entity";
        return nullptr;
    }
    client_peer_t peer;
    server_client_t *cl = nullptr;
};

TEST_F(MessageTest, ServerFlagsChooseWhoSeesAnEntity)
{
    game_entity_t *ent = Neighbour();
    ASSERT_NE(ent, nullptr);
    int n = ent->s.number;
    struct
    {
        int flags;
        // A client number for SVF_ONLYCLIENT and SVF_EXCEPTCLIENT, but a bit mask for
        // SVF_CLIENTMASK: there 1 is bit 0, the viewer, and 2 is bit 1, another client.
        int singleClient;
        bool seen;
    } cases[] = {
        {0, 0, true},
        {SVF_HIDDEN, 0, false},
        {SVF_ONLYCLIENT, 0, true},
        {SVF_ONLYCLIENT, 1, false},
        {SVF_EXCEPTCLIENT, 0, false},
        {SVF_EXCEPTCLIENT, 1, true},
        {SVF_CLIENTMASK, 1, true},
        {SVF_CLIENTMASK, 2, false},
        {SVF_ALLCLIENTS, 0, true},
    };
    for (const auto &c : cases)
    {
        ent->r.svFlags = c.flags;
        ent->r.singleClient = c.singleClient;
        std::vector<int> numbers = SnapshotNumbers();
        // Comparing the count and not just the presence also catches an entity that was added
        // twice.
        EXPECT_EQ(std::count(numbers.begin(), numbers.end(), n), c.seen ? 1 : 0)
            << c.flags << " " << c.singleClient;
        EXPECT_EQ(std::count(numbers.begin(), numbers.end(), 0), 0); // never its own entity
        EXPECT_TRUE(std::is_sorted(numbers.begin(), numbers.end()));
    }
}

// The waits fit 48 bytes of overhead per message: (1000 + 48) * 1000 / 3000 gives 349 ms, and the
// capped message (1500 + 48) * 1000 / 3000 gives 516. For 100 bytes at 25000 the result is 5 ms,
// so the snapshot interval of 50 wins and rateDelayed stays 0. The timescale counts twice: 952
// bytes at 10000 take 100 ms, and 100 * 0.5 * 0.5 is 25.
TEST_F(MessageTest, RateSchedulesTheNextMessage)
{
    // Switched off so that the waits come from the rate of each case, although the address is on
    // this machine.
    Cvar_ForceSet("sv_lanForceRate", "0");
    cl->netchan.remoteAddress = NetTest_Loopback4(27999); // a network client, not the loopback one
    struct
    {
        int rate, snapshotMsec, bytes;
        const char *timescale;
        int state;
        int wait;
        int delayed;
    } cases[] = {
        {3000, 50, 1000, "1", CS_ACTIVE, 349, 1},
        {25000, 50, 100, "1", CS_ACTIVE, 50, 0},  // "snaps" 20
        {3000, 50, 4000, "1", CS_ACTIVE, 516, 1}, // charged as 1500
        {10000, 10, 952, "0.5", CS_ACTIVE, 25, 1},
        {25000, 50, 100, "1", CS_PRIMED, 1000, 0}, // one message a second before entering
    };
    static uint8_t data[MSG_BufferBytes(MAX_MSGLEN)];
    for (const auto &c : cases)
    {
        Cvar_ForceSet("timescale", c.timescale);
        cl->rate = c.rate;
        cl->snapshotMsec = c.snapshotMsec;
        cl->state = c.state;
        msg_t msg;
        MSG_SetBufferRaw(&msg, data, MAX_MSGLEN);
        msg.cursize = c.bytes - 1; // the wrapper adds the end op
        SV_DispatchClientMessage(&msg, cl);
        // The 4000-byte message leaves in fragments. They must all be gone before the next case,
        // or its message would be queued behind them.
        while (cl->netchan.unsentPending)
            Netchan_TransmitNextFragment(&cl->netchan);
        EXPECT_EQ(cl->nextSnapshotTime - svs.time, c.wait) << c.rate << " " << c.bytes;
        EXPECT_EQ(cl->rateDelayed, c.delayed) << c.rate << " " << c.bytes;
    }
    Cvar_ForceSet("timescale", "1");
    NET_ClearPendingPackets();
}

TEST_F(MessageTest, TheReliableRingHoldsSixtyFourAndLongTextsStayBehind)
{
    // Acknowledging everything sent so far makes the number of outstanding commands start at zero.
    cl->reliableAcknowledge = cl->reliableSequence;
    int start = cl->reliableSequence;
    // A text of 1023 characters is left out by both functions, while 1022 still fits; the
    // unchanged sequence shows that a refused text takes no number.
    SV_QueueReliableCommand(cl, "%s", std::string(1023, 'x').c_str());
    SV_ReliableToClients(nullptr, "%s", std::string(1023, 'y').c_str());
    EXPECT_EQ(cl->reliableSequence, start);
    SV_QueueReliableCommand(cl, "%s", std::string(1022, 'z').c_str());
    EXPECT_EQ(cl->reliableSequence, start + 1);
    // Starts at 1 because the 1022-character command already counts: 1 + 63 makes the 64 that the
    // ring holds.
    for (int i = 1; i < MAX_RELIABLE_COMMANDS; i++)
        SV_QueueReliableCommand(cl, "print \"%i\"", i);
    EXPECT_EQ(cl->state, CS_ACTIVE); // 64 outstanding
    TakeConsole();
    // The 65th unacknowledged command would overwrite one the client may still need, so the client
    // is dropped instead.
    SV_QueueReliableCommand(cl, "print \"one too many\"");
    EXPECT_EQ(cl->state, CS_ZOMBIE);
    std::string console = TakeConsole();
    EXPECT_NE(console.find("===== pending server commands =====\n"), std::string::npos);
    char last[64];
    // The long command was start + 1 and the loop ended at start + 64, so the command that
    // overflowed is start + 65 and is listed in the dump too.
    snprintf(last, sizeof(last), "cmd %5d: print \"one too many\"\n", start + 65);
    EXPECT_NE(console.find(last), std::string::npos) << console;
}

// The key is carried from byte to byte and XORed with the next text character, shifted left by one
// at odd positions; the text repeats when it runs out. For "ab" from position 4: 97, then 97 ^ (98
// << 1) = 165, then 165 ^ 97 = 196, then 196 ^ 196 = 0. Zero input bytes make the key itself
// visible.
TEST_F(MessageTest, ScramblingFollowsTheTextAndSparesShortMessages)
{
    struct
    {
        const char *text;
        int key;
        std::vector<uint8_t> bytes; // from position 4 of zero bytes
    } cases[] = {
        {"ab", 0, {97, 165, 196, 0}},
        {"", 0x5a, {0x5a, 0x5a, 0x5a}},
        {"%", 0, {46, 46 ^ 92, 46 ^ 92 ^ 46}}, // '%' counts as '.'
    };
    for (const auto &c : cases)
    {
        std::vector<uint8_t> data(4 + c.bytes.size(), 0);
        SV_ScrambleBytes(data.data(), 4, (int)data.size(), c.key, c.text);
        EXPECT_EQ(std::vector<uint8_t>(data.begin() + 4, data.end()), c.bytes) << c.text;
        // Scrambling is a plain XOR, so a second pass with the same key and text restores the
        // zeros.
        SV_ScrambleBytes(data.data(), 4, (int)data.size(), c.key, c.text);
        EXPECT_EQ(data, std::vector<uint8_t>(data.size(), 0)) << c.text;
    }
    uint8_t three[MSG_BufferBytes(8)] = {1, 2, 3};
    msg_t msg;
    MSG_SetBufferRaw(&msg, three, 8);
    msg.cursize = 3;
    SV_ScrambleOutgoing(&msg, cl);
    // Scrambling starts at byte 4, so a 3-byte message stays as it was. The weighted sum 1 + 20 +
    // 300 checks the values and their order at once.
    EXPECT_EQ(three[0] + three[1] * 10 + three[2] * 100, 321);
}

TEST_F(MessageTest, MessagesBuiltBehindFragmentsFollowInOrder)
{
    NET_ClearLoopback();
    static uint8_t data[MSG_BufferBytes(MAX_MSGLEN)];
    int first = cl->netchan.outgoingSeq;
    // The 3000-byte message needs three fragments, and each transmit sends one: the first with its
    // own call, the others with the calls for 10 and 20 bytes, which are queued meanwhile.
    for (int size : {3000, 10, 20})
    {
        msg_t msg;
        MSG_SetBufferRaw(&msg, data, MAX_MSGLEN);
        memset(data, 0x11, size);
        msg.cursize = size;
        SV_Netchan_Transmit(cl, &msg);
    }
    // the last fragment went out with the third message: the two small ones wait
    EXPECT_FALSE(cl->netchan.unsentPending);
    EXPECT_NE(cl->netchanQueueHead, nullptr);
    // A time of 0 makes the client due at once, whatever its rate scheduled before.
    cl->nextSnapshotTime = 0;
    SV_SendAllClients(); // pops one queued message, builds nothing new
    cl->nextSnapshotTime = 0;
    SV_SendAllClients();
    // The tail points at the link where the next message will be hung, so pointing at the head
    // itself means that the queue is empty.
    EXPECT_EQ(cl->netchanQueueTail, &cl->netchanQueueHead);

    std::vector<int> sequences; // fragment bit kept
    msg_t msg;
    MSG_SetBufferRaw(&msg, data, MAX_MSGLEN);
    net_address_t from;
    while (NET_TakeLoopbackMessage(NETSIDE_CLIENT, &from, &msg))
        sequences.push_back(*(const int32_t *)data);
    const int fragment = (int)0x80000000u;
    // All fragments of a message share one sequence, with the top bit set; the number moves on
    // only after the last of them, so the queued messages get first + 1 and first + 2.
    EXPECT_EQ(sequences,
              (std::vector<int>{first | fragment, first | fragment, first | fragment, first + 1, first + 2}));
}

TEST_F(MessageTest, AGamestateDecodedFromTheWire)
{
    NET_ClearLoopback();
    SV_SendClientGameState(cl);
    // reassemble: fragments carry a 16-bit start and length after the sequence
    static uint8_t data[MSG_BufferBytes(MAX_MSGLEN)];
    std::vector<uint8_t> body;
    int sequence = 0;
    msg_t packet;
    MSG_SetBufferRaw(&packet, data, MAX_MSGLEN);
    net_address_t from;
    while (NET_TakeLoopbackMessage(NETSIDE_CLIENT, &from, &packet))
    {
        sequence = *(const int32_t *)data;
        // Eight bytes are the sequence plus the 16-bit start and length of a fragment; an
        // unfragmented packet has only the 4-byte sequence.
        int header = (sequence & (int)0x80000000u) ? 8 : 4;
        body.insert(body.end(), data + header, data + packet.cursize);
    }
    // The scrambling key uses the sequence without the fragment bit, so it has to go before the
    // XOR below.
    sequence &= 0x7fffffff;
    ASSERT_GT(body.size(), 4u);
    static uint8_t whole[MSG_BufferBytes(MAX_MSGLEN)];
    memcpy(whole, body.data(), body.size());
    SV_ScrambleBytes(whole, 4, (int)body.size(), sequence ^ cl->challenge, cl->lastClientCommandString);
    msg_t msg;
    MSG_SetBuffer(&msg, whole, MAX_MSGLEN);
    msg.cursize = (int)body.size();
    EXPECT_EQ(MSG_Fetch32(&msg), cl->lastClientCommand);
    int op;
    // Reliable commands still unacknowledged come before the gamestate. The loop skips them and
    // leaves the first other op in op for the check that follows.
    while ((op = MSG_Fetch8(&msg)) == svc_serverCommand)
    {
        MSG_Fetch32(&msg);
        MSG_FetchString(&msg);
    }
    ASSERT_EQ(op, svc_gamestate);
    EXPECT_EQ(MSG_Fetch32(&msg), cl->reliableSequence);
    int strings = 0, baselines = 0;
    while ((op = MSG_Fetch8(&msg)) == svc_configstring || op == svc_baseline)
    {
        if (op == svc_configstring)
        {
            int index = MSG_Fetch16(&msg);
            EXPECT_STREQ(MSG_FetchHugeString(&msg), sv.configstrings[index]) << index;
            strings++;
            continue;
        }
        int number = MSG_FetchBits(&msg, GENTITYNUM_BITS);
        // Baselines are sent as differences from an all-zero entity, so decoding has to start from
        // the same zeros.
        ent_state_t nothing = {}, baseline;
        MSG_UnpackEntity(&msg, &nothing, &baseline, number);
        EXPECT_EQ(0, memcmp(&baseline, &sv.svEntities[number].baseline, sizeof(baseline))) << number;
        baselines++;
    }
    int expectedStrings = 0;
    // Empty config strings are not sent, so only those with text count towards the expected
    // number.
    for (const char *text : sv.configstrings)
        expectedStrings += text && text[0];
    EXPECT_EQ(strings, expectedStrings);
    ASSERT_EQ(op, svc_end);
    EXPECT_EQ(MSG_Fetch32(&msg), 0); // the client number
    EXPECT_EQ(MSG_Fetch32(&msg), sv.checksumFeed);
    EXPECT_EQ(MSG_Fetch8(&msg), svc_end); // the wrapper's own
}

TEST_F(MessageTest, ASnapshotDecodedFromTheWire)
{
    NET_ClearLoopback();
    SV_PlayerStateAt(0)->origin[0] += 3; // something the delta must carry
    SV_QueueReliableCommand(cl, "print \"hello\"");
    cl->nextSnapshotTime = 0;
    SV_SendAllClients();

    static uint8_t data[MSG_BufferBytes(MAX_MSGLEN)];
    msg_t msg;
    MSG_SetBufferRaw(&msg, data, MAX_MSGLEN);
    net_address_t from;
    ASSERT_TRUE(NET_TakeLoopbackMessage(NETSIDE_CLIENT, &from, &msg));
    int sequence = *(const int32_t *)data;
    // the body after the 4-byte sequence header is scrambled from its own byte 4 on
    SV_ScrambleBytes(data + 4, 4, msg.cursize - 4, sequence ^ cl->challenge, cl->lastClientCommandString);
    // The sequence is read raw, and Huffman decoding is enabled only after it because the
    // compressed body starts there. Enabling it earlier would misread the header and everything
    // behind it.
    MSG_RewindRaw(&msg);
    MSG_Fetch32(&msg);
    MSG_EnableHuffman(&msg);
    EXPECT_EQ(MSG_Fetch32(&msg), cl->lastClientCommand);
    std::vector<std::string> commands;
    int op;
    while ((op = MSG_Fetch8(&msg)) == svc_serverCommand)
    {
        int number = MSG_Fetch32(&msg);
        EXPECT_LE(number, cl->reliableSequence);
        commands.push_back(MSG_FetchString(&msg));
    }
    // Commands are written oldest first, so the one queued just before sending comes last.
    EXPECT_EQ(commands.back(), "print \"hello\"");
    ASSERT_EQ(op, svc_snapshot);
    EXPECT_EQ(MSG_Fetch32(&msg), sv.time);
    int deltaNum = MSG_Fetch8(&msg);
    int flags = MSG_Fetch8(&msg);
    EXPECT_EQ(flags & SNAPFLAG_BIT_LEVEL, svs.snapFlagServerBit);
    EXPECT_EQ(flags & SNAPFLAG_BIT_PENDING, 0);
    int areaBytes = MSG_Fetch8(&msg);
    // The frame was stored under the sequence the packet carries, so the same number finds what
    // the server meant to send.
    const snap_frame_t *frame = &cl->frames[(sequence & 0x7fffffff) & PACKET_MASK];
    EXPECT_EQ(areaBytes, frame->areaBytes);
    std::vector<uint8_t> areas(areaBytes);
    MSG_FetchBlock(&msg, areas.data(), areaBytes);
    EXPECT_EQ(0, memcmp(areas.data(), frame->areaBits, areaBytes));
    // deltaNum counts messages back to the frame used as the base: sequence 10 with deltaNum 1
    // means frame 9. Zero means that there is no base and the player state is a difference from
    // zeros.
    const pl_state_t *base =
        deltaNum ? &cl->frames[((sequence & 0x7fffffff) - deltaNum) & PACKET_MASK].ps : nullptr;
    pl_state_t ps = {};
    pl_state_t zero = {};
    MSG_UnpackPlayerState(&msg, base ? base : &zero, &ps);
    EXPECT_EQ(ps.origin[0], SV_PlayerStateAt(0)->origin[0]);
    EXPECT_EQ(ps.clientNum, 0);
    int count = 0;
    for (;;)
    {
        int number = MSG_FetchBits(&msg, GENTITYNUM_BITS);
        if (number == ENTITYNUM_NONE)
            break;
        ent_state_t ent;
        // The baseline may not be the base the server used, but it does not affect how many bits
        // are read. The entity values are therefore not checked, only counted.
        MSG_UnpackEntity(&msg, &sv.svEntities[number].baseline, &ent, number);
        count++;
    }
    // A delta snapshot leaves out unchanged entities, so the count must match the frame only when
    // there was no base.
    if (!deltaNum)
    {
        EXPECT_EQ(count, frame->numEntities);
    }
    // Finding the end op here shows that the reads above consumed exactly what the server wrote.
    EXPECT_EQ(MSG_Fetch8(&msg), svc_end);
}

} // namespace
