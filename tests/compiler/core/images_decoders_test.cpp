// Image decoders against independent producers: byte fixtures (TGA, BMP, PCX, LBM, DDS), libpng and libjpeg.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include <png.h>

#include "compiler/core/images.h"
#include "tests/compiler/support/fatal_test.h"
#include "tests/common/support/image_fixtures.h"

namespace
{

// Feeds in-memory image files to the decoders and checks pixels, sizes and error text against
// fixtures, hand-worked values or reference decodes. Small wrappers call a decoder, copy its
// malloc'ed buffers into a value struct and free them, so the tests compare plain vectors and
// strings. The tests go format by format, first good files, then copies with chosen bytes changed
// or cut off. Two closing tests span several formats: one tries shortened and bit-flipped copies,
// the other measures allocations through sanitizer hooks and two shared globals that are switched
// on around a single decode.
struct decoded_t
{
    // Four bytes per pixel, in R, G, B, A order; empty when the decoder handed back no buffer.
    bytes_t pixels;
    int width = 0, height = 0;
    std::string error; // empty when it decoded
};

// Takes ownership of a decoder's malloc'ed buffer and turns the raw outputs into a decoded_t.
// Width and height are copied even when pixels is null, so a decoder has to set both when it fails
// too; the tests for refused files rely on reading 0 there.
decoded_t Own(uint8_t *pixels, int width, int height, const char *error)
{
    decoded_t d;
    d.width = width;
    d.height = height;
    // The size is widened before the multiplication, so width * height * 4 is not computed in int.
    if (pixels)
        d.pixels.assign(pixels, pixels + static_cast<size_t>(width) * height * 4);
    // free accepts null, so the refused path needs no branch of its own.
    free(pixels);
    if (error)
        d.error = error;
    return d;
}

// Success shows as a null error from DecodeTGA, which Own turns into an empty string.
decoded_t Tga(const bytes_t &file)
{
    uint8_t *p = nullptr;
    int w, h;
    // The name given here comes back inside some messages, so the expected texts below contain
    // t.tga.
    const char *error = DecodeTGA(file.data(), file.size(), "t.tga", &p, &w, &h);
    return Own(p, w, h, error);
}

// LoadPNGBuffer reports failure through a null pixel pointer; the word "refused" is made up here
// so that an empty error means success as in the other wrappers. The loader's own warning goes to
// stdout, where a test can capture it.
decoded_t Png(const bytes_t &file)
{
    uint8_t *p = nullptr;
    int w, h;
    LoadPNGBuffer(file.data(), file.size(), &p, &w, &h);
    return Own(p, w, h, p ? nullptr : "refused");
}

// Here a non-zero result means failure, the reverse of a boolean success, and the text arrives in
// a buffer owned by the caller.
decoded_t Jpg(const bytes_t &file)
{
    uint8_t *p = nullptr;
    int w, h;
    char message[256];
    int result = LoadJPGBuff(file.data(), file.size(), &p, &w, &h, message, sizeof(message));
    // The message is read only after a failure, so its content after a success does not matter.
    decoded_t d = Own(p, w, h, result ? message : nullptr);
    // The return value and the buffer must agree: an error with pixels, or a success without them,
    // fails whichever test called this.
    EXPECT_EQ(result != 0, d.pixels.empty());
    return d;
}

// Hands out the loader's return value when asked, because the unsupported-format warning prints
// that number and a test matches the two.
decoded_t Dds(const bytes_t &file, int *format = nullptr)
{
    uint8_t *p = nullptr;
    int w, h;
    int f = LoadDDSBuffer(file.data(), file.size(), &p, &w, &h);
    if (format)
        *format = f;
    return Own(p, w, h, p ? nullptr : "refused");
}

// Paletted decodes: indexes (one byte per pixel) and the 768-byte palette.
struct paletted_t
{
    bytes_t indexes, palette;
    int width = 0, height = 0;
    std::string error;
};

// The signature shared by DecodeBMP, DecodePCX and DecodeLBM: data, size, name, then the outputs
// for indexes, palette, width and height. A null result means success, otherwise it is the
// message.
typedef const char *(*paletted_fn)(const uint8_t *, size_t, const char *, uint8_t **, uint8_t **, int *,
                                   int *);

// Judges success by the returned message alone and frees both buffers on either path. The name
// passed is "img", which is why that word stands in the expected messages.
paletted_t Paletted(paletted_fn decode, const bytes_t &file)
{
    paletted_t d;
    uint8_t *p = nullptr, *pal = nullptr;
    const char *error = decode(file.data(), file.size(), "img", &p, &pal, &d.width, &d.height);
    if (error)
    {
        d.error = error;
        // A refused file must leave neither buffer behind, not even one allocated before the fault
        // was found.
        EXPECT_EQ(p, nullptr);
        EXPECT_EQ(pal, nullptr);
    }
    else
    {
        d.indexes.assign(p, p + static_cast<size_t>(d.width) * d.height);
        // Reads a full 256 entries of three bytes, so a decoder must allocate all 768 even when
        // the file stores fewer colours.
        d.palette.assign(pal, pal + 768);
    }
    free(p);
    free(pal);
    return d;
}

// A palette in which no two entries are alike, so a shifted or swapped entry shows. Bytes step by
// 7 and wrap at 256: 1, 8, 15 and so on, with byte 37 being 260 - 256 = 4. The sequence repeats
// after 256 bytes, which is not a multiple of three, so the 256 triples still differ.
bytes_t Palette()
{
    bytes_t pal(768);
    for (int i = 0; i < 768; i++)
        pal[i] = static_cast<uint8_t>(i * 7 + 1);
    return pal;
}

// Index pattern 0, 31, 62, 94, 125 and on, modulo 256. Neighbours differ by 31 or 32, so it holds
// no runs; tests of packed formats write equal values in themselves.
bytes_t Indexes(int width, int height)
{
    bytes_t out(static_cast<size_t>(width) * height);
    for (size_t i = 0; i < out.size(); i++)
        out[i] = static_cast<uint8_t>((i * 31 + i / 3) & 255);
    return out;
}

// Rows of an index image in reverse order (bottom row first).
bytes_t FlipRows(const bytes_t &rows, int width, int height, int bytesPerPixel = 1)
{
    bytes_t out(rows.size());
    // Whole rows move and the bytes inside a row keep their order. For 3 x 2 pixels of 4 bytes the
    // stride is 12, so row 0 lands at offset 12 and row 1 at offset 0.
    size_t stride = static_cast<size_t>(width) * bytesPerPixel;
    for (int y = 0; y < height; y++)
        memcpy(&out[stride * (height - 1 - y)], &rows[stride * y], stride);
    return out;
}

// TGA -------------------------------------------------------------------------------------

// The pixel forms and runs are common/'s (tests/common/image_decoders_test.cpp); the compiler turns
// top-down files over, so that a top-down file and the same image stored bottom-up decode alike.
TEST(ImageTGA, TopDownFilesDecodeTopRowFirst)
{
    // Unequal sides, so that swapped dimensions or a wrong stride cannot pass.
    const int w = 7, h = 5;
    const bytes_t rgba = PatternRGBA(w, h);
    // Type 2 stores raw pixels and type 10 run-length packets; row order has to be handled in
    // both.
    for (int type : {2, 10})
        for (bool topDown : {false, true})
        {
            SCOPED_TRACE("type " + std::to_string(type) + (topDown ? " top-down" : " bottom-up"));
            decoded_t d = Tga(MakeTGA(w, h, rgba, type, 32, topDown, 3));
            ASSERT_EQ(d.error, "");
            EXPECT_EQ(d.width, w);
            EXPECT_EQ(d.height, h);
            // One expected image serves all four files, so neither packing nor stored row order
            // may show in the result.
            EXPECT_EQ(d.pixels, rgba);
        }
}

TEST(ImageTGA, BadFilesAreRefusedWithTheirMessage)
{
    const bytes_t good = MakeTGA(4, 4, PatternRGBA(4, 4), 2, 32, false);
    // One flat colour gives the run-length form equal pixels to pack, for the truncated run case.
    const bytes_t goodRle = MakeTGA(4, 4, bytes_t(64, 9), 10, 24, false);
    struct row_t
    {
        const char *what;
        bytes_t file;
        const char *message;
    };
    // Takes the file by value, so good stays intact and calls can be nested to change two bytes.
    auto with = [](bytes_t file, size_t at, uint8_t value)
    {
        file[at] = value;
        return file;
    };
    // Offsets into the 18-byte header: 0 is the id length, 1 the colour map flag, 2 the type, 12
    // to 15 width and height with the low byte first, 16 the bits per pixel. The "huge" row sets
    // only the high bytes, so both sides become 0xFF04 = 65284. The first row keeps 17 bytes, one
    // short of a header.
    const row_t rows[] = {
        {"short header", bytes_t(good.begin(), good.begin() + 17), "LoadTGA: header too short (t.tga)\n"},
        {"type 1", with(good, 2, 1),
         "LoadTGA: Only type 2 (RGB), 3 (gray), and 10 (RGB) TGA images supported\n"},
        {"colour map", with(good, 1, 1), "LoadTGA: colormaps not supported\n"},
        {"16 bits", with(good, 16, 16), "LoadTGA: Only 32 or 24 bit images supported (no colormaps)\n"},
        {"grey 16 bits", with(with(good, 2, 3), 16, 16),
         "LoadTGA: illegal pixel_size '16' in file 't.tga'\n"},
        {"grey 0 bits", with(with(good, 2, 3), 16, 0), "LoadTGA: illegal pixel_size '0' in file 't.tga'\n"},
        {"zero width", with(with(good, 12, 0), 13, 0), "LoadTGA: t.tga has an invalid image size\n"},
        {"huge", with(with(good, 13, 0xFF), 15, 0xFF), "LoadTGA: t.tga has an invalid image size\n"},
        {"id past the end", with(good, 0, 255), "LoadTGA: header too short (t.tga)\n"},
        {"truncated raw", bytes_t(good.begin(), good.end() - 1), "LoadTGA: file truncated (t.tga)\n"},
        {"truncated run", bytes_t(goodRle.begin(), goodRle.end() - 1), "LoadTGA: file truncated (t.tga)\n"},
    };
    for (const row_t &row : rows)
    {
        decoded_t d = Tga(row.file);
        EXPECT_EQ(d.error, row.message) << row.what;
        EXPECT_TRUE(d.pixels.empty()) << row.what;
        // The size must read 0 as well, even where the header held a valid one before the fault
        // was met.
        EXPECT_EQ(d.width, 0) << row.what;
    }
}

TEST(ImageTGA, LoadTGAStopsTheCompilerOnAnError)
{
    bytes_t file = MakeTGA(2, 2, PatternRGBA(2, 2), 2, 24, false);
    // Type 9 is not among the supported types 2, 3 and 10.
    file[2] = 9;
    uint8_t *p;
    int w, h;
    // Where DecodeTGA returns its message, LoadTGA ends in a fatal error with it. The expected
    // text is a pattern, so the parentheses are escaped.
    EXPECT_FATAL(LoadTGA(file.data(), file.size(), "x.tga", &p, &w, &h), "Only type 2 \\(RGB\\)");
}

TEST(ImageTGA, WriteTGA32WritesTheHeaderAndBGRAInMemoryOrder)
{
    bytes_t rgba = PatternRGBA(3, 2);
    WriteTGA32("out.tga", rgba.data(), 3, 2);
    FILE *f = fopen("out.tga", "rb");
    ASSERT_NE(f, nullptr);
    // One byte more than the expected 42, so a file that is too long reads as 43 and fails the
    // size check instead of being cut to fit.
    bytes_t file(18 + 24 + 1);
    file.resize(fread(file.data(), 1, file.size(), f));
    fclose(f);
    ASSERT_EQ(file.size(), 18u + 24u);
    // Everything not set below must be zero, including the descriptor in byte 17, whose clear
    // origin bit means bottom-up. Width 3 and height 2 fit in their low bytes.
    bytes_t header(18, 0);
    header[2] = 2;
    header[12] = 3;
    header[14] = 2;
    header[16] = 32;
    EXPECT_EQ(bytes_t(file.begin(), file.begin() + 18), header);
    // Six pixels; red and blue change places between memory and file, green and alpha stay.
    for (int i = 0; i < 6; i++)
    {
        EXPECT_EQ(file[18 + i * 4 + 0], rgba[i * 4 + 2]);
        EXPECT_EQ(file[18 + i * 4 + 1], rgba[i * 4 + 1]);
        EXPECT_EQ(file[18 + i * 4 + 2], rgba[i * 4 + 0]);
        EXPECT_EQ(file[18 + i * 4 + 3], rgba[i * 4 + 3]);
    }
    // Read back, the rows come out turned over (the header says bottom-up).
    decoded_t d = Tga(file);
    EXPECT_EQ(d.pixels, FlipRows(rgba, 3, 2, 4));
    remove("out.tga");
}

// BMP, PCX, LBM ---------------------------------------------------------------------------

TEST(ImageBMP, BothHeadersAndBothRowOrdersGiveBottomUpRows)
{
    const bytes_t pal = Palette();
    for (int width : {4, 3}) // 3: rows carry padding
        for (int headerSize : {40, 12})
            for (bool topDown : {false, true})
            {
                SCOPED_TRACE(std::to_string(width) + " wide, header " + std::to_string(headerSize) +
                             (topDown ? ", top-down" : ", bottom-up"));
                const int h = 5;
                bytes_t indexes = Indexes(width, h); // top row first
                paletted_t d = Paletted(DecodeBMP, MakeBMP8(width, h, indexes, pal, headerSize, topDown));
                ASSERT_EQ(d.error, "");
                EXPECT_EQ(d.width, width);
                EXPECT_EQ(d.height, h);
                // Whichever way the file stores its rows, the bottom row comes out first. Callers
                // depend on this single order, so the expectation does not look at topDown.
                EXPECT_EQ(d.indexes, FlipRows(indexes, width, h));
                EXPECT_EQ(d.palette, pal);
            }
}

TEST(ImageBMP, ShortPaletteIsTakenAsPresentAndBadFilesAreRefused)
{
    // Two colours only, six bytes in place of 768.
    bytes_t small = {10, 20, 30, 40, 50, 60};
    paletted_t d = Paletted(DecodeBMP, MakeBMP8(2, 2, {0, 1, 1, 0}, small, 40, false, true));
    ASSERT_EQ(d.error, "");
    // Only the stored entries are checked; the content of the other 254 is left open.
    EXPECT_EQ(bytes_t(d.palette.begin(), d.palette.begin() + 6), small);

    const bytes_t good = MakeBMP8(4, 4, Indexes(4, 4), Palette(), 40, false);
    auto with = [](bytes_t file, size_t at, uint8_t value)
    {
        file[at] = value;
        return file;
    };
    struct row_t
    {
        bytes_t file;
        const char *message;
    };
    // Offsets with the low byte first: 10 to 13 is the pixel data offset, 14 the header size, 18
    // the width, 26 the planes, 28 the bits per pixel, 30 the compression. Setting byte 12 to 0x40
    // adds 0x400000 to the data offset, far beyond this small file. Size 41 is neither of the two
    // known headers.
    const row_t rows[] = {
        {with(good, 0, 'X'), "img is not a bmp file"},
        {with(good, 14, 41), "img had strange struct size"},
        {with(good, 26, 2), "img was not a single plane image"},
        {with(good, 28, 24), "img was not an 8 bit image"},
        {with(good, 30, 1), "img was not an uncompressed image"}, // run-length data is not read as pixels
        {bytes_t(good.begin(), good.end() - 1), "Unexpected buffer end"},
        {bytes_t(good.begin(), good.begin() + 20), "Unexpected buffer end"},
        {with(good, 12, 0x40), "Unexpected buffer end"}, // pixel data offset past the end
        {with(with(good, 18, 0), 19, 0), "img has an invalid image size"},
    };
    for (const row_t &row : rows)
        EXPECT_EQ(Paletted(DecodeBMP, row.file).error, row.message);
}

TEST(ImagePCX, DecodesRunsAndRefusesBadFiles)
{
    const int w = 9, h = 4;
    bytes_t indexes = Indexes(w, h);
    // Fills row 1 exactly. In PCX a byte with both top bits set is a run count, and 200 is 0xC8,
    // so even a single pixel of that value has to be written as a run.
    for (int i = 0; i < 9; i++)
        indexes[9 + i] = 200; // a run, and values that need a run byte
    const bytes_t pal = Palette();
    const bytes_t good = MakePCX(w, h, indexes, pal);
    paletted_t d = Paletted(DecodePCX, good);
    ASSERT_EQ(d.error, "");
    EXPECT_EQ(d.width, w);
    EXPECT_EQ(d.height, h);
    EXPECT_EQ(d.indexes, indexes);
    EXPECT_EQ(d.palette, pal);

    // A fresh copy is changed for each case below, so one refusal cannot hide another.
    bytes_t wide = good;
    wide[8] = 0x80;
    wide[9] = 0x02; // maximum x 640
    EXPECT_EQ(Paletted(DecodePCX, wide).error, "Bad pcx file img");
    bytes_t version = good;
    version[1] = 3;
    EXPECT_EQ(Paletted(DecodePCX, version).error, "Bad pcx file img");
    bytes_t planes = good;
    planes[65] = 3; // a true-colour PCX: its planes are no palette indexes
    EXPECT_EQ(Paletted(DecodePCX, planes).error, "Bad pcx file img");
    // Unlike the cases around it this one must decode: the marker byte just before the palette is
    // not checked.
    bytes_t marker = good;
    marker[marker.size() - 769] = 11; // the palette is the last 768 bytes, marked or not
    EXPECT_EQ(Paletted(DecodePCX, marker).error, "");
    // Keeps the 128-byte header and 12 bytes of pixel data, too few for the 36 pixels. Appending
    // the palette means the file fails for its pixels and not for a missing palette.
    bytes_t cut(good.begin(), good.begin() + 140);
    cut.insert(cut.end(), pal.begin(), pal.end()); // palette present, pixel data short
    EXPECT_EQ(Paletted(DecodePCX, cut).error, "PCX file img was malformed");
}

TEST(ImageLBM, PackedAndPlainBodiesDecodeAndBadFormsAreRefused)
{
    const int w = 5, h = 3;
    bytes_t indexes = Indexes(w, h);
    // Three equal values give the packed form a run, next to the literals that the rest of the
    // pattern needs.
    indexes[0] = indexes[1] = indexes[2] = 77;
    const bytes_t pal = Palette();
    // The expected result is the same for both bodies, so packing must not show.
    for (bool packed : {false, true})
    {
        paletted_t d = Paletted(DecodeLBM, MakeLBM(w, h, indexes, pal, packed));
        ASSERT_EQ(d.error, "") << packed;
        EXPECT_EQ(d.width, w);
        EXPECT_EQ(d.height, h);
        EXPECT_EQ(d.indexes, indexes);
        EXPECT_EQ(d.palette, pal);
    }

    bytes_t good = MakeLBM(w, h, indexes, pal, true);
    bytes_t noForm = good;
    noForm[0] = 'X';
    EXPECT_EQ(Paletted(DecodeLBM, noForm).error, "No FORM ID at start of file!\n");
    // The form type sits at bytes 8 to 11, after the FORM id and its length. An unknown type is
    // quoted in the message, while ILBM is recognised and refused with a text of its own.
    bytes_t other = good;
    memcpy(&other[8], "ACBM", 4);
    EXPECT_EQ(Paletted(DecodeLBM, other).error, "Unrecognized form type: ACBM\n");
    bytes_t interlaced = good;
    memcpy(&interlaced[8], "ILBM", 4);
    EXPECT_EQ(Paletted(DecodeLBM, interlaced).error, "img is an interlaced LBM, not packed");

    // A run that passes the row's width.
    bytes_t overrun = MakeLBM(2, 1, {1, 1}, pal, true);
    size_t body = overrun.size() - 4; // BODY data: run control, value, no-op, padding
    ASSERT_EQ(overrun[body], 255);    // a run of two
    // A control byte above 128 means 257 minus it copies of the next byte: 255 gives 2, 253 gives
    // 4. The row is 2 wide, so the run must be stopped before it writes past the row.
    overrun[body] = 256 - 3;          // a run of four
    EXPECT_EQ(Paletted(DecodeLBM, overrun).error, "Decompression exceeded width!\n");

    // Six bytes reach beyond the optional padding into the packed pixels.
    bytes_t cut(good.begin(), good.end() - 6);
    EXPECT_EQ(Paletted(DecodeLBM, cut).error, "LBM file img was malformed");
}

// DDS -------------------------------------------------------------------------------------

bytes_t Block565(uint16_t c0, uint16_t c1, const uint8_t rows[4])
{
    // Layout of a colour block: two 5-6-5 colours, low byte first, then one byte per row holding
    // four 2-bit indexes, the leftmost pixel in the lowest bits.
    return {static_cast<uint8_t>(c0),
            static_cast<uint8_t>(c0 >> 8),
            static_cast<uint8_t>(c1),
            static_cast<uint8_t>(c1 >> 8),
            rows[0],
            rows[1],
            rows[2],
            rows[3]};
}

// Pixel x of row y of a decoded 4x4 block.
const uint8_t *At(const decoded_t &d, int x, int y)
{
    // Points into d.pixels, so d must hold a decoded image covering the position, and the pointer
    // ends with the next assignment to d. In a 6 wide image, pixel (0, 4) is number 24, at byte
    // 96.
    return &d.pixels[(static_cast<size_t>(y) * d.width + x) * 4];
}

// Compares all four channels as one value, so a failure prints the whole pixel. The casts are
// needed because braces do not allow narrowing from int. The argument p is evaluated twice.
#define EXPECT_RGBA(p, r, g, b, a)                                                                           \
    EXPECT_EQ(bytes_t((p), (p) + 4), (bytes_t{uint8_t(r), uint8_t(g), uint8_t(b), uint8_t(a)}))

TEST(ImageDDS, Dxt1FourAndThreeColourModes)
{
    // Pixel x of each row uses index x: 0, 1, 2, 3.
    const uint8_t rows[4] = {0xE4, 0xE4, 0xE4, 0xE4};
    // c0 = pure red (0xF800), c1 = pure blue (0x001F): c1 < c0, four colours.
    decoded_t d = Dds(MakeDDS(4, 4, "DXT1", Block565(0xF800, 0x001F, rows)));
    // Stops here on a refused file, since At would otherwise index an empty vector.
    ASSERT_EQ(d.width, 4);
    EXPECT_RGBA(At(d, 0, 0), 255, 0, 0, 255);
    EXPECT_RGBA(At(d, 1, 0), 0, 0, 255, 255);
    // Index 2 is two thirds of c0 and one third of c1: red 2 * 255 / 3 = 170, blue 255 / 3 = 85.
    // Index 3 swaps the weights.
    EXPECT_RGBA(At(d, 2, 0), 170, 0, 85, 255);
    EXPECT_RGBA(At(d, 3, 0), 85, 0, 170, 255);

    // c0 = c1 (green 0x07E0): the three-colour mode, index 3 is transparent (red 0, green and blue 255).
    d = Dds(MakeDDS(4, 4, "DXT1", Block565(0x07E0, 0x07E0, rows)));
    EXPECT_RGBA(At(d, 0, 3), 0, 255, 0, 255);
    // Index 2 is the mean of the two colours in this mode, and with equal colours that is the same
    // green.
    EXPECT_RGBA(At(d, 2, 3), 0, 255, 0, 255);
    EXPECT_RGBA(At(d, 3, 3), 0, 255, 255, 0);

    // Channel expansion: bits to the top, OR-ed with that byte shifted right by 5.
    d = Dds(MakeDDS(4, 4, "DXT1", Block565(0x8410, 0x8410, rows))); // 10000 100000 10000
    // The five bits 10000 become 0x80, and 0x80 >> 5 adds 0x04, giving 0x84. Green has six bits
    // but uses the same shift; a shift by 6 would give 0x82, so this value pins the rule.
    EXPECT_RGBA(At(d, 0, 0), 0x84, 0x84, 0x84, 255);
}

TEST(ImageDDS, Dxt3AndDxt5AlphaAndTheFormatsRefused)
{
    const uint8_t rows[4] = {0, 0, 0, 0};
    // With white as c0 and index 0 throughout, the colour is constant and only alpha varies.
    const bytes_t color = Block565(0xFFFF, 0x0000, rows); // all white

    bytes_t explicitAlpha = color; // alpha block first, then the colour block
    // Sixteen 4-bit alphas, low nibble first: 0x10 holds 0 then 1, 0x32 holds 2 then 3, up to 15.
    explicitAlpha.insert(explicitAlpha.begin(), {0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE});
    decoded_t d = Dds(MakeDDS(4, 4, "DXT3", explicitAlpha));
    ASSERT_EQ(d.width, 4);
    // Four bits widen to eight by multiplying with 17, so alpha 5 becomes 85 and 15 becomes 255.
    for (int i = 0; i < 16; i++)
        EXPECT_EQ(At(d, i % 4, i / 4)[3], i * 17) << i;
    EXPECT_RGBA(At(d, 0, 0), 255, 255, 255, 0);

    // DXT5, a1 < a0: eight interpolated alphas; pixel i uses index i % 8.
    auto dxt5 = [&](uint8_t a0, uint8_t a1)
    {
        // Indexes 0..7, 3 bits each, least significant first, for pixels 0-7 and again for 8-15.
        uint32_t bits = 0;
        // Packs to 24 bits, 0xFAC688, stored as the bytes 88, C6, FA.
        for (int i = 0; i < 8; i++)
            bits |= static_cast<uint32_t>(i) << (3 * i);
        bytes_t b = {a0, a1};
        // Eight pixels fill exactly three bytes, so writing them twice covers the 16 pixels in the
        // six index bytes.
        for (int half = 0; half < 2; half++)
            for (int k = 0; k < 3; k++)
                b.push_back(static_cast<uint8_t>(bits >> (8 * k)));
        b.insert(b.end(), color.begin(), color.end());
        return Dds(MakeDDS(4, 4, "DXT5", b));
    };
    d = dxt5(200, 60);
    // Works out to 200, 60, 180, 160, 140, 120, 100, 80. The divisions leave no remainder, so the
    // test does not depend on how a decoder rounds.
    const int eight[8] = {200,
                          60,
                          (6 * 200 + 60) / 7,
                          (5 * 200 + 2 * 60) / 7,
                          (4 * 200 + 3 * 60) / 7,
                          (3 * 200 + 4 * 60) / 7,
                          (2 * 200 + 5 * 60) / 7,
                          (200 + 6 * 60) / 7};
    for (int i = 0; i < 16; i++)
        EXPECT_EQ(At(d, i % 4, i / 4)[3], eight[i % 8]) << i;
    d = dxt5(60, 200);
    // With a0 not above a1 only four values are interpolated, 88, 116, 144 and 172, and the last
    // two indexes stand for fully transparent and fully opaque.
    const int six[8] = {
        60, 200, (4 * 60 + 200) / 5, (3 * 60 + 2 * 200) / 5, (2 * 60 + 3 * 200) / 5, (60 + 4 * 200) / 5,
        0,  255};
    for (int i = 0; i < 16; i++)
        EXPECT_EQ(At(d, i % 4, i / 4)[3], six[i % 8]) << i;

    // DXT2 and unknown codes are refused with the supported-formats warning.
    for (const char *code : {"DXT2", "DXT4", "ATI2"})
    {
        testing::internal::CaptureStdout();
        // A start value that Dds replaces with the loader's result; the number in the warning must
        // be that result.
        int format = -2;
        // The data has the 16 bytes a 4 x 4 block of this family needs, so the refusal comes from
        // the code and not from the length.
        d = Dds(MakeDDS(4, 4, code, explicitAlpha), &format);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_TRUE(d.pixels.empty()) << code;
        EXPECT_NE(
            out.find("WARNING: Only DDS texture formats ARGB8888, DXT1, DXT3, and DXT5 are supported (" +
                     std::to_string(format) + ")\n"),
            std::string::npos)
            << out;
    }
}

TEST(ImageDDS, UncompressedCopiesBytesEdgesStayZeroAndShortDataIsRefused)
{
    // The empty code asks the fixture for an uncompressed file.
    bytes_t raw = PatternRGBA(2, 2);
    decoded_t d = Dds(MakeDDS(2, 2, "", raw));
    EXPECT_EQ(d.pixels, raw); // copied as stored

    const uint8_t rows[4] = {0, 0, 0, 0};
    // Only whole blocks are decoded: 6 / 4 = 1 across and 5 / 4 = 1 down. Columns 4 and 5 and row
    // 4 are never written, so the output has to be cleared when it is allocated.
    d = Dds(MakeDDS(6, 5, "DXT1", Block565(0xFFFF, 0, rows))); // one whole block, edges not covered
    ASSERT_EQ(d.width, 6);
    EXPECT_RGBA(At(d, 3, 3), 255, 255, 255, 255);
    EXPECT_RGBA(At(d, 4, 0), 0, 0, 0, 0);
    EXPECT_RGBA(At(d, 0, 4), 0, 0, 0, 0);

    testing::internal::CaptureStdout();
    // An 8 x 8 DXT1 image takes 4 * 8 = 32 bytes, and one block supplies 8.
    EXPECT_TRUE(Dds(MakeDDS(8, 8, "DXT1", Block565(0xFFFF, 0, rows))).pixels.empty()); // four blocks needed
    EXPECT_TRUE(Dds(MakeDDS(100000, 4, "DXT1", {})).pixels.empty());
    bytes_t badHeader = MakeDDS(4, 4, "DXT1", Block565(0xFFFF, 0, rows));
    // Byte 4, after the magic, is the low byte of the header size, which is 124 in a DDS file.
    badHeader[4] = 100;
    EXPECT_TRUE(Dds(badHeader).pixels.empty());
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("WARNING: Invalid DDS texture\n"), std::string::npos);
}

// PNG -------------------------------------------------------------------------------------

TEST(ImagePNG, EveryColourTypeComesOutAsRGBA)
{
    const int w = 5, h = 3;
    const bytes_t rgba = PatternRGBA(w, h);
    struct row_t
    {
        const char *what;
        bytes_t file;
        bytes_t expected;
    };
    // Pairs each encoded file with the RGBA bytes it should decode to, so one loop at the end can
    // check all forms.
    std::vector<row_t> rows;
    rows.push_back({"rgba", EncodePNG(w, h, PNG_COLOR_TYPE_RGBA, 8, rgba), rgba});
    rows.push_back({"rgba interlaced", EncodePNG(w, h, PNG_COLOR_TYPE_RGBA, 8, rgba, {}, {}, true), rgba});

    bytes_t rgb, rgbExpected, grey, greyExpected, greyAlpha, greyAlphaExpected, rgba16;
    // Derives the other colour types from one pattern: grey takes the red channel, and forms
    // without alpha are expected to come out opaque.
    for (size_t i = 0; i < rgba.size(); i += 4)
    {
        rgb.insert(rgb.end(), {rgba[i], rgba[i + 1], rgba[i + 2]});
        rgbExpected.insert(rgbExpected.end(), {rgba[i], rgba[i + 1], rgba[i + 2], 255});
        grey.push_back(rgba[i]);
        greyExpected.insert(greyExpected.end(), {rgba[i], rgba[i], rgba[i], 255});
        greyAlpha.insert(greyAlpha.end(), {rgba[i], rgba[i + 3]});
        greyAlphaExpected.insert(greyAlphaExpected.end(), {rgba[i], rgba[i], rgba[i], rgba[i + 3]});
        // PNG stores 16-bit samples with the high byte first. The result must equal the high byte
        // alone, so the low byte 0x5A has to vanish.
        for (int c = 0; c < 4; c++)
            rgba16.insert(rgba16.end(), {rgba[i + c], static_cast<uint8_t>(0x5A)}); // high byte first
    }
    rows.push_back({"rgb", EncodePNG(w, h, PNG_COLOR_TYPE_RGB, 8, rgb), rgbExpected});
    rows.push_back({"grey", EncodePNG(w, h, PNG_COLOR_TYPE_GRAY, 8, grey), greyExpected});
    rows.push_back(
        {"grey alpha", EncodePNG(w, h, PNG_COLOR_TYPE_GRAY_ALPHA, 8, greyAlpha), greyAlphaExpected});
    rows.push_back({"rgba 16", EncodePNG(w, h, PNG_COLOR_TYPE_RGBA, 16, rgba16), rgba});

    // Grey key 0x40 becomes transparent.
    bytes_t keyed = grey, keyedExpected = greyExpected;
    // Makes sure at least one pixel has the key value, whatever the pattern holds.
    keyed[3] = 0x40;
    // Alpha is worked out for all pixels, since the pattern itself may contain 0x40.
    for (size_t i = 0; i < keyed.size(); i++)
        keyedExpected[i * 4 + 3] = keyed[i] == 0x40 ? 0 : 255;
    // The keyed pixel keeps its grey value; transparency changes alpha only.
    for (size_t i = 0; i < keyed.size(); i++)
        for (int c = 0; c < 3; c++)
            keyedExpected[i * 4 + c] = keyed[i];
    rows.push_back({"grey keyed", EncodePNG(w, h, PNG_COLOR_TYPE_GRAY, 8, keyed, {}, {0x40}), keyedExpected});

    // 1-bit grey: 0 and 1 become 0 and 255.
    bytes_t bits(static_cast<size_t>(h), 0), bitsExpected;
    // A row of 5 pixels fits in one byte, leftmost pixel in the top bit. Row 0 has pixels 1 and 3
    // on, giving 0x40 | 0x10 = 0x50.
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
        {
            bool on = (x + y) & 1;
            if (on)
                bits[y] |= static_cast<uint8_t>(0x80 >> x);
            uint8_t v = on ? 255 : 0;
            bitsExpected.insert(bitsExpected.end(), {v, v, v, 255});
        }
    rows.push_back({"grey 1 bit", EncodePNG(w, h, PNG_COLOR_TYPE_GRAY, 1, bits), bitsExpected});

    // Palette with and without transparency.
    bytes_t palette = {255, 0, 0, 0, 255, 0, 0, 0, 255};
    bytes_t indexes, palExpected, palAlphaExpected;
    for (int i = 0; i < w * h; i++)
    {
        // Cycles through the three palette entries, so all of them are used.
        int k = i % 3;
        indexes.push_back(static_cast<uint8_t>(k));
        palExpected.insert(palExpected.end(), {palette[k * 3], palette[k * 3 + 1], palette[k * 3 + 2], 255});
        // The file gives alpha for entries 0 and 1 only, 255 and 128; entry 2 has none and must
        // come out opaque.
        palAlphaExpected.insert(palAlphaExpected.end(), {palette[k * 3], palette[k * 3 + 1],
                                                         palette[k * 3 + 2], uint8_t(k == 1 ? 128 : 255)});
    }
    rows.push_back({"palette", EncodePNG(w, h, PNG_COLOR_TYPE_PALETTE, 8, indexes, palette), palExpected});
    rows.push_back({"palette alpha", EncodePNG(w, h, PNG_COLOR_TYPE_PALETTE, 8, indexes, palette, {255, 128}),
                    palAlphaExpected});

    for (const row_t &row : rows)
    {
        decoded_t d = Png(row.file);
        ASSERT_EQ(d.error, "") << row.what;
        EXPECT_EQ(d.width, w) << row.what;
        EXPECT_EQ(d.height, h) << row.what;
        EXPECT_EQ(d.pixels, row.expected) << row.what;
    }
}

TEST(ImagePNG, ALibraryErrorLeavesNothingHalfDecoded)
{
    const bytes_t good = EncodePNG(16, 16, PNG_COLOR_TYPE_RGBA, 8, PatternRGBA(16, 16));
    testing::internal::CaptureStdout();
    bytes_t bad = good;
    // Breaks the signature, so the file is refused before its header is read.
    bad[0] = 'X';
    EXPECT_TRUE(Png(bad).pixels.empty());
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("WARNING: Invalid PNG file\n"), std::string::npos);

    // Damage inside the image data: the header has been read, the rows fail.
    testing::internal::CaptureStdout();
    // The end chunk takes 12 bytes and the checksum before it 4, so losing 30 bytes cuts into the
    // compressed pixels.
    bytes_t cut(good.begin(), good.end() - 30);
    decoded_t d = Png(cut);
    out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(d.pixels.empty());
    // The header had already given 16 x 16, so the loader must put the size back to 0 when the
    // rows fail.
    EXPECT_EQ(d.width, 0);
    EXPECT_EQ(d.height, 0);
    EXPECT_NE(out.find("WARNING: An error occurred reading PNG image\n"), std::string::npos);
}

// JPEG ------------------------------------------------------------------------------------

TEST(ImageJPEG, BaselineMatchesTheLibrarysOwnDecodeWithOpaqueAlpha)
{
    const int w = 19, h = 13; // not a multiple of the block size
    bytes_t rgba = PatternRGBA(w, h), rgb;
    for (size_t i = 0; i < rgba.size(); i += 4)
        rgb.insert(rgb.end(), {rgba[i], rgba[i + 1], rgba[i + 2]});
    bytes_t file = EncodeJPEG(w, h, rgb, false, false);
    int rw, rh;
    // JPEG is lossy, so the source pixels cannot be the expectation. The library's direct decode
    // of the same file can, and it must match exactly.
    bytes_t reference = DecodeJPEGToRGB(file, &rw, &rh);

    decoded_t d = Jpg(file);
    ASSERT_EQ(d.error, "");
    ASSERT_EQ(d.width, w);
    ASSERT_EQ(d.height, h);
    // The reference has three bytes per pixel and the result four, hence the two strides. ASSERT
    // ends the test at the first wrong pixel.
    for (int i = 0; i < w * h; i++)
    {
        ASSERT_EQ(d.pixels[i * 4 + 0], reference[i * 3 + 0]) << i;
        ASSERT_EQ(d.pixels[i * 4 + 1], reference[i * 3 + 1]) << i;
        ASSERT_EQ(d.pixels[i * 4 + 2], reference[i * 3 + 2]) << i;
        ASSERT_EQ(d.pixels[i * 4 + 3], 255) << i;
    }
}

TEST(ImageJPEG, GreyProgressiveAndTruncatedFilesAreRefused)
{
    const int w = 16, h = 16;
    bytes_t rgba = PatternRGBA(w, h), rgb, grey;
    for (size_t i = 0; i < rgba.size(); i += 4)
    {
        rgb.insert(rgb.end(), {rgba[i], rgba[i + 1], rgba[i + 2]});
        grey.push_back(rgba[i]);
    }
    // One channel only; the loader takes neither grey nor progressive files and has a separate
    // message for each.
    EXPECT_EQ(Jpg(EncodeJPEG(w, h, grey, true, false)).error, "Non-RGB JPEG encountered (unsupported)");
    EXPECT_EQ(Jpg(EncodeJPEG(w, h, rgb, false, true)).error, "Progressive JPEG encountered (unsupported)");
    bytes_t file = EncodeJPEG(w, h, rgb, false, false);
    EXPECT_EQ(Jpg(bytes_t(file.begin(), file.end() - 10)).error,
              "Premature end of JPEG file"); // inside the scan
    // For these two the wording is left open; only the presence of an error counts.
    EXPECT_FALSE(Jpg(bytes_t(file.begin(), file.begin() + 20)).error.empty());
    EXPECT_FALSE(Jpg(bytes_t{1, 2, 3}).error.empty()); // the library's own message
}

// Damaged copies ------------------------------------------------------------------------------

// Every decoder on every prefix and on copies with single bits flipped: refused or decoded, and
// never a read outside the data (the sanitizers watch).
TEST(ImageDecoders, TruncatedAndBitFlippedCopiesAreHandledSafely)
{
    const bytes_t pal = Palette();
    bytes_t rgb;
    bytes_t rgba = PatternRGBA(8, 8);
    for (size_t i = 0; i < rgba.size(); i += 4)
        rgb.insert(rgb.end(), {rgba[i], rgba[i + 1], rgba[i + 2]});
    // All four index values occur in each of these bytes, so every colour of a block is used.
    const uint8_t rows4[4] = {0x1B, 0x4E, 0xE4, 0xB1};
    bytes_t blocks;
    for (int i = 0; i < 4; i++)
    {
        bytes_t b = Block565(0xF81F, 0x07E0, rows4);
        // Eight alpha bytes, 0x00, 0x11, 0x22 or 0x33, then the colour block: 16 bytes a block and
        // 64 for 8 x 8 pixels. The same data is valid as DXT3 and as DXT5, where equal endpoints
        // select the six-alpha mode.
        blocks.insert(blocks.end(), 8, static_cast<uint8_t>(0x11 * i));
        blocks.insert(blocks.end(), b.begin(), b.end());
    }

    struct sample_t
    {
        const char *what;
        bytes_t file;
        std::function<bool(const bytes_t &)> decodes; // true when pixels came out
        bool everyCutRefused;                         // false where a cut can leave a well-formed file
    };
    // Wraps a paletted decoder as a yes or no test, so it fits the same table as the others.
    auto paletted = [](paletted_fn fn)
    { return [fn](const bytes_t &f) { return Paletted(fn, f).error.empty(); }; };
    const sample_t samples[] = {
        {"tga", MakeTGA(8, 8, rgba, 2, 32, false), [](const bytes_t &f) { return Tga(f).error.empty(); },
         true},
        {"tga rle", MakeTGA(8, 8, rgba, 10, 24, true), [](const bytes_t &f) { return Tga(f).error.empty(); },
         true},
        {"bmp", MakeBMP8(8, 5, Indexes(8, 5), pal, 40, true), paletted(DecodeBMP), true},
        {"bmp core", MakeBMP8(8, 5, Indexes(8, 5), pal, 12, false), paletted(DecodeBMP), true},
        // The PCX palette is the last 768 bytes, so a cut moves it over the pixel data; the LBM body's
        // padding byte is optional: both may still decode.
        {"pcx", MakePCX(7, 5, Indexes(7, 5), pal), paletted(DecodePCX), false},
        {"lbm", MakeLBM(7, 5, Indexes(7, 5), pal, true), paletted(DecodeLBM), false},
        {"dds dxt5", MakeDDS(8, 8, "DXT5", blocks), [](const bytes_t &f) { return !Dds(f).pixels.empty(); },
         true},
        {"dds dxt3", MakeDDS(8, 8, "DXT3", blocks), [](const bytes_t &f) { return !Dds(f).pixels.empty(); },
         true},
        {"png", EncodePNG(8, 8, PNG_COLOR_TYPE_RGBA, 8, rgba),
         [](const bytes_t &f) { return !Png(f).pixels.empty(); }, true},
        {"jpeg", EncodeJPEG(8, 8, rgb, false, false), [](const bytes_t &f) { return !Jpg(f).pixels.empty(); },
         true},
    };
    // Collects the warnings that the many refused copies print, so they do not flood the test
    // output.
    testing::internal::CaptureStdout();
    for (const sample_t &s : samples)
    {
        SCOPED_TRACE(s.what);
        // The intact file must decode first; otherwise a decoder refusing everything would pass.
        ASSERT_TRUE(s.decodes(s.file));
        // Lengths run from 0, the empty file, to one byte short of the whole. Each prefix is its
        // own vector of just that length, so a read past its end leaves the allocation and can be
        // seen by the sanitizer.
        for (size_t n = 0; n < s.file.size(); n++)
        {
            bool decoded = s.decodes(bytes_t(s.file.begin(), s.file.begin() + n));
            if (s.everyCutRefused)
            {
                EXPECT_FALSE(decoded) << n;
            }
        }
        for (size_t byte = 0; byte < s.file.size(); byte++)
            for (int bit = 0; bit < 8; bit += 3)
            {
                bytes_t flipped = s.file;
                flipped[byte] ^= static_cast<uint8_t>(1 << bit);
                // The result is ignored on purpose, since a flipped pixel bit may still decode;
                // only a crash or a sanitizer report matters here.
                s.decodes(flipped);
            }
    }
    testing::internal::GetCapturedStdout();
}

// The sanitizer runtime's allocation hooks, when the tests are built with it.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void *, size_t),
                                                         void (*)(const volatile void *))
    __attribute__((weak));

// The largest single allocation while watching; the sanitizer's hooks see every malloc.
size_t largestAllocation;
// The hook sees allocations from the whole process, so this flag limits the measurement to one
// decode.
bool watchingAllocations;

// Runs inside malloc, so it only compares and stores; an allocation here would call the hook
// again.
void OnMalloc(const volatile void *, size_t size)
{
    if (watchingAllocations && size > largestAllocation)
        largestAllocation = size;
}

// Does nothing, but the hooks are installed as a pair.
void OnFree(const volatile void *) {}

// A header promising a 16384 x 16384 image over a file of a few hundred bytes is refused without
// any allocation much larger than the file.
TEST(ImageDecoders, ShortFilesAreRefusedBeforeTheirImageIsAllocated)
{
    // The function is weak, so its address is null without the sanitizer and must be tested before
    // the call. The static makes the installation happen once, even if the test is repeated in one
    // process.
    static bool hooked = __sanitizer_install_malloc_and_free_hooks &&
                         __sanitizer_install_malloc_and_free_hooks(OnMalloc, OnFree) != 0;
    if (!hooked)
        GTEST_SKIP() << "needs the sanitizer's allocation hooks";

    const int big = MAX_IMAGE_DIMENSION;
    bytes_t lbmPlain = MakeLBM(2, 2, {1, 2, 3, 4}, Palette(), false);
    bytes_t lbmPacked = MakeLBM(2, 2, {1, 2, 3, 4}, Palette(), true);
    for (bytes_t *lbm : {&lbmPlain, &lbmPacked})
    {
        (*lbm)[20] = (*lbm)[22] = big >> 8; // the header's width and height
        (*lbm)[21] = (*lbm)[23] = big & 255;
    }
    bytes_t rgb(8 * 8 * 3, 128);
    bytes_t jpeg = EncodeJPEG(8, 8, rgb, false, false);
    // The bound keeps i + 8, the last byte written below, inside the file. After the marker come
    // two length bytes and one for the precision, so the height starts at i + 5 and the width at i
    // + 7.
    for (size_t i = 0; i + 8 < jpeg.size(); i++)
        if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) // the frame header: height, then width
        {
            jpeg[i + 5] = jpeg[i + 7] = big >> 8;
            jpeg[i + 6] = jpeg[i + 8] = big & 255;
            break;
        }
    bytes_t jpegCut(jpeg.begin(), jpeg.end() - 8); // the scan cut short, no end marker

    struct case_t
    {
        const char *what;
        bytes_t file;
        std::function<bool(const bytes_t &)> decodes;
    };
    auto lbm = [](const bytes_t &f) { return Paletted(DecodeLBM, f).error.empty(); };
    auto dds = [](const bytes_t &f) { return !Dds(f).pixels.empty(); };
    // The claimed sizes dwarf the data: uncompressed would need 16384 * 16384 * 4 bytes, 1 GiB,
    // and DXT1 128 MiB, where 64 bytes are supplied.
    const case_t cases[] = {
        {"dds argb", MakeDDS(big, big, "", {}), dds},
        {"dds dxt1", MakeDDS(big, big, "DXT1", bytes_t(64)), dds},
        {"dds dxt5", MakeDDS(big, big, "DXT5", bytes_t(64)), dds},
        {"lbm plain", lbmPlain, lbm},
        {"lbm packed", lbmPacked, lbm},
        {"jpeg early marker", jpeg, [](const bytes_t &f) { return !Jpg(f).pixels.empty(); }},
        {"jpeg cut", jpegCut, [](const bytes_t &f) { return !Jpg(f).pixels.empty(); }},
    };
    for (const case_t &c : cases)
    {
        SCOPED_TRACE(c.what);
        testing::internal::CaptureStdout();
        // Cleared before watching starts, so the result of the case before does not carry over.
        largestAllocation = 0;
        watchingAllocations = true;
        bool decoded = c.decodes(c.file);
        // Switched off before the captured output is fetched and the checks run, so their
        // allocations are not counted.
        watchingAllocations = false;
        testing::internal::GetCapturedStdout();
        EXPECT_FALSE(decoded);
        // The JPEG library's own row buffers are a few times the width; nothing near the image.
        EXPECT_LT(largestAllocation, size_t{4} << 20) << c.file.size() << " bytes in the file";
    }
}

} // namespace
