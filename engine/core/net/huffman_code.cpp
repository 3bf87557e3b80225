// Huffman bit I/O and symbol coding at a bit position, bounded by the buffer's size.
#include "engine/core/net/huffman.h"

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

void Huff_EncodeSymbol(const huff_tree_t *tree, int byte, uint8_t *buffer, int limitBytes)
{
    byte &= 0xFF;
    if (tree->leaf[byte] != HUFF_NONE)
    {
        Huff_EncodeSymbolAt(tree, byte, buffer, &huff_coderBitPos, limitBytes);
        return;
    }
    Huff_EncodeSymbolAt(tree, HUFF_ESCAPE, buffer, &huff_coderBitPos, limitBytes);
    for (int i = 7; i >= 0; i--)
        Huff_PutBitAt((byte >> i) & 1, buffer, &huff_coderBitPos, limitBytes);
}

int Huff_DecodeSymbol(const huff_tree_t *tree, const uint8_t *buffer, int limitBytes)
{
    int symbol;
    Huff_DecodeSymbolAt(tree, &symbol, buffer, &huff_coderBitPos, limitBytes);
    if (symbol == HUFF_ESCAPE)
    {
        symbol = 0;
        for (int i = 0; i < 8; i++)
            symbol = (symbol << 1) | Huff_GetBitAt(buffer, &huff_coderBitPos, limitBytes);
    }
    return symbol;
}
