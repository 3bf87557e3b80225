// The per-packet adaptive coder: a message tail coded with a fresh tree, count in front.
#include "engine/core/net/huffman.h"

#include <cstring>

static uint8_t huff_packet[HUFF_PACKET_BYTES]; // output of one coding (not reentrant)
static huff_tree_t huff_packetTree;

void Huff_EncodeMessage(msg_t *msg, int offset)
{
    int size = msg->cursize - offset;
    if (size <= 0 || offset < 0)
        return;
    // The count field has 16 bits; a longer tail cannot be described.
    if (size > 0xFFFF)
    {
        msg->overflowFlag = 1;
        return;
    }
    const uint8_t *tail = msg->data + offset;

    Huff_InitTree(&huff_packetTree);
    huff_packet[0] = (uint8_t)(size >> 8);
    huff_packet[1] = (uint8_t)size;
    Huff_SetCoderBitPos(16);
    for (int i = 0; i < size; i++)
    {
        Huff_EncodeSymbol(&huff_packetTree, tail[i], huff_packet, HUFF_PACKET_BYTES);
        Huff_AddSymbol(&huff_packetTree, tail[i]);
    }

    // One byte more than the whole bytes used; a last byte that got no bits is 0.
    int end = Huff_CoderBitPos();
    if ((end & 7) == 0 && (end >> 3) < HUFF_PACKET_BYTES)
        huff_packet[end >> 3] = 0;
    int length = (end + 8) >> 3;
    if (length > HUFF_PACKET_BYTES || offset + length > msg->maxsize)
    {
        msg->overflowFlag = 1;
        return;
    }
    memcpy(msg->data + offset, huff_packet, length);
    msg->cursize = offset + length;
}

void Huff_DecodeMessage(msg_t *msg, int offset)
{
    int size = msg->cursize - offset;
    if (size <= 0 || offset < 0)
        return;
    const uint8_t *tail = msg->data + offset;

    int count = tail[0] * 256 + (size > 1 ? tail[1] : 0);
    if (count > msg->maxsize - offset)
        count = msg->maxsize - offset;
    if (count <= 0)
    {
        msg->cursize = offset;
        return;
    }

    Huff_InitTree(&huff_packetTree);
    memset(huff_packet, 0, count);
    Huff_SetCoderBitPos(16);
    for (int j = 0; j < count; j++)
    {
        if ((Huff_CoderBitPos() >> 3) > size)
            break; // out of input: the rest stays 0
        int byte = Huff_DecodeSymbol(&huff_packetTree, tail, size);
        huff_packet[j] = (uint8_t)byte;
        Huff_AddSymbol(&huff_packetTree, byte);
    }
    memcpy(msg->data + offset, huff_packet, count);
    msg->cursize = offset + count;
}
