// The mixer: raw samples, playing channels and loop channels added into a paint buffer of
// 32-bit stereo values, then moved into the output buffer clipped to its sample format.
#include <cmath>
#include <cstring>

#include "engine/client/sound/snd_local.h"
#include "engine/client/sound/sound.h"
#include "engine/core/cvar.h"

static stereo_sample_t s_paint[PAINT_BUFFER_SIZE];

// The chunk after this one; past the last chunk the sound starts again at its first.
static const sound_chunk_t *S_NextChunk(const sfx_t *sfx, const sound_chunk_t *chunk)
{
    return chunk->next ? chunk->next : sfx->firstChunk;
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

static void S_PaintChannel16(const mix_channel_t *ch, const sfx_t *sfx, int count, int offset, int position,
                             int master)
{
    const sound_chunk_t *chunk = sfx->firstChunk;
    if (!chunk)
        return; // paged out while playing
    if (ch->doppler)
        offset = (int)(offset * ch->oldDopplerScale);
    for (int links = offset / SOUND_CHUNK_SAMPLES; links > 0; links--)
        chunk = S_NextChunk(sfx, chunk);
    offset %= SOUND_CHUNK_SAMPLES;
    stereo_sample_t *out = s_paint + position;

    if (ch->doppler && ch->dopplerScale != 1.0f)
    {
        S_PaintDoppler(ch, sfx, chunk, count, offset, out, master);
        return;
    }
    int left = ch->leftVolume * master;
    int right = ch->rightVolume * master;
    for (int i = 0; i < count; i++)
    {
        int s = chunk->samples[offset];
        out[i].left += (s * left) >> 8;
        out[i].right += (s * right) >> 8;
        if (++offset == SOUND_CHUNK_SAMPLES)
        {
            offset = 0;
            chunk = S_NextChunk(sfx, chunk);
        }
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
            s_capture.CaptureAudio((const unsigned char *)(out + f * 2), n * 4);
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
    for (const mix_channel_t &ch : snd.channels)
    {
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
            S_PaintChannel16(&ch, ch.sfx, count, offset, position, master);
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
            S_PaintChannel16(ch, sfx, count, offset, t - p, master);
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
