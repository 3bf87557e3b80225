// The PNG decoder: chunks, raw inflate of the image data, the five row filters, the plain
// and Adam7 orders and every colour type and depth to RGBA.
#include "engine/renderer/back/image_decoders.h"
#include "engine/renderer/back/image_file.h"
#include "engine/renderer/front/ref_services.h"

#include <cstring>
#include <zlib.h>

static const uint8_t png_signature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
// Inflated data above this is refused whatever the header says.
constexpr int64_t PNG_MAX_INFLATED = 1 << 30;

struct png_chunk_t
{
    uint32_t length;
    char type[5];
    const uint8_t *data;
    int64_t next; // offset of the following chunk header
};

struct png_image_t
{
    const uint8_t *file;
    int64_t length;
    uint32_t width, height;
    int depth, colorType, interlace;
    int groupBytes, pixelsPerByte;
    uint8_t palette[256][4];
    uint8_t transparent[6];
    bool hasTransparency;
};

static uint32_t PNG_Be32(const uint8_t *p)
{
    return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

// The chunk at offset; false when its header or its data and CRC run past the end.
static bool PNG_ChunkAt(const png_image_t &image, int64_t offset, png_chunk_t *chunk)
{
    if (offset + 8 > image.length)
        return false;
    chunk->length = PNG_Be32(image.file + offset);
    memcpy(chunk->type, image.file + offset + 4, 4);
    chunk->type[4] = '\0';
    chunk->data = image.file + offset + 8;
    chunk->next = offset + 8 + (int64_t)chunk->length + 4;
    return chunk->next <= image.length;
}

// Scans forward from offset for a chunk of type.
static bool PNG_FindChunk(const png_image_t &image, int64_t offset, const char *type, png_chunk_t *chunk)
{
    while (PNG_ChunkAt(image, offset, chunk))
    {
        if (!memcmp(chunk->type, type, 4))
            return true;
        offset = chunk->next;
    }
    return false;
}

// Bytes per pixel group and pixels per byte of a colour type and depth; false when the
// pair is not one the format allows.
static bool PNG_Geometry(png_image_t *image)
{
    int d = image->depth;
    switch (image->colorType)
    {
    case 0:
        if (d == 1 || d == 2 || d == 4)
            return image->groupBytes = 1, image->pixelsPerByte = 8 / d, true;
        if (d == 8 || d == 16)
            return image->groupBytes = d / 8, image->pixelsPerByte = 1, true;
        return false;
    case 2:
        return (d == 8 || d == 16) && (image->groupBytes = 3 * d / 8, image->pixelsPerByte = 1, true);
    case 3:
        if (d == 1 || d == 2 || d == 4 || d == 8)
            return image->groupBytes = 1, image->pixelsPerByte = 8 / d, true;
        return false;
    case 4:
        return (d == 8 || d == 16) && (image->groupBytes = 2 * d / 8, image->pixelsPerByte = 1, true);
    case 6:
        return (d == 8 || d == 16) && (image->groupBytes = 4 * d / 8, image->pixelsPerByte = 1, true);
    default:
        return false;
    }
}

static int64_t PNG_RowBytes(const png_image_t &image, int64_t width)
{
    return (image.groupBytes * width + image.pixelsPerByte - 1) / image.pixelsPerByte;
}

// The Adam7 passes: first column, first row, column step, row step.
static const int png_adam7[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                    {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};

static int64_t PNG_PassSize(uint32_t size, int first, int step)
{
    return size > (uint32_t)first ? ((int64_t)size - first + step - 1) / step : 0;
}

// The inflated size the header implies (filter bytes included).
static int64_t PNG_ExpectedSize(const png_image_t &image)
{
    if (!image.interlace)
        return (PNG_RowBytes(image, image.width) + 1) * image.height;
    int64_t total = 0;
    for (const int *pass : png_adam7)
    {
        int64_t rowBytes = PNG_RowBytes(image, PNG_PassSize(image.width, pass[0], pass[2]));
        int64_t rows = PNG_PassSize(image.height, pass[1], pass[3]);
        if (rowBytes > 0)
            total += (rowBytes + 1) * rows;
    }
    return total;
}

// Gathers the run of IDAT chunks and inflates it into exactly expected bytes; null when the
// data is broken or inflates to any other size.
static uint8_t *PNG_InflateIDAT(const png_image_t &image, int64_t expected)
{
    png_chunk_t chunk;
    if (!PNG_FindChunk(image, 8, "IDAT", &chunk))
        return nullptr;
    int64_t first = chunk.data - 8 - image.file, total = 0, offset = first;
    while (PNG_ChunkAt(image, offset, &chunk) && !memcmp(chunk.type, "IDAT", 4))
    {
        total += chunk.length;
        offset = chunk.next;
    }
    // Deflate cannot expand data more than about 1032 times: a header claiming more than the
    // stream could hold is refused before any memory is taken for it.
    if (!PNG_ChunkAt(image, offset, &chunk) || total < 6 || total > PNG_MAX_INFLATED ||
        expected > total * 1032 + 1024)
        return nullptr;
    uint8_t *gathered = static_cast<uint8_t *>(re_services.Malloc((int)total));
    int64_t at = 0;
    for (offset = first; PNG_ChunkAt(image, offset, &chunk) && !memcmp(chunk.type, "IDAT", 4);
         offset = chunk.next)
    {
        memcpy(gathered + at, chunk.data, chunk.length);
        at += chunk.length;
    }
    // One byte beyond the expected size shows a stream that holds more than the header says.
    uint8_t *out = static_cast<uint8_t *>(re_services.Malloc((int)expected + 1));
    z_stream stream;
    memset(&stream, 0, sizeof(stream));
    bool ok = inflateInit2(&stream, -MAX_WBITS) == Z_OK;
    if (ok)
    {
        stream.next_in = gathered + 2;
        stream.avail_in = (uInt)(total - 6);
        stream.next_out = out;
        stream.avail_out = (uInt)expected + 1;
        int result = inflate(&stream, Z_FINISH);
        ok = result == Z_STREAM_END && (int64_t)stream.total_out == expected;
        inflateEnd(&stream);
    }
    re_services.Free(gathered);
    if (!ok)
    {
        re_services.Free(out);
        return nullptr;
    }
    return out;
}

static int PNG_Paeth(int a, int b, int c)
{
    int p = a + b - c;
    int pa = p > a ? p - a : a - p, pb = p > b ? p - b : b - p, pc = p > c ? p - c : c - p;
    if (pa <= pb && pa <= pc)
        return a;
    return pb <= pc ? b : c;
}

// Unfilters rows of rowBytes (each after its filter byte) in place.
static bool PNG_Unfilter(uint8_t *data, int64_t rows, int64_t rowBytes, int groupBytes)
{
    const uint8_t *previous = nullptr;
    for (int64_t r = 0; r < rows; r++)
    {
        uint8_t *row = data + r * (rowBytes + 1);
        uint8_t *x = row + 1;
        int64_t g = groupBytes < rowBytes ? groupBytes : rowBytes;
        switch (row[0])
        {
        case 0:
            break;
        case 1:
            for (int64_t i = g; i < rowBytes; i++)
                x[i] = (uint8_t)(x[i] + x[i - groupBytes]);
            break;
        case 2:
            if (previous)
                for (int64_t i = 0; i < rowBytes; i++)
                    x[i] = (uint8_t)(x[i] + previous[i]);
            break;
        case 3:
            for (int64_t i = 0; i < rowBytes; i++)
            {
                int a = i >= groupBytes ? x[i - groupBytes] : 0;
                int b = previous ? previous[i] : 0;
                x[i] = (uint8_t)(x[i] + (a + b) / 2);
            }
            break;
        case 4:
        {
            const uint8_t *above = previous;
            for (int64_t i = 0; i < rowBytes; i++)
            {
                int a = i >= groupBytes ? x[i - groupBytes] : 0;
                int b = above ? above[i] : 0;
                int c = above && i >= groupBytes ? above[i - groupBytes] : 0;
                x[i] = (uint8_t)(x[i] + PNG_Paeth(a, b, c));
            }
            break;
        }
        default:
            return false;
        }
        previous = x;
    }
    return true;
}

// One pixel from its sample bytes (s points at the group; for packed pixels sample is the
// unpacked value).
static void PNG_StorePixel(const png_image_t &image, const uint8_t *s, int sample, uint8_t *out)
{
    const uint8_t *t = image.transparent;
    bool deep = image.depth == 16;
    switch (image.colorType)
    {
    case 0:
    {
        if (image.depth < 8)
        {
            uint8_t v = (uint8_t)(sample * (255 / ((1 << image.depth) - 1)));
            out[0] = out[1] = out[2] = v;
            out[3] = image.hasTransparency && sample == t[1] ? 0 : 255;
        }
        else
        {
            out[0] = out[1] = out[2] = s[0];
            bool clear = deep ? s[0] == t[0] && s[1] == t[1] : s[0] == t[1];
            out[3] = image.hasTransparency && clear ? 0 : 255;
        }
        break;
    }
    case 2:
    {
        int step = deep ? 2 : 1;
        for (int c = 0; c < 3; c++)
            out[c] = s[c * step];
        bool clear = deep ? !memcmp(s, t, 6) : s[0] == t[1] && s[1] == t[3] && s[2] == t[5];
        out[3] = image.hasTransparency && clear ? 0 : 255;
        break;
    }
    case 3:
        memcpy(out, image.palette[image.depth < 8 ? sample : s[0]], 4);
        break;
    case 4:
        out[0] = out[1] = out[2] = s[0];
        out[3] = s[deep ? 2 : 1];
        break;
    default:
        for (int c = 0; c < 4; c++)
            out[c] = s[c * (deep ? 2 : 1)];
        break;
    }
}

// Converts rows of one pass (or the whole image) into the image at the pass positions.
static void PNG_StoreRows(const png_image_t &image, const uint8_t *data, int64_t columns, int64_t rows,
                          const int *pass, uint8_t *out)
{
    int64_t rowBytes = PNG_RowBytes(image, columns);
    for (int64_t r = 0; r < rows; r++)
    {
        const uint8_t *row = data + r * (rowBytes + 1) + 1;
        int64_t y = pass[1] + r * pass[3];
        for (int64_t column = 0; column < columns; column++)
        {
            int64_t x = pass[0] + column * pass[2];
            uint8_t *target = out + (y * image.width + x) * 4;
            if (image.pixelsPerByte == 1)
                PNG_StorePixel(image, row + column * image.groupBytes, 0, target);
            else
            {
                int bit = (int)(column % image.pixelsPerByte) * image.depth;
                int sample =
                    (row[column / image.pixelsPerByte] >> (8 - image.depth - bit)) & ((1 << image.depth) - 1);
                PNG_StorePixel(image, row, sample, target);
            }
        }
    }
}

static bool PNG_Decode(png_image_t &image, uint8_t *data, uint8_t *out)
{
    static const int whole[4] = {0, 0, 1, 1};
    if (!image.interlace)
    {
        if (!PNG_Unfilter(data, image.height, PNG_RowBytes(image, image.width), image.groupBytes))
            return false;
        PNG_StoreRows(image, data, image.width, image.height, whole, out);
        return true;
    }
    for (const int *pass : png_adam7)
    {
        int64_t columns = PNG_PassSize(image.width, pass[0], pass[2]);
        int64_t rows = PNG_PassSize(image.height, pass[1], pass[3]);
        int64_t rowBytes = PNG_RowBytes(image, columns);
        if (rowBytes == 0 || rows == 0)
            continue;
        if (!PNG_Unfilter(data, rows, rowBytes, image.groupBytes))
            return false;
        PNG_StoreRows(image, data, columns, rows, pass, out);
        data += (rowBytes + 1) * rows;
    }
    return true;
}

// Palette and transparency chunks; false when the file is refused.
static bool PNG_ReadColours(png_image_t &image, int64_t afterHeader)
{
    for (auto &entry : image.palette)
        entry[0] = entry[1] = entry[2] = 0, entry[3] = 255;
    memset(image.transparent, 255, sizeof(image.transparent));
    png_chunk_t chunk;
    int64_t from = afterHeader;
    if (image.colorType == 3)
    {
        if (!PNG_FindChunk(image, afterHeader, "PLTE", &chunk) || chunk.length % 3 || chunk.length > 768)
            return false;
        for (uint32_t i = 0; i < chunk.length / 3; i++)
            memcpy(image.palette[i], chunk.data + i * 3, 3);
        from = chunk.next;
    }
    if (!PNG_FindChunk(image, from, "tRNS", &chunk))
        return true;
    switch (image.colorType)
    {
    case 0:
    case 2:
    {
        // A chunk shorter than the sample it holds is ignored.
        uint32_t need = image.colorType == 0 ? 2 : 6;
        if (chunk.length < need)
            return true;
        memcpy(image.transparent, chunk.data, need);
        break;
    }
    case 3:
        if (chunk.length > 256)
            return false;
        for (uint32_t i = 0; i < chunk.length; i++)
            image.palette[i][3] = chunk.data[i];
        break;
    default:
        return false;
    }
    image.hasTransparency = true;
    return true;
}

void R_DecodePNG(const char *name, uint8_t **pixels, int *width, int *height)
{
    R_ClearImageOutputs(pixels, width, height);
    image_file_t file;
    if (!R_ReadImageFile(name, &file))
        return;
    png_image_t image = {};
    image.file = file.data;
    image.length = file.length;
    png_chunk_t header;
    if (image.length < 8 || memcmp(file.data, png_signature, 8) || !PNG_ChunkAt(image, 8, &header) ||
        memcmp(header.type, "IHDR", 4) || header.length != 13)
    {
        R_FreeImageFile(&file);
        return;
    }
    image.width = PNG_Be32(header.data);
    image.height = PNG_Be32(header.data + 4);
    image.depth = header.data[8];
    image.colorType = header.data[9];
    image.interlace = header.data[12];
    if (image.width == 0 || image.height == 0 || (uint64_t)image.width * image.height > 0x1FFFFFFF)
    {
        R_FreeImageFile(&file);
        re_services.Printf(PRINT_ALL, "^3%s: invalid image size\n", name);
        return;
    }
    uint8_t *data = nullptr;
    uint8_t *out = nullptr;
    bool ok = header.data[10] == 0 && header.data[11] == 0 && image.interlace <= 1 && PNG_Geometry(&image) &&
              PNG_ReadColours(image, header.next);
    int64_t expected = ok ? PNG_ExpectedSize(image) : 0;
    ok = ok && expected > 0 && expected <= PNG_MAX_INFLATED;
    if (ok)
        data = PNG_InflateIDAT(image, expected);
    if (data)
    {
        out = static_cast<uint8_t *>(re_services.Malloc((int)(image.width * image.height * 4)));
        ok = PNG_Decode(image, data, out);
        re_services.Free(data);
    }
    R_FreeImageFile(&file);
    if (!data || !ok)
    {
        if (out)
            re_services.Free(out);
        return;
    }
    R_SetImageOutputs(out, (int)image.width, (int)image.height, pixels, width, height);
}
