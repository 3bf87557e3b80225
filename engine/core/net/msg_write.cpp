// Writing values, blocks and strings into a message.
#include "engine/core/net/msg.h"

#include <cstring>

#include "common/byte_order.h"
#include "engine/core/error.h"
#include "engine/core/net/huffman.h"
#include "engine/core/print.h"

void MSG_WriteBits(msg_t *msg, int value, int bits)
{
    if (msg->maxsize - msg->cursize < 4)
    {
        msg->overflowFlag = 1;
        return;
    }
    if (bits == 0 || bits < -31 || bits > 32)
        Com_RaiseError(ERR_DROP, "MSG_WriteBits: bad bits %i", bits);
    if (bits < 0)
        bits = -bits;

    if (msg->rawMode)
    {
        uint8_t *out = msg->data + msg->cursize;
        uint32_t v = (uint32_t)value;
        switch (bits)
        {
        case 8:
            out[0] = (uint8_t)v;
            break;
        case 16:
            LE_Write16(out, (uint16_t)v);
            break;
        case 32:
            LE_Write32(out, v);
            break;
        default:
            Com_RaiseError(ERR_DROP, "can't read %d bits\n", bits);
        }
        msg->cursize += bits >> 3;
        msg->bitPos += bits;
        return;
    }

    // The encoder tree in table form: the same bits as walking it.
    static const huff_fixed_t *code = MSG_HuffmanTable(); // seeded once, never changed
    int limit = msg->maxsize + MSG_SPARE_BYTES;
    uint32_t v = (uint32_t)value & (0xFFFFFFFFu >> (32 - bits));
    int plain = bits & 7;
    if (plain)
    {
        Huff_PutBitsAt(v, plain, msg->data, &msg->bitPos, limit);
        v >>= plain;
    }
    for (int i = plain; i < bits; i += 8)
    {
        Huff_PutFixedCode(code, (int)(v & 0xFF), msg->data, &msg->bitPos, limit);
        v >>= 8;
    }
    msg->cursize = (msg->bitPos >> 3) + 1;
    // Cannot happen with the room test and the code lengths; bits past the buffer's end
    // were not stored.
    if (msg->cursize > limit)
    {
        msg->cursize = limit;
        msg->overflowFlag = 1;
    }
}

void MSG_Write16(msg_t *msg, int value)
{
    MSG_WriteBits(msg, value, 16);
}

void MSG_Write32(msg_t *msg, int value)
{
    MSG_WriteBits(msg, value, 32);
}

void MSG_WriteBlock(msg_t *msg, const void *bytes, int count)
{
    const uint8_t *p = (const uint8_t *)bytes;
    if (msg->rawMode && count > 0)
    {
        // What byte-by-byte writes store: each one while 4 bytes of room are left.
        int room = msg->maxsize - 3 - msg->cursize;
        int stored = room < 0 ? 0 : room < count ? room : count;
        memcpy(msg->data + msg->cursize, p, (size_t)stored);
        msg->cursize += stored;
        msg->bitPos += stored * 8;
        if (stored < count)
            msg->overflowFlag = 1;
        return;
    }
    for (int i = 0; i < count; i++)
        MSG_WriteBits(msg, p[i], 8);
}

// MSG_WriteCodedBits away from the buffer's end: the bits already in the first byte are
// carried in a register from store to store, so no store waits to read back the last one.
static void PutCodedBitsInside(uint8_t *data, int pos, const uint8_t *bits, int count)
{
    int shift = pos & 7;
    uint8_t *at = data + (pos >> 3);
    uint64_t carry = shift ? at[0] : 0; // bits below pos in the first byte; none lie above yet
    for (; count >= 64; count -= 56, bits += 7, at += 7)
    {
        uint64_t word = carry | (LE_Read64(bits) & 0x00FFFFFFFFFFFFFFull) << shift;
        LE_Write64(at, word);
        carry = word >> 56;
    }
    for (; count >= 32; count -= 32, bits += 4, at += 4)
    {
        uint64_t word = carry | (uint64_t)LE_Read32(bits) << shift;
        LE_Write64(at, word);
        carry = word >> 32;
    }
    if (count > 0)
    {
        uint32_t rest = 0;
        for (int i = 0; i < (count + 7) >> 3; i++)
            rest |= (uint32_t)bits[i] << (8 * i);
        LE_Write64(at, carry | (uint64_t)(rest & (0xFFFFFFFFu >> (32 - count))) << shift);
    }
}

void MSG_WriteCodedBits(msg_t *msg, const uint8_t *bits, int count)
{
    if (count <= 0)
        return; // no write, so no change of cursize either
    int limit = msg->maxsize + MSG_SPARE_BYTES;
    int pos = msg->bitPos;
    if (pos >= 0 && ((pos + count) >> 3) + 8 <= limit)
    {
        PutCodedBitsInside(msg->data, pos, bits, count);
        msg->bitPos = pos + count;
        msg->cursize = (msg->bitPos >> 3) + 1;
        return;
    }
    int done = 0;
    for (; done + 32 <= count; done += 32)
        Huff_PutBitsAt(LE_Read32(bits + (done >> 3)), 32, msg->data, &msg->bitPos, limit);
    if (done < count)
    {
        uint32_t rest = 0;
        for (int i = 0; i < (count - done + 7) >> 3; i++)
            rest |= (uint32_t)bits[(done >> 3) + i] << (8 * i);
        Huff_PutBitsAt(rest, count - done, msg->data, &msg->bitPos, limit);
    }
    msg->cursize = (msg->bitPos >> 3) + 1;
}

// Texts of limit characters or more go as the empty string with the warning.
static void WriteText(msg_t *msg, const char *text, int limit, const char *warning)
{
    if (!text)
    {
        MSG_WriteBits(msg, 0, 8);
        return;
    }
    size_t length = strnlen(text, (size_t)limit);
    if (length >= (size_t)limit)
    {
        Com_PrintMessage("%s", warning);
        MSG_WriteBits(msg, 0, 8);
        return;
    }
    for (size_t i = 0; i < length; i++)
    {
        uint8_t c = (uint8_t)text[i];
        MSG_WriteBits(msg, c >= 128 ? '.' : c, 8);
    }
    MSG_WriteBits(msg, 0, 8);
}

void MSG_WriteString(msg_t *msg, const char *text)
{
    WriteText(msg, text, MAX_STRING_CHARS, "MSG_WriteString: MAX_STRING_CHARS");
}

void MSG_WriteHugeString(msg_t *msg, const char *text)
{
    WriteText(msg, text, BIG_INFO_STRING, "MSG_WriteString: BIG_INFO_STRING");
}
