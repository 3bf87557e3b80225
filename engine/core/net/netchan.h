// The sequenced datagram channel (fragments, kport), loopback rings between the local
// client and server, delayed sending and connectionless packets.
#pragma once
#include <cstdint>
#include "engine/shared/msg.h"
#include "engine/shared/net_address.h"

// Sides.
enum : int32_t
{
    NETSIDE_CLIENT = 0,
    NETSIDE_SERVER = 1,
};

constexpr int NETCHAN_FRAGMENT_BYTES = 1300;            // largest fragment; messages this long are fragmented
constexpr int NETCHAN_PACKET_BYTES = 1400;              // buffer a channel packet is built in
constexpr uint32_t NETCHAN_FRAGMENT_FLAG = 0x80000000u; // bit of the sequence word
constexpr int NETCHAN_SEQUENCE_BYTES = 4;               // the sequence word opens every channel packet
constexpr int NETCHAN_KPORT_BYTES = 2;                  // then, from the client only, the kport
constexpr int NETCHAN_FRAGMENT_FIELDS = 4;              // then, in a fragment, its 16-bit start and length
constexpr int CONNECTIONLESS_MARKER = 4;                // four 0xFF bytes open a connectionless packet
constexpr int MAX_LOOPBACK = 16;                        // slots per loopback ring
// A loopback slot holds any message (connectionless texts run longer than a channel packet).
constexpr int LOOPBACK_SLOT_BYTES = MAX_MSGLEN;
constexpr int MAX_PACKET_DELAY_MSEC = 999;     // cl_packetdelay / sv_packetdelay are capped here
constexpr int MAX_CONNECTIONLESS_TEXT = 16379; // text of a connectionless text packet
constexpr int CONNECTIONLESS_DATA_BUFFER = 32768;
constexpr int CONNECTIONLESS_CODED_OFFSET = 12; // the data form is Huffman-coded from here

// One side of a connection.
struct net_channel_t
{
    int32_t side;    // NETSIDE_*
    int32_t dropped; // packets missing before the last accepted one
    net_address_t remoteAddress;
    int32_t kport;       // the client's port number, sent in every client packet
    int32_t incomingSeq; // last accepted sequence
    int32_t outgoingSeq; // sequence of the next message
    // Reassembly of an incoming fragmented message.
    int32_t fragmentSeq;
    int32_t fragmentLength;
    uint8_t fragmentBuffer[MAX_MSGLEN];
    // An outgoing message still being sent in fragments.
    int32_t unsentPending;
    int32_t unsentStart;
    int32_t unsentLength;
    uint8_t unsentBuffer[MAX_MSGLEN];
};

// The ring one side reads from.
struct loopback_slot_t
{
    uint8_t data[LOOPBACK_SLOT_BYTES];
    int32_t length;
};

struct loopback_ring_t
{
    loopback_slot_t slots[MAX_LOOPBACK];
    int32_t sendCount; // both only grow; the slot is the count modulo MAX_LOOPBACK
    int32_t receiveCount;
};

// A packet held back by cl_packetdelay / sv_packetdelay (zone memory, FIFO list).
struct delayed_packet_t
{
    delayed_packet_t *next;
    uint8_t *data;
    int32_t length;
    net_address_t to;
    int32_t releaseTime; // Sys_MsecClock value
};

// Registers showpackets, showdrop and net_kport (default: port cut to 16 bits).
void Netchan_Startup(int port);
// Clears the channel; incomingSeq 0, outgoingSeq 1.
void Netchan_Open(int side, net_channel_t *channel, net_address_t address, int kport);
// Sends one message (fragmented from NETCHAN_FRAGMENT_BYTES on); above MAX_MSGLEN a drop error.
void Netchan_Transmit(net_channel_t *channel, int length, const uint8_t *data);
// Sends the next fragment of the pending message; call while unsentPending is set.
void Netchan_SendNextFragment(net_channel_t *channel);
inline void Netchan_TransmitNextFragment(net_channel_t *channel)
{
    Netchan_SendNextFragment(channel);
}
// 1 when msg now holds a whole message, positioned after the channel header in raw mode
// (the caller switches to Huffman mode); 0 for late, duplicated, bad or partial packets.
int Netchan_Receive(net_channel_t *channel, msg_t *msg);

// Sends one datagram for a side: loopback ring, delayed list or socket.
void NET_DeliverPacket(int side, int length, const void *data, net_address_t to);
// The next loopback message for the side into msg (cursize set); from is a loopback
// address. 1, or 0 when nothing waits.
int NET_TakeLoopbackMessage(int side, net_address_t *from, msg_t *msg);
// Copies the packet to the end of the delayed list, due in delay (at most 999) ms.
void NET_QueueDelayedPacket(int length, const void *data, net_address_t to, int delay);
// Sends every delayed packet that is due, in queuing order.
void NET_FlushDelayedPackets();
// Empties both loopback rings.
void NET_ClearLoopback();
// Frees every delayed packet and empties both loopback rings (level changes and tests).
void NET_ClearPendingPackets();
// Four 0xFF bytes and the formatted text (at most 16379 characters).
void NET_SendConnectionlessText(int side, net_address_t to, const char *format, ...)
    __attribute__((format(printf, 3, 4)));
// Four 0xFF bytes and the bytes, Huffman-coded from packet offset 12.
void NET_SendConnectionlessData(int side, net_address_t to, const uint8_t *data, int length);
