// The PNG decoder against libpng: every colour type and depth, plain and Adam7, with and
// without tRNS, written by libpng and read back by both; then hand-made edge files.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/common/support/image_fixtures.h"
#include "tests/engine/support/fs_fixture.h"
#include "tests/engine/support/ref_driver.h"

#include "engine/core/zone.h"
#include "engine/renderer/back/image_decoders.h"
#include "engine/renderer/front/ref_services.h"

#include <png.h>
#include <zlib.h>

// libpng's own reading of a file, expanded to 8-bit RGBA the way the decoder must.
static bytes_t LibpngRGBA(const bytes_t &file)
{
    struct reader_t
    {
        const bytes_t *file;
        size_t at;
    } reader = {&file, 0};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    bytes_t out;
    if (setjmp(png_jmpbuf(png)))
    {
        png_destroy_read_struct(&png, &info, nullptr);
        return {};
    }
    png_set_read_fn(png, &reader,
                    [](png_structp p, png_bytep data, size_t length)
                    {
                        reader_t *r = static_cast<reader_t *>(png_get_io_ptr(p));
                        memcpy(data, r->file->data() + r->at, length);
                        r->at += length;
                    });
    png_read_info(png, info);
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_gray_to_rgb(png);
    png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    png_uint_32 w = png_get_image_width(png, info), h = png_get_image_height(png, info);
    out.resize(w * h * 4);
    std::vector<png_bytep> rows(h);
    for (png_uint_32 y = 0; y < h; y++)
        rows[y] = out.data() + y * w * 4;
    png_read_image(png, rows.data());
    png_destroy_read_struct(&png, &info, nullptr);
    return out;
}

class PngTest : public FsTest
{
  protected:
    void SetUp() override
    {
        FsTest::SetUp();
        Start();
        R_FillExportTable(REF_API_VERSION, RefDriver_Services());
    }
    bytes_t Decode(const bytes_t &file, int *width = nullptr, int *height = nullptr)
    {
        Put("base/kr3gv4/t.png", std::string(file.begin(), file.end()));
        uint8_t *pixels = nullptr;
        int w, h;
        R_DecodePNG("t.png", &pixels, &w, &h);
        if (width)
            *width = w;
        if (height)
            *height = h;
        if (!pixels)
            return {};
        bytes_t out(pixels, pixels + w * h * 4);
        Z_Free(pixels);
        return out;
    }
};

TEST_F(PngTest, EveryTypeAndDepthMatchesLibpng)
{
    struct
    {
        int colorType, depth, samples; // samples per pixel
    } kinds[] = {
        {0, 1, 1}, {0, 2, 1}, {0, 4, 1}, {0, 8, 1}, {0, 16, 1}, {2, 8, 3}, {2, 16, 3}, {3, 1, 1},
        {3, 2, 1}, {3, 4, 1}, {3, 8, 1}, {4, 8, 2}, {4, 16, 2}, {6, 8, 4}, {6, 16, 4},
    };
    const int w = 10, h = 9; // 10 wide: packed rows end inside a byte
    bytes_t palette;
    for (int i = 0; i < 256; i++)
        palette.insert(palette.end(), {(uint8_t)i, (uint8_t)(255 - i), (uint8_t)(i * 3)});
    for (auto &k : kinds)
        for (bool interlaced : {false, true})
            for (bool withTrns : {false, true})
            {
                if (withTrns && (k.colorType == 4 || k.colorType == 6))
                    continue;
                int rowBytes = (w * k.samples * k.depth + 7) / 8;
                bytes_t samples(rowBytes * h);
                for (size_t i = 0; i < samples.size(); i++)
                    samples[i] = (uint8_t)(i * 37 + 11);
                if (k.colorType == 3 && k.depth == 8)
                    for (uint8_t &s : samples)
                        s &= 0x0F; // indexes inside the 16-entry palette below
                std::vector<uint16_t> trns;
                if (withTrns)
                {
                    if (k.colorType == 3)
                        trns = {0, 128, 200};
                    else
                    {
                        // The first pixel's sample(s) become the transparent key.
                        uint16_t first = k.depth == 16 ? (uint16_t)(samples[0] << 8 | samples[1])
                                                       : (uint16_t)(samples[0] >> (8 - k.depth));
                        trns = {first, first, first};
                        if (k.colorType == 2)
                            trns = k.depth == 16
                                       ? std::vector<uint16_t>{(uint16_t)(samples[0] << 8 | samples[1]),
                                                               (uint16_t)(samples[2] << 8 | samples[3]),
                                                               (uint16_t)(samples[4] << 8 | samples[5])}
                                       : std::vector<uint16_t>{samples[0], samples[1], samples[2]};
                    }
                }
                bytes_t usedPalette =
                    k.colorType == 3
                        ? bytes_t(palette.begin(), palette.begin() + 3 * (1 << std::min(k.depth, 4)))
                        : bytes_t();
                bytes_t file = EncodePNG(w, h, k.colorType, k.depth, samples, usedPalette, trns, interlaced);
                int width, height;
                bytes_t ours = Decode(file, &width, &height);
                bytes_t theirs = LibpngRGBA(file);
                ASSERT_EQ(width, w);
                ASSERT_EQ(height, h);
                EXPECT_EQ(ours, theirs) << "type " << k.colorType << " depth " << k.depth << " interlaced "
                                        << interlaced << " tRNS " << withTrns;
                if (withTrns && k.colorType != 3)
                {
                    EXPECT_EQ(ours[3], 0) << "the first pixel is the transparent one";
                }
            }
}

// A PNG written by hand: signature, IHDR, the given chunks (type, data), IEND.
static void PutBe32(bytes_t &b, uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        b.push_back((uint8_t)(v >> shift));
}

static void AddChunk(bytes_t &file, const char *type, const bytes_t &data)
{
    PutBe32(file, (uint32_t)data.size());
    file.insert(file.end(), type, type + 4);
    file.insert(file.end(), data.begin(), data.end());
    bytes_t crcInput(type, type + 4);
    crcInput.insert(crcInput.end(), data.begin(), data.end());
    PutBe32(file, (uint32_t)crc32(0, crcInput.data(), (uInt)crcInput.size()));
}

static bytes_t Zlib(const bytes_t &raw)
{
    uLongf size = compressBound((uLong)raw.size());
    bytes_t out(size);
    compress(out.data(), &size, raw.data(), (uLong)raw.size());
    out.resize(size);
    return out;
}

static bytes_t HandMadePNG(uint32_t w, uint32_t h, int depth, int type, int interlace,
                           const std::vector<std::pair<const char *, bytes_t>> &chunks)
{
    bytes_t file = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    bytes_t header;
    PutBe32(header, w);
    PutBe32(header, h);
    header.insert(header.end(), {(uint8_t)depth, (uint8_t)type, 0, 0, (uint8_t)interlace});
    AddChunk(file, "IHDR", header);
    for (auto &chunk : chunks)
        AddChunk(file, chunk.first, chunk.second);
    AddChunk(file, "IEND", {});
    return file;
}

TEST_F(PngTest, HandMadeEdgeFiles)
{
    // 2 × 1 RGB, filter 0: two pixels.
    bytes_t raw = {0, 1, 2, 3, 4, 5, 6};
    bytes_t data = Zlib(raw);
    bytes_t split1(data.begin(), data.begin() + 3), split2(data.begin() + 3, data.end());
    bytes_t expected = {1, 2, 3, 255, 4, 5, 6, 255};
    EXPECT_EQ(Decode(HandMadePNG(2, 1, 8, 2, 0, {{"IDAT", data}})), expected);
    EXPECT_EQ(Decode(HandMadePNG(2, 1, 8, 2, 0, {{"IDAT", split1}, {"IDAT", {}}, {"IDAT", split2}})),
              expected);

    bytes_t longer = raw;
    longer.push_back(0);
    EXPECT_EQ(Decode(HandMadePNG(2, 1, 8, 2, 0, {{"IDAT", Zlib(longer)}})), bytes_t()); // one byte too many
    bytes_t shorter(raw.begin(), raw.end() - 1);
    EXPECT_EQ(Decode(HandMadePNG(2, 1, 8, 2, 0, {{"IDAT", Zlib(shorter)}})), bytes_t());
    bytes_t badFilter = raw;
    badFilter[0] = 5;
    EXPECT_EQ(Decode(HandMadePNG(2, 1, 8, 2, 0, {{"IDAT", Zlib(badFilter)}})), bytes_t());

    // An RGBA image with tRNS is refused; a short RGB tRNS is ignored, not read past.
    bytes_t rgba = {0, 1, 2, 3, 4};
    EXPECT_EQ(Decode(HandMadePNG(1, 1, 8, 6, 0, {{"tRNS", {0, 0}}, {"IDAT", Zlib(rgba)}})), bytes_t());
    EXPECT_EQ(Decode(HandMadePNG(2, 1, 8, 2, 0, {{"tRNS", {0, 1}}, {"IDAT", data}})), expected);

    // Adam7 1 × 1: only the first pass has data, the empty passes no filter bytes.
    EXPECT_EQ(Decode(HandMadePNG(1, 1, 8, 0, 1, {{"IDAT", Zlib({0, 77})}})), (bytes_t{77, 77, 77, 255}));

    // A palette whose tRNS holds 3 bytes: entries 0-2 get them, the rest stay opaque.
    bytes_t plte = {10, 0, 0, 20, 0, 0, 30, 0, 0, 40, 0, 0};
    bytes_t indexes = {0, 0, 1, 2, 3};
    EXPECT_EQ(
        Decode(HandMadePNG(4, 1, 8, 3, 0, {{"PLTE", plte}, {"tRNS", {5, 6, 7}}, {"IDAT", Zlib(indexes)}})),
        (bytes_t{10, 0, 0, 5, 20, 0, 0, 6, 30, 0, 0, 7, 40, 0, 0, 255}));
    EXPECT_EQ(Decode(HandMadePNG(4, 1, 8, 3, 0, {{"IDAT", Zlib(indexes)}})), bytes_t()); // no PLTE

    // Not allowed: depth 16 palette, colour type 5, compression method 1.
    EXPECT_EQ(Decode(HandMadePNG(1, 1, 16, 3, 0, {{"IDAT", data}})), bytes_t());
    EXPECT_EQ(Decode(HandMadePNG(1, 1, 8, 5, 0, {{"IDAT", data}})), bytes_t());
    print_capture_t capture;
    EXPECT_EQ(Decode(HandMadePNG(0, 1, 8, 2, 0, {{"IDAT", data}})), bytes_t());
    EXPECT_EQ(capture.Text(), "^3t.png: invalid image size\n");
}

// Rows written by hand with every filter, on the first row and below it, for each size of
// pixel group the filters step by (1, 2, 3, 4 and 8 bytes), read as libpng reads them.
TEST_F(PngTest, EveryFilterOnEveryGroupSizeMatchesLibpng)
{
    struct
    {
        int colorType, depth, groupBytes;
    } kinds[] = {{0, 8, 1}, {4, 8, 2}, {2, 8, 3}, {6, 8, 4}, {6, 16, 8}};
    const int w = 7, h = 6;
    for (auto &k : kinds)
        for (int firstFilter = 0; firstFilter < 5; firstFilter++)
        {
            bytes_t raw;
            for (int r = 0; r < h; r++)
            {
                raw.push_back((uint8_t)((firstFilter + r) % 5));
                for (int i = 0; i < w * k.groupBytes; i++)
                    raw.push_back((uint8_t)(i * 151 + r * 59 + firstFilter * 23 + 7));
            }
            bytes_t file = HandMadePNG(w, h, k.depth, k.colorType, 0, {{"IDAT", Zlib(raw)}});
            bytes_t ours = Decode(file);
            ASSERT_EQ(ours.size(), (size_t)(w * h * 4));
            EXPECT_EQ(ours, LibpngRGBA(file))
                << "type " << k.colorType << " depth " << k.depth << " first filter " << firstFilter;
        }
}

TEST_F(PngTest, AHeaderClaimingMoreThanTheStreamCanHoldIsRefused)
{
    // 20000 × 20000 RGBA at 16 bits would be 3.2 GB; the stream is a few bytes.
    bytes_t tiny = Zlib(bytes_t(100, 0));
    EXPECT_EQ(Decode(HandMadePNG(20000, 20000, 16, 6, 0, {{"IDAT", tiny}})), bytes_t());
    // A stream that inflates far past what the header allows stops at the header's size.
    bytes_t bomb = Zlib(bytes_t(50 << 20, 0));
    EXPECT_EQ(Decode(HandMadePNG(4, 4, 8, 0, 0, {{"IDAT", bomb}})), bytes_t());
}
