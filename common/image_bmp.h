// The BMP decoder both programs use: uncompressed Windows bitmaps of 8 bits (palette indexes) or
// 16, 24 and 32 bits (RGBA), with each program's reading of the header and of the rows.
#pragma once
#include <cstddef>
#include <cstdint>

#include "common/image_decode.h"

enum bmp_fault_t
{
    BMP_OK,
    BMP_SHORT_HEADER,  // shorter than the headers
    BMP_SIGNATURE,     // not "BM"
    BMP_HEADER_SIZE,   // an information header of neither 12 nor 40 bytes
    BMP_SHORT_PALETTE, // an 8-bit file without all 256 palette entries
    BMP_BAD_OFFSET,    // pixel data said to start past the end
    BMP_FILE_SIZE,     // the header's file size is not the length
    BMP_COMPRESSED,
    BMP_PLANES,      // more than one plane
    BMP_LOW_DEPTH,   // 1 or 4 bits
    BMP_DEPTH,       // bits other than 8, 16, 24 and 32
    BMP_NOT_INDEXED, // not 8 bits where only palette images are taken
    BMP_SIZE,        // an edge below 1, or more than the policy allows
    BMP_TRUNCATED,   // the pixel data shorter than the rows
};

// What one program takes and how it reads it.
struct bmp_options_t
{
    image_policy_t policy;
    // Header sizes 12 (the older core header, 16-bit fields, 3-byte palette entries) and 40 are told apart
    // and others refused; without, every file is read with the 40-byte layout.
    bool coreHeader;
    bool indexedOnly;   // only 8-bit images
    bool fullPalette;   // an 8-bit file must hold all 256 palette entries; without, the missing are black
    bool checkFileSize; // the header's file size must be the file's length
    bool checkPlanes;   // one plane only
    bool paddedRows;    // rows stored padded to 4 bytes; without, back to back
    // A negative height: rows stored top first; without, they are read bottom first as in any other file.
    bool honourTopDown;
    bool bottomRowFirst; // the output's rows from the bottom of the image up; without, from the top down
};

// The decoded image: pixels from the policy's allocator, null unless BMP_OK; 8 bits: width x height
// indexes into palette (red, green, blue), otherwise width x height x 4 bytes of RGBA. Bits and
// fileSize as the header gives them, also for a fault.
struct bmp_image_t
{
    uint8_t *pixels;
    int width, height;
    int bits;
    uint32_t fileSize;
    uint8_t palette[IMAGE_PALETTE_BYTES];
};

bmp_fault_t BMP_Decode(const uint8_t *data, size_t size, const bmp_options_t &options, bmp_image_t *image);
