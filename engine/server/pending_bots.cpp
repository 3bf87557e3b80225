// Stand-in for the bot glue until its issue replaces this file: no library is bound, no bot
// slot is handed out; the game module still gets its bot frame.
#include "engine/server/server_local.h"

#include "engine/core/cvar.h"
#include "engine/core/vm/vm.h"

void SV_BotRegisterCvars()
{
    Cvar_Get("bot_enable", "1", 0);
    Cvar_Get("bot_maxdebugpolys", "2", 0);
}

void SV_BotInitBotLib()
{
    SV_BotSetupDebugPolygons(Cvar_IntValue("bot_maxdebugpolys"));
    botlib_export = nullptr;
}

int SV_BotLibSetup()
{
    return -1;
}

int SV_BotLibShutdown()
{
    return -1;
}

void SV_RunBotFrame(int time)
{
    if (sv_botsEnabled && gvm)
        VM_Call(gvm, BOTAI_START_FRAME, time);
}

int SV_AllocBotSlot()
{
    return -1;
}

void SV_BotFreeClient(int) {}

int SV_BotSnapshotEntity(int, int)
{
    return -1;
}

int SV_BotNextReliable(int, char *, int)
{
    return 0;
}
