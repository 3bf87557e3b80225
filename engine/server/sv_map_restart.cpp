// "map_restart": the current map restarted in place (or after a warm-up delay) without a
// new level load, the clients kept.
#include "engine/server/server_local.h"

#include <cstdlib>

#include "engine/core/cmd.h"
#include "engine/core/common.h"
#include "engine/core/cvar.h"
#include "engine/core/print.h"
#include "engine/core/vm/vm.h"
#include "engine/shared/k_string.h"

// Restarts the game module on the map already loaded, either at once or by setting a time for it.
// SV_MapRestart_f first rules out repeated requests, then handles the delay, then hands over to
// SV_StartLevel if a changed cvar needs a full start. Otherwise it restarts the module, runs
// settling frames and has SV_ReconnectAfterRestart bring the clients back.
constexpr int DEFAULT_RESTART_DELAY_SEC = 5;

// Runs the module's connect for every kept client again; a refusal drops the client.
static void SV_ReconnectAfterRestart(int delay)
{
    for (int i = 0; i < svs.clientCount; i++)
    {
        server_client_t *cl = &svs.clients[i];
        if (cl->state < CS_CONNECTED)
            continue;
        // Queued before the connect call, so it precedes any command the module queues for this
        // client while connecting.
        SV_QueueReliableCommand(cl, "map_restart\n");
        bool isBot = cl->netchan.remoteAddress.type == ADDR_BOT;
        intptr_t denied = VM_Call(gvm, GAME_CLIENT_CONNECT, i, 0, isBot);
        if (denied)
        {
            SV_RemoveClient(cl, VM_ResolveString(denied));
            Com_PrintMessage("SV_MapRestart_f(%d): dropped client %i - denied!\n", delay, i);
            continue;
        }
        // Humans and bots alike return straight to the world, unlike a full level start, where
        // humans go back to CS_CONNECTED.
        cl->state = CS_ACTIVE;
        SV_EnterWorld(cl, &cl->lastUsercmd);
    }
}

void SV_MapRestart_f()
{
    if (sv.serverId == com_frameClock)
        return; // already restarted in this frame
    if (!SV_RequireRunning())
        return;
    // A restart is already scheduled, and its time stands.
    if (sv.restartTime)
        return;

    // At sv.time 20000, "map_restart 10" schedules 30000; an argument of 0, or a nonzero
    // g_doWarmup, skips the wait.
    int delay = Cmd_ArgCount() > 1 ? atoi(Cmd_ArgAt(1)) : DEFAULT_RESTART_DELAY_SEC;
    if (delay && !Cvar_IntValue("g_doWarmup"))
    {
        sv.restartTime = sv.time + delay * 1000;
        SV_SetConfigstring(CS_WARMUP, Com_FormatTemp("%i", sv.restartTime));
        return;
    }

    if (sv_maxclients->modified || sv_gametype->modified)
    {
        Com_PrintMessage("variable change -- restarting.\n");
        char map[MAX_STRING_CHARS];
        K_strncpyz(map, sv_mapname->string, sizeof(map));
        SV_StartLevel(map, false);
        return;
    }

    svs.snapFlagServerBit ^= SNAPFLAG_BIT_LEVEL;
    // Besides marking the restart, the new id stops a second one in the same frame.
    sv.serverId = com_frameClock;
    Cvar_Assign("sv_serverid", Com_FormatTemp("%i", sv.serverId), true);
    sv.state = SERVER_LOADING;
    sv.restarting = 1;
    SV_RestartGameModule();
    for (int i = 0; i < 3; i++)
        SV_RunSettlingFrame();
    sv.state = SERVER_RUNNING;
    sv.restarting = 0;

    SV_ReconnectAfterRestart(delay);
    SV_RunSettlingFrame();
}
