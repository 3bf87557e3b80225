// The JPEG glue around libjpeg: the texture decoder and the screenshot and video-frame
// encoders, with memory source and destination managers.
#pragma once
#include <cstdint>

struct jpeg_decompress_struct;

void LoadJPG(const char *name, uint8_t **pixels, int *width, int *height);
// Pixels bottom row first, 4 bytes each. The file variant writes through the file service
// and says whether the file was written.
bool R_SaveJPEGToFile(const char *name, int quality, int width, int height, const uint8_t *pixels);
// Returns the bytes written into buffer (width × height × 4 bytes), 0 when they did not fit.
int R_SaveJPEGToBuffer(uint8_t *buffer, int quality, int width, int height, const uint8_t *pixels);
// Feeds a decompressor from a memory buffer in pieces of at most 4096 bytes.
void R_JpegSourceFromBuffer(jpeg_decompress_struct *decompressor, const uint8_t *buffer, int length);
// Size of the last compressed image.
extern int r_jpegBytesWritten;
