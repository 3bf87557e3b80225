// Multi-bit I/O and the table form of a fixed Huffman code.
#include "engine/core/net/huffman.h"

#include <cstring>

void Huff_PutBitsAt(uint32_t value, int count, uint8_t *buffer, int *bitPos, int limitBytes)
{
    int pos = *bitPos;
    while (count > 0)
    {
        int byte = pos >> 3, shift = pos & 7;
        // Each round fills at most the rest of one byte. From position 13 with count 11, shift is
        // 5, so 3 bits finish byte 1 and the next round puts 8 into byte 2, ending at 24.
        int take = 8 - shift < count ? 8 - shift : count;
        if (pos >= 0 && byte < limitBytes)
        {
            // The first bit to enter a byte clears it, so the buffer needs no clearing beforehand,
            // but writes must go forward; a start inside a byte keeps the bits below it.
            if (shift == 0)
                buffer[byte] = 0;
            buffer[byte] |= (uint8_t)((value & ((1u << take) - 1)) << shift);
        }
        value >>= take;
        count -= take;
        pos += take;
    }
    *bitPos = pos;
}

uint32_t Huff_GetBitsAt(const uint8_t *buffer, int *bitPos, int count, int limitBytes)
{
    int pos = *bitPos;
    uint32_t value = 0;
    for (int got = 0; got < count;)
    {
        int byte = pos >> 3, shift = pos & 7;
        int take = 8 - shift < count - got ? 8 - shift : count - got;
        uint32_t b = pos >= 0 && byte < limitBytes ? buffer[byte] : 0;
        // Each piece lands above the bits already got, so the first bit of the stream becomes bit
        // 0.
        value |= ((b >> shift) & ((1u << take) - 1)) << got;
        got += take;
        pos += take;
    }
    *bitPos = pos;
    return value;
}

bool Huff_BuildFixedCode(const huff_tree_t *tree, huff_fixed_t *fixed)
{
    memset(fixed, 0, sizeof(*fixed));
    int covered = 0;
    for (int symbol = 0; symbol < HUFF_SYMBOLS; symbol++)
    {
        int node = tree->leaf[symbol];
        if (node == HUFF_NONE)
            continue;
        int length = 0;
        for (int n = node; tree->nodes[n].parent != HUFF_NONE; n = tree->nodes[n].parent)
            length++;
        // Leaving here also keeps the shifts by HUFF_TABLE_BITS - length below from going
        // negative.
        if (length > HUFF_TABLE_BITS)
            return false;
        uint8_t scratch[4] = {};
        int bitPos = 0;
        Huff_EncodeSymbolAt(tree, symbol, scratch, &bitPos, sizeof(scratch));
        bitPos = 0;
        uint32_t bits = Huff_GetBitsAt(scratch, &bitPos, length, sizeof(scratch));
        fixed->codes[symbol].bits = (uint16_t)bits;
        fixed->codes[symbol].length = (uint8_t)length;
        // Every 11-bit window that starts with this code decodes to it.
        for (uint32_t rest = 0; rest < (1u << (HUFF_TABLE_BITS - length)); rest++)
            fixed->decode[bits | rest << length] = (uint16_t)(symbol | length << 9);
        // A 2-bit code claims 512 of the 2048 windows, an 11-bit code one. Prefix codes never
        // share a window, so a sum of 2048 means no window is left without an entry.
        covered += 1 << (HUFF_TABLE_BITS - length);
    }
    // A one-leaf tree codes with no bits; the walk is the reference for it.
    return covered == 1 << HUFF_TABLE_BITS && tree->nodes[tree->root].symbol == HUFF_INTERNAL;
}

void Huff_PutFixedCode(const huff_fixed_t *fixed, int symbol, uint8_t *buffer, int *bitPos, int limitBytes)
{
    const huff_code_t *code = &fixed->codes[symbol];
    Huff_PutBitsAt(code->bits, code->length, buffer, bitPos, limitBytes);
}

int Huff_GetFixedCode(const huff_fixed_t *fixed, const uint8_t *buffer, int *bitPos, int limitBytes)
{
    // The lookup reads 11 bits through a copy, because the real position may move only by the
    // length of the code found.
    int peek = *bitPos;
    uint16_t entry = fixed->decode[Huff_GetBitsAt(buffer, &peek, HUFF_TABLE_BITS, limitBytes)];
    *bitPos += entry >> 9;
    // Nine bits hold symbols up to 256, with the length above them: symbol 65 with length 5 is
    // 2625, which splits back into 5 and 65.
    return entry & 0x1FF;
}
