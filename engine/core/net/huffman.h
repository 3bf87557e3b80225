// The adaptive Huffman coder: trees with fixed pools, bit I/O, symbol coding, the seeded
// message code and the per-packet adaptive coder of a message tail.
#pragma once
#include <cstdint>

#include "common/byte_order.h"
#include "engine/shared/msg.h"

constexpr int HUFF_ESCAPE = 256;    // symbol of the escape leaf (weight 0 for ever)
constexpr int HUFF_INTERNAL = 257;  // symbol of an internal node
constexpr int HUFF_SYMBOLS = 257;   // leaf table: bytes 0-255 and the escape
constexpr int HUFF_MAX_NODES = 768; // a full tree uses 513
constexpr int HUFF_MAX_CELLS = 768;
constexpr int16_t HUFF_NONE = -1;        // no node / no cell
constexpr int HUFF_PACKET_BYTES = 65536; // output buffer of the packet coder

// One node; links are indexes into its tree's node pool, leader a cell index.
struct huff_node_t
{
    int16_t left, right, parent;
    int16_t next, prev; // weight list, non-decreasing weight along next
    int16_t leader;     // cell holding the leader of the node's weight block
    int32_t weight;
    int32_t symbol; // 0-255, HUFF_ESCAPE or HUFF_INTERNAL
};

// One adaptive tree with all of its storage.
struct huff_tree_t
{
    int32_t nodesUsed;
    int32_t cellsUsed;
    int16_t root;
    int16_t listHead;              // the escape leaf, lowest in the weight list
    int16_t freeCell;              // chain of returned cells
    int16_t leaf[HUFF_SYMBOLS];    // leaf of each symbol seen, HUFF_NONE otherwise
    int16_t cells[HUFF_MAX_CELLS]; // a block's leader, or the next free cell
    huff_node_t nodes[HUFF_MAX_NODES];
};

// The message layer's encoder and decoder trees.
struct huff_pair_t
{
    huff_tree_t encoder;
    huff_tree_t decoder;
};

// A tree holding only the escape leaf (root and list head).
void Huff_InitTree(huff_tree_t *tree);
void Huff_InitPair(huff_pair_t *pair);
// Counts one more occurrence of the byte, adding its leaf on the first.
void Huff_AddSymbol(huff_tree_t *tree, int byte);

// Plain bits at a caller-held position. limitBytes bounds the buffer: a bit beyond it is
// not stored, and reads there give 0; the position advances either way.
void Huff_PutBitAt(int bit, uint8_t *buffer, int *bitPos, int limitBytes);
int Huff_GetBitAt(const uint8_t *buffer, int *bitPos, int limitBytes);
// The code of a byte that has a leaf (a symbol without one writes nothing).
void Huff_EncodeSymbolAt(const huff_tree_t *tree, int byte, uint8_t *buffer, int *bitPos, int limitBytes);
// Walks from the root by the bits read; stores the leaf's symbol (0 when the walk finds no
// node, leaving the position unchanged).
void Huff_DecodeSymbolAt(const huff_tree_t *tree, int *result, const uint8_t *buffer, int *bitPos,
                         int limitBytes);

// Up to 32 plain bits, least significant first, with the same bounds and byte clearing
// as Huff_PutBitAt/Huff_GetBitAt. The NearEnd forms go byte by byte; they serve where a
// 64-bit word at the position would reach past limitBytes.
void Huff_PutBitsNearEnd(uint32_t value, int count, uint8_t *buffer, int *bitPos, int limitBytes);
uint32_t Huff_GetBitsNearEnd(const uint8_t *buffer, int *bitPos, int count, int limitBytes);

// Away from the ends one 64-bit word holds every byte a write of up to 32 bits touches (at
// most five): the bits below the position in the first byte stay, and every bit above it
// starts from zero, up to eight bytes on; writes append, so nothing lies there yet. Reading
// back only the first byte lets the processor forward it from the previous write's store.
// value holds count (1 to 32) bits and nothing above them.
inline void Huff_PutCountedBitsAt(uint32_t value, int count, uint8_t *buffer, int *bitPos, int limitBytes)
{
    int pos = *bitPos;
    if (pos < 0 || (pos >> 3) + 8 > limitBytes)
    {
        Huff_PutBitsNearEnd(value, count, buffer, bitPos, limitBytes);
        return;
    }
    int shift = pos & 7;
    uint8_t *at = buffer + ((unsigned)pos >> 3); // unsigned: no sign extension on the way
    uint64_t kept = at[0] & ((1u << shift) - 1);
    LE_Write64(at, kept | (uint64_t)value << shift);
    *bitPos = pos + count;
}

inline void Huff_PutBitsAt(uint32_t value, int count, uint8_t *buffer, int *bitPos, int limitBytes)
{
    if (count <= 0)
    {
        Huff_PutBitsNearEnd(value, count, buffer, bitPos, limitBytes);
        return;
    }
    Huff_PutCountedBitsAt(value & (0xFFFFFFFFu >> (32 - count)), count, buffer, bitPos, limitBytes);
}

// The next count bits (1 to 32) at pos without moving.
inline uint32_t Huff_PeekBitsAt(const uint8_t *buffer, int pos, int count, int limitBytes)
{
    if (pos < 0 || (pos >> 3) + 8 > limitBytes)
    {
        int copy = pos; // pos itself stays out of memory on the common path
        return Huff_GetBitsNearEnd(buffer, &copy, count, limitBytes);
    }
    return (uint32_t)(LE_Read64(buffer + ((unsigned)pos >> 3)) >> (pos & 7)) & (0xFFFFFFFFu >> (32 - count));
}

inline uint32_t Huff_GetBitsAt(const uint8_t *buffer, int *bitPos, int count, int limitBytes)
{
    if (count <= 0)
        return Huff_GetBitsNearEnd(buffer, bitPos, count, limitBytes);
    uint32_t value = Huff_PeekBitsAt(buffer, *bitPos, count, limitBytes);
    *bitPos += count;
    return value;
}

// Table form of a tree that no longer changes (the seeded message code): the same bits as
// Huff_EncodeSymbolAt/Huff_DecodeSymbolAt, without walking the tree.
constexpr int HUFF_TABLE_BITS = 11; // longest code a table can hold
struct huff_code_t
{
    uint16_t bits;  // the code in stream order, first bit in bit 0
    uint8_t length; // 0 for a symbol without a leaf
};
struct huff_fixed_t
{
    huff_code_t codes[HUFF_SYMBOLS];
    uint16_t decodeSymbol[1 << HUFF_TABLE_BITS]; // next 11 bits -> the symbol they start with
    uint8_t decodeLength[1 << HUFF_TABLE_BITS];  // and its code's length (a separate load, so
                                                 // the next position waits on one lookup only)
};
// False (table unusable) when the tree is incomplete or a code is longer than 11 bits.
bool Huff_BuildFixedCode(const huff_tree_t *tree, huff_fixed_t *fixed);
// Every symbol of a usable table has a code of 1 to 11 bits, already masked.
inline void Huff_PutFixedCode(const huff_fixed_t *fixed, int symbol, uint8_t *buffer, int *bitPos,
                              int limitBytes)
{
    const huff_code_t *code = &fixed->codes[symbol];
    Huff_PutCountedBitsAt(code->bits, code->length, buffer, bitPos, limitBytes);
}

inline int Huff_GetFixedCode(const huff_fixed_t *fixed, const uint8_t *buffer, int *bitPos, int limitBytes)
{
    uint32_t window = Huff_PeekBitsAt(buffer, *bitPos, HUFF_TABLE_BITS, limitBytes);
    *bitPos += fixed->decodeLength[window];
    return fixed->decodeSymbol[window];
}

// The packet coder's shared bit position.
int Huff_CoderBitPos();
void Huff_SetCoderBitPos(int bitPos);
// At the shared position; an unseen byte is the escape code and its 8 bits, MSB first.
void Huff_EncodeSymbol(const huff_tree_t *tree, int byte, uint8_t *buffer, int limitBytes);
// At the shared position; the escape is followed by the byte's 8 bits, MSB first.
int Huff_DecodeSymbol(const huff_tree_t *tree, const uint8_t *buffer, int limitBytes);

// Adaptive coding of the message from byte offset on, in place, with a 16-bit big-endian
// count in front. An output that would not fit in maxsize leaves the message unchanged
// and sets overflowFlag.
void Huff_EncodeMessage(msg_t *msg, int offset);
// The inverse; the count is lowered to maxsize - offset, and decoding stops when the
// input runs out (the bytes not decoded are 0).
void Huff_DecodeMessage(msg_t *msg, int offset);

// The seeded message pair (seeding it first if needed; see MSG_SeedHuffman in msg.h).
const huff_pair_t *MSG_HuffmanPair();
// Its code in table form.
const huff_fixed_t *MSG_HuffmanTable();
// The same table, read directly where a message exists: every message set-up seeds it first.
extern huff_fixed_t msg_huffTable;
