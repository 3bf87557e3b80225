// Binding the bot library at start-up, its cvars, bot client slots, the bot frame and the
// reliable commands and snapshot entities a bot reads instead of receiving messages.
#include "engine/server/server.h"
#include "engine/server/server_local.h"

#include "engine/core/cvar.h"
#include "engine/core/error.h"
#include "engine/core/print.h"
#include "engine/core/vm/vm.h"
#include "engine/shared/k_string.h"

// Attaches the bot library to the server and lets bots occupy ordinary client slots.
// SV_BotInitBotLib stores the library's interface in botlib_export, and startup and shutdown
// return -1 without it. A bot takes a slot through SV_AllocBotSlot, which marks its address
// ADDR_BOT, and gives it back through SV_BotFreeClient. Having no network link, it polls
// SV_BotSnapshotEntity for what it sees and SV_BotNextReliable for its queued commands.
constexpr int BOT_CLIENT_RATE = 16384;

struct bot_cvar_row_t
{
    const char *name;
    const char *defaultValue;
    unsigned flags;
};

static const bot_cvar_row_t bot_cvarTable[] = {
    {"bot_enable", "1", 0},
    {"bot_developer", "0", CVAR_CHEAT},
    {"bot_debug", "0", CVAR_CHEAT},
    {"bot_maxdebugpolys", "2", 0},
    {"bot_groundonly", "1", 0},
    {"bot_reachability", "0", 0},
    {"bot_visualizejumppads", "0", CVAR_CHEAT},
    {"bot_forceclustering", "0", 0},
    {"bot_forcereachability", "0", 0},
    {"bot_forcewrite", "0", 0},
    {"bot_aasoptimize", "0", 0},
    {"bot_saveroutingcache", "0", 0},
    {"bot_thinktime", "100", CVAR_CHEAT},
    {"bot_reloadcharacters", "0", 0},
    {"bot_testichat", "0", 0},
    {"bot_testrchat", "0", 0},
    {"bot_testsolid", "0", CVAR_CHEAT},
    {"bot_testclusters", "0", CVAR_CHEAT},
    {"bot_fastchat", "0", 0},
    {"bot_nochat", "0", 0},
    {"bot_pause", "0", CVAR_CHEAT},
    {"bot_report", "0", CVAR_CHEAT},
    {"bot_grapple", "0", 0},
    {"bot_rocketjump", "1", 0},
    {"bot_challenge", "0", 0},
    {"bot_minplayers", "0", 0},
    {"bot_interbreedchar", "", CVAR_CHEAT},
    {"bot_interbreedbots", "10", CVAR_CHEAT},
    {"bot_interbreedcycle", "20", CVAR_CHEAT},
    {"bot_interbreedwrite", "", CVAR_CHEAT},
};

void SV_BotRegisterCvars()
{
    for (const bot_cvar_row_t &row : bot_cvarTable)
        Cvar_Get(row.name, row.defaultValue, row.flags);
}

void SV_BotInitBotLib()
{
    // The cvar is read here once, so a later change waits for the next call. Polygon id 0 means
    // failure and is not handed out, so the default of 2 gives one usable polygon.
    SV_BotSetupDebugPolygons(Cvar_IntValue("bot_maxdebugpolys"));
    // Static, so the table outlives this call and any pointer the library keeps to it stays valid.
    static botlib_services_t services;
    SV_FillBotServices(&services);
    botlib_export = BotLibGetInterface(BOTLIB_API_VERSION, &services);
}

int SV_BotLibSetup()
{
    if (!botlib_export)
    {
        Com_PrintMessage("^1Error: SV_BotLibSetup without SV_BotInitBotLib\n");
        return -1;
    }
    // Disabled bots count as success: 0 comes back without the library being started.
    if (!sv_botsEnabled)
        return 0;
    return botlib_export->BotLibStartup();
}

int SV_BotLibShutdown()
{
    if (!botlib_export)
        return -1;
    return botlib_export->BotLibShutdown();
}

void SV_RunBotFrame(int time)
{
    if (sv_botsEnabled && gvm)
        VM_Call(gvm, BOTAI_START_FRAME, time);
}

int SV_AllocBotSlot()
{
    for (int i = 0; svs.clients && i < svs.clientCount; i++)
    {
        server_client_t *cl = &svs.clients[i];
        if (cl->state != CS_FREE)
            continue;
        cl->gentity = SV_EntityAt(i);
        cl->gentity->s.number = i;
        cl->state = CS_ACTIVE;
        cl->lastPacketTime = svs.time;
        // SV_RemoveClient goes by this type to skip the challenge search and to call
        // SV_BotFreeClient.
        cl->netchan.remoteAddress.type = ADDR_BOT;
        cl->rate = BOT_CLIENT_RATE;
        return i;
    }
    return -1;
}

void SV_BotFreeClient(int clientNum)
{
    if (clientNum < 0 || clientNum >= svs.clientCount)
        Com_RaiseError(ERR_DROP, "SV_BotFreeClient: bad clientNum: %i", clientNum);
    server_client_t *cl = &svs.clients[clientNum];
    cl->state = CS_FREE;
    cl->name[0] = 0;
    if (cl->gentity)
        cl->gentity->r.svFlags &= ~SVF_BOTCLIENT;
}

// The module names the client; a number outside the slots reads nothing.
static bool SV_BotClientValid(int client)
{
    return svs.clients && client >= 0 && client < svs.clientCount;
}

int SV_BotSnapshotEntity(int client, int index)
{
    if (!SV_BotClientValid(client))
        return -1;
    const server_client_t *cl = &svs.clients[client];
    // a bot never transmits, so the frame at the outgoing sequence is the one built last
    const snap_frame_t *frame = &cl->frames[cl->netchan.outgoingSeq & PACKET_MASK];
    // The count check also keeps the modulo below from dividing by zero. The frame's entities lie
    // in a shared ring: with 1024 entries, firstEntity 1000 and index 30 read entry 6.
    if (index < 0 || index >= frame->numEntities || svs.numSnapshotEntities <= 0)
        return -1;
    return SV_RingEntity((frame->firstEntity + index) % svs.numSnapshotEntities)->number;
}

int SV_BotNextReliable(int client, char *buffer, int size)
{
    if (!SV_BotClientValid(client) || !buffer || size <= 0) // a module's null or empty buffer takes nothing
        return 0;
    server_client_t *cl = &svs.clients[client];
    cl->lastPacketTime = svs.time; // a bot never times out
    if (cl->reliableAcknowledge == cl->reliableSequence)
        return 0;
    // The acknowledge names the last command taken, so it moves before the read: at 5 with the
    // sequence at 7, two calls deliver 6 and 7 and a third returns 0. An empty command is used up
    // too, but returns 0.
    cl->reliableAcknowledge++;
    const char *text = cl->reliableCommands[cl->reliableAcknowledge & (MAX_RELIABLE_COMMANDS - 1)];
    if (!text[0])
        return 0;
    K_strncpyz(buffer, text, size);
    return 1;
}

botlib_interface_t *SV_BotLibInterface()
{
    return botlib_export;
}
