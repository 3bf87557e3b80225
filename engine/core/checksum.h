// Digests of the engine: the MD4-based 32-bit block checksum and MD5 file digests.
#pragma once
#include <cstddef>
#include <cstdint>

#include "common/md5.h"

// MD4 state (RFC 1320) with the running byte count of the block checksum.
struct md4_state_t
{
    uint32_t words[4];
    uint32_t byteCount;
};

void Com_MD4Init(md4_state_t *state);
// One 64-byte block read as 16 little-endian words.
void Com_MD4Block(md4_state_t *state, const uint8_t block[64]);
// The final 0 to 63 bytes: padding, the low 32 bits of the bit count, one or two blocks.
void Com_MD4Tail(md4_state_t *state, const uint8_t *bytes, int count);

// The four MD4 words of the input XORed together (an empty input runs the tail twice).
uint32_t Com_BlockChecksum(const void *data, int length);

// MD5 of a file outside the game directory (fs_homepath, then fs_basepath, then fs_cdpath),
// after prefixLength bytes of prefix when both are given, of at most maxLength bytes when
// maxLength is non-zero: 32 upper-case hex digits in a static buffer overwritten by each
// call, "" when the file is missing or empty.
const char *Com_FileDigestMD5(const char *fileName, int maxLength, const char *prefix, int prefixLength);

// RFC 1321 MD5 (common/md5.h) under the engine's names.
inline void Com_MD5Init(md5_context_t *ctx)
{
    Md5_Init(ctx);
}
inline void Com_MD5Update(md5_context_t *ctx, const void *data, size_t length)
{
    Md5_Update(ctx, data, length);
}
inline void Com_MD5Final(md5_context_t *ctx, unsigned char digest[16])
{
    Md5_Final(ctx, digest);
}
