// The sample game module: one player per client at a spawn point of the level, walked
// by its user commands through the world with box traces; with "bot_enable" 1 it sets up the
// bot library and loads the map's navigation file.
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "engine/shared/game_api.h"
#include "engine/shared/trace.h"
#include "engine/shared/vm_call.h"
#include "samples/modules/sample_module.h"

constexpr int SAMPLE_CONTENTS_SOLID = 0x1;
constexpr int SAMPLE_CONTENTS_BODY = 0x2000000;
constexpr int SAMPLE_MASK_PLAYER = SAMPLE_CONTENTS_SOLID | SAMPLE_CONTENTS_BODY;
constexpr float SAMPLE_RUN_SPEED = 320.0f; // units per second at full stick
constexpr int SAMPLE_MAX_MOVE_MSEC = 200;  // longest step one command may take
constexpr int SAMPLE_TOKEN = 1024;
constexpr int SAMPLE_MAX_SPAWNS = 64;
constexpr int CS_SAMPLE_GAME_VERSION = 20; // the game's own config strings start here
constexpr int CS_SAMPLE_LEVEL_START = 21;

// One entity as this module keeps it: the engine's head and the module's own fields.
struct sample_entity_t
{
    game_entity_t shared;
    int inUse;
};

struct sample_game_t
{
    sample_entity_t entities[MAX_GENTITIES];
    pl_state_t clients[MAX_CLIENTS];
    float spawnOrigin[3];
    int levelTime;
    int maxClients;
    int botLibrary; // set up, so shut down with the level
};

static sample_game_t game;

// Whether the class is one players start at.
static bool G_IsSpawnClass(const char *classname)
{
    return !strcmp(classname, "info_player_start") || !strcmp(classname, "info_player_deathmatch");
}

// Reads the spawn points from the entity text (every "info_player_start" and
// "info_player_deathmatch" in entity order) and picks the one "sample_spawn" counts to from 0;
// a count past the last picks the first.
static void G_FindSpawnPoint()
{
    char token[SAMPLE_TOKEN], key[SAMPLE_TOKEN];
    char classname[SAMPLE_TOKEN] = "", origin[SAMPLE_TOKEN] = "";
    float points[SAMPLE_MAX_SPAWNS][3];
    int count = 0;
    while (Sys(G_GET_ENTITY_TOKEN, (intptr_t)token, sizeof(token)))
    {
        if (!strcmp(token, "{"))
        {
            classname[0] = origin[0] = 0;
            continue;
        }
        if (!strcmp(token, "}"))
        {
            if (count < SAMPLE_MAX_SPAWNS && G_IsSpawnClass(classname) && origin[0] &&
                sscanf(origin, "%f %f %f", &points[count][0], &points[count][1], &points[count][2]) == 3)
                count++;
            continue;
        }
        snprintf(key, sizeof(key), "%s", token);
        if (!Sys(G_GET_ENTITY_TOKEN, (intptr_t)token, sizeof(token)))
            break;
        if (!strcmp(key, "classname"))
            snprintf(classname, sizeof(classname), "%s", token);
        else if (!strcmp(key, "origin"))
            snprintf(origin, sizeof(origin), "%s", token);
    }
    memset(game.spawnOrigin, 0, sizeof(game.spawnOrigin));
    if (!count)
    {
        Sample_Printf(G_PRINT, "kagame: no info_player_start or info_player_deathmatch, players start at "
                               "the origin\n");
        return;
    }
    int chosen = (int)Sys(G_CVAR_VARIABLE_INTEGER_VALUE, (intptr_t) "sample_spawn");
    if (chosen < 0 || chosen >= count)
        chosen = 0;
    memcpy(game.spawnOrigin, points[chosen], sizeof(game.spawnOrigin));
    Sample_Printf(G_PRINT, "kagame: spawn point %i, %i in the level\n", chosen, count);
}

// The bot library reads what it needs of the server as library variables: they are copied
// before its start-up, then the level's navigation file is loaded ("maps/<mapname>.aas").
// A restart of the module keeps the library and its map: the module only learns whether it
// runs (its variables exist only while it does; the module's own memory may be new).
static void G_SetupBotLibrary(bool restart)
{
    if (!Sys(G_CVAR_VARIABLE_INTEGER_VALUE, (intptr_t) "bot_enable"))
        return;
    char text[SAMPLE_TOKEN];
    if (restart)
    {
        Sys(BOTLIB_READ_VARIABLE, (intptr_t) "maxclients", (intptr_t)text, sizeof(text));
        game.botLibrary = text[0] != 0;
        return;
    }
    snprintf(text, sizeof(text), "%i", game.maxClients);
    Sys(BOTLIB_ASSIGN_VARIABLE, (intptr_t) "maxclients", (intptr_t)text);
    snprintf(text, sizeof(text), "%i", MAX_GENTITIES);
    Sys(BOTLIB_ASSIGN_VARIABLE, (intptr_t) "maxentities", (intptr_t)text);
    for (const char *name : {"sv_mapChecksum", "bot_developer", "bot_forcewrite", "bot_saveroutingcache"})
    {
        Sys(G_CVAR_VARIABLE_STRING_BUFFER, (intptr_t)name, (intptr_t)text, sizeof(text));
        Sys(BOTLIB_ASSIGN_VARIABLE, (intptr_t)name, (intptr_t)text);
    }
    if (Sys(BOTLIB_SETUP) != 0)
    {
        Sample_Printf(G_PRINT, "kagame: the bot library did not start\n");
        return;
    }
    game.botLibrary = 1;
    Sys(G_CVAR_VARIABLE_STRING_BUFFER, (intptr_t) "mapname", (intptr_t)text, sizeof(text));
    if (Sys(BOTLIB_LOAD_MAP, (intptr_t)text) != 0)
        Sample_Printf(G_PRINT, "kagame: no navigation for %s\n", text);
}

// The library's frame on the level clock, in seconds (a float passes as its bits).
static void G_BotFrame(int levelTime)
{
    if (!game.botLibrary)
        return;
    float seconds = (float)levelTime / 1000.0f;
    int32_t bits;
    memcpy(&bits, &seconds, sizeof(bits));
    Sys(BOTLIB_START_FRAME, bits);
}

// The library ends with the level, not with a restart of the module.
static void G_Shutdown(bool restart)
{
    if (game.botLibrary && !restart)
        Sys(BOTLIB_SHUTDOWN);
    game.botLibrary = 0;
}

static void G_Init(int levelTime, bool restart)
{
    game.levelTime = levelTime;
    game.maxClients = (int)Sys(G_CVAR_VARIABLE_INTEGER_VALUE, (intptr_t) "sv_maxclients");
    if (game.maxClients > MAX_CLIENTS)
        game.maxClients = MAX_CLIENTS;
    memset(game.entities, 0, sizeof(game.entities));
    memset(game.clients, 0, sizeof(game.clients));
    for (int i = 0; i < MAX_GENTITIES; i++)
        game.entities[i].shared.s.number = i;
    // entities 0 .. maxClients - 1 are the players
    Sys(G_LOCATE_GAME_DATA, (intptr_t)game.entities, MAX_CLIENTS, sizeof(sample_entity_t),
        (intptr_t)game.clients, sizeof(pl_state_t));
    G_FindSpawnPoint();
    G_SetupBotLibrary(restart);
    Sys(G_SET_CONFIGSTRING, CS_SAMPLE_GAME_VERSION, (intptr_t) "kagame sample 1");
    char text[32];
    snprintf(text, sizeof(text), "%i", levelTime);
    Sys(G_SET_CONFIGSTRING, CS_SAMPLE_LEVEL_START, (intptr_t)text);
    Sample_Printf(G_PRINT, "kagame: level ready, spawn at %g %g %g\n", game.spawnOrigin[0],
                  game.spawnOrigin[1], game.spawnOrigin[2]);
}

static void G_SpawnPlayer(int client)
{
    sample_entity_t *ent = &game.entities[client];
    game_entity_t *g = &ent->shared;
    memset(g, 0, sizeof(*g));
    g->s.number = client;
    g->s.clientNum = client;
    ent->inUse = 1;
    const float mins[3] = {-15, -15, -24}, maxs[3] = {15, 15, 32};
    memcpy(g->r.mins, mins, sizeof(mins));
    memcpy(g->r.maxs, maxs, sizeof(maxs));
    g->r.contents = SAMPLE_CONTENTS_BODY;
    g->r.ownerNum = ENTITYNUM_NONE;
    memcpy(g->s.origin, game.spawnOrigin, sizeof(game.spawnOrigin));
    memcpy(g->r.currentOrigin, game.spawnOrigin, sizeof(game.spawnOrigin));
    pl_state_t *ps = &game.clients[client];
    memset(ps, 0, sizeof(*ps));
    ps->clientNum = client;
    memcpy(ps->origin, game.spawnOrigin, sizeof(game.spawnOrigin));
    Sys(G_LINKENTITY, (intptr_t)g);
}

// One command's walk: the wish direction from the view yaw and the sticks, one box trace
// to where it would lead; the player stops where the trace stops.
static void G_ClientThink(int client)
{
    sample_entity_t *ent = &game.entities[client];
    if (!ent->inUse)
        return;
    game_entity_t *g = &ent->shared;
    pl_state_t *ps = &game.clients[client];
    user_command_t cmd;
    Sys(G_GET_USERCMD, client, (intptr_t)&cmd);
    // the times come from the network: any two may be far apart
    int64_t elapsed = (int64_t)cmd.serverTime - ps->commandTime;
    ps->commandTime = cmd.serverTime;
    if (elapsed <= 0)
        return;
    int msec = elapsed > SAMPLE_MAX_MOVE_MSEC ? SAMPLE_MAX_MOVE_MSEC : (int)elapsed;

    float yaw = (float)(cmd.angles[1] & 0xffff) * (360.0f / 65536.0f) * (float)M_PI / 180.0f;
    float forward[2] = {cosf(yaw), sinf(yaw)};
    float right[2] = {sinf(yaw), -cosf(yaw)};
    float scale = SAMPLE_RUN_SPEED * (float)msec / 1000.0f / 127.0f;
    float end[3] = {g->r.currentOrigin[0] + (forward[0] * cmd.forwardMove + right[0] * cmd.rightMove) * scale,
                    g->r.currentOrigin[1] + (forward[1] * cmd.forwardMove + right[1] * cmd.rightMove) * scale,
                    g->r.currentOrigin[2]};
    trace_result_t trace;
    Sys(G_TRACE, (intptr_t)&trace, (intptr_t)g->r.currentOrigin, (intptr_t)g->r.mins, (intptr_t)g->r.maxs,
        (intptr_t)end, client, SAMPLE_MASK_PLAYER);
    if (!trace.startSolid)
        memcpy(g->r.currentOrigin, trace.endPos, sizeof(trace.endPos));
    memcpy(g->s.origin, g->r.currentOrigin, sizeof(g->s.origin));
    memcpy(ps->origin, g->r.currentOrigin, sizeof(ps->origin));
    Sys(G_LINKENTITY, (intptr_t)g);
}

static void G_ClientDisconnect(int client)
{
    sample_entity_t *ent = &game.entities[client];
    if (!ent->inUse)
        return;
    Sys(G_UNLINKENTITY, (intptr_t)&ent->shared);
    ent->inUse = 0;
}

extern "C" __attribute__((visibility("default"))) void dllEntry(vm_native_syscall_t systemCalls)
{
    sample_syscall = systemCalls;
}

extern "C" __attribute__((visibility("default"))) intptr_t vmMain(intptr_t command, ...)
{
    intptr_t args[MAX_VMMAIN_ARGS];
    va_list list;
    va_start(list, command);
    VM_ReadMainArgs(list, args);
    va_end(list);

    int client = (int)args[0];
    switch (command)
    {
    case GAME_INIT:
        G_Init((int)args[0], args[2] != 0);
        return 0;
    case GAME_CLIENT_CONNECT:
        return client >= 0 && client < MAX_CLIENTS ? 0 : (intptr_t) "bad client number";
    case GAME_CLIENT_BEGIN:
        G_SpawnPlayer(client);
        return 0;
    case GAME_CLIENT_THINK:
        G_ClientThink(client);
        return 0;
    case GAME_CLIENT_DISCONNECT:
        G_ClientDisconnect(client);
        return 0;
    case GAME_SHUTDOWN:
        G_Shutdown(args[0] != 0);
        return 0;
    case GAME_RUN_FRAME:
        game.levelTime = (int)args[0];
        G_BotFrame(game.levelTime);
        return 0;
    default:
        return 0;
    }
}
