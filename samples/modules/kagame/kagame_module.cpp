// The sample game module: one player per client at a spawn point of the level, walked
// by its user commands through the world with box traces; with "bot_enable" 1 it sets up the
// bot library, loads the map's navigation file and runs the bots "addbot" adds
// (kagame_bots.cpp).
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "engine/shared/game_api.h"
#include "engine/shared/trace.h"
#include "engine/shared/vm_call.h"
#include "samples/modules/kagame/kagame_local.h"
#include "samples/modules/sample_module.h"

constexpr float SAMPLE_RUN_SPEED = 320.0f; // units per second at full stick
constexpr int SAMPLE_MAX_MOVE_MSEC = 200;  // longest step one command may take
constexpr int SAMPLE_MAX_SPAWNS = 64;
constexpr int CS_SAMPLE_GAME_VERSION = 20; // the game's own config strings start here
constexpr int CS_SAMPLE_LEVEL_START = 21;

sample_game_t game;

// Whether the class is one players start at.
static bool G_IsSpawnClass(const char *classname)
{
    return !strcmp(classname, "info_player_start") || !strcmp(classname, "info_player_deathmatch");
}

// Keeps an entity block other than a spawn point as a possible item.
static void G_KeepMapItem(const char *classname, const float origin[3])
{
    if (game.numMapItems == SAMPLE_MAX_MAP_ITEMS)
        return;
    sample_map_item_t *item = &game.mapItems[game.numMapItems++];
    snprintf(item->classname, sizeof(item->classname), "%s", classname);
    memcpy(item->origin, origin, sizeof(item->origin));
}

// Reads the entity text: the spawn points (every "info_player_start" and
// "info_player_deathmatch" in entity order), of which players start at the one
// "sample_spawn" counts to from 0 (a count past the last picks the first), and the other
// blocks with an origin, which may be items.
static void G_ReadMapEntities()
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
        float at[3];
        if (!strcmp(token, "}"))
        {
            if (!origin[0] || sscanf(origin, "%f %f %f", &at[0], &at[1], &at[2]) != 3)
                continue;
            if (!G_IsSpawnClass(classname))
                G_KeepMapItem(classname, at);
            else if (count < SAMPLE_MAX_SPAWNS)
                memcpy(points[count++], at, sizeof(at));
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

void G_LocateGameData()
{
    Sys(G_LOCATE_GAME_DATA, (intptr_t)game.entities, game.numEntities, sizeof(sample_entity_t),
        (intptr_t)game.clients, sizeof(pl_state_t));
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
    // entities 0 .. maxClients - 1 are the players; the items follow
    game.numEntities = MAX_CLIENTS;
    game.numMapItems = 0;
    G_LocateGameData();
    G_ReadMapEntities();
    G_SetupBotLibrary(restart);
    Sys(G_SET_CONFIGSTRING, CS_SAMPLE_GAME_VERSION, (intptr_t) "kagame sample 1");
    char text[32];
    snprintf(text, sizeof(text), "%i", levelTime);
    Sys(G_SET_CONFIGSTRING, CS_SAMPLE_LEVEL_START, (intptr_t)text);
    Sample_Printf(G_PRINT, "kagame: level ready, spawn at %g %g %g\n", game.spawnOrigin[0],
                  game.spawnOrigin[1], game.spawnOrigin[2]);
}

void G_SpawnPlayer(int client)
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
    g->r.contents = CONTENTS_BODY;
    g->r.ownerNum = ENTITYNUM_NONE;
    memcpy(g->s.origin, game.spawnOrigin, sizeof(game.spawnOrigin));
    memcpy(g->r.currentOrigin, game.spawnOrigin, sizeof(game.spawnOrigin));
    pl_state_t *ps = &game.clients[client];
    memset(ps, 0, sizeof(*ps));
    ps->clientNum = client;
    memcpy(ps->origin, game.spawnOrigin, sizeof(game.spawnOrigin));
    Sys(G_LINKENTITY, (intptr_t)g);
}

bool G_MovePlayerToward(int client, const float end[3])
{
    game_entity_t *g = &game.entities[client].shared;
    trace_result_t trace;
    Sys(G_TRACE, (intptr_t)&trace, (intptr_t)g->r.currentOrigin, (intptr_t)g->r.mins, (intptr_t)g->r.maxs,
        (intptr_t)end, client, SAMPLE_MASK_PLAYER);
    if (!trace.startSolid)
        memcpy(g->r.currentOrigin, trace.endPos, sizeof(trace.endPos));
    memcpy(g->s.origin, g->r.currentOrigin, sizeof(g->s.origin));
    memcpy(game.clients[client].origin, g->r.currentOrigin, sizeof(g->r.currentOrigin));
    Sys(G_LINKENTITY, (intptr_t)g);
    return !trace.startSolid && trace.fraction < 1.0f;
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
    G_MovePlayerToward(client, end);
}

static void G_ClientDisconnect(int client)
{
    sample_entity_t *ent = &game.entities[client];
    if (!ent->inUse)
        return;
    G_BotDisconnect(client);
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
        G_ShutdownBotLibrary(args[0] != 0);
        return 0;
    case GAME_RUN_FRAME:
        game.levelTime = (int)args[0];
        G_RunBotFrame(game.levelTime);
        return 0;
    case GAME_CONSOLE_COMMAND:
    {
        char name[SAMPLE_TOKEN];
        Sys(G_ARGV, 0, (intptr_t)name, sizeof(name));
        return G_BotConsoleCommand(name);
    }
    default:
        return 0;
    }
}
