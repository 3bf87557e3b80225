// A plain SDL window under Xvfb for the input tests (see sdl_test_window.h).
#include "tests/engine/platform/sdl_test_window.h"
#include "tests/engine/platform/frame_test_env.h"

#include "engine/app/app.h"
#include "engine/client/keys.h"
#include "engine/core/cvar.h"
#include "engine/core/zone.h"
#include "engine/platform/sys_host.h"
#include "engine/platform/sys_public.h"
#include "engine/platform/vid_window_events.h"

#include <SDL.h>

// Feeds SDL events through the Linux host's pump and collects what reaches the engine's event
// ring. A test pushes events, pumps them across, and reduces the result to the type and values it
// compares. The window is shared by all functions here and lives from open to close; pushed window
// events are stamped with its id. The fixture opens it before each test and closes it afterwards,
// also when opening failed and the test is skipped.
static SDL_Window *sdlTestWindow;

// Reports that no packet is waiting, so reading events brings in no network traffic.
static int SdlTest_NoPackets(net_address_t *, msg_t *)
{
    return 0;
}

bool SdlTestWindow_Open()
{
    FrameTest_BringUpCore();
    Sys_SetPacketSource(SdlTest_NoPackets);
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_JOYSTICK) != 0)
        return false;
    sdlTestWindow = SDL_CreateWindow("input test", 0, 0, 64, 48, SDL_WINDOW_HIDDEN);
    if (!sdlTestWindow)
        return false;
    VID_ResetWindowState();
    IN_StartupDevices();
    SdlTestWindow_PumpEvents(); // the window system's own first events
    return true;
}

void SdlTestWindow_Close()
{
    IN_ShutdownDevices();
    Sys_ClearEventRing();
    Sys_SetPacketSource(nullptr);
    // Null when opening failed early: the test framework calls TearDown even after SetUp has
    // skipped the test.
    if (sdlTestWindow)
        SDL_DestroyWindow(sdlTestWindow);
    sdlTestWindow = nullptr;
    SDL_Quit();
}

void SdlTestWindow_Push(SDL_Event event)
{
    event.common.timestamp = 987654;
    // The caller cannot know the window's id, so it is filled in here for events that concern a
    // window.
    if (event.type == SDL_WINDOWEVENT)
        event.window.windowID = SDL_GetWindowID(sdlTestWindow);
    SDL_PushEvent(&event);
}

std::vector<engine_event_t> SdlTestWindow_TakeEvents()
{
    std::vector<engine_event_t> events;
    for (;;)
    {
        // EV_NONE marks the ring as drained and is not handed on.
        engine_event_t event = Sys_NextEvent();
        if (event.type == EV_NONE)
            return events;
        // Whoever takes an event owns its data block. It is freed here and the pointer cleared, so
        // the returned copies hold no dangling pointer; a test that needs the data must call
        // Sys_NextEvent itself.
        if (event.data)
            Z_Free(event.data);
        event.data = nullptr;
        events.push_back(event);
    }
}

std::vector<engine_event_t> SdlTestWindow_PumpEvents()
{
    Sys_LinuxHost()->pump();
    return SdlTestWindow_TakeEvents();
}

std::vector<seen_event_t> SdlTestWindow_Seen(const std::vector<engine_event_t> &events)
{
    std::vector<seen_event_t> seen;
    for (const engine_event_t &e : events)
        seen.push_back({e.type, e.value, e.value2});
    return seen;
}

void SdlInputTest::SetUp()
{
    App_BindCore(); // the platform asks the client's key layer through the program's table
    if (!SdlTestWindow_Open())
        GTEST_SKIP() << "no display";
    Cvar_ForceSet("r_fullscreen", "0");
    Key_SetCatcher(0);
}

void SdlInputTest::TearDown()
{
    Key_SetCatcher(0);
    SdlTestWindow_Close();
}
