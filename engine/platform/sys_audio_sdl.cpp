// The SDL audio device: its callback plays the looping buffer the mixer paints and moves
// the play position, both under SDL's audio lock.
#include "engine/platform/sys_host.h"

#include <SDL.h>
#include <cstdlib>
#include <cstring>

struct sdl_audio_state_t
{
    bool initialised;         // SDL's audio subsystem is up
    SDL_AudioDeviceID device; // 0 while closed
    uint8_t *buffer;
    int bytes;
    int position; // byte offset the callback plays next
};

static sdl_audio_state_t sdl_audio;

static void SdlAudio_Callback(void *, Uint8 *stream, int length)
{
    while (length > 0)
    {
        int n = sdl_audio.bytes - sdl_audio.position;
        if (n > length)
            n = length;
        memcpy(stream, sdl_audio.buffer + sdl_audio.position, (size_t)n);
        stream += n;
        length -= n;
        sdl_audio.position = (sdl_audio.position + n) % sdl_audio.bytes;
    }
}

static void SdlAudio_Close()
{
    if (sdl_audio.device)
        SDL_CloseAudioDevice(sdl_audio.device);
    free(sdl_audio.buffer);
    if (sdl_audio.initialised)
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
    sdl_audio = sdl_audio_state_t{};
}

static bool SdlAudio_Open(int speed, int channels, int bits, int bufferBytes)
{
    SdlAudio_Close();
    if (bits != 16 || bufferBytes <= 0 || SDL_InitSubSystem(SDL_INIT_AUDIO) != 0)
        return false;
    sdl_audio.initialised = true;
    sdl_audio.buffer = (uint8_t *)calloc(1, (size_t)bufferBytes);
    sdl_audio.bytes = bufferBytes;
    SDL_AudioSpec want = {};
    want.freq = speed;
    want.format = AUDIO_S16SYS;
    want.channels = (Uint8)channels;
    want.samples = 512; // about 23 ms a callback, well inside the mixer's lead
    want.callback = SdlAudio_Callback;
    SDL_AudioSpec have = {};
    // No changes allowed: SDL converts to whatever the hardware takes.
    sdl_audio.device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (!sdl_audio.device || !sdl_audio.buffer)
    {
        SdlAudio_Close();
        return false;
    }
    SDL_PauseAudioDevice(sdl_audio.device, 0);
    return true;
}

static uint32_t SdlAudio_Lock(void **data, int *bytes)
{
    if (!sdl_audio.device)
        return SYS_AUDIO_INVALIDCALL;
    SDL_LockAudioDevice(sdl_audio.device);
    *data = sdl_audio.buffer;
    *bytes = sdl_audio.bytes;
    return SYS_AUDIO_OK;
}

static void SdlAudio_Unlock()
{
    if (sdl_audio.device)
        SDL_UnlockAudioDevice(sdl_audio.device);
}

static int SdlAudio_Position()
{
    if (!sdl_audio.device)
        return 0;
    SDL_LockAudioDevice(sdl_audio.device);
    int position = sdl_audio.position;
    SDL_UnlockAudioDevice(sdl_audio.device);
    return position;
}

static const sys_audio_device_t sdl_audioDevice = {
    SdlAudio_Open, SdlAudio_Lock, SdlAudio_Unlock, SdlAudio_Position, SdlAudio_Close,
};

const sys_audio_device_t *Sys_SdlAudioDevice()
{
    return &sdl_audioDevice;
}
