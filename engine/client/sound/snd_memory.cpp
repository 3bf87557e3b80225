// Sound memory: a fixed pool of 1024-sample chunks, least-recently-used paging, and loading
// a sound file resampled to 16-bit samples at the output rate.
#include <cstdlib>
#include <cstring>

#include "engine/client/sound/snd_local.h"
#include "engine/core/cvar.h"
#include "engine/core/print.h"
#include "engine/core/zone.h"
#include "engine/platform/sys_public.h"

struct sound_pool_t
{
    sound_chunk_t *chunks; // from the system heap
    int count;
    sound_chunk_t *free;
    int freeBytes;
    int64_t usedBytes; // every chunk ever taken: past 2^31 in a long session of paging
};

static sound_pool_t s_pool;
static uint32_t s_chunkReleases; // outlives the pool, which a restart clears
static const sfx_t *s_loading;   // never paged out while its samples are being stored

void S_SoundMemoryShutdown()
{
    free(s_pool.chunks);
    s_pool = sound_pool_t{};
    s_chunkReleases++;
}

void S_SoundMemoryStartup()
{
    S_SoundMemoryShutdown();
    cvar_record_t *megs = Cvar_Get("com_soundMegs", "8", CVAR_ARCHIVE | CVAR_LATCH);
    s_pool.count = megs->integer > 0 ? megs->integer * CHUNKS_PER_SOUND_MEG : 0;
    if (s_pool.count)
        s_pool.chunks = (sound_chunk_t *)calloc((size_t)s_pool.count, sizeof(sound_chunk_t));
    if (!s_pool.chunks)
        s_pool.count = 0;
    for (int i = 0; i < s_pool.count; i++)
    {
        s_pool.chunks[i].next = s_pool.free;
        s_pool.free = &s_pool.chunks[i];
    }
    s_pool.freeBytes = s_pool.count * SOUND_CHUNK_FIGURE;
    Com_PrintMessage("Sound memory manager started\n");
}

int S_SoundPoolChunks()
{
    return s_pool.count;
}

int S_FreeSoundBytes()
{
    return s_pool.freeBytes;
}

int64_t S_UsedSoundBytes()
{
    return s_pool.usedBytes;
}

uint32_t S_ChunkReleases()
{
    return s_chunkReleases;
}

static void S_ReleaseChunk(sound_chunk_t *chunk)
{
    s_chunkReleases++;
    chunk->next = s_pool.free;
    s_pool.free = chunk;
    s_pool.freeBytes += SOUND_CHUNK_FIGURE;
}

static void S_ReleaseSamples(sfx_t *sfx)
{
    for (sound_chunk_t *chunk = sfx->firstChunk, *next; chunk; chunk = next)
    {
        next = chunk->next;
        S_ReleaseChunk(chunk);
    }
    sfx->firstChunk = nullptr;
}

static bool S_CanPageOut(const sfx_t *sfx)
{
    return sfx->inMemory && sfx->firstChunk && sfx != s_loading;
}

bool S_FreeOldestSound(const sfx_t *keep)
{
    int now = Sys_MsecClock();
    sfx_t *oldest = nullptr;
    int used = now;
    for (int i = 1; i < snd.sfxCount; i++)
    {
        sfx_t *sfx = &snd.sfx[i];
        if (sfx != keep && S_CanPageOut(sfx) && sfx->lastTimeUsed < used)
        {
            used = sfx->lastTimeUsed;
            oldest = sfx;
        }
    }
    // The first sound goes last, and only when it holds chunks to give back.
    if (!oldest && snd.sfxCount > 0 && &snd.sfx[0] != keep && S_CanPageOut(&snd.sfx[0]))
        oldest = &snd.sfx[0];
    if (!oldest)
        return false;
    Com_PrintDeveloperMessage("S_FreeOldestSound: freeing sound %s\n", oldest->name);
    S_ReleaseSamples(oldest);
    oldest->inMemory = 0;
    return true;
}

sound_chunk_t *S_TakeChunk()
{
    while (!s_pool.free)
    {
        if (!S_FreeOldestSound(s_loading))
            return nullptr;
    }
    sound_chunk_t *chunk = s_pool.free;
    s_pool.free = chunk->next;
    chunk->next = nullptr;
    s_pool.freeBytes -= SOUND_CHUNK_FIGURE;
    s_pool.usedBytes += SOUND_CHUNK_FIGURE;
    return chunk;
}

// Resamples the first channel of the file's samples into chunks; false when the pool cannot
// hold them (nothing is kept then).
static bool S_ResampleIntoChunks(sfx_t *sfx, const sound_info_t *info, const uint8_t *data)
{
    float step = (float)info->rate / snd_output.speed;
    int outCount = (int)(sfx->length / step);
    sfx->length = outCount;
    if (outCount <= 0)
        return true;
    if ((outCount + SOUND_CHUNK_SAMPLES - 1) / SOUND_CHUNK_SAMPLES > s_pool.count)
    {
        sfx->length = 0; // no samples kept, so none may be played
        return false;
    }
    int64_t fractionStep = (int64_t)(step * 256);
    int64_t position = 0;
    sound_chunk_t *chunk = nullptr;
    for (int i = 0; i < outCount; i++, position += fractionStep)
    {
        int64_t frame = (position >> 8) * info->channels;
        int value;
        if (info->width == 2)
        {
            int16_t sample;
            memcpy(&sample, data + frame * 2, sizeof(sample));
            value = sample;
        }
        else
            value = (data[frame] - 128) << 8;
        if (i % SOUND_CHUNK_SAMPLES == 0)
        {
            sound_chunk_t *next = S_TakeChunk();
            if (!next)
            {
                S_ReleaseSamples(sfx);
                sfx->length = 0;
                return false;
            }
            if (chunk)
                chunk->next = next;
            else
                sfx->firstChunk = next;
            chunk = next;
        }
        chunk->samples[i % SOUND_CHUNK_SAMPLES] = (int16_t)value;
    }
    return true;
}

static bool S_LoadSoundData(sfx_t *sfx)
{
    // Whatever the sound held before goes, so a failed load leaves no samples behind.
    S_ReleaseSamples(sfx);
    sfx->length = 0;
    if (sfx->name[0] == '*')
        return false;
    sound_info_t info;
    void *data = S_LoadSoundFile(sfx->name, &info);
    if (!data)
        return false;
    if (info.width == 1)
        Com_PrintDeveloperMessage("^3WARNING: %s is a 8 bit wav file\n", sfx->name);
    if (info.rate != 22050)
        Com_PrintDeveloperMessage("^3WARNING: %s is not a 22kHz wav file\n", sfx->name);
    sfx->lastTimeUsed = Sys_MsecClock() + 1;
    sfx->length = info.samples;
    sfx->storage = 0;
    s_loading = sfx;
    bool stored = S_ResampleIntoChunks(sfx, &info, (const uint8_t *)data);
    s_loading = nullptr;
    Z_Free(data);
    return stored;
}

void S_EnsureLoaded(sfx_t *sfx)
{
    sfx->defaultSound = !S_LoadSoundData(sfx);
    sfx->inMemory = 1;
}

void S_PrintFreeSoundMemory()
{
    Com_PrintMessage("%d bytes free sound buffer memory, %lld total used\n", s_pool.freeBytes,
                     (long long)s_pool.usedBytes);
}
