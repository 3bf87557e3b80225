// MD5 message digest (RFC 1321).
#include "common/md5.h"

#include "common/byte_order.h"

#include <cstdio>
#include <cstring>

// Hashes a byte stream in 64-byte blocks. Md5_Init must come first; Md5_Update can then be called
// repeatedly, folding full blocks into the state and keeping the remainder in the context's
// buffer; Md5_Final pads, appends the message length and writes the digest. The running bit count
// ties these together, since it gives both the final length and the number of bytes waiting in the
// buffer. After Md5_Final the context needs Md5_Init again.
static uint32_t Md5_Rotl(uint32_t x, int n)
{
    return (x << n) | (x >> (32 - n));
}

// Per-round shift amounts and sine-derived constants, in the RFC's order.
static constexpr int md5_shifts[64] = {
    7,  12, 17, 22, 7,  12, 17, 22, 7,  12, 17, 22, 7,  12, 17, 22, 5,  9,  14, 20, 5,  9,
    14, 20, 5,  9,  14, 20, 5,  9,  14, 20, 4,  11, 16, 23, 4,  11, 16, 23, 4,  11, 16, 23,
    4,  11, 16, 23, 6,  10, 15, 21, 6,  10, 15, 21, 6,  10, 15, 21, 6,  10, 15, 21,
};

static constexpr uint32_t md5_sines[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};

static void Md5_Transform(uint32_t state[4], const unsigned char block[64])
{
    uint32_t m[16];
    for (int i = 0; i < 16; i++)
        m[i] = LE_Read32(block + i * 4);

    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    for (int i = 0; i < 64; i++)
    {
        uint32_t f;
        int g;
        // Each group of sixteen steps has its own mixing function and its own order of message
        // words. The mask wraps the index: step 16 reads word 81 & 15 = 1, step 32 word 101 & 15 =
        // 5, step 48 word 336 & 15 = 0.
        if (i < 16)
        {
            f = (b & c) | (~b & d);
            g = i;
        }
        else if (i < 32)
        {
            f = (d & b) | (~d & c);
            g = (5 * i + 1) & 15;
        }
        else if (i < 48)
        {
            f = b ^ c ^ d;
            g = (3 * i + 5) & 15;
        }
        else
        {
            f = c ^ (b | ~d);
            g = (7 * i) & 15;
        }
        // Computed before the values shift along, because it needs all four old ones.
        uint32_t next = b + Md5_Rotl(a + f + md5_sines[i] + m[g], md5_shifts[i]);
        a = d;
        d = c;
        c = b;
        b = next;
    }
    // Added to the old state, not stored over it, so each block's result depends on the blocks
    // before.
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

void Md5_Init(md5_context_t *ctx)
{
    ctx->state[0] = 0x67452301;
    ctx->state[1] = 0xefcdab89;
    ctx->state[2] = 0x98badcfe;
    ctx->state[3] = 0x10325476;
    ctx->bits[0] = ctx->bits[1] = 0;
    memset(ctx->buffer, 0, sizeof(ctx->buffer));
}

void Md5_Update(md5_context_t *ctx, const void *data, size_t length)
{
    const unsigned char *in = (const unsigned char *)data;
    // Taken before the count moves on, or the new bytes would land at the wrong place in the
    // buffer.
    size_t used = (ctx->bits[0] >> 3) & 63;

    // Joined to 64 bits so that a carry reaches the high word: 0xFFFFFFF8 bits plus one byte gives
    // low 0, high 1.
    uint64_t bits = ((uint64_t)ctx->bits[1] << 32 | ctx->bits[0]) + ((uint64_t)length << 3);
    ctx->bits[0] = (uint32_t)bits;
    ctx->bits[1] = (uint32_t)(bits >> 32);

    if (used)
    {
        size_t room = 64 - used;
        if (length < room)
        {
            memcpy(ctx->buffer + used, in, length);
            return;
        }
        memcpy(ctx->buffer + used, in, room);
        Md5_Transform(ctx->state, ctx->buffer);
        in += room;
        length -= room;
    }
    for (; length >= 64; in += 64, length -= 64)
        Md5_Transform(ctx->state, in);
    memcpy(ctx->buffer, in, length);
}

void Md5_Final(md5_context_t *ctx, unsigned char digest[16])
{
    // Saved before padding, because the Md5_Update calls below count the padding too.
    unsigned char length_bytes[8];
    for (int i = 0; i < 4; i++)
    {
        length_bytes[i] = (unsigned char)(ctx->bits[0] >> (8 * i));
        length_bytes[i + 4] = (unsigned char)(ctx->bits[1] >> (8 * i));
    }
    size_t used = (ctx->bits[0] >> 3) & 63;
    static const unsigned char padding[64] = {0x80};
    // Fills the block up to byte 56, leaving eight for the length. With 3 bytes used it adds 53;
    // with 60 used it adds 60 and runs into another block. The amount stays within 1 to 64.
    Md5_Update(ctx, padding, used < 56 ? 56 - used : 120 - used);
    Md5_Update(ctx, length_bytes, 8);

    for (int i = 0; i < 4; i++)
        for (int j = 0; j < 4; j++)
            digest[i * 4 + j] = (unsigned char)(ctx->state[i] >> (8 * j));
    memset(ctx, 0, sizeof(*ctx));
}

void Md5_ToHex(const unsigned char digest[16], bool upper, char out[33])
{
    const char *format = upper ? "%02X" : "%02x";
    // Each terminator is overwritten by the next pair of digits; the last stays at out[32].
    for (int i = 0; i < 16; i++)
        snprintf(out + i * 2, 3, format, digest[i]);
}
