// Sound memory: resampling into chunks, the memory figures, paging out the least recently
// used sound and sounds the pool cannot hold.
#include <gtest/gtest.h>

#include "engine/client/sound/snd_local.h"
#include "engine/client/sound/sound.h"
#include "engine/core/cvar.h"
#include "tests/engine/platform/test_host.h"
#include "tests/engine/support/fake_sound_device.h"

class SoundMemoryTest : public SoundTest
{
  protected:
    static int Chunks(const sfx_t *sfx)
    {
        int n = 0;
        for (const sound_chunk_t *c = sfx->firstChunk; c; c = c->next)
            n++;
        return n;
    }
    // Needs i below the length of a resident sound, since the walk does not check for the end of
    // the list. Sample 2999 is two chunks on (2999 / 1024), at index 951.
    static int Sample(const sfx_t *sfx, int i)
    {
        const sound_chunk_t *c = sfx->firstChunk;
        for (int k = i / SOUND_CHUNK_SAMPLES; k > 0; k--)
            c = c->next;
        return c->samples[i % SOUND_CHUNK_SAMPLES];
    }
    // Handle 0 counts as failure, which relies on slot 0 being taken before the first Load.
    const sfx_t *Load(const std::string &name, const wav_spec_t &spec)
    {
        PutWav(name, spec);
        print_capture_t quiet;
        int handle = S_RegisterSound(name.c_str(), 0);
        return handle ? &snd.sfx[handle] : nullptr;
    }
    std::string List()
    {
        print_capture_t capture;
        S_SoundList();
        return capture.Text();
    }
};

TEST_F(SoundMemoryTest, SoundsAreResampledIntoChunksAtTheOutputRate)
{
    int64_t used = S_UsedSoundBytes();
    const sfx_t *plain = Load("sound/plain.wav", {22050, 1, 16, Wav_Ramp(3000, 3)});
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(plain->length, 3000);
    // 1024 + 1024 + 952 samples; the partly filled last chunk still costs its full 2060 bytes.
    EXPECT_EQ(Chunks(plain), 3);
    EXPECT_EQ(S_UsedSoundBytes() - used, 3 * 2060);
    EXPECT_EQ(Sample(plain, 2999), (int16_t)(2999 * 3));

    std::vector<int> slowValues = Wav_Ramp(1000, 11);
    const sfx_t *slow = Load("sound/slow.wav", {11025, 1, 16, slowValues});
    ASSERT_NE(slow, nullptr);
    EXPECT_EQ(slow->length, 2000);
    // Doubling the rate repeats each source sample, so output 1999 comes from value 999.
    for (int i : {0, 1, 998, 999, 1998, 1999})
        EXPECT_EQ(Sample(slow, i), slowValues[i / 2]) << i;

    const sfx_t *bytes = Load("sound/bytes.wav", {22050, 1, 8, std::vector<int>(10, 200)});
    ASSERT_NE(bytes, nullptr);
    // 8-bit samples are centred on 128: (200 - 128) x 256 = 18432.
    EXPECT_EQ(Sample(bytes, 0), 18432);

    // A stereo file plays its first channel at its real length.
    std::vector<int> pairs;
    for (int i = 0; i < 1500; i++)
    {
        pairs.push_back(i);
        pairs.push_back(-i);
    }
    const sfx_t *stereo = Load("sound/stereo.wav", {22050, 2, 16, pairs});
    ASSERT_NE(stereo, nullptr);
    EXPECT_EQ(stereo->length, 1500);
    // Index 1024 is the first sample of the second chunk; reading the negated second channel would
    // flip the signs.
    for (int i : {0, 1, 1024, 1499})
        EXPECT_EQ(Sample(stereo, i), i);
}

TEST_F(SoundMemoryTest, BadOrMissingFilesGiveTheDefaultSound)
{
    struct
    {
        const char *name;
        std::string bytes; // "" writes no file
    } cases[] = {
        {"sound/missing.wav", ""},
        {"sound/junk.wav", "RIFF\x04\x00\x00\x00WAVEfmt "},
        {"sound/nochannels.wav", Wav_Build({22050, 0, 16, Wav_Ramp(10, 1)})},
    };
    for (const auto &c : cases)
    {
        SCOPED_TRACE(c.name);
        if (!c.bytes.empty())
            Put(std::string("base/kr3gv4/") + c.name, c.bytes);
        print_capture_t capture;
        EXPECT_EQ(S_RegisterSound(c.name, 0), 0);
        EXPECT_NE(
            capture.Text().find(std::string("^3WARNING: could not find ") + c.name + " - using default\n"),
            std::string::npos);
    }
}

class SoundPagingTest : public SoundMemoryTest
{
  protected:
    void SetUp() override
    {
        SoundMemoryTest::SetUp();
        print_capture_t quiet;
        // The base set-up has already started sound, so it is stopped and started again after this
        // to get the small pool.
        Cvar_ForceSet("com_soundMegs", "1");
        S_StopSoundSystem();
        S_Startup();
        S_BeginRegistration();
    }
};

// One pool of 1536 chunks: two sounds of 1000 chunks page each other out.
TEST_F(SoundPagingTest, LongSoundsPageEachOtherOutAndReload)
{
    ASSERT_EQ(S_SoundPoolChunks(), 1536);
    wav_spec_t big{22050, 1, 16, Wav_Ramp(1000 * 1024, 1)};
    const sfx_t *a = Load("sound/a.wav", big);
    ASSERT_NE(a, nullptr);
    int64_t usedAfterA = S_UsedSoundBytes();
    // Makes a older than b, so that a is the one to page out.
    test_host.now += 10;
    const sfx_t *b = Load("sound/b.wav", big);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(Chunks(b), 1000);
    EXPECT_EQ(a->firstChunk, nullptr);
    EXPECT_NE(List().find("sound/a.wav[paged out]"), std::string::npos);
    // Paging out does not lower this figure: b's 1000 chunks are added although a's went back to
    // the pool.
    EXPECT_EQ(S_UsedSoundBytes(), usedAfterA + 1000 * 2060);

    test_host.now += 10;
    S_StartLocalSoundEntry((int)(a - snd.sfx), 0);
    EXPECT_EQ(Chunks(a), 1000);
    EXPECT_EQ(b->firstChunk, nullptr);
    EXPECT_NE(List().find("sound/a.wav[resident ]"), std::string::npos);
    EXPECT_EQ(S_UsedSoundBytes(), usedAfterA + 2000 * 2060);
    // Slot 0 is resident as well, so its chunks are taken off along with a's 1000.
    EXPECT_EQ(S_FreeSoundBytes(), (1536 - 1000 - Chunks(&snd.sfx[0])) * 2060);
}

TEST_F(SoundPagingTest, ASoundLargerThanThePoolLoadsAsTheDefault)
{
    const sfx_t *kept = Load("sound/kept.wav", {22050, 1, 16, Wav_Ramp(100 * 1024, 1)});
    ASSERT_NE(kept, nullptr);
    test_host.now += 10;
    // 1600 chunks exceed the whole pool of 1536, so paging out other sounds could not make room.
    EXPECT_EQ(Load("sound/huge.wav", {22050, 1, 16, Wav_Ramp(1600 * 1024, 1)}), nullptr);
    EXPECT_EQ(Chunks(kept), 100) << "nothing else was paged out for it";
    EXPECT_EQ(S_FindName("sound/huge.wav")->length, 0) << "a sound with no samples has no length to play";
}
