// MD5 message digest (RFC 1321), shared by the engine and the compiler.
#pragma once
#include <cstddef>
#include <cstdint>

struct md5_context_t
{
    uint32_t state[4];
    uint32_t bits[2];         // message length in bits, low word first
    unsigned char buffer[64]; // bytes not yet folded into the state
};

void Md5_Init(md5_context_t *ctx);
void Md5_Update(md5_context_t *ctx, const void *data, size_t length);
// Writes the 16 digest bytes and leaves the context cleared.
void Md5_Final(md5_context_t *ctx, unsigned char digest[16]);
// 32 hexadecimal digits and a terminator into out (33 bytes); upper case when asked.
void Md5_ToHex(const unsigned char digest[16], bool upper, char out[33]);
