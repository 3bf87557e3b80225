// A recording GL for tests: every GL entry point records its name (a few also their
// arguments), glGet* give canned answers, and a fake window host records the window calls.
#pragma once
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "engine/platform/sys_gl_public.h"

struct fake_gl_state_t
{
    std::vector<std::string> calls; // GL calls, "glEnable 0xde1" style for the recorded ones
    std::vector<std::string> host;  // window-host calls
    std::string vendor = "Test Vendor";
    std::string renderer = "Test Renderer";
    std::string version = "1.1 Test";
    std::string extensions;
    std::map<unsigned, int> integers; // glGetIntegerv answers by name
    std::map<unsigned, float> floats; // glGetFloatv answers
    std::vector<unsigned> errors;     // glGetError answers, first first
    // Window host.
    sys_display_mode_t desktop = {1280, 1024, 24, 60};
    std::vector<sys_display_mode_t> listedModes;
    std::vector<int> modeChangeResults; // results of changeDisplayMode calls with a mode, in order; 0 after
    std::vector<sys_pixel_format_t> formats;
    bool swapControl = true;
    bool gammaWorks = true;
    std::vector<uint16_t> gammaRamp = std::vector<uint16_t>(768);
    std::vector<uint16_t> lastSetRamp;
    std::thread::id mainThread;
};
extern fake_gl_state_t fake_gl;

// Installs the fake host with a fresh state: one 32/24/8 double-buffered RGBA format, GL
// units 8, no extensions.
void FakeGL_Install();
void FakeGL_Remove();
// Empties the host call list, also while a render thread may note calls.
void FakeGL_ClearHostCalls();
// Recorded GL calls whose text starts with prefix.
std::vector<std::string> FakeGL_CallsStartingWith(const std::string &prefix);

// For the tests that draw for real: false without a display; otherwise selects llvmpipe on
// one thread (stable pixels) and puts the SDL host back.
bool RealGL_Prepare();
