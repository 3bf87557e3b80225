// The JPEG glue against libjpeg: decoding colour, grey, cut and corrupt files, and the
// encoders' sampling, sizes and full buffers.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/common/support/image_fixtures.h"
#include "tests/engine/support/fs_fixture.h"
#include "tests/engine/support/ref_driver.h"

#include "engine/core/hunk.h"
#include "engine/core/zone.h"
#include "engine/renderer/front/jpeg_glue.h"
#include "engine/renderer/front/ref_services.h"

#include <cstdio>
#include <jpeglib.h>

using ::testing::HasSubstr;

// Tests write JPEG files into the game directory and load them by name, so the file system, the
// renderer's service table and the hunk are all made ready before a test body runs.
class JpegGlueTest : public FsTest
{
  protected:
    void SetUp() override
    {
        FsTest::SetUp();
        Start();
        // The renderer code gets its engine services through this table, so it is filled before
        // any test calls into the glue.
        R_FillExportTable(REF_API_VERSION, RefDriver_Services());
        print_capture_t quiet;
        // The hunk can outlive a single test, so it is set up only if an earlier one has not done
        // so.
        if (!Hunk_IsSetUp())
            Hunk_Setup();
    }
    void PutImage(const std::string &name, const bytes_t &bytes)
    {
        Put("base/kr3gv4/" + name, std::string(bytes.begin(), bytes.end()));
    }
    bytes_t Load(const char *name, int *width, int *height)
    {
        // Starts as null so that a failed load can be told from a good one; failure is returned as
        // an empty vector.
        uint8_t *pixels = nullptr;
        LoadJPG(name, &pixels, width, height);
        if (!pixels)
            return {};
        bytes_t out(pixels, pixels + *width * *height * 4);
        // The caller owns the decoded pixels and gives them back to the zone, here after copying
        // them.
        Z_Free(pixels);
        return out;
    }
};

// The first component's sampling factors of a JPEG, read by libjpeg.
static void SamplingOf(const uint8_t *data, int size, int *h, int *v)
{
    jpeg_decompress_struct info;
    jpeg_error_mgr error;
    // The error manager must be in place before the decompressor is created, because creation can
    // already report errors through it. The standard one ends the process on a fatal error, so
    // this helper is only for valid data.
    info.err = jpeg_std_error(&error);
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, data, size);
    // The sampling factors stand in the header, so no pixels need to be decoded.
    jpeg_read_header(&info, TRUE);
    *h = info.comp_info[0].h_samp_factor;
    *v = info.comp_info[0].v_samp_factor;
    jpeg_destroy_decompress(&info);
}

TEST_F(JpegGlueTest, DecodesLikeTheLibraryToRGBA)
{
    bytes_t rgb;
    // Neither 33 nor 17 is a multiple of 8, so the blocks at the right and bottom edges are only
    // partly used.
    bytes_t pattern = PatternRGBA(33, 17, true);
    for (size_t i = 0; i < pattern.size(); i += 4)
        rgb.insert(rgb.end(), pattern.begin() + i, pattern.begin() + i + 3);
    for (bool progressive : {false, true})
    {
        bytes_t file = EncodeJPEG(33, 17, rgb, false, progressive);
        PutImage("c.jpg", file);
        int width, height, refWidth, refHeight;
        bytes_t out = Load("c.jpg", &width, &height);
        bytes_t reference = DecodeJPEGToRGB(file, &refWidth, &refHeight);
        ASSERT_EQ(width, 33);
        ASSERT_EQ(height, 17);
        // 33 * 17 = 561 pixels: 1683 bytes of RGB in the reference become 2244 bytes of RGBA.
        ASSERT_EQ(out.size(), reference.size() / 3 * 4);
        for (size_t i = 0; i < reference.size() / 3; i++)
        {
            // Both sides decode the same file with the same library, so the colours must match
            // exactly, with no tolerance.
            ASSERT_EQ(0, memcmp(&out[i * 4], &reference[i * 3], 3)) << i;
            ASSERT_EQ(out[i * 4 + 3], 255);
        }
    }
}

TEST_F(JpegGlueTest, GreyWidensAndOnePixelDecodes)
{
    bytes_t grey(8 * 4);
    // The values run from 0 to 31 * 8 = 248, so none wraps.
    for (size_t i = 0; i < grey.size(); i++)
        grey[i] = (uint8_t)(i * 8);
    PutImage("g.jpg", EncodeJPEG(8, 4, grey, true, false));
    int width, height;
    bytes_t out = Load("g.jpg", &width, &height);
    ASSERT_EQ(out.size(), 8u * 4 * 4);
    for (size_t i = 0; i < 32; i++)
    {
        // Only the equality of the channels is checked, since the encoding may have shifted the
        // grey value itself.
        EXPECT_EQ(out[i * 4], out[i * 4 + 1]);
        EXPECT_EQ(out[i * 4], out[i * 4 + 2]);
        EXPECT_EQ(out[i * 4 + 3], 255);
    }
    PutImage("one.jpg", EncodeJPEG(1, 1, {10, 200, 30}, false, false));
    EXPECT_EQ(Load("one.jpg", &width, &height).size(), 4u);
}

TEST_F(JpegGlueTest, CutFileKeepsItsSizeAndCorruptFileGivesNoImage)
{
    bytes_t rgb(64 * 64 * 3);
    for (size_t i = 0; i < rgb.size(); i++)
        rgb[i] = (uint8_t)(i * 7919 % 251); // busy, so that most of the file is scan data
    bytes_t file = EncodeJPEG(64, 64, rgb, false, false);
    // The first three quarters keep the headers, so the size is still known while part of the scan
    // is gone.
    file.resize(file.size() * 3 / 4);
    PutImage("cut.jpg", file);
    int width, height;
    print_capture_t capture;
    // A cut file is only a warning: the full 64 * 64 * 4 = 16384 bytes come back, and the LoadJPG
    // failure message must not appear.
    EXPECT_EQ(Load("cut.jpg", &width, &height).size(), 64u * 64 * 4);
    std::string text = capture.Text();
    EXPECT_THAT(text, HasSubstr("Premature end of JPEG file\n"));
    EXPECT_THAT(text, ::testing::Not(HasSubstr("WARNING: LoadJPG")));

    // A second frame header after the scan: the library fails only at the end of the stream,
    // when the pixels are already decoded; no image may be handed out then.
    bytes_t twoFrames = EncodeJPEG(8, 8, bytes_t(8 * 8 * 3, 50), false, false);
    // Takes off the two bytes of the end marker, so that the extra header follows the scan
    // directly; a new end marker closes the data again.
    twoFrames.resize(twoFrames.size() - 2);
    twoFrames.insert(twoFrames.end(), {0xFF, 0xC0, 0x00, 0x11, 0x08, 0x00, 0x08, 0x00, 0x08, 0x03, 0x01,
                                       0x22, 0x00, 0x02, 0x11, 0x01, 0x03, 0x11, 0x01, 0xFF, 0xD9});
    PutImage("two.jpg", twoFrames);
    print_capture_t lateError;
    uint8_t *late = nullptr;
    // Called without the Load helper so that the output pointer itself can be checked.
    LoadJPG("two.jpg", &late, &width, &height);
    EXPECT_EQ(late, nullptr);
    EXPECT_EQ(width, 0);
    EXPECT_THAT(lateError.Text(), HasSubstr("WARNING: LoadJPG: two.jpg: "));

    bytes_t corrupt = {0xFF, 0xD8, 0xFF, 0xC0, 0x00, 0x02, 0x13, 0x37, 0x00};
    PutImage("bad.jpg", corrupt);
    print_capture_t warned;
    // An early failure must look the same to the caller as the late one above: no pixels, a width
    // of 0 and a warning that names the file.
    EXPECT_EQ(Load("bad.jpg", &width, &height), bytes_t());
    EXPECT_EQ(width, 0);
    EXPECT_THAT(warned.Text(), HasSubstr("WARNING: LoadJPG: bad.jpg: "));
}

TEST_F(JpegGlueTest, EncoderSamplingByQualityAndExactCount)
{
    const int w = 32, h = 16;
    bytes_t pixels = PatternRGBA(w, h, true);
    std::vector<uint8_t> buffer(w * h * 4);
    // The two qualities lie on either side of the switch: 84 samples the first component 2 × 2, so
    // the others are stored at half size, while 85 keeps all at full size.
    for (int quality : {84, 85})
    {
        int count = R_SaveJPEGToBuffer(buffer.data(), quality, w, h, pixels.data());
        // Must stop here on failure, because the count is used as an index below.
        ASSERT_GT(count, 0);
        EXPECT_EQ(buffer[count - 2], 0xFF); // the data ends with its end marker
        EXPECT_EQ(buffer[count - 1], 0xD9);
        int hs, vs;
        SamplingOf(buffer.data(), count, &hs, &vs);
        EXPECT_EQ(hs, quality > 84 ? 1 : 2) << quality;
        EXPECT_EQ(vs, quality > 84 ? 1 : 2) << quality;
    }
    // The first row in memory is the bottom of the image.
    bytes_t flipped(w * h * 4, 0);
    // The first 32 * 4 = 128 bytes are one row of pixels.
    for (int i = 0; i < w * 4; i++)
        flipped[i] = 255; // bottom row white, the rest black
    int count = R_SaveJPEGToBuffer(buffer.data(), 95, w, h, flipped.data());
    int rw, rh;
    bytes_t decoded = DecodeJPEGToRGB(bytes_t(buffer.begin(), buffer.begin() + count), &rw, &rh);
    // Row 15 of the decoded picture starts at byte 15 * 32 * 3 = 1440. The wide limits leave room
    // for the loss in encoding.
    EXPECT_GT(decoded[(h - 1) * w * 3], 200);
    EXPECT_LT(decoded[0], 50);
}

TEST_F(JpegGlueTest, AFullBufferFailsTheWriteWithoutOverrunning)
{
    uint8_t pixel[4] = {1, 2, 3, 4};
    print_capture_t capture;
    // No buffer size is passed; the room is taken to be width * height * 4, here 4 bytes. The
    // pixel serves as source and target at once, which is enough for a call that must fail.
    EXPECT_EQ(R_SaveJPEGToBuffer(pixel, 90, 1, 1, pixel), 0); // 4 bytes cannot hold the headers
    EXPECT_THAT(capture.Text(), HasSubstr("WARNING: JPEG compression failed: "));
    R_SaveJPEGToFile("shots/one.jpg", 90, 1, 1, pixel);
    // When encoding fails, no file may be left behind, not even an empty one.
    EXPECT_EQ(Get("home/kr3gv4/shots/one.jpg"), "<missing>");
}
