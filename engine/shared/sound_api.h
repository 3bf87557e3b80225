// The base sound system's table of 20 routines, filled by S_BaseStartup and called by the
// sound front end.
#pragma once

typedef float sound_vec3_t[3];

// Slots in their fixed order; every one must be set for the table to be valid.
struct sound_api_t
{
    void (*ShutdownMixer)();
    void (*StartSound)(const float *origin, int entity, int entityChannel, int handle);
    void (*StartLocalSound)(int handle, int entityChannel);
    void (*StartBackgroundTrack)(const char *intro, const char *loop);
    void (*StopMusicStream)();
    void (*RawSamples)(int samples, int rate, int width, int channels, const unsigned char *data,
                       float volume);
    void (*SilenceAll)();
    void (*ResetLoopingSounds)(int killAll);
    void (*AddLoopingSound)(int entity, const float *origin, const float *velocity, int handle);
    void (*AddRealLoopingSound)(int entity, const float *origin, const float *velocity, int handle);
    void (*EndEntityLoop)(int entity);
    // inWater is passed along and not used.
    void (*SetListener)(int entity, const float *origin, const sound_vec3_t axis[3], int inWater);
    void (*UpdateEntityPosition)(int entity, const float *origin);
    void (*MixFrame)();
    void (*SuspendSounds)();
    void (*StartRegistration)();
    int (*RegisterSoundFile)(const char *name, int compressed);
    void (*ClearOutputBuffer)();
    void (*PrintSoundInfo)();
    void (*PrintSoundList)();
};

constexpr int SOUND_API_SLOTS = 20;
static_assert(sizeof(sound_api_t) == SOUND_API_SLOTS * sizeof(void (*)()), "twenty routine slots");
