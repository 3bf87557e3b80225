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

// Byte symbols read one after another with the window in a register: a table lookup and a
// shift per symbol, where MSG_Fetch8 waits on a load from the message and one from the
// table. The same symbols and positions as that many MSG_Fetch8 calls; the caller stores
// the position when the run ends.
struct run_reader_t
{
    const uint8_t *data;
    int limit;       // readable bytes
    int cursize;     // held, as stores of the bytes read could be to *msg for all the compiler knows
    int pos;         // bit position
    uint64_t window; // the bits from pos on, valid of them
    int valid;
};

static run_reader_t StartRun(const msg_t *msg)
{
    return {msg->data, ReadLimit(msg), msg->cursize, msg->bitPos, 0, 0};
}

static void EndRun(msg_t *msg, const run_reader_t *run)
{
    msg->bitPos = run->pos;
    msg->readPos = (run->pos >> 3) + 1;
}

// The next symbol's byte (the escape leaf reads as 0).
static int RunByte(run_reader_t *run)
{
    const huff_fixed_t *code = &msg_huffTable; // a message's set-up seeded it
    if (run->valid < HUFF_TABLE_BITS)
    {
        int pos = run->pos;
        if (pos < 0 || (pos >> 3) + 8 > run->limit) // near the end: bounded reads
            return Huff_GetFixedCode(code, run->data, &run->pos, run->limit) & 0xFF;
        run->window = LE_Read64(run->data + ((unsigned)pos >> 3)) >> (pos & 7);
        run->valid = 64 - (pos & 7);
    }
    unsigned index = (unsigned)run->window & ((1u << HUFF_TABLE_BITS) - 1);
    int length = code->decodeLength[index]; // the next lookup waits on this one only
    run->window >>= length;
    run->valid -= length;
    run->pos += length;
    return code->decodeSymbol[index] & 0xFF;
}

// MSG_Fetch8's result for the byte just read: -1 once the read ran past cursize.
static int RunResult(const run_reader_t *run, int byte)
{
    return (run->pos >> 3) + 1 > run->cursize ? -1 : byte;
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
        int plain = bits & 7;
        value = plain ? Huff_GetBitsAt(msg->data, &msg->bitPos, plain, limit) : 0;
        run_reader_t run = StartRun(msg);
        for (int i = plain; i < bits; i += 8)
            value |= (uint32_t)RunByte(&run) << i;
        EndRun(msg, &run);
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
    if (msg->rawMode || count <= 0)
    {
        for (int i = 0; i < count; i++)
            p[i] = (uint8_t)MSG_Fetch8(msg);
        return;
    }
    run_reader_t run = StartRun(msg);
    for (int i = 0; i < count; i++)
        p[i] = (uint8_t)RunResult(&run, RunByte(&run));
    EndRun(msg, &run);
}

// Reads into buffer until a zero, the end of the message, a newline when asked, or
// size - 1 characters.
static char *FetchText(msg_t *msg, char *buffer, int size, bool stopAtNewline)
{
    int length = 0;
    run_reader_t run = StartRun(msg);
    do
    {
        int c = msg->rawMode ? MSG_Fetch8(msg) : RunResult(&run, RunByte(&run));
        if (c == -1 || c == 0)
            break;
        if (stopAtNewline && c == '\n')
            break;
        if (c == '%' || c >= 128)
            c = '.';
        buffer[length++] = (char)c;
    } while (length < size - 1);
    if (!msg->rawMode)
        EndRun(msg, &run);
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
