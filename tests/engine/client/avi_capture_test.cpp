// Video capture: the AVI files read back by the tests' own RIFF walk and by ffprobe, the
// index, odd frames, audio chunking, the frame-rate checks and file splitting.
#include "engine/client/avi_capture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "common/byte_order.h"
#include "engine/client/client_local.h"
#include "engine/client/sound/snd_local.h"
#include "engine/core/cvar.h"
#include "tests/engine/platform/test_host.h"
#include "tests/engine/support/fake_renderer.h"
#include "tests/engine/support/fake_sound_device.h"

// Runs captures on the fake sound device and a fake renderer with an 8 x 6 screen, at 25 frames a
// second. A frame of that screen is 8 * 3 = 24 bytes a row and 144 bytes in all, so rows need no
// padding to a multiple of four.
class AviCaptureTest : public SoundTest
{
  protected:
    void SetUp() override
    {
        SoundTest::SetUp();
        cls.re = FakeRenderer_Table();
        cls.glconfig = FakeRenderer_Config(8, 6);
        Cvar_Get("cl_aviFrameRate", "25", CVAR_ARCHIVE);
        Cvar_Get("cl_aviMotionJpeg", "0", CVAR_ARCHIVE);
        // The split limit is a global that one test lowers to 2000, so it is put back both before
        // and after each test.
        cl_aviSplitBytes = AVI_SPLIT_BYTES;
    }
    void TearDown() override
    {
        // A failed ASSERT leaves a test early with its file still open; closing it here keeps the
        // recording from running into the next test.
        if (CL_AviIsRecording())
            CL_CloseAviFile();
        cl_aviSplitBytes = AVI_SPLIT_BYTES;
        SoundTest::TearDown();
    }
    std::string File(const std::string &name)
    {
        return Get("home/kr3gv4/videos/" + name);
    }
    // ffprobe is a separate process and needs the real path on disk, not the path that Get takes.
    std::string SystemPath(const std::string &name)
    {
        return (root / "home/kr3gv4/videos" / name).string();
    }
};

// A raw 24-bit frame of the 8 x 6 test screen, every byte the frame number.
static std::vector<uint8_t> RawFrame(int n)
{
    // Frames 0, 1 and 2 are filled with 10, 50 and 90. Values stay distinct without wrapping up to
    // frame 6 (250).
    return std::vector<uint8_t>(8 * 6 * 3, (uint8_t)(n * 40 + 10));
}

// One chunk found by WalkChunks. A list is recorded as "LIST:" plus its type, such as "LIST:movi",
// so that FindChunk can tell lists apart.
struct avi_chunk_t
{
    std::string id;
    size_t at; // offset of the chunk's header in the file
    // As stored in the header: it leaves out the 8 header bytes and the pad byte of an odd chunk.
    uint32_t size;
};

// The chunks inside a list whose data runs from begin to end; lists are entered.
static void WalkChunks(const std::string &file, size_t begin, size_t end, std::vector<avi_chunk_t> *out)
{
    const uint8_t *bytes = (const uint8_t *)file.data();
    // Goes on only while a whole 8-byte header fits before end.
    while (begin + 8 <= end)
    {
        avi_chunk_t chunk = {file.substr(begin, 4), begin, LE_Read32(bytes + begin + 4)};
        if (chunk.id == "LIST")
        {
            // The list's type is the first four bytes of its data. The size counts it, so the
            // children run from begin + 12 to begin + 8 + size.
            chunk.id.append(":").append(file, begin + 8, 4);
            out->push_back(chunk);
            WalkChunks(file, begin + 12, begin + 8 + chunk.size, out);
        }
        else
            out->push_back(chunk);
        // Chunks start at even offsets: a size of 5 is rounded up to 6, and the next header lies
        // 14 bytes on.
        begin += 8 + ((chunk.size + 1) & ~1u);
    }
}

// nth counts from zero. The short circuit lowers it only for chunks with the wanted id. The result
// points into the vector, so the vector must not grow while it is in use.
static const avi_chunk_t *FindChunk(const std::vector<avi_chunk_t> &chunks, const std::string &id,
                                    int nth = 0)
{
    for (const avi_chunk_t &chunk : chunks)
        if (chunk.id == id && nth-- == 0)
            return &chunk;
    return nullptr;
}

static std::string RunFfprobe(const std::string &path)
{
    // Error output is merged into the pipe so that the shell's "not found" message reaches the
    // caller, which skips its checks on it.
    std::string command = "ffprobe -v error -count_frames -show_entries "
                          "stream=codec_type,codec_name,sample_rate,channels,r_frame_rate,nb_read_frames "
                          "-of compact=p=0 '" +
                          path + "' 2>&1";
    FILE *pipe = popen(command.c_str(), "r");
    if (!pipe)
        return "";
    std::string text;
    char buffer[512];
    while (fgets(buffer, sizeof(buffer), pipe))
        text += buffer;
    pclose(pipe);
    return text;
}

TEST_F(AviCaptureTest, ThreeFramesAndAudioReadBack)
{
    // The audio sizes below all rest on this rate: 22050 / 25 is 882 sample frames, or 3528 bytes
    // of 16-bit stereo, for each video frame.
    ASSERT_EQ(snd_output.speed, 22050);
    ASSERT_EQ(CL_OpenAviFile("videos/three.avi"), 1);
    EXPECT_TRUE(CL_AviIsRecording());
    CL_AviRequestFrame();
    EXPECT_EQ(fake_renderer.calls.back(), "video 8 6 0");
    std::vector<uint8_t> audio(1000);
    for (size_t i = 0; i < audio.size(); i++)
        audio[i] = (uint8_t)(i * 7);
    // Each frame brings 4 * 1000 bytes of audio, more than the 3528 one frame needs. That is
    // enough for one audio chunk per video frame, hence six index entries in all.
    for (int frame = 0; frame < 3; frame++)
    {
        std::vector<uint8_t> data = RawFrame(frame);
        CL_AviAppendVideoFrame(data.data(), (int)data.size());
        for (int i = 0; i < 4; i++)
            CL_AviAppendAudio(audio.data(), (int)audio.size());
    }
    print_capture_t capture;
    ASSERT_EQ(CL_FinishAviFile(), 1);
    EXPECT_EQ(capture.Text(), "Wrote 3:3 frames to videos/three.avi\n");
    // The index is kept in a side file during capture, which has to be gone once the file is
    // finished.
    EXPECT_EQ(File("three.avi.index.dat"), "<missing>");

    std::string file = File("three.avi");
    const uint8_t *bytes = (const uint8_t *)file.data();
    ASSERT_EQ(file.substr(0, 4), "RIFF");
    // A RIFF size leaves out the identifier and the size field itself.
    EXPECT_EQ(LE_Read32(bytes + 4), file.size() - 8);
    std::vector<avi_chunk_t> chunks;
    // Twelve bytes skip "RIFF", the size and the form type, which come before the first chunk.
    WalkChunks(file, 12, file.size(), &chunks);
    const avi_chunk_t *avih = FindChunk(chunks, "avih");
    ASSERT_TRUE(avih);
    // Past the chunk header, so the offsets below count within the avih data. 1000000 / 25 gives
    // the 40000 microseconds.
    const uint8_t *h = bytes + avih->at + 8;
    EXPECT_EQ(LE_Read32(h + 0), 40000u); // microseconds per frame
    EXPECT_EQ(LE_Read32(h + 12), 0x110u);
    EXPECT_EQ(LE_Read32(h + 16), 3u); // frames
    EXPECT_EQ(LE_Read32(h + 24), 2u); // streams
    EXPECT_EQ(LE_Read32(h + 32), 8u);
    EXPECT_EQ(LE_Read32(h + 36), 6u);

    // Every index entry points from the "movi" identifier at its chunk, with its size.
    const avi_chunk_t *movi = FindChunk(chunks, "LIST:movi");
    const avi_chunk_t *idx1 = FindChunk(chunks, "idx1");
    ASSERT_TRUE(movi && idx1);
    ASSERT_EQ(idx1->size, 6u * 16);
    int audioChunks = 0;
    for (int e = 0; e < 6; e++)
    {
        // An entry is 16 bytes: the chunk id at 0, flags at 4, the offset at 8 and the size at 12.
        const uint8_t *entry = bytes + idx1->at + 8 + 16 * e;
        std::string id((const char *)entry, 4);
        uint32_t offset = LE_Read32(entry + 8);
        // movi->at is the "LIST" header and the type name stands 8 bytes after it. Offsets count
        // from that name, so the first chunk, right behind its four letters, has offset 4.
        size_t at = movi->at + 8 + offset;
        EXPECT_EQ(file.substr(at, 4), id);
        EXPECT_EQ(LE_Read32(bytes + at + 4), LE_Read32(entry + 12));
        EXPECT_EQ(LE_Read32(entry + 4), id == "00dc" ? 0x10u : 0u);
        if (id == "01wb")
        {
            audioChunks++;
            EXPECT_GE(LE_Read32(entry + 12), 3528u); // ceil(22050 / 25) stereo 16-bit frames
        }
        if (e == 0)
        {
            EXPECT_EQ(offset, 4u);
        }
    }
    EXPECT_EQ(audioChunks, 3);
    // The list must end exactly where the index begins, with its 8-byte header not counted in its
    // size.
    EXPECT_EQ(LE_Read32(bytes + movi->at + 4), idx1->at - movi->at - 8);

    std::string probe = RunFfprobe(SystemPath("three.avi"));
    // The skip comes only now, so that the checks on the file's bytes also run on machines without
    // ffprobe.
    if (probe.find("not found") != std::string::npos)
        GTEST_SKIP() << "ffprobe is not installed";
    EXPECT_NE(probe.find("codec_name=rawvideo|codec_type=video|r_frame_rate=25/1|nb_read_frames=3"),
              std::string::npos)
        << probe;
    EXPECT_NE(probe.find("codec_name=pcm_s16le|codec_type=audio|sample_rate=22050|channels=2"),
              std::string::npos)
        << probe;
}

TEST_F(AviCaptureTest, OddFramesArePaddedAndIndexedOdd)
{
    ASSERT_EQ(CL_OpenAviFile("videos/odd.avi"), 1);
    uint8_t data[5] = {1, 2, 3, 4, 5};
    CL_AviAppendVideoFrame(data, 5);
    CL_AviAppendVideoFrame(data, 4);
    ASSERT_EQ(CL_FinishAviFile(), 1);
    std::string file = File("odd.avi");
    std::vector<avi_chunk_t> chunks;
    WalkChunks(file, 12, file.size(), &chunks);
    const avi_chunk_t *first = FindChunk(chunks, "00dc");
    const avi_chunk_t *second = FindChunk(chunks, "00dc", 1);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->size, 5u);
    EXPECT_EQ(file[first->at + 8 + 5], 0); // the pad byte
    // The header takes 8 bytes and the data 5 plus one of padding, while the chunk header and the
    // index entry both keep the true size of 5.
    EXPECT_EQ(second->at, first->at + 8 + 6);
    const avi_chunk_t *idx1 = FindChunk(chunks, "idx1");
    ASSERT_TRUE(idx1);
    EXPECT_EQ(LE_Read32((const uint8_t *)file.data() + idx1->at + 8 + 12), 5u);
}

TEST_F(AviCaptureTest, FrameRateChecks)
{
    print_capture_t capture;
    Cvar_ForceSet("cl_aviFrameRate", "0");
    EXPECT_EQ(CL_OpenAviFile("videos/none.avi"), 0);
    EXPECT_FALSE(CL_AviIsRecording());
    // 22050 / 24 is 918.75, so a frame would not get a whole number of samples: that warns but
    // still opens. 23 and 22 do not divide the rate either; 21 does, with 1050 samples a frame.
    Cvar_ForceSet("cl_aviFrameRate", "24");
    EXPECT_EQ(CL_OpenAviFile("videos/24.avi"), 1);
    std::string text = capture.Text();
    EXPECT_NE(text.find("^1cl_aviFrameRate must be >= 1\n"), std::string::npos);
    EXPECT_NE(text.find("^3WARNING: cl_aviFrameRate is not a divisor of the audio rate, suggest 21\n"),
              std::string::npos)
        << text;
}

TEST_F(AviCaptureTest, CaptureDrivesTheSoundClockByWholeFrames)
{
    ASSERT_EQ(CL_OpenAviFile("videos/clock.avi"), 1);
    // Only the difference is checked, as the sound clock need not start at zero. The test's clock
    // stands still, so the advance comes from the capture alone.
    int before = snd.soundTime;
    S_AdvanceSoundTime();
    EXPECT_EQ(snd.soundTime - before, 882); // 22050 / 25
}

TEST_F(AviCaptureTest, SplitsIntoFilesWithAnUnderscore)
{
    // A 400-byte frame takes 408 bytes with its chunk header, so twelve frames need 4896 and
    // cannot fit in one file of 2000.
    cl_aviSplitBytes = 2000;
    ASSERT_EQ(CL_OpenAviFile("videos/split.avi"), 1);
    std::vector<uint8_t> data(400, 7);
    int written = 0;
    for (int i = 0; i < 12 && CL_AviIsRecording(); i++)
    {
        CL_AviAppendVideoFrame(data.data(), (int)data.size());
        written++;
    }
    // A split has to carry on recording in the next file; only the explicit close ends it.
    ASSERT_TRUE(CL_AviIsRecording());
    CL_CloseAviFile();
    EXPECT_EQ(File("split.avi").substr(0, 4), "RIFF");
    EXPECT_EQ(File("split.avi_").substr(0, 4), "RIFF");
    EXPECT_LE(File("split.avi").size(), 2000u);
    EXPECT_EQ(File("split.avi.index.dat"), "<missing>");

    // A name that leaves no room for another underscore stops capture instead of
    // overwriting the file it just finished.
    std::string name = "videos/" + std::string(AVI_MAX_NAME - 1 - 7, 'n');
    ASSERT_EQ(CL_OpenAviFile(name.c_str()), 1);
    print_capture_t capture;
    for (int i = 0; i < 12 && CL_AviIsRecording(); i++)
        CL_AviAppendVideoFrame(data.data(), (int)data.size());
    EXPECT_FALSE(CL_AviIsRecording());
    EXPECT_NE(capture.Text().find("capture stopped"), std::string::npos);
    // File adds the videos folder itself, so those 7 characters are cut off. The finished file
    // must still be intact.
    EXPECT_EQ(File(name.substr(7)).substr(0, 4), "RIFF");
}
