// Little-endian reads for the binary model formats, bounded by the file: every offset and count is checked
// against the buffer before use. (One place, so the shared little-endian routines can replace it.)
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

// True when [offset, offset + count * elementSize) lies inside a buffer of size bytes.
inline bool VemoSpanFits(long long size, long long offset, long long count, long long elementSize)
{
    if (offset < 0 || count < 0 || elementSize < 0 || offset > size)
        return false;
    if (elementSize && count > (size - offset) / elementSize)
        return false;
    return true;
}

inline int16_t VemoReadS16(const unsigned char *p)
{
    return static_cast<int16_t>(p[0] | (p[1] << 8));
}

inline uint16_t VemoReadU16(const unsigned char *p)
{
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

inline int32_t VemoReadS32(const unsigned char *p)
{
    return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
                                (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24));
}

inline float VemoReadFloat(const unsigned char *p)
{
    uint32_t bits = static_cast<uint32_t>(VemoReadS32(p));
    float value;
    memcpy(&value, &bits, sizeof(value));
    return value;
}
