// 8-bit paletted images: the LBM decoder, PCX and BMP through common/'s decoders, their file readers
// and the expansion to RGBA.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/byte_order.h"
#include "common/image_bmp.h"
#include "common/image_pcx.h"
#include "compiler/core/common_lib.h"
#include "compiler/core/images.h"
#include "compiler/core/output.h"
#include "compiler/core/vfs.h"

// Turns 8-bit indexed LBM, PCX and BMP files into a block of palette indexes plus a separate
// palette, or expands them to RGBA. A loader picks the decoder by extension, reads the file into
// memory and passes the buffer to FinishPalettedRead, which decodes it, frees it and makes an
// error fatal. The decoders work on memory alone and return null on success or an error text.
// Those texts come from PalettedFail, which drops partial results and writes into one static
// buffer, so a message lasts until the next failure and two threads must not fail at once. Blocks
// handed out belong to the caller.
constexpr int PALETTE_BYTES = IMAGE_PALETTE_BYTES;

static char palettedError[MAX_PRINT_TEXT];

// Releases what a decoder made so far and formats its error text.
__attribute__((format(printf, 3, 4))) static const char *PalettedFail(uint8_t **pixels, uint8_t **palette,
                                                                      const char *format, ...)
{
    // free accepts null, so a decoder can fail before it has allocated anything. Both pointers
    // must be null or heap blocks, which is why the decoders clear their outputs first. Nulling
    // them afterwards keeps a caller from freeing them again.
    free(*pixels);
    free(*palette);
    *pixels = *palette = nullptr;
    va_list args;
    va_start(args, format);
    vsnprintf(palettedError, sizeof(palettedError), format, args);
    va_end(args);
    return palettedError;
}

// LBM ----------------------------------------------------------------------------------------

// One PackBits row of width bytes from in (at most inSize bytes); returns the bytes used, or -1
// past the width (-2 past the input).
static long DecodePackBitsRow(const uint8_t *in, size_t inSize, uint8_t *out, int width)
{
    // pos never passes inSize and filled never passes width, because each run is checked before it
    // is copied. A run may not cross into the next row, so the caller can start the next row at
    // the returned offset.
    size_t pos = 0;
    int filled = 0;
    while (filled < width)
    {
        if (pos >= inSize)
            return -2;
        int n = in[pos++];
        // A control byte above 128 repeats the next byte 257 - n times: 255 gives 2 copies and 129
        // gives 128. Below 128, n + 1 literal bytes follow: 0 copies 1 and 127 copies 128. The
        // value 128 matches neither branch and is skipped as a no-op.
        if (n > 128)
        {
            int count = 257 - n;
            if (pos >= inSize)
                return -2;
            if (filled + count > width)
                return -1;
            memset(out + filled, in[pos++], static_cast<size_t>(count));
            filled += count;
        }
        else if (n < 128)
        {
            int count = n + 1;
            // Compared by subtraction, which cannot wrap because pos is at most inSize here.
            if (inSize - pos < static_cast<size_t>(count))
                return -2;
            if (filled + count > width)
                return -1;
            memcpy(out + filled, in + pos, static_cast<size_t>(count));
            pos += static_cast<size_t>(count);
            filled += count;
        }
    }
    return static_cast<long>(pos);
}

// Walks the chunks of an IFF form: BMHD gives the size and compression, CMAP the palette and BODY
// the indexes. BMHD has to come before BODY, while CMAP may stand on either side of it. Other
// chunks are skipped by their length. On failure the size outputs stay 0 and both blocks are
// released.
const char *DecodeLBM(const uint8_t *data, size_t size, const char *name, uint8_t **pixels, uint8_t **palette,
                      int *width, int *height)
{
    *pixels = *palette = nullptr;
    *width = *height = 0;
    if (size < 12 || memcmp(data, "FORM", 4))
        return PalettedFail(pixels, palette, "No FORM ID at start of file!\n");
    // The length field does not count the 8 bytes of id and length, hence the 8 added below. Odd
    // lengths are rounded up to the padded size, so 7 becomes 8, and 1ull makes the sum 64 bits
    // wide so that the largest length does not wrap.
    size_t formLength = (BE_Read32(data + 4) + 1ull) & ~1ull;
    const uint8_t *type = data + 8;
    if (memcmp(type, "ILBM", 4) && memcmp(type, "PBM ", 4))
        return PalettedFail(pixels, palette, "Unrecognized form type: %c%c%c%c\n", type[0], type[1], type[2],
                            type[3]);

    size_t end = 8 + formLength < size ? 8 + formLength : size; // the form, as far as the file holds it
    size_t pos = 12;
    int w = 0, h = 0, compression = 0;
    bool haveHeader = false;
    // A chunk header takes 8 bytes; a shorter remainder at the end of the form is ignored.
    while (pos + 8 <= end)
    {
        const uint8_t *id = data + pos;
        size_t length = BE_Read32(data + pos + 4);
        pos += 8;
        // pos is at most end here, so the subtraction cannot wrap, and a huge claimed length is
        // refused before chunk is read.
        if (length > end - pos)
            return PalettedFail(pixels, palette, "LBM file %s was malformed", name);
        const uint8_t *chunk = data + pos;
        if (!memcmp(id, "BMHD", 4))
        {
            if (length < 20)
                return PalettedFail(pixels, palette, "LBM file %s was malformed", name);
            w = BE_Read16(chunk);
            h = BE_Read16(chunk + 2);
            compression = chunk[10]; // after origin x, y, planes and masking
            if (w > MAX_IMAGE_DIMENSION || h > MAX_IMAGE_DIMENSION)
                return PalettedFail(pixels, palette, "LBM file %s was malformed", name);
            haveHeader = true;
        }
        else if (!memcmp(id, "CMAP", 4))
        {
            // A repeated CMAP reuses the block, and the later map replaces the earlier one.
            // Clearing it first leaves the colours beyond a short map at zero: 48 bytes set 16
            // colours and the rest stay black.
            if (!*palette)
                *palette = static_cast<uint8_t *>(safe_malloc(PALETTE_BYTES));
            memset(*palette, 0, PALETTE_BYTES);
            memcpy(*palette, chunk, length < PALETTE_BYTES ? length : PALETTE_BYTES);
        }
        else if (!memcmp(id, "BODY", 4))
        {
            // ILBM passes the form check above but is refused here, since its body holds bit
            // planes and the code below expects one byte for each pixel.
            if (memcmp(type, "PBM ", 4))
                return PalettedFail(pixels, palette, "%s is an interlaced LBM, not packed", name);
            if (!haveHeader)
                return PalettedFail(pixels, palette, "LBM file %s was malformed", name);
            // A body too short for the image is refused before the image is allocated: a plain row
            // takes its width, and PackBits makes at most 128 bytes of every 2.
            size_t imageBytes = static_cast<size_t>(w) * h;
            // A 1000-byte PackBits body can make at most 500 * 128 = 64000 pixels, so a 320 x 200
            // image just passes this test and a larger one fails. Any compression value other than
            // 1 is read as plain rows.
            size_t mostBytes = compression == 1 ? length / 2 * 128 : length;
            if (mostBytes < imageBytes)
                return PalettedFail(pixels, palette, "LBM file %s was malformed", name);
            // A second BODY replaces the first, whose block would otherwise leak. The extra byte
            // in the new request keeps it above zero for an image without pixels, so the check for
            // a missing BODY still sees a block.
            free(*pixels);
            *pixels = static_cast<uint8_t *>(safe_malloc(imageBytes + 1));
            size_t in = 0;
            for (int y = 0; y < h; y++)
            {
                uint8_t *row = *pixels + static_cast<size_t>(y) * w;
                if (compression == 1)
                {
                    // The row decoder sees just what is left of this chunk, so a damaged row
                    // cannot read into the next one. The two negative results are kept apart for
                    // the sake of their different messages.
                    long used = DecodePackBitsRow(chunk + in, length - in, row, w);
                    if (used == -1)
                        return PalettedFail(pixels, palette, "Decompression exceeded width!\n");
                    if (used < 0)
                        return PalettedFail(pixels, palette, "LBM file %s was malformed", name);
                    in += static_cast<size_t>(used);
                }
                else
                {
                    // in is held to length by the clamp below, so this subtraction cannot wrap.
                    if (length - in < static_cast<size_t>(w))
                        return PalettedFail(pixels, palette, "LBM file %s was malformed", name);
                    memcpy(row, chunk + in, static_cast<size_t>(w));
                    in += static_cast<size_t>((w + 1) & ~1); // rows are padded to even length
                    // The last row may lack its pad byte. With width 5 and two rows in 11 bytes,
                    // the second row starts at 6 and moves in to 12, which is cut back to 11.
                    if (in > length)
                        in = length;
                }
            }
        }
        // Chunks start at even offsets, so a length of 5 advances 6. This may put pos one past end
        // when the final pad byte is absent, and the loop condition then ends the walk.
        pos += (length + 1) & ~static_cast<size_t>(1);
    }
    // Reached without a BODY chunk, so there is no image to hand out.
    if (!*pixels)
        return PalettedFail(pixels, palette, "LBM file %s was malformed", name);
    // A missing CMAP is not an error: the image gets a palette of zeros.
    if (!*palette)
        *palette = static_cast<uint8_t *>(calloc(PALETTE_BYTES, 1));
    *width = w;
    *height = h;
    return nullptr;
}

// PCX and BMP: common/'s decoders with the compiler's reading and messages. ---------------

// The palette as a block of its own, as the readers hand it out.
static uint8_t *CopyPalette(const uint8_t *palette)
{
    // A separate block lets a caller keep the pixels and free the palette, or the reverse, as
    // FinishPalettedRead does.
    uint8_t *copy = static_cast<uint8_t *>(safe_malloc(PALETTE_BYTES));
    memcpy(copy, palette, PALETTE_BYTES);
    return copy;
}

const char *DecodePCX(const uint8_t *data, size_t size, const char *name, uint8_t **pixels, uint8_t **palette,
                      int *width, int *height)
{
    *pixels = *palette = nullptr;
    *width = *height = 0;
    // Lines as long as the header says, edges of the format's 640 x 480 at most.
    const pcx_options_t options = {CompilerImagePolicy(640, 480), true, false};
    pcx_image_t image;
    pcx_fault_t fault = PCX_Decode(data, size, options, &image);
    // A bad header has a text of its own, and the other faults share one. The outputs are still
    // null here, so PalettedFail has nothing to release.
    if (fault == PCX_BAD_HEADER)
        return PalettedFail(pixels, palette, "Bad pcx file %s", name);
    if (fault != PCX_OK)
        return PalettedFail(pixels, palette, "PCX file %s was malformed", name);
    *pixels = image.pixels;
    *palette = CopyPalette(image.palette);
    *width = image.width;
    *height = image.height;
    return nullptr;
}

// The compiler's text of a BMP fault.
static const char *BmpFaultText(bmp_fault_t fault, const char *name, uint8_t **pixels, uint8_t **palette)
{
    // Different faults may share a text: the three about depth all read as not being 8 bit. The
    // block pointers are passed through for PalettedFail alone.
    switch (fault)
    {
    case BMP_SIGNATURE:
        return PalettedFail(pixels, palette, "%s is not a bmp file", name);
    case BMP_HEADER_SIZE:
        return PalettedFail(pixels, palette, "%s had strange struct size", name);
    case BMP_COMPRESSED:
        return PalettedFail(pixels, palette, "%s was not an uncompressed image", name);
    case BMP_PLANES:
        return PalettedFail(pixels, palette, "%s was not a single plane image", name);
    case BMP_LOW_DEPTH:
    case BMP_DEPTH:
    case BMP_NOT_INDEXED:
        return PalettedFail(pixels, palette, "%s was not an 8 bit image", name);
    case BMP_SIZE:
        return PalettedFail(pixels, palette, "%s has an invalid image size", name);
    default: // short headers, a pixel data offset past the end, rows missing
        return PalettedFail(pixels, palette, "Unexpected buffer end");
    }
}

const char *DecodeBMP(const uint8_t *data, size_t size, const char *name, uint8_t **pixels, uint8_t **palette,
                      int *width, int *height)
{
    *pixels = *palette = nullptr;
    *width = *height = 0;
    // Both header sizes, 8 bits only, padded rows; a short palette is taken as far as the file holds it.
    // Output rows keep the file's bottom-up order; top-down files are reversed.
    bmp_options_t options = {};
    options.policy = CompilerImagePolicy(MAX_IMAGE_DIMENSION, MAX_IMAGE_DIMENSION);
    options.coreHeader = true;
    options.indexedOnly = true;
    options.checkPlanes = true;
    options.paddedRows = true;
    options.honourTopDown = true;
    // The first output row is thus the bottom of the picture, whereas DecodeTGA puts the top row
    // first. Code that handles both formats has to allow for this.
    options.bottomRowFirst = true;
    bmp_image_t image;
    bmp_fault_t fault = BMP_Decode(data, size, options, &image);
    if (fault != BMP_OK)
        return BmpFaultText(fault, name, pixels, palette);
    *pixels = image.pixels;
    *palette = CopyPalette(image.palette);
    *width = image.width;
    *height = image.height;
    return nullptr;
}

// File readers -------------------------------------------------------------------------------

typedef const char *(*paletted_decoder_t)(const uint8_t *, size_t, const char *, uint8_t **, uint8_t **,
                                          int *, int *);

// Decodes a loaded buffer, hands out what the caller asked for and makes any error fatal.
static void FinishPalettedRead(paletted_decoder_t decode, uint8_t *buffer, size_t length, const char *path,
                               uint8_t **pixels, uint8_t **palette, int *width, int *height)
{
    // Decoding goes into locals because the caller's pointers may be null, while the decoders
    // write through theirs unconditionally.
    uint8_t *p = nullptr, *pal = nullptr;
    int w = 0, h = 0;
    const char *error = decode(buffer, length, path, &p, &pal, &w, &h);
    // Freed before the error is looked at, so both outcomes release it. The message is held in
    // palettedError, not in this buffer.
    free(buffer);
    if (error)
        FatalError("%s", error);
    // A null output pointer means the caller does not want that part, so its block is freed here
    // instead of leaking.
    if (pixels)
        *pixels = p;
    else
        free(p);
    if (palette)
        *palette = pal;
    else
        free(pal);
    if (width)
        *width = w;
    if (height)
        *height = h;
}

// LBM from the real file system.
static void LoadLBM(const char *path, uint8_t **pixels, uint8_t **palette, int *width, int *height)
{
    void *buffer = nullptr;
    int length = LoadWholeFile(path, &buffer);
    FinishPalettedRead(DecodeLBM, static_cast<uint8_t *>(buffer), static_cast<size_t>(length), path, pixels,
                       palette, width, height);
}

// Reads the first copy of path found and decodes it; readError (with the path) when none is found.
__attribute__((format(printf, 2, 0))) static void LoadIndexedPaletted(paletted_decoder_t decode,
                                                                      const char *readError, const char *path,
                                                                      uint8_t **pixels, uint8_t **palette,
                                                                      int *width, int *height)
{
    uint8_t *buffer = nullptr;
    int length = LoadFileByIndex(path, &buffer, 0);
    // readError serves as the format string, so it must take exactly one string argument, the
    // path. An empty file is not a read failure and goes on to the decoder.
    if (length < 0)
        FatalError(readError, path);
    FinishPalettedRead(decode, buffer, static_cast<size_t>(length), path, pixels, palette, width, height);
}

void LoadPCX(const char *path, uint8_t **pixels, uint8_t **palette, int *width, int *height)
{
    LoadIndexedPaletted(DecodePCX, "LoadPCX: Couldn't read %s", path, pixels, palette, width, height);
}

void LoadBMP(const char *path, uint8_t **pixels, uint8_t **palette, int *width, int *height)
{
    LoadIndexedPaletted(DecodeBMP, "Couldn't read %s", path, pixels, palette, width, height);
}

void LoadPalettedImage(const char *path, uint8_t **pixels, uint8_t **palette, int *width, int *height)
{
    char ext[MAX_OS_PATH];
    // The last dot of the whole path counts, even one in a directory name: "art.d/wall" yields
    // "d/wall", which matches no format and is fatal.
    const char *dot = strrchr(path, '.');
    snprintf(ext, sizeof(ext), "%s", dot ? dot + 1 : "");
    if (!StrCaseCompare(ext, "lbm"))
        LoadLBM(path, pixels, palette, width, height);
    else if (!StrCaseCompare(ext, "pcx"))
        LoadPCX(path, pixels, palette, width, height);
    else if (!StrCaseCompare(ext, "bmp"))
        LoadBMP(path, pixels, palette, width, height);
    else
        FatalError("%s doesn't have a known image extension", path);
}

// Unlike the paletted loaders, this needs all three output pointers to be non-null, as it writes
// through them unchecked.
void LoadRGBAImage(const char *path, uint8_t **pixels, int *width, int *height)
{
    const char *dot = strrchr(path, '.');
    if (dot && !StrCaseCompare(dot + 1, "tga"))
    {
        LoadTGAFile(path, pixels, width, height);
        return;
    }
    uint8_t *indexes = nullptr, *palette = nullptr;
    int w = 0, h = 0;
    LoadPalettedImage(path, &indexes, &palette, &w, &h);
    size_t count = static_cast<size_t>(w) * h;
    // Four bytes for each index: 64 x 64 gives 4096 indexes and 16384 bytes, plus one so that an
    // empty image still asks for a block.
    uint8_t *out = static_cast<uint8_t *>(safe_malloc(count * 4 + 1));
    Image_ExpandPaletted(indexes, count, palette, out);
    free(indexes);
    free(palette);
    *pixels = out;
    *width = w;
    *height = h;
}
