// The PNG decoder: chunks, raw inflate of the image data, the five row filters, the plain
// and Adam7 orders and every colour type and depth to RGBA.
#include "engine/renderer/back/image_decoders.h"
#include "engine/renderer/back/image_file.h"
#include "engine/renderer/shared/render_services.h"

#include <cstring>
#include <emmintrin.h>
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

// The image data being inflated a row at a time.
struct png_inflater_t
{
    z_stream stream;
    uint8_t *gathered;
    bool ended; // the stream has ended
};

// Gathers the run of IDAT chunks and starts inflating it; false when the run is broken or
// could not hold expected bytes.
static bool PNG_StartInflate(const png_image_t &image, int64_t expected, png_inflater_t *inflater)
{
    png_chunk_t chunk;
    if (!PNG_FindChunk(image, 8, "IDAT", &chunk))
        return false;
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
        return false;
    uint8_t *gathered = static_cast<uint8_t *>(re_services.Malloc((int)total));
    int64_t at = 0;
    for (offset = first; PNG_ChunkAt(image, offset, &chunk) && !memcmp(chunk.type, "IDAT", 4);
         offset = chunk.next)
    {
        memcpy(gathered + at, chunk.data, chunk.length);
        at += chunk.length;
    }
    memset(inflater, 0, sizeof(*inflater));
    if (inflateInit2(&inflater->stream, -MAX_WBITS) != Z_OK)
    {
        re_services.Free(gathered);
        return false;
    }
    inflater->gathered = gathered;
    inflater->stream.next_in = gathered + 2;
    inflater->stream.avail_in = (uInt)(total - 6);
    return true;
}

// Inflates exactly size bytes into out; false when the stream breaks or ends before them.
static bool PNG_InflateInto(png_inflater_t *inflater, uint8_t *out, int64_t size)
{
    z_stream &stream = inflater->stream;
    stream.next_out = out;
    stream.avail_out = (uInt)size;
    while (stream.avail_out > 0)
    {
        if (inflater->ended)
            return false;
        int result = inflate(&stream, Z_SYNC_FLUSH);
        if (result == Z_STREAM_END)
            inflater->ended = true;
        else if (result != Z_OK)
            return false;
    }
    return true;
}

// Ends the inflating; false unless the stream ended with the last byte taken (a stream that
// holds more than the header says is refused as one that holds less).
static bool PNG_EndInflate(png_inflater_t *inflater)
{
    bool ok = inflater->ended;
    if (!ok)
    {
        uint8_t beyond;
        inflater->stream.next_out = &beyond;
        inflater->stream.avail_out = 1;
        ok = inflate(&inflater->stream, Z_FINISH) == Z_STREAM_END && inflater->stream.avail_out == 1;
    }
    inflateEnd(&inflater->stream);
    re_services.Free(inflater->gathered);
    return ok;
}

static int PNG_Paeth(int a, int b, int c)
{
    int p = a + b - c;
    int pa = p > a ? p - a : a - p, pb = p > b ? p - b : b - p, pc = p > c ? p - c : c - p;
    if (pa <= pb && pa <= pc)
        return a;
    return pb <= pc ? b : c;
}

// The Paeth filter over four-byte groups, a pixel at a time in 16-bit lanes (the filter runs
// from each pixel to the next, so the pixel is what goes in parallel).
static void PNG_PaethGroups4(uint8_t *x, const uint8_t *above, int64_t rowBytes)
{
    const __m128i zero = _mm_setzero_si128();
    __m128i a = zero, c = zero;
    for (int64_t i = 0; i + 4 <= rowBytes; i += 4)
    {
        uint32_t word;
        memcpy(&word, above + i, 4);
        __m128i b = _mm_unpacklo_epi8(_mm_cvtsi32_si128((int)word), zero);
        memcpy(&word, x + i, 4);
        __m128i raw = _mm_unpacklo_epi8(_mm_cvtsi32_si128((int)word), zero);
        // p = a + b - c: |p - a| = |b - c|, |p - b| = |a - c|, |p - c| = |(b - c) + (a - c)|.
        __m128i toA = _mm_sub_epi16(b, c), toB = _mm_sub_epi16(a, c);
        __m128i toC = _mm_add_epi16(toA, toB);
        toA = _mm_max_epi16(toA, _mm_sub_epi16(zero, toA));
        toB = _mm_max_epi16(toB, _mm_sub_epi16(zero, toB));
        toC = _mm_max_epi16(toC, _mm_sub_epi16(zero, toC));
        __m128i notA = _mm_or_si128(_mm_cmpgt_epi16(toA, toB), _mm_cmpgt_epi16(toA, toC));
        __m128i cOverB = _mm_cmpgt_epi16(toB, toC);
        __m128i bOrC = _mm_or_si128(_mm_and_si128(cOverB, c), _mm_andnot_si128(cOverB, b));
        __m128i predictor = _mm_or_si128(_mm_and_si128(notA, bOrC), _mm_andnot_si128(notA, a));
        a = _mm_and_si128(_mm_add_epi16(raw, predictor), _mm_set1_epi16(0xFF));
        word = (uint32_t)_mm_cvtsi128_si32(_mm_packus_epi16(a, zero));
        memcpy(x + i, &word, 4);
        c = b;
    }
}

// Unfilters a row of rowBytes after its filter byte in place; previous is the row above
// unfiltered, or null for the first row. False for an unknown filter.
static bool PNG_UnfilterRow(uint8_t *row, const uint8_t *previous, int64_t rowBytes, int groupBytes)
{
    uint8_t *x = row + 1;
    int64_t g = groupBytes < rowBytes ? groupBytes : rowBytes;
    int filter = row[0];
    // Above the first row everything is zero: up adds nothing and Paeth predicts the left byte.
    if (!previous && filter == 2)
        return true;
    if (!previous && filter == 4)
        filter = 1;
    switch (filter)
    {
    case 0:
        break;
    case 1:
        for (int64_t i = g; i < rowBytes; i++)
            x[i] = (uint8_t)(x[i] + x[i - groupBytes]);
        break;
    case 2:
        for (int64_t i = 0; i < rowBytes; i++)
            x[i] = (uint8_t)(x[i] + previous[i]);
        break;
    case 3:
        if (!previous)
        {
            for (int64_t i = g; i < rowBytes; i++)
                x[i] = (uint8_t)(x[i] + x[i - groupBytes] / 2);
            break;
        }
        for (int64_t i = 0; i < g; i++)
            x[i] = (uint8_t)(x[i] + previous[i] / 2);
        for (int64_t i = g; i < rowBytes; i++)
            x[i] = (uint8_t)(x[i] + (x[i - groupBytes] + previous[i]) / 2);
        break;
    case 4:
        if (groupBytes == 4)
        {
            PNG_PaethGroups4(x, previous, rowBytes);
            break;
        }
        for (int64_t i = 0; i < g; i++)
            x[i] = (uint8_t)(x[i] + previous[i]); // Paeth of (0, b, 0) is b
        for (int64_t i = g; i < rowBytes; i++)
            x[i] = (uint8_t)(x[i] + PNG_Paeth(x[i - groupBytes], previous[i], previous[i - groupBytes]));
        break;
    default:
        return false;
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

// Converts one unfiltered row of a pass (or of the whole image) into the image at the pass
// positions.
static void PNG_StoreRow(const png_image_t &image, const uint8_t *row, int64_t columns, int64_t y,
                         const int *pass, uint8_t *out)
{
    uint8_t *target = out + (y * image.width + pass[0]) * 4;
    int64_t step = (int64_t)pass[2] * 4;
    if (image.depth == 8 && image.colorType == 6)
    {
        if (step == 4)
            memcpy(target, row, (size_t)columns * 4);
        else
            for (int64_t column = 0; column < columns; column++, target += step)
                memcpy(target, row + column * 4, 4);
        return;
    }
    if (image.depth == 8 && image.colorType == 2 && !image.hasTransparency)
    {
        for (int64_t column = 0; column < columns; column++, target += step, row += 3)
        {
            target[0] = row[0];
            target[1] = row[1];
            target[2] = row[2];
            target[3] = 255;
        }
        return;
    }
    for (int64_t column = 0; column < columns; column++, target += step)
    {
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

// Inflates, unfilters and stores the image row by row (each Adam7 pass in turn), so that the
// inflated data never has to be held whole. False when the data is broken or its size is not
// the one the header implies.
static bool PNG_Decode(png_image_t &image, png_inflater_t *inflater, uint8_t *out)
{
    static const int whole[1][4] = {{0, 0, 1, 1}};
    const int(*passes)[4] = image.interlace ? png_adam7 : whole;
    int passCount = image.interlace ? 7 : 1;
    // The widest row any pass has: the first pass's of a one-pixel-wide image, the whole width's
    // otherwise.
    int64_t widest = PNG_RowBytes(image, image.width) + 1;
    uint8_t *rows[2] = {static_cast<uint8_t *>(re_services.Malloc((int)widest)),
                        static_cast<uint8_t *>(re_services.Malloc((int)widest))};
    bool ok = true;
    for (int p = 0; p < passCount && ok; p++)
    {
        const int *pass = passes[p];
        int64_t columns = PNG_PassSize(image.width, pass[0], pass[2]);
        int64_t count = PNG_PassSize(image.height, pass[1], pass[3]);
        int64_t rowBytes = PNG_RowBytes(image, columns);
        if (rowBytes == 0 || count == 0)
            continue;
        for (int64_t r = 0; r < count && ok; r++)
        {
            uint8_t *row = rows[r & 1];
            const uint8_t *previous = r ? rows[(r - 1) & 1] + 1 : nullptr;
            ok = PNG_InflateInto(inflater, row, rowBytes + 1) &&
                 PNG_UnfilterRow(row, previous, rowBytes, image.groupBytes);
            if (ok)
                PNG_StoreRow(image, row + 1, columns, pass[1] + r * pass[3], pass, out);
        }
    }
    re_services.Free(rows[0]);
    re_services.Free(rows[1]);
    return ok;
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
    uint8_t *out = nullptr;
    bool ok = header.data[10] == 0 && header.data[11] == 0 && image.interlace <= 1 && PNG_Geometry(&image) &&
              PNG_ReadColours(image, header.next);
    int64_t expected = ok ? PNG_ExpectedSize(image) : 0;
    png_inflater_t inflater;
    ok = ok && expected > 0 && expected <= PNG_MAX_INFLATED && PNG_StartInflate(image, expected, &inflater);
    if (ok)
    {
        out = static_cast<uint8_t *>(re_services.Malloc((int)(image.width * image.height * 4)));
        ok = PNG_Decode(image, &inflater, out);
        ok = PNG_EndInflate(&inflater) && ok;
    }
    R_FreeImageFile(&file);
    if (!ok)
    {
        if (out)
            re_services.Free(out);
        return;
    }
    R_SetImageOutputs(out, (int)image.width, (int)image.height, pixels, width, height);
}
