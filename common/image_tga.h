// The TGA decoder both programs use: uncompressed true colour (type 2) and grey (type 3), run-length
// true colour (type 10), into RGBA rows top first.
#pragma once
#include <cstddef>
#include <cstdint>

#include "common/image_decode.h"

constexpr int TGA_HEADER_SIZE = 18;

enum tga_fault_t
{
    TGA_OK,
    TGA_SHORT_HEADER, // shorter than the header, or the image id passes the end
    TGA_TYPE,         // not type 2, 3 or 10
    TGA_COLOR_MAP,
    TGA_DEPTH,      // true colour of neither 24 nor 32 bits
    TGA_SIZE,       // an edge of 0, or more than the policy allows
    TGA_PIXEL_SIZE, // a grey image of neither 8, 24 nor 32 bits
    TGA_TRUNCATED,
};

struct tga_options_t
{
    image_policy_t policy;
    // A file that declares its top row stored first comes out the right way up; without, its rows are
    // read bottom first as every other file's (storedTopDown tells the caller).
    bool honourTopDown;
};

// The decoded image: pixels (width x height x 4 bytes from the policy's allocator) null unless TGA_OK;
// the header's bits and orientation as read, also for a fault.
struct tga_image_t
{
    uint8_t *pixels;
    int width, height;
    int bits;
    bool storedTopDown;
};

tga_fault_t TGA_Decode(const uint8_t *data, size_t size, const tga_options_t &options, tga_image_t *image);
// The message of a fault for the file name, as both programs report it ("LoadTGA: ...\n").
void TGA_FaultText(tga_fault_t fault, const char *name, const tga_image_t &image, char *text, size_t size);
