// The base system and the mixer on the fake device: what reaches the ring for local sounds,
// loops, raw samples and music, with the channel rules and the clock.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/client/client_local.h"
#include "engine/client/sound/snd_local.h"
#include "engine/client/sound/sound.h"
#include "engine/core/cvar.h"
#include "engine/platform/sys_public.h"
#include "tests/engine/platform/test_host.h"
#include "tests/engine/support/fake_sound_device.h"

constexpr int PRESTEP = 1102; // s_mixPreStep 0.05 at 22050 Hz

class SoundMixTest : public SoundTest
{
  protected:
    int BusyChannels()
    {
        int n = 0;
        for (const mix_channel_t &ch : snd.channels)
            n += ch.sfx != nullptr;
        return n;
    }
    void Listen(int entity, float x = 0, float y = 0, float z = 0)
    {
        const float origin[3] = {x, y, z};
        const float axis[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
        S_Respatialize(entity, origin, axis, 0);
    }
};

// s_volume 0.8: master 204, a local sound's volume 127, so s becomes ((s * 25908) >> 8) >> 8.
TEST_F(SoundMixTest, LocalSoundReachesTheRingScaledByTheMasterVolume)
{
    std::vector<int> samples = Wav_Ramp(3000, 23);
    int handle = Sound("sound/ramp.wav", samples);
    ASSERT_GT(handle, 0);
    S_StartLocalSoundEntry(handle, 0);
    Advance(220, 10);
    int start = 220 + PRESTEP;
    ASSERT_GT(snd.paintedTime, start + 1000);
    for (int k = 0; k < snd.paintedTime - start; k++)
    {
        int expected = ((samples[k] * 25908) >> 8) >> 8;
        ASSERT_EQ(FakeSound_Value(start + k, 0), expected) << k;
        ASSERT_EQ(FakeSound_Value(start + k, 1), expected) << k;
    }
    EXPECT_EQ(FakeSound_Value(start - 1, 0), 0);
    // Later mixes go on where the sound is, and the channel frees itself once it is over.
    for (int i = 0; i < 20; i++)
        Advance(441, 20);
    int k = 2999;
    EXPECT_EQ(FakeSound_Value(start + k, 0), ((samples[k] * 25908) >> 8) >> 8);
    EXPECT_EQ(FakeSound_Value(start + k + 1, 0), 0);
    EXPECT_EQ(BusyChannels(), 0);
}

// A sound paged out while it plays and loaded again with the same first chunk but others
// after it goes on with its own samples, not with what its old chunks hold now.
TEST_F(SoundMixTest, APlayingSoundReloadedIntoOtherChunksPlaysItsOwnSamples)
{
    std::vector<int> samples = Wav_Ramp(3000, 23);
    int handle = Sound("sound/ramp.wav", samples);
    ASSERT_GT(handle, 0);
    sfx_t *sfx = &snd.sfx[handle];
    const sound_chunk_t *first = sfx->firstChunk;
    S_StartLocalSoundEntry(handle, 0);
    Advance(220, 10);
    int start = 220 + PRESTEP;
    Advance(1100, 25); // this mix starts in the second chunk
    test_host.now += 10;
    ASSERT_TRUE(S_FreeOldestSound(nullptr));
    ASSERT_EQ(sfx->firstChunk, nullptr);
    // The pool hands chunks back last in, first out: the other sound takes the ramp's third and
    // second chunks, the reload its first again.
    ASSERT_GT(Sound("sound/other.wav", std::vector<int>(2000, -9000)), 0);
    S_EnsureLoaded(sfx);
    ASSERT_EQ(sfx->firstChunk, first);
    Advance(100, 5);
    int from = snd.soundTime + PRESTEP - start;
    ASSERT_LT(from, 2 * SOUND_CHUNK_SAMPLES);
    ASSERT_GT(snd.paintedTime - start, 2 * SOUND_CHUNK_SAMPLES);
    for (int k = from; k < snd.paintedTime - start && k < 3000; k++)
        ASSERT_EQ(FakeSound_Value(start + k, 0), ((samples[k] * 25908) >> 8) >> 8) << k;
}

TEST_F(SoundMixTest, SpatialisationByDistanceAndSide)
{
    Listen(0);
    struct
    {
        float x, y;
        int left, right;
    } cases[] = {
        {80, 0, 63, 63},  // ahead, full volume, shared between the sides
        {0, 80, 127, 0},  // on the listener's left
        {0, -80, 0, 127}, // on the right
        {40, 0, 63, 63},  // nearer than 80 is no louder
        {705, 0, 31, 31}, // half way to silence
        {1330, 0, 0, 0},  // silent
        {5000, 0, 0, 0},  // beyond: never negative
    };
    for (const auto &c : cases)
    {
        SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y));
        const float origin[3] = {c.x, c.y, 0};
        int left = -1, right = -1;
        S_SpatializePoint(origin, 127, &left, &right);
        EXPECT_EQ(left, c.left);
        EXPECT_EQ(right, c.right);
    }
}

TEST_F(SoundMixTest, CopiesOfOneSoundAreLimitedInTimeAndNumber)
{
    int handle = Sound("sound/a.wav", Wav_Ramp(500, 1));
    Listen(0);
    const float far[3] = {100, 0, 0};
    S_StartSoundEntry(far, 5, 0, handle);
    test_host.now += 49;
    S_StartSoundEntry(far, 5, 0, handle);
    EXPECT_EQ(BusyChannels(), 1) << "within 49 ms";
    test_host.now += 1;
    S_StartSoundEntry(far, 5, 0, handle);
    EXPECT_EQ(BusyChannels(), 2) << "50 ms apart";

    struct
    {
        int entity, allowed;
    } cases[] = {{7, 5}, {0, 9}}; // another entity, the listener
    for (const auto &c : cases)
    {
        SCOPED_TRACE(c.entity);
        int before = BusyChannels();
        for (int i = 0; i < c.allowed + 3; i++)
        {
            test_host.now += 60;
            S_StartSoundEntry(c.entity ? far : nullptr, c.entity, 0, handle);
        }
        EXPECT_EQ(BusyChannels() - before, c.allowed);
    }
}

// With every channel busy: this entity's oldest, then the oldest not the listener's, and for
// the listener's own sounds the oldest of all; entity channel 7 is never taken.
TEST_F(SoundMixTest, StealingTakesTheOldestAndKeepsChannelSeven)
{
    std::vector<int> handles;
    for (int i = 0; i < 11; i++)
        handles.push_back(Sound("sound/s" + std::to_string(i) + ".wav", Wav_Ramp(500, 1)));
    Listen(0);
    const float here[3] = {10, 0, 0};
    auto fill = [&](int entityOf(int), int channelOf(int))
    {
        S_StopAllSoundsEntry();
        for (int i = 0; i < MAX_MIX_CHANNELS; i++)
        {
            test_host.now += 5; // the same sound comes back every 55 ms
            S_StartSoundEntry(here, entityOf(i), channelOf(i), handles[i % 11]);
        }
        ASSERT_EQ(BusyChannels(), MAX_MIX_CHANNELS);
        test_host.now += 1;
    };
    auto newest = [&](int handle)
    {
        for (const mix_channel_t &ch : snd.channels)
            if (ch.sfx == &snd.sfx[handle] && ch.allocTime == Sys_MsecClock())
                return (int)(&ch - snd.channels);
        return -1;
    };

    // Entities 1..96; the oldest plays on channel 7: the second oldest goes.
    fill([](int i) { return i + 1; }, [](int i) { return i == 0 ? 7 : 0; });
    S_StartSoundEntry(here, 500, 0, handles[3]);
    EXPECT_EQ(snd.channels[0].entityChannel, 7);
    EXPECT_EQ(snd.channels[0].entity, 1);
    EXPECT_EQ(newest(handles[3]), 1);

    // Entity 40 has a channel: its own goes first even though others are older.
    fill([](int i) { return i + 1; }, [](int) { return 0; });
    S_StartSoundEntry(here, 40, 0, handles[5]);
    EXPECT_EQ(newest(handles[5]), 39);

    // All the listener's: another entity gets nothing, the listener takes the oldest.
    fill([](int) { return 0; }, [](int) { return 0; });
    print_capture_t capture;
    S_StartSoundEntry(here, 9, 0, handles[1]);
    EXPECT_NE(capture.Text().find("dropping sound\n"), std::string::npos);
    test_host.now += 50;
    S_StartSoundEntry(nullptr, 0, 0, handles[9]); // eight copies so far
    EXPECT_EQ(newest(handles[9]), 0);

    // Everything on channel 7: nothing can be taken.
    fill([](int i) { return i + 1; }, [](int) { return 7; });
    print_capture_t again;
    S_StartSoundEntry(here, 3, 0, handles[2]);
    EXPECT_NE(again.Text().find("dropping sound\n"), std::string::npos);
}

TEST_F(SoundMixTest, EqualLoopsMergeIntoOneChannelCutAt255)
{
    int hum = Sound("sound/hum.wav", Wav_Ramp(1500, 17));
    int other = Sound("sound/other.wav", Wav_Ramp(700, 5));
    const float left[3] = {0, 80, 0}, ahead[3] = {80, 0, 0}, still[3] = {0, 0, 0};
    Listen(0);
    for (int entity : {3, 9, 20})
        S_AddLoopingSoundEntry(entity, left, still, hum);
    S_AddRealLoopingSoundEntry(30, ahead, still, other);
    Listen(0);
    ASSERT_EQ(snd.loopChannelCount, 2);
    EXPECT_EQ(snd.loopChannels[0].sfx, &snd.sfx[hum]);
    EXPECT_EQ(snd.loopChannels[0].leftVolume, 255); // 3 x 127
    EXPECT_EQ(snd.loopChannels[0].rightVolume, 0);
    EXPECT_EQ(snd.loopChannels[1].leftVolume, 45); // master 90 for a real loop
    EXPECT_EQ(snd.loopChannels[1].rightVolume, 45);

    // Reset keeps the real loop, kill-all drops it too.
    S_ClearLoopingSounds(0);
    Listen(0);
    EXPECT_EQ(snd.loopChannelCount, 1);
    S_ClearLoopingSounds(1);
    Listen(0);
    EXPECT_EQ(snd.loopChannelCount, 0);
}

// A looping sound notes the client frame it was added in.
TEST_F(SoundMixTest, LoopsNoteTheClientFrame)
{
    int hum = Sound("sound/hum.wav", Wav_Ramp(1500, 17));
    const float left[3] = {0, 80, 0}, still[3] = {0, 0, 0};
    Listen(0);
    for (int frame : {37, 38})
    {
        cls.framecount = frame;
        S_AddLoopingSoundEntry(3, left, still, hum);
        EXPECT_EQ(snd.loops[3].frameNumber, frame);
    }
    cls.framecount = 0;
}

// A 1500-sample loop over whole 4096-frame blocks plays sample t mod 1500 at every time t.
TEST_F(SoundMixTest, LoopWrapsAtItsLengthAcrossBlocks)
{
    std::vector<int> samples = Wav_Ramp(1500, 19);
    int hum = Sound("sound/hum.wav", samples);
    const float at[3] = {0, 0, 0};
    Cvar_ForceSet("s_mixahead", "1");
    Listen(0, 0, 0, 0);
    S_AddRealLoopingSoundEntry(2, at, at, hum);
    Listen(0, 0, 0, 0);
    Advance(300, 100);
    int from = 300 + PRESTEP;
    ASSERT_EQ(snd.paintedTime, 300 + 16384); // the window stops at one buffer's length
    int scale = 45 * 204;                    // master 90 at distance 0: half to each side
    for (int t = from; t < snd.paintedTime; t++)
        ASSERT_EQ(FakeSound_Value(t, 0), ((samples[t % 1500] * scale) >> 8) >> 8) << t;
}

TEST_F(SoundMixTest, RawSamplesClipToTheOutputFormat)
{
    // 16384 at volume 2 is a paint value of exactly 8388608.
    std::vector<int16_t> pairs;
    for (int i = 0; i < 3000; i++)
    {
        pairs.push_back(16384);
        pairs.push_back(-16385);
    }
    S_RawSamplesEntry(3000, 22050, 2, 2, (const unsigned char *)pairs.data(), 2.0f);
    Advance(220, 10);
    int t = 220 + PRESTEP;
    EXPECT_EQ(FakeSound_Value(t, 0), 32767);
    EXPECT_EQ(FakeSound_Value(t, 1), -32768);

    // 8-bit mono output takes the left values only.
    snd_output.channels = 1;
    snd_output.sampleBits = 8;
    snd_output.samples = (int)fake_sound.buffer.size();
    S_RawSamplesEntry(3000, 22050, 2, 2, (const unsigned char *)pairs.data(), 2.0f);
    Advance(220, 10);
    int first = snd.paintedTime - 100;
    for (int i = first; i < snd.paintedTime; i++)
        ASSERT_EQ(fake_sound.buffer[i & (snd_output.samples - 1)], 255) << i;
}

TEST_F(SoundMixTest, RawSampleLayoutsAndRates)
{
    struct
    {
        int rate, width, channels;
        std::vector<uint8_t> bytes;
        int left, right; // the first stored pair
        int stored;      // pairs stored
    } cases[] = {
        {22050, 2, 2, {0x10, 0x00, 0xf0, 0xff}, 16 * 256, -16 * 256, 1},
        {22050, 2, 1, {0x10, 0x00, 0x20, 0x00}, 16 * 256, 16 * 256, 2},
        {22050, 1, 2, {0x02, 0xfe}, 2 * 256 * 256, -2 * 256 * 256, 1},
        {22050, 1, 1, {130, 126}, 2 * 256 * 256, 2 * 256 * 256, 2},
        {11025, 1, 1, {130, 126}, 2 * 256 * 256, 2 * 256 * 256, 4},
        {22050, 3, 1, {1, 2, 3}, 0, 0, 0},
    };
    for (const auto &c : cases)
    {
        SCOPED_TRACE(std::to_string(c.rate) + "/" + std::to_string(c.width) + "/" +
                     std::to_string(c.channels));
        snd.rawEnd = 0;
        snd.rawSamples[0] = stereo_sample_t{};
        int count = (int)c.bytes.size() / (c.width * c.channels);
        S_RawSamplesEntry(count, c.rate, c.width, c.channels, c.bytes.data(), 1.0f);
        EXPECT_EQ(snd.rawEnd, c.stored);
        EXPECT_EQ(snd.rawSamples[0].left, c.left);
        EXPECT_EQ(snd.rawSamples[0].right, c.right);
    }
}

TEST_F(SoundMixTest, MixAheadWindowAndClock)
{
    EXPECT_EQ(S_MixAheadSamples(60), 4410); // min(4410, 0.05 + 13230)
    EXPECT_EQ(S_MixAheadSamples(5), 2425);  // at least 11 ms
    // The play position wraps: the sound time keeps counting.
    fake_sound.position = 65536 - 400;
    S_Update();
    Advance(200, 10);
    EXPECT_EQ(snd.soundTime, 16384 + 100);
}

TEST_F(SoundMixTest, MusicStreamsAtAnyRateWithoutHanging)
{
    std::vector<int> values;
    for (int i = 0; i < 20000; i++)
        values.push_back((int16_t)(i * 3 + 1));
    PutWav("music/fast.wav", wav_spec_t{44100, 2, 16, values});
    print_capture_t capture;
    S_StartBackgroundTrackEntry("music/fast.wav", nullptr);
    EXPECT_NE(capture.Text().find("^3WARNING: music file music/fast.wav is not 22k stereo\n"),
              std::string::npos);
    Advance(220, 10);
    // Every second stereo frame at volume 0.125 (first frame: (0.25 * 2 + 0) * 0.25), queued
    // from sound time 0 on.
    int t = 220 + PRESTEP;
    int frame = t * 2;
    EXPECT_EQ(FakeSound_Value(t, 0), (values[frame * 2] * 32) >> 8);
    EXPECT_EQ(FakeSound_Value(t, 1), (values[frame * 2 + 1] * 32) >> 8);

    // Half the output rate, odd frame steps: under one stream sample wanted ends the feed.
    PutWav("music/slow.wav", wav_spec_t{11025, 2, 16, values});
    S_StartBackgroundTrackEntry("music/slow", "music/slow");
    for (int i = 0; i < 30; i++)
        Advance(221, 10);
    EXPECT_NE(snd.music, nullptr);

    // A loop with no samples stops instead of reopening for ever.
    PutWav("music/empty.wav", wav_spec_t{22050, 2, 16, {}});
    S_StartBackgroundTrackEntry("music/empty", nullptr);
    Advance(221, 10);
    EXPECT_EQ(snd.music, nullptr);
}

TEST_F(SoundMixTest, EntityNumbersOutsideTheLoopTableDrop)
{
    int handle = Sound("sound/a.wav", Wav_Ramp(500, 1));
    const float at[3] = {0, 0, 0};
    struct
    {
        const char *name;
        void (*call)(int entity, const float *at, int handle);
    } calls[] = {
        {"S_AddLoopingSound", [](int e, const float *o, int h) { S_AddLoopingSoundEntry(e, o, o, h); }},
        {"S_AddRealLoopingSound",
         [](int e, const float *o, int h) { S_AddRealLoopingSoundEntry(e, o, o, h); }},
        {"S_EndEntityLoop", [](int e, const float *, int) { S_StopLoopingSound(e); }},
        {"S_UpdateEntityPosition", [](int e, const float *o, int) { S_UpdateEntityPositionEntry(e, o); }},
        {"S_StartSound", [](int e, const float *, int h) { S_StartSoundEntry(nullptr, e, 0, h); }},
    };
    for (const auto &c : calls)
    {
        for (int entity : {-1, 1024})
        {
            SCOPED_TRACE(std::string(c.name) + " " + std::to_string(entity));
            EXPECT_EQ(CoreTest_ErrorText(ERR_DROP, [&] { c.call(entity, at, handle); }),
                      std::string(c.name) + ": bad entitynum " + std::to_string(entity));
        }
        EXPECT_EQ(CoreTest_ErrorText(ERR_DROP, [&] { c.call(1023, at, handle); }), "");
    }
}

// A looping sound moving away from the listener plays faster: each output averages
// dopplerScale source samples (here 4: distance 10, then 200 after one second).
TEST_F(SoundMixTest, DopplerLoopsAverageTheSamplesTheyStepOver)
{
    std::vector<int> samples = Wav_Ramp(4096, 7);
    int hum = Sound("sound/hum.wav", samples);
    const float origin[3] = {10, 0, 0}, velocity[3] = {190, 0, 0};
    Listen(0);
    S_AddLoopingSoundEntry(5, origin, velocity, hum);
    Listen(0);
    ASSERT_EQ(snd.loopChannelCount, 1);
    ASSERT_EQ(snd.loopChannels[0].doppler, 1);
    ASSERT_EQ(snd.loopChannels[0].dopplerScale, 4.0f);
    Advance(220, 10);
    int p = 220 + PRESTEP;
    float left = 63 * 204;
    for (int i = 0; i < 500; i++)
    {
        int a = p % 4096 + 4 * i;
        float sum = 0;
        for (int j = a; j < a + 4; j++)
            sum += samples[j % 4096];
        ASSERT_EQ(FakeSound_Value(p + i, 0), (int)(sum * left / (256.0f * 4)) >> 8) << i;
    }
}

TEST_F(SoundMixTest, BadHandlesPrintAndEmptyLoopsDrop)
{
    const float at[3] = {0, 0, 0};
    int bad = snd.sfxCount;
    struct
    {
        const char *name;
        void (*call)(int handle, const float *at);
    } calls[] = {
        {"S_StartSound", [](int h, const float *o) { S_StartSoundEntry(o, 1, 0, h); }},
        {"S_StartLocalSound", [](int h, const float *) { S_StartLocalSoundEntry(h, 0); }},
        {"S_AddLoopingSound", [](int h, const float *o) { S_AddLoopingSoundEntry(1, o, o, h); }},
        {"S_AddRealLoopingSound", [](int h, const float *o) { S_AddRealLoopingSoundEntry(1, o, o, h); }},
    };
    for (const auto &c : calls)
    {
        for (int handle : {-1, bad})
        {
            print_capture_t capture;
            c.call(handle, at);
            EXPECT_EQ(capture.Text(),
                      "^3" + std::string(c.name) + ": handle " + std::to_string(handle) + " out of range\n");
        }
    }
    EXPECT_EQ(BusyChannels(), 0);
    EXPECT_EQ(snd.loops[1].active, 0);

    int empty = Sound("sound/empty.wav", {});
    ASSERT_GT(empty, 0);
    EXPECT_EQ(CoreTest_ErrorText(ERR_DROP, [&] { S_AddLoopingSoundEntry(1, at, at, empty); }),
              "sound/empty.wav has length 0");
}

TEST_F(SoundMixTest, SuspendedSoundIsMutedUntilRegistrationStarts)
{
    int handle = Sound("sound/a.wav", Wav_Ramp(500, 1));
    S_DisableSounds();
    S_StartLocalSoundEntry(handle, 0);
    EXPECT_EQ(BusyChannels(), 0);
    S_BeginRegistration();
    S_StartLocalSoundEntry(handle, 0);
    EXPECT_EQ(BusyChannels(), 1);
}
