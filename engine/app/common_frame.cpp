// Com_RunFrame: one engine frame, its frame time and the per-frame statistics.
#include "engine/app/app.h"
#include "engine/core/common.h"
#include "engine/core/cmd.h"
#include "engine/core/cmdline.h"
#include "engine/core/cvar.h"
#include "engine/core/error.h"
#include "engine/core/events.h"
#include "engine/client/client.h"
#include "engine/core/cm/cm.h"
#include "engine/server/server.h"
#include "engine/core/print.h"
#include "engine/platform/sys_public.h"

// Runs one engine frame: it waits until enough time has passed, runs the queued commands, then
// steps the server and, unless dedicated, the client by the same number of msec. The raw time is
// the event clock less com_lastFrameTime, and Com_AdjustFrameMsec turns it into that step. An
// error that unwinds drops the rest of the frame, and the next call starts again.
constexpr int FRAME_LIMIT_WITH_SERVER = 200; // a listen server never takes a longer step
constexpr int FRAME_LIMIT = 5000;
constexpr int HITCH_WARNING_MSEC = 500;

// A fixed time wins over the timescale: 16 msec at timescale 0.5 gives 8, but with com_fixedtime
// at 50 it gives 50. A timescale of 0 yields 0 only in camera mode; otherwise the time passes
// unscaled.
int Com_AdjustFrameMsec(int msec)
{
    float timescale = com_timescale->value;
    if (com_fixedtime->integer)
        msec = com_fixedtime->integer;
    else if (timescale != 0)
        msec = (int)(msec * timescale);
    else if (com_cameraMode->integer)
        msec = 0;
    // Scaling can truncate to nothing, as 1 msec at 0.5 does, so the step is raised to 1 to keep
    // time moving.
    if (msec < 1 && timescale != 0)
        msec = 1;

    int limit;
    if (com_dedicated->integer)
    {
        limit = FRAME_LIMIT;
        if (com_svRunning->integer && msec > HITCH_WARNING_MSEC)
            Com_PrintMessage("Hitch warning: %i msec frame time\n", msec);
    }
    else
    {
        // With a local server running, a 300 msec frame is cut to 200; without one it passes
        // whole.
        limit = com_svRunning->integer ? FRAME_LIMIT_WITH_SERVER : FRAME_LIMIT;
    }
    return msec < limit ? msec : limit;
}

static int Com_MinimumFrameMsec()
{
    if (com_dedicated->integer || com_maxfps->integer <= 0 || com_timedemo->integer)
        return 1;
    // The division drops the fraction: 85 frames a second gives 11 msec, and a rate above 1000
    // gives 0, which means no wait.
    return 1000 / com_maxfps->integer;
}

// A change of the latched "dedicated" takes effect here: the client starts or stops.
static void Com_ApplyDedicatedChange()
{
    if (!com_dedicated->modified)
        return;
    // This call takes up the latched value, so the test of com_dedicated->integer has to come
    // after it.
    Cvar_Get("dedicated", "0", 0);
    com_dedicated->modified = false;
    if (!com_dedicated->integer)
    {
        CL_Initialize();
        Sys_ShowConsole(com_viewlog->integer, false);
    }
    else
    {
        CL_Shutdown();
        Sys_ShowConsole(1, true);
    }
}

static void Com_RunFrameBody()
{
    Com_SaveConfigIfChanged();
    if (com_viewlog->modified)
    {
        if (!com_dedicated->value)
            Sys_ShowConsole(com_viewlog->integer, false);
        com_viewlog->modified = false;
    }

    int t0 = 0, t1 = 0, t2 = 0, t3 = 0, t4 = 0;
    if (com_speeds->integer)
        t0 = Sys_MsecClock();

    int minimum = Com_MinimumFrameMsec();
    int rawMsec;
    do
    {
        com_frameClock = Com_EventLoop();
        // If the clock has gone back, the elapsed time becomes 0 instead of negative.
        if (com_lastFrameTime > com_frameClock)
            com_lastFrameTime = com_frameClock;
        rawMsec = com_frameClock - com_lastFrameTime;
    } while (rawMsec < minimum);
    // Commands run before the time is adjusted, so a new timescale already counts in this frame.
    Cbuf_RunBuffer();

    if (com_vectorUnit->modified)
    {
        Com_CheckVectorUnit();
        com_vectorUnit->modified = false;
    }

    com_lastFrameTime = com_frameClock;
    com_frameMsec = rawMsec;
    int msec = Com_AdjustFrameMsec(rawMsec);

    if (com_speeds->integer)
        t1 = Sys_MsecClock();
    SV_RunFrame(msec);

    // Placed between server and client so that a client started here runs in this same frame and a
    // stopped one is not called.
    Com_ApplyDedicatedChange();

    if (!com_dedicated->integer)
    {
        if (com_speeds->integer)
            t2 = Sys_MsecClock();
        // Packets the server just sent reach the client without a frame of delay.
        Com_EventLoop();
        Cbuf_RunBuffer();
        if (com_speeds->integer)
            t3 = Sys_MsecClock();
        CL_RunFrame(msec);
        if (com_speeds->integer)
            t4 = Sys_MsecClock();
    }

    if (com_speeds->integer)
    {
        // The sv and cl columns leave out the game, front-end and back-end times, which have their
        // own columns; ev adds up both event passes.
        Com_PrintMessage("frame:%i all:%3i sv:%3i ev:%3i cl:%3i gm:%3i rf:%3i bk:%3i\n", com_frameNumber,
                         t4 - t1, t2 - t1 - com_gameFrameMsec, (t1 - t0) + (t3 - t2),
                         t4 - t3 - com_frontEndMsec - com_backEndMsec, com_gameFrameMsec, com_frontEndMsec,
                         com_backEndMsec);
    }
    if (com_showtrace->integer)
    {
        int traces = 0, brushTraces = 0, patchTraces = 0, points = 0;
        CM_TakeTraceCounters(&traces, &brushTraces, &patchTraces, &points);
        Com_PrintMessage("%4i traces  (%ib %ip) %4i points\n", traces, brushTraces, patchTraces, points);
    }
    com_frameNumber++;
}

void Com_RunFrame()
{
    // Declared outside the try so that the scope ends only after the handler has caught the
    // unwind.
    com_recovery_scope_t recovery;
    try
    {
        Com_RunFrameBody();
    }
    catch (const com_unwind_t &)
    {
        // A non-fatal error abandoned the frame; the end of the recovery scope runs its
        // shutdowns, and the next call starts a fresh frame.
    }
}
