// Little-endian 32-bit words in byte buffers: files, packets and checksum blocks.
#pragma once
#include <cstdint>

inline void Com_PutLittleWord(uint8_t *out, uint32_t word)
{
    out[0] = (uint8_t)word;
    out[1] = (uint8_t)(word >> 8);
    out[2] = (uint8_t)(word >> 16);
    out[3] = (uint8_t)(word >> 24);
}

inline uint32_t Com_GetLittleWord(const uint8_t *in)
{
    return (uint32_t)in[0] | (uint32_t)in[1] << 8 | (uint32_t)in[2] << 16 | (uint32_t)in[3] << 24;
}
