// The sequenced channel over loopback: fragment sizes at their boundaries, reordered,
// duplicated and lost packets, and fragments whose offsets or sizes do not fit.
#include <gtest/gtest.h>
#include <cstring>
#include <vector>

#include "engine/core/cvar.h"
#include "engine/core/net/msg.h"
#include "engine/core/net/netchan.h"
#include "tests/engine/core/cvar_test_env.h"
#include "tests/engine/core/net/net_test_env.h"
#include "common/byte_order.h"

// Feeds the packets of one channel end to the other by hand. Send transmits a message through the
// loopback ring and returns the raw packets it became; a test then passes them to Receive in
// whatever order it likes, so loss, duplication and reordering are a matter of which stored
// packets are handed over. Both channels keep their sequence numbers between calls, so later steps
// build on earlier ones. A packet starts with a 4-byte sequence word, then 2 bytes of kport if the
// client sent it, then, in fragments, a 2-byte start and a 2-byte length, low byte first.
typedef std::vector<uint8_t> packet_t;

struct received_t
{
    int result;
    packet_t message; // the message bytes after the channel header, when result is 1
};

class Netchan : public ::testing::Test
{
  protected:
    net_channel_t *client;
    net_channel_t *server;
    net_address_t loop;

    void SetUp() override
    {
        NetTest_Reset();
        client = new net_channel_t;
        server = new net_channel_t;
        loop = {};
        loop.type = ADDR_LOOPBACK;
        Netchan_Open(NETSIDE_CLIENT, client, loop, 27960);
        Netchan_Open(NETSIDE_SERVER, server, loop, 27960);
    }
    void TearDown() override
    {
        delete client;
        delete server;
    }

    // Sends a whole message, fragments included, and returns the datagrams the reader
    // side found in its ring.
    std::vector<packet_t> Send(net_channel_t *from, const packet_t &message)
    {
        Netchan_Transmit(from, (int)message.size(), message.data());
        while (from->unsentPending)
        {
            Netchan_SendNextFragment(from);
        }
        return Drain(from->side == NETSIDE_CLIENT ? NETSIDE_SERVER : NETSIDE_CLIENT);
    }

    static std::vector<packet_t> Drain(int side)
    {
        std::vector<packet_t> out;
        static uint8_t buffer[MSG_BufferBytes(MAX_MSGLEN)];
        msg_t msg;
        MSG_SetBuffer(&msg, buffer, MAX_MSGLEN);
        net_address_t from;
        while (NET_TakeLoopbackMessage(side, &from, &msg))
        {
            EXPECT_EQ(from.type, ADDR_LOOPBACK);
            out.emplace_back(buffer, buffer + msg.cursize);
        }
        return out;
    }

    // The largest message and its sequence word need a reader of MAX_MSGLEN + 4 bytes.
    static received_t Receive(net_channel_t *to, const packet_t &packet, int maxsize = MAX_MSGLEN + 4)
    {
        static uint8_t buffer[MSG_BufferBytes(MAX_MSGLEN + 4)];
        memcpy(buffer, packet.data(), packet.size());
        msg_t msg;
        // maxsize is only the limit the channel is told; the buffer itself keeps its full size, so
        // a small maxsize tests the channel's own check.
        MSG_SetBuffer(&msg, buffer, maxsize);
        msg.cursize = (int)packet.size();
        received_t r;
        r.result = Netchan_Receive(to, &msg);
        if (r.result)
        {
            r.message.assign(buffer + msg.readPos, buffer + msg.cursize);
        }
        return r;
    }

    // Multiplying by 7 makes the bytes repeat only every 256, and 1300 is no multiple of that, so
    // a fragment put in the wrong place shows up. The seed tells messages apart.
    static packet_t Pattern(int length, int seed = 0)
    {
        packet_t p(length);
        for (int i = 0; i < length; i++)
        {
            p[i] = (uint8_t)(i * 7 + seed);
        }
        return p;
    }
};

static int Word32(const packet_t &p, int at)
{
    return (int)LE_Read32(&p[at]);
}

static int Word16(const packet_t &p, int at)
{
    return LE_Read16(&p[at]);
}

TEST_F(Netchan, FragmentSizesAtTheBoundaries)
{
    struct row_t
    {
        int length;
        std::vector<int> fragments; // empty: one whole packet
    };
    // A fragment shorter than 1300 bytes ends the message, so a length that is an exact multiple
    // needs an empty one at the end: 2600 goes as 1300, 1300, 0. The largest, 16384, is 12 * 1300
    // + 784.
    const row_t rows[] = {
        {0, {}},
        {1299, {}},
        {1300, {1300, 0}},
        {1301, {1300, 1}},
        {2600, {1300, 1300, 0}},
        {2601, {1300, 1300, 1}},
        {MAX_MSGLEN, {1300, 1300, 1300, 1300, 1300, 1300, 1300, 1300, 1300, 1300, 1300, 1300, 784}},
    };
    // Runs on across the rows because the channels are not reopened; a message takes one number
    // however many fragments it has.
    int sequence = 1;
    for (const row_t &row : rows)
    {
        SCOPED_TRACE(row.length);
        packet_t message = Pattern(row.length, row.length);
        std::vector<packet_t> packets = Send(client, message);
        if (row.fragments.empty())
        {
            ASSERT_EQ(packets.size(), 1u);
            EXPECT_EQ(Word32(packets[0], 0), sequence);
            // 4 bytes of sequence and 2 of kport come before the message; a fragment adds 4 more,
            // which makes the 10 below.
            EXPECT_EQ((int)packets[0].size(), 6 + row.length);
        }
        else
        {
            ASSERT_EQ(packets.size(), row.fragments.size());
            int start = 0;
            for (size_t i = 0; i < packets.size(); i++)
            {
                EXPECT_EQ((uint32_t)Word32(packets[i], 0), NETCHAN_FRAGMENT_FLAG | (uint32_t)sequence);
                EXPECT_EQ(Word16(packets[i], 6), start);
                EXPECT_EQ(Word16(packets[i], 8), row.fragments[i]);
                EXPECT_EQ((int)packets[i].size(), 10 + row.fragments[i]);
                start += row.fragments[i];
            }
        }
        for (size_t i = 0; i < packets.size(); i++)
        {
            // Kport from the client at bytes 4-5 of every packet.
            EXPECT_EQ(Word16(packets[i], 4), 27960);
            received_t r = Receive(server, packets[i]);
            if (i + 1 < packets.size())
            {
                EXPECT_EQ(r.result, 0);
            }
            else
            {
                ASSERT_EQ(r.result, 1);
                EXPECT_EQ(r.message, message);
            }
        }
        EXPECT_EQ(server->incomingSeq, sequence);
        EXPECT_EQ(client->outgoingSeq, sequence + 1);
        sequence++;
    }
}

TEST_F(Netchan, ServerPacketsCarryNoKport)
{
    packet_t message = Pattern(10);
    std::vector<packet_t> packets = Send(server, message);
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_EQ(packets[0].size(), 14u);
    received_t r = Receive(client, packets[0]);
    ASSERT_EQ(r.result, 1);
    EXPECT_EQ(r.message, message);

    // Without kport the fragment's start and length move down to bytes 4 and 6.
    std::vector<packet_t> fragments = Send(server, Pattern(1400));
    ASSERT_EQ(fragments.size(), 2u);
    EXPECT_EQ(Word16(fragments[0], 4), 0); // start right after the sequence
    EXPECT_EQ(Word16(fragments[0], 6), 1300);
}

TEST_F(Netchan, ReorderedDuplicatedAndLostWholePackets)
{
    std::vector<packet_t> p;
    for (int i = 0; i < 4; i++)
    {
        p.push_back(Send(client, Pattern(20, i))[0]);
    }
    Cvar_Assign("showdrop", "1", true);
    print_capture_t capture;
    EXPECT_EQ(Receive(server, p[0]).result, 1);
    EXPECT_EQ(Receive(server, p[0]).result, 0); // duplicate
    // Sequence 3 arrives when 2 was due, so dropped is 3 - (1 + 1) = 1.
    EXPECT_EQ(Receive(server, p[2]).result, 1); // the second is lost or late
    EXPECT_EQ(server->dropped, 1);
    EXPECT_EQ(Receive(server, p[1]).result, 0); // late
    received_t last = Receive(server, p[3]);
    EXPECT_EQ(last.result, 1);
    EXPECT_EQ(last.message, Pattern(20, 3));
    // dropped describes the last accepted packet and is no running total: 4 - (3 + 1) = 0.
    EXPECT_EQ(server->dropped, 0);
    EXPECT_EQ(capture.Text(), "loopback:Out of order packet 1 at 1\n"
                              "loopback:Dropped 1 packets at 3\n"
                              "loopback:Out of order packet 2 at 3\n");
}

TEST_F(Netchan, ReorderedDuplicatedAndLostFragments)
{
    packet_t big = Pattern(2601, 1);
    std::vector<packet_t> f = Send(client, big);
    ASSERT_EQ(f.size(), 3u);

    // A duplicated fragment is refused, the message still completes.
    EXPECT_EQ(Receive(server, f[0]).result, 0);
    // Its start is 0 but 1300 bytes are gathered already, so it is refused and the gathered bytes
    // stay.
    EXPECT_EQ(Receive(server, f[0]).result, 0);
    EXPECT_EQ(Receive(server, f[1]).result, 0);
    EXPECT_EQ(Receive(server, f[1]).result, 0);
    received_t done = Receive(server, f[2]);
    ASSERT_EQ(done.result, 1);
    EXPECT_EQ(done.message, big);
    EXPECT_EQ(Receive(server, f[2]).result, 0); // now out of order

    // A fragment ahead of its predecessor is dropped and the message is lost.
    std::vector<packet_t> g = Send(client, Pattern(2601, 2));
    Cvar_Assign("showdrop", "1", true);
    {
        print_capture_t capture;
        EXPECT_EQ(Receive(server, g[1]).result, 0);
        EXPECT_EQ(Receive(server, g[0]).result, 0);
        EXPECT_EQ(Receive(server, g[2]).result, 0);
        // Three calls return 0 but only two print: g[1] starts at 1300 with nothing gathered, g[0]
        // is accepted, and g[2] starts at 2600 with 1300 gathered.
        EXPECT_EQ(capture.Text(),
                  "loopback:Dropped a message fragment\nloopback:Dropped a message fragment\n");
    }

    // A lost middle fragment loses the message; the next sequence's first fragment
    // discards what was gathered.
    std::vector<packet_t> h = Send(client, Pattern(2601, 3));
    std::vector<packet_t> k = Send(client, Pattern(1300, 4));
    EXPECT_EQ(Receive(server, h[0]).result, 0);
    EXPECT_EQ(Receive(server, h[2]).result, 0);
    EXPECT_EQ(Receive(server, k[0]).result, 0);
    // 1300 and not 2600: what h[0] left was thrown away.
    EXPECT_EQ(server->fragmentLength, 1300);
    received_t r = Receive(server, k[1]);
    ASSERT_EQ(r.result, 1);
    EXPECT_EQ(r.message, Pattern(1300, 4));
    // The last complete message was sequence 1 and this one is 4, so 2 and 3 count as dropped: 4 -
    // (1 + 1) = 2.
    EXPECT_EQ(server->dropped, 2);
}

// A client packet with a fragment header and the given body.
static packet_t FragmentPacket(int sequence, int start, int length, int bodyBytes)
{
    // length is what the header claims and bodyBytes what is really there, so the two can
    // disagree. The filler 0x5A is not zero, so a byte copied by mistake shows in a cleared
    // buffer.
    packet_t p(10 + bodyBytes, 0x5A);
    uint32_t word = NETCHAN_FRAGMENT_FLAG | (uint32_t)sequence;
    for (int i = 0; i < 4; i++)
    {
        p[i] = (uint8_t)(word >> (8 * i));
    }
    p[4] = 0x38, p[5] = 0x6D;
    p[6] = (uint8_t)start, p[7] = (uint8_t)(start >> 8);
    p[8] = (uint8_t)length, p[9] = (uint8_t)(length >> 8);
    return p;
}

static packet_t Cut(packet_t p, size_t length)
{
    p.resize(length);
    return p;
}

TEST_F(Netchan, FragmentsThatDoNotFitAreDroppedUncopied)
{
    Cvar_Assign("showdrop", "1", true);
    // Makes 5 the next sequence, so that no row is turned away as out of order.
    server->incomingSeq = 4;
    struct row_t
    {
        const char *name;
        packet_t packet;
        const char *print;
    };
    // As signed 16-bit numbers 0x8000 is -32768 and 0xFFFF is -1. A length of 41 claims one byte
    // more than the 40 there. The cut to 8 bytes loses the length field, the cut to 3 part of the
    // sequence word.
    const row_t rows[] = {
        {"negative length", FragmentPacket(5, 0, 0x8000, 40), "loopback:illegal fragment length\n"},
        {"length past the packet", FragmentPacket(5, 0, 41, 40), "loopback:illegal fragment length\n"},
        {"start not where gathering stands", FragmentPacket(5, 1300, 20, 20),
         "loopback:Dropped a message fragment\n"},
        {"negative start", FragmentPacket(5, 0xFFFF, 20, 20), "loopback:Dropped a message fragment\n"},
        {"header cut short", Cut(FragmentPacket(5, 0, 0, 0), 8), "loopback:truncated packet\n"},
        {"sequence cut short", Cut(FragmentPacket(5, 0, 0, 0), 3), "loopback:truncated packet\n"},
    };
    for (const row_t &row : rows)
    {
        SCOPED_TRACE(row.name);
        memset(server->fragmentBuffer, 0, sizeof(server->fragmentBuffer));
        print_capture_t capture;
        EXPECT_EQ(Receive(server, row.packet).result, 0);
        EXPECT_EQ(capture.Text(), row.print);
        EXPECT_EQ(server->fragmentLength, 0);
        EXPECT_EQ(server->fragmentBuffer[0], 0); // nothing copied
        EXPECT_EQ(server->incomingSeq, 4);
    }
}

TEST_F(Netchan, ReassemblyNeverPassesTheMessageLimit)
{
    // Twelve full fragments gather 15600 bytes; a thirteenth full one would pass 16384.
    server->incomingSeq = 8;
    for (int i = 0; i < 12; i++)
    {
        ASSERT_EQ(Receive(server, FragmentPacket(9, i * 1300, 1300, 1300)).result, 0);
    }
    EXPECT_EQ(server->fragmentLength, 15600);
    Cvar_Assign("showdrop", "1", true);
    {
        print_capture_t capture;
        // 15600 + 1300 = 16900, past the limit; the fragment is refused and what was gathered
        // stays for the shorter one below.
        EXPECT_EQ(Receive(server, FragmentPacket(9, 15600, 1300, 1300)).result, 0);
        EXPECT_EQ(capture.Text(), "loopback:illegal fragment length\n");
    }
    EXPECT_EQ(server->fragmentLength, 15600);
    // The rest of the largest message still fits and completes it.
    received_t r = Receive(server, FragmentPacket(9, 15600, 784, 784));
    ASSERT_EQ(r.result, 1);
    EXPECT_EQ(r.message.size(), (size_t)MAX_MSGLEN);
}

TEST_F(Netchan, ReassembledMessageMustFitTheReader)
{
    // The largest message is refused by a reader of exactly MAX_MSGLEN bytes.
    {
        std::vector<packet_t> all = Send(client, Pattern(MAX_MSGLEN));
        print_capture_t capture;
        // The first 12 fragments return 0 because more must follow; the thirteenth because 16384
        // bytes and the 4-byte sequence word do not fit in 16384.
        for (const packet_t &p : all)
        {
            EXPECT_EQ(Receive(server, p, MAX_MSGLEN).result, 0);
        }
        EXPECT_EQ(capture.Text(), "loopback:fragmentLength 16384 > msg->maxsize\n");
    }
    std::vector<packet_t> f = Send(client, Pattern(1500));
    EXPECT_EQ(Receive(server, f[0], 1500).result, 0);
    print_capture_t capture; // printed without showdrop
    EXPECT_EQ(Receive(server, f[1], 1500).result, 0);
    EXPECT_EQ(capture.Text(), "loopback:fragmentLength 1500 > msg->maxsize\n");
    // A message refused for its size is not counted as received, so both leave the sequence where
    // it began.
    EXPECT_EQ(server->incomingSeq, 0);
}

TEST_F(Netchan, OversizeTransmitIsADropError)
{
    static uint8_t data[MAX_MSGLEN + 1];
    EXPECT_EQ(CoreTest_ErrorText(ERR_DROP, [&] { Netchan_Transmit(client, MAX_MSGLEN + 1, data); }),
              "Netchan_Transmit: length = 16385");
    // The length is checked before a sequence number is used up, so the channel still stands at
    // its first one.
    EXPECT_EQ(client->outgoingSeq, 1);
}

TEST_F(Netchan, ShowpacketsPrints)
{
    Cvar_Assign("showpackets", "1", true);
    print_capture_t capture;
    std::vector<packet_t> whole = Send(client, Pattern(24));
    std::vector<packet_t> frags = Send(client, Pattern(1301));
    Receive(server, whole[0]);
    Receive(server, frags[0]);
    // The sizes include the header: 6 + 24 = 30 for the whole packet, 10 + 1300 = 1310 and 10 + 1
    // = 11 for the fragments. frags[1] is not handed to the server, so it has no recv line.
    EXPECT_EQ(capture.Text(), "client send   30 : s=1 ack=0\n"
                              "client send 1310 : s=2 fragment=0,1300\n"
                              "client send   11 : s=2 fragment=1300,1\n"
                              "server recv   30 : s=1\n"
                              "server recv 1310 : s=2 fragment=0,1300\n");
}

TEST_F(Netchan, KportComesFromTheCvar)
{
    // SetUp has already started the channel layer with 27960, so the cvars are cleared for the
    // second start to set net_kport anew.
    CoreTest_ResetCommandsAndCvars();
    Netchan_Startup(0x12345); // cut to 16 bits
    EXPECT_STREQ(Cvar_StringValue("net_kport"), "9029");
    // Opened with 1 as the last argument, yet the packet below carries the cvar's 9029, which is
    // 0x2345.
    Netchan_Open(NETSIDE_CLIENT, client, loop, 1);
    std::vector<packet_t> p = Send(client, Pattern(3));
    EXPECT_EQ(Word16(p[0], 4), 0x2345);
}
