// The renderer's TGA, BMP and PCX readers over byte fixtures written from the formats: what its
// policy for common/'s decoders gives (zone RGBA, its row orders and limits, its allocator) and the
// message of every refused file.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/common/support/image_fixtures.h"
#include "tests/engine/support/fs_fixture.h"
#include "tests/engine/support/ref_driver.h"

#include "engine/renderer/back/image_decoders.h"
#include "engine/renderer/front/ref_services.h"
#include "engine/core/zone.h"

#include <algorithm>
#include <cstring>

using ::testing::HasSubstr;

typedef void (*image_decoder_fn)(const char *name, uint8_t **pixels, int *width, int *height);

class ImageDecoderTest : public FsTest
{
  protected:
    void SetUp() override
    {
        FsTest::SetUp();
        Start();
        R_FillExportTable(REF_API_VERSION, RefDriver_Services());
    }
    void PutImage(const std::string &name, const bytes_t &bytes)
    {
        Put("base/kr3gv4/" + name, std::string(bytes.begin(), bytes.end()));
    }
    // Decodes; the pixels as bytes (empty for no image) and the size.
    bytes_t Decode(image_decoder_fn decoder, const char *name, int *width = nullptr, int *height = nullptr)
    {
        uint8_t *pixels = reinterpret_cast<uint8_t *>(1);
        int w = -1, h = -1;
        decoder(name, &pixels, &w, &h);
        if (width)
            *width = w;
        if (height)
            *height = h;
        if (!pixels)
        {
            EXPECT_EQ(w, 0);
            EXPECT_EQ(h, 0);
            return {};
        }
        bytes_t out(pixels, pixels + w * h * 4);
        Z_Free(pixels);
        return out;
    }
};

// Little-endian writers for the BMP fixtures.
static void Put16(bytes_t &b, size_t at, uint32_t v)
{
    b[at] = (uint8_t)v;
    b[at + 1] = (uint8_t)(v >> 8);
}
static void Put32(bytes_t &b, size_t at, uint32_t v)
{
    Put16(b, at, v & 0xFFFF);
    Put16(b, at + 2, v >> 16);
}

// The pixel forms, row orders and runs are common/'s (tests/common/image_decoders_test.cpp); here the
// renderer's reading: zone RGBA top row first, and a top-down flag ignored with a warning.
TEST_F(ImageDecoderTest, TgaDecodesTopRowFirstAndIgnoresTheTopDownFlag)
{
    bytes_t pattern = PatternRGBA(3, 2);
    for (bool topDown : {false, true})
    {
        const char *name = topDown ? "td.tga" : "t32.tga";
        PutImage(name, MakeTGA(3, 2, pattern, 2, 32, topDown, 2));
        int width, height;
        print_capture_t capture;
        bytes_t out = Decode(LoadTGA, name, &width, &height);
        EXPECT_EQ(width, 3) << name;
        EXPECT_EQ(height, 2) << name;
        if (!topDown)
        {
            EXPECT_EQ(out, pattern);
            EXPECT_EQ(capture.Text(), "");
            continue;
        }
        // Stored top row first, read as bottom first: the rows come out exchanged.
        bytes_t swapped(pattern.begin() + 12, pattern.end());
        swapped.insert(swapped.end(), pattern.begin(), pattern.begin() + 12);
        EXPECT_EQ(out, swapped);
        EXPECT_THAT(capture.Text(),
                    HasSubstr("WARNING: 'td.tga' TGA file header declares top-down image, ignoring\n"));
    }
}

TEST_F(ImageDecoderTest, BmpRowsAreBottomUpForBothHeightSignsAndIndexesExpand)
{
    // 4 × 2 at 24 bits: 12-byte rows, no padding.
    bytes_t rows;
    for (int i = 0; i < 8; i++)
    {
        rows.push_back((uint8_t)(i * 3)); // blue
        rows.push_back((uint8_t)(i * 3 + 1));
        rows.push_back((uint8_t)(i * 3 + 2)); // red
    }
    for (int sign : {1, -1})
    {
        PutImage("b24.bmp", MakeBMP(4, 2 * sign, 24, rows));
        int width, height;
        bytes_t out = Decode(LoadBMP, "b24.bmp", &width, &height);
        ASSERT_EQ(out.size(), 32u);
        EXPECT_EQ(height, 2);
        // The file's first pixel lands at the start of the bottom row.
        EXPECT_EQ(out[16], 2);
        EXPECT_EQ(out[17], 1);
        EXPECT_EQ(out[18], 0);
        EXPECT_EQ(out[19], 255);
        EXPECT_EQ(out[0], 14);
    }
    // Rows are read back to back: 3 x 2 at 24 bits is 18 bytes of pixel data, no padding.
    bytes_t unpadded(18);
    for (int i = 0; i < 18; i++)
        unpadded[i] = (uint8_t)i;
    PutImage("b3.bmp", MakeBMP(3, 2, 24, unpadded));
    bytes_t out3 = Decode(LoadBMP, "b3.bmp");
    ASSERT_EQ(out3.size(), 24u);
    EXPECT_EQ(bytes_t(out3.begin(), out3.begin() + 4), (bytes_t{11, 10, 9, 255})); // the second row stored
    EXPECT_EQ(bytes_t(out3.begin() + 12, out3.begin() + 16), (bytes_t{2, 1, 0, 255}));
    // 8 bits come out through the palette as RGBA.
    bytes_t palette(768);
    palette[5 * 3] = 200;
    PutImage("b8.bmp", MakeBMP8(4, 1, {5, 0, 5, 0}, palette, 40, false));
    bytes_t out8 = Decode(LoadBMP, "b8.bmp");
    ASSERT_EQ(out8.size(), 16u);
    EXPECT_EQ(out8[0], 200);
    EXPECT_EQ(out8[4], 0);
}

TEST_F(ImageDecoderTest, BadTgaAndBmpFilesAreDropErrors)
{
    bytes_t tga = MakeTGA(2, 2, PatternRGBA(2, 2), 2, 32, false);
    bytes_t badType = tga, colorMap = tga, depth = tga, zero = tga, truncated = tga, grey16 = tga,
            longId = tga;
    badType[2] = 1;
    colorMap[1] = 1;
    depth[16] = 16;
    zero[12] = 0;
    truncated.resize(truncated.size() - 1);
    grey16[2] = 3;
    grey16[16] = 16;
    longId[0] = 255;
    bytes_t bmp = MakeBMP(1, 1, 24, {1, 2, 3});
    bytes_t signature = bmp, size = bmp, compressed = bmp, mono = bmp, odd = bmp, wide = bmp, offset = bmp,
            bmpTruncated = MakeBMP(2, 1, 24, {1, 2, 3});
    signature[0] = 'X';
    Put32(size, 2, 99);
    Put32(compressed, 30, 1);
    Put16(mono, 28, 4);
    Put16(odd, 28, 12);
    Put32(wide, 18, 0);
    Put32(offset, 10, 1000);
    struct
    {
        const char *name;
        bytes_t bytes;
        image_decoder_fn decoder;
        const char *message;
    } cases[] = {
        {"short.tga", bytes_t(17, 0), LoadTGA, "LoadTGA: header too short (short.tga)\n"},
        {"type.tga", badType, LoadTGA,
         "LoadTGA: Only type 2 (RGB), 3 (gray), and 10 (RGB) TGA images supported\n"},
        {"map.tga", colorMap, LoadTGA, "LoadTGA: colormaps not supported\n"},
        {"depth.tga", depth, LoadTGA, "LoadTGA: Only 32 or 24 bit images supported (no colormaps)\n"},
        {"zero.tga", zero, LoadTGA, "LoadTGA: zero.tga has an invalid image size\n"},
        {"id.tga", longId, LoadTGA, "LoadTGA: header too short (id.tga)\n"},
        {"cut.tga", truncated, LoadTGA, "LoadTGA: file truncated (cut.tga)\n"},
        {"g16.tga", grey16, LoadTGA, "LoadTGA: illegal pixel_size '16' in file 'g16.tga'\n"},
        {"short.bmp", bytes_t(53, 0), LoadBMP, "LoadBMP: header too short (short.bmp)\n"},
        {"sig.bmp", signature, LoadBMP, "LoadBMP: only Windows-style BMP files supported (sig.bmp)\n"},
        {"size.bmp", size, LoadBMP, "LoadBMP: header size does not match file size (99 vs. 57) (size.bmp)\n"},
        {"rle.bmp", compressed, LoadBMP, "LoadBMP: only uncompressed BMP files supported (rle.bmp)\n"},
        {"mono.bmp", mono, LoadBMP, "LoadBMP: monochrome and 4-bit BMP files not supported (mono.bmp)\n"},
        {"odd.bmp", odd, LoadBMP, "LoadBMP: illegal pixel_size '12' in file 'odd.bmp'\n"},
        {"wide.bmp", wide, LoadBMP, "LoadBMP: wide.bmp has an invalid image size\n"},
        {"offset.bmp", offset, LoadBMP, "LoadBMP: invalid offset value in header (offset.bmp)\n"},
        {"cut.bmp", bmpTruncated, LoadBMP, "LoadBMP: file truncated (cut.bmp)\n"},
    };
    for (auto &c : cases)
    {
        PutImage(c.name, c.bytes);
        EXPECT_EQ(CoreTest_ErrorText(1, [&] { Decode(c.decoder, c.name); }), c.message) << c.name;
    }
    EXPECT_EQ(Decode(LoadTGA, "missing.tga"), bytes_t()); // no file, no message
}

// The largest block the decoder asked for; none past 16 MB is handed out.
static int tga_largestRequest;
static void *(*tga_realMalloc)(int);
static void *TgaCountingMalloc(int size)
{
    tga_largestRequest = std::max(tga_largestRequest, size);
    return size > (16 << 20) ? nullptr : tga_realMalloc(size);
}

// A header that claims 32767 x 16383 pixels over a file that holds a few is refused before the
// 2 GB block for the pixels is allocated, plain and run-length alike.
TEST_F(ImageDecoderTest, TgaPixelsAreAllocatedOnlyWhenTheFileCanHoldThem)
{
    tga_realMalloc = re_services.Malloc;
    re_services.Malloc = TgaCountingMalloc;
    const struct
    {
        int type;
        size_t extra; // bytes after the header
    } cases[] = {{2, 0}, {2, 1000}, {10, 0}, {10, 4000}};
    for (const auto &c : cases)
    {
        bytes_t claim = MakeTGA(1, 1, {1, 2, 3, 4}, 2, 32, false);
        claim.resize(18 + c.extra, 0x80);
        claim[2] = (uint8_t)c.type;
        claim[12] = claim[14] = 0xFF;
        claim[13] = 0x7F;
        claim[15] = 0x3F;
        PutImage("claim.tga", claim);
        tga_largestRequest = 0;
        EXPECT_EQ(CoreTest_ErrorText(1, [&] { Decode(LoadTGA, "claim.tga"); }),
                  "LoadTGA: file truncated (claim.tga)\n")
            << c.type << " " << c.extra;
        EXPECT_LT(tga_largestRequest, 1 << 20) << c.type << " " << c.extra;
    }
    // A run-length file that packs 128 pixels to a packet still loads: 16 x 16 in two packets.
    bytes_t packed = MakeTGA(16, 16, PatternRGBA(16, 16), 10, 24, false);
    packed.resize(18);
    for (int packet = 0; packet < 2; packet++)
        packed.insert(packed.end(), {0xFF, 9, 8, 7});
    PutImage("packed.tga", packed);
    int width = 0, height = 0;
    bytes_t out = Decode(LoadTGA, "packed.tga", &width, &height);
    re_services.Malloc = tga_realMalloc;
    ASSERT_EQ(out.size(), 16u * 16 * 4);
    EXPECT_EQ(width, 16);
    EXPECT_EQ(out[0], 7);
    EXPECT_EQ(out.back(), 255);
}

TEST_F(ImageDecoderTest, PcxDecodesAndRefusesWithAMessage)
{
    bytes_t palette(768);
    palette[3 * 3] = 77;
    bytes_t indexes(4 * 2, 3);
    indexes[1] = 0;
    PutImage("ok.pcx", MakePCX(4, 2, indexes, palette));
    int width, height;
    bytes_t out = Decode(R_DecodePCX, "ok.pcx", &width, &height);
    ASSERT_EQ(out.size(), 32u);
    EXPECT_EQ(out[0], 77);
    EXPECT_EQ(out[4], 0);
    EXPECT_EQ(out[3], 255);

    bytes_t noPalette = MakePCX(4, 1, bytes_t(4, 3), palette);
    noPalette[noPalette.size() - 769] = 11;
    bytes_t wide = MakePCX(2, 1, bytes_t(2, 1), palette);
    Put16(wide, 8, 1023);
    bytes_t wraps = wide;
    Put16(wraps, 8, 0xFFFF);
    bytes_t accepted = MakePCX(1022, 1, bytes_t(1022, 1), palette);
    bytes_t cut = MakePCX(4, 2, bytes_t(8, 1), palette);
    cut.resize(130);
    struct
    {
        const char *name;
        bytes_t bytes;
        const char *message;
    } refused[] = {
        {"short.pcx", bytes_t(127, 0), "PCX truncated: short.pcx\n"},
        {"wide.pcx", wide, "Bad or unsupported pcx file wide.pcx (1024x1@8)\n"},
        {"wraps.pcx", wraps, "Bad or unsupported pcx file wraps.pcx (0x1@8)\n"},
        {"cut.pcx", cut, "PCX file truncated: cut.pcx\n"},
        {"nopal.pcx", noPalette, "PCX missing palette: nopal.pcx\n"},
    };
    for (auto &c : refused)
    {
        PutImage(c.name, c.bytes);
        print_capture_t capture;
        EXPECT_EQ(Decode(R_DecodePCX, c.name), bytes_t()) << c.name;
        EXPECT_EQ(capture.Text(), c.message);
    }
    PutImage("wide1022.pcx", accepted);
    EXPECT_EQ(Decode(R_DecodePCX, "wide1022.pcx").size(), 1022u * 4);
}
