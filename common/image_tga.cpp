// The TGA decoder: header checks before any allocation, plain and run-length pixel data.
#include "common/image_tga.h"

#include <cstdio>
#include <cstring>

#include "common/byte_order.h"

// One stored pixel (8 grey, 24 BGR or 32 BGRA bits) into RGBA.
static void TGA_Pixel(const uint8_t *in, int bits, uint8_t *out)
{
    if (bits == 8)
    {
        out[0] = out[1] = out[2] = in[0];
        out[3] = 255;
        return;
    }
    Image_StoreBGR(in, bits, out);
}

// Where the stored pixel number stored goes in the top-row-first output.
static uint8_t *TGA_Target(const tga_image_t &image, bool topDown, int64_t stored)
{
    int64_t row = stored / image.width, column = stored % image.width;
    int64_t y = topDown ? row : image.height - 1 - row;
    return image.pixels + (y * image.width + column) * 4;
}

// Packets of a header byte, then one pixel repeated or count pixels; a packet may run on across the
// end of a row, and decoding ends when the last row is full, even inside a packet.
static bool TGA_DecodeRuns(const uint8_t *data, size_t size, size_t at, tga_image_t *image, bool topDown)
{
    size_t pixelBytes = (size_t)image->bits / 8;
    int64_t count = (int64_t)image->width * image->height, stored = 0;
    while (stored < count)
    {
        if (at >= size)
            return false;
        int header = data[at++];
        int packet = (header & 127) + 1;
        bool repeated = (header & 128) != 0;
        uint8_t value[4];
        if (repeated)
        {
            if (size - at < pixelBytes)
                return false;
            TGA_Pixel(data + at, image->bits, value);
            at += pixelBytes;
        }
        for (int i = 0; i < packet && stored < count; i++, stored++)
        {
            uint8_t *target = TGA_Target(*image, topDown, stored);
            if (repeated)
                memcpy(target, value, 4);
            else
            {
                if (size - at < pixelBytes)
                    return false;
                TGA_Pixel(data + at, image->bits, target);
                at += pixelBytes;
            }
        }
    }
    return true;
}

tga_fault_t TGA_Decode(const uint8_t *data, size_t size, const tga_options_t &options, tga_image_t *image)
{
    *image = {};
    if (!data || size < TGA_HEADER_SIZE)
        return TGA_SHORT_HEADER;
    int idLength = data[0], colorMapType = data[1], type = data[2];
    image->bits = data[16];
    image->storedTopDown = (data[17] & 0x20) != 0;
    int columns = LE_Read16(data + 12), rows = LE_Read16(data + 14);
    if (type != 2 && type != 3 && type != 10)
        return TGA_TYPE;
    if (colorMapType != 0)
        return TGA_COLOR_MAP;
    if (type != 3 && image->bits != 24 && image->bits != 32)
        return TGA_DEPTH;
    if (!Image_SizeAllowed(options.policy, columns, rows))
        return TGA_SIZE;
    size_t at = TGA_HEADER_SIZE + (size_t)idLength;
    if (at > size)
        return TGA_SHORT_HEADER;
    if (image->bits != 8 && image->bits != 24 && image->bits != 32) // only grey images get here
        return TGA_PIXEL_SIZE;
    // The file must hold every pixel before the block is allocated: plain data byte for byte,
    // run-length data at best 128 pixels to a packet of a header and one pixel.
    int64_t count = (int64_t)columns * rows, room = (int64_t)(size - at), pixelBytes = image->bits / 8;
    if (type != 10 ? count * pixelBytes > room : (count + 127) / 128 * (1 + pixelBytes) > room)
        return TGA_TRUNCATED;

    image->width = columns;
    image->height = rows;
    image->pixels = static_cast<uint8_t *>(options.policy.allocate((size_t)count * 4));
    if (!image->pixels)
    {
        image->width = image->height = 0;
        return TGA_SIZE;
    }
    bool topDown = image->storedTopDown && options.honourTopDown;
    if (type != 10)
    {
        for (int64_t stored = 0; stored < count; stored++, at += (size_t)pixelBytes)
            TGA_Pixel(data + at, image->bits, TGA_Target(*image, topDown, stored));
    }
    else if (!TGA_DecodeRuns(data, size, at, image, topDown))
    {
        options.policy.release(image->pixels);
        image->pixels = nullptr;
        image->width = image->height = 0;
        return TGA_TRUNCATED;
    }
    return TGA_OK;
}

void TGA_FaultText(tga_fault_t fault, const char *name, const tga_image_t &image, char *text, size_t size)
{
    switch (fault)
    {
    case TGA_OK:
        snprintf(text, size, "%s", "");
        break;
    case TGA_SHORT_HEADER:
        snprintf(text, size, "LoadTGA: header too short (%s)\n", name);
        break;
    case TGA_TYPE:
        snprintf(text, size, "LoadTGA: Only type 2 (RGB), 3 (gray), and 10 (RGB) TGA images supported\n");
        break;
    case TGA_COLOR_MAP:
        snprintf(text, size, "LoadTGA: colormaps not supported\n");
        break;
    case TGA_DEPTH:
        snprintf(text, size, "LoadTGA: Only 32 or 24 bit images supported (no colormaps)\n");
        break;
    case TGA_SIZE:
        snprintf(text, size, "LoadTGA: %s has an invalid image size\n", name);
        break;
    case TGA_PIXEL_SIZE:
        snprintf(text, size, "LoadTGA: illegal pixel_size '%d' in file '%s'\n", image.bits, name);
        break;
    case TGA_TRUNCATED:
        snprintf(text, size, "LoadTGA: file truncated (%s)\n", name);
        break;
    }
}
