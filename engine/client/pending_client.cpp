// Stand-ins for the game client's state and services until the client lands; they record calls.
#include "engine/client/pending_client.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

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

void CL_UIKeyEvent(int key, int down)
{
    CL_PendingRecord("ui key %d %d\n", key, down);
}

void CL_UIMenuCall(int menu)
{
    CL_PendingRecord("ui menu %d\n", menu);
}

void CL_CGameKeyEvent(int key, int down)
{
    CL_PendingRecord("cgame key %d %d\n", key, down);
}

void CL_CGameEventHandling(int type)
{
    CL_PendingRecord("cgame event %d\n", type);
}

void CL_StopAllSounds()
{
    CL_PendingRecord("stop sounds\n");
}

void CL_UpdateScreenNow()
{
    CL_PendingRecord("screen\n");
}

const char *CL_PendingLog()
{
    return pending_log;
}

void CL_PendingReset()
{
    pending_log[0] = 0;
}
