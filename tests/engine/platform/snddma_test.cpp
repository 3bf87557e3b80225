// The sound output buffer: its format record and play position, lock retries and failures
// on the fake device, and what SDL's disk driver really plays.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <unistd.h>

#include "engine/client/sound/snd_local.h"
#include "engine/client/sound/sound.h"
#include "engine/core/cmd.h"
#include "engine/platform/sys_public.h"
#include "engine/platform/sys_host.h"
#include "tests/engine/platform/scratch_dir.h"
#include "tests/engine/platform/test_host.h"
#include "tests/engine/support/fake_sound_device.h"

// SDL's audio start-up reaches the system bus library, which keeps a buffer to the end.
extern "C" const char *__lsan_default_suppressions();
extern "C" const char *__lsan_default_suppressions()
{
    return "leak:libdbus-1.so\n";
}

using SnddmaTest = SoundTest;

// The device counts bytes and the engine counts samples, each channel's on its own: 65536 bytes of
// 16 bits make 32768 samples, or 16384 stereo pairs.
TEST_F(SnddmaTest, FormatRecordAndMaskedPlayPosition)
{
    EXPECT_EQ(fake_sound.speed, 22050);
    EXPECT_EQ(fake_sound.channels, 2);
    EXPECT_EQ(fake_sound.bits, 16);
    EXPECT_EQ(fake_sound.buffer.size(), 65536u);
    EXPECT_EQ(snd_output.channels, 2);
    EXPECT_EQ(snd_output.samples, 32768);
    EXPECT_EQ(snd_output.submissionChunk, 1);
    EXPECT_EQ(snd_output.sampleBits, 16);
    EXPECT_EQ(snd_output.speed, 22050);
    // The buffer pointer is null here, between mixes.
    EXPECT_EQ(snd_output.buffer, nullptr);
    EXPECT_EQ(fake_sound.buffer[100], 0) << "the buffer starts silent";
    for (int bytes : {0, 2, 65532, 65534})
    {
        fake_sound.position = bytes;
        EXPECT_EQ(SNDDMA_CurrentSample(), bytes / 2);
    }
    // 65544 bytes are 32772 samples, and wrapping at 32768 leaves 4.
    fake_sound.position = 65536 + 8; // a device past its end still gives a buffer index
    EXPECT_EQ(SNDDMA_CurrentSample(), 4);
}

// A lost buffer is worth another try, up to three locks in all. After that the mix is skipped and
// sound stays up, unlike the failures in the next test.
TEST_F(SnddmaTest, LostBuffersAreLockedAgainAndThreeLossesSkipTheMix)
{
    int handle = Sound("sound/ramp.wav", Wav_Ramp(4000, 9));
    S_StartLocalSoundEntry(handle, 0);
    // One loss, then success: two locks for one mix.
    fake_sound.lockResults = {SYS_AUDIO_BUFFERLOST};
    int locks = fake_sound.locks;
    Advance(220, 10);
    EXPECT_EQ(fake_sound.locks - locks, 2);
    EXPECT_NE(FakeSound_Value(220 + 1102 + 10, 0), 0) << "painted after the second lock";

    std::vector<uint8_t> before = fake_sound.buffer;
    // With all three tries lost nothing may be written, and as no lock was gained there must be no
    // unlock either.
    fake_sound.lockResults = {SYS_AUDIO_BUFFERLOST, SYS_AUDIO_BUFFERLOST, SYS_AUDIO_BUFFERLOST};
    locks = fake_sound.locks;
    int unlocks = fake_sound.unlocks;
    Advance(220, 10);
    EXPECT_EQ(fake_sound.locks - locks, 3);
    EXPECT_EQ(fake_sound.unlocks, unlocks);
    EXPECT_EQ(fake_sound.buffer, before);
    // Clearing the output takes the same way out: after three losses it leaves the buffer as it
    // was.
    fake_sound.lockResults = {SYS_AUDIO_BUFFERLOST, SYS_AUDIO_BUFFERLOST, SYS_AUDIO_BUFFERLOST};
    S_ClearSoundOutput();
    EXPECT_EQ(fake_sound.buffer, before);
    EXPECT_NE(S_SoundApi()->MixFrame, nullptr) << "sound goes on";
}

// Codes other than a lost buffer are not retried. The message names the code, or says "unknown"
// for one not in the table, and the sound system shuts itself down.
TEST_F(SnddmaTest, AnyOtherLockFailureStopsSound)
{
    struct
    {
        uint32_t code;
        const char *name;
    } cases[] = {{SYS_AUDIO_INVALIDPARAM, "DSERR_INVALIDPARAM"},
                 {SYS_AUDIO_INVALIDCALL, "DSERR_INVALIDCALLS"},
                 {SYS_AUDIO_PRIOLEVELNEEDED, "DSERR_PRIOLEVELNEEDED"},
                 {0x1234, "unknown"}};
    for (const auto &c : cases)
    {
        SCOPED_TRACE(c.name);
        {
            // The case before ended with sound stopped, so each one starts it again. The start-up
            // text goes to a capture of its own, out of the one that is checked.
            print_capture_t quiet;
            S_StopSoundSystem();
            S_Startup();
            S_BeginRegistration();
        }
        int closes = fake_sound.closes;
        fake_sound.lockResults = {c.code};
        print_capture_t capture;
        Advance(220, 10);
        EXPECT_NE(capture.Text().find(std::string("SNDDMA_BeginPainting: Lock failed with error '") + c.name +
                                      "'\n"),
                  std::string::npos);
        // A null MixFrame shows that sound is off, and the device must have been closed exactly
        // once.
        EXPECT_EQ(S_SoundApi()->MixFrame, nullptr);
        EXPECT_EQ(fake_sound.closes - closes, 1);
        S_Update(); // inert now
    }
}

// The Linux host's SDL device under SDL's own drivers.
class SdlSoundTest : public SoundTest
{
  protected:
    // Calls FsTest's SetUp directly instead of SoundTest's, because sound may start only after a
    // test has chosen its driver in StartOn.
    void SetUp() override
    {
        FsTest::SetUp();
        Start();
        PutWav("sound/feedback/hit.wav", wav_spec_t{22050, 1, 16, Wav_Ramp(100, 1)});
    }
    // Sound stops while its host is still set. The variables are then removed, so that later tests
    // in this process do not inherit the driver.
    void TearDown() override
    {
        {
            print_capture_t quiet;
            S_StopSoundSystem();
        }
        Sys_SetHost(nullptr);
        unsetenv("SDL_AUDIODRIVER");
        unsetenv("SDL_DISKAUDIOFILE");
        FsTest::TearDown();
    }
    // SDL reads the driver name when its audio starts, so the variable must be set before
    // S_Startup. Returns what was printed during the start, for the caller to search.
    std::string StartOn(const char *driver)
    {
        setenv("SDL_AUDIODRIVER", driver, 1);
        Sys_SetHost(Sys_LinuxHost());
        Sys_RestartClock();
        print_capture_t capture;
        S_Startup();
        S_BeginRegistration();
        return capture.Text();
    }
};

TEST_F(SdlSoundTest, DummyDriverStarts)
{
    EXPECT_NE(StartOn("dummy").find("Sound initialization successful.\n"), std::string::npos);
}

// A quarter second tone played through the disk driver: the file holds exactly its samples
// as the mixer scales them, and silence around it.
TEST_F(SdlSoundTest, DiskDriverCapturesExactlyTheTone)
{
    std::string file = TestScratch_Path("disk_audio.raw");
    setenv("SDL_DISKAUDIOFILE", file.c_str(), 1);
    // 5512 samples at 22050 per second are a quarter second. The values stay between 3000 and
    // 15000, so even after scaling none is zero and the tone's first sample can be told from the
    // silence before it.
    std::vector<int> tone(5512);
    for (int i = 0; i < (int)tone.size(); i++)
        tone[i] = (int)(9000 + 6000 * sin(i * 0.07));
    PutWav("tone.wav", wav_spec_t{22050, 1, 16, tone});
    ASSERT_NE(StartOn("disk").find("Sound initialization successful.\n"), std::string::npos);

    Cmd_RunLine("play tone");
    // Fifty rounds of 10 ms give at least half a second, twice the tone's length, with the mixer
    // fed all along.
    for (int i = 0; i < 50; i++)
    {
        S_Update();
        usleep(10000);
    }
    S_StopAllSoundsEntry(); // silence everything still in the buffer before the device closes
    usleep(50000);
    {
        // Stopping closes the device, which must happen before the file is read back.
        print_capture_t quiet;
        S_StopSoundSystem();
    }

    std::ifstream in(file, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<int16_t> values(bytes.size() / 2);
    memcpy(values.data(), bytes.data(), values.size() * 2);
    // Each mono sample is played on two channels, so the tone takes up twice its length in values.
    ASSERT_GT(values.size(), 2 * tone.size());
    size_t first = 0;
    while (first < values.size() && values[first] == 0)
        first++;
    ASSERT_LT(first + 2 * tone.size(), values.size()) << "the tone was not played whole";
    // An odd start would mean that one channel began before the other, and the pairs below would
    // be read shifted.
    ASSERT_EQ(first % 2, 0u) << "aligned on a stereo frame";
    for (size_t k = 0; k < tone.size(); k++)
    {
        // The scaling in whole numbers, rounded down at each shift: 9000 * 25908 = 233172000, then
        // 910828, then 3557. The largest product, from 15000, still fits in an int.
        int expected = ((tone[k] * 25908) >> 8) >> 8;
        ASSERT_EQ(values[first + 2 * k], expected) << k;
        ASSERT_EQ(values[first + 2 * k + 1], expected) << k;
    }
    for (size_t i = first + 2 * tone.size(); i < values.size(); i++)
        ASSERT_EQ(values[i], 0) << "silence after the tone, at " << i;
}
