// The module calls and client services the key layer and console make; each is also noted in a
// trace the key tests read.
#include "engine/client/pending_client.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "engine/client/cl_cgame.h"
#include "engine/client/cl_ui.h"
#include "engine/client/screen.h"
#include "engine/client/sound/sound.h"
#include "engine/shared/cgame_api.h"
#include "engine/client/keys.h"
#include "engine/core/cmd.h"

cl_pending_t cl_pending = {{-1, -1}};

static char pending_log[8192];

static void CL_PendingRecord(const char *format, ...) __attribute__((format(printf, 1, 2)));
static void CL_PendingRecord(const char *format, ...)
{
    size_t used = strlen(pending_log);
    va_list args;
    va_start(args, format);
    vsnprintf(pending_log + used, sizeof(pending_log) - used, format, args);
    va_end(args);
}

// The ui calls are recorded and, while a ui module runs, made.
void CL_UIKeyEvent(int key, int down)
{
    CL_PendingRecord("ui key %d %d\n", key, down);
    if (uivm)
        VM_Call(uivm, UI_KEY_EVENT, key, down);
}

void CL_UIMenuCall(int menu)
{
    CL_PendingRecord("ui menu %d\n", menu);
    CL_UIMainMenu(menu);
}

void CL_CGameKeyEvent(int key, int down)
{
    CL_PendingRecord("cgame key %d %d\n", key, down);
    if (cgvm)
        VM_Call(cgvm, CG_KEY_EVENT, key, down);
}

void CL_CGameEventHandling(int type)
{
    CL_PendingRecord("cgame event %d\n", type);
    if (cgvm)
        VM_Call(cgvm, CG_EVENT_HANDLING, type);
}

int CL_CGameChatTarget(int call)
{
    if (!cgvm)
        return cl_pending.cgameTarget[call];
    return (int)VM_Call(cgvm, call == 0 ? CG_CHAT_TARGET : CG_ATTACKER_TARGET);
}

void CL_StopAllSounds()
{
    CL_PendingRecord("stop sounds\n");
    S_StopAllSoundsEntry();
}

void CL_UpdateScreenNow()
{
    CL_PendingRecord("screen\n");
    SCR_UpdateScreen();
}

const char *CL_PendingLog()
{
    return pending_log;
}

void CL_PendingReset()
{
    pending_log[0] = 0;
}
