// The BMP decoder: the file and information headers, the palette, and the rows into either order.
#include "common/image_bmp.h"

#include <cstring>

#include "common/byte_order.h"

// Turns a whole BMP file in memory into palette indexes or RGBA pixels. BMP_Decode checks the
// signature, has BMP_ReadHeader bring either header form into one bmp_header_t, and passes that to
// BMP_Check before anything is allocated. It then confirms that the rows fit in the file, reads
// the palette for 8-bit images and copies or converts row by row. The order matters: the size
// arithmetic and the unchecked reads in the row loop rely on the earlier checks having passed.
constexpr size_t BMP_FILE_HEADER_SIZE = 14;
constexpr size_t BMP_INFO_HEADER_SIZE = 40;
constexpr size_t BMP_CORE_HEADER_SIZE = 12;

// The fields of either information header.
struct bmp_header_t
{
    uint32_t dataOffset;
    int32_t width, height;
    int planes, bits;
    uint32_t compression; // 0 for the core header, which has none
    // Palette start from the beginning of the file, 54 or 26, and the step between entries, 4 or 3
    // bytes.
    size_t paletteOffset, entryBytes;
};

// The information header as options say to read it; BMP_OK or the fault.
static bmp_fault_t BMP_ReadHeader(const uint8_t *data, size_t size, const bmp_options_t &options,
                                  bmp_header_t *header)
{
    // The stored header size is read only when both forms are accepted; BMP_Decode has then made
    // sure of the 18 bytes this read needs.
    uint32_t headerSize = options.coreHeader ? LE_Read32(data + 14) : (uint32_t)BMP_INFO_HEADER_SIZE;
    header->dataOffset = LE_Read32(data + 10);
    if (headerSize == BMP_INFO_HEADER_SIZE)
    {
        if (size < 34) // the fields up to the compression
            return BMP_SHORT_HEADER;
        header->width = (int32_t)LE_Read32(data + 18);
        header->height = (int32_t)LE_Read32(data + 22);
        header->planes = LE_Read16(data + 26);
        header->bits = LE_Read16(data + 28);
        header->compression = LE_Read32(data + 30);
        header->paletteOffset = BMP_FILE_HEADER_SIZE + BMP_INFO_HEADER_SIZE;
        header->entryBytes = 4;
        return BMP_OK;
    }
    if (headerSize == BMP_CORE_HEADER_SIZE)
    {
        if (size < 26)
            return BMP_SHORT_HEADER;
        // The 16-bit fields are sign-extended, so a stored height of 0xFFFE becomes -2 and counts
        // as a negative height, as in the larger header.
        header->width = (int16_t)LE_Read16(data + 18);
        header->height = (int16_t)LE_Read16(data + 20);
        header->planes = LE_Read16(data + 22);
        header->bits = LE_Read16(data + 24);
        header->compression = 0;
        header->paletteOffset = BMP_FILE_HEADER_SIZE + BMP_CORE_HEADER_SIZE;
        header->entryBytes = 3;
        return BMP_OK;
    }
    return BMP_HEADER_SIZE;
}

// The entries the file holds (blue, green, red first) as red, green, blue; the rest black.
static void BMP_ReadPalette(const uint8_t *data, size_t size, const bmp_header_t &header, uint8_t *palette)
{
    memset(palette, 0, IMAGE_PALETTE_BYTES);
    for (size_t i = 0; i < 256; i++)
    {
        size_t at = header.paletteOffset + i * header.entryBytes;
        // Only the three colour bytes must be present, so a last 4-byte entry cut before its
        // fourth byte still counts.
        if (at + 3 > size)
            break;
        palette[i * 3 + 0] = data[at + 2];
        palette[i * 3 + 1] = data[at + 1];
        palette[i * 3 + 2] = data[at + 0];
    }
}

// One stored pixel of 16 (5 bits each of red, green, blue), 24 or 32 bits into RGBA.
static void BMP_Pixel(const uint8_t *in, int bits, uint8_t *out)
{
    if (bits == 16)
    {
        uint16_t word = LE_Read16(in);
        // Scaling by 8 maps 0..31 to 0..248, so full intensity does not reach 255. The word's top
        // bit is ignored.
        out[0] = (uint8_t)(((word >> 10) & 31) * 8);
        out[1] = (uint8_t)(((word >> 5) & 31) * 8);
        out[2] = (uint8_t)((word & 31) * 8);
        out[3] = 255;
        return;
    }
    Image_StoreBGR(in, bits, out);
}

// Checks every field the decode relies on, in the order the faults are reported.
static bmp_fault_t BMP_Check(size_t size, const bmp_options_t &options, const bmp_header_t &header,
                             uint32_t fileSize)
{
    if (options.fullPalette && header.bits == 8 && size < header.paletteOffset + 256 * header.entryBytes)
        return BMP_SHORT_PALETTE;
    // BMP_Decode later subtracts this offset from size; a larger offset would wrap that unsigned
    // difference to a huge value.
    if (header.dataOffset > size)
        return BMP_BAD_OFFSET;
    if (options.checkFileSize && fileSize != size)
        return BMP_FILE_SIZE;
    if (header.compression != 0)
        return BMP_COMPRESSED;
    if (options.checkPlanes && header.planes != 1)
        return BMP_PLANES;
    if (header.bits < 8)
        return BMP_LOW_DEPTH;
    if (header.bits != 8 && header.bits != 16 && header.bits != 24 && header.bits != 32)
        return BMP_DEPTH;
    if (options.indexedOnly && header.bits != 8)
        return BMP_NOT_INDEXED;
    // Widened before negating, because the lowest 32-bit height has no positive 32-bit
    // counterpart.
    int64_t rows = header.height < 0 ? -(int64_t)header.height : header.height;
    if (!Image_SizeAllowed(options.policy, header.width, rows))
        return BMP_SIZE;
    return BMP_OK;
}

bmp_fault_t BMP_Decode(const uint8_t *data, size_t size, const bmp_options_t &options, bmp_image_t *image)
{
    // Clearing first leaves pixels null and the dimensions zero on every fault return.
    memset(image, 0, sizeof(*image));
    size_t least =
        options.coreHeader ? BMP_FILE_HEADER_SIZE + 4 : BMP_FILE_HEADER_SIZE + BMP_INFO_HEADER_SIZE;
    if (!data || size < least)
        return BMP_SHORT_HEADER;
    if (data[0] != 'B' || data[1] != 'M')
        return BMP_SIGNATURE;
    image->fileSize = LE_Read32(data + 2);
    bmp_header_t header;
    bmp_fault_t fault = BMP_ReadHeader(data, size, options, &header);
    if (fault != BMP_OK)
        return fault;
    image->bits = header.bits;
    fault = BMP_Check(size, options, header, image->fileSize);
    if (fault != BMP_OK)
        return fault;

    int64_t columns = header.width, rows = header.height < 0 ? -(int64_t)header.height : header.height;
    size_t pixelBytes = (size_t)header.bits / 8, rowBytes = (size_t)columns * pixelBytes;
    // Rounds up to a multiple of 4: 5 pixels of 24 bits take 15 bytes, stored in a stride of 16.
    size_t stride = options.paddedRows ? (rowBytes + 3) & ~(size_t)3 : rowBytes;
    // The last row needs no padding: three such rows need 16 * 2 + 15 = 47 bytes. BMP_Check has
    // ensured at least one row, so rows - 1 cannot go negative.
    if (stride * (size_t)(rows - 1) + rowBytes > size - header.dataOffset)
        return BMP_TRUNCATED;

    if (header.bits == 8)
        BMP_ReadPalette(data, size, header, image->palette);
    size_t outBytes = header.bits == 8 ? 1 : 4;
    image->pixels = static_cast<uint8_t *>(options.policy.allocate((size_t)(columns * rows) * outBytes));
    if (!image->pixels)
        return BMP_SIZE;
    image->width = (int)columns;
    image->height = (int)rows;
    bool topDown = header.height < 0 && options.honourTopDown;
    for (int64_t stored = 0; stored < rows; stored++)
    {
        // With 3 rows stored bottom first, stored row 0 is image row 2; it goes to output row 2,
        // or to output row 0 when bottomRowFirst is set.
        int64_t y = topDown ? stored : rows - 1 - stored; // from the top of the image
        int64_t out = options.bottomRowFirst ? rows - 1 - y : y;
        const uint8_t *in = data + header.dataOffset + stride * (size_t)stored;
        uint8_t *row = image->pixels + (size_t)(out * columns) * outBytes;
        if (header.bits == 8)
            memcpy(row, in, rowBytes);
        else
            for (int64_t column = 0; column < columns; column++)
                BMP_Pixel(in + column * pixelBytes, header.bits, row + column * 4);
    }
    return BMP_OK;
}
