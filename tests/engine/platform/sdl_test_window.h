// A plain SDL window under Xvfb for the input tests, the Linux host's pump, and the ring's
// events collected for checks.
#pragma once
#include "engine/core/events.h"

#include <vector>

union SDL_Event;

// Brings the core up on the test host, starts SDL's video and joystick, opens a hidden
// window, starts the input devices and empties the ring. False without a display.
bool SdlTestWindow_Open();
void SdlTestWindow_Close();
// Pushes one event with a window-system time stamp far from the engine's clock.
void SdlTestWindow_Push(SDL_Event event);
// Runs the Linux host's pump, then takes every event the ring holds.
std::vector<engine_event_t> SdlTestWindow_PumpEvents();
// Takes what the ring holds without pumping.
std::vector<engine_event_t> SdlTestWindow_TakeEvents();
