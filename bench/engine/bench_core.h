// Bring-up shared by the engine benchmarks: printing captured and dropped, both zones, cvars
// and the command buffer.
#pragma once
#include "engine/core/cmd.h"
#include "engine/core/cvar.h"
#include "engine/core/print.h"
#include "engine/core/zone.h"

inline void Bench_DiscardPrint(const char *) {}

inline void Bench_BringUpCore()
{
    static char capture[65536];
    Com_StartPrintCapture(capture, sizeof(capture), Bench_DiscardPrint);
    Z_SetupSmallZone();
    Cvar_Setup();
    Cbuf_Setup();
    Z_SetupMainZone();
}
