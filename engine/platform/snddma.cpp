// The sound output buffer over the host's sound device: start-up, play position, locking
// with lost-buffer retries, and close.
#include "engine/platform/sys_public.h"

#include <cstring>

#include "engine/client/sound/sound.h"
#include "engine/core/print.h"
#include "engine/platform/sys_host.h"

sound_output_format_t snd_output;

struct snddma_state_t
{
    const sys_audio_device_t *device; // null while closed
    int bufferBytes;
    int sampleShift; // bytes per sample - 1
    int started;
    int lockedBytes;
};

static snddma_state_t snddma;

struct snddma_error_name_t
{
    uint32_t code;
    const char *name;
};

static const snddma_error_name_t snddma_errorNames[] = {
    {SYS_AUDIO_INVALIDPARAM, "DSERR_INVALIDPARAM"},
    {SYS_AUDIO_INVALIDCALL, "DSERR_INVALIDCALLS"},
    {SYS_AUDIO_PRIOLEVELNEEDED, "DSERR_PRIOLEVELNEEDED"},
    {SYS_AUDIO_BUFFERLOST, "DSERR_BUFFERLOST"},
};

// Name of a lock result for the failure message.
static const char *SNDDMA_ErrorName(uint32_t code)
{
    for (const snddma_error_name_t &entry : snddma_errorNames)
    {
        if (entry.code == code)
            return entry.name;
    }
    return "unknown";
}

// Opens the host's device at the one format the mixer paints: 16-bit stereo, 22050 Hz.
static int SNDDMA_CreateDevice()
{
    Com_PrintMessage("Initializing sound output\n");
    const sys_audio_device_t *device = Sys_Host()->audio;
    if (!device || !device->open(SNDDMA_SPEED, 2, 16, SNDDMA_BUFFER_BYTES))
    {
        Com_PrintMessage("failed\n");
        SNDDMA_Close();
        return 0;
    }
    // No cooperative level and no hardware or software location to choose on this host: an
    // opened device always plays a looping buffer of the size asked for.
    Com_PrintDeveloperMessage("ok\n");
    snddma.device = device;
    snddma.bufferBytes = SNDDMA_BUFFER_BYTES;

    snd_output.channels = 2;
    snd_output.sampleBits = 16;
    snd_output.speed = SNDDMA_SPEED;
    snd_output.submissionChunk = 1;
    snd_output.buffer = nullptr;
    snddma.sampleShift = snd_output.sampleBits / 8 - 1;
    snd_output.samples = snddma.bufferBytes / (snd_output.sampleBits / 8);

    SNDDMA_BeginPainting();
    if (snd_output.buffer)
        memset(snd_output.buffer, 0, (size_t)snd_output.samples * snd_output.sampleBits / 8);
    SNDDMA_UnlockBuffer();
    return 1;
}

int SNDDMA_Startup()
{
    memset(&snd_output, 0, sizeof(snd_output));
    snddma.started = 0;
    // No COM on this host: nothing to initialise for the thread.
    if (!SNDDMA_CreateDevice())
        return 0;
    snddma.started = 1;
    Com_PrintDeveloperMessage("Completed successfully\n");
    return 1;
}

int SNDDMA_CurrentSample()
{
    if (!snddma.started || !snddma.device)
        return 0;
    return (snddma.device->position() >> snddma.sampleShift) & (snd_output.samples - 1);
}

void SNDDMA_BeginPainting()
{
    if (!snddma.device)
        return;
    // The device keeps its buffer playing; a lost buffer is reported by the lock below.
    snd_output.buffer = nullptr;
    for (int tries = 0;; tries++)
    {
        void *data = nullptr;
        int bytes = 0;
        uint32_t result = snddma.device->lock(&data, &bytes);
        if (result == SYS_AUDIO_OK && data)
        {
            snd_output.buffer = (uint8_t *)data;
            snddma.lockedBytes = bytes;
            return;
        }
        if (result != SYS_AUDIO_BUFFERLOST)
        {
            Com_PrintMessage("SNDDMA_BeginPainting: Lock failed with error '%s'\n", SNDDMA_ErrorName(result));
            if (sys_client.StopSoundSystem)
                sys_client.StopSoundSystem();
            return;
        }
        if (tries + 1 >= SNDDMA_LOCK_TRIES)
            return; // the mix is skipped; the next frame tries again
    }
}

void SNDDMA_UnlockBuffer()
{
    if (snddma.device && snd_output.buffer)
        snddma.device->unlock();
    snd_output.buffer = nullptr;
    snddma.lockedBytes = 0;
}

void SNDDMA_Close()
{
    Com_PrintDeveloperMessage("Shutting down sound system\n");
    if (snddma.device)
    {
        Com_PrintDeveloperMessage("...stopping and releasing sound buffer\n");
        if (snd_output.buffer)
            snddma.device->unlock();
        snddma.device->close();
    }
    snddma = snddma_state_t{};
    memset(&snd_output, 0, sizeof(snd_output));
}

void SNDDMA_ReassertFocus()
{
    // The device does not lose its output when the window loses focus: nothing to reassert.
}
