// The sequenced channel: whole and fragmented messages in sequence, and connectionless packets.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "engine/core/cvar.h"
#include "engine/core/error.h"
#include "common/byte_order.h"
#include "engine/core/net/huffman.h"
#include "engine/core/net/msg.h"
#include "engine/core/net/net.h"
#include "engine/core/net/netchan.h"
#include "engine/core/print.h"
#include "engine/shared/k_string.h"

// Numbers outgoing messages, splits long ones into fragments, and on receipt rejects repeated or
// late packets and rebuilds split messages. The net_channel_t prepared by Netchan_Open carries the
// counters and buffers of both directions. Netchan_Transmit sends a short message at once, but of
// a long one only the first fragment; the caller sends the others with Netchan_SendNextFragment
// while unsentPending is set. Netchan_Receive returns 1 only when msg holds a complete message.
// Nothing is resent here, and a gap in the numbers is merely counted in dropped. Connectionless
// packets bypass the channel and start with a marker of 0xFF bytes instead.
static cvar_record_t *showpackets;
static cvar_record_t *showdrop;
static cvar_record_t *net_kport;

static const char *const s_sideNames[] = {"client", "server"};

// "client" or "server".
static const char *Netchan_SideName(int side)
{
    // The comparison yields index 0 or 1, so a side other than the server reads as "client".
    return s_sideNames[side == NETSIDE_SERVER];
}

// The cvar pointers are null until Netchan_Startup has run, hence the test before the value is
// read.
static bool ShowPackets()
{
    return showpackets && showpackets->integer;
}

// Turning on showpackets also turns on the drop messages.
static bool ShowDrops()
{
    return ShowPackets() || (showdrop && showdrop->integer);
}

// The kport travels as 16 bits, so only the low 16 bits of port are used: 70000 becomes 4464.
void Netchan_Startup(int port)
{
    showpackets = Cvar_Get("showpackets", "0", CVAR_TEMP);
    showdrop = Cvar_Get("showdrop", "0", CVAR_TEMP);
    net_kport = Cvar_Get("net_kport", Com_FormatTemp("%i", port & 0xffff), CVAR_INIT);
}

// Sending starts at 1 because a receiver starts at incomingSeq 0 and accepts only higher numbers;
// a first packet numbered 0 would be dropped as a repeat.
void Netchan_Open(int side, net_channel_t *channel, net_address_t address, int kport)
{
    memset(channel, 0, sizeof(*channel));
    channel->side = side;
    channel->remoteAddress = address;
    channel->kport = kport;
    channel->incomingSeq = 0;
    channel->outgoingSeq = 1;
}

// The client's port number in its packets (the channel's own until the cvar exists).
static int KportValue(const net_channel_t *channel)
{
    return net_kport ? net_kport->integer : channel->kport;
}

// Starts a raw packet: the sequence word and, from the client, the kport.
static void BeginPacket(msg_t *packet, uint8_t *buffer, const net_channel_t *channel, uint32_t sequence)
{
    MSG_SetBufferRaw(packet, buffer, NETCHAN_PACKET_BYTES);
    MSG_Write32(packet, (int)sequence);
    // Netchan_Receive expects the kport only on the server side, so both ends must agree on this
    // layout.
    if (channel->side == NETSIDE_CLIENT)
    {
        MSG_Write16(packet, KportValue(channel));
    }
}

// Sends the piece that begins at unsentStart. Every fragment of a message carries the same
// sequence number, which advances only after the last piece. With F for NETCHAN_FRAGMENT_BYTES, a
// message of 2F + 10 bytes goes out as F, F and 10, and one of 2F as F, F and 0.
void Netchan_SendNextFragment(net_channel_t *channel)
{
    uint8_t buffer[MSG_BufferBytes(NETCHAN_PACKET_BYTES)];
    msg_t packet;
    BeginPacket(&packet, buffer, channel, (uint32_t)channel->outgoingSeq | NETCHAN_FRAGMENT_FLAG);

    int length = channel->unsentLength - channel->unsentStart;
    if (length > NETCHAN_FRAGMENT_BYTES)
    {
        length = NETCHAN_FRAGMENT_BYTES;
    }
    MSG_Write16(&packet, channel->unsentStart);
    MSG_Write16(&packet, length);
    MSG_WriteBlock(&packet, channel->unsentBuffer + channel->unsentStart, length);

    NET_DeliverPacket(channel->side, packet.cursize, packet.data, channel->remoteAddress);
    if (ShowPackets())
    {
        Com_PrintMessage("%s send %4i : s=%i fragment=%i,%i\n", Netchan_SideName(channel->side),
                         packet.cursize, channel->outgoingSeq, channel->unsentStart, length);
    }

    channel->unsentStart += length;
    // A full-size fragment always promises another, so an exact multiple ends with an
    // empty one.
    if (channel->unsentStart == channel->unsentLength && length != NETCHAN_FRAGMENT_BYTES)
    {
        channel->outgoingSeq++;
        channel->unsentPending = 0;
    }
}

// The previous message must have no fragments left to send, because this call resets unsentStart
// and a long message overwrites unsentBuffer. A long message is copied, so the caller may reuse
// data while its fragments are still going out.
void Netchan_Transmit(net_channel_t *channel, int length, const uint8_t *data)
{
    if (length < 0 || length > MAX_MSGLEN)
    {
        Com_RaiseError(ERR_DROP, "Netchan_Transmit: length = %i", length);
    }
    channel->unsentStart = 0;
    // A message of exactly NETCHAN_FRAGMENT_BYTES also takes this path and goes out as one full
    // fragment and one empty one.
    if (length >= NETCHAN_FRAGMENT_BYTES)
    {
        channel->unsentPending = 1;
        channel->unsentLength = length;
        memcpy(channel->unsentBuffer, data, length);
        Netchan_SendNextFragment(channel);
        return;
    }

    uint8_t buffer[MSG_BufferBytes(NETCHAN_PACKET_BYTES)];
    msg_t packet;
    BeginPacket(&packet, buffer, channel, (uint32_t)channel->outgoingSeq);
    channel->outgoingSeq++;
    MSG_WriteBlock(&packet, data, length);

    NET_DeliverPacket(channel->side, packet.cursize, packet.data, channel->remoteAddress);
    if (ShowPackets())
    {
        // outgoingSeq has already moved on, so the number just sent is one less.
        Com_PrintMessage("%s send %4i : s=%i ack=%i\n", Netchan_SideName(channel->side), packet.cursize,
                         channel->outgoingSeq - 1, channel->incomingSeq);
    }
}

// Returns 1 with msg positioned after the header, ready to read. A return of 0 covers both a
// dropped packet and a fragment that was stored while its message is still incomplete, so it does
// not by itself mean an error.
int Netchan_Receive(net_channel_t *channel, msg_t *msg)
{
    const char *from = NET_FormatAddress(channel->remoteAddress);
    // A packet shorter than its header would read its fields as -1: drop it whole.
    int header = NETCHAN_SEQUENCE_BYTES + (channel->side == NETSIDE_SERVER ? NETCHAN_KPORT_BYTES : 0);
    if (msg->cursize < header)
    {
        if (ShowDrops())
        {
            Com_PrintMessage("%s:truncated packet\n", from);
        }
        return 0;
    }

    MSG_RewindRaw(msg);
    uint32_t word = (uint32_t)MSG_Fetch32(msg);
    if (channel->side == NETSIDE_SERVER)
    {
        MSG_Fetch16(msg); // the client's kport: the server matched it already
    }
    bool fragmented = (word & NETCHAN_FRAGMENT_FLAG) != 0;
    // With the flag bit removed, whole messages and fragments share one number sequence and can be
    // compared directly.
    int sequence = (int)(word & ~NETCHAN_FRAGMENT_FLAG);
    int fragmentStart = 0;
    int fragmentLength = 0;
    if (fragmented)
    {
        if (msg->cursize < header + NETCHAN_FRAGMENT_FIELDS)
        {
            if (ShowDrops())
            {
                Com_PrintMessage("%s:truncated packet\n", from);
            }
            return 0;
        }
        fragmentStart = MSG_Fetch16(msg); // signed, as sent
        fragmentLength = MSG_Fetch16(msg);
    }

    if (ShowPackets())
    {
        if (fragmented)
        {
            Com_PrintMessage("%s recv %4i : s=%i fragment=%i,%i\n", Netchan_SideName(channel->side),
                             msg->cursize, sequence, fragmentStart, fragmentLength);
        }
        else
        {
            Com_PrintMessage("%s recv %4i : s=%i\n", Netchan_SideName(channel->side), msg->cursize, sequence);
        }
    }

    // An equal number is a repeat and a lower one is late. Since the fragments of one message
    // share a number, incomingSeq must not advance until the message is whole, or its second
    // fragment would be rejected here.
    if (sequence <= channel->incomingSeq)
    {
        if (ShowDrops())
        {
            Com_PrintMessage("%s:Out of order packet %i at %i\n", from, sequence, channel->incomingSeq);
        }
        return 0;
    }
    // Counts the numbers skipped: with incomingSeq at 10, packet 13 gives 2, for 11 and 12.
    channel->dropped = sequence - (channel->incomingSeq + 1);
    if (channel->dropped > 0 && ShowDrops())
    {
        Com_PrintMessage("%s:Dropped %i packets at %i\n", from, channel->dropped, sequence);
    }

    if (!fragmented)
    {
        channel->incomingSeq = sequence;
        return 1;
    }

    // Only one message is gathered at a time; a fragment with another number discards whatever was
    // collected before.
    if (sequence != channel->fragmentSeq)
    {
        channel->fragmentSeq = sequence;
        channel->fragmentLength = 0;
    }
    // A fragment must begin exactly where the gathered bytes end. If the second of three is lost,
    // the third starts beyond that point and is refused, so the message stays incomplete and its
    // number later counts as dropped.
    if (fragmentStart != channel->fragmentLength)
    {
        if (ShowDrops())
        {
            Com_PrintMessage("%s:Dropped a message fragment\n", from);
        }
        return 0;
    }
    // Nothing is copied unless it lies inside both the packet and the reassembly buffer.
    if (fragmentLength < 0 || msg->readPos + fragmentLength > msg->cursize ||
        channel->fragmentLength + fragmentLength > MAX_MSGLEN)
    {
        if (ShowDrops())
        {
            Com_PrintMessage("%s:illegal fragment length\n", from);
        }
        return 0;
    }
    memcpy(channel->fragmentBuffer + channel->fragmentLength, msg->data + msg->readPos, fragmentLength);
    channel->fragmentLength += fragmentLength;
    if (fragmentLength == NETCHAN_FRAGMENT_BYTES)
    {
        return 0; // more follow
    }

    // The gathered bytes need room for the sequence word in front of them.
    if (channel->fragmentLength + NETCHAN_SEQUENCE_BYTES > msg->maxsize)
    {
        Com_PrintMessage("%s:fragmentLength %i > msg->maxsize\n", from, channel->fragmentLength);
        return 0;
    }
    // The message becomes the sequence word and the gathered bytes (no kport).
    LE_Write32(msg->data, (uint32_t)sequence);
    memcpy(msg->data + NETCHAN_SEQUENCE_BYTES, channel->fragmentBuffer, channel->fragmentLength);
    msg->cursize = channel->fragmentLength + NETCHAN_SEQUENCE_BYTES;
    msg->readPos = NETCHAN_SEQUENCE_BYTES;
    // readPos counts bytes and bitPos counts bits; both must point just past the sequence word.
    msg->bitPos = NETCHAN_SEQUENCE_BYTES * 8;
    channel->fragmentLength = 0;
    // Advancing only now is what let all the fragments of this message pass the order test.
    channel->incomingSeq = sequence;
    return 1;
}

// CONNECTIONLESS_MARKER is the number of bytes to fill, not their value.
static void PutMarker(uint8_t *buffer)
{
    memset(buffer, 0xFF, CONNECTIONLESS_MARKER);
}

// Text beyond MAX_CONNECTIONLESS_TEXT characters is cut. The length comes from strlen because
// vsnprintf would return the uncut length; the terminating zero is not sent.
void NET_SendConnectionlessText(int side, net_address_t to, const char *format, ...)
{
    uint8_t packet[MAX_MSGLEN];
    PutMarker(packet);
    va_list args;
    va_start(args, format);
    char *text = reinterpret_cast<char *>(packet) + CONNECTIONLESS_MARKER;
    vsnprintf(text, MAX_CONNECTIONLESS_TEXT + 1, format, args);
    va_end(args);
    NET_DeliverPacket(side, CONNECTIONLESS_MARKER + (int)strlen(text), packet, to);
}

// The buffer is static, so calls must not overlap. A bad length is reported and nothing is sent.
void NET_SendConnectionlessData(int side, net_address_t to, const uint8_t *data, int length)
{
    static uint8_t buffer[MSG_BufferBytes(CONNECTIONLESS_DATA_BUFFER)];
    if (length < 0 || length > CONNECTIONLESS_DATA_BUFFER - CONNECTIONLESS_MARKER)
    {
        Com_PrintMessage("NET_SendConnectionlessData: bad length %i\n", length);
        return;
    }
    msg_t packet;
    MSG_SetBufferRaw(&packet, buffer, CONNECTIONLESS_DATA_BUFFER);
    PutMarker(buffer);
    memcpy(buffer + CONNECTIONLESS_MARKER, data, length);
    // The bytes were copied in directly rather than through the MSG writers, so the size has to be
    // set by hand before the message is coded.
    packet.cursize = CONNECTIONLESS_MARKER + length;
    Huff_EncodeMessage(&packet, CONNECTIONLESS_CODED_OFFSET);
    // An uncoded tail would read as garbage at the other end.
    if (packet.overflowFlag)
    {
        Com_PrintMessage("NET_SendConnectionlessData: %i bytes do not fit once coded\n", length);
        return;
    }
    // The size is taken from packet because coding can change it from the length passed in.
    NET_DeliverPacket(side, packet.cursize, packet.data, to);
}
