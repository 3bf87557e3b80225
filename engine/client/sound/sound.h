// Sound front end: the entries the client and the core call. Each calls through the base
// system's table and does nothing (returning 0) while sound is off.
#pragma once

struct sound_api_t;

// Sound start and stop, from the client's start-up and shutdown.
void S_Startup();
void S_StopSoundSystem();
// The front end's table (all slots null while sound is off).
const sound_api_t *S_SoundApi();

void S_StartSoundEntry(const float *origin, int entity, int entityChannel, int handle);
void S_StartLocalSoundEntry(int handle, int entityChannel);
void S_StartBackgroundTrackEntry(const char *intro, const char *loop);
void S_StopBackgroundTrack();
void S_RawSamplesEntry(int samples, int rate, int width, int channels, const unsigned char *data,
                       float volume);
void S_StopAllSoundsEntry();
void S_ClearLoopingSounds(int killAll);
void S_AddLoopingSoundEntry(int entity, const float *origin, const float *velocity, int handle);
void S_AddRealLoopingSoundEntry(int entity, const float *origin, const float *velocity, int handle);
void S_StopLoopingSound(int entity);
void S_Respatialize(int entity, const float *origin, const float axis[3][3], int inWater);
void S_UpdateEntityPositionEntry(int entity, const float *origin);
// Once per client frame.
void S_Update();
void S_DisableSounds();
void S_BeginRegistration();
int S_RegisterSound(const char *name, int compressed);
// Silences the sound output (before slow file operations).
void S_ClearSoundOutput();
// Drops the raw samples queued ahead of the output (a cinematic's audio on a restart).
void S_ClearRawSamples();
void S_SoundList();

// ---- What sound reads of the client, a table the program fills ----

// Empty slots: frame 0, no capture. The client's frame counter (the frame a looping sound
// was last added in), and video capture: whether it runs, its frame rate and the audio it
// takes.
struct sound_client_calls_t
{
    int (*FrameCount)();
    bool (*VideoCaptureRunning)();
    int (*VideoCaptureFrameRate)();
    void (*CaptureAudio)(const unsigned char *data, int bytes);
};
extern sound_client_calls_t s_client;
