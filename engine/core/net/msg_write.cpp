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

    // The encoder tree in table form: the same bits as walking it. Away from the end the
    // plain bits and the codes (at most 7 + 4 * 11 bits) gather in a word that is written
    // once, as the pieces' own writes would leave them.
    static const huff_fixed_t *code = MSG_HuffmanTable(); // seeded once, never changed
    int limit = msg->maxsize + MSG_SPARE_BYTES;
    int pos = msg->bitPos;
    uint32_t v = (uint32_t)value & (0xFFFFFFFFu >> (32 - bits));
    int plain = bits & 7;
    uint64_t gathered = v & ((1u << plain) - 1);
    int length = plain;
    int lastAway = pos; // the last piece that starts away from the end
    v >>= plain;
    for (int i = plain; i < bits; i += 8)
    {
        const huff_code_t *c = &code->codes[v & 0xFF];
        int start = pos + length;
        lastAway = start >= 0 && (start >> 3) + 8 <= limit ? start : lastAway;
        gathered |= (uint64_t)c->bits << length;
        length += c->length;
        v >>= 8;
    }
    if (pos >= 0 && (pos >> 3) + 8 <= limit)
    {
        int first = pos >> 3;
        uint8_t *at = msg->data + first;
        uint64_t word = (at[0] & ((1u << (pos & 7)) - 1)) | gathered << (pos & 7);
        LE_Write64(at, word);
        // Each piece's own store cleared eight bytes from its first: the bytes the last one
        // reaches past this word are cleared too, for what a later write may count in cursize.
        int reach = (lastAway >> 3) + 8;
        if (reach > first + 8)
            LE_Write64(at + reach - 8 - first, word >> (8 * (reach - 8 - first)));
        msg->bitPos = pos + length;
    }
    else // past the end bits are dropped, 32 at a time at most
    {
        Huff_PutBitsNearEnd((uint32_t)gathered, length < 32 ? length : 32, msg->data, &msg->bitPos, limit);
        if (length > 32)
            Huff_PutBitsNearEnd((uint32_t)(gathered >> 32), length - 32, msg->data, &msg->bitPos, limit);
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

// MSG_WriteBits(msg, byte, 8) for each byte, the partly filled byte kept in a register from one
// code to the next where the room test passes and a word store stays inside the buffer.
static void WriteCodedBytes(msg_t *msg, const uint8_t *bytes, int count, bool highAsDot)
{
    const huff_fixed_t *code = &msg_huffTable; // a message's set-up seeded it
    uint8_t *data = msg->data; // held, as the stores could be to *msg for all the compiler knows
    int maxsize = msg->maxsize;
    int limit = maxsize + MSG_SPARE_BYTES;
    int i = 0;
    while (i < count)
    {
        int pos = msg->bitPos;
        int cursize = msg->cursize;
        bool fits = pos >= 0 && (pos >> 3) + 8 <= limit;
        uint64_t kept = fits ? data[(unsigned)pos >> 3] & ((1u << (pos & 7)) - 1) : 0;
        for (; i < count && maxsize - cursize >= 4 && pos >= 0 && (pos >> 3) + 8 <= limit; i++)
        {
            int byte = bytes[i] >= 128 && highAsDot ? '.' : bytes[i];
            const huff_code_t *c = &code->codes[byte];
            int at = pos >> 3;
            uint64_t word = kept | (uint64_t)c->bits << (pos & 7);
            LE_Write64(data + at, word);
            pos += c->length;
            kept = word >> (8 * ((pos >> 3) - at)) & 0xFF; // nothing above pos is set
            cursize = (pos >> 3) + 1;
        }
        msg->bitPos = pos;
        msg->cursize = cursize;
        if (i < count) // the room test, or the end of the buffer, takes over
        {
            int byte = bytes[i] >= 128 && highAsDot ? '.' : bytes[i];
            MSG_WriteBits(msg, byte, 8);
            i++;
        }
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
    WriteCodedBytes(msg, p, count, false); // raw mode gets here only without bytes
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
    if (msg->rawMode)
    {
        for (size_t i = 0; i < length; i++)
        {
            uint8_t c = (uint8_t)text[i];
            MSG_WriteBits(msg, c >= 128 ? '.' : c, 8);
        }
    }
    else
    {
        WriteCodedBytes(msg, (const uint8_t *)text, (int)length, true);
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
