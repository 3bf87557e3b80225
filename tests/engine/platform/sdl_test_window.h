// A plain SDL window under Xvfb for the input tests, the Linux host's pump, and the ring's
// events collected for checks.
#pragma once
#include "engine/core/events.h"

#include <gtest/gtest.h>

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

// An event's type and values, the part the input tests compare.
struct seen_event_t
{
    int type, value, value2;
    bool operator==(const seen_event_t &) const = default;
};
std::vector<seen_event_t> SdlTestWindow_Seen(const std::vector<engine_event_t> &events);

// The window open in a windowed mode, no key catcher; skipped without a display.
class SdlInputTest : public ::testing::Test
{
  protected:
    void SetUp() override;
    void TearDown() override;
};
