// Operator commands: loading a map, the status table, the info strings and stopping the
// server.
#include "engine/server/server_local.h"

#include <cstring>

#include "engine/core/cmd.h"
#include "engine/core/common.h"
#include "engine/core/cvar.h"
#include "engine/core/fs.h"
#include "engine/core/net/net.h"
#include "engine/core/print.h"
#include "engine/server/server.h"
#include "engine/shared/info.h"
#include "engine/shared/k_string.h"

// Ties operator words to handlers: SV_RegisterCommands walks two tables and registers each row,
// the second only on a dedicated server. One map loader serves four words and picks cheats, bot
// removal and game type from the word it was called by. The status table asks SV_RequireRunning
// before it reads the client slots, while the two info printers build their text from cvars and
// make no such check.
static void SV_MapCommand()
{
    const char *map = Cmd_ArgAt(1);
    char path[MAX_STRING_CHARS];
    Com_sprintf(path, sizeof(path), "maps/%s.bsp", map);
    // The null buffer asks only whether the file exists. A missing map is refused here, before a
    // cvar changes or the running level is touched.
    if (FS_ReadFile(path, nullptr) == -1)
    {
        Com_PrintMessage("Can't find map %s\n", path);
        return;
    }
    char name[MAX_STRING_CHARS];
    K_strncpyz(name, map, sizeof(name));
    const char *command = Cmd_ArgAt(0);
    Cvar_Get("g_gametype", "0", CVAR_SERVERINFO | CVAR_USERINFO | CVAR_LATCH);

    bool cheats, killBots;
    // Two letters are enough to catch both spmap and spdevmap. With "spmap" cheats is false and
    // killBots true; "spdevmap" and "devmap" set both, and "map" clears both.
    if (!K_CompareNoCaseN(command, "sp", 2))
    {
        Cvar_Assign("g_gametype", "2", true);
        Cvar_Assign("g_doWarmup", "0", true);
        Cvar_SetAsUser("sv_maxclients", "8");
        cheats = !K_CompareNoCase(command, "spdevmap");
        killBots = true;
    }
    else
    {
        cheats = killBots = !K_CompareNoCase(command, "devmap");
        // Game type 2 is what the sp words set, so a plain map or devmap after one of them goes
        // back to 0, while other game types are kept.
        if (sv_gametype->integer == 2)
            Cvar_Assign("g_gametype", "0", true);
    }
    SV_StartLevel(name, killBots);
    Cvar_Assign("sv_cheats", cheats ? "1" : "0", true);
}

bool SV_RequireRunning()
{
    if (com_svRunning->integer)
        return true;
    Com_PrintMessage("Server is not running.\n");
    return false;
}

// Pads the console column to width characters after text of length printed.
static void SV_PadColumn(int printed, int width)
{
    for (int i = printed; i < width; i++)
        Com_PrintMessage(" ");
}

static void SV_StatusCommand()
{
    if (!SV_RequireRunning())
        return;
    Com_PrintMessage("map: %s\n", sv_mapname->string);
    Com_PrintMessage("num score ping name            lastmsg address               kport rate\n");
    Com_PrintMessage("--- ----- ---- --------------- ------- --------------------- ----- -----\n");
    for (int i = 0; i < svs.clientCount; i++)
    {
        const server_client_t *cl = &svs.clients[i];
        if (cl->state == CS_FREE)
            continue;
        const pl_state_t *ps = SV_PlayerStateAt(i);
        Com_PrintMessage("%3i %5i ", i, ps ? ps->persistant[0] : 0);
        // Both words take five characters with their space, the same as "%4i ", and the cap at
        // 9999 keeps the number within its four digits, so the columns after it stay aligned.
        if (cl->state == CS_CONNECTED)
            Com_PrintMessage("CNCT ");
        else if (cl->state == CS_ZOMBIE)
            Com_PrintMessage("ZMBI ");
        else
            Com_PrintMessage("%4i ", cl->ping < 9999 ? cl->ping : 9999);
        Com_PrintMessage("%s^7", cl->name);
        // The width comes from K_PrintableLength, not from the byte count, because padding must
        // follow what shows on the console. A name of 16 or more gets no padding.
        SV_PadColumn(K_PrintableLength(cl->name), 16);
        Com_PrintMessage("%7i ", svs.time - cl->lastPacketTime);
        const char *address = NET_FormatAddress(cl->netchan.remoteAddress);
        Com_PrintMessage("%s", address);
        SV_PadColumn((int)strlen(address), 22);
        Com_PrintMessage("%5i", cl->netchan.kport);
        Com_PrintMessage(" %5i", cl->rate);
        Com_PrintMessage("\n");
    }
    Com_PrintMessage("\n");
}

static void SV_ServerInfoCommand()
{
    Com_PrintMessage("Server info settings:\n");
    Info_PrintPairs(Cvar_BuildInfo(CVAR_SERVERINFO));
}

static void SV_SystemInfoCommand()
{
    Com_PrintMessage("System info settings:\n");
    Info_PrintPairs(Cvar_BuildInfo(CVAR_SYSTEMINFO));
}

static void SV_KillServerCommand()
{
    SV_ShutdownWithMessage("killserver");
}

struct server_command_row_t
{
    const char *name;
    command_handler_t handler;
};

// The four map words share one handler, which reads argument 0 to tell them apart; renaming a row
// therefore also means changing the comparisons in SV_MapCommand.
static const server_command_row_t sv_commandTable[] = {
    {"heartbeat", SV_HeartbeatSoon},
    {"kick", SV_KickCommand},
    {"clientkick", SV_KickSlotCommand},
    {"status", SV_StatusCommand},
    {"serverinfo", SV_ServerInfoCommand},
    {"systeminfo", SV_SystemInfoCommand},
    {"dumpuser", SV_DumpUserCommand},
    {"map_restart", SV_MapRestart_f},
    {"sectorlist", SV_PrintAreaNodes},
    {"map", SV_MapCommand},
    {"devmap", SV_MapCommand},
    {"spmap", SV_MapCommand},
    {"spdevmap", SV_MapCommand},
    {"killserver", SV_KillServerCommand},
};

// Console chat only where no local player could type it himself.
static const server_command_row_t sv_dedicatedCommandTable[] = {
    {"say", SV_ConsoleSayCommand},
    {"tell", SV_ConsoleTellCommand},
};

void SV_RegisterCommands()
{
    for (const server_command_row_t &row : sv_commandTable)
        Cmd_AddCommand(row.name, row.handler);
    if (!com_dedicated->integer)
        return;
    for (const server_command_row_t &row : sv_dedicatedCommandTable)
        Cmd_AddCommand(row.name, row.handler);
}
