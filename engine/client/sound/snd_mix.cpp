// The mixer: raw samples, playing channels and loop channels added into a paint buffer of
// 32-bit stereo values, then moved into the output buffer clipped to its sample format.
#include <cmath>
#include <cstring>
#include <emmintrin.h>

#include "engine/client/sound/snd_local.h"
#include "engine/client/sound/sound.h"
#include "engine/core/cvar.h"

static stereo_sample_t s_paint[PAINT_BUFFER_SIZE];

// Where a channel's last paint found its starting chunk, so that the next paint (a block on)
// steps a few links from there instead of walking a long sound's chain from its first chunk.
// It holds only while the sound and its first chunk are the same and no chunk has gone back
// to the pool since, so that the chain is the one it was taken from.
struct chunk_cursor_t
{
    const sfx_t *sfx;
    const sound_chunk_t *first;
    const sound_chunk_t *chunk;
    int links;
    uint32_t releases;
};

static chunk_cursor_t s_channelCursors[MAX_MIX_CHANNELS];
static chunk_cursor_t s_loopCursors[MAX_MIX_CHANNELS];

// The chunk after this one; past the last chunk the sound starts again at its first.
static const sound_chunk_t *S_NextChunk(const sfx_t *sfx, const sound_chunk_t *chunk)
{
    return chunk->next ? chunk->next : sfx->firstChunk;
}

// The chunk links steps after the sound's first (the chain wrapping as S_NextChunk does).
static const sound_chunk_t *S_SeekChunk(chunk_cursor_t *cursor, const sfx_t *sfx, int links)
{
    const sound_chunk_t *chunk = sfx->firstChunk;
    int at = 0;
    uint32_t releases = S_ChunkReleases();
    if (cursor->sfx == sfx && cursor->first == chunk && cursor->releases == releases &&
        cursor->links <= links)
    {
        chunk = cursor->chunk;
        at = cursor->links;
    }
    for (; at < links; at++)
        chunk = S_NextChunk(sfx, chunk);
    *cursor = {sfx, sfx->firstChunk, chunk, links, releases};
    return chunk;
}

static void S_PaintDoppler(const mix_channel_t *ch, const sfx_t *sfx, const sound_chunk_t *chunk, int count,
                           int offset, stereo_sample_t *out, int master)
{
    float left = (float)(ch->leftVolume * master);
    float right = (float)(ch->rightVolume * master);
    float x = (float)offset;
    for (int i = 0; i < count; i++)
    {
        int a = (int)x;
        x += ch->dopplerScale;
        int b = (int)x;
        int n = b - a;
        if (n <= 0)
            continue;
        float sum = 0;
        for (int j = a; j < b; j++)
        {
            while (j >= SOUND_CHUNK_SAMPLES)
            {
                chunk = S_NextChunk(sfx, chunk);
                j -= SOUND_CHUNK_SAMPLES;
                b -= SOUND_CHUNK_SAMPLES;
                x -= SOUND_CHUNK_SAMPLES;
            }
            sum += chunk->samples[j];
        }
        out[i].left = (int)(out[i].left + sum * left / (256.0f * n));
        out[i].right = (int)(out[i].right + sum * right / (256.0f * n));
    }
}

static void S_PaintRunScalar(const int16_t *samples, int count, int left, int right, stereo_sample_t *out)
{
    for (int i = 0; i < count; i++)
    {
        int s = samples[i];
        out[i].left += (s * left) >> 8;
        out[i].right += (s * right) >> 8;
    }
}

// Volumes that fit 16 bits (all but the loudest master and channel volumes together) take
// eight samples at a time through 16-bit multiplies, whose low and high halves make the same
// 32-bit products the plain loop forms.
static void S_PaintRun(const int16_t *samples, int count, int left, int right, stereo_sample_t *out)
{
    int i = 0;
    if (left >= INT16_MIN && left <= INT16_MAX && right >= INT16_MIN && right <= INT16_MAX)
    {
        const __m128i volumes = _mm_set_epi16((int16_t)right, (int16_t)left, (int16_t)right, (int16_t)left,
                                              (int16_t)right, (int16_t)left, (int16_t)right, (int16_t)left);
        static_assert(sizeof(stereo_sample_t) == 8, "left and right values alternate in memory");
        int32_t *values = &out[0].left;
        for (; i + 8 <= count; i += 8)
        {
            __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i *>(samples + i));
            // Each sample twice, for its left and right products.
            __m128i pairs[2] = {_mm_unpacklo_epi16(s, s), _mm_unpackhi_epi16(s, s)};
            for (int half = 0; half < 2; half++)
            {
                __m128i low = _mm_mullo_epi16(pairs[half], volumes);
                __m128i high = _mm_mulhi_epi16(pairs[half], volumes);
                __m128i products[2] = {_mm_unpacklo_epi16(low, high), _mm_unpackhi_epi16(low, high)};
                for (int q = 0; q < 2; q++)
                {
                    __m128i *at = reinterpret_cast<__m128i *>(values + (i + half * 4 + q * 2) * 2);
                    _mm_storeu_si128(at, _mm_add_epi32(_mm_loadu_si128(at), _mm_srai_epi32(products[q], 8)));
                }
            }
        }
    }
    S_PaintRunScalar(samples + i, count - i, left, right, out + i);
}

static void S_PaintChannel16(const mix_channel_t *ch, chunk_cursor_t *cursor, const sfx_t *sfx, int count,
                             int offset, int position, int master)
{
    if (!sfx->firstChunk)
        return; // paged out while playing
    if (ch->doppler)
        offset = (int)(offset * ch->oldDopplerScale);
    const sound_chunk_t *chunk = S_SeekChunk(cursor, sfx, offset / SOUND_CHUNK_SAMPLES);
    offset %= SOUND_CHUNK_SAMPLES;
    stereo_sample_t *out = s_paint + position;

    if (ch->doppler && ch->dopplerScale != 1.0f)
    {
        S_PaintDoppler(ch, sfx, chunk, count, offset, out, master);
        return;
    }
    int left = ch->leftVolume * master;
    int right = ch->rightVolume * master;
    // A chunk at a time, so that the loop over its samples has no test in it and vectorises.
    while (count > 0)
    {
        int run = SOUND_CHUNK_SAMPLES - offset < count ? SOUND_CHUNK_SAMPLES - offset : count;
        S_PaintRun(chunk->samples + offset, run, left, right, out);
        out += run;
        count -= run;
        offset = 0;
        chunk = S_NextChunk(sfx, chunk);
    }
}

static int S_Clip16(int value)
{
    value >>= 8;
    return value > 32767 ? 32767 : value < -32768 ? -32768 : value;
}

static void S_CopyStereo16ToOutput(int p, int e)
{
    int16_t *out = (int16_t *)snd_output.buffer;
    int frames = snd_output.samples / 2;
    for (int t = p; t < e;)
    {
        int f = t & (frames - 1);
        int n = frames - f;
        if (n > e - t)
            n = e - t;
        for (int k = 0; k < n; k++)
        {
            out[(f + k) * 2] = (int16_t)S_Clip16(s_paint[t - p + k].left);
            out[(f + k) * 2 + 1] = (int16_t)S_Clip16(s_paint[t - p + k].right);
        }
        if (S_VideoCaptureRunning())
            s_client.CaptureAudio((const unsigned char *)(out + f * 2), n * 4);
        t += n;
    }
}

// Mono takes every left value, stereo every value; 8-bit output is unsigned.
static void S_CopyToOutput(int p, int e)
{
    const int32_t *values = &s_paint[0].left;
    int step = 3 - snd_output.channels;
    int mask = snd_output.samples - 1;
    int index = (p * snd_output.channels) & mask;
    int count = (e - p) * snd_output.channels;
    for (int i = 0; i < count; i++, index = (index + 1) & mask)
    {
        int value = values[i * step];
        if (snd_output.sampleBits == 16)
            ((int16_t *)snd_output.buffer)[index] = (int16_t)S_Clip16(value);
        else
        {
            value >>= 16;
            value = value > 127 ? 127 : value < -128 ? -128 : value;
            snd_output.buffer[index] = (uint8_t)(value + 128);
        }
    }
}

static void S_PaintToOutput(int p, int e)
{
    if (s_testsound->integer)
    {
        for (int i = 0; i < e - p; i++)
            s_paint[i].left = s_paint[i].right = (int)(sin((p + i) * 0.1) * 20000 * 256);
    }
    if (snd_output.sampleBits == 16 && snd_output.channels == 2)
        S_CopyStereo16ToOutput(p, e);
    else
        S_CopyToOutput(p, e);
}

static void S_PaintRaw(int p, int e)
{
    int stop = snd.rawEnd < e ? snd.rawEnd : e;
    int i = p;
    for (; i < stop; i++)
        s_paint[i - p] = snd.rawSamples[i & (MAX_RAW_SAMPLES - 1)];
    if (i < e)
        memset(s_paint + (i - p), 0, sizeof(s_paint[0]) * (size_t)(e - i));
}

static void S_PaintChannels(int p, int e, int master)
{
    for (int i = 0; i < MAX_MIX_CHANNELS; i++)
    {
        const mix_channel_t &ch = snd.channels[i];
        if (!ch.sfx || (ch.leftVolume < 1 && ch.rightVolume < 1))
            continue;
        int offset = p - ch.startSample;
        int count = e - p;
        int position = 0;
        if (offset < 0) // starts inside this block
        {
            position = -offset;
            count -= position;
            offset = 0;
        }
        if (offset + count > ch.sfx->length)
            count = ch.sfx->length - offset;
        if (count > 0)
            S_PaintChannel16(&ch, &s_channelCursors[i], ch.sfx, count, offset, position, master);
    }
}

// A loop restarts at the block position its length dictates, as often as the block needs.
static void S_PaintLoops(int p, int e, int master)
{
    for (int i = 0; i < snd.loopChannelCount; i++)
    {
        const mix_channel_t *ch = &snd.loopChannels[i];
        const sfx_t *sfx = ch->sfx;
        if (!sfx || !sfx->firstChunk || !sfx->length || (!ch->leftVolume && !ch->rightVolume))
            continue;
        for (int t = p; t < e;)
        {
            int offset = t % sfx->length;
            int count = e - t;
            if (count > sfx->length - offset)
                count = sfx->length - offset;
            S_PaintChannel16(ch, &s_loopCursors[i], sfx, count, offset, t - p, master);
            t += count;
        }
    }
}

void S_MixChannels(int endTime)
{
    int master = (int)(s_volume->value * 255);
    while (snd.paintedTime < endTime)
    {
        int p = snd.paintedTime;
        int e = endTime < p + PAINT_BUFFER_SIZE ? endTime : p + PAINT_BUFFER_SIZE;
        if (snd.rawEnd < p)
            memset(s_paint, 0, sizeof(s_paint[0]) * (size_t)(e - p));
        else
            S_PaintRaw(p, e);
        S_PaintChannels(p, e, master);
        S_PaintLoops(p, e, master);
        S_PaintToOutput(p, e);
        snd.paintedTime = e;
    }
}
