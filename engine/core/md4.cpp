// MD4 (RFC 1320) in the form the block checksum uses: 64-byte blocks and a 32-bit count.
#include "engine/core/checksum.h"
#include "common/byte_order.h"

#include <cstring>

// Computes an MD4 digest in a caller-held state. Com_MD4Init sets the start values, Com_MD4Block
// mixes in one 64-byte block, and Com_MD4Tail pads the remaining bytes, appends the bit count and
// runs the last one or two blocks. Com_MD4Block does not touch byteCount, so a caller that feeds
// blocks itself has to count their bytes there before the tail.
static inline uint32_t Md4_Rotate(uint32_t x, int n)
{
    return (x << n) | (x >> (32 - n));
}

static inline uint32_t Md4_F(uint32_t x, uint32_t y, uint32_t z)
{
    // Each bit of x selects the bit of y where it is 1 and that of z where it is 0.
    return (x & y) | (~x & z);
}
static inline uint32_t Md4_G(uint32_t x, uint32_t y, uint32_t z)
{
    return (x & y) | (x & z) | (y & z);
}
static inline uint32_t Md4_H(uint32_t x, uint32_t y, uint32_t z)
{
    return x ^ y ^ z;
}

struct md4_round_t
{
    uint32_t (*function)(uint32_t, uint32_t, uint32_t);
    const int *order;
    int shifts[4];
    uint32_t constant;
};

void Com_MD4Init(md4_state_t *state)
{
    state->words[0] = 0x67452301;
    state->words[1] = 0xefcdab89;
    state->words[2] = 0x98badcfe;
    state->words[3] = 0x10325476;
    state->byteCount = 0;
}

void Com_MD4Block(md4_state_t *state, const uint8_t block[64])
{
    uint32_t x[16];
    for (int i = 0; i < 16; i++)
        x[i] = LE_Read32(block + i * 4);
    // Rounds 1-3: the function, the word order, the four shifts and the added constant.
    static const int order1[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    static const int order2[16] = {0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15};
    static const int order3[16] = {0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15};
    static const md4_round_t rounds[3] = {
        {Md4_F, order1, {3, 7, 11, 19}, 0},
        {Md4_G, order2, {3, 5, 9, 13}, 0x5a827999},
        {Md4_H, order3, {3, 9, 11, 15}, 0x6ed9eba1},
    };
    uint32_t a = state->words[0], b = state->words[1], c = state->words[2], d = state->words[3];
    for (const md4_round_t &round : rounds)
    {
        for (int i = 0; i < 16; i++)
        {
            // Shifting the four values along after each step lets one formula serve all 48 steps;
            // as 48 is a multiple of 4, each value is back in its own place for the sums below.
            uint32_t t = a + round.function(b, c, d) + x[round.order[i]] + round.constant;
            a = d;
            d = c;
            c = b;
            b = Md4_Rotate(t, round.shifts[i & 3]);
        }
    }

    state->words[0] += a;
    state->words[1] += b;
    state->words[2] += c;
    state->words[3] += d;
}

void Com_MD4Tail(md4_state_t *state, const uint8_t *bytes, int count)
{
    uint8_t buffer[128];
    state->byteCount += (uint32_t)count;
    memset(buffer, 0, sizeof(buffer));
    if (count > 0)
        memcpy(buffer, bytes, (size_t)count);
    // The marker and the length must both fit. With 55 bytes the marker sits at 55 and the length
    // at 56, in one block; with 56 the length moves to 120 and a second block is needed.
    buffer[count] = 0x80;

    // Only the low 32 bits of the bit count are stored; the upper length word stays 0.
    LE_Write32(buffer + (count > 55 ? 120 : 56), state->byteCount << 3);

    Com_MD4Block(state, buffer);
    if (count > 55)
        Com_MD4Block(state, buffer + 64);
}
