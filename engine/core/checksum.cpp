// The 32-bit block checksum (pk3 archives, compiled maps) and MD5 digests of files.
#include "engine/core/checksum.h"

#include <cstdio>

#include "engine/core/fs.h"
#include "engine/shared/k_string.h"

constexpr int DIGEST_PIECE = 2048; // bytes read from the file at a time

uint32_t Com_BlockChecksum(const void *data, int length)
{
    const uint8_t *bytes = (const uint8_t *)data;
    md4_state_t state;
    Com_MD4Init(&state);

    // An empty input runs the tail step before and after the (empty) block stage; stored
    // checksums depend on it.
    if (length <= 0)
        Com_MD4Tail(&state, bytes, 0);
    int done = 0;
    for (; length - done >= 64; done += 64)
    {
        Com_MD4Block(&state, bytes + done);
        state.byteCount += 64;
    }
    Com_MD4Tail(&state, bytes + done, length > 0 ? length - done : 0);

    return state.words[0] ^ state.words[1] ^ state.words[2] ^ state.words[3];
}

const char *Com_FileDigestMD5(const char *fileName, int maxLength, const char *prefix, int prefixLength)
{
    static char text[33];
    text[0] = 0;

    int handle = 0;
    int length = FS_SV_FOpenFileRead(fileName, &handle);
    if (!handle)
        return text;
    if (length <= 0)
    {
        FS_CloseHandle(handle);
        return text;
    }
    if (maxLength && maxLength < length)
        length = maxLength;

    md5_context_t ctx;
    Com_MD5Init(&ctx);
    if (prefixLength && prefix && prefix[0])
        Com_MD5Update(&ctx, prefix, (size_t)prefixLength);

    unsigned char piece[DIGEST_PIECE];
    int total = 0;
    for (;;)
    {
        int got = FS_Read(piece, DIGEST_PIECE, handle);
        if (got > length - total)
            got = length - total;
        if (got > 0)
            Com_MD5Update(&ctx, piece, (size_t)got);
        total += got > 0 ? got : 0;
        if (got < DIGEST_PIECE || total >= length)
            break;
    }
    FS_CloseHandle(handle);

    unsigned char digest[16];
    Com_MD5Final(&ctx, digest);
    Md5_ToHex(digest, true, text);
    return text;
}
