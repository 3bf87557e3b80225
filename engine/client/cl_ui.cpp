// The ui module: start and stop, module calls, the client state record and config strings.
#include "engine/client/cl_ui.h"

#include <cstring>

#include "engine/client/client.h"
#include "engine/client/client_local.h"
#include "engine/client/keys.h"
#include "engine/core/cvar.h"
#include "engine/core/error.h"
#include "engine/shared/k_string.h"

// Owns the ui module through this one handle, which doubles as the running flag. CL_StartUiModule
// creates the module, checks its version and initialises it; CL_StopUI shuts it down and clears
// the handle. In between, the input and drawing functions forward to numbered module calls, and
// with a null handle they do nothing or return 0. The last two functions copy client state and
// config strings out for the module.
vm_t *uivm;

void CL_StartUiModule()
{
    // A pure server forces the compiled mode once connected; otherwise the vm_ui cvar decides.
    int mode = cls.state >= CLS_CONNECTED && cl.pureServer ? VMI_COMPILED : Cvar_IntValue("vm_ui");
    uivm = VM_Create("ui", CL_UiTrapDispatch, mode);
    if (!uivm)
        Com_RaiseError(ERR_FATAL, "VM_Create on UI failed");
    int version = (int)VM_Call(uivm, UI_GETAPIVERSION);
    if (version != UI_API_VERSION && version != UI_OLD_API_VERSION)
    {
        // Stopped before the error is raised, so a module of the wrong version does not stay
        // behind in uivm.
        CL_StopUI();
        Com_RaiseError(ERR_DROP, "User Interface is version %d, expected %d", version, UI_API_VERSION);
    }
    // True strictly between disconnected and active, states 2 to 7; an active client passes 0.
    int inGame = cls.state > CLS_DISCONNECTED && cls.state < CLS_ACTIVE;
    VM_Call(uivm, UI_INIT, inGame);
    cls.uiStarted = 1;
    if (!clc.demoplaying && !cl.serverCheats)
        Cvar_ResetCheatVars();
}

void CL_InitUI()
{
    CL_StartUiModule();
}

void CL_UIKeyEvent(int key, int down)
{
    if (uivm)
        VM_Call(uivm, UI_KEY_EVENT, key, down);
}

void CL_UIMainMenu(int menu)
{
    if (uivm)
        VM_Call(uivm, UI_SET_ACTIVE_MENU, menu);
}

void CL_UIMouseEvent(int dx, int dy)
{
    if (uivm)
        VM_Call(uivm, UI_MOUSE_EVENT, dx, dy);
}

void CL_StopUI()
{
    cls.uiStarted = 0;
    // Cleared even when no module is loaded, so keys are not left directed at a missing ui.
    Key_SetCatcher(Key_GetCatcher() & ~KEYCATCH_UI);
    if (!uivm)
        return;
    // The module needs its handle for the shutdown call, so release follows, and null comes last
    // to turn later calls into no-ops.
    VM_Call(uivm, UI_SHUTDOWN);
    VM_Release(uivm);
    uivm = nullptr;
}

bool CL_UIRunning()
{
    return uivm != nullptr;
}

int CL_UIConsoleCommand()
{
    return uivm ? (int)VM_Call(uivm, UI_CONSOLE_COMMAND, cls.realtime) : 0;
}

int CL_UIIsFullscreen()
{
    return uivm ? (int)VM_Call(uivm, UI_IS_FULLSCREEN) : 0;
}

void CL_UIRefresh(int realTime)
{
    if (uivm)
        VM_Call(uivm, UI_REFRESH, realTime);
}

void CL_UIDrawConnectScreen(int overlay)
{
    if (uivm)
        VM_Call(uivm, UI_DRAW_CONNECT_SCREEN, overlay);
}

void CL_FillUiClientState(ui_client_state_t *state)
{
    state->connState = cls.state;
    state->connectPacketCount = clc.connectPacketCount;
    state->clientNum = clc.clientNum;
    K_strncpyz(state->servername, cls.servername, sizeof(state->servername));
    K_strncpyz(state->updateInfoString, cls.updateInfoString, sizeof(state->updateInfoString));
    K_strncpyz(state->messageString, clc.serverMessage, sizeof(state->messageString));
}

int CL_GetConfigStringForModule(int index, char *buffer, int size)
{
    if (index < 0 || index >= MAX_CONFIGSTRINGS)
        return 0;
    int offset = cl.gameState.stringOffsets[index];
    // Offset 0 marks an unset string. The upper bound keeps the copy from starting outside the
    // game state's text.
    if (offset <= 0 || offset >= MAX_GAMESTATE_CHARS)
    {
        if (size > 0)
            buffer[0] = 0;
        return 0;
    }
    // With a size of 0 nothing is written, yet the result is still 1 for a string that is set.
    if (size > 0)
        K_strncpyz(buffer, cl.gameState.stringData + offset, size);
    return 1;
}
