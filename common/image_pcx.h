// The PCX decoder both programs use: 8-bit run-length images with their 256-colour palette at the end,
// into palette indexes, rows top first.
#pragma once
#include <cstddef>
#include <cstdint>

#include "common/image_decode.h"

constexpr int PCX_HEADER_SIZE = 128;

enum pcx_fault_t
{
    PCX_OK,
    PCX_SHORT,      // shorter than the header
    PCX_BAD_HEADER, // not version 5 run-length 8 bits in one plane, or a size the policy refuses
    PCX_TRUNCATED,  // the run-length data ends before the image
    PCX_NO_PALETTE, // no room for the palette, its marker missing, or the pixel data running into it
};

struct pcx_options_t
{
    image_policy_t policy;
    // Each row is read as a line of the header's bytes per line, a run ending with its line; without,
    // the rows are read back to back from one stream (bytes per line unread).
    bool lineBytesRead;
    // The palette follows a marker byte 12 that the pixel data must end before; without, it is the
    // file's last 768 bytes whatever stands before them.
    bool markedPalette;
};

// The decoded image: pixels (width x height indexes into palette, from the policy's allocator) null
// unless PCX_OK; width, height and bits as the header gives them, also for a fault.
struct pcx_image_t
{
    uint8_t *pixels;
    int width, height;
    int bits;
    uint8_t palette[IMAGE_PALETTE_BYTES];
};

pcx_fault_t PCX_Decode(const uint8_t *data, size_t size, const pcx_options_t &options, pcx_image_t *image);
