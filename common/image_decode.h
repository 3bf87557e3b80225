// What the image decoders of both programs share: the program's policy (its allocator and its
// limits) and the expansion of palette indexes to RGBA.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr int IMAGE_PALETTE_BYTES = 768; // 256 entries of red, green, blue

// One program's way of getting pixel memory and the largest image it takes. A decoder refuses a
// larger image before it allocates anything, and frees what it allocated when it refuses a file.
struct image_policy_t
{
    void *(*allocate)(size_t size); // null when out of memory: the file is then refused for its size
    void (*release)(void *block);
    int maxWidth, maxHeight; // edges in pixels
    int64_t maxPixels;       // width x height
};

// True when width x height fits the policy (both at least 1).
bool Image_SizeAllowed(const image_policy_t &policy, int64_t width, int64_t height);
// One stored pixel of 24 (blue, green, red) or 32 bits (and alpha) into RGBA; 24 bits get alpha 255.
// Inline: the decoders call it for every pixel.
inline void Image_StoreBGR(const uint8_t *in, int bits, uint8_t *out)
{
    out[0] = in[2];
    out[1] = in[1];
    out[2] = in[0];
    out[3] = bits == 32 ? in[3] : 255;
}
// Each of count indexes as its palette colour with alpha 255; rgba holds count x 4 bytes.
void Image_ExpandPaletted(const uint8_t *indexes, size_t count, const uint8_t *palette, uint8_t *rgba);
