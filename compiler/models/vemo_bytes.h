// Little-endian reads for the binary model formats, bounded by the file: every offset and count is checked
// against the buffer before use.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "common/byte_order.h"

// True when [offset, offset + count * elementSize) lies inside a buffer of size bytes.
inline bool VemoSpanFits(long long size, long long offset, long long count, long long elementSize)
{
    if (offset < 0 || count < 0 || elementSize < 0 || offset > size)
        return false;
    if (elementSize && count > (size - offset) / elementSize)
        return false;
    return true;
}

// The model formats' names for the reads of common/byte_order.h.
inline int16_t VemoReadS16(const unsigned char *p)
{
    return (int16_t)LE_Read16(p);
}

inline uint16_t VemoReadU16(const unsigned char *p)
{
    return LE_Read16(p);
}

inline int32_t VemoReadS32(const unsigned char *p)
{
    return (int32_t)LE_Read32(p);
}

inline float VemoReadFloat(const unsigned char *p)
{
    return LE_ReadFloat(p);
}
