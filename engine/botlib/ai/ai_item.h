// Items: the item configuration, the level items of the loaded map, locations and camp spots.
#pragma once
#include "engine/botlib/ai/ai_weight.h"
#include "engine/shared/botlib_records.h"

enum
{
    GFL_ITEM = 0x1,
    GFL_ROAM = 0x2,
    GFL_DROPPED = 0x4,
};

enum
{
    IFL_NOTFREE = 0x1,
    IFL_NOTTEAM = 0x2,
    IFL_NOTSINGLE = 0x4,
    IFL_NOTBOT = 0x8,
    IFL_ROAM = 0x10,
};

struct bot_item_info_t
{
    char classname[32];
    char name[80];
    char model[80];
    int modelindex;
    int type;
    int index;
    float respawntime;
    vec3_t mins, maxs;
    int number;
};

struct bot_item_config_t
{
    int numiteminfo;
    bot_item_info_t *iteminfo;
};

struct bot_level_item_t
{
    int number;
    int iteminfo;
    int flags;
    float weight;
    vec3_t origin;
    int goalareanum;
    vec3_t goalorigin;
    int entitynum;
    float timeout; // 0 for map items, the removal time of dropped ones
    bot_level_item_t *prev, *next;
};

// Null until the configuration loaded.
extern bot_item_config_t *itemconfig;
// Head of the level-item list (newest first).
extern bot_level_item_t *levelitems;

// 1 when the game type allows the item's flags.
int BotItemAllowed(const bot_level_item_t *li);
// Fills a goal from a level item (flags item, plus dropped for one with a time-out).
void BotGoalOfLevelItem(const bot_level_item_t *li, bot_goal_record_t *goal);
// Per item info, the index of the weight named like its class name, -1 when none; allocated.
int *BotMapItemsToWeights(const bot_weight_set_t *weights, const bot_item_config_t *ic);
