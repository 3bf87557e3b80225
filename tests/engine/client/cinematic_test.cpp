// The cinematic player on RoQ files written by the tests' own writer: colours, VQ frames and
// motion, audio sample counts, timing, the end of a video and malformed files.
#include "engine/client/cinematic.h"

#include <gtest/gtest.h>

#include "engine/client/cinematic_local.h"
#include "engine/client/client_local.h"
#include "engine/client/sound/snd_local.h"
#include "engine/core/cmd.h"
#include "engine/core/common.h"
#include "engine/core/cvar.h"
#include "tests/engine/platform/test_host.h"
#include "tests/engine/support/fake_renderer.h"
#include "tests/engine/support/fake_sound_device.h"
#include "tests/engine/support/roq_writer.h"

// Plays RoQ files built in memory: PutVideo stores one, SCR_PlayCinematic opens it, and
// CIN_AdvanceCinematic decodes as far as test_host.now allows. The tests then look at cin_handles,
// the raw samples or the image the fake renderer was last given. Time passes only when a test adds
// to test_host.now.
class CinematicTest : public SoundTest
{
  protected:
    void SetUp() override
    {
        SoundTest::SetUp();
        // The player's clock depends on the timescale, so the global has to point at a real cvar
        // before any video is advanced.
        com_timescale = Cvar_Get("timescale", "1", 0);
        Cvar_Get("developer", "1", 0);
        Cvar_Get("r_inGameVideo", "1", 0);
        Cvar_Get("nextmap", "", 0);
        cls.re = FakeRenderer_Table();
        cls.glconfig = FakeRenderer_Config(640, 480);
        // A known starting state, so that a change to CLS_CINEMATIC and back can be seen.
        cls.state = CLS_DISCONNECTED;
    }
    void TearDown() override
    {
        // Handles are global and a failed test may leave one playing, so they are stopped while
        // the sound system of the base class is still up.
        CIN_StopAll();
        SoundTest::TearDown();
    }
    void PutVideo(const std::string &name, const roq_writer_t &roq)
    {
        Put("base/kr3gv4/video/" + name, roq.bytes);
    }
    // The pixel of the last drawn image as R, G, B, A bytes.
    uint32_t DrawnPixel(int x, int y, int width)
    {
        uint32_t pixel;
        // The image is a byte array, so the pixel is copied out instead of read through a cast
        // pointer. width is that of the drawn image, not of the screen.
        memcpy(&pixel, &fake_renderer.lastImage[((size_t)y * width + x) * 4], 4);
        return pixel;
    }
};

// Lays the channels out in memory order, so the result compares equal to a pixel copied from an
// image on either byte order. Alpha is always 255.
static uint32_t Rgba(int r, int g, int b)
{
    uint8_t bytes[4] = {(uint8_t)r, (uint8_t)g, (uint8_t)b, 255};
    uint32_t pixel;
    memcpy(&pixel, bytes, 4);
    return pixel;
}

TEST(CinematicColours, YuvTableGivesThePixels)
{
    // CIN_YuvToRgba reads these tables, and this test has no fixture and opens no video that could
    // have built them.
    CIN_BuildTables();
    // Chroma 128 is not perfectly neutral here: luminance 128 gives 129, 128, 129. Expected
    // colours elsewhere are therefore computed with CIN_YuvToRgba and not written as plain greys.
    struct
    {
        int y, u, v;
        uint32_t rgba;
    } cases[] = {
        {128, 128, 128, Rgba(129, 128, 129)},
        {0, 128, 128, Rgba(1, 0, 1)},
        {255, 128, 128, Rgba(255, 255, 255)}, // clamped at 255
        {0, 0, 0, Rgba(0, 139, 0)},           // negative red and blue clamped at 0
    };
    for (const auto &c : cases)
        EXPECT_EQ(CIN_YuvToRgba(c.y, c.u, c.v), c.rgba) << c.y << " " << c.u << " " << c.v;
    // A step is the square of the low seven bits, and the top bit makes it negative: 3 gives 9,
    // and 128 + 3 gives -9.
    EXPECT_EQ(cin_decoder.audioSteps[3], 9);
    EXPECT_EQ(cin_decoder.audioSteps[128 + 3], -9);
}

// Four flat 2 x 2 cells (luminance 40, 90, 140, 190) and 4 x 4 cells built of them.
static std::vector<roq_cell2_t> TestCells2()
{
    std::vector<roq_cell2_t> cells;
    for (int i = 0; i < 4; i++)
    {
        // CellPixel repeats this formula, so the two have to change together.
        uint8_t y = (uint8_t)(40 + 50 * i);
        cells.push_back({{y, y, y, y}, 128, 128});
    }
    // A cell with four different luminances.
    cells.push_back({{10, 60, 110, 160}, 128, 128});
    return cells;
}

// Colour of flat cell 0 to 3 of TestCells2; index 2 has luminance 140. The varied cell 4 does not
// follow the formula.
static uint32_t CellPixel(int index)
{
    return CIN_YuvToRgba(40 + 50 * index, 128, 128);
}

// What one 8 x 8 block should look like after the first frame. The order of the blocks in the plan
// is the order of their codes in the frame.
struct block_plan_t
{
    int x, y;                // the 8 x 8 block's top-left pixel
    uint32_t expected[8][8]; // rows of pixels
};

// Every 8 x 8 block of a frame: even blocks a whole 8 x 8 cell (code 2), odd ones subdivided
// into a 4 x 4 cell, an untouched quarter, four 2 x 2 cells and the cell of varied luminance.
static roq_frame_t PlanFrame(int width, int height, std::vector<block_plan_t> *plan)
{
    roq_frame_t frame;
    // Counts blocks in file order: 16 x 16 tiles row by row, and the four quarters within each
    // tile. As a tile has four quarters, n % 4 equals the quarter, so left quarters are whole
    // cells (0 or 2) and right quarters are subdivided.
    int n = 0;
    for (int ty = 0; ty < height; ty += 16)
        for (int tx = 0; tx < width; tx += 16)
            for (int quarter = 0; quarter < 4; quarter++, n++)
            {
                // Bit 0 of the quarter selects the right half and bit 1 the lower half: quarter 3
                // of the first tile starts at 8, 8.
                block_plan_t block = {tx + (quarter & 1) * 8, ty + (quarter >> 1) * 8, {}};
                if (n % 2 == 0)
                {
                    RoqFrame_Code(&frame, 2);
                    RoqFrame_Byte(&frame, n % 4);
                    for (auto &row : block.expected)
                        for (uint32_t &p : row)
                            p = CellPixel(n % 4);
                }
                else
                {
                    // Code 3 splits the block into four 4 x 4 parts, each followed by a code of
                    // its own. These calls have to stay in that order, as the frame is read
                    // strictly in sequence.
                    RoqFrame_Code(&frame, 3);
                    RoqFrame_Code(&frame, 2); // top-left: 4 x 4 cell 1 (cell2 #1 everywhere)
                    RoqFrame_Byte(&frame, 1);
                    RoqFrame_Code(&frame, 0); // top-right: left as it was (black)
                    RoqFrame_Code(&frame, 3); // bottom-left: four 2 x 2 cells 3, 2, 1, 0
                    for (int c : {3, 2, 1, 0})
                        RoqFrame_Byte(&frame, c);
                    RoqFrame_Code(&frame, 3); // bottom-right: the varied cell four times
                    for (int c = 0; c < 4; c++)
                        RoqFrame_Byte(&frame, 4);
                    // The luminances of cell 4 in TestCells2, in row order.
                    uint32_t varied[4] = {CIN_YuvToRgba(10, 128, 128), CIN_YuvToRgba(60, 128, 128),
                                          CIN_YuvToRgba(110, 128, 128), CIN_YuvToRgba(160, 128, 128)};
                    for (int y = 0; y < 8; y++)
                        for (int x = 0; x < 8; x++)
                        {
                            // The same four parts seen as pixels. In the lower left, y = 4 gives
                            // cells 3 and 2 and y = 6 gives cells 1 and 0. In the lower right, the
                            // four luminances repeat every two pixels. The skipped part expects 0
                            // with zero alpha, because nothing has been drawn there yet.
                            uint32_t &p = block.expected[y][x];
                            if (y < 4 && x < 4)
                                p = CellPixel(1);
                            else if (y < 4)
                                p = 0;
                            else if (x < 4)
                                p = CellPixel(3 - ((y - 4) / 2) * 2 - (x / 2));
                            else
                                p = varied[(y % 2) * 2 + (x % 2)];
                        }
                }
                plan->push_back(block);
            }
    return frame;
}

// 4 x 4 cell i is made of 2 x 2 cell i four times over, so both kinds of index lead to the same
// flat colour.
static std::vector<std::vector<uint8_t>> TestCells4()
{
    std::vector<std::vector<uint8_t>> cells;
    for (uint8_t i = 0; i < 4; i++)
        cells.push_back({i, i, i, i});
    return cells;
}

// The parameter is the video's width and height.
class CinematicClipTest : public CinematicTest, public ::testing::WithParamInterface<std::pair<int, int>>
{
};

TEST_P(CinematicClipTest, DecodesThePixelsTheCellsGive)
{
    auto [width, height] = GetParam();
    // PlanFrame works out its expected colours through these tables before any video is opened, so
    // they must be built first.
    CIN_BuildTables();
    std::vector<block_plan_t> plan;
    roq_writer_t roq;
    Roq_Begin(&roq, 30);
    Roq_QuadInfo(&roq, width, height);
    Roq_Codebook(&roq, TestCells2(), TestCells4());
    Roq_Frame(&roq, PlanFrame(width, height, &plan));
    // The second frame moves every block one pixel right of the first through the
    // argument's x offset; the block at the very start has its source outside and stays.
    roq_frame_t moved;
    // One motion code for each block of the first frame. The byte is the same for all and adds no
    // shift of its own, so the movement comes only from the 1, 0 given to Roq_Frame.
    for (size_t i = 0; i < plan.size(); i++)
    {
        RoqFrame_Code(&moved, 1);
        RoqFrame_Byte(&moved, 0x88);
    }
    Roq_Frame(&roq, moved, 1, 0);
    Roq_Chunk(&roq, 0x1012, 0, {});
    PutVideo("clip.roq", roq);

    int handle = SCR_PlayCinematic("clip.roq", 0, 0, 640, 480, 0);
    ASSERT_GE(handle, 0);
    // The first call reads the size and starts the clock without decoding a frame. At 30 frames a
    // second, 34 ms makes the first frame due (1.02 frames) and 33 ms more the second (2.01).
    CIN_AdvanceCinematic(handle);
    test_host.now += 34;
    CIN_AdvanceCinematic(handle);
    ASSERT_EQ(cin_handles[handle].framesDecoded, 1);
    CIN_DrawHandle(handle);
    ASSERT_EQ(FakeRenderer_Calls("raw").back(), "raw 0 0 640 480 " + std::to_string(width) + " " +
                                                    std::to_string(height) + " " + std::to_string(handle) +
                                                    " 1");
    // A copy, because the next draw replaces lastImage.
    std::vector<uint8_t> first = fake_renderer.lastImage;
    for (const block_plan_t &block : plan)
        for (int y = 0; y < 8; y++)
            for (int x = 0; x < 8; x++)
                ASSERT_EQ(DrawnPixel(block.x + x, block.y + y, width), block.expected[y][x])
                    << block.x + x << "," << block.y + y;

    test_host.now += 33;
    CIN_AdvanceCinematic(handle);
    ASSERT_EQ(cin_handles[handle].framesDecoded, 2);
    CIN_DrawHandle(handle);
    const uint32_t *before = (const uint32_t *)first.data();
    const uint32_t *after = (const uint32_t *)fake_renderer.lastImage.data();
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++)
        {
            // For x = 0 below the first block row, i - 1 is the last pixel of the row above.
            // Motion is applied to the buffer as one run of pixels and is not cut off at the left
            // edge; only the first block has a source before the start of the buffer.
            int i = y * width + x;
            bool firstBlock = x < 8 && y < 8;
            ASSERT_EQ(after[i], firstBlock ? before[i] : before[i - 1]) << x << "," << y;
        }
}

INSTANTIATE_TEST_SUITE_P(Sizes, CinematicClipTest,
                         ::testing::Values(std::make_pair(256, 256), std::make_pair(512, 256)));

// A frame that leaves every one of count 8 x 8 blocks as it is.
static roq_frame_t SkipFrame(int count)
{
    roq_frame_t frame;
    for (int i = 0; i < count; i++)
        RoqFrame_Code(&frame, 0);
    return frame;
}

TEST_F(CinematicTest, AudioReachesTheRawSamplesAsItsChannels)
{
    // Steps are squares, so not every value can be reached: from 100 to 400 would take a step of
    // 300. The encoder returns what the decoder should produce in mono, and the checks use that
    // instead of wanted.
    std::vector<int> wanted = {100, 400, -300, 2000, 1990, 0};
    std::vector<int> mono;
    std::vector<uint8_t> monoBytes = Roq_EncodeDpcm(wanted, 0, &mono);
    roq_writer_t roq;
    Roq_Begin(&roq, 30);
    Roq_QuadInfo(&roq, 16, 16);
    Roq_MonoAudio(&roq, 0, monoBytes);
    Roq_Frame(&roq, SkipFrame(4));
    // Stereo: left starts at the argument's high byte, right at its low byte shifted up.
    Roq_StereoAudio(&roq, 0x0102, {3, 128 + 2, 10, 0});
    Roq_Frame(&roq, SkipFrame(4));
    Roq_Chunk(&roq, 0x1012, 0, {});
    PutVideo("sound.roq", roq);

    int handle = SCR_PlayCinematic("sound.roq", 0, 0, 640, 480, 0);
    ASSERT_GE(handle, 0);
    // rawEnd keeps counting up, so the number of new samples is a difference, and positions are
    // masked to the ring's size when it is read.
    int start = snd.rawEnd;
    CIN_AdvanceCinematic(handle); // quad info
    test_host.now += 34;
    CIN_AdvanceCinematic(handle); // mono audio and a frame
    // One channel of mono samples: one sample per byte, the same value on both sides.
    ASSERT_EQ(snd.rawEnd - start, (int)wanted.size());
    for (size_t i = 0; i < mono.size(); i++)
    {
        const stereo_sample_t &s = snd.rawSamples[(start + i) & (MAX_RAW_SAMPLES - 1)];
        // The raw buffer holds samples scaled by 256.
        EXPECT_EQ(s.left, mono[i] * 256) << i;
        EXPECT_EQ(s.right, mono[i] * 256) << i;
    }
    // 100 is the square of 10, so the first value must come out exactly; this pins the encoder's
    // own result to a known number.
    EXPECT_EQ(mono[0], 100);
    int stereoStart = snd.rawEnd;
    test_host.now += 33;
    CIN_AdvanceCinematic(handle); // stereo audio and a frame
    // Four bytes alternate between left and right, which makes two samples. Left starts at 0x0100
    // and gains 9, then 100; right starts at 0x0200, loses 4, then gains 0.
    ASSERT_EQ(snd.rawEnd - stereoStart, 2);
    const stereo_sample_t &a = snd.rawSamples[stereoStart & (MAX_RAW_SAMPLES - 1)];
    const stereo_sample_t &b = snd.rawSamples[(stereoStart + 1) & (MAX_RAW_SAMPLES - 1)];
    EXPECT_EQ(a.left, (0x0100 + 9) * 256);
    EXPECT_EQ(a.right, (0x0200 - 4) * 256);
    EXPECT_EQ(b.left, (0x0100 + 9 + 100) * 256);
    EXPECT_EQ(b.right, (0x0200 - 4) * 256);
}

// A 16 x 16 video of count frames that change nothing.
static roq_writer_t PlainVideo(int frameRate, int count)
{
    roq_writer_t roq;
    Roq_Begin(&roq, frameRate);
    Roq_QuadInfo(&roq, 16, 16);
    for (int i = 0; i < count; i++)
        Roq_Frame(&roq, SkipFrame(4));
    Roq_Chunk(&roq, 0x1012, 0, {});
    return roq;
}

TEST_F(CinematicTest, PlaysThirtyFramesASecondOfCinematicTime)
{
    // Frames due are msec * timescale * timescale * 30 / 1000. 100 ms gives 3 and 200 ms gives 6;
    // with timescale 2, 25 ms counts as 100 and gives 3 again.
    struct
    {
        int frameRate;
        const char *timescale;
        int msec, frames;
    } cases[] = {
        {30, "1", 100, 3},
        {15, "1", 100, 3}, // the file's rate field does not change the speed
        {0, "1", 200, 6},
        {30, "2", 25, 3}, // the clock runs timescale squared as fast
    };
    for (const auto &c : cases)
    {
        Cvar_ForceSet("timescale", c.timescale);
        PutVideo("plain.roq", PlainVideo(c.frameRate, 20));
        int handle = SCR_PlayCinematic("plain.roq", 0, 0, 640, 480, 0);
        ASSERT_GE(handle, 0);
        // Starts the video's clock, so that only the time added below counts.
        CIN_AdvanceCinematic(handle);
        test_host.now += c.msec;
        EXPECT_EQ(CIN_AdvanceCinematic(handle), CIN_STATUS_PLAYING);
        EXPECT_EQ(cin_handles[handle].framesDecoded, c.frames) << c.frameRate << " " << c.timescale;
        // The next case uses the same file name, and a handle that was still playing would be
        // returned again instead of the new file being opened.
        EXPECT_EQ(CIN_StopHandle(handle), CIN_STATUS_EOF);
    }
}

TEST_F(CinematicTest, MalformedFilesEndOrAreRefused)
{
    // opens tells whether SCR_PlayCinematic should accept the file. Files that open must still
    // reach CIN_STATUS_EOF by themselves.
    struct
    {
        const char *what;
        roq_writer_t roq;
        bool opens;
    } cases[6];
    Roq_Begin(&cases[0].roq, 30, 0x1234);
    Roq_QuadInfo(&cases[0].roq, 16, 16);
    cases[0] = {"bad signature", cases[0].roq, false};

    roq_writer_t big = PlainVideo(30, 1);
    // Claims one byte more than the limit but carries only two, so the size has to be judged from
    // the header.
    Roq_ChunkClaiming(&big, 0x1011, 0, 65537, {0, 0});
    cases[1] = {"chunk over 65536", big, true};

    roq_writer_t wide;
    Roq_Begin(&wide, 30);
    // Only a proper end is asked of this file; its frame holds codes for just four blocks, far
    // fewer than the claimed size has.
    Roq_QuadInfo(&wide, 1024, 256);
    Roq_Frame(&wide, SkipFrame(4));
    Roq_Chunk(&wide, 0x1012, 0, {});
    cases[2] = {"width 1024", wide, true};

    roq_writer_t unknown = PlainVideo(30, 1);
    Roq_Chunk(&unknown, 0x2000, 0, {1, 2, 3});
    Roq_Frame(&unknown, SkipFrame(4));
    cases[3] = {"unknown chunk", unknown, true};

    // Motion far outside both buffers, a codebook and a frame cut short: nothing is read or
    // written outside (the sanitizers watch), the video plays to its end.
    roq_writer_t wild;
    Roq_Begin(&wild, 30);
    Roq_QuadInfo(&wild, 16, 16);
    Roq_ChunkClaiming(&wild, 0x1002, 0, 7, {1, 2, 3, 4, 5, 6, 7});
    roq_frame_t far;
    for (int i = 0; i < 4; i++)
    {
        RoqFrame_Code(&far, 1);
        RoqFrame_Byte(&far, 0xFF);
    }
    // 127 and -128 are the extremes of a signed byte, so the shift is as large as the argument can
    // make it.
    Roq_Frame(&wild, far, 127, -128);
    roq_frame_t cut;
    // Two levels of subdivision are announced and then the data stops, so the decoder runs out in
    // the middle of a block.
    RoqFrame_Code(&cut, 3);
    RoqFrame_Code(&cut, 3);
    Roq_Frame(&wild, cut);
    Roq_Chunk(&wild, 0x1012, 0, {});
    cases[4] = {"wild motion and short data", wild, true};

    // A first chunk over 65536: its header arrives with the file header.
    roq_writer_t firstBig;
    Roq_Begin(&firstBig, 30);
    Roq_ChunkClaiming(&firstBig, 0x1001, 0, 0xC8C880, {16, 0, 16, 0});
    cases[5] = {"first chunk over 65536", firstBig, true};

    for (auto &c : cases)
    {
        PutVideo("bad.roq", c.roq);
        // Made anew for every file, so a message can only come from the video being tested.
        print_capture_t capture;
        int handle = SCR_PlayCinematic("bad.roq", 0, 0, 640, 480, 0);
        if (!c.opens)
        {
            EXPECT_EQ(handle, -1) << c.what;
            EXPECT_NE(capture.Text().find("trFMV::play(), invalid RoQ ID\n"), std::string::npos);
            continue;
        }
        ASSERT_GE(handle, 0) << c.what;
        int status = CIN_STATUS_PLAYING;
        // The limit turns a video that never ends into a failed check instead of a hang. Each pass
        // adds enough time for one more frame.
        for (int i = 0; i < 20 && status == CIN_STATUS_PLAYING; i++)
        {
            status = CIN_AdvanceCinematic(handle);
            test_host.now += 34;
        }
        EXPECT_EQ(status, CIN_STATUS_EOF) << c.what;
        // An empty file name marks the handle as released, so reaching the end must also free it.
        EXPECT_EQ(cin_handles[handle].fileName[0], 0) << c.what;
        if (std::string(c.what) == "chunk over 65536")
        {
            EXPECT_NE(capture.Text().find("roq_size>65536||roq_id==0x1084\n"), std::string::npos);
        }
    }
}

TEST_F(CinematicTest, HandlesAreSharedUnlessFullScreen)
{
    PutVideo("intro.roq", PlainVideo(30, 3));
    int first = SCR_PlayCinematic("intro.roq", 0, 0, 100, 100, 0);
    ASSERT_GE(first, 0);
    // The same file in other letter case and at another position still gives the running handle:
    // only the name is matched, and case is ignored.
    EXPECT_EQ(SCR_PlayCinematic("INTRO.roq", 10, 10, 50, 50, 0), first);
    // A full-screen request gets a handle of its own even though the same file is already playing,
    // and it switches the client state.
    int second = SCR_PlayCinematic("intro.roq", 0, 0, 640, 480, CIN_SYSTEM);
    EXPECT_GE(second, 0);
    EXPECT_NE(second, first);
    EXPECT_EQ(cls.state, CLS_CINEMATIC);
    EXPECT_EQ(SCR_PlayCinematic("missing.roq", 0, 0, 640, 480, 0), -1);
}

TEST_F(CinematicTest, TheCinematicCommandHoldsEndRoqAndFinishesOthers)
{
    Cmd_AddCommand("cinematic", CL_PlayCinematic_f);
    PutVideo("end.roq", PlainVideo(30, 2));
    PutVideo("short.roq", PlainVideo(30, 2));

    Cmd_RunLine("cinematic end.roq");
    int handle = SCR_FullScreenCinematicHandle();
    ASSERT_GE(handle, 0);
    EXPECT_EQ(cls.state, CLS_CINEMATIC);
    EXPECT_GE(cin_handles[handle].newestFrame, 0); // the command decodes the first frame
    // 340 ms is far more than the two frames need. Instead of closing, end.roq goes idle and keeps
    // its handle, so its last picture can still be drawn.
    for (int i = 0; i < 10; i++)
    {
        test_host.now += 34;
        SCR_AdvanceFullScreenCinematic();
    }
    EXPECT_EQ(cin_handles[handle].status, CIN_STATUS_IDLE);
    EXPECT_EQ(SCR_FullScreenCinematicHandle(), handle);
    SCR_DrawFullScreenCinematic();
    // One raw call in the whole test so far: advancing a video does not draw it.
    EXPECT_EQ(FakeRenderer_Calls("raw").size(), 1u);

    Cvar_ForceSet("nextmap", "map sample");
    // Started while end.roq is still being held, so the command also has to replace a video that
    // has finished but was not closed.
    Cmd_RunLine("cinematic short.roq");
    handle = SCR_FullScreenCinematicHandle();
    ASSERT_GE(handle, 0);
    // Unlike end.roq, this video gives up the full-screen handle at its end, which stops the loop
    // early. The client state goes back and nextmap is used up.
    for (int i = 0; i < 10 && SCR_FullScreenCinematicHandle() >= 0; i++)
    {
        test_host.now += 34;
        SCR_AdvanceFullScreenCinematic();
    }
    EXPECT_EQ(SCR_FullScreenCinematicHandle(), -1);
    EXPECT_EQ(cls.state, CLS_DISCONNECTED);
    EXPECT_STREQ(Cvar_StringValue("nextmap"), "");
}

TEST_F(CinematicTest, LimitedHardwareGetsAHalvedFrame)
{
    // A 256-wide video still fits this limit, while a 512-wide one has to be halved, so the loop
    // covers both sides of the choice.
    cls.glconfig.maxTextureSize = 256;
    for (int side : {256, 512}) // 256 x 256 and 512 x 256
    {
        roq_writer_t roq;
        Roq_Begin(&roq, 30);
        Roq_QuadInfo(&roq, side, 256);
        // Luminance 40 and 190 in alternating columns of every 2 x 2 cell.
        Roq_Codebook(&roq, {{{40, 190, 40, 190}, 128, 128}}, {{0, 0, 0, 0}});
        roq_frame_t frame;
        // One pass per 8 x 8 block: 1024 blocks for the 256-wide video and 2048 for the 512-wide
        // one.
        for (int i = 0; i < side * 256 / 64; i++)
        {
            // Splitting down to 2 x 2 cells keeps the dark and light columns one pixel wide, so
            // that halving has neighbours of different colour to average.
            RoqFrame_Code(&frame, 3);
            for (int quarter = 0; quarter < 4; quarter++)
            {
                RoqFrame_Code(&frame, 3);
                for (int cell = 0; cell < 4; cell++)
                    RoqFrame_Byte(&frame, 0);
            }
        }
        Roq_Frame(&roq, frame);
        Roq_Chunk(&roq, 0x1012, 0, {});
        PutVideo("wall.roq", roq);
        print_capture_t capture;
        int handle = SCR_PlayCinematic("wall.roq", 0, 0, 640, 480, CIN_SYSTEM);
        CIN_AdvanceCinematic(handle);
        test_host.now += 34;
        CIN_AdvanceCinematic(handle);
        // Leaves only the calls of this draw in the list.
        fake_renderer.calls.clear();
        CIN_DrawHandle(handle);
        bool hack =
            capture.Text().find("HACK: approximating cinematic for limited hardware\n") != std::string::npos;
        EXPECT_EQ(hack, side != 256) << side;
        // The first 24 characters end after the image size, which leaves out the handle. Both
        // videos must arrive as 256 x 256.
        ASSERT_EQ(FakeRenderer_Calls("raw").back().substr(0, 24), "raw 0 0 640 480 256 256 ");
        uint32_t dark = CIN_YuvToRgba(40, 128, 128), light = CIN_YuvToRgba(190, 128, 128);
        // Column 1 is a light one in the full-size image. In the halved image, pixel 1 is made
        // from columns 2 and 3, one dark and one light.
        if (side == 256)
            EXPECT_EQ(DrawnPixel(1, 0, 256), light);
        else // two columns averaged
        {
            uint8_t a[4], b[4];
            memcpy(a, &dark, 4);
            memcpy(b, &light, 4);
            // The average is taken per channel and rounds down; averaging whole pixel values would
            // carry bits from one channel into the next.
            uint32_t mixed = Rgba((a[0] + b[0]) / 2, (a[1] + b[1]) / 2, (a[2] + b[2]) / 2);
            EXPECT_EQ(DrawnPixel(1, 0, 256), mixed);
        }
        CIN_StopAll();
    }
}

TEST_F(CinematicTest, ContainerChunksArePlayedFromTheirData)
{
    // A container holding a codebook and a frame that fills the 16 x 16 video with one cell.
    roq_writer_t inner;
    // There is no Roq_Begin here: a container's data is a plain run of chunks without a file
    // header.
    Roq_Codebook(&inner, {{{190, 190, 190, 190}, 128, 128}}, {{0, 0, 0, 0}});
    roq_frame_t frame;
    // Four 8 x 8 blocks of cell 0 cover the whole 16 x 16 picture.
    for (int i = 0; i < 4; i++)
    {
        RoqFrame_Code(&frame, 2);
        RoqFrame_Byte(&frame, 0);
    }
    Roq_Frame(&inner, frame);
    roq_writer_t roq;
    Roq_Begin(&roq, 30);
    Roq_QuadInfo(&roq, 16, 16);
    Roq_Chunk(&roq, 0x1030, 2, std::vector<uint8_t>(inner.bytes.begin(), inner.bytes.end()));
    Roq_Frame(&roq, SkipFrame(4));
    Roq_Chunk(&roq, 0x1012, 0, {});
    PutVideo("boxed.roq", roq);

    int handle = SCR_PlayCinematic("boxed.roq", 0, 0, 640, 480, 0);
    ASSERT_GE(handle, 0);
    CIN_AdvanceCinematic(handle);
    test_host.now += 34;
    EXPECT_EQ(CIN_AdvanceCinematic(handle), CIN_STATUS_PLAYING);
    // The frame inside the container counts like one read directly from the file, and decoding
    // stops after it because only one frame is due.
    EXPECT_EQ(cin_handles[handle].framesDecoded, 1);
    CIN_DrawHandle(handle);
    // The bottom right pixel belongs to the last block, so the frame was decoded to its end.
    EXPECT_EQ(DrawnPixel(15, 15, 16), CIN_YuvToRgba(190, 128, 128));
    // The chunk after the container is read from the file as usual.
    test_host.now += 33;
    CIN_AdvanceCinematic(handle);
    EXPECT_EQ(cin_handles[handle].framesDecoded, 2);
}
