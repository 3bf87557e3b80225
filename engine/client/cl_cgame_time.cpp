// The server time the cgame draws: entering the active state, the per-frame advance and the
// retuning of the delta between server and client clocks.
#include "engine/client/cl_cgame.h"

#include <cstdlib>

#include "engine/client/client_local.h"
#include "engine/core/cmd.h"
#include "engine/core/cvar.h"
#include "engine/core/error.h"
#include "engine/core/print.h"
#include "engine/platform/sys_public.h"

// Turns the local clock into the server time that is drawn: cls.realtime plus cl.serverTimeDelta,
// less the user's nudge. CL_SetCGameTime waits for a first usable snapshot, advances the time
// without letting it run backwards, then corrects the delta if new snapshots came in. In demo
// playback the correction is skipped, and messages are read from the file until the latest
// snapshot lies ahead of the drawn time.
constexpr int CL_EXTRAPOLATE_MARGIN_MSEC = 5;

static void CL_EnterActiveState()
{
    if (cl.snap.snapFlags & SNAPFLAG_NOT_ACTIVE)
        return;
    cls.state = CLS_ACTIVE;
    cl.serverTimeDelta = cl.snap.serverTime - cls.realtime;
    cl.oldServerTime = cl.snap.serverTime;
    clc.timeDemoBaseTime = cl.snap.serverTime;
    const char *action = Cvar_StringValue("activeAction");
    if (action[0])
    {
        Cbuf_AddText(action);
        Cvar_ForceSet("activeAction", "");
    }
}

// Drift is the gap between the stored delta and the one the newest snapshot implies. A large drift
// replaces the delta outright, a medium one is halved (1000 against 1100 gives 1050), and a small
// one moves it by 1 or 2 msec.
static void CL_RetuneServerTimeDelta()
{
    cl.newSnapshots = 0;
    if (clc.demoplaying)
        return;
    bool show = Cvar_IntValue("cl_showTimeDelta") != 0;
    int newDelta = cl.snap.serverTime - cls.realtime;
    int drift = abs(newDelta - cl.serverTimeDelta);
    if (drift > CL_DELTA_RESET_MSEC)
    {
        cl.serverTimeDelta = newDelta;
        // oldServerTime moves too, or the clamp in CL_SetCGameTime would hold the time at its old
        // value after a jump back.
        cl.oldServerTime = cl.serverTime = cl.snap.serverTime;
        if (show)
            Com_PrintMessage("<RESET> ");
    }
    else if (drift > CL_DELTA_FAST_MSEC)
    {
        if (show)
            Com_PrintMessage("<FAST> ");
        cl.serverTimeDelta = (cl.serverTimeDelta + newDelta) >> 1;
    }
    else
    {
        // small drift: slide slowly, and only at normal speed (or paused)
        float timescale = Cvar_FloatValue("timescale");
        if (timescale == 0.0f || timescale == 1.0f)
        {
            // The delta creeps up 1 msec per retune until a frame comes too close to the newest
            // snapshot, then falls back 2, so the drawn time settles just behind the data.
            if (cl.extrapolatedSnapshot)
            {
                cl.extrapolatedSnapshot = 0;
                cl.serverTimeDelta -= 2;
            }
            else
            {
                cl.serverTimeDelta++;
            }
        }
    }
    if (show)
        Com_PrintMessage("%i ", cl.serverTimeDelta);
}

// The primed state waits for the first snapshot; false while the client is not active.
static bool CL_PrimeOrActive()
{
    if (cls.state == CLS_ACTIVE)
        return true;
    if (cls.state != CLS_PRIMED)
        return false;
    if (clc.demoplaying)
    {
        if (!clc.firstDemoFrameSkipped)
        {
            clc.firstDemoFrameSkipped = 1; // the first frame's time includes loading
            return false;
        }
        CL_ReadDemoMessage();
    }
    if (cl.newSnapshots)
    {
        cl.newSnapshots = 0;
        CL_EnterActiveState();
    }
    return cls.state == CLS_ACTIVE;
}

void CL_SetCGameTime()
{
    if (!CL_PrimeOrActive())
        return;
    if (!cl.snap.valid)
        Com_RaiseError(ERR_DROP, "CL_SetCGameTime: !cl.snap.valid");
    if (Cvar_IntValue("sv_paused") && CL_PausedOrChanging() && Cvar_IntValue("sv_running"))
        return;
    if (cl.snap.serverTime < cl.oldFrameServerTime)
        Com_RaiseError(ERR_DROP, "cl.snap.serverTime < cl.oldFrameServerTime");
    cl.oldFrameServerTime = cl.snap.serverTime;

    if (!clc.demoplaying || !Cvar_IntValue("cl_freezeDemo"))
    {
        int nudge = Cvar_IntValue("cl_timeNudge");
        nudge = nudge < -CL_TIME_NUDGE_LIMIT  ? -CL_TIME_NUDGE_LIMIT
                : nudge > CL_TIME_NUDGE_LIMIT ? CL_TIME_NUDGE_LIMIT
                                              : nudge;
        cl.serverTime = cls.realtime + cl.serverTimeDelta - nudge;
        if (cl.serverTime < cl.oldServerTime)
            cl.serverTime = cl.oldServerTime; // never backwards
        cl.oldServerTime = cl.serverTime;
        // With a snapshot at 10000 this trips from 9995 on. The nudge is left out, so cl_timeNudge
        // does not steer the delta.
        if (cls.realtime + cl.serverTimeDelta >= cl.snap.serverTime - CL_EXTRAPOLATE_MARGIN_MSEC)
            cl.extrapolatedSnapshot = 1;
    }
    if (cl.newSnapshots)
        CL_RetuneServerTimeDelta();
    if (!clc.demoplaying)
        return;

    if (Cvar_IntValue("timedemo"))
    {
        if (!clc.timeDemoStart)
            clc.timeDemoStart = Sys_MsecClock();
        clc.timeDemoFrames++;
        cl.serverTime = clc.timeDemoBaseTime + clc.timeDemoFrames * CL_TIMEDEMO_FRAME_MSEC;
    }
    while (cl.serverTime >= cl.snap.serverTime)
    {
        CL_ReadDemoMessage();
        // Reading may end the demo, and CL_DropConnection then zeroes both times; 0 >= 0 would
        // keep this loop running.
        if (cls.state != CLS_ACTIVE)
            return;
    }
}
