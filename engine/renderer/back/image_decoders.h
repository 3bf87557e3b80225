// The image decoders: a file through the renderer's file service into zone-allocated RGBA
// pixels, rows top first. Pixels, width and height stay null and 0 unless one succeeds.
// TGA, BMP and PCX are read by the decoders of common/ with the renderer's policy.
#pragma once
#include <cstdint>

void LoadTGA(const char *name, uint8_t **pixels, int *width, int *height);
void LoadBMP(const char *name, uint8_t **pixels, int *width, int *height);
void R_DecodePCX(const char *name, uint8_t **pixels, int *width, int *height);
void R_DecodePNG(const char *name, uint8_t **pixels, int *width, int *height);
