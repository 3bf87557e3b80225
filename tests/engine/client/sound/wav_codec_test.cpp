// The WAV codec: a table of well-formed and broken files, name resolution, streams read to
// their end, and files from an independent writer loading alike.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "engine/client/sound/snd_local.h"
#include "engine/core/zone.h"
#include "tests/engine/support/fs_fixture.h"
#include "tests/engine/support/wav_writer.h"

// Writes WAV files into a test game folder, reads them back through the codecs and compares
// samples, file details and printed messages. Load covers whole files: it copies the returned
// buffer into a string and frees it, so a test can compare the result with SampleBytes of the
// values it wrote. Streams go through separate open, read and close calls. The codecs are started
// after the file system and shut down before it.
class WavTest : public FsTest
{
  protected:
    void SetUp() override
    {
        FsTest::SetUp();
        Start();
        S_CodecsStartup();
    }
    void TearDown() override
    {
        S_CodecsShutdown();
        FsTest::TearDown();
    }
    void PutWav(const std::string &gamePath, const wav_spec_t &spec)
    {
        Put("base/kr3gv4/" + gamePath, Wav_Build(spec));
    }
    // Loads through the codecs: the data as bytes ("<null>" when refused) and what printed.
    std::string Load(const char *name, sound_info_t *info, std::string *printed)
    {
        print_capture_t capture;
        void *data = S_LoadSoundFile(name, info);
        *printed = capture.Text();
        // A refused file leaves here before info is used, so its fields matter only after a
        // successful load.
        if (!data)
            return "<null>";
        // The length is passed because sample data may contain zero bytes, which would end a C
        // string early.
        std::string bytes((const char *)data, (size_t)info->size);
        Z_Free(data);
        return bytes;
    }
};

// Gives the low byte first, as WAV stores it: 300 (0x012c) at width 2 becomes 2c 01. At width 1
// only the low byte is kept.
static std::string SampleBytes(const std::vector<int> &values, int width)
{
    std::string out;
    for (int v : values)
        for (int i = 0; i < width; i++)
            out += (char)((v >> (8 * i)) & 0xff);
    return out;
}

struct wav_case_t
{
    const char *label;
    wav_spec_t spec;
    int samples;         // per channel, -1 when refused
    const char *message; // part of what is printed ("" for nothing in particular)
};

TEST_F(WavTest, FormatsLoadAndBrokenFilesAreRefused)
{
    std::vector<int> mono16 = Wav_Ramp(100, 300);
    std::vector<int> bytes8(60);
    for (int i = 0; i < 60; i++)
        bytes8[i] = (i * 4) & 0xff;
    // The spec comes in by value, so each change is made to a copy and plain stays as it is for
    // the next row.
    auto with = [&](wav_spec_t spec, auto change)
    {
        change(spec);
        return spec;
    };
    const wav_spec_t plain{22050, 1, 16, mono16};
    // Sample counts are per channel, so 100 values in stereo give 50. A declared 5000 bytes over
    // the real 200 still gives 100 samples. RIFF pads chunks to an even size, so the 5-byte chunk
    // takes up 6 bytes before the data chunk. The length 0x80000000 has its top bit set and is
    // negative as a signed 32-bit number.
    const wav_case_t cases[] = {
        {"16-bit mono 22050", plain, 100, ""},
        {"8-bit mono 11025", {11025, 1, 8, bytes8}, 60, ""},
        {"16-bit stereo 44100", {44100, 2, 16, mono16}, 50, ""},
        {"8-bit stereo 11025", {11025, 2, 8, bytes8}, 30, ""},
        {"18-byte fmt", with(plain, [](wav_spec_t &s) { s.fmtExtra = 2; }), 100, ""},
        {"odd chunk before data", with(plain, [](wav_spec_t &s) { s.chunkBeforeData = 5; }), 100, ""},
        {"data longer than the file", with(plain, [](wav_spec_t &s) { s.dataLength = 5000; }), 100, ""},
        {"4-bit", {22050, 1, 4, {}}, -1, "Less than 8 bit sound is not supported"},
        {"24-bit", {22050, 1, 24, {1, 2, 3}}, -1, "Incorrect/unsupported format"},
        {"no channels", {22050, 0, 16, mono16}, -1, "Incorrect/unsupported format"},
        {"rate 0", {0, 1, 16, mono16}, -1, "Incorrect/unsupported format"},
        {"no fmt", with(plain, [](wav_spec_t &s) { s.withFmt = false; }), -1, "Couldn't find \"fmt\" chunk"},
        {"no data", with(plain, [](wav_spec_t &s) { s.withData = false; }), -1,
         "Couldn't find \"data\" chunk"},
        {"negative length", with(plain, [](wav_spec_t &s) { s.dataLength = 0x80000000ll; }), -1,
         "WARNING: Negative chunk length"},
    };
    for (const wav_case_t &c : cases)
    {
        SCOPED_TRACE(c.label);
        PutWav("sound/case.wav", c.spec);
        sound_info_t info;
        std::string printed;
        std::string data = Load("sound/case.wav", &info, &printed);
        // An empty message is found in any text, so rows with "" pass this check whatever is
        // printed.
        EXPECT_NE(printed.find(c.message), std::string::npos) << printed;
        if (c.samples < 0)
        {
            EXPECT_EQ(data, "<null>");
            continue;
        }
        int width = c.spec.bits / 8;
        EXPECT_EQ(info.rate, c.spec.rate);
        EXPECT_EQ(info.width, width);
        EXPECT_EQ(info.channels, c.spec.channels);
        EXPECT_EQ(info.samples, c.samples);
        EXPECT_EQ(info.dataOffset, 0);
        EXPECT_EQ(data, SampleBytes(c.spec.samples, width));
    }
}

TEST_F(WavTest, NamesFindTheCodecByExtensionOrByTheFileThatExists)
{
    PutWav("sound/loud.wav", wav_spec_t{22050, 1, 16, Wav_Ramp(10, 1)});
    PutWav("sound/a.b.wav", wav_spec_t{22050, 1, 16, Wav_Ramp(10, 1)});
    struct
    {
        const char *name;
        bool loads;
    } cases[] = {
        {"sound/loud.WAV", true}, {"sound/loud", true}, {"sound/a.b.wav", false}, {"sound/none", false}};
    // The file sound/a.b.wav exists and is still refused: its extension starts at the first dot of
    // the file name, and no codec handles .b.wav. A name without an extension loads if a file with
    // a codec's extension exists, and the letter case of .WAV does not matter.
    for (const auto &c : cases)
    {
        SCOPED_TRACE(c.name);
        sound_info_t info;
        std::string printed;
        std::string data = Load(c.name, &info, &printed);
        EXPECT_EQ(data != "<null>", c.loads) << printed;
        if (!c.loads)
        {
            EXPECT_NE(printed.find(std::string("Unknown extension for ") + c.name), std::string::npos)
                << printed;
        }
    }
    EXPECT_STREQ(S_FileExtension("sound/a.b.wav"), ".b.wav");
    // The dot belongs to the folder, not to the file name, so there is no extension.
    EXPECT_STREQ(S_FileExtension("dir.x/name"), nullptr);
    EXPECT_STREQ(S_FileExtension(".wav"), nullptr); // the first character is not examined
}

TEST_F(WavTest, StreamReadsToTheEndOfTheBytesReallyThere)
{
    // 101 values are 202 bytes: 50 whole stereo frames and one sample over, and even that tail has
    // to come back.
    wav_spec_t spec{22050, 2, 16, Wav_Ramp(101, 77)};
    spec.dataLength = 100000; // declares far more than the file holds
    PutWav("music/track.wav", spec);
    print_capture_t quiet;
    sound_stream_t *stream = S_OpenSoundStream("music/track");
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(stream->info.channels, 2);
    std::string all;
    // An odd size makes reads end in the middle of a sample; 202 bytes are 28 full pieces and one
    // of 6.
    char piece[7];
    for (int n; (n = S_ReadSoundStream(stream, sizeof(piece), piece)) > 0;)
        all.append(piece, (size_t)n);
    EXPECT_EQ(all, SampleBytes(spec.samples, 2));
    S_CloseSoundStream(stream);

    PutWav("music/bad.wav", wav_spec_t{22050, 0, 16, Wav_Ramp(10, 1)});
    EXPECT_EQ(S_OpenSoundStream("music/bad.wav"), nullptr);
    EXPECT_EQ(S_OpenSoundStream("music/missing.wav"), nullptr);
}

// Files written by Python's wave module load as the same samples as the writer's.
TEST_F(WavTest, FilesFromPythonsWaveModuleLoadAlike)
{
    struct
    {
        int rate, channels, bits;
    } formats[] = {{11025, 1, 8}, {44100, 2, 16}, {22050, 1, 16}};
    for (const auto &f : formats)
    {
        SCOPED_TRACE(std::to_string(f.rate) + "/" + std::to_string(f.channels) + "/" +
                     std::to_string(f.bits));
        std::vector<int> values(240);
        // 8-bit values are unsigned, 0 to 255. The cast wraps the largest 16-bit ones into range:
        // i = 232 gives 32872, which becomes -32664, so the script can pack it as a signed short.
        for (int i = 0; i < 240; i++)
            values[i] = f.bits == 8 ? (i * 7) & 0xff : (int16_t)(i * 271 - 30000);
        std::string list;
        for (int v : values)
            list += std::to_string(v) + ",";
        std::string path = base + "/kr3gv4/sound/py.wav";
        std::string script = "import wave, struct\n"
                             "w = wave.open('" +
                             path +
                             "', 'wb')\n"
                             "w.setnchannels(" +
                             std::to_string(f.channels) +
                             ")\n"
                             "w.setsampwidth(" +
                             std::to_string(f.bits / 8) +
                             ")\n"
                             "w.setframerate(" +
                             std::to_string(f.rate) +
                             ")\n"
                             "v = [" +
                             list +
                             "]\n"
                             "fmt = '<%dB' if " +
                             std::to_string(f.bits) +
                             " == 8 else '<%dh'\n"
                             "w.writeframes(struct.pack(fmt % len(v), *v))\n"
                             "w.close()\n";
        // Written before the script runs because Python's open does not create folders: this makes
        // sure that sound/ is there for py.wav.
        PutWav("sound/ours.wav", wav_spec_t{f.rate, f.channels, f.bits, values});
        Put("make_wav.py", script);
        ASSERT_EQ(system(("python3 " + (root / "make_wav.py").string()).c_str()), 0);

        sound_info_t theirs, ours;
        std::string printed;
        std::string a = Load("sound/py.wav", &theirs, &printed);
        std::string b = Load("sound/ours.wav", &ours, &printed);
        // Two refused files would both give "<null>" and compare equal, so a real load is required
        // first.
        ASSERT_NE(a, "<null>");
        EXPECT_EQ(a, b);
        EXPECT_EQ(memcmp(&theirs, &ours, sizeof(ours)), 0);
    }
}
