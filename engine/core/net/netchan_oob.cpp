// Connectionless packets: four 0xFF bytes, then a text or Huffman-coded data.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include "engine/core/net/huffman.h"
#include "engine/core/net/msg.h"
#include "engine/core/net/netchan.h"
#include "engine/core/print.h"

// Builds each connectionless packet behind a four-byte 0xFF marker and passes it to
// NET_DeliverPacket, either as formatted text or as data that is Huffman-coded first.
static void PutMarker(uint8_t *buffer)
{
    memset(buffer, 0xFF, 4);
}

void NET_SendConnectionlessText(int side, net_address_t to, const char *format, ...)
{
    uint8_t packet[MAX_MSGLEN];
    PutMarker(packet);
    va_list args;
    va_start(args, format);
    // The extra byte is for the terminator: 16379 characters fit and longer text is cut. The
    // strlen below leaves the terminator out of the packet.
    vsnprintf((char *)packet + 4, MAX_CONNECTIONLESS_TEXT + 1, format, args);
    va_end(args);
    NET_DeliverPacket(side, 4 + (int)strlen((char *)packet + 4), packet, to);
}

void NET_SendConnectionlessData(int side, net_address_t to, const uint8_t *data, int length)
{
    static uint8_t buffer[MSG_BufferBytes(CONNECTIONLESS_DATA_BUFFER)];
    // At most 32764 bytes, so that the marker still fits in the 32768-byte buffer.
    if (length < 0 || length > CONNECTIONLESS_DATA_BUFFER - 4)
    {
        Com_PrintMessage("NET_SendConnectionlessData: bad length %i\n", length);
        return;
    }
    msg_t packet;
    MSG_SetBufferRaw(&packet, buffer, CONNECTIONLESS_DATA_BUFFER);
    PutMarker(buffer);
    memcpy(buffer + 4, data, length);
    packet.cursize = 4 + length;
    // Coding starts at packet offset 12, so the marker and the first 8 data bytes stay plain. The
    // length sent is cursize as it stands after this call.
    Huff_EncodeMessage(&packet, CONNECTIONLESS_CODED_OFFSET);
    // An uncoded tail would read as garbage at the other end.
    if (packet.overflowFlag)
    {
        Com_PrintMessage("NET_SendConnectionlessData: %i bytes do not fit once coded\n", length);
        return;
    }
    NET_DeliverPacket(side, packet.cursize, packet.data, to);
}
