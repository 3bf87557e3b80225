// The JPEG glue around libjpeg: the texture decoder and the screenshot and video-frame
// encoders, with the memory destination manager (the source is common/jpeg_source.h).
#pragma once
#include <cstdint>

void LoadJPG(const char *name, uint8_t **pixels, int *width, int *height);
// Pixels bottom row first, 4 bytes each. The file variant writes through the file service
// and says whether the file was written.
bool R_SaveJPEGToFile(const char *name, int quality, int width, int height, const uint8_t *pixels);
// Returns the bytes written into buffer (width × height × 4 bytes), 0 when they did not fit.
int R_SaveJPEGToBuffer(uint8_t *buffer, int quality, int width, int height, const uint8_t *pixels);
// Size of the last compressed image.
extern int r_jpegBytesWritten;
