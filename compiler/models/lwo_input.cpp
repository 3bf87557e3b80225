// LightWave reader primitives: big-endian numbers, variable-length indexes and even-padded strings.
#include <cstring>

#include "common/byte_order.h"
#include "compiler/models/lwo_reader.h"

// Reads the basic values of a LightWave file and keeps count of the bytes used. The counter
// doubles as the error state: after a failed read it holds LWO_READ_ERROR, and later reads give 0
// or null without touching the stream. Parsers can therefore read several fields in a row and test
// once. LwoReadSubChunks uses the same counter to keep each part's reader within its bounds, while
// LwoGrow and LwoAddPlugin extend the arrays that the parsed records go into.
bool LwoFailed(const lwo_input_t *in)
{
    return in->counter == LWO_READ_ERROR;
}

// Reads count bytes; a short read turns the counter into the error value for good.
static bool ReadBytes(lwo_input_t *in, unsigned char *out, int count)
{
    if (LwoFailed(in))
        return false;
    if (!VemoStreamRead(in->stream, out, count))
    {
        in->counter = LWO_READ_ERROR;
        return false;
    }
    in->counter += static_cast<uint32_t>(count);
    return true;
}

uint32_t LwoGetU4(lwo_input_t *in)
{
    unsigned char b[4];
    if (!ReadBytes(in, b, 4))
        return 0;
    return BE_Read32(b);
}

uint32_t LwoGetId(lwo_input_t *in)
{
    return LwoGetU4(in);
}

int LwoGetU2(lwo_input_t *in)
{
    unsigned char b[2];
    if (!ReadBytes(in, b, 2))
        return 0;
    return BE_Read16(b);
}

int LwoGetI2(lwo_input_t *in)
{
    // The cast brings back the sign: 0xFFFF becomes -1.
    return static_cast<int16_t>(LwoGetU2(in));
}

int LwoGetU1(lwo_input_t *in)
{
    unsigned char b;
    return ReadBytes(in, &b, 1) ? b : 0;
}

float LwoGetF4(lwo_input_t *in)
{
    uint32_t bits = LwoGetU4(in);
    float value;
    // Copies the bit pattern instead of converting the number, so 0x3F800000 becomes 1.0.
    memcpy(&value, &bits, sizeof(value));
    return value;
}

int LwoGetVx(lwo_input_t *in)
{
    unsigned char b[4];
    if (!ReadBytes(in, b, 2))
        return 0;
    // A first byte of 0xFF announces the 4-byte form, whose index is the last three bytes: FF 01
    // 00 00 gives 65536.
    if (b[0] != 0xFF)
        return BE_Read16(b);
    if (!ReadBytes(in, b + 2, 2))
        return 0;
    return (b[1] << 16) | (b[2] << 8) | b[3];
}

// Measures the string, seeks back and reads it in one go. The scan does not move the counter; the
// later read or skip does. The caller owns the result. Null means an empty string or a failure,
// and LwoFailed tells which.
char *LwoGetS0(lwo_input_t *in)
{
    if (LwoFailed(in))
        return nullptr;
    int start = VemoStreamTell(in->stream);
    int length = 0;
    int c;
    while ((c = VemoStreamGetByte(in->stream)) > 0)
        length++;
    if (c < 0)
    {
        in->counter = LWO_READ_ERROR;
        return nullptr;
    }
    // "abc" takes (3 + 2) & ~1 = 4 bytes and "ab" also takes 4, the last one being the pad.
    int padded = (length + 2) & ~1; // the terminator, then a pad byte to an even length
    VemoStreamSeek(in->stream, start, 0);
    if (length == 0)
    {
        LwoSkip(in, 2);
        return nullptr;
    }
    char *text = static_cast<char *>(VemoAlloc(static_cast<size_t>(padded)));
    if (!text)
    {
        // Running out of memory also marks the input as failed, so parsing stops instead of going
        // on without the name.
        in->counter = LWO_READ_ERROR;
        return nullptr;
    }
    if (!ReadBytes(in, reinterpret_cast<unsigned char *>(text), padded))
    {
        VemoFree(text);
        return nullptr;
    }
    text[length] = 0;
    return text;
}

void LwoSkip(lwo_input_t *in, uint32_t count)
{
    if (LwoFailed(in))
        return;
    int position = VemoStreamTell(in->stream);
    // Checked against the bytes left in the stream first, so a bad size sets the error state
    // instead of seeking past the end.
    if (count > static_cast<uint32_t>(in->stream->size - position))
    {
        in->counter = LWO_READ_ERROR;
        return;
    }
    VemoStreamSeek(in->stream, static_cast<int>(count), 1);
    in->counter += count;
}

// array is the address of the caller's pointer, which may change. The capacity is updated only on
// success, so after a failure it still describes the old array.
bool LwoGrow(void *array, int *capacity, int needed, size_t elementSize)
{
    if (needed <= *capacity)
        return true;
    if (needed > VEMO_MAX_RECORDS)
        return false;
    int grown = *capacity ? *capacity : 16;
    // Doubles until needed fits, so 17 records with room for 16 give 32. Stopping at
    // VEMO_MAX_RECORDS keeps the doubling from overflowing, and needed is already known to be
    // within it.
    while (grown < needed)
        grown = grown > VEMO_MAX_RECORDS / 2 ? VEMO_MAX_RECORDS : grown * 2;
    if (!VemoRealloc(static_cast<void **>(array), static_cast<size_t>(*capacity) * elementSize,
                     static_cast<size_t>(grown) * elementSize))
        return false;
    *capacity = grown;
    return true;
}

bool LwoReadSubChunks(lwo_input_t *in, uint32_t end, void *target, lwo_sub_reader_t read)
{
    // end is a position on the counter. A part header takes 6 bytes, 4 for the id and 2 for the
    // size, so a shorter rest ends the loop.
    while (!LwoFailed(in) && in->counter + 6 <= end)
    {
        uint32_t id = LwoGetId(in);
        uint32_t size = static_cast<uint32_t>(LwoGetU2(in));
        uint32_t start = in->counter;
        uint32_t padded = size + (size & 1);
        if (LwoFailed(in) || start + padded > end)
            return false;
        // The reader is given the unpadded end and fails the chunk if it reads beyond it.
        if (!read(in, target, id, start + size) || LwoFailed(in) || in->counter > start + size)
            return false;
        // Skips what the reader left plus the pad byte: a part of size 5 with 3 bytes read skips
        // 3, up to the padded length of 6.
        LwoSkip(in, start + padded - in->counter);
    }
    return !LwoFailed(in);
}

void LwoReadEParam(lwo_input_t *in, uint32_t end, lwo_eparam_t *param)
{
    param->value = LwoGetF4(in);
    // The envelope index is optional; with fewer than 2 bytes left it becomes 0.
    param->envelope = in->counter + 2 <= end ? LwoGetVx(in) : 0;
}

void LwoReadVParam(lwo_input_t *in, uint32_t end, lwo_vparam_t *param)
{
    for (int k = 0; k < 3; k++)
        param->value[k] = LwoGetF4(in);
    param->envelope = in->counter + 2 <= end ? LwoGetVx(in) : 0;
}

// Owns name from the call on: it goes into the list or is freed on failure. The capacity is not
// kept between calls, so each addition reallocates and may move the list.
bool LwoAddPlugin(lwo_plugin_t **list, int *count, char *name, int flags)
{
    int capacity = *count; // lists are short: one record more each time
    if (!LwoGrow(list, &capacity, *count + 1, sizeof(lwo_plugin_t)))
    {
        VemoFree(name);
        return false;
    }
    (*list)[(*count)++] = {nullptr, name, flags};
    return true;
}
