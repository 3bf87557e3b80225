// DDS textures: header check and the top-level decoder for uncompressed, DXT1, DXT3 and DXT5 data.
#include <cstdlib>
#include <cstring>

#include "common/byte_order.h"
#include "compiler/core/common_lib.h"
#include "compiler/core/images.h"
#include "compiler/core/output.h"

constexpr size_t DDS_DATA_OFFSET = 128; // "DDS " and the 124-byte header

// Header check: 0 with width, height and format, or -1 for a buffer that is no DDS texture.
static int DDSGetInfo(const uint8_t *data, size_t size, int *width, int *height, int *pixelFormat)
{
    if (!data || size < DDS_DATA_OFFSET || memcmp(data, "DDS ", 4) || LE_Read32(data + 4) != 124)
        return -1;
    uint32_t w = LE_Read32(data + 16), h = LE_Read32(data + 12);
    if (w == 0 || h == 0 || w > MAX_IMAGE_DIMENSION || h > MAX_IMAGE_DIMENSION)
        return -1;
    if (width)
        *width = static_cast<int>(w);
    if (height)
        *height = static_cast<int>(h);
    if (pixelFormat)
    {
        const uint8_t *code = data + 84;
        if (LE_Read32(code) == 0)
            *pixelFormat = DDS_PF_ARGB8888;
        else if (!memcmp(code, "DXT", 3) && code[3] >= '1' && code[3] <= '5')
            *pixelFormat = code[3] - '0';
        else
            *pixelFormat = DDS_PF_UNKNOWN;
    }
    return 0;
}

// RGB565 to bytes: the channel's bits go to the top of the byte, OR-ed with that byte shifted right by 5.
static void ExpandRGB565(uint16_t c, uint8_t out[4])
{
    uint8_t r = static_cast<uint8_t>((c >> 11) << 3);
    uint8_t g = static_cast<uint8_t>(((c >> 5) & 63) << 2);
    uint8_t b = static_cast<uint8_t>((c & 31) << 3);
    out[0] = static_cast<uint8_t>(r | r >> 5);
    out[1] = static_cast<uint8_t>(g | g >> 5);
    out[2] = static_cast<uint8_t>(b | b >> 5);
    out[3] = 255;
}

// One 4x4 colour block (8 bytes) into the block's pixels.
static void DecodeColorBlock(const uint8_t *block, uint8_t *pixels, int width, int bx, int by)
{
    uint16_t c0 = LE_Read16(block), c1 = LE_Read16(block + 2);
    uint8_t colors[4][4];
    ExpandRGB565(c0, colors[0]);
    ExpandRGB565(c1, colors[1]);
    for (int ch = 0; ch < 3; ch++)
    {
        if (c1 < c0)
        {
            colors[2][ch] = static_cast<uint8_t>((2 * colors[0][ch] + colors[1][ch]) / 3);
            colors[3][ch] = static_cast<uint8_t>((colors[0][ch] + 2 * colors[1][ch]) / 3);
        }
        else
            colors[2][ch] = static_cast<uint8_t>((colors[0][ch] + colors[1][ch]) / 2);
    }
    colors[2][3] = 255;
    if (c1 < c0)
        colors[3][3] = 255;
    else
    {
        colors[3][0] = 0;
        colors[3][1] = 255;
        colors[3][2] = 255;
        colors[3][3] = 0;
    }
    for (int y = 0; y < 4; y++)
    {
        uint8_t bits = block[4 + y];
        uint8_t *row = pixels + (static_cast<size_t>(by * 4 + y) * width + bx * 4) * 4;
        for (int x = 0; x < 4; x++)
            memcpy(row + x * 4, colors[(bits >> (2 * x)) & 3], 4);
    }
}

static void DecodeExplicitAlpha(const uint8_t *block, uint8_t *pixels, int width, int bx, int by)
{
    for (int y = 0; y < 4; y++)
    {
        uint16_t word = LE_Read16(block + 2 * y);
        uint8_t *row = pixels + (static_cast<size_t>(by * 4 + y) * width + bx * 4) * 4;
        for (int x = 0; x < 4; x++)
            row[x * 4 + 3] = static_cast<uint8_t>(((word >> (4 * x)) & 15) * 17);
    }
}

static void DecodeInterpolatedAlpha(const uint8_t *block, uint8_t *pixels, int width, int bx, int by)
{
    int a0 = block[0], a1 = block[1];
    int alphas[8] = {a0, a1};
    if (a1 < a0)
    {
        for (int i = 1; i <= 6; i++)
            alphas[i + 1] = ((7 - i) * a0 + i * a1) / 7;
    }
    else
    {
        for (int i = 1; i <= 4; i++)
            alphas[i + 1] = ((5 - i) * a0 + i * a1) / 5;
        alphas[6] = 0;
        alphas[7] = 255;
    }
    for (int half = 0; half < 2; half++) // three index bytes for each eight pixels
    {
        const uint8_t *p = block + 2 + 3 * half;
        uint32_t bits = p[0] | p[1] << 8 | p[2] << 16;
        for (int i = 0; i < 8; i++)
        {
            int pixel = half * 8 + i;
            uint8_t *out =
                pixels + (static_cast<size_t>(by * 4 + pixel / 4) * width + bx * 4 + pixel % 4) * 4;
            out[3] = static_cast<uint8_t>(alphas[(bits >> (3 * i)) & 7]);
        }
    }
}

// True when the format is decodable and the data after the header hold every block (or pixel) the
// header promises.
static bool DDSHoldsImage(size_t size, int width, int height, int format)
{
    size_t needed;
    if (format == DDS_PF_ARGB8888)
        needed = static_cast<size_t>(width) * height * 4;
    else if (format >= DDS_PF_DXT1 && format <= DDS_PF_DXT5)
        needed = static_cast<size_t>(width / 4) * (height / 4) * (format == DDS_PF_DXT1 ? 8 : 16);
    else
        return false;
    return size - DDS_DATA_OFFSET >= needed;
}

// Decodes the top level into width x height x 4 bytes; 0, or -1 (output all 255) for a format
// it does not know or data shorter than the blocks.
static int DDSDecompress(const uint8_t *data, size_t size, uint8_t *pixels)
{
    int width, height, format;
    if (DDSGetInfo(data, size, &width, &height, &format) != 0)
        return -1;
    size_t outBytes = static_cast<size_t>(width) * height * 4;
    const uint8_t *in = data + DDS_DATA_OFFSET;
    int blocksX = width / 4, blocksY = height / 4; // edges beyond a multiple of 4 stay as they were
    size_t blockBytes = format == DDS_PF_DXT1 ? 8 : 16;

    if (!DDSHoldsImage(size, width, height, format))
    {
        memset(pixels, 255, outBytes);
        return -1;
    }

    if (format == DDS_PF_ARGB8888)
    {
        memcpy(pixels, in, outBytes);
        return 0;
    }
    for (int by = 0; by < blocksY; by++)
        for (int bx = 0; bx < blocksX; bx++, in += blockBytes)
        {
            if (format == DDS_PF_DXT1)
                DecodeColorBlock(in, pixels, width, bx, by);
            else
            {
                DecodeColorBlock(in + 8, pixels, width, bx, by);
                if (format == DDS_PF_DXT2 || format == DDS_PF_DXT3)
                    DecodeExplicitAlpha(in, pixels, width, bx, by);
                else
                    DecodeInterpolatedAlpha(in, pixels, width, bx, by);
            }
        }
    return 0;
}

int LoadDDSBuffer(const uint8_t *data, size_t size, uint8_t **pixels, int *width, int *height)
{
    *pixels = nullptr;
    *width = *height = 0;
    int w, h, format;
    if (DDSGetInfo(data, size, &w, &h, &format) != 0)
    {
        LevelPrintf(PRINT_WARNING, "WARNING: Invalid DDS texture\n");
        return -1;
    }
    if (format != DDS_PF_ARGB8888 && format != DDS_PF_DXT1 && format != DDS_PF_DXT3 && format != DDS_PF_DXT5)
    {
        LevelPrintf(PRINT_WARNING,
                    "WARNING: Only DDS texture formats ARGB8888, DXT1, DXT3, and DXT5 are supported (%d)\n",
                    format);
        return format;
    }
    // A short file is refused before its image is allocated, so its cost stays near its own size.
    if (!DDSHoldsImage(size, w, h, format))
    {
        LevelPrintf(PRINT_WARNING, "WARNING: Invalid DDS texture\n");
        return format;
    }
    // Edge pixels past the last whole block are never decoded; they stay zero.
    uint8_t *out = static_cast<uint8_t *>(calloc(static_cast<size_t>(w) * h, 4));
    if (!out)
        FatalError("LoadDDSBuffer: out of memory");
    if (DDSDecompress(data, size, out) != 0)
    {
        free(out);
        LevelPrintf(PRINT_WARNING, "WARNING: Invalid DDS texture\n");
        return format;
    }
    *pixels = out;
    *width = w;
    *height = h;
    return format;
}
