// The sample kagame's bots: the bot library set up for the level, the level's items as
// entities the library links to its map items, "addbot" (a bot slot from the server, the
// character, goal, weapon and movement states from the library), a think per frame that picks
// a reachable item and walks there with the library's movement, its elementary actions turned
// into the bot's user commands, and "botstatus".
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "engine/shared/botlib_api.h"
#include "engine/shared/botlib_records.h"
#include "samples/modules/kagame/kagame_local.h"
#include "samples/modules/sample_module.h"

// The library's calls this module makes (the game system calls 300 and up).
enum
{
    BOT_UPDATE_ENTITY = 207,
    BOT_AAS_POINT_AREA_NUM = 307,
    BOT_AAS_WORLD_IS_INITIALIZED = 304,
    BOT_EA_SET_VIEW = 420,
    BOT_EA_FETCH_INPUT = 422,
    BOT_EA_CLEAR_INPUT = 423,
    BOT_ACQUIRE_CHARACTER = 500,
    BOT_RELEASE_CHARACTER = 501,
    BOT_CHARACTERISTIC_STRING = 506,
    BOT_GOAL_POP = 528,
    BOT_NAME_OF_GOAL = 532,
    BOT_PEEK_TOP_GOAL = 533,
    BOT_PICK_LONG_TERM_ITEM_GOAL = 535,
    BOT_ORIGIN_IN_GOAL_BOX = 537,
    BOT_REFRESH_ENTITY_ITEMS = 542,
    BOT_READ_ITEM_WEIGHTS = 543,
    BOT_ACQUIRE_GOAL_STATE = 546,
    BOT_RELEASE_GOAL_STATE = 547,
    BOT_MOVE_TOWARD_GOAL = 549,
    BOT_ACQUIRE_MOVE_STATE = 555,
    BOT_RELEASE_MOVE_STATE = 556,
    BOT_PRIME_MOVE_STATE = 557,
    BOT_READ_WEAPON_WEIGHTS = 560,
    BOT_ACQUIRE_WEAPON_STATE = 561,
    BOT_RELEASE_WEAPON_STATE = 562,
    BOT_SOURCE_ACQUIRE = 578,
    BOT_SOURCE_RELEASE = 579,
    BOT_SOURCE_TOKEN = 580,
};

constexpr int SAMPLE_ET_PLAYER = 1, SAMPLE_ET_ITEM = 2; // entity types the library knows
constexpr int SAMPLE_SOLID_BOX = 2;
constexpr int SAMPLE_PRESENCE_NORMAL = 2;
constexpr int SAMPLE_MOVE_ON_GROUND = 0x2; // the movement's flag for a bot the game knows grounded
constexpr int SAMPLE_CHARACTER_WEAPON_WEIGHTS = 4, SAMPLE_CHARACTER_ITEM_WEIGHTS = 5;
constexpr int SAMPLE_OUTCOME_VIEWS = 0x1 | 0x2; // the movement or swimming sets the view
// Walking, crouching, jumps, ladders, ledges, swimming, teleporters, movers and jump pads,
// through air and water.
constexpr int SAMPLE_TRAVEL_FLAGS = 0x11C0FBE;
constexpr float SAMPLE_BOT_EYE = 26.0f;
constexpr float SAMPLE_FALL = 64.0f; // how far one think may drop a bot onto the floor

struct sample_bot_t
{
    int inUse;
    char name[32];
    int character, goalState, moveState, weaponState;
    float viewAngles[3];
    bool onGround;
};

static sample_bot_t sample_bots[MAX_CLIENTS];
static int sample_lastBotTime; // level time of the last bot frame

// A float argument passes as its bits.
static intptr_t FloatArg(float value)
{
    int32_t bits;
    memcpy(&bits, &value, sizeof(bits));
    return bits;
}

// ---- The library and the level's items ----

constexpr int SAMPLE_MAX_ITEM_CLASSES = 64;

struct sample_item_class_t
{
    char classname[SAMPLE_CLASSNAME];
    int modelIndex;
};

// Reads the class names and model indexes of the library's item configuration (botfiles/,
// "items.c" unless the library variable "itemconfig" names another) through its script
// handles; the count read.
static int G_ReadItemClasses(sample_item_class_t *classes)
{
    char file[SAMPLE_TOKEN] = "", path[SAMPLE_TOKEN + 16];
    Sys(BOTLIB_READ_VARIABLE, (intptr_t) "itemconfig", (intptr_t)file, sizeof(file));
    snprintf(path, sizeof(path), "botfiles/%s", file[0] ? file : "items.c");
    int handle = (int)Sys(BOT_SOURCE_ACQUIRE, (intptr_t)path);
    if (!handle)
        return 0;
    pc_handle_token_t token;
    int count = 0;
    while (Sys(BOT_SOURCE_TOKEN, handle, (intptr_t)&token))
    {
        if (!strcmp(token.text, "iteminfo") && count < SAMPLE_MAX_ITEM_CLASSES &&
            Sys(BOT_SOURCE_TOKEN, handle, (intptr_t)&token))
        {
            snprintf(classes[count].classname, sizeof(classes[count].classname), "%.*s", SAMPLE_CLASSNAME - 1,
                     token.text);
            classes[count++].modelIndex = 0;
        }
        else if (count && !strcmp(token.text, "modelindex") &&
                 Sys(BOT_SOURCE_TOKEN, handle, (intptr_t)&token))
            classes[count - 1].modelIndex = token.intValue;
    }
    Sys(BOT_SOURCE_RELEASE, handle);
    return count;
}

// The level's items as entities after the players, so that the library links its map items
// to them and bots may take them as goals.
static void G_SpawnItems()
{
    sample_item_class_t classes[SAMPLE_MAX_ITEM_CLASSES];
    int numClasses = G_ReadItemClasses(classes);
    for (int i = 0; i < game.numMapItems && game.numEntities < ENTITYNUM_WORLD; i++)
    {
        int modelIndex = 0;
        for (int c = 0; c < numClasses && !modelIndex; c++)
            if (!strcmp(classes[c].classname, game.mapItems[i].classname))
                modelIndex = classes[c].modelIndex;
        if (!modelIndex)
            continue;
        sample_entity_t *ent = &game.entities[game.numEntities];
        game_entity_t *g = &ent->shared;
        memset(g, 0, sizeof(*g));
        g->s.number = game.numEntities++;
        g->s.eType = SAMPLE_ET_ITEM;
        g->s.modelindex = modelIndex;
        const float mins[3] = {-15, -15, -15}, maxs[3] = {15, 15, 15};
        memcpy(g->r.mins, mins, sizeof(mins));
        memcpy(g->r.maxs, maxs, sizeof(maxs));
        g->r.ownerNum = ENTITYNUM_NONE;
        memcpy(g->s.origin, game.mapItems[i].origin, sizeof(g->s.origin));
        memcpy(g->r.currentOrigin, game.mapItems[i].origin, sizeof(g->r.currentOrigin));
        ent->inUse = 1;
        Sys(G_LINKENTITY, (intptr_t)g);
    }
    G_LocateGameData();
}

// The bot library reads what it needs of the server as library variables: they are copied
// before its start-up, then the level's navigation file is loaded ("maps/<mapname>.aas").
// A restart of the module keeps the library and its map: the module only learns whether it
// runs (its variables exist only while it does; the module's own memory may be new).
void G_SetupBotLibrary(bool restart)
{
    memset(sample_bots, 0, sizeof(sample_bots));
    sample_lastBotTime = game.levelTime;
    if (!Sys(G_CVAR_VARIABLE_INTEGER_VALUE, (intptr_t) "bot_enable"))
        return;
    char text[SAMPLE_TOKEN];
    if (restart)
    {
        Sys(BOTLIB_READ_VARIABLE, (intptr_t) "maxclients", (intptr_t)text, sizeof(text));
        game.botLibrary = text[0] != 0;
        if (game.botLibrary)
            G_SpawnItems();
        return;
    }
    snprintf(text, sizeof(text), "%i", game.maxClients);
    Sys(BOTLIB_ASSIGN_VARIABLE, (intptr_t) "maxclients", (intptr_t)text);
    snprintf(text, sizeof(text), "%i", MAX_GENTITIES);
    Sys(BOTLIB_ASSIGN_VARIABLE, (intptr_t) "maxentities", (intptr_t)text);
    // the server's cvar, then the library's own name for it
    static const char *const variables[][2] = {
        {"sv_mapChecksum", "sv_mapChecksum"},
        {"bot_developer", "bot_developer"},
        {"bot_forcewrite", "forcewrite"},
        {"bot_saveroutingcache", "saveroutingcache"},
    };
    for (const auto &variable : variables)
    {
        Sys(G_CVAR_VARIABLE_STRING_BUFFER, (intptr_t)variable[0], (intptr_t)text, sizeof(text));
        Sys(BOTLIB_ASSIGN_VARIABLE, (intptr_t)variable[1], (intptr_t)text);
    }
    Sys(G_CVAR_SET, (intptr_t) "bot_saveroutingcache", (intptr_t) "0"); // the library writes it once
    if (Sys(BOTLIB_SETUP) != 0)
    {
        Sample_Printf(G_PRINT, "kagame: the bot library did not start\n");
        return;
    }
    game.botLibrary = 1;
    Sys(G_CVAR_VARIABLE_STRING_BUFFER, (intptr_t) "mapname", (intptr_t)text, sizeof(text));
    if (Sys(BOTLIB_LOAD_MAP, (intptr_t)text) != 0)
        Sample_Printf(G_PRINT, "kagame: no navigation for %s\n", text);
    G_SpawnItems();
}

static void G_ReleaseBot(int client)
{
    sample_bot_t *bot = &sample_bots[client];
    if (!bot->inUse)
        return;
    Sys(BOT_RELEASE_MOVE_STATE, bot->moveState);
    Sys(BOT_RELEASE_WEAPON_STATE, bot->weaponState);
    Sys(BOT_RELEASE_GOAL_STATE, bot->goalState);
    Sys(BOT_RELEASE_CHARACTER, bot->character);
    bot->inUse = 0;
}

void G_BotDisconnect(int client)
{
    G_ReleaseBot(client);
}

// Bots do not outlive the level: their slots are given back with their states.
void G_ShutdownBotLibrary(bool restart)
{
    for (int client = 0; client < MAX_CLIENTS; client++)
        if (sample_bots[client].inUse)
        {
            G_ReleaseBot(client);
            Sys(G_BOT_FREE_CLIENT, client);
        }
    if (game.botLibrary && !restart)
        Sys(BOTLIB_SHUTDOWN);
    game.botLibrary = 0;
}

// ---- Bots ----

// Drops the bot onto the floor below it (the sample's players walk without gravity); whether
// it stands on one.
static bool G_SettleOnFloor(int client)
{
    const float *origin = game.entities[client].shared.r.currentOrigin;
    const float end[3] = {origin[0], origin[1], origin[2] - SAMPLE_FALL};
    return G_MovePlayerToward(client, end);
}

// Reads one of the character's weight files into the state with the reader call.
static bool G_ReadBotWeights(const sample_bot_t *bot, int characteristic, int readCall, int state)
{
    char file[SAMPLE_TOKEN] = "";
    Sys(BOT_CHARACTERISTIC_STRING, bot->character, characteristic, (intptr_t)file, sizeof(file));
    return Sys(readCall, state, (intptr_t)file) == 0;
}

// addbot NAME [skill]: the character "bots/<name>_c.c" at the skill (1-5, default 3).
static void G_AddBot()
{
    char name[32], skillText[16], file[96];
    if (Sys(G_ARGC) < 2)
    {
        Sample_Printf(G_PRINT, "usage: addbot <name> [skill 1-5]\n");
        return;
    }
    if (!game.botLibrary || !Sys(BOT_AAS_WORLD_IS_INITIALIZED))
    {
        Sample_Printf(G_PRINT, "kagame: bots need the bot library and the level's navigation file\n");
        return;
    }
    Sys(G_ARGV, 1, (intptr_t)name, sizeof(name));
    Sys(G_ARGV, 2, (intptr_t)skillText, sizeof(skillText));
    float skill = skillText[0] ? strtof(skillText, nullptr) : 3.0f;
    snprintf(file, sizeof(file), "bots/%s_c.c", name);
    for (char *c = file; *c; c++)
        *c = (char)tolower((unsigned char)*c);
    int character = (int)Sys(BOT_ACQUIRE_CHARACTER, (intptr_t)file, FloatArg(skill));
    if (!character)
    {
        Sample_Printf(G_PRINT, "kagame: no bot character %s\n", file);
        return;
    }
    int client = (int)Sys(G_BOT_ALLOCATE_CLIENT);
    if (client < 0 || client >= MAX_CLIENTS)
    {
        Sys(BOT_RELEASE_CHARACTER, character);
        Sample_Printf(G_PRINT, "kagame: no free client slot for %s\n", name);
        return;
    }
    sample_bot_t *bot = &sample_bots[client];
    memset(bot, 0, sizeof(*bot));
    bot->inUse = 1;
    snprintf(bot->name, sizeof(bot->name), "%s", name);
    bot->character = character;
    bot->goalState = (int)Sys(BOT_ACQUIRE_GOAL_STATE, client);
    bot->weaponState = (int)Sys(BOT_ACQUIRE_WEAPON_STATE);
    bot->moveState = (int)Sys(BOT_ACQUIRE_MOVE_STATE);
    if (!G_ReadBotWeights(bot, SAMPLE_CHARACTER_ITEM_WEIGHTS, BOT_READ_ITEM_WEIGHTS, bot->goalState) ||
        !G_ReadBotWeights(bot, SAMPLE_CHARACTER_WEAPON_WEIGHTS, BOT_READ_WEAPON_WEIGHTS, bot->weaponState))
        Sample_Printf(G_PRINT, "kagame: %s has no weights: it stays where it is\n", name);

    char userinfo[128];
    snprintf(userinfo, sizeof(userinfo), "\\name\\%s\\skill\\%g", name, skill);
    Sys(G_SET_USERINFO, client, (intptr_t)userinfo);
    G_SpawnPlayer(client);
    game.clients[client].commandTime = game.levelTime;
    game_entity_t *g = &game.entities[client].shared;
    g->r.svFlags |= SVF_BOTCLIENT;
    bot->onGround = G_SettleOnFloor(client);
    Sample_Printf(G_PRINT, "kagame: bot %s joins as client %i\n", name, client);
}

// The library's input for the frame as a user command: the view becomes the command's angles,
// the move direction and speed (at most 400) its sticks along and across that view.
static void G_BotCommand(const bot_input_state_t *input, user_command_t *cmd)
{
    memset(cmd, 0, sizeof(*cmd));
    cmd->serverTime = game.levelTime;
    for (int i = 0; i < 3; i++)
        cmd->angles[i] = (int32_t)lrintf(input->viewangles[i] * 65536.0f / 360.0f) & 0xffff;
    float yaw = input->viewangles[1] * (float)M_PI / 180.0f;
    float along = input->dir[0] * cosf(yaw) + input->dir[1] * sinf(yaw);
    float across = input->dir[0] * sinf(yaw) - input->dir[1] * cosf(yaw);
    float scale = input->speed / 400.0f * 127.0f;
    cmd->forwardMove = (int8_t)fmaxf(-127.0f, fminf(127.0f, along * scale));
    cmd->rightMove = (int8_t)fmaxf(-127.0f, fminf(127.0f, across * scale));
}

// One think: keep or pick an item goal, one step of the library's movement toward it, the
// view along the move, and the resulting command run by the server.
static void G_BotThink(int client, float thinkTime)
{
    sample_bot_t *bot = &sample_bots[client];
    game_entity_t *g = &game.entities[client].shared;
    float *origin = g->r.currentOrigin;
    Sys(BOT_EA_CLEAR_INPUT, client);

    bot_move_setup_t setup;
    memset(&setup, 0, sizeof(setup));
    memcpy(setup.origin, origin, sizeof(setup.origin));
    setup.viewoffset[2] = SAMPLE_BOT_EYE;
    setup.entitynum = setup.client = client;
    setup.thinktime = thinkTime;
    setup.presencetype = SAMPLE_PRESENCE_NORMAL;
    memcpy(setup.viewangles, bot->viewAngles, sizeof(setup.viewangles));
    setup.flags = bot->onGround ? SAMPLE_MOVE_ON_GROUND : 0;
    Sys(BOT_PRIME_MOVE_STATE, bot->moveState, (intptr_t)&setup);

    bot_goal_record_t goal;
    bool hasGoal = Sys(BOT_PEEK_TOP_GOAL, bot->goalState, (intptr_t)&goal) != 0;
    if (hasGoal && Sys(BOT_ORIGIN_IN_GOAL_BOX, (intptr_t)origin, (intptr_t)&goal))
    {
        Sys(BOT_GOAL_POP, bot->goalState); // reached
        hasGoal = false;
    }
    if (!hasGoal)
    {
        int inventory[BOT_INVENTORY_SIZE] = {}; // the sample's players carry nothing
        hasGoal = Sys(BOT_PICK_LONG_TERM_ITEM_GOAL, bot->goalState, (intptr_t)origin, (intptr_t)inventory,
                      SAMPLE_TRAVEL_FLAGS) &&
                  Sys(BOT_PEEK_TOP_GOAL, bot->goalState, (intptr_t)&goal);
    }
    if (hasGoal)
    {
        bot_move_outcome_t outcome;
        memset(&outcome, 0, sizeof(outcome));
        Sys(BOT_MOVE_TOWARD_GOAL, (intptr_t)&outcome, bot->moveState, (intptr_t)&goal, SAMPLE_TRAVEL_FLAGS);
        if (outcome.failure)
            Sys(BOT_GOAL_POP, bot->goalState); // no way there: another goal next time
        else if (outcome.flags & SAMPLE_OUTCOME_VIEWS)
            memcpy(bot->viewAngles, outcome.ideal_viewangles, sizeof(bot->viewAngles));
        else if (outcome.movedir[0] || outcome.movedir[1])
            bot->viewAngles[1] = atan2f(outcome.movedir[1], outcome.movedir[0]) * 180.0f / (float)M_PI;
    }
    Sys(BOT_EA_SET_VIEW, client, (intptr_t)bot->viewAngles);

    bot_input_state_t input;
    Sys(BOT_EA_FETCH_INPUT, client, FloatArg(thinkTime), (intptr_t)&input);
    user_command_t cmd;
    G_BotCommand(&input, &cmd);
    Sys(BOTLIB_USER_COMMAND, client, (intptr_t)&cmd);
    bot->onGround = G_SettleOnFloor(client);
    // what the server tells the bot goes unread; taking it keeps the slot alive
    char message[SAMPLE_TOKEN];
    while (Sys(BOTLIB_GET_CONSOLE_MESSAGE, client, (intptr_t)message, sizeof(message)))
        ;
}

// What the library knows of the entities: players and items as boxes where they stand.
static void G_UpdateBotEntities()
{
    for (int number = 0; number < game.numEntities; number++)
    {
        const game_entity_t *g = &game.entities[number].shared;
        if (!game.entities[number].inUse)
            continue;
        bot_entity_update_t update;
        memset(&update, 0, sizeof(update));
        update.type = number < MAX_CLIENTS ? SAMPLE_ET_PLAYER : g->s.eType;
        memcpy(update.origin, g->r.currentOrigin, sizeof(update.origin));
        memcpy(update.oldOrigin, g->r.currentOrigin, sizeof(update.oldOrigin));
        memcpy(update.mins, g->r.mins, sizeof(update.mins));
        memcpy(update.maxs, g->r.maxs, sizeof(update.maxs));
        update.groundEntity = ENTITYNUM_NONE;
        update.solid = SAMPLE_SOLID_BOX;
        update.modelIndex = g->s.modelindex;
        Sys(BOT_UPDATE_ENTITY, number, (intptr_t)&update);
    }
}

void G_RunBotFrame(int levelTime)
{
    if (!game.botLibrary)
        return;
    float thinkTime =
        levelTime > sample_lastBotTime ? (float)(levelTime - sample_lastBotTime) / 1000.0f : 0.0f;
    sample_lastBotTime = levelTime;
    // the library's frame on the level clock, in seconds
    Sys(BOTLIB_START_FRAME, FloatArg((float)levelTime / 1000.0f));
    if (!Sys(BOT_AAS_WORLD_IS_INITIALIZED))
        return;
    if (Sys(G_CVAR_VARIABLE_INTEGER_VALUE, (intptr_t) "bot_saveroutingcache"))
    {
        Sys(BOTLIB_ASSIGN_VARIABLE, (intptr_t) "saveroutingcache", (intptr_t) "1"); // written next frame
        Sys(G_CVAR_SET, (intptr_t) "bot_saveroutingcache", (intptr_t) "0");
    }
    G_UpdateBotEntities();
    Sys(BOT_REFRESH_ENTITY_ITEMS);
    for (int client = 0; client < MAX_CLIENTS; client++)
        if (sample_bots[client].inUse && game.entities[client].inUse)
            G_BotThink(client, thinkTime);
}

// botstatus: one line per bot, "bot <client> <name> origin <x> <y> <z> area <n> goal <text>".
static void G_BotStatus()
{
    for (int client = 0; client < MAX_CLIENTS; client++)
    {
        sample_bot_t *bot = &sample_bots[client];
        if (!bot->inUse)
            continue;
        float *origin = game.entities[client].shared.r.currentOrigin;
        int area = (int)Sys(BOT_AAS_POINT_AREA_NUM, (intptr_t)origin);
        char goalName[SAMPLE_TOKEN] = "none";
        bot_goal_record_t goal;
        if (Sys(BOT_PEEK_TOP_GOAL, bot->goalState, (intptr_t)&goal))
            Sys(BOT_NAME_OF_GOAL, goal.number, (intptr_t)goalName, sizeof(goalName));
        Sample_Printf(G_PRINT, "bot %i %s origin %.1f %.1f %.1f area %i goal %s\n", client, bot->name,
                      origin[0], origin[1], origin[2], area, goalName[0] ? goalName : "none");
    }
}

bool G_BotConsoleCommand(const char *name)
{
    if (!strcmp(name, "addbot"))
        G_AddBot();
    else if (!strcmp(name, "botstatus"))
        G_BotStatus();
    else
        return false;
    return true;
}
