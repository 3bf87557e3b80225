// The Linux desktop host: the headless services plus SDL for the clipboard, message boxes
// and window events once the window layer has started SDL's video.
#include "engine/platform/sys_host.h"
#include "engine/platform/sys_host_posix.h"
#include "engine/platform/os/sys_os.h"
#include "engine/platform/vid_window_events.h"
#include "engine/platform/sys_public.h"

#include <SDL.h>

static bool Linux_HasVideo()
{
    return SDL_WasInit(SDL_INIT_VIDEO) != 0;
}

static void Linux_Pump()
{
    if (!SDL_WasInit(SDL_INIT_EVENTS))
        return;
    // Closing the window is a request the engine answers with "quit", not SDL's own quit.
    SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");
    SDL_Event event;
    while (SDL_PollEvent(&event))
    {
        if (event.type == SDL_QUIT)
            Sys_QuitProgram();
        VID_HandleSdlEvent(&event);
    }
}

static bool Linux_Minimised()
{
    return sys_state.minimised != 0;
}

static void Linux_ShowFatal(const char *text)
{
    Posix_ShowFatal(text);
    if (Linux_HasVideo())
        SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, "Gravlund", text, nullptr);
}

static char *Linux_ClipboardText()
{
    if (!Linux_HasVideo() || !SDL_HasClipboardText())
        return nullptr;
    return SDL_GetClipboardText();
}

static void Linux_FreeText(char *text)
{
    SDL_free(text);
}

// OK and Cancel, Cancel the default; without a display the question is declined.
static bool Linux_Confirm(const char *title, const char *text)
{
    if (!Linux_HasVideo())
        return false;
    const SDL_MessageBoxButtonData buttons[] = {
        {0, 1, "OK"},
        {SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT | SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT, 0, "Cancel"},
    };
    SDL_MessageBoxData box = {SDL_MESSAGEBOX_WARNING, nullptr, title, text, 2, buttons, nullptr};
    int answer = 0;
    if (SDL_ShowMessageBox(&box, &answer) != 0)
        return false;
    return answer == 1;
}

static void Linux_InputNothing() {}

static const sys_host_t linux_host = {
    "linux",
    Posix_Msec,
    Posix_Sleep,
    Posix_OsName,
    Linux_Pump,
    Linux_Minimised,
    Posix_ConsoleWrite,
    Posix_ConsoleReadLine,
    Linux_ShowFatal,
    Posix_SecureRandom,
    Linux_ClipboardText,
    Linux_FreeText,
    Posix_PhysicalMemory,
    Posix_UserName,
    Linux_Confirm,
    Linux_InputNothing,
    Linux_InputNothing,
    Linux_InputNothing,
    Posix_Exit,
    nullptr, // set to the SDL device below
};

static sys_host_t linux_hostWithAudio;

const sys_host_t *Sys_LinuxHost()
{
    if (!linux_hostWithAudio.name)
    {
        linux_hostWithAudio = linux_host;
        linux_hostWithAudio.audio = Sys_SdlAudioDevice();
    }
    return &linux_hostWithAudio;
}
