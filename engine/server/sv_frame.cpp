// The server frame: fixed game steps, the listen-server pause, the wrap guard, pings and
// timeouts.
#include "engine/server/server.h"
#include "engine/server/server_local.h"

#include "engine/core/cmd.h"
#include "engine/core/common.h"
#include "engine/core/cvar.h"
#include "engine/core/net/net.h"
#include "engine/core/print.h"
#include "engine/core/vm/vm.h"
#include "engine/platform/sys_public.h"
#include "engine/shared/k_string.h"

constexpr int SERVER_TIME_WRAP = 0x70000000;
constexpr int SNAPSHOT_COUNTER_WRAP = 0x7ffffffe;
constexpr int MAX_TIMEOUT_FRAMES = 5;
constexpr int UNMEASURED_PING = 999;

// Pausing is granted only while at most one human is connected; bots do not count. A second human
// lifts a pause already in force.
static int SV_PauseWanted()
{
    if (!com_clPaused->integer)
        return 0;
    int humans = 0;
    for (int i = 0; i < svs.clientCount; i++)
    {
        const server_client_t *cl = &svs.clients[i];
        if (cl->state >= CS_CONNECTED && cl->netchan.remoteAddress.type != ADDR_BOT)
            humans++;
    }
    if (humans > 1)
    {
        if (com_svPaused->integer)
            Cvar_Assign("sv_paused", "0", true);
        return 0;
    }
    if (!com_svPaused->integer)
        Cvar_Assign("sv_paused", "1", true);
    return 1;
}

// Milliseconds of level time per game frame; corrects sv_fps and timescale that would give
// none.
static int SV_FrameStep()
{
    // Must precede the division below, which would fail on 0.
    if (sv_fps->integer < 1)
        Cvar_Assign("sv_fps", "10", true);
    // 20 frames at timescale 1 give 50 ms, and at 0.5 give 25. At 0.01 the step would truncate to
    // 0 and the caller's loop would never finish, so timescale is raised to 0.02 and the step is
    // 1.
    int step = (int)((1000 / sv_fps->integer) * com_timescale->value);
    if (step < 1)
    {
        Cvar_Assign("timescale", Com_FormatTemp("%f", sv_fps->integer / 1000.0f), true);
        step = 1;
    }
    return step;
}

// What one frame adds to its client's ping sums.
static void SV_CountFrame(server_client_t *cl, const snap_frame_t *frame, int sign)
{
    if (frame->messageAcked <= 0)
        return;
    cl->pingTotal += sign * (frame->messageAcked - frame->messageSent);
    cl->pingFrames += sign;
}

// Takes the frame's old share out of the sums before overwriting it, then adds the new one.
// Changing either time directly would leave pingTotal and pingFrames out of step with the frames.
void SV_SetFrameTimes(server_client_t *cl, snap_frame_t *frame, int sent, int acked)
{
    SV_CountFrame(cl, frame, -1);
    frame->messageSent = sent;
    frame->messageAcked = acked;
    SV_CountFrame(cl, frame, 1);
}

static void SV_ComputePings()
{
    for (int i = 0; i < svs.clientCount; i++)
    {
        server_client_t *cl = &svs.clients[i];
        if (cl->state != CS_ACTIVE || !cl->gentity)
        {
            cl->ping = UNMEASURED_PING;
            continue;
        }
        if (cl->gentity->r.svFlags & SVF_BOTCLIENT)
        {
            cl->ping = 0;
            continue;
        }
        // The average over acknowledged frames: 180 ms over 3 frames is 60. With none acknowledged
        // it stays at 999, which also avoids dividing by zero.
        cl->ping = cl->pingFrames ? cl->pingTotal / cl->pingFrames : UNMEASURED_PING;
        if (cl->ping >= 1000)
            cl->ping = UNMEASURED_PING;
        pl_state_t *ps = SV_PlayerStateAt(i);
        if (ps)
            ps->ping = cl->ping;
    }
}

static void SV_ExpireClients()
{
    int dropPoint = svs.time - 1000 * sv_timeout->integer;
    int zombiePoint = svs.time - 1000 * sv_zombietime->integer;
    for (int i = 0; i < svs.clientCount; i++)
    {
        server_client_t *cl = &svs.clients[i];
        // A packet time ahead of the clock would postpone the timeout, so it is pulled back to
        // now.
        if (cl->lastPacketTime > svs.time)
            cl->lastPacketTime = svs.time;
        if (cl->state == CS_ZOMBIE && cl->lastPacketTime < zombiePoint)
        {
            Com_PrintDeveloperMessage("Going from CS_ZOMBIE to CS_FREE for client %d\n", i);
            cl->state = CS_FREE;
            continue;
        }
        if (cl->state >= CS_CONNECTED && cl->lastPacketTime < dropPoint)
        {
            // The client goes on the sixth late frame in a row, so a single long stall of the
            // server does not drop it. One frame in time resets the count.
            if (++cl->timeoutCount > MAX_TIMEOUT_FRAMES)
            {
                SV_RemoveClient(cl, "timed out");
                cl->state = CS_FREE;
            }
            continue;
        }
        cl->timeoutCount = 0;
    }
}

// Restarts the map before a clock or the snapshot counter wraps; true when it did.
static bool SV_GuardWrap()
{
    const char *reason = nullptr;
    // The time limit is about 21.7 days in milliseconds. The counter test subtracts on the right
    // because adding on the left could itself overflow.
    if (svs.time > SERVER_TIME_WRAP)
        reason = "Restarting server due to time wrapping";
    else if (svs.nextSnapshotEntities >= SNAPSHOT_COUNTER_WRAP - svs.numSnapshotEntities)
        reason = "Restarting server due to numSnapshotEntities wrapping";
    if (!reason)
        return false;
    char map[MAX_STRING_CHARS];
    // Copied first, so the map name does not depend on the cvar surviving the shutdown.
    K_strncpyz(map, sv_mapname->string, sizeof(map));
    SV_ShutdownWithMessage(reason);
    Cbuf_AddText(Com_FormatTemp("map %s\n", map));
    return true;
}

void SV_RunFrame(int msec)
{
    if (!sv_killserver) // the server was never set up (core tests run frames without it)
        return;
    if (sv_killserver->integer)
    {
        SV_ShutdownWithMessage("Server was killed");
        Cvar_Assign("sv_killserver", "0", true);
        return;
    }
    if (!com_svRunning->integer)
    {
        if (com_dedicated->integer)
            NET_IdleWait(-1);
        return;
    }
    if (SV_PauseWanted())
        return;

    int step = SV_FrameStep();
    // With a step of 50, two calls of 30 ms leave 30 and then 60: a dedicated server waits out 20
    // ms after the first, runs one step on the second and keeps 10.
    sv.timeResidual += msec;
    if (!com_dedicated->integer)
        SV_RunBotFrame(sv.time + sv.timeResidual);
    if (com_dedicated->integer && sv.timeResidual < step)
    {
        NET_IdleWait(step - sv.timeResidual);
        return;
    }
    if (SV_GuardWrap())
        return;
    if (sv.restartTime && sv.time >= sv.restartTime)
    {
        // Cleared before the command is queued, so the following frame does not queue it again.
        sv.restartTime = 0;
        Cbuf_AddText("map_restart 0\n");
        return;
    }
    // The flag gathers changes between frames, so several cvar changes lead to one rebuilt config
    // string.
    if (cvar_changedFlags & CVAR_SERVERINFO)
    {
        SV_SetConfigstring(CS_SERVERINFO, Cvar_BuildInfo(CVAR_SERVERINFO));
        cvar_changedFlags &= ~CVAR_SERVERINFO;
    }
    if (cvar_changedFlags & CVAR_SYSTEMINFO)
    {
        SV_SetConfigstring(CS_SYSTEMINFO, Cvar_BuildInfoBig(CVAR_SYSTEMINFO));
        cvar_changedFlags &= ~CVAR_SYSTEMINFO;
    }

    int startTime = com_speeds->integer ? Sys_MsecClock() : 0;
    SV_ComputePings();
    if (com_dedicated->integer)
        SV_RunBotFrame(sv.time);
    // After a long frame several steps run in a row, each with its own time, so the game sees a
    // constant step. A listen server may get here with less than one step and run none.
    while (sv.timeResidual >= step)
    {
        sv.timeResidual -= step;
        svs.time += step;
        sv.time += step;
        VM_Call(gvm, GAME_RUN_FRAME, sv.time);
    }
    if (com_speeds->integer)
        com_gameFrameMsec = Sys_MsecClock() - startTime;

    SV_ExpireClients();
    SV_ApplyHeldUserinfo();
    SV_SendAllClients();
    SV_HeartbeatMasters();
}
