// Console output through the transformation into a null host, and SDL keyboard events
// translated into ring events.
#include <benchmark/benchmark.h>

#include "bench/engine/bench_core.h"
#include "engine/platform/sys_host.h"
#include "engine/platform/sys_public.h"
#include "engine/platform/vid_window_events.h"

#include <SDL.h>

#include <string>

static void Bench_ConsoleDiscard(const char *) {}

// The core once per process (a benchmark function runs several times), a host whose
// console drops the text.
static void Bench_NullConsoleHost()
{
    static sys_host_t host;
    static bool ready = (Bench_BringUpCore(), host = *Sys_HeadlessHost(),
                         host.consoleWrite = Bench_ConsoleDiscard, Sys_SetHost(&host), true);
    (void)ready;
}

static void BM_ConsoleOutput(benchmark::State &state)
{
    Bench_NullConsoleHost();
    std::string line = "^3player^7 connected from 127.0.0.1:27960, ^^ a caret kept\n";
    std::string text;
    while (text.size() < 4000)
        text += line;
    for (auto _ : state)
        Sys_ConsoleOutput(text.c_str());
    state.SetBytesProcessed(state.iterations() * (int64_t)text.size());
}
BENCHMARK(BM_ConsoleOutput);

static void BM_KeyEventsToRing(benchmark::State &state)
{
    Bench_NullConsoleHost();
    SDL_Event down = {};
    down.type = SDL_KEYDOWN;
    down.key.keysym.scancode = SDL_SCANCODE_W;
    down.key.keysym.sym = SDLK_w;
    SDL_Event up = down;
    up.type = SDL_KEYUP;
    int queued = 0;
    for (auto _ : state)
    {
        VID_HandleSdlEvent(&down);
        VID_HandleSdlEvent(&up);
        queued += 2;
        if (queued >= MAX_SYS_EVENTS - 2)
        {
            Sys_ClearEventRing();
            queued = 0;
        }
    }
    Sys_ClearEventRing();
    state.SetItemsProcessed(state.iterations() * 2);
}
BENCHMARK(BM_KeyEventsToRing);
