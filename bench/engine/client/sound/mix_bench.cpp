// Mixer speed: 32 channels mixed into 22050 Hz 16-bit stereo output on a device of memory,
// in seconds of output per second, beside a plain loop that adds the same samples with the
// same scaling and clipping; the ratio of the two, after a check that both write the same
// samples.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <vector>

#include "bench/engine/bench_core.h"
#include "engine/client/sound/snd_local.h"
#include "engine/platform/sys_host.h"

namespace
{

// Compares S_MixChannels with a plain reference loop that works on the same waveforms and volumes
// and writes to the same ring. BringUp fills the global snd with playing channels once per
// process, and the benchmark keeps flat copies of their samples. One pass of each is compared
// sample by sample before timing starts. snd.paintedTime is the clock for both: its value before
// the mixer runs is the start given to the plain loop. snd_output.buffer points at the ring only
// while the benchmark runs.
constexpr int CHANNELS = 32;
constexpr int SOUND_SAMPLES = 10 * 22050;
constexpr int FRAMES_PER_PASS = 4096;

std::vector<uint8_t> ring(SNDDMA_BUFFER_BYTES);

bool OpenRing(int, int, int, int)
{
    return true;
}
uint32_t LockRing(void **data, int *bytes)
{
    *data = ring.data();
    *bytes = (int)ring.size();
    return SYS_AUDIO_OK;
}
void Nothing() {}
int Position()
{
    return 0;
}
// The entries are positional, so their order must follow the fields of sys_audio_device_t.
const sys_audio_device_t memoryDevice = {OpenRing, LockRing, Nothing, Position, Nothing};

// Sound started on the memory device with 32 ten-second sounds playing from time 0.
void BringUp()
{
    static bool ready;
    if (ready)
        return;
    Bench_BringUpCore();
    // The host is a copy of the headless one with only its audio device replaced. It is static
    // because Sys_SetHost is given its address, and it is installed before the sound system
    // starts.
    static sys_host_t host = *Sys_HeadlessHost();
    host.audio = &memoryDevice;
    Sys_SetHost(&host);
    static sound_api_t table;
    S_BaseStartup(&table);
    S_SoundMemoryStartup();
    snd.muted = 0;
    for (int c = 0; c < CHANNELS; c++)
    {
        char name[32];
        snprintf(name, sizeof(name), "*bench%d", c);
        sfx_t *sfx = S_FindName(name);
        sound_chunk_t *last = nullptr;
        for (int i = 0; i < SOUND_SAMPLES; i++)
        {
            if (i % SOUND_CHUNK_SAMPLES == 0)
            {
                // At each chunk boundary a new chunk is hung on the list: the first becomes the
                // sound's head, later ones follow the previous chunk.
                sound_chunk_t *chunk = S_TakeChunk();
                (last ? last->next : sfx->firstChunk) = chunk;
                last = chunk;
            }
            // A sawtooth with a different slope per channel. Channel 0 rises by 111 a sample, so
            // sample 296 is 32856, which wraps to -32680 in 16 bits.
            last->samples[i % SOUND_CHUNK_SAMPLES] = (int16_t)((i * (c + 3) * 37) & 0xffff);
        }
        // Length and the in-memory mark are set by hand, since these samples come from no sound
        // file.
        sfx->length = SOUND_SAMPLES;
        sfx->inMemory = 1;
        mix_channel_t *ch = &snd.channels[c];
        ch->sfx = sfx;
        // Left runs from 40 to 133 and right from 127 down to 65, so swapped sides or channels
        // would change the output.
        ch->leftVolume = 40 + c * 3;
        ch->rightVolume = 127 - c * 2;
        ch->masterVolume = 127;
        ch->startSample = 0;
    }
    snd.paintedTime = 0;
    ready = true;
}

// What the mixer does for one pass, written as one straight loop over flat sample arrays.
std::vector<std::vector<int16_t>> plainSamples;
std::vector<int32_t> plainPaint(FRAMES_PER_PASS * 2);

void PlainPass(int start, int master)
{
    for (int i = 0; i < FRAMES_PER_PASS * 2; i++)
        plainPaint[i] = 0;
    for (int c = 0; c < CHANNELS; c++)
    {
        const mix_channel_t &ch = snd.channels[c];
        int left = ch.leftVolume * master, right = ch.rightVolume * master;
        const int16_t *s = plainSamples[c].data() + start;
        for (int i = 0; i < FRAMES_PER_PASS; i++)
        {
            // Each product loses 8 bits before it is summed and the sum loses 8 more at output.
            // With left volume 40 and master 255, a sample of 10000 gives 398437, then 1556.
            // Shifting only after the sum would round differently and fail the comparison.
            plainPaint[i * 2] += (s[i] * left) >> 8;
            plainPaint[i * 2 + 1] += (s[i] * right) >> 8;
        }
    }
    int16_t *out = (int16_t *)ring.data();
    int frames = (int)ring.size() / 4;
    for (int i = 0; i < FRAMES_PER_PASS * 2; i++)
    {
        int v = plainPaint[i] >> 8;
        // The mask wraps the index at the ring's end and works only while the ring holds a power
        // of two of samples.
        out[((start * 2 + i) & (frames * 2 - 1))] = (int16_t)(v > 32767 ? 32767 : v < -32768 ? -32768 : v);
    }
}

void BM_Mix32Channels(benchmark::State &state)
{
    BringUp();
    if (plainSamples.empty())
    {
        for (int c = 0; c < CHANNELS; c++)
        {
            std::vector<int16_t> flat(SOUND_SAMPLES);
            // This formula must stay equal to the one in BringUp, or the comparison fails.
            for (int i = 0; i < SOUND_SAMPLES; i++)
                flat[i] = (int16_t)((i * (c + 3) * 37) & 0xffff);
            plainSamples.push_back(flat);
        }
    }
    int master = (int)(s_volume->value * 255);
    snd_output.buffer = ring.data();
    // One pass of each first: both must write the same samples.
    {
        // Going back to 0 keeps a pass within the sounds: 53 passes end at 217088 and a 54th would
        // need 221184 of 220500 samples.
        if (snd.paintedTime + FRAMES_PER_PASS > SOUND_SAMPLES)
            snd.paintedTime = 0;
        int start = snd.paintedTime;
        S_MixChannels(start + FRAMES_PER_PASS);
        // The copy keeps the mixer's result, because the plain loop writes over the same part of
        // the ring.
        std::vector<uint8_t> mixed = ring;
        PlainPass(start, master);
        if (mixed != ring)
        {
            snd_output.buffer = nullptr;
            state.SkipWithError("the mixer and the plain loop wrote different samples");
            return;
        }
    }
    double mixSeconds = 0, plainSeconds = 0;
    for (auto _ : state)
    {
        if (snd.paintedTime + FRAMES_PER_PASS > SOUND_SAMPLES)
            snd.paintedTime = 0;
        int start = snd.paintedTime;
        auto t0 = std::chrono::steady_clock::now();
        S_MixChannels(start + FRAMES_PER_PASS);
        auto t1 = std::chrono::steady_clock::now();
        PlainPass(start, master);
        auto t2 = std::chrono::steady_clock::now();
        mixSeconds += std::chrono::duration<double>(t1 - t0).count();
        plainSeconds += std::chrono::duration<double>(t2 - t1).count();
        // Only the mixer's time is reported as iteration time; the plain loop shows up in the
        // counters alone.
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
        benchmark::DoNotOptimize(ring.data());
    }
    snd_output.buffer = nullptr;
    double output = (double)state.iterations() * FRAMES_PER_PASS / 22050.0;
    state.counters["mixer_output_s_per_s"] = output / mixSeconds;
    state.counters["plain_output_s_per_s"] = output / plainSeconds;
    // Both produce the same output, so the ratio of speeds is the inverse ratio of times: 0.3 s
    // against 0.2 s gives 1.5, the plain loop being 1.5 times as fast.
    state.counters["plain_over_mixer"] = mixSeconds / plainSeconds;
}
BENCHMARK(BM_Mix32Channels)->UseManualTime();

} // namespace
