// Screenshots on a fake read-back that pads rows as GL does: the TGA layout, numbering,
// names, level shots, video frames and two shots in one frame.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/engine/core/cvar_test_env.h"
#include "tests/engine/support/fake_gl.h"
#include "tests/engine/support/renderer_fixture.h"

#include "engine/core/cmd.h"
#include "engine/renderer/back/kgl.h"
#include "engine/renderer/back/render_commands.h"
#include "engine/renderer/front/ref_services.h"
#include "engine/renderer/front/render_globals.h"
#include "engine/renderer/front/screenshot.h"
#include "engine/renderer/front/world.h"

#include <cstring>
#include <string>
#include <vector>

using ::testing::HasSubstr;

// The window's pixels: red = column, green = row, blue = 7 (alpha 255).
static int fakeRead_packAlignment = 4;
// Counts read-backs, so tests can show that pixels are not fetched before the back end runs, or at
// all for a refused name.
static int fakeRead_calls;

// Keeps only the pack alignment, the one setting that changes how FakeRead_ReadPixels lays out its
// rows.
static void APIENTRY FakeRead_PixelStorei(GLenum name, GLint value)
{
    if (name == GL_PACK_ALIGNMENT)
        fakeRead_packAlignment = value;
}

// Reports the stored alignment, which lets the code under test save the old value and put it back
// after its read.
static void APIENTRY FakeRead_GetIntegerv(GLenum name, GLint *out)
{
    *out = name == GL_PACK_ALIGNMENT ? fakeRead_packAlignment : 0;
}

static void APIENTRY FakeRead_ReadPixels(GLint x, GLint y, GLsizei width, GLsizei height, GLenum format,
                                         GLenum, void *out)
{
    fakeRead_calls++;
    int bytes = format == GL_RGBA ? 4 : 3;
    // Rounds the row size up to the pack alignment: 3 RGB pixels take 9 bytes, which become 12 at
    // alignment 4 and stay 9 at alignment 1. A reader that forgets to set the alignment gets
    // shifted rows, as from real GL.
    int stride =
        (width * bytes + fakeRead_packAlignment - 1) / fakeRead_packAlignment * fakeRead_packAlignment;
    uint8_t *p = static_cast<uint8_t *>(out);
    for (int row = 0; row < height; row++)
        for (int column = 0; column < width; column++)
        {
            uint8_t *pixel = p + row * stride + column * bytes;
            // The casts keep the low byte, so window column 640 reads back as red 128.
            const uint8_t rgba[4] = {(uint8_t)(x + column), (uint8_t)(y + row), 7, 255};
            memcpy(pixel, rgba, (size_t)bytes);
        }
}

static std::vector<std::pair<std::vector<uint8_t>, int>> fakeAvi_frames;
// Copies the bytes, since the buffer belongs to the caller and may be reused once this returns.
static void FakeAvi_Write(const uint8_t *buffer, int size)
{
    fakeAvi_frames.push_back({std::vector<uint8_t>(buffer, buffer + size), size});
}

// Starts the renderer on the recording GL and then swaps in the three read-back fakes, so start-up
// itself does not run on them. The alignment, call count, numbering and captured frames are
// globals that outlive a test, so SetUp resets each of them.
class ScreenshotTest : public RendererTest
{
  protected:
    void SetUp() override
    {
        RendererTest::SetUp();
        Register();
        kglPixelStorei = FakeRead_PixelStorei;
        kglGetIntegerv = FakeRead_GetIntegerv;
        kglReadPixels = FakeRead_ReadPixels;
        fakeRead_packAlignment = 4;
        fakeRead_calls = 0;
        // Without this, a number reached by an earlier test would carry over and change the next
        // file name.
        r_screenshotCounters = {-1, -1};
        fakeAvi_frames.clear();
    }
    // Runs a console line, then the frame's command list; returns what was printed.
    std::string Shoot(const char *line)
    {
        print_capture_t capture;
        api->BeginFrame(0);
        Cmd_RunLine(line);
        api->EndFrame(nullptr, nullptr);
        return capture.Text();
    }
    std::string ReadFile(const std::string &name)
    {
        return Read(name.c_str());
    }
    // Changes only the recorded size, which the screenshot code uses for its dimensions; no real
    // window is resized.
    void SetWindow(int width, int height)
    {
        gl_config.vidWidth = width;
        gl_config.vidHeight = height;
    }
};

TEST_F(ScreenshotTest, TgaHasItsHeaderAndBottomUpBgrRows)
{
    SetWindow(3, 2);
    std::string text = Shoot("screenshot mine");
    EXPECT_THAT(text, HasSubstr("Wrote screenshots/mine.tga\n"));
    std::string file = ReadFile("screenshots/mine.tga");
    ASSERT_EQ(file.size(), 18u + 3 * 2 * 3);
    // Type 2 is uncompressed true colour. Bytes 12 and 14 are the low bytes of width 3 and height
    // 2, and 24 is the bits per pixel.
    const uint8_t header[18] = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 0, 2, 0, 24, 0};
    EXPECT_EQ(0, memcmp(file.data(), header, 18));
    // Row 1, column 2 (the last pixel): blue, green, red.
    const uint8_t last[3] = {7, 1, 2};
    // The offset is 18 + 5 * 3 = 33, which is right only if rows are packed tightly; padded rows
    // would put row 1 three bytes further on.
    EXPECT_EQ(0, memcmp(file.data() + 18 + (1 * 3 + 2) * 3, last, 3));
    EXPECT_EQ(fakeRead_packAlignment, 4); // restored after the read
}

TEST_F(ScreenshotTest, OddWidthsReadTightRows)
{
    SetWindow(641, 3); // 1923 bytes a row: GL's 4-byte rows would run past the buffer
    Shoot("screenshot silent");
    std::string file = ReadFile("screenshots/shot0000.tga");
    // Rows of 1923 bytes give 5769 bytes of pixels; a row padded to four would be 1924.
    ASSERT_EQ(file.size(), 18u + 641 * 3 * 3);
    const uint8_t last[3] = {7, 2, (uint8_t)640};
    EXPECT_EQ(0, memcmp(file.data() + file.size() - 3, last, 3));
}

TEST_F(ScreenshotTest, NumberedShotsTakeTheFirstFreeNumber)
{
    SetWindow(2, 2);
    // Numbers 0 to 4 are taken before the first shot, so the search has to pass over them.
    for (int i = 0; i < 5; i++)
        Put("home/kr3gv4/screenshots/shot000" + std::to_string(i) + ".tga", "x");
    Restart();
    std::string text = Shoot("screenshot");
    EXPECT_THAT(text, HasSubstr("Wrote screenshots/shot0005.tga"));
    // The counter holds the next number to try, so the following shot becomes shot0006.
    EXPECT_EQ(r_screenshotCounters.tga, 6);
    EXPECT_EQ(Shoot("screenshot silent"), "");
    EXPECT_NE(ReadFile("screenshots/shot0006.tga"), "<missing>");
    r_screenshotCounters.tga = 9999; // the TGA command stops before 9999
    EXPECT_THAT(Shoot("screenshot"), HasSubstr("ScreenShot: Couldn't create a file\n"));
}

TEST_F(ScreenshotTest, NamesThatLeaveTheFolderAreRefused)
{
    SetWindow(2, 2);
    // The cases cover a parent step at the start and in the middle, an absolute path, a drive
    // colon and a backslash.
    for (const char *name : {"../x", "a/../../x", "/etc/x", "c:x", "a\\b"})
    {
        std::string line = std::string("screenshot \"") + name + "\"";
        EXPECT_THAT(Shoot(line.c_str()), HasSubstr("ScreenShot: refusing the file name")) << name;
    }
    // The refusal comes before any read, so a bad name costs no pixels.
    EXPECT_EQ(fakeRead_calls, 0);
    // A slash alone is no ground for refusal, as subfolders are allowed.
    EXPECT_TRUE(R_ScreenshotNameAllowed("sub/name"));
}

TEST_F(ScreenshotTest, TwoShotsInOneFrameKeepTheirNames)
{
    SetWindow(2, 2);
    print_capture_t capture;
    api->BeginFrame(0);
    // The three commands wait in one list until EndFrame. If they shared a single name buffer, the
    // later names would overwrite "first" before it was used.
    Cmd_RunLine("screenshot first");
    Cmd_RunLine("screenshotJPEG second");
    Cmd_RunLine("screenshot third");
    EXPECT_EQ(fakeRead_calls, 0); // nothing is written before the back end runs
    api->EndFrame(nullptr, nullptr);
    std::string text = capture.Text();
    EXPECT_NE(ReadFile("screenshots/first.tga"), "<missing>");
    EXPECT_NE(ReadFile("screenshots/third.tga"), "<missing>");
    EXPECT_THAT(text, HasSubstr("Wrote screenshots/first.tga"));
    EXPECT_THAT(text, HasSubstr("Wrote screenshots/third.tga"));
}

TEST_F(ScreenshotTest, AFailedWriteIsNotReportedAsWritten)
{
    SetWindow(2, 2);
    // A folder that already has the file's name makes opening it for writing fail.
    std::filesystem::create_directories(root / "home" / "kr3gv4" / "screenshots" / "taken.tga");
    Restart();
    std::string text = Shoot("screenshot taken");
    EXPECT_THAT(text, ::testing::Not(HasSubstr("Wrote")));
    EXPECT_THAT(text, HasSubstr("ScreenShot: Couldn't write screenshots/taken.tga"));
}

TEST_F(ScreenshotTest, LevelShotAveragesFourByThreeSamples)
{
    SetWindow(640, 480);
    static world_t world;
    strcpy(world.baseName, "sample");
    world_t *saved = r_world;
    r_world = &world;
    std::string text = Shoot("screenshot levelshot");
    // Put back before the checks, because a failed ASSERT returns at once and would leave r_world
    // on the test's world.
    r_world = saved;
    EXPECT_THAT(text, HasSubstr("Wrote levelshots/sample.tga\n"));
    std::string file = ReadFile("levelshots/sample.tga");
    // 128 * 128 pixels of 3 bytes plus the 18-byte header.
    ASSERT_EQ(file.size(), 49170u);
    EXPECT_EQ((uint8_t)file[12], 128);
    EXPECT_EQ((uint8_t)file[14], 128);
    // First pixel: columns 0-3 average 1 (6 / 4, integer), rows 0-2 average 1.
    EXPECT_EQ((uint8_t)file[18], 7);
    EXPECT_EQ((uint8_t)file[19], (0 + 1 + 2) * 4 / 12);
    EXPECT_EQ((uint8_t)file[20], (0 + 1 + 2 + 3) * 3 / 12);
    // Pixel (1, 0): grid columns 4-7 read window columns 5, 6, 7, 8.
    EXPECT_EQ((uint8_t)file[23], (5 + 6 + 7 + 8) * 3 / 12);
}

TEST_F(ScreenshotTest, VideoFramesGoToTheCaptureServiceAsBgrOrJpeg)
{
    re_services.CL_WriteAVIVideoFrame = FakeAvi_Write;
    SetWindow(4, 4);
    // The video command is carried out in EndFrame, so both buffers must live until then. They
    // allow 4 bytes a pixel, though the frame handed over has 3.
    std::vector<uint8_t> capture(4 * 4 * 4), encode(4 * 4 * 4);
    print_capture_t quiet;
    api->BeginFrame(0);
    api->TakeVideoFrame(4, 4, capture.data(), encode.data(), false);
    api->EndFrame(nullptr, nullptr);
    ASSERT_EQ(fakeAvi_frames.size(), 1u);
    // 4 * 4 pixels of 3 bytes; rows of 12 bytes need no padding at alignment 4.
    EXPECT_EQ(fakeAvi_frames[0].second, 48);
    const uint8_t pixel5[3] = {7, 1, 1}; // row 1, column 1
    EXPECT_EQ(0, memcmp(fakeAvi_frames[0].first.data() + 5 * 3, pixel5, 3));

    std::vector<uint8_t> bigCapture(64 * 64 * 4), bigEncode(64 * 64 * 4);
    SetWindow(64, 64);
    api->BeginFrame(0);
    api->TakeVideoFrame(64, 64, bigCapture.data(), bigEncode.data(), true);
    api->EndFrame(nullptr, nullptr);
    ASSERT_EQ(fakeAvi_frames.size(), 2u);
    // The size of a JPEG depends on the encoder, so only a non-empty result and its first two
    // bytes are checked.
    EXPECT_GT(fakeAvi_frames[1].second, 0);
    EXPECT_EQ(fakeAvi_frames[1].first[0], 0xFF); // a JPEG stream starts with its SOI marker
    EXPECT_EQ(fakeAvi_frames[1].first[1], 0xD8);
}
