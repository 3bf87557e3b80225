// Records and state shared by the base sound system, the mixer, the codecs and sound memory.
#pragma once
#include <cstdint>

#include "engine/platform/sys_public.h"
#include "engine/shared/sound_api.h"

struct cvar_record_t;

constexpr int MAX_SFX = 4096;
constexpr int SFX_HASH_SIZE = 128;
constexpr int MAX_SOUND_NAME = 64;
constexpr int MAX_MIX_CHANNELS = 96;
constexpr int MAX_LOOP_ENTITIES = 1024;
constexpr int MAX_RAW_SAMPLES = 16384;
constexpr int PAINT_BUFFER_SIZE = 4096;
constexpr int SOUND_CHUNK_SAMPLES = 1024;
constexpr int SOUND_CHUNK_FIGURE = 2060;   // bytes a chunk counts for in the memory figures
constexpr int CHUNKS_PER_SOUND_MEG = 1536; // com_soundMegs x this many chunks
constexpr int START_AT_NEXT_MIX = 2147483647;
constexpr int CHAN_KEPT = 7; // entity channel never stolen
constexpr int CHAN_LOCAL_PLAY = 6;

// 1024 samples of a sound and the link to its next chunk (or, while free, the next free one).
struct sound_chunk_t
{
    int16_t samples[SOUND_CHUNK_SAMPLES];
    sound_chunk_t *next;
};

struct sfx_t
{
    sound_chunk_t *firstChunk; // null while paged out
    int defaultSound;          // the file was missing or bad
    int inMemory;
    int compressed; // always 0
    int storage;    // always 0: 16-bit
    int length;     // samples at the output rate
    char name[MAX_SOUND_NAME];
    int lastTimeUsed;
    sfx_t *hashNext;
};

struct mix_channel_t
{
    int allocTime;
    int startSample; // START_AT_NEXT_MIX: starts at the next mix
    int entity;
    int entityChannel;
    int leftVolume;
    int rightVolume;
    int masterVolume; // 0-127
    float dopplerScale;
    float oldDopplerScale;
    float origin[3];
    int fixedOrigin;
    sfx_t *sfx; // null = free
    int doppler;
    mix_channel_t *nextFree;
};

struct loop_sound_t
{
    float origin[3];
    float velocity[3];
    sfx_t *sfx;
    int mergeFrame;
    int active;
    int kill;
    int doppler;
    float dopplerScale;
    float oldDopplerScale;
    int frameNumber;
};

struct stereo_sample_t
{
    int32_t left;
    int32_t right;
};

// ---- Codecs ----

struct sound_info_t
{
    int rate;
    int width;
    int channels;
    int samples; // per channel
    int size;    // bytes of sample data
    int dataOffset;
};

struct sound_codec_t;

struct sound_stream_t
{
    const sound_codec_t *codec;
    int file;
    sound_info_t info;
    int length;
    int position; // bytes of sample data consumed
    void *unused;
};

struct sound_codec_t
{
    const char *extension;
    void *(*load)(const char *name, sound_info_t *info);
    sound_stream_t *(*openStream)(const char *name);
    int (*readStream)(sound_stream_t *stream, int bytes, void *buffer);
    void (*closeStream)(sound_stream_t *stream);
    const sound_codec_t *next;
};

// True while the program's video capture runs (s_client).
bool S_VideoCaptureRunning();

void S_CodecsStartup();
void S_CodecsShutdown();
// Zone-allocated sample data (the caller frees it) or null.
void *S_LoadSoundFile(const char *name, sound_info_t *info);
sound_stream_t *S_OpenSoundStream(const char *name);
int S_ReadSoundStream(sound_stream_t *stream, int bytes, void *buffer);
void S_CloseSoundStream(sound_stream_t *stream);
// Where the extension starts (the first '.' after the last '/'), or null.
const char *S_FileExtension(const char *name);

extern const sound_codec_t wav_codec;
// Allocates a stream record with the file opened; null with a message when it cannot be read.
sound_stream_t *S_NewSoundStream(const sound_codec_t *codec, const char *name);
void S_FreeSoundStream(sound_stream_t *stream);

// ---- Sound memory ----

void S_SoundMemoryStartup();
void S_SoundMemoryShutdown();
// A chunk, paging out the least recently used sounds as needed; null when nothing is left.
sound_chunk_t *S_TakeChunk();
// Counts every chunk given back to the pool and every pool teardown: while it stays the same,
// no sound's chain of chunks has changed.
uint32_t S_ChunkReleases();
// Pages out the least recently used sound other than keep; false when none qualifies.
bool S_FreeOldestSound(const sfx_t *keep);
// Loads the sound (default on failure) and marks it in memory.
void S_EnsureLoaded(sfx_t *sfx);
void S_PrintFreeSoundMemory();
int S_SoundPoolChunks();
int S_FreeSoundBytes();
int64_t S_UsedSoundBytes();

// ---- Base system state ----

struct sound_base_t
{
    int started;
    int muted;
    sfx_t sfx[MAX_SFX];
    int sfxCount;
    sfx_t *hash[SFX_HASH_SIZE];

    mix_channel_t channels[MAX_MIX_CHANNELS];
    mix_channel_t *freeChannels;
    mix_channel_t loopChannels[MAX_MIX_CHANNELS];
    int loopChannelCount;
    loop_sound_t loops[MAX_LOOP_ENTITIES];
    int mergeFrame;

    int listenerEntity;
    float listenerOrigin[3];
    float listenerAxis[3][3];

    int soundTime;
    int paintedTime;
    int buffers; // wraps of the output buffer
    int oldSamplePosition;
    int lastMixTime;
    int lastSoundTime;

    stereo_sample_t rawSamples[MAX_RAW_SAMPLES];
    int rawEnd;

    sound_stream_t *music;
    char loopName[MAX_SOUND_NAME];
    float musicVolume;
};

extern sound_base_t snd;

extern cvar_record_t *s_khz;
extern cvar_record_t *s_mixahead;
extern cvar_record_t *s_mixPreStep;
extern cvar_record_t *s_show;
extern cvar_record_t *s_testsound;
extern cvar_record_t *s_volume;
extern cvar_record_t *s_musicvolume;
extern cvar_record_t *s_doppler;

// Registry (snd_registry.cpp).
sfx_t *S_FindName(const char *name);
void S_ClearRegistry();
int S_RegisterSoundFile(const char *name, int compressed);
void S_StartRegistration();
void S_PrintSoundList();

// Channels and loops (snd_channels.cpp).
void S_ResetChannels();
void S_SpatializePoint(const float origin[3], int master, int *left, int *right);
void S_StartSound(const float *origin, int entity, int entityChannel, int handle);
void S_StartLocalSound(int handle, int entityChannel);
void S_SetListener(int entity, const float *origin, const sound_vec3_t axis[3], int inWater);
void S_UpdateEntityPosition(int entity, const float *origin);
void S_AddLoopingSound(int entity, const float *origin, const float *velocity, int handle);
void S_AddRealLoopingSound(int entity, const float *origin, const float *velocity, int handle);
void S_EndEntityLoop(int entity);
void S_ResetLoopingSounds(int killAll);
void S_StartPendingChannels();

// Raw samples and music (snd_music.cpp).
void S_RawSamples(int samples, int rate, int width, int channels, const unsigned char *data, float volume);
void S_StartBackgroundTrack(const char *intro, const char *loop);
void S_StopMusicStream();
void S_FeedMusicStream();

// Clock, mixing ahead and the table (snd_base.cpp).
int S_BaseStartup(sound_api_t *table);
int S_ValidateInterface(const sound_api_t *table);
void S_AdvanceSoundTime();
// The mix-ahead window in samples for elapsed ms since the previous mix.
int S_MixAheadSamples(int elapsed);
bool S_Active(); // started and not muted

// Mixer (snd_mix.cpp).
void S_MixChannels(int endTime);

// Front end (sound_front.cpp): s_volume, s_musicvolume, s_doppler and s_backend.
void S_RegisterFrontEndCvars();
// What S_Startup starts (S_BaseStartup; tests put in another, null restores it).
typedef int (*sound_backend_start_fn)(sound_api_t *table);
void S_SetBackendStart(sound_backend_start_fn start);
