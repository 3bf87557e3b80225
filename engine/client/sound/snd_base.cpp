// The base sound system's start and stop, its table, the sound clock over the output's
// play position, mixing ahead each frame, silencing and the sound information.
#include <cmath>
#include <cstring>

#include "engine/client/sound/snd_local.h"
#include "engine/client/sound/sound.h"
#include "engine/core/cmd.h"
#include "engine/core/cvar.h"
#include "engine/core/print.h"
#include "engine/platform/sys_public.h"

// Keeps the shared state snd in step with the output device and mixes ahead of its play position.
// S_BaseStartup opens the device and fills the caller's table with the functions that drive the
// mixer. Each S_MixFrame feeds the music, turns the play position into a running sound time,
// starts waiting channels and mixes a little past that time. Times are in samples per channel, and
// mixing needs snd.started set and snd.muted clear.
sound_base_t snd;

cvar_record_t *s_khz;
cvar_record_t *s_mixahead;
cvar_record_t *s_mixPreStep;
cvar_record_t *s_show;
cvar_record_t *s_testsound;

constexpr int PAINTED_TIME_WRAP = 0x40000000;
constexpr int MIN_MIX_ELAPSED_MSEC = 11;

bool S_Active()
{
    return snd.started && !snd.muted;
}

int S_ValidateInterface(const sound_api_t *table)
{
    // Treats the table as a plain array of function pointers, so sound_api_t must hold nothing
    // else and SOUND_API_SLOTS must match its size.
    void (*const *slots)() = (void (*const *)())table;
    for (int i = 0; i < SOUND_API_SLOTS; i++)
    {
        if (!slots[i])
            return 0;
    }
    return 1;
}

static void S_ClearOutputBuffer()
{
    if (!snd.started)
        return;
    // This also zeroes the entity positions kept in the loop records, so sounds that follow an
    // entity sit at the world origin until its next update.
    memset(snd.loops, 0, sizeof(snd.loops));
    memset(snd.loopChannels, 0, sizeof(snd.loopChannels));
    snd.loopChannelCount = 0;
    S_ResetChannels();
    snd.rawEnd = 0;
    SNDDMA_BeginPainting();
    if (snd.started && snd_output.buffer)
        memset(snd_output.buffer, snd_output.sampleBits == 8 ? 0x80 : 0,
               (size_t)snd_output.samples * snd_output.sampleBits / 8);
    SNDDMA_UnlockBuffer();
}

static void S_StopAllSounds()
{
    S_StopMusicStream();
    S_ClearOutputBuffer();
}

void S_AdvanceSoundTime()
{
    if (S_VideoCaptureRunning())
    {
        int rate = s_client.VideoCaptureFrameRate();
        // During capture the clock moves one video frame per call: at 22050 Hz and 24 frames a
        // second, 918.75 rounds up to 919.
        snd.soundTime += (int)ceilf((float)snd_output.speed / (rate > 0 ? rate : 1));
        return;
    }
    int position = SNDDMA_CurrentSample();
    int fullSamples = snd_output.samples / snd_output.channels;
    // The position runs round a ring, so a smaller value means another lap. A lap goes unnoticed
    // unless this runs at least once in each.
    if (position < snd.oldSamplePosition)
    {
        snd.buffers++;
        // Restarts the count long before an int overflows. Channels hold start times on the old
        // count, so they are all stopped.
        if (snd.paintedTime > PAINTED_TIME_WRAP)
        {
            snd.buffers = 0;
            snd.paintedTime = fullSamples;
            S_StopAllSounds();
        }
    }
    snd.oldSamplePosition = position;
    // With 16384 samples in stereo a lap is 8192, so 3 laps and position 1000 give 3 * 8192 + 500
    // = 25076.
    snd.soundTime = snd.buffers * fullSamples + position / snd_output.channels;
    if (snd_output.submissionChunk < 256)
        snd.paintedTime = snd.soundTime + (int)(s_mixPreStep->value * snd_output.speed);
    else
        snd.paintedTime = snd.soundTime + snd_output.submissionChunk;
}

int S_MixAheadSamples(int elapsed)
{
    if (elapsed < MIN_MIX_ELAPSED_MSEC)
        elapsed = MIN_MIX_ELAPSED_MSEC;
    // At 22050 Hz with the default cvars the window is 4410 samples; 11 ms elapsed gives about
    // 2425, so the smaller 2425 is used.
    float window = s_mixahead->value * snd_output.speed;
    float bySpeed = s_mixPreStep->value + elapsed * snd_output.speed * 0.01f;
    return (int)(window < bySpeed ? window : bySpeed);
}

static void S_MixAhead()
{
    int now = Sys_MsecClock();
    S_AdvanceSoundTime();
    // Leaving lastMixTime alone here makes the next elapsed time cover this skipped call too.
    if (snd.soundTime == snd.lastSoundTime)
        return;
    snd.lastSoundTime = snd.soundTime;
    S_StartPendingChannels();

    int chunk = snd_output.submissionChunk > 0 ? snd_output.submissionChunk : 1;
    int end = snd.soundTime + S_MixAheadSamples(now - snd.lastMixTime);
    // Rounds up to whole chunks: 12425 with chunks of 512 becomes 12800. The limit below is one
    // full buffer, past which mixing would overwrite samples not yet played.
    end = (end + chunk - 1) / chunk * chunk;
    int limit = snd.soundTime + (snd_output.samples >> (snd_output.channels - 1));
    if (end > limit)
        end = limit;

    SNDDMA_BeginPainting();
    // A lock that gave no buffer (lost too often, or a failure that stopped sound) skips the mix.
    if (snd.started && snd_output.buffer)
        S_MixChannels(end);
    SNDDMA_UnlockBuffer();
    snd.lastMixTime = now;
}

static void S_MixFrame()
{
    if (!S_Active())
        return;
    if (s_show->integer == 2)
    {
        int count = 0;
        for (const mix_channel_t &ch : snd.channels)
        {
            if (ch.sfx && (ch.leftVolume || ch.rightVolume))
            {
                Com_PrintMessage("%d %d %s\n", ch.leftVolume, ch.rightVolume, ch.sfx->name);
                count++;
            }
        }
        Com_PrintMessage("----(%i)---- painted: %i\n", count, snd.paintedTime);
    }
    S_FeedMusicStream();
    // Feeding may have found a reason to stop sound altogether.
    if (snd.started)
        S_MixAhead();
}

static void S_SilenceAll()
{
    if (!snd.started)
        return;
    S_StopAllSounds();
}

static void S_SuspendSounds()
{
    if (!snd.started)
        return;
    S_SilenceAll();
    snd.muted = 1;
}

static void S_ShutdownMixer()
{
    if (!snd.started)
        return;
    SNDDMA_Close();
    snd.started = 0;
    Cmd_UnregisterCommand("s_info");
    // The stream's file and the chunk pool go with the mixer.
    S_StopMusicStream();
    S_SoundMemoryShutdown();
    S_ClearRegistry();
}

static void S_PrintSoundInfo()
{
    Com_PrintMessage("----- Sound Info -----\n");
    if (snd.started)
    {
        Com_PrintMessage("%5d stereo\n", snd_output.channels - 1);
        Com_PrintMessage("%5d samples\n", snd_output.samples);
        Com_PrintMessage("%5d samplebits\n", snd_output.sampleBits);
        Com_PrintMessage("%5d submission_chunk\n", snd_output.submissionChunk);
        Com_PrintMessage("%5d speed\n", snd_output.speed);
        Com_PrintMessage("%p dma buffer\n", (void *)snd_output.buffer);
        if (snd.music)
            Com_PrintMessage("Background file: %s\n", snd.loopName);
        else
            Com_PrintMessage("No background file.\n");
    }
    else
        Com_PrintMessage("sound system not started\n");
    Com_PrintMessage("----------------------\n");
}

// The entries are matched by position, so their order must follow the members of sound_api_t.
static const sound_api_t s_baseTable = {
    S_ShutdownMixer,        S_StartSound,         S_StartLocalSound,
    S_StartBackgroundTrack, S_StopMusicStream,    S_RawSamples,
    S_SilenceAll,           S_ResetLoopingSounds, S_AddLoopingSound,
    S_AddRealLoopingSound,  S_EndEntityLoop,      S_SetListener,
    S_UpdateEntityPosition, S_MixFrame,           S_SuspendSounds,
    S_StartRegistration,    S_RegisterSoundFile,  S_ClearOutputBuffer,
    S_PrintSoundInfo,       S_PrintSoundList,
};

int S_BaseStartup(sound_api_t *table)
{
    if (!table)
        return 0;
    s_khz = Cvar_Get("s_khz", "22", CVAR_ARCHIVE);
    s_mixahead = Cvar_Get("s_mixahead", "0.2", CVAR_ARCHIVE);
    s_mixPreStep = Cvar_Get("s_mixPreStep", "0.05", CVAR_ARCHIVE);
    s_show = Cvar_Get("s_show", "0", CVAR_CHEAT);
    s_testsound = Cvar_Get("s_testsound", "0", CVAR_CHEAT);
    S_RegisterFrontEndCvars();
    if (!SNDDMA_Startup())
        return 0;
    // Must be set before S_StopAllSounds below, which otherwise skips S_ResetChannels and leaves
    // no free channel list. The caller's table is written only once the device has opened.
    snd.started = 1;
    snd.muted = 1;
    S_ClearRegistry();
    snd.soundTime = snd.paintedTime = 0;
    snd.buffers = snd.oldSamplePosition = 0;
    snd.lastSoundTime = 0;
    snd.lastMixTime = Sys_MsecClock();
    snd.listenerEntity = 0;
    S_StopAllSounds();
    *table = s_baseTable;
    return 1;
}
