// Byte order: little-endian (file and wire order) and big-endian reads and writes of byte
// buffers, and byte swaps. Buffers need no alignment.
#pragma once
#include <bit>
#include <cstdint>
#include <cstring>

// Builds each value from single bytes with shifts, so the result is the same on a host of either
// byte order and at any address. The 64-bit pair takes a plain memory copy on little-endian hosts
// and otherwise works through two 32-bit halves. Floats travel as their 32-bit pattern through the
// integer functions.
inline uint16_t LE_Read16(const uint8_t *p)
{
    return (uint16_t)(p[0] | p[1] << 8);
}

inline uint32_t LE_Read32(const uint8_t *p)
{
    // Each byte is widened to unsigned before its shift; as a plain int, a top byte of 0x80 or
    // more would be shifted into the sign bit.
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

inline uint64_t LE_Read64(const uint8_t *p)
{
    if constexpr (std::endian::native == std::endian::little)
    {
        uint64_t value; // one load where the order already matches (the bit coders' words)
        memcpy(&value, p, sizeof(value));
        return value;
    }
    return uint64_t{LE_Read32(p)} | uint64_t{LE_Read32(p + 4)} << 32;
}

inline float LE_ReadFloat(const uint8_t *p)
{
    uint32_t bits = LE_Read32(p);
    float value;
    // Copies the bits without converting the number: 0x3F800000 becomes 1.0f, not 1065353216.0f.
    memcpy(&value, &bits, sizeof(value));
    return value;
}

inline void LE_Write16(uint8_t *p, uint16_t value)
{
    p[0] = (uint8_t)value;
    p[1] = (uint8_t)(value >> 8);
}

inline void LE_Write32(uint8_t *p, uint32_t value)
{
    p[0] = (uint8_t)value;
    p[1] = (uint8_t)(value >> 8);
    p[2] = (uint8_t)(value >> 16);
    p[3] = (uint8_t)(value >> 24);
}

inline void LE_Write64(uint8_t *p, uint64_t value)
{
    if constexpr (std::endian::native == std::endian::little)
    {
        memcpy(p, &value, sizeof(value));
        return;
    }
    LE_Write32(p, (uint32_t)value);
    LE_Write32(p + 4, (uint32_t)(value >> 32));
}

inline void LE_WriteFloat(uint8_t *p, float value)
{
    uint32_t bits;
    memcpy(&bits, &value, sizeof(bits));
    LE_Write32(p, bits);
}

inline uint16_t BE_Read16(const uint8_t *p)
{
    return (uint16_t)(p[0] << 8 | p[1]);
}

inline uint32_t BE_Read32(const uint8_t *p)
{
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | uint32_t{p[3]};
}

inline uint16_t ByteSwap16(uint16_t value)
{
    return (uint16_t)(value >> 8 | value << 8);
}

inline uint32_t ByteSwap32(uint32_t value)
{
    // 0x11223344 becomes 0x44332211; the masks keep just the two middle bytes.
    return value >> 24 | (value >> 8 & 0xFF00u) | (value << 8 & 0xFF0000u) | value << 24;
}
