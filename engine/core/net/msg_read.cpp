// Reading values, blocks and strings from a message. Nothing past cursize (or past the
// buffer) is ever read: such reads report -1 or yield zero bits.
#include "engine/core/net/msg.h"

#include "common/byte_order.h"
#include "engine/core/error.h"
#include "engine/core/net/huffman.h"

// Bytes that may be read: those received or written, never beyond the buffer.
static int ReadLimit(const msg_t *msg)
{
    int limit = msg->maxsize + MSG_SPARE_BYTES;
    return msg->cursize < limit ? msg->cursize : limit;
}

int MSG_FetchBits(msg_t *msg, int bits)
{
    bool sign = bits < 0;
    if (sign)
        bits = -bits;
    if (bits > 32)
        Com_RaiseError(ERR_DROP, "can't read %d bits\n", bits);
    uint32_t value = 0;
    int limit = ReadLimit(msg);

    if (msg->rawMode)
    {
        if (bits != 8 && bits != 16 && bits != 32)
            Com_RaiseError(ERR_DROP, "can't read %d bits\n", bits);
        int bytes = bits >> 3;
        int start = msg->readPos;
        msg->readPos += bytes;
        msg->bitPos += bits;
        if (start < 0 || start + bytes > limit)
            return -1;
        const uint8_t *in = msg->data + start;
        value = bytes == 1 ? in[0] : bytes == 2 ? LE_Read16(in) : LE_Read32(in);
    }
    else
    {
        // The decoder tree in table form: the same bits as walking it.
        static const huff_fixed_t *code = MSG_HuffmanTable(); // seeded once, never changed
        int plain = bits & 7;
        value = plain ? Huff_GetBitsAt(msg->data, &msg->bitPos, plain, limit) : 0;
        for (int i = plain; i < bits; i += 8)
        {
            int symbol = Huff_GetFixedCode(code, msg->data, &msg->bitPos, limit);
            value |= (uint32_t)(symbol & 0xFF) << i; // the escape leaf reads as 0
        }
        msg->readPos = (msg->bitPos >> 3) + 1;
    }

    if (sign && bits > 0 && bits < 32 && (value & (1u << (bits - 1))))
        value |= ~((1u << bits) - 1);
    return (int)value;
}

int MSG_Fetch16(msg_t *msg)
{
    int c = (int16_t)MSG_FetchBits(msg, 16);
    return msg->readPos > msg->cursize ? -1 : c;
}

int MSG_Fetch32(msg_t *msg)
{
    int c = MSG_FetchBits(msg, 32);
    return msg->readPos > msg->cursize ? -1 : c;
}

void MSG_FetchBlock(msg_t *msg, void *out, int count)
{
    uint8_t *p = (uint8_t *)out;
    for (int i = 0; i < count; i++)
        p[i] = (uint8_t)MSG_Fetch8(msg);
}

// Reads into buffer until a zero, the end of the message, a newline when asked, or
// size - 1 characters.
static char *FetchText(msg_t *msg, char *buffer, int size, bool stopAtNewline)
{
    int length = 0;
    do
    {
        int c = MSG_Fetch8(msg);
        if (c == -1 || c == 0)
            break;
        if (stopAtNewline && c == '\n')
            break;
        if (c == '%' || c >= 128)
            c = '.';
        buffer[length++] = (char)c;
    } while (length < size - 1);
    buffer[length] = 0;
    return buffer;
}

char *MSG_FetchString(msg_t *msg)
{
    static char text[MAX_STRING_CHARS];
    return FetchText(msg, text, sizeof(text), false);
}

char *MSG_FetchHugeString(msg_t *msg)
{
    static char text[BIG_INFO_STRING];
    return FetchText(msg, text, sizeof(text), false);
}

char *MSG_FetchLine(msg_t *msg)
{
    static char text[MAX_STRING_CHARS];
    return FetchText(msg, text, sizeof(text), true);
}
