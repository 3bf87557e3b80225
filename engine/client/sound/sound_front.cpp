// The sound front end: starts the base system behind its table, the sound commands and
// cvars, and one entry per slot that does nothing while sound is off.
#include <cstring>

#include "engine/client/sound/snd_local.h"
#include "engine/client/sound/sound.h"
#include "engine/core/cmd.h"
#include "engine/core/cvar.h"
#include "engine/core/error.h"
#include "engine/core/print.h"
#include "engine/platform/sys_public.h"
#include "engine/shared/k_string.h"

// Routes sound calls through s_api, a table of function pointers that S_Startup has the back end
// fill and S_StopSoundSystem clears. An entry tests its slot before the call, so callers need not
// know whether sound is running. The console commands use the same table, while S_ClearRawSamples
// works on snd directly. s_client runs the other way and holds what the sound code asks of the
// client.
cvar_record_t *s_volume;
cvar_record_t *s_musicvolume;
cvar_record_t *s_doppler;
static cvar_record_t *s_backend;

static sound_api_t s_api;
static sound_backend_start_fn s_backendStart = S_BaseStartup;

// Takes effect at the next S_Startup, which is where the pointer is called; null brings back
// S_BaseStartup.
void S_SetBackendStart(sound_backend_start_fn start)
{
    s_backendStart = start ? start : S_BaseStartup;
}

// Buffer size for one word of "play", with the added ".wav" and the terminator included.
constexpr int MAX_PLAY_NAME = 256;

const sound_api_t *S_SoundApi()
{
    return &s_api;
}

void S_RegisterFrontEndCvars()
{
    s_volume = Cvar_Get("s_volume", "0.8", CVAR_ARCHIVE);
    s_musicvolume = Cvar_Get("s_musicvolume", "0.25", CVAR_ARCHIVE);
    s_doppler = Cvar_Get("s_doppler", "1", CVAR_ARCHIVE);
    s_backend = Cvar_Get("s_backend", "", CVAR_ROM);
}

// "play" word ...: each word a file name, ".wav" added to a word without a '.'.
static void S_Play_f()
{
    if (!s_api.RegisterSoundFile || !s_api.StartLocalSound)
        return;
    for (int i = 1; i < Cmd_ArgCount(); i++)
    {
        const char *word = Cmd_ArgAt(i);
        char name[MAX_PLAY_NAME];
        // A '.' anywhere in the word counts, so "v1.2/hit" is passed on without an extension.
        if (strchr(word, '.'))
            K_strncpyz(name, word, sizeof(name));
        else
            Com_sprintf(name, sizeof(name), "%s.wav", word);
        int handle = s_api.RegisterSoundFile(name, 0);
        // Handle 0 means the sound could not be registered, so the word is skipped and the loop
        // goes on to the next.
        if (handle)
            s_api.StartLocalSound(handle, CHAN_LOCAL_PLAY);
    }
}

static void S_Music_f()
{
    if (!s_api.StartBackgroundTrack)
        return;
    int count = Cmd_ArgCount();
    // The count includes the command word itself, so 2 means an intro alone, passed on with an
    // empty loop name.
    if (count == 2)
        s_api.StartBackgroundTrack(Cmd_ArgAt(1), "");
    else if (count == 3)
        s_api.StartBackgroundTrack(Cmd_ArgAt(1), Cmd_ArgAt(2));
    else
        Com_PrintMessage("music <musicfile> [loopfile]\n");
}

void S_SoundList()
{
    if (s_api.PrintSoundList)
        s_api.PrintSoundList();
}

void S_StopAllSoundsEntry()
{
    if (s_api.SilenceAll)
        s_api.SilenceAll();
}

static void S_SoundInfo()
{
    if (s_api.PrintSoundInfo)
        s_api.PrintSoundInfo();
}

struct sound_command_t
{
    const char *name;
    command_handler_t handler;
};

// Both S_Startup and S_StopSoundSystem walk this table, so a command added here is also removed at
// shutdown.
static const sound_command_t s_commands[] = {
    {"play", S_Play_f},      {"music", S_Music_f}, {"s_list", S_SoundList}, {"s_stop", S_StopAllSoundsEntry},
    {"s_info", S_SoundInfo},
};

static void S_PrintClosingLine()
{
    Com_PrintMessage("--------------------------------\n");
}

void S_Startup()
{
    Com_PrintMessage("------ Initializing Sound ------\n");
    // Comes before the s_initsound test, so the volume and doppler cvars exist even when sound
    // stays off.
    S_RegisterFrontEndCvars();
    cvar_record_t *initSound = Cvar_Get("s_initsound", "1", 0);
    cvar_record_t *useOpenAL = Cvar_Get("s_useOpenAL", "0", CVAR_ARCHIVE);
    if (!initSound->integer)
    {
        Com_PrintMessage("Sound disabled.\n");
        S_PrintClosingLine();
        return;
    }
    // Codecs and commands are set up before the back end and stay in place if it fails to start;
    // S_StopSoundSystem takes both down.
    S_CodecsStartup();
    for (const sound_command_t &command : s_commands)
        Cmd_AddCommand(command.name, command.handler);

    // A slot the back end does not fill must read as null, since the entries decide by that test
    // alone.
    memset(&s_api, 0, sizeof(s_api));
    if (useOpenAL->integer)
    {
        // The platform has no alternative back end: it yields no table.
        Cvar_ForceSet("s_backend", "OpenAL");
        Sys_ReturnNull();
    }
    // The same start function runs whatever s_useOpenAL holds, and s_backend reads "base"
    // afterwards, even when the start fails.
    int started = s_backendStart(&s_api);
    Cvar_ForceSet("s_backend", "base");
    if (!started)
    {
        // A failed start may have filled some slots already; clearing them turns the entries back
        // into no-ops.
        memset(&s_api, 0, sizeof(s_api));
        Com_PrintMessage("Sound initialization failed.\n");
        S_PrintClosingLine();
        return;
    }
    if (!S_ValidateInterface(&s_api))
        Com_RaiseError(ERR_FATAL, "Sound interface invalid.");
    // Called without a null test of its own: a table that S_ValidateInterface refuses has already
    // raised a fatal error.
    s_api.PrintSoundInfo();
    Com_PrintMessage("Sound initialization successful.\n");
    S_PrintClosingLine();
}

void S_StopSoundSystem()
{
    // The mixer must stop before the table is cleared, because the pointer to its shutdown lives
    // there. After a start that failed or was switched off the slot is null, and the remaining
    // steps still run.
    if (s_api.ShutdownMixer)
        s_api.ShutdownMixer();
    memset(&s_api, 0, sizeof(s_api));
    for (const sound_command_t &command : s_commands)
        Cmd_UnregisterCommand(command.name);
    S_CodecsShutdown();
}

void S_StartSoundEntry(const float *origin, int entity, int entityChannel, int handle)
{
    if (s_api.StartSound)
        s_api.StartSound(origin, entity, entityChannel, handle);
}

void S_StartLocalSoundEntry(int handle, int entityChannel)
{
    if (s_api.StartLocalSound)
        s_api.StartLocalSound(handle, entityChannel);
}

void S_StartBackgroundTrackEntry(const char *intro, const char *loop)
{
    if (s_api.StartBackgroundTrack)
        s_api.StartBackgroundTrack(intro, loop);
}

void S_StopBackgroundTrack()
{
    if (s_api.StopMusicStream)
        s_api.StopMusicStream();
}

void S_RawSamplesEntry(int samples, int rate, int width, int channels, const unsigned char *data,
                       float volume)
{
    if (s_api.RawSamples)
        s_api.RawSamples(samples, rate, width, channels, data, volume);
}

void S_ClearLoopingSounds(int killAll)
{
    if (s_api.ResetLoopingSounds)
        s_api.ResetLoopingSounds(killAll);
}

void S_AddLoopingSoundEntry(int entity, const float *origin, const float *velocity, int handle)
{
    if (s_api.AddLoopingSound)
        s_api.AddLoopingSound(entity, origin, velocity, handle);
}

void S_AddRealLoopingSoundEntry(int entity, const float *origin, const float *velocity, int handle)
{
    if (s_api.AddRealLoopingSound)
        s_api.AddRealLoopingSound(entity, origin, velocity, handle);
}

void S_StopLoopingSound(int entity)
{
    if (s_api.EndEntityLoop)
        s_api.EndEntityLoop(entity);
}

void S_Respatialize(int entity, const float *origin, const float axis[3][3], int inWater)
{
    if (s_api.SetListener)
        s_api.SetListener(entity, origin, axis, inWater);
}

void S_UpdateEntityPositionEntry(int entity, const float *origin)
{
    if (s_api.UpdateEntityPosition)
        s_api.UpdateEntityPosition(entity, origin);
}

void S_Update()
{
    if (s_api.MixFrame)
        s_api.MixFrame();
}

sound_client_calls_t s_client;

// An empty slot counts as no capture, so the mixer can ask before the client has filled s_client.
bool S_VideoCaptureRunning()
{
    return s_client.VideoCaptureRunning && s_client.VideoCaptureRunning();
}

void S_ClearRawSamples()
{
    // Pulling the end of the queue back to the current sound time leaves nothing queued ahead.
    // This needs no slot, so it happens even while the table is empty.
    snd.rawEnd = snd.soundTime;
}

void S_DisableSounds()
{
    if (s_api.SuspendSounds)
        s_api.SuspendSounds();
}

void S_BeginRegistration()
{
    if (s_api.StartRegistration)
        s_api.StartRegistration();
}

int S_RegisterSound(const char *name, int compressed)
{
    // An empty slot yields 0, the value S_RegisterSoundFile also gives on failure, so a caller
    // cannot tell the two apart.
    return s_api.RegisterSoundFile ? s_api.RegisterSoundFile(name, compressed) : 0;
}

void S_ClearSoundOutput()
{
    if (s_api.ClearOutputBuffer)
        s_api.ClearOutputBuffer();
}
