// The PCX decoder: header checks, run-length rows, and the palette after its marker.
#include "common/image_pcx.h"

#include <cstring>

#include "common/byte_order.h"

constexpr size_t PCX_PALETTE_SIZE = 1 + IMAGE_PALETTE_BYTES; // marker byte 12, then the entries
constexpr uint8_t PCX_PALETTE_MARKER = 12;

// Run-length data from at into the image's rows, each a line of lineBytes (at least the width) whose
// bytes past the width are dropped: a byte of 192 or more starts a run of (byte & 63) copies of the
// next, any other is one pixel. Returns the offset after the data, or 0 when the file ends first.
static size_t PCX_DecodeRows(const uint8_t *data, size_t size, size_t at, size_t lineBytes, bool runsCross,
                             pcx_image_t *image)
{
    size_t columns = (size_t)image->width, rows = (size_t)image->height, x = 0, y = 0;
    while (y < rows)
    {
        if (at >= size)
            return 0;
        uint8_t value = data[at++];
        size_t run = 1;
        if (value >= 192)
        {
            if (at >= size)
                return 0;
            run = value & 63;
            value = data[at++];
        }
        // A run never writes past the image, nor past its line unless runs cross lines.
        for (; run > 0 && y < rows; run--)
        {
            if (x < columns)
                image->pixels[y * columns + x] = value;
            if (++x == lineBytes)
            {
                x = 0;
                y++;
                if (!runsCross)
                    break;
            }
        }
    }
    return at;
}

pcx_fault_t PCX_Decode(const uint8_t *data, size_t size, const pcx_options_t &options, pcx_image_t *image)
{
    memset(image, 0, sizeof(*image));
    if (!data || size < PCX_HEADER_SIZE)
        return PCX_SHORT;
    // Sizes in 16 bits: a maximum of 0xFFFF wraps to 0, which no image has.
    image->width = (uint16_t)(LE_Read16(data + 8) + 1);
    image->height = (uint16_t)(LE_Read16(data + 10) + 1);
    image->bits = data[3];
    int planes = data[65];
    if (data[0] != 10 || data[1] != 5 || data[2] != 1 || planes != 1 || image->bits != 8 ||
        !Image_SizeAllowed(options.policy, image->width, image->height))
        return PCX_BAD_HEADER;

    size_t lineBytes = options.lineBytesRead ? (size_t)planes * LE_Read16(data + 66) : 0;
    if (lineBytes < (size_t)image->width)
        lineBytes = (size_t)image->width;
    size_t count = (size_t)image->width * (size_t)image->height;
    image->pixels = static_cast<uint8_t *>(options.policy.allocate(count));
    if (!image->pixels)
        return PCX_BAD_HEADER;
    size_t end = PCX_DecodeRows(data, size, PCX_HEADER_SIZE, lineBytes, !options.lineBytesRead, image);
    pcx_fault_t fault = PCX_OK;
    if (!end)
        fault = PCX_TRUNCATED;
    else
    {
        size_t room = options.markedPalette ? PCX_PALETTE_SIZE : IMAGE_PALETTE_BYTES;
        if (size < PCX_HEADER_SIZE + room || end > size - room ||
            (options.markedPalette && data[size - room] != PCX_PALETTE_MARKER))
            fault = PCX_NO_PALETTE;
    }
    if (fault != PCX_OK)
    {
        options.policy.release(image->pixels);
        image->pixels = nullptr;
        return fault;
    }
    memcpy(image->palette, data + size - IMAGE_PALETTE_BYTES, IMAGE_PALETTE_BYTES);
    return PCX_OK;
}
