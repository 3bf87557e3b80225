// The cgame module's start and stop, the module calls the client makes, and the user
// commands, snapshots, server commands and config strings handed to it.
#include "engine/client/cl_cgame.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "engine/client/client.h"
#include "engine/client/client_local.h"
#include "engine/client/console.h"
#include "engine/client/keys.h"
#include "engine/core/cmd.h"
#include "engine/core/cvar.h"
#include "engine/core/error.h"
#include "engine/core/print.h"
#include "engine/core/zone.h"
#include "engine/platform/sys_public.h"
#include "engine/shared/info.h"
#include "engine/shared/k_string.h"

// Set by CL_InitCGame and cleared by CL_StopCGame. The call wrappers below test it, so input or
// drawing that comes while no module is loaded has no effect.
vm_t *cgvm;
char cl_cgameMapPath[CL_CGAME_MAP_PATH];

// Started by "bcs0", extended by "bcs1" and closed by "bcs2" in CL_HandleServerCommand, so it
// keeps its text between server commands.
static char cl_bigConfigString[BIG_INFO_STRING]; // a config string arriving in pieces

void CL_InitCGame()
{
    int start = Sys_MsecClock();
    Con_Dismiss();
    // The map name comes from the serverinfo config string, so the gamestate must have been filled
    // in before the module is started.
    const char *info = cl.gameState.stringData + cl.gameState.stringOffsets[CS_SERVERINFO];
    Com_sprintf(cl_cgameMapPath, sizeof(cl_cgameMapPath), "maps/%s.bsp", Info_ValueForKey(info, "mapname"));

    // On a pure server the vm_cgame setting is ignored and the compiled mode is forced.
    int mode = cl.pureServer ? VMI_COMPILED : Cvar_IntValue("vm_cgame");
    cgvm = VM_Create("cgame", CL_CgameTrapDispatch, mode);
    if (!cgvm)
        Com_RaiseError(ERR_DROP, "VM_Create on cgame failed");
    // Set before CG_INIT because the module makes system calls while it loads, and the client must
    // count as loading during them.
    cls.state = CLS_LOADING;
    // The module starts from these two sequence numbers, so it knows which server commands were
    // already carried out before it was loaded.
    VM_Call(cgvm, CG_INIT, clc.serverMessageSequence, clc.lastExecutedServerCommand, clc.clientNum);
    // Comes after CG_INIT so that cheat variables the module registers there are reset as well.
    if (!clc.demoplaying && !cl.serverCheats)
        Cvar_ResetCheatVars();

    cls.state = CLS_PRIMED;
    Com_PrintMessage("CL_InitCGame: %5.2f seconds\n", (Sys_MsecClock() - start) / 1000.0);
    // The renderer table may leave this entry empty.
    if (cls.re.FinishRegistration)
        cls.re.FinishRegistration();
    if (!Sys_IsMemoryLow())
        Com_TouchMemory();
    Con_ResetNotifyTimes();
}

// Clears the key catcher bit and the started flag even when no module is loaded. A second call
// then stops at the null test.
void CL_StopCGame()
{
    Key_SetCatcher(Key_GetCatcher() & ~KEYCATCH_CGAME);
    cls.cgameStarted = 0;
    if (!cgvm)
        return;
    // The module must get its shutdown call while its image still exists; the handle is cleared
    // last so that later wrapper calls see that nothing runs.
    VM_Call(cgvm, CG_SHUTDOWN);
    VM_Release(cgvm);
    cgvm = nullptr;
}

int CL_CGameConsoleCommand()
{
    return cgvm ? (int)VM_Call(cgvm, CG_CONSOLE_COMMAND) : 0;
}

void CL_DrawCGameFrame(int stereo)
{
    if (!cgvm)
        return;
    VM_Call(cgvm, CG_DRAW_ACTIVE_FRAME, cl.serverTime, stereo, clc.demoplaying);
    VM_SetTraceLevel(0);
}

int CL_CGameChatTarget()
{
    // -1 stands for nobody, because 0 is a valid client number.
    return cgvm ? (int)VM_Call(cgvm, CG_CHAT_TARGET) : -1;
}

int CL_CGameAttackerTarget()
{
    return cgvm ? (int)VM_Call(cgvm, CG_ATTACKER_TARGET) : -1;
}

void CL_CGameKeyEvent(int key, int down)
{
    if (cgvm)
        VM_Call(cgvm, CG_KEY_EVENT, key, down);
}

void CL_CGameMouseEvent(int dx, int dy)
{
    if (cgvm)
        VM_Call(cgvm, CG_MOUSE_EVENT, dx, dy);
}

void CL_CGameEventHandling(int type)
{
    if (cgvm)
        VM_Call(cgvm, CG_EVENT_HANDLING, type);
}

int CL_GetUserCmd(int number, user_command_t *out)
{
    // A number ahead of the newest command is an error in the module and drops the game, unlike
    // one that is merely too old.
    if (number > cl.cmdNumber)
        Com_RaiseError(ERR_DROP, "CL_GetUserCmd: %i >= %i", number, cl.cmdNumber);
    // With a ring of 64 and cmdNumber 100, command 36 is gone and 37 is the oldest still served.
    // The 64-bit subtraction cannot wrap around.
    if ((int64_t)number <= (int64_t)cl.cmdNumber - CL_CMD_BACKUP)
        return 0; // cycled out of the ring
    *out = cl.cmds[number & CL_CMD_MASK];
    return 1;
}

int CL_GetSnapshot(int number, cg_snapshot_t *out)
{
    if (number > cl.snap.messageNum)
        Com_RaiseError(ERR_DROP, "CL_GetSnapshot: snapshotNumber > cl.snapshot.messageNum");
    // the module's number is any int: the distance is taken in 64 bits
    if ((int64_t)cl.snap.messageNum - number >= CL_PACKET_BACKUP)
        return 0;
    // Masking picks the ring entry, which relies on the ring size being a power of two.
    const client_snap_t *snap = &cl.snapshots[number & CL_PACKET_MASK];
    // Snapshots share one ring of entities. With 2048 entries and a snapshot starting at 1000, it
    // can be read while parseEntitiesNum is at most 3047; at 3048 its first entity may be
    // replaced.
    if (!snap->valid || cl.parseEntitiesNum - snap->parseEntitiesNum >= CL_MAX_PARSE_ENTITIES)
        return 0; // its entities were overwritten since
    // Every refusal returns before this point, so on a result of 0 the module's record is left as
    // it was.
    out->snapFlags = snap->snapFlags;
    out->ping = snap->ping;
    out->serverTime = snap->serverTime;
    memcpy(out->areamask, snap->areamask, sizeof(out->areamask));
    out->ps = snap->ps;
    int count = snap->numEntities < 0 ? 0 : snap->numEntities;
    if (count > CG_MAX_ENTITIES_IN_SNAPSHOT)
    {
        Com_PrintDeveloperMessage("CL_GetSnapshot: truncated %i entities to %i\n", count,
                                  CG_MAX_ENTITIES_IN_SNAPSHOT);
        count = CG_MAX_ENTITIES_IN_SNAPSHOT;
    }
    out->numEntities = count;
    // The mask wraps the run of entities: in a ring of 2048, one that starts at 2046 reads 2046,
    // 2047, 0, 1 and so on.
    for (int i = 0; i < count; i++)
        out->entities[i] = cl.parseEntities[(snap->parseEntitiesNum + i) & (CL_MAX_PARSE_ENTITIES - 1)];
    out->serverCommandSequence = snap->serverCommandNum;
    return 1;
}

void CL_ApplyConfigString()
{
    int index = atoi(Cmd_ArgAt(1));
    if (index < 0 || index >= MAX_CONFIGSTRINGS)
        Com_RaiseError(ERR_DROP, "configstring > MAX_CONFIGSTRINGS");
    const char *text = Cmd_JoinArgsFrom(2);
    // Unchanged text skips both the rebuild and the system info step at the end.
    if (!strcmp(cl.gameState.stringData + cl.gameState.stringOffsets[index], text))
        return;

    // the pool is rebuilt in index order with the new text in its place
    static game_state_t old;
    // The copy must come before the memset, as all the other strings are read back from it.
    old = cl.gameState;
    memset(&cl.gameState, 0, sizeof(cl.gameState));
    cl.gameState.dataCount = 1; // byte 0 is the empty string
    for (int i = 0; i < MAX_CONFIGSTRINGS; i++)
    {
        const char *string = i == index ? text : old.stringData + old.stringOffsets[i];
        // An empty string takes no space: its offset stays 0, which points at the empty string in
        // byte 0.
        if (!string[0])
            continue;
        int length = (int)strlen(string);
        // The terminator is counted too: with dataCount 10, a text of 5 characters needs 6 bytes
        // and moves dataCount to 16.
        if (length + 1 + cl.gameState.dataCount > MAX_GAMESTATE_CHARS)
            Com_RaiseError(ERR_DROP, "MAX_GAMESTATE_CHARS exceeded");
        cl.gameState.stringOffsets[i] = cl.gameState.dataCount;
        memcpy(cl.gameState.stringData + cl.gameState.dataCount, string, (size_t)length + 1);
        cl.gameState.dataCount += length + 1;
    }
    // Runs after the rebuild, so the gamestate already holds the new text.
    if (index == CS_SYSTEMINFO)
        CL_ApplySystemInfo();
}

// The tokenised server command: 1 when the module should see it.
static int CL_HandleServerCommand()
{
    // A second pass happens only after "bcs2", when the assembled line has replaced the tokens.
    for (;;)
    {
        const char *command = Cmd_ArgAt(0);
        if (!strcmp(command, "disconnect"))
        {
            if (Cmd_ArgCount() >= 2)
                Com_RaiseError(ERR_SERVERDISCONNECT, "Server Disconnected - %s", Cmd_ArgAt(1));
            Com_RaiseError(ERR_SERVERDISCONNECT, "Server disconnected\n");
        }
        if (!strcmp(command, "bcs0"))
        {
            // The quote is left open for the pieces to come. Pieces ab, cd and ef for index 5 end
            // up as cs 5 "abcdef", the last one adding the closing quote.
            Com_sprintf(cl_bigConfigString, sizeof(cl_bigConfigString), "cs %s \"%s", Cmd_ArgAt(1),
                        Cmd_ArgAt(2));
            return 0;
        }
        if (!strcmp(command, "bcs1") || !strcmp(command, "bcs2"))
        {
            bool last = command[3] == '2';
            const char *piece = Cmd_ArgAt(2);
            // Counts the closing quote for the last piece, and refuses an equal length because the
            // terminator needs a byte.
            if (strlen(cl_bigConfigString) + strlen(piece) + (last ? 1 : 0) >= BIG_INFO_STRING)
                Com_RaiseError(ERR_DROP, "bcs exceeded BIG_INFO_STRING");
            K_strcat(cl_bigConfigString, sizeof(cl_bigConfigString), piece);
            if (!last)
                return 0;
            K_strcat(cl_bigConfigString, sizeof(cl_bigConfigString), "\"");
            Cmd_Tokenize(cl_bigConfigString);
            continue; // now a "cs" command
        }
        if (!strcmp(command, "cs"))
        {
            char line[BIG_INFO_STRING];
            // The whole line is saved first because applying the string may replace the tokens.
            K_strncpyz(line, Cmd_WholeLine(), sizeof(line));
            CL_ApplyConfigString();
            Cmd_Tokenize(line); // the module reads the arguments again
            return 1;
        }
        if (!strcmp(command, "map_restart"))
        {
            Con_ResetNotifyTimes();
            // Wipes the ring that CL_GetUserCmd reads, so movement from before the restart is not
            // replayed after it.
            memset(cl.cmds, 0, sizeof(cl.cmds));
            return 1;
        }
        if (!strcmp(command, "clientLevelShot"))
        {
            // Only the machine that runs the server takes the shot; other clients hide the command
            // from the module.
            if (!Cvar_IntValue("sv_running"))
                return 0;
            Con_Dismiss();
            // The waits let a few frames be drawn without the console before the screenshot.
            Cbuf_AddText("wait ; wait ; wait ; wait ; screenshot levelshot\n");
            return 1;
        }
        return 1;
    }
}

int CL_GetServerCommand(int number)
{
    // With room for 64 commands and sequence 200, command 136 is lost and 137 can still be read.
    if ((int64_t)clc.serverCommandSequence - number >= CL_MAX_RELIABLE_COMMANDS)
    {
        // A demo just reports the miss as 0, whereas in live play a lost reliable command ends the
        // game.
        if (!clc.demoplaying)
            Com_RaiseError(ERR_DROP, "CL_GetServerCommand: a reliable command was cycled out");
        return 0;
    }
    if (number > clc.serverCommandSequence)
        Com_RaiseError(ERR_DROP, "CL_GetServerCommand: requested a command not received");
    // Remembered because CL_InitCGame passes it to a newly started module.
    clc.lastExecutedServerCommand = number;
    const char *text = clc.serverCommands[number & CL_RELIABLE_MASK];
    Com_PrintDeveloperMessage("serverCommand: %i : %s\n", number, text);
    // The tokens stay in place after the return, and the module reads them through its argument
    // calls.
    Cmd_Tokenize(text);
    return CL_HandleServerCommand();
}
