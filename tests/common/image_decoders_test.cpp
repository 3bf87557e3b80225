// The TGA, BMP and PCX decoders both programs use, over byte fixtures written from the formats: one
// table per format of pixel forms, row orders, runs and refused files, under the options each program
// passes. The programs' tests check their own wrappers (messages, error paths, allocators).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/byte_order.h"
#include "common/image_bmp.h"
#include "common/image_pcx.h"
#include "common/image_tga.h"
#include "tests/common/support/image_fixtures.h"

namespace
{

// The test allocator: the largest block asked for and the blocks not yet released.
size_t largestRequest;
// Not reset between cases: each case has to bring it back to 0, or the next one fails as well.
int liveBlocks;

// Notes the request before malloc runs, so an oversized one is recorded even if it fails.
void *TestAllocate(size_t size)
{
    largestRequest = std::max(largestRequest, size);
    liveBlocks++;
    return malloc(size);
}

// Releasing null is allowed, as with free, and must not lower the count.
void TestRelease(void *block)
{
    liveBlocks -= block != nullptr;
    free(block);
}

// One limit serves for both width and height. The defaults are wide enough that only cases passing
// their own maxEdge meet it.
image_policy_t Policy(int maxEdge = 0xFFFF, int64_t maxPixels = INT64_MAX)
{
    return {TestAllocate, TestRelease, maxEdge, maxEdge, maxPixels};
}

// A refused file leaves no pixels and no block behind, and none larger than the file was asked for.
void ExpectRefusedCleanly(const uint8_t *pixels, size_t fileSize)
{
    EXPECT_EQ(pixels, nullptr);
    EXPECT_EQ(liveBlocks, 0);
    // The bound is four times the file size, as one stored byte can become a four-byte pixel, with
    // a floor of 1024 for tiny files. A decoder that allocates what a header claims before
    // checking the data fails here.
    EXPECT_LE(largestRequest, std::max<size_t>(fileSize * 4, 1024));
}

// Takes the file by value, so the shared fixture stays intact and calls can be nested to patch two
// bytes.
bytes_t With(bytes_t file, size_t at, uint8_t value)
{
    file[at] = value;
    return file;
}

// The length must not exceed the file's size, as the iterator would pass the end.
bytes_t Cut(const bytes_t &file, size_t length)
{
    return bytes_t(file.begin(), file.begin() + (ptrdiff_t)length);
}

// Rows of an image in reverse order.
bytes_t FlipRows(const bytes_t &pixels, int width, int height, int bytesPerPixel)
{
    // Row y goes to height - 1 - y, so in five rows the first becomes the last. Rows must be
    // tightly packed, with no padding.
    bytes_t out(pixels.size());
    size_t stride = (size_t)width * bytesPerPixel;
    for (int y = 0; y < height; y++)
        memcpy(&out[stride * (height - 1 - y)], &pixels[stride * y], stride);
    return out;
}

// TGA -------------------------------------------------------------------------------------

struct tga_case_t
{
    const char *what;
    bytes_t file;
    // Whether the decoder obeys the file's top-down bit; when false, rows are read as bottom first
    // whatever the bit says.
    bool honourTopDown;
    tga_fault_t fault;
    bytes_t expected; // RGBA top row first, when it decodes
    // Last and with a default, so only the row that tests the limit has to give it.
    int maxEdge = 0xFFFF;
};

TEST(CommonTGA, TypesRowOrdersRunsAndRefusedFiles)
{
    // Unequal odd sizes make a mix-up of width and height, or a wrong row length, show in the
    // result.
    const int w = 7, h = 5;
    bytes_t rgba = PatternRGBA(w, h);
    // Pixels 5 to 18 become equal: two at the end of row 0, all seven of row 1 and five of row 2.
    for (int i = 5; i < 19; i++) // a run of equal pixels across a row end
        memcpy(&rgba[i * 4], &rgba[5 * 4], 4);
    bytes_t opaque = rgba, grey = rgba;
    for (size_t i = 0; i < rgba.size(); i += 4)
    {
        // Files without alpha must decode as fully opaque, so both expected images have 255 there.
        opaque[i + 3] = grey[i + 3] = 255;
        // Grey repeats the first channel in all three colours.
        grey[i + 1] = grey[i + 2] = grey[i];
    }
    // 2 x 2 from one repeated packet of 6 pixels: the last two would pass the top row.
    bytes_t overrun = MakeTGA(2, 2, bytes_t(16, 0), 10, 24, false);
    // Keeps only the header, so the packet added next is all the pixel data there is.
    overrun.resize(18);
    // The low seven bits hold the count less one, so 0x80 | 5 repeats six times. The colour is
    // stored blue, green, red: 10, 20, 30 decodes to 30, 20, 10.
    overrun.insert(overrun.end(), {0x80 | 5, 10, 20, 30});
    bytes_t overrunPixels;
    for (int i = 0; i < 4; i++)
        overrunPixels.insert(overrunPixels.end(), {30, 20, 10, 255});
    // 32767 x 16383 claimed over a few hundred bytes: refused before the pixels are allocated.
    bytes_t claim = MakeTGA(1, 1, {1, 2, 3, 4}, 2, 32, false);
    // As run-length data, each 0x80 starts a run of one pixel. At five bytes a packet, 300 bytes
    // give 60 pixels, far fewer than claimed, so the type 10 variant must be refused as well.
    claim.resize(18 + 300, 0x80);
    // At four bytes a pixel the claim is 2,147,287,044 bytes, just below the 32-bit signed limit.
    // An overflow check alone would let it through, so the refusal has to come from the file's
    // length.
    LE_Write16(&claim[12], 0x7FFF);
    LE_Write16(&claim[14], 0x3FFF);
    // The refused cases start from these two and change or cut one thing, so the fault expected
    // has one cause.
    const bytes_t good = MakeTGA(w, h, rgba, 2, 32, false), goodRle = MakeTGA(w, h, rgba, 10, 24, false);

    // Bytes patched below: 0 is the image id's length, 1 the colour map flag, 2 the image type, 12
    // the width's low byte and 16 the bits per pixel. Type 2 is true colour, 3 is grey and 10 is
    // run-length true colour. Sixteen bits gives a different fault for grey than for true colour.
    const tga_case_t cases[] = {
        {"32 bits", good, false, TGA_OK, rgba},
        {"24 bits", MakeTGA(w, h, rgba, 2, 24, false), false, TGA_OK, opaque},
        {"grey", MakeTGA(w, h, rgba, 3, 8, false), false, TGA_OK, grey},
        {"run-length 32 bits", MakeTGA(w, h, rgba, 10, 32, false), false, TGA_OK, rgba},
        {"run-length 24 bits", goodRle, false, TGA_OK, opaque},
        {"with an image id", MakeTGA(w, h, rgba, 2, 32, false, 9), false, TGA_OK, rgba},
        {"top-down honoured", MakeTGA(w, h, rgba, 2, 32, true), true, TGA_OK, rgba},
        {"top-down run-length honoured", MakeTGA(w, h, rgba, 10, 24, true), true, TGA_OK, opaque},
        {"top-down read bottom first", MakeTGA(w, h, rgba, 2, 32, true), false, TGA_OK,
         FlipRows(rgba, w, h, 4)},
        {"a packet past the top row", overrun, false, TGA_OK, overrunPixels},
        {"short header", Cut(good, 17), false, TGA_SHORT_HEADER, {}},
        {"image id past the end", With(good, 0, 255), false, TGA_SHORT_HEADER, {}},
        {"colour-mapped type", With(good, 2, 1), false, TGA_TYPE, {}},
        {"colour map", With(good, 1, 1), false, TGA_COLOR_MAP, {}},
        {"16-bit true colour", With(good, 16, 16), false, TGA_DEPTH, {}},
        {"16-bit grey", With(With(good, 2, 3), 16, 16), false, TGA_PIXEL_SIZE, {}},
        {"zero width", With(good, 12, 0), false, TGA_SIZE, {}},
        {"wider than the policy", good, false, TGA_SIZE, {}, w - 1},
        {"truncated", Cut(good, good.size() - 1), false, TGA_TRUNCATED, {}},
        {"run-length truncated", Cut(goodRle, goodRle.size() - 1), false, TGA_TRUNCATED, {}},
        {"huge claim", claim, false, TGA_TRUNCATED, {}},
        {"huge run-length claim", With(claim, 2, 10), false, TGA_TRUNCATED, {}},
    };
    for (const tga_case_t &c : cases)
    {
        SCOPED_TRACE(c.what);
        // The largest request is a maximum over time, so without this reset a big image would fail
        // the bound of later refused files.
        largestRequest = 0;
        const tga_options_t options = {Policy(c.maxEdge), c.honourTopDown};
        tga_image_t image;
        EXPECT_EQ(TGA_Decode(c.file.data(), c.file.size(), options, &image), c.fault);
        // Bit 0x20 of byte 17 is reported whether or not it is honoured, and for refused files
        // too. A file too short to have that byte reports false.
        EXPECT_EQ(image.storedTopDown, c.file.size() > 17 && (c.file[17] & 0x20));
        if (c.fault != TGA_OK)
        {
            ExpectRefusedCleanly(image.pixels, c.file.size());
            continue;
        }
        ASSERT_NE(image.pixels, nullptr);
        // The output is RGBA for every depth, grey included.
        EXPECT_EQ(image.width * image.height * 4, (int)c.expected.size());
        EXPECT_EQ(bytes_t(image.pixels, image.pixels + c.expected.size()), c.expected);
        // The pixels belong to the caller and go back through the policy's own release. A count of
        // 0 afterwards shows that no working block was left behind.
        TestRelease(image.pixels);
        EXPECT_EQ(liveBlocks, 0);
    }
}

TEST(CommonTGA, EveryFaultHasItsMessage)
{
    tga_image_t image = {};
    // The pixel size message prints this depth, so it has to be set before the call.
    image.bits = 16;
    char text[256];
    TGA_FaultText(TGA_PIXEL_SIZE, "a.tga", image, text, sizeof(text));
    EXPECT_STREQ(text, "LoadTGA: illegal pixel_size '16' in file 'a.tga'\n");
    TGA_FaultText(TGA_TRUNCATED, "a.tga", image, text, sizeof(text));
    EXPECT_STREQ(text, "LoadTGA: file truncated (a.tga)\n");
    // Relies on the faults being consecutive, from TGA_SHORT_HEADER to TGA_TRUNCATED; one added
    // outside that range would not be covered.
    for (int fault = TGA_SHORT_HEADER; fault <= TGA_TRUNCATED; fault++)
    {
        TGA_FaultText((tga_fault_t)fault, "a.tga", image, text, sizeof(text));
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test.
        EXPECT_EQ(std::string(text).rfind("LoadTGA: ", 0), 0u) << fault;
    }
}

// BMP -------------------------------------------------------------------------------------

enum bmp_flag_t
{
    // One bit each, so a table row can combine them with |; BmpOptions turns every bit into one
    // decoder option.
    CORE = 1,
    INDEXED = 2,
    FULL_PALETTE = 4,
    FILE_SIZE = 8,
    PLANES = 16,
    PADDED = 32,
    TOP_DOWN = 64,
    BOTTOM_FIRST = 128,
};

bmp_options_t BmpOptions(int flags, int maxEdge)
{
    // Starts from all zero, so a flag that is not given leaves its option off.
    bmp_options_t options = {};
    options.policy = Policy(maxEdge);
    options.coreHeader = (flags & CORE) != 0;
    options.indexedOnly = (flags & INDEXED) != 0;
    options.fullPalette = (flags & FULL_PALETTE) != 0;
    options.checkFileSize = (flags & FILE_SIZE) != 0;
    options.checkPlanes = (flags & PLANES) != 0;
    options.paddedRows = (flags & PADDED) != 0;
    options.honourTopDown = (flags & TOP_DOWN) != 0;
    options.bottomRowFirst = (flags & BOTTOM_FIRST) != 0;
    return options;
}

// The trailing defaults let rows leave out the palette and the limit. An empty expectedPalette
// means the palette is not compared.
struct bmp_case_t
{
    const char *what;
    bytes_t file;
    int flags;
    bmp_fault_t fault;
    bytes_t expected;             // 8 bits: indexes; else RGBA; in the output's row order
    bytes_t expectedPalette = {}; // the first entries, when given
    int maxEdge = 0xFFFF;
};

// 256 entries of three bytes. Values wrap at 256 (byte 37 is 260, stored as 4), and neighbours
// differ, so swapped channels or a shifted start would show.
bytes_t Palette()
{
    bytes_t palette(768);
    for (int i = 0; i < 768; i++)
        palette[i] = (uint8_t)(i * 7 + 1);
    return palette;
}

TEST(CommonBMP, DepthsHeadersRowOrdersAndRefusedFiles)
{
    // 3 x 2 at 24 bits: 9-byte rows, padded to 12 in the file; stored bottom row first.
    bytes_t stored24, rgb24(18);
    for (int i = 0; i < 18; i++)
        rgb24[i] = (uint8_t)(i * 5 + 1);
    // The file holds the bottom row first, so row 1 is written before row 0.
    for (int row : {1, 0})
    {
        for (int x = 0; x < 3; x++)
        {
            const uint8_t *p = &rgb24[(row * 3 + x) * 3];
            // BMP stores blue, green, red; the expected pixels are in RGB order.
            stored24.insert(stored24.end(), {p[2], p[1], p[0]});
        }
        // Three zero bytes bring the nine-byte row to a multiple of four.
        stored24.insert(stored24.end(), {0, 0, 0});
    }
    bytes_t expected24;
    for (int i = 0; i < 6; i++)
        expected24.insert(expected24.end(), {rgb24[i * 3], rgb24[i * 3 + 1], rgb24[i * 3 + 2], 255});
    // 4 x 1 at 24 bits needs no padding, so a negative height only changes the row order.
    bytes_t stored4x2;
    // These are the bytes as stored: pixel 0 is blue 0, green 1, red 2, so it decodes to 2, 1, 0,
    // 255.
    for (int i = 0; i < 8; i++)
        stored4x2.insert(stored4x2.end(), {(uint8_t)(i * 3), (uint8_t)(i * 3 + 1), (uint8_t)(i * 3 + 2)});
    bytes_t storedRows[2]; // the first and second stored rows, in RGBA
    for (int i = 0; i < 8; i++)
        storedRows[i / 4].insert(storedRows[i / 4].end(),
                                 {(uint8_t)(i * 3 + 2), (uint8_t)(i * 3 + 1), (uint8_t)(i * 3), 255});
    // With the usual order the first stored row is the bottom of the picture, so the second one
    // leads the output. A top-down file keeps the stored order.
    bytes_t storedFirstAtBottom = storedRows[1], storedFirstAtTop = storedRows[0];
    storedFirstAtBottom.insert(storedFirstAtBottom.end(), storedRows[0].begin(), storedRows[0].end());
    storedFirstAtTop.insert(storedFirstAtTop.end(), storedRows[1].begin(), storedRows[1].end());

    const bytes_t palette = Palette();
    // A width of 3 makes each 8-bit row three bytes plus one of padding. Cutting one byte off the
    // file loses only the last padding, which is accepted; cutting four loses the pixels of the
    // last stored row, which is not.
    const int w = 3, h = 4;
    bytes_t indexes(w * h); // top row first
    for (size_t i = 0; i < indexes.size(); i++)
        indexes[i] = (uint8_t)(i * 31 + 5);
    const bytes_t bottomFirst = FlipRows(indexes, w, h, 1);
    const bytes_t paletted = MakeBMP8(w, h, indexes, palette, 40, false);
    // Two palette entries, fewer than the 256 that fullPalette asks for.
    const bytes_t small = {10, 20, 30, 40, 50, 60};
    // Base of most refused cases. Bytes patched below: 0 is the signature, 12 the third byte of
    // the pixel data's offset, 18 the width, 26 the planes, 28 the depth and 30 the compression.
    // Putting 0x40 at 12 adds 4,194,304 to the offset, far past the end.
    const bytes_t rgb = MakeBMP(4, 2, 24, stored4x2);
    bytes_t rgbWrongSize = rgb;
    // The size field at byte 2 now disagrees with the real length, which matters only under
    // FILE_SIZE.
    LE_Write32(&rgbWrongSize[2], 99);

    // At 16 bits each colour has five bits, moved up by three: 0x7FFF gives 31 * 8 = 248 in all
    // channels, and 0x7C00 gives red alone. The top bit is not used as alpha, which is 255. The
    // 32-bit row keeps its fourth byte as alpha.
    const bmp_case_t cases[] = {
        {"24 bits padded", MakeBMP(3, 2, 24, stored24), PADDED, BMP_OK, expected24},
        {"24 bits, first row at the bottom", rgb, 0, BMP_OK, storedFirstAtBottom},
        {"24 bits top-down honoured", MakeBMP(4, -2, 24, stored4x2), TOP_DOWN, BMP_OK, storedFirstAtTop},
        {"24 bits top-down read bottom first", MakeBMP(4, -2, 24, stored4x2), 0, BMP_OK, storedFirstAtBottom},
        {"16 bits",
         MakeBMP(2, 1, 16, {0xFF, 0x7F, 0x00, 0x7C}),
         0,
         BMP_OK,
         {248, 248, 248, 255, 248, 0, 0, 255}},
        {"32 bits", MakeBMP(1, 1, 32, {1, 2, 3, 4}), 0, BMP_OK, {3, 2, 1, 4}},
        {"8 bits", paletted, PADDED, BMP_OK, indexes, Cut(palette, 30)},
        {"8 bits bottom row first", paletted, PADDED | BOTTOM_FIRST, BMP_OK, bottomFirst},
        {"8 bits top-down", MakeBMP8(w, h, indexes, palette, 40, true), PADDED | TOP_DOWN, BMP_OK, indexes},
        {"8 bits top-down, bottom row first", MakeBMP8(w, h, indexes, palette, 40, true),
         PADDED | TOP_DOWN | BOTTOM_FIRST, BMP_OK, bottomFirst},
        {"core header", MakeBMP8(w, h, indexes, palette, 12, false), CORE | PADDED, BMP_OK, indexes,
         Cut(palette, 30)},
        {"core header top-down", MakeBMP8(w, h, indexes, palette, 12, true), CORE | PADDED | TOP_DOWN, BMP_OK,
         indexes},
        {"short palette taken as present",
         MakeBMP8(2, 1, {0, 1}, small, 40, false, true),
         PADDED,
         BMP_OK,
         {0, 1},
         small},
        {"short palette refused",
         MakeBMP8(2, 1, {0, 1}, small, 40, false, true),
         FULL_PALETTE | PADDED,
         BMP_SHORT_PALETTE,
         {}},
        {"short header", Cut(rgb, 53), 0, BMP_SHORT_HEADER, {}},
        {"short core header", Cut(paletted, 20), CORE, BMP_SHORT_HEADER, {}},
        {"signature", With(rgb, 0, 'X'), 0, BMP_SIGNATURE, {}},
        {"header size", With(paletted, 14, 41), CORE, BMP_HEADER_SIZE, {}},
        {"pixel data past the end", With(rgb, 12, 0x40), 0, BMP_BAD_OFFSET, {}},
        {"file size", rgbWrongSize, FILE_SIZE, BMP_FILE_SIZE, {}},
        {"compressed", With(rgb, 30, 1), 0, BMP_COMPRESSED, {}},
        {"two planes", With(rgb, 26, 2), PLANES, BMP_PLANES, {}},
        {"4 bits", With(rgb, 28, 4), 0, BMP_LOW_DEPTH, {}},
        {"12 bits", With(rgb, 28, 12), 0, BMP_DEPTH, {}},
        {"24 bits where only indexes are taken", rgb, INDEXED, BMP_NOT_INDEXED, {}},
        {"zero width", With(rgb, 18, 0), 0, BMP_SIZE, {}},
        {"wider than the policy", rgb, 0, BMP_SIZE, {}, {}, 3},
        {"truncated", Cut(rgb, rgb.size() - 1), 0, BMP_TRUNCATED, {}},
        {"padding of the last row optional", Cut(paletted, paletted.size() - 1), PADDED, BMP_OK, indexes},
        {"truncated padded", Cut(paletted, paletted.size() - 4), PADDED, BMP_TRUNCATED, {}},
    };
    for (const bmp_case_t &c : cases)
    {
        SCOPED_TRACE(c.what);
        largestRequest = 0;
        bmp_image_t image;
        // The fault is compared first, as it decides which of the remaining checks apply.
        EXPECT_EQ(BMP_Decode(c.file.data(), c.file.size(), BmpOptions(c.flags, c.maxEdge), &image), c.fault);
        if (c.fault != BMP_OK)
        {
            ExpectRefusedCleanly(image.pixels, c.file.size());
            continue;
        }
        ASSERT_NE(image.pixels, nullptr);
        // 8-bit images stay as one index per pixel; other depths come out as RGBA.
        size_t bytes = (size_t)image.width * image.height * (image.bits == 8 ? 1 : 4);
        EXPECT_EQ(bytes_t(image.pixels, image.pixels + bytes), c.expected);
        // A top-down file stores a negative height, but the image must report it as positive,
        // since callers size their copies from it.
        EXPECT_GT(image.height, 0);
        if (!c.expectedPalette.empty())
        {
            // Compares only as many bytes as the case gives: 30 bytes are the first ten entries.
            EXPECT_EQ(bytes_t(image.palette, image.palette + c.expectedPalette.size()), c.expectedPalette);
        }
        TestRelease(image.pixels);
        EXPECT_EQ(liveBlocks, 0);
    }
}

// PCX -------------------------------------------------------------------------------------

struct pcx_case_t
{
    const char *what;
    bytes_t file;
    // True takes the line length from the header and ends runs with their line; false treats the
    // rows as one unbroken stream.
    bool lineBytesRead;
    pcx_fault_t fault;
    bytes_t expected; // indexes, top row first
    int maxEdge = 1023;
    // Whether the byte before the palette must be the marker 12.
    bool markedPalette = true;
};

// A PCX header of width x height, bytes per line as given, then data, the marker and the palette.
bytes_t PcxFile(int width, int height, int bytesPerLine, const bytes_t &data, const bytes_t &palette)
{
    // Only the header of this blank image is kept. The data is then added as given, so a case can
    // hold runs that an encoder would not write.
    bytes_t file = MakePCX(width, height, bytes_t((size_t)width * height), palette);
    file.resize(PCX_HEADER_SIZE);
    // Bytes per line are at offset 66 and may differ from the width.
    LE_Write16(&file[66], (uint16_t)bytesPerLine);
    file.insert(file.end(), data.begin(), data.end());
    // The marker sits before the 768 palette bytes, which puts it 769 bytes from the end; the
    // cases without a marker patch that place.
    file.push_back(12);
    file.insert(file.end(), palette.begin(), palette.end());
    return file;
}

TEST(CommonPCX, RunsLinesPaletteAndRefusedFiles)
{
    const bytes_t palette = Palette();
    const int w = 9, h = 4; // odd: each line carries a byte of padding
    bytes_t indexes(w * h);
    // The first two rows include values of 192 and up, such as 7 * 29 = 203, which look like run
    // bytes and must be stored as runs of one. The last two rows are all 200, a long run.
    for (size_t i = 0; i < indexes.size(); i++)
        indexes[i] = (uint8_t)(i < 18 ? i * 29 : 200); // values that need a run byte, and a run
    const bytes_t good = MakePCX(w, h, indexes, palette);
    // An even width needs no padding, so this file reads correctly even when the header's line
    // length is ignored.
    const bytes_t even = MakePCX(4, 2, Cut(indexes, 8), palette);
    // A run of 4 over 2 x 2 pixels, then a run of two 8s.
    const bytes_t crossing = PcxFile(2, 2, 2, {0xC4, 7, 0xC2, 8}, palette);
    // A run of 63 over a 4 x 1 image, and data after it that is never read.
    const bytes_t pastTheEnd = PcxFile(4, 1, 4, {0xC0 | 63, 3, 0xC0, 9}, palette);
    bytes_t wraps = even;
    // The header stores the last column, not the width: 0xFFFF - 0 + 1 is 65536, which becomes 0
    // in 16 bits.
    LE_Write16(&wraps[8], 0xFFFF);

    // The crossing file shows both modes. Read by lines, the run of four 7s fills the first line
    // and its other two are dropped, then the 8s fill the second. Read back to back, the 7s fill
    // all four pixels and the 8s are not needed. An image without data must not take the marker
    // and palette as pixels, and 767 bytes after the header are one too few for a palette.
    const pcx_case_t cases[] = {
        {"lines as the header says", good, true, PCX_OK, indexes},
        {"rows back to back", even, false, PCX_OK, Cut(indexes, 8)},
        {"runs end with their line", crossing, true, PCX_OK, {7, 7, 8, 8}},
        {"runs cross rows back to back", crossing, false, PCX_OK, {7, 7, 7, 7}},
        {"a run past the image", pastTheEnd, false, PCX_OK, {3, 3, 3, 3}},
        {"short", Cut(good, 127), true, PCX_SHORT, {}},
        {"version", With(good, 1, 3), true, PCX_BAD_HEADER, {}},
        {"encoding", With(good, 2, 0), true, PCX_BAD_HEADER, {}},
        {"4 bits", With(good, 3, 4), true, PCX_BAD_HEADER, {}},
        {"three planes", With(good, 65, 3), true, PCX_BAD_HEADER, {}},
        {"width that wraps to 0", wraps, false, PCX_BAD_HEADER, {}},
        {"wider than the policy", good, true, PCX_BAD_HEADER, {}, w - 1},
        {"truncated", Cut(good, 140), true, PCX_TRUNCATED, {}},
        {"no marker", With(good, good.size() - 769, 11), true, PCX_NO_PALETTE, {}},
        {"no marker needed", With(good, good.size() - 769, 11), true, PCX_OK, indexes, 1023, false},
        {"pixel data into the palette", PcxFile(4, 1, 4, {}, palette), false, PCX_NO_PALETTE, {}},
        {"no room for the palette", Cut(good, PCX_HEADER_SIZE + 767), true, PCX_NO_PALETTE, {}, 1023, false},
    };
    for (const pcx_case_t &c : cases)
    {
        SCOPED_TRACE(c.what);
        largestRequest = 0;
        const pcx_options_t options = {Policy(c.maxEdge), c.lineBytesRead, c.markedPalette};
        pcx_image_t image;
        EXPECT_EQ(PCX_Decode(c.file.data(), c.file.size(), options, &image), c.fault);
        if (c.fault != PCX_OK)
        {
            // Checked directly, with no bound on the largest request as in the TGA and BMP tables.
            EXPECT_EQ(image.pixels, nullptr);
            EXPECT_EQ(liveBlocks, 0);
            continue;
        }
        ASSERT_NE(image.pixels, nullptr);
        EXPECT_EQ(bytes_t(image.pixels, image.pixels + (size_t)image.width * image.height), c.expected);
        // The whole palette is compared, also when its marker was not required.
        EXPECT_EQ(bytes_t(image.palette, image.palette + 768), palette);
        TestRelease(image.pixels);
        EXPECT_EQ(liveBlocks, 0);
    }
    // The header's size and depth are there for the message of a refused header.
    pcx_image_t image;
    // Uses the wide default policy, so the wrapped width is the cause of the refusal. The fields
    // read so far must stay filled in even though no pixels are returned.
    ASSERT_EQ(PCX_Decode(wraps.data(), wraps.size(), {Policy(), false, true}, &image), PCX_BAD_HEADER);
    EXPECT_EQ(image.width, 0);
    EXPECT_EQ(image.height, 2);
    EXPECT_EQ(image.bits, 8);
}

// An allocator out of memory refuses the file for its size, as a larger image would be.
TEST(CommonImages, NoMemoryRefusesTheFile)
{
    // The limit of 64 is well above the 2 x 2 images used here, so only the failed allocation can
    // cause the refusal.
    const image_policy_t none = {[](size_t) -> void * { return nullptr; }, TestRelease, 64, 64, INT64_MAX};
    const bytes_t rgba = PatternRGBA(2, 2);
    const bytes_t tgaFile = MakeTGA(2, 2, rgba, 2, 32, false);
    tga_image_t tga;
    EXPECT_EQ(TGA_Decode(tgaFile.data(), tgaFile.size(), {none, true}, &tga), TGA_SIZE);
    EXPECT_EQ(tga.pixels, nullptr);
    bmp_options_t bmpOptions = BmpOptions(PADDED, 64);
    // Replaces the working allocator that BmpOptions has put in.
    bmpOptions.policy = none;
    const bytes_t bmp = MakeBMP(2, 2, 32, bytes_t(16, 7));
    bmp_image_t image;
    EXPECT_EQ(BMP_Decode(bmp.data(), bmp.size(), bmpOptions, &image), BMP_SIZE);
    EXPECT_EQ(image.pixels, nullptr);
    const bytes_t pcx = MakePCX(2, 2, bytes_t(4, 1), Palette());
    pcx_image_t pcxImage;
    // PCX reports this under the same fault as a bad header; TGA and BMP use their size fault.
    EXPECT_EQ(PCX_Decode(pcx.data(), pcx.size(), {none, true, true}, &pcxImage), PCX_BAD_HEADER);
    EXPECT_EQ(pcxImage.pixels, nullptr);
}

} // namespace
