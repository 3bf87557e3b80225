// The sound front end: start-up outcomes, the sound commands and the entries while sound
// is off.
#include <gtest/gtest.h>

#include <set>

#include "engine/client/sound/snd_local.h"
#include "engine/client/sound/sound.h"
#include "engine/core/cmd.h"
#include "engine/core/cvar.h"
#include "engine/platform/sys_host.h"
#include "tests/engine/platform/test_host.h"
#include "tests/engine/support/fake_sound_device.h"

// Stops and restarts the sound system under different cvars, device results and back ends, then
// judges each start by its printed text, the registered commands and the state in snd. A test sets
// its cvar or fake device first, calls Restart, and then looks at CommandNames, Playing or snd.
// This set is file-wide because the visitor in CommandNames captures nothing and so can write only
// to something with static lifetime.
static std::set<std::string> s_names;

static std::set<std::string> CommandNames()
{
    // The set outlives the call, so without the clear a command removed by a later start would
    // still be counted.
    s_names.clear();
    Cmd_VisitNames([](const char *name) { s_names.insert(name); });
    return s_names;
}

class SoundFrontTest : public SoundTest
{
  protected:
    // Stops sound and starts it again; what the start printed.
    std::string Restart()
    {
        {
            // Scoped so that this capture ends before the next one begins and the shutdown text
            // stays out of the result.
            print_capture_t quiet;
            S_StopSoundSystem();
        }
        print_capture_t capture;
        S_Startup();
        return capture.Text();
    }
    // Several channels playing one sound give one name, and free channels, whose sfx is null, give
    // none.
    std::set<std::string> Playing()
    {
        std::set<std::string> names;
        for (const mix_channel_t &ch : snd.channels)
            if (ch.sfx)
                names.insert(ch.sfx->name);
        return names;
    }
};

TEST_F(SoundFrontTest, StartsTheBaseSystemAndReportsIt)
{
    EXPECT_NE(startLog.find("------ Initializing Sound ------\n"), std::string::npos);
    EXPECT_NE(startLog.find("----- Sound Info -----\n    1 stereo\n32768 samples\n   16 samplebits\n"
                            "    1 submission_chunk\n22050 speed\n"),
              std::string::npos)
        << startLog;
    EXPECT_NE(startLog.find("No background file.\n"), std::string::npos);
    EXPECT_NE(startLog.find("Sound initialization successful.\n--------------------------------\n"),
              std::string::npos);
    EXPECT_STREQ(Cvar_StringValue("s_backend"), "base");
    for (const char *name : {"play", "music", "s_list", "s_stop", "s_info"})
        EXPECT_EQ(CommandNames().count(name), 1u) << name;

    Cvar_ForceSet("s_useOpenAL", "1");
    Restart();
    EXPECT_STREQ(Cvar_StringValue("s_backend"), "base");
    EXPECT_NE(S_SoundApi()->MixFrame, nullptr);
}

TEST_F(SoundFrontTest, PlayAddsWavToBareWordsAndMusicLoopsItsIntro)
{
    PutWav("a.wav", wav_spec_t{22050, 1, 16, Wav_Ramp(5000, 1)});
    PutWav("b.wav", wav_spec_t{22050, 1, 16, Wav_Ramp(5000, 1)});
    Cmd_RunLine("play a b.wav");
    EXPECT_EQ(Playing(), (std::set<std::string>{"a.wav", "b.wav"}));
    for (const mix_channel_t &ch : snd.channels)
        EXPECT_TRUE(!ch.sfx || ch.entityChannel == CHAN_LOCAL_PLAY);

    PutWav("intro.wav", wav_spec_t{22050, 2, 16, Wav_Ramp(400, 5)});
    Cmd_RunLine("music intro");
    ASSERT_NE(snd.music, nullptr);
    EXPECT_STREQ(snd.loopName, "intro");
    // 400 values in two channels are 200 frames, and 5 x 441 = 2205 frames pass, so the music is
    // still there only if it started over.
    for (int i = 0; i < 5; i++)
        Advance(441, 20); // far more than the intro's 200 frames
    EXPECT_NE(snd.music, nullptr);

    print_capture_t capture;
    Cmd_RunLine("music");
    EXPECT_EQ(capture.Text(), "music <musicfile> [loopfile]\n");
}

TEST_F(SoundFrontTest, DisabledOrFailedSoundLeavesInertEntries)
{
    // Handle 0 is also what a failed registration returns, so the count is checked too, to show
    // that something was registered.
    int hit = S_RegisterSound("sound/feedback/hit.wav", 0);
    EXPECT_EQ(hit, 0); // the first registered sound
    EXPECT_GT(snd.sfxCount, 0);

    Cvar_ForceSet("s_initsound", "0");
    std::string text = Restart();
    EXPECT_NE(text.find("Sound disabled.\n--------------------------------\n"), std::string::npos);
    EXPECT_EQ(CommandNames().count("play"), 0u);
    EXPECT_EQ(CommandNames().count("music"), 0u);

    // A device that fails to open differs from sound switched off: the commands stay registered,
    // so play and the other entries must remain callable with no sound running.
    Cvar_ForceSet("s_initsound", "1");
    fake_sound.openResult = false;
    text = Restart();
    EXPECT_NE(text.find("Sound initialization failed.\n--------------------------------\n"),
              std::string::npos);
    EXPECT_EQ(CommandNames().count("play"), 1u);
    PutWav("a.wav", wav_spec_t{22050, 1, 16, Wav_Ramp(50, 1)});
    Cmd_RunLine("play a");
    S_BeginRegistration();
    EXPECT_EQ(S_RegisterSound("a.wav", 0), 0);
    S_Update();
    S_ClearSoundOutput();

    // A host without a sound device fails the same way.
    Sys_SetHost(Sys_HeadlessHost());
    text = Restart();
    EXPECT_NE(text.find("Sound initialization failed.\n"), std::string::npos);
}

// Runs the real base start and then empties one slot, so the table is filled as usual except for
// RawSamples; the start result passes through unchanged.
static int S_PartialStartup(sound_api_t *table)
{
    int started = S_BaseStartup(table);
    table->RawSamples = nullptr;
    return started;
}

TEST_F(SoundFrontTest, ATableWithANullSlotIsFatal)
{
    S_SetBackendStart(S_PartialStartup);
    std::string error = CoreTest_ErrorText(ERR_FATAL, [&] { Restart(); });
    // Cleared before the check so that S_PartialStartup does not stay installed for later starts.
    S_SetBackendStart(nullptr);
    EXPECT_EQ(error, "Sound interface invalid.");
}

TEST_F(SoundFrontTest, CommandsPrintTheLists)
{
    Sound("sound/x.wav", Wav_Ramp(1234, 1));
    print_capture_t capture;
    Cmd_RunLine("s_list");
    std::string text = capture.Text();
    EXPECT_NE(text.find("  1234[16bit] : sound/x.wav[resident ]\n"), std::string::npos) << text;
    // 1234 samples plus the 100 already resident from start-up give 1334. At 1024 samples a chunk
    // they take 2 + 1 chunks, and 3 x 2060 bytes = 6180.
    EXPECT_NE(text.find("Total resident: 1334\n"), std::string::npos) << text;
    EXPECT_NE(text.find(" bytes free sound buffer memory, 6180 total used\n"), std::string::npos) << text;
}

// The bundled sample's base folder holds every sound the engine registers at start-up.
TEST_F(SoundFrontTest, TheSampleBaseHoldsTheSoundsRegisteredAtStart)
{
    {
        print_capture_t quiet;
        S_StopSoundSystem();
    }
    Cvar_ForceSet("fs_basepath", KR_SOURCE_DIR "/samples/base");
    // Qualified because SoundFrontTest::Restart hides this one. The base folder changes while
    // sound is stopped, so the start below reads from the samples.
    FsTest::Restart();
    print_capture_t capture;
    S_Startup();
    S_BeginRegistration();
    const std::string text = capture.Text();
    EXPECT_EQ(text.find("ERROR"), std::string::npos) << text;
    EXPECT_EQ(text.find("WARNING"), std::string::npos) << text;
    ASSERT_EQ(snd.sfxCount, 1);
    EXPECT_STREQ(snd.sfx[0].name, "sound/feedback/hit.wav");
    EXPECT_FALSE(snd.sfx[0].defaultSound);
    EXPECT_EQ(snd.sfx[0].length, 2646); // 0.12 s at 22050 Hz
}
