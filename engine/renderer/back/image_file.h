// What the decoders share: the file buffer they read and little-endian fields of it.
#pragma once
#include <cstdint>

struct image_file_t
{
    const char *name;
    uint8_t *data; // from the read-file service; null when the file could not be read
    int length;
};

// Reads the whole file; false (no message) when it cannot be read.
bool R_ReadImageFile(const char *name, image_file_t *file);
void R_FreeImageFile(image_file_t *file);
// A drop error with its message that first frees the pixel block (when given) and the file.
[[noreturn]] void R_ImageFail(image_file_t *file, uint8_t *pixels, const char *format, ...)
    __attribute__((format(printf, 3, 4)));
// Clears the outputs a decoder sets only on success.
void R_ClearImageOutputs(uint8_t **pixels, int *width, int *height);
void R_SetImageOutputs(uint8_t *data, int w, int h, uint8_t **pixels, int *width, int *height);

static inline uint16_t R_Le16(const uint8_t *p)
{
    return (uint16_t)(p[0] | p[1] << 8);
}

static inline uint32_t R_Le32(const uint8_t *p)
{
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}
