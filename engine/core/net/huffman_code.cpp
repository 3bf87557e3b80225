// Huffman bit I/O and symbol coding at a bit position: tree walks and fixed-code tables.
#include "engine/core/net/huffman.h"

#include <cstring>

static int huff_coderBitPos; // the packet coder's shared position

void Huff_PutBitAt(int bit, uint8_t *buffer, int *bitPos, int limitBytes)
{
    int pos = *bitPos;
    if (pos >= 0 && (pos >> 3) < limitBytes)
    {
        if ((pos & 7) == 0)
            buffer[pos >> 3] = 0;
        buffer[pos >> 3] |= (uint8_t)((bit & 1) << (pos & 7));
    }
    *bitPos = pos + 1;
}

int Huff_GetBitAt(const uint8_t *buffer, int *bitPos, int limitBytes)
{
    int pos = *bitPos;
    *bitPos = pos + 1;
    if (pos < 0 || (pos >> 3) >= limitBytes)
        return 0;
    return (buffer[pos >> 3] >> (pos & 7)) & 1;
}

void Huff_EncodeSymbolAt(const huff_tree_t *tree, int byte, uint8_t *buffer, int *bitPos, int limitBytes)
{
    int node = tree->leaf[byte];
    if (node == HUFF_NONE)
        return;
    // The path is collected leaf-up and sent root-down; the root adds no bit.
    int path[HUFF_MAX_NODES];
    int depth = 0;
    for (int parent = tree->nodes[node].parent; parent != HUFF_NONE; parent = tree->nodes[node].parent)
    {
        path[depth++] = tree->nodes[parent].right == node;
        node = parent;
    }
    while (depth > 0)
        Huff_PutBitAt(path[--depth], buffer, bitPos, limitBytes);
}

void Huff_DecodeSymbolAt(const huff_tree_t *tree, int *result, const uint8_t *buffer, int *bitPos,
                         int limitBytes)
{
    int pos = *bitPos;
    int node = tree->root;
    while (node != HUFF_NONE && tree->nodes[node].symbol == HUFF_INTERNAL)
    {
        if (Huff_GetBitAt(buffer, &pos, limitBytes))
            node = tree->nodes[node].right;
        else
            node = tree->nodes[node].left;
    }
    if (node == HUFF_NONE)
    {
        *result = 0;
        return;
    }
    *result = tree->nodes[node].symbol;
    *bitPos = pos;
}

int Huff_CoderBitPos()
{
    return huff_coderBitPos;
}

void Huff_SetCoderBitPos(int bitPos)
{
    huff_coderBitPos = bitPos;
}

// A byte's 8 bits in the opposite order: the escape's byte goes MSB first.
static uint32_t ReverseByte(uint32_t byte)
{
    byte = (byte & 0xF0) >> 4 | (byte & 0x0F) << 4;
    byte = (byte & 0xCC) >> 2 | (byte & 0x33) << 2;
    return (byte & 0xAA) >> 1 | (byte & 0x55) << 1;
}

// The path of a leaf as Huff_EncodeSymbolAt writes it, gathered into a word on the way up
// (the bit nearest the root lowest, as it goes first) and written at once.
static void PutLeafPath(const huff_tree_t *tree, int leaf, uint8_t *buffer, int *bitPos, int limitBytes)
{
    const huff_node_t *n = tree->nodes;
    uint64_t path = 0;
    int depth = 0;
    for (int node = leaf, parent = n[node].parent; parent != HUFF_NONE;
         node = parent, parent = n[node].parent)
    {
        if (depth == 64) // deeper than a word: bit by bit
        {
            Huff_EncodeSymbolAt(tree, n[leaf].symbol, buffer, bitPos, limitBytes);
            return;
        }
        path = path << 1 | (uint64_t)(n[parent].right == node);
        depth++;
    }
    if (depth > 32)
    {
        Huff_PutBitsAt((uint32_t)path, 32, buffer, bitPos, limitBytes);
        path >>= 32;
        depth -= 32;
    }
    if (depth > 0)
        Huff_PutBitsAt((uint32_t)path, depth, buffer, bitPos, limitBytes);
}

void Huff_EncodeSymbol(const huff_tree_t *tree, int byte, uint8_t *buffer, int limitBytes)
{
    byte &= 0xFF;
    if (tree->leaf[byte] != HUFF_NONE)
    {
        PutLeafPath(tree, tree->leaf[byte], buffer, &huff_coderBitPos, limitBytes);
        return;
    }
    PutLeafPath(tree, tree->leaf[HUFF_ESCAPE], buffer, &huff_coderBitPos, limitBytes);
    Huff_PutBitsAt(ReverseByte((uint32_t)byte), 8, buffer, &huff_coderBitPos, limitBytes);
}

// Huff_DecodeSymbolAt's walk, taking the bits from a peeked word 32 at a time.
static int WalkFromRoot(const huff_tree_t *tree, const uint8_t *buffer, int *bitPos, int limitBytes)
{
    const huff_node_t *n = tree->nodes;
    int pos = *bitPos;
    int node = tree->root;
    uint32_t window = 0;
    int left = 0; // bits of the window not yet used
    while (node != HUFF_NONE && n[node].symbol == HUFF_INTERNAL)
    {
        if (left == 0)
        {
            window = Huff_PeekBitsAt(buffer, pos, 32, limitBytes);
            left = 32;
        }
        node = window & 1 ? n[node].right : n[node].left;
        window >>= 1;
        left--;
        pos++;
    }
    if (node == HUFF_NONE)
        return 0; // the position stays
    *bitPos = pos;
    return n[node].symbol;
}

int Huff_DecodeSymbol(const huff_tree_t *tree, const uint8_t *buffer, int limitBytes)
{
    int symbol = WalkFromRoot(tree, buffer, &huff_coderBitPos, limitBytes);
    if (symbol == HUFF_ESCAPE)
        symbol = (int)ReverseByte(Huff_GetBitsAt(buffer, &huff_coderBitPos, 8, limitBytes));
    return symbol;
}

void Huff_PutBitsNearEnd(uint32_t value, int count, uint8_t *buffer, int *bitPos, int limitBytes)
{
    int pos = *bitPos;
    while (count > 0)
    {
        int byte = pos >> 3, shift = pos & 7;
        int take = 8 - shift < count ? 8 - shift : count;
        if (pos >= 0 && byte < limitBytes)
        {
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

uint32_t Huff_GetBitsNearEnd(const uint8_t *buffer, int *bitPos, int count, int limitBytes)
{
    int pos = *bitPos;
    uint32_t value = 0;
    for (int got = 0; got < count;)
    {
        int byte = pos >> 3, shift = pos & 7;
        int take = 8 - shift < count - got ? 8 - shift : count - got;
        uint32_t b = pos >= 0 && byte < limitBytes ? buffer[byte] : 0;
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
        {
            fixed->decodeSymbol[bits | rest << length] = (uint16_t)symbol;
            fixed->decodeLength[bits | rest << length] = (uint8_t)length;
        }
        covered += 1 << (HUFF_TABLE_BITS - length);
    }
    // A one-leaf tree codes with no bits; the walk is the reference for it.
    return covered == 1 << HUFF_TABLE_BITS && tree->nodes[tree->root].symbol == HUFF_INTERNAL;
}
