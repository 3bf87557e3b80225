// What the sample kagame's two files share: its entities, the level's state and the calls
// between the players' part and the bots' part.
#pragma once
#include "engine/shared/game_api.h"
#include "engine/shared/surface_flags.h"
#include "engine/shared/trace.h"

constexpr int SAMPLE_MASK_PLAYER = CONTENTS_SOLID | CONTENTS_BODY;
constexpr int SAMPLE_TOKEN = 1024;
constexpr int SAMPLE_MAX_MAP_ITEMS = 256; // entity blocks kept as possible items
constexpr int SAMPLE_CLASSNAME = 64;

// One entity as this module keeps it: the engine's head and the module's own fields.
struct sample_entity_t
{
    game_entity_t shared;
    int inUse;
};

// An entity block of the level that may be an item: its class and where it stands.
struct sample_map_item_t
{
    char classname[SAMPLE_CLASSNAME];
    float origin[3];
};

struct sample_game_t
{
    sample_entity_t entities[MAX_GENTITIES];
    pl_state_t clients[MAX_CLIENTS];
    int numEntities; // players, then the items
    float spawnOrigin[3];
    sample_map_item_t mapItems[SAMPLE_MAX_MAP_ITEMS];
    int numMapItems;
    int levelTime;
    int maxClients;
    int botLibrary; // set up, so shut down with the level
};

extern sample_game_t game;

// Tells the engine where the entities and players are (after the entity count changed).
void G_LocateGameData();
// A player's entity at the spawn point, linked into the world.
void G_SpawnPlayer(int client);
// Traces the player's box from where it stands to end and puts it where the trace stops (it
// stays when it starts in solid); whether something stopped it on the way.
bool G_MovePlayerToward(int client, const float end[3]);

// ---- Bots (kagame_bots.cpp) ----

// Sets up the bot library with "bot_enable" 1, loads the level's navigation file and places
// the level's items as entities; on a restart only learns whether the library runs.
void G_SetupBotLibrary(bool restart);
// Lets the bots go; the library ends with the level, not with a restart of the module.
void G_ShutdownBotLibrary(bool restart);
// The library's frame, then one think of every bot.
void G_RunBotFrame(int levelTime);
// A bot that left: its library states go.
void G_BotDisconnect(int client);
// The bots' console commands; false when the command is not one of them.
bool G_BotConsoleCommand(const char *name);
