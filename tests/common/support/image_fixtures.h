// Image fixtures for the engine and compiler tests: byte writers built from the format descriptions (TGA,
// BMP, PCX, LBM, DDS) and encodes through libpng and libjpeg.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

typedef std::vector<uint8_t> bytes_t;

// A small RGBA test pattern (rows top first) with distinct values in every pixel and channel.
bytes_t PatternRGBA(int width, int height, bool opaque = false);

// TGA of type 2 (24 or 32 bits), 3 (8-bit grey, taken from red) or 10 (run-length, 24 or 32 bits).
// Pixels are given top row first; topDown stores them so and sets descriptor bit 0x20, otherwise
// the rows are stored bottom first.
bytes_t MakeTGA(int width, int height, const bytes_t &rgba, int type, int bits, bool topDown,
                int idLength = 0);

// 8-bit BMP with a 40- or 12-byte info header; indexes top row first; palette of RGB triples
// (entries beyond it are left out of the file when shortPalette). Rows padded to 4 bytes.
bytes_t MakeBMP8(int width, int height, const bytes_t &indexes, const bytes_t &paletteRGB, int headerSize,
                 bool topDown, bool shortPalette = false);

// Uncompressed BMP of 16, 24 or 32 bits with a 40-byte info header and the pixel data at byte 54, as
// stored (rows bottom first for a positive height, any padding included by the caller).
bytes_t MakeBMP(int width, int height, int bits, const bytes_t &storedPixels);

// 8-bit PCX (version 5, run-length encoded, one plane) with its 768-byte palette at the end.
bytes_t MakePCX(int width, int height, const bytes_t &indexes, const bytes_t &paletteRGB);

// "PBM " form LBM with BMHD, CMAP and BODY (PackBits when packed).
bytes_t MakeLBM(int width, int height, const bytes_t &indexes, const bytes_t &paletteRGB, bool packed);

// DDS: the 128-byte header (fourCC empty for uncompressed) and the given data.
bytes_t MakeDDS(int width, int height, const char *fourCC, const bytes_t &data);

// PNG through libpng. colorType is a PNG_COLOR_TYPE_*; samples holds the rows as libpng takes them.
// palette (RGB) and trns (alpha per palette entry, or one grey/RGB key as 16-bit values) optional.
bytes_t EncodePNG(int width, int height, int colorType, int bitDepth, const bytes_t &samples,
                  const bytes_t &palette = {}, const std::vector<uint16_t> &trns = {},
                  bool interlaced = false);

// JPEG through libjpeg from RGB (or grey) samples.
bytes_t EncodeJPEG(int width, int height, const bytes_t &samples, bool grey, bool progressive,
                   int quality = 90);
// Decodes a JPEG with libjpeg into RGB, for comparison.
bytes_t DecodeJPEGToRGB(const bytes_t &file, int *width, int *height);

// Writes bytes to a file (directories made).
void WriteBytes(const std::string &path, const bytes_t &data);
