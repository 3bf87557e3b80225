// Image cache of the compiler and its readers: TGA, PNG, JPEG, DDS and the paletted LBM, PCX and BMP.
#pragma once
#include <cstddef>
#include <cstdint>

#include "common/image_decode.h"

constexpr int MAX_IMAGES = 512;
constexpr int MAX_IMAGE_NAME = 1024;       // name and file name, terminator included
constexpr int MAX_IMAGE_DIMENSION = 16384; // larger edges are refused before any allocation

// One cached texture: 4 bytes per pixel (R, G, B, A), rows one after the other.
struct image_record_t
{
    char *name;     // path without extension, as asked; null for a free slot
    char *filename; // path with the extension that loaded
    int refCount;
    int width, height;
    uint8_t *pixels;
};

extern image_record_t images[MAX_IMAGES];
extern int numImages;

// Cache -------------------------------------------------------------------------------------

// The texture of a path (extension ignored), loaded on first use from .tga, .png, .jpg or .dds;
// null when none decodes. A 513th distinct image is fatal.
image_record_t *ImageLoad(const char *path);
// An already loaded image of that name (extension ignored), or null; the reference count stays.
image_record_t *ImageFind(const char *path);
// Frees every record (tests and process end); the next use rebuilds "*default".
void ImagesShutdown();
// Folder that receives the TGA copies of decoded DDS textures; empty (the default) writes none.
void SetImageConvertFolder(const char *folder);

// Buffer decoders (no file access). Every failure leaves *pixels null and the sizes 0. -----
// TGA, BMP and PCX are common/'s decoders with the compiler's policy.

// The compiler's policy for common/'s decoders: safe_malloc and free, edges up to the given sizes.
image_policy_t CompilerImagePolicy(int maxWidth, int maxHeight);

// TGA types 2, 3 and 10 into top-row-first RGBA; returns null or the error text (a constant or
// a static buffer). The cache's LoadTGA makes such an error fatal.
const char *DecodeTGA(const uint8_t *data, size_t size, const char *name, uint8_t **pixels, int *width,
                      int *height);
// The compiler's TGA decoder over a buffer: as DecodeTGA, errors are fatal.
void LoadTGA(const uint8_t *data, size_t size, const char *name, uint8_t **pixels, int *width, int *height);
// PNG through libpng, always expanded to RGBA8; warns and yields nothing on any fault.
void LoadPNGBuffer(const uint8_t *data, size_t size, uint8_t **pixels, int *width, int *height);
// JPEG through libjpeg: 0, or -1 with the library's (or the refusal's) text in message.
int LoadJPGBuff(const uint8_t *data, size_t size, uint8_t **pixels, int *width, int *height, char *message,
                size_t messageSize);
// DDS top level: uncompressed, DXT1, DXT3, DXT5; returns the pixel-format number (-1: not a DDS).
int LoadDDSBuffer(const uint8_t *data, size_t size, uint8_t **pixels, int *width, int *height);

// DDS pixel formats as DDSGetInfo names them.
enum dds_pixel_format_t
{
    DDS_PF_ARGB8888 = 0,
    DDS_PF_DXT1 = 1,
    DDS_PF_DXT2 = 2,
    DDS_PF_DXT3 = 3,
    DDS_PF_DXT4 = 4,
    DDS_PF_DXT5 = 5,
    DDS_PF_UNKNOWN = 6,
};

// Paletted decoders over a buffer: null, or the error text (a static buffer) the file readers
// make fatal. Pixels: width x height palette indexes; palette: 768 bytes of RGB.
const char *DecodeLBM(const uint8_t *data, size_t size, const char *name, uint8_t **pixels, uint8_t **palette,
                      int *width, int *height);
const char *DecodePCX(const uint8_t *data, size_t size, const char *name, uint8_t **pixels, uint8_t **palette,
                      int *width, int *height);
const char *DecodeBMP(const uint8_t *data, size_t size, const char *name, uint8_t **pixels, uint8_t **palette,
                      int *width, int *height);

// File readers (missing or malformed files are fatal). ---------------------------------------

// A TGA (first search-path match) or a paletted image expanded to RGBA (alpha 255).
void LoadRGBAImage(const char *path, uint8_t **pixels, int *width, int *height);
// By extension "lbm", "pcx" or "bmp"; any other is fatal. Either output may be null.
void LoadPalettedImage(const char *path, uint8_t **pixels, uint8_t **palette, int *width, int *height);
// First search-path match of a TGA file.
void LoadTGAFile(const char *path, uint8_t **pixels, int *width, int *height);
void LoadPCX(const char *path, uint8_t **pixels, uint8_t **palette, int *width, int *height);
void LoadBMP(const char *path, uint8_t **pixels, uint8_t **palette, int *width, int *height);

// Writes an uncompressed 32-bit TGA (rows in memory order); nothing when the file does not open.
void WriteTGA32(const char *path, const uint8_t *pixels, int width, int height);

// Sampling ------------------------------------------------------------------------------------

// The texel at st (wrapped, nearest) as floats; false with white when there is no image.
bool SampleImageRGBA(const uint8_t *pixels, int width, int height, const float st[2], float rgba[4]);
