// Items: the item configuration read at start-up, the level items rebuilt on each map load and
// refreshed from the game's item entities, the map's locations and camp spots.
#include "engine/botlib/ai/ai_item.h"

#include <cstddef>
#include <cstring>
#include <strings.h>

#include "engine/botlib/ai/bl_ai.h"
#include "engine/botlib/bl_libvar.h"
#include "engine/botlib/bl_log.h"
#include "engine/botlib/bl_memory.h"
#include "engine/botlib/botlib_local.h"
#include "engine/botlib/nav/nav_entity.h"
#include "engine/botlib/nav/nav_map_entities.h"
#include "engine/botlib/nav/nav_reach.h"
#include "engine/botlib/nav/nav_sample.h"
#include "engine/botlib/nav/nav_world.h"
#include "engine/botlib/script/bl_precompiler.h"
#include "engine/botlib/script/bl_struct.h"
#include "engine/shared/k_string.h"
#include "engine/shared/surface_flags.h"

// The entity type that BotRefreshEntityItems accepts; entities of other types never become level
// items.
constexpr int ET_ITEM = 2;

// Each location is a separate allocation in a singly linked list, freed by BotFreeInfoEntities. An
// areanum of 0 is possible here, unlike in the camp spot list.
struct bot_map_location_t
{
    vec3_t origin;
    int areanum;
    char name[128];
    bot_map_location_t *next;
};

// Listed only when its origin lies in an area, so areanum is nonzero for each spot that can be
// asked for.
struct bot_camp_spot_t
{
    vec3_t origin;
    int areanum;
    char name[128];
    float range, weight, wait, random;
    bot_camp_spot_t *next;
};

// One block holding the header and its iteminfo array, so a single free releases both. Null until
// BotSetupItemConfig succeeds and again after shutdown, which many functions here test for.
bot_item_config_t *itemconfig;
bot_level_item_t *levelitems;

// levelitemheap owns the memory of all level items. Each item handed out from it is either linked
// both ways in levelitems or chained through next alone in freelevelitems, so items are never
// freed one by one.
static bot_level_item_t *levelitemheap, *freelevelitems;
// Counts the map's own items and does not go down when one is removed; the numbers of dropped
// items are built on top of it.
static int numlevelitems;
static bot_map_location_t *maplocations;
static bot_camp_spot_t *campspots;
// Read once in BotSetupItemConfig, so a later change of the variable has no effect until the next
// setup.
static int g_gametype;

// Ties a key in the configuration file to the offset of the field its value is written to.
#define ITEM_FIELD(key, field, type)                                                                         \
    {                                                                                                        \
        key, offsetof(bot_item_info_t, field), type, 0, 0, 0, nullptr                                        \
    }
#define ITEM_VECTOR(key, field)                                                                              \
    {                                                                                                        \
        key, offsetof(bot_item_info_t, field), FT_FLOAT | FT_ARRAY, 3, 0, 0, nullptr                         \
    }

// The null key ends the table. The class name and number are not keys: BotReadItemEntries fills
// them in itself.
static const struct_field_t iteminfo_fields[] = {
    ITEM_FIELD("name", name, FT_STRING),
    ITEM_FIELD("model", model, FT_STRING),
    ITEM_FIELD("modelindex", modelindex, FT_INT),
    ITEM_FIELD("type", type, FT_INT),
    ITEM_FIELD("index", index, FT_INT),
    ITEM_FIELD("respawntime", respawntime, FT_FLOAT),
    ITEM_VECTOR("mins", mins),
    ITEM_VECTOR("maxs", maxs),
    {nullptr, 0, 0, 0, 0, 0, nullptr},
};
static const struct_def_t iteminfo_struct = {sizeof(bot_item_info_t), iteminfo_fields};

// ---- The item configuration ----

static int BotReadItemEntries(pc_source_t *source, bot_item_config_t *ic, int max)
{
    lex_token_t token;
    // Each definition is the word iteminfo, a quoted class name and a body that Struct_Read
    // parses. Any error abandons the whole file, and the caller then frees what was read.
    while (PC_NextToken(source, &token))
    {
        if (strcmp(token.string, "iteminfo"))
        {
            PC_ReportError(source, "unknown definition %s\n", token.string);
            return 0;
        }
        // The array was allocated for max entries, so this has to be checked before the next one
        // is touched.
        if (ic->numiteminfo >= max)
        {
            PC_ReportError(source, "more than %d item info defined\n", max);
            return 0;
        }
        if (!PC_RequireTokenKind(source, TT_STRING, 0, &token))
            return 0;
        bot_item_info_t *ii = &ic->iteminfo[ic->numiteminfo];
        memset(ii, 0, sizeof *ii);
        Lex_UnquoteString(token.string);
        K_strncpyz(ii->classname, token.string, sizeof ii->classname);
        if (!Struct_Read(source, &iteminfo_struct, (char *)ii))
            return 0;
        // Counted only after the body was read in full. The number equals the entry's index, which
        // level items store as iteminfo.
        ii->number = ic->numiteminfo++;
    }
    return 1;
}

// Returns a block the caller owns, or null when the file can't be opened, memory runs out or a
// definition is wrong. A file without definitions still gives a valid, empty configuration and
// just a warning.
static bot_item_config_t *BotReadItemClasses(const char *filename)
{
    int max = LibVarObtainTableSize("max_iteminfo", "256");
    char path[64];
    pc_source_t *source = PC_OpenBotFile(filename, path);
    if (!source)
        return nullptr;
    auto *ic = (bot_item_config_t *)BotMemAllocCleared((int)sizeof(bot_item_config_t) +
                                                       max * (int)sizeof(bot_item_info_t));
    if (!ic)
    {
        PC_CloseSource(source);
        return nullptr;
    }
    // The entries start right behind the header in the same block.
    ic->iteminfo = (bot_item_info_t *)(ic + 1);
    int ok = BotReadItemEntries(source, ic, max);
    PC_CloseSource(source);
    if (!ok)
    {
        BotMemFree(ic);
        return nullptr;
    }
    if (!ic->numiteminfo)
        BotPrint(PRT_WARNING, "no item info loaded\n");
    BotPrint(PRT_MESSAGE, "loaded %s\n", path);
    return ic;
}

// Has to run before BotSetupMapItems and BotReadItemWeights, which both depend on itemconfig.
int BotSetupItemConfig()
{
    g_gametype = (int)LibVarObtainNumber("g_gametype", "0");
    itemconfig = BotReadItemClasses(LibVarObtainString("itemconfig", "items.c"));
    // The result is not needed here: the call gives the variable its default, which BotBestItem
    // later reads by name alone.
    LibVarObtainNumber("droppedweight", "1000");
    if (!itemconfig)
    {
        BotPrint(PRT_FATAL, "couldn't load item config\n");
        return BLERR_CANNOTLOADITEMCONFIG;
    }
    return BLERR_NOERROR;
}

// Builds the array that turns an item info number into a weight index, and the caller must free
// it. Classes without a weight keep a negative index and are logged, and BotBestItem passes over
// them.
int *BotMapItemsToWeights(const bot_weight_set_t *weights, const bot_item_config_t *ic)
{
    // The extra byte keeps the size above zero when the configuration has no items.
    auto *index = (int *)BotMemAllocCleared(ic->numiteminfo * (int)sizeof(int) + 1);
    for (int i = 0; i < ic->numiteminfo; i++)
    {
        index[i] = BotWeightIndexByName(weights, ic->iteminfo[i].classname);
        if (index[i] < 0)
            BotLogWrite("item info %d \"%s\" has no fuzzy weight\r\n", i, ic->iteminfo[i].classname);
    }
    return index;
}

// ---- Level items ----

int BotItemAllowed(const bot_level_item_t *li)
{
    if (g_gametype == 2)
        return !(li->flags & IFL_NOTSINGLE);
    if (g_gametype >= 3)
        return !(li->flags & IFL_NOTTEAM);
    return !(li->flags & IFL_NOTFREE);
}

// Needs itemconfig for the box. The goal's origin is the spot found for the bot to reach, not the
// item's own origin.
void BotGoalOfLevelItem(const bot_level_item_t *li, bot_goal_record_t *goal)
{
    memset(goal, 0, sizeof *goal);
    Vec3Copy(li->goalorigin, goal->origin);
    goal->areanum = li->goalareanum;
    Vec3Copy(itemconfig->iteminfo[li->iteminfo].mins, goal->mins);
    Vec3Copy(itemconfig->iteminfo[li->iteminfo].maxs, goal->maxs);
    goal->entitynum = li->entitynum;
    goal->number = li->number;
    goal->flags = GFL_ITEM | (li->timeout ? GFL_DROPPED : 0);
    goal->iteminfo = li->iteminfo;
}

static void BotFreeLevelItemPool()
{
    if (levelitemheap)
        BotMemFree(levelitemheap);
    // Both lists run through the freed block, so they must be emptied along with it.
    levelitemheap = freelevelitems = levelitems = nullptr;
    numlevelitems = 0;
}

static void BotBuildLevelItemPool()
{
    BotFreeLevelItemPool();
    int max = (int)LibVarObtainNumber("max_levelitems", "256");
    if (max < 1)
        return;
    levelitemheap = (bot_level_item_t *)BotMemAllocCleared(max * (int)sizeof(bot_level_item_t));
    if (!levelitemheap)
        return;
    // Chains each item to the one after it; the last keeps the null link of the cleared block and
    // ends the pool. With 256 items, 0 to 254 are linked and 255 is the end.
    for (int i = 0; i < max - 1; i++)
        levelitemheap[i].next = &levelitemheap[i + 1];
    freelevelitems = levelitemheap;
}

static bot_level_item_t *BotTakeLevelItem()
{
    bot_level_item_t *li = freelevelitems;
    if (!li)
    {
        BotPrint(PRT_FATAL, "out of level items\n");
        return nullptr;
    }
    // The link must be read before the item is cleared, because clearing wipes it.
    freelevelitems = li->next;
    memset(li, 0, sizeof *li);
    return li;
}

// Adds at the head, so searches meet the newest item first and dropped items come before the map's
// own.
static void BotListLevelItem(bot_level_item_t *li)
{
    li->prev = nullptr;
    li->next = levelitems;
    if (levelitems)
        levelitems->prev = li;
    levelitems = li;
}

// Takes the item out of the list and returns it to the pool.
static void BotRemoveLevelItem(bot_level_item_t *li)
{
    if (li->prev)
        li->prev->next = li->next;
    else
        levelitems = li->next;
    if (li->next)
        li->next->prev = li->prev;
    // Reuses next for the pool, so a loop that removes items has to save its next pointer
    // beforehand.
    li->next = freelevelitems;
    freelevelitems = li;
}

// ---- Locations and camp spots ----

static void BotFreeInfoEntities()
{
    while (maplocations)
    {
        bot_map_location_t *next = maplocations->next;
        BotMemFree(maplocations);
        maplocations = next;
    }
    while (campspots)
    {
        bot_camp_spot_t *next = campspots->next;
        BotMemFree(campspots);
        campspots = next;
    }
}

// Frees the previous map's lists first, so it can run on each map load.
static void BotLoadInfoEntities()
{
    BotFreeInfoEntities();
    int numlocations = 0, numcampspots = 0;
    // both kept in the map's order, so camp spot numbers follow the entity text
    bot_map_location_t **locationtail = &maplocations;
    // Each tail points to the link that the next entry is to be stored in, so appending needs no
    // walk and no special case for an empty list.
    bot_camp_spot_t **camptail = &campspots;
    for (int ent = AAS_BspEntityNext(0); ent; ent = AAS_BspEntityNext(ent))
    {
        if (AAS_EntityClassIs(ent, "target_location"))
        {
            auto *ml = (bot_map_location_t *)BotMemAllocCleared(sizeof(bot_map_location_t));
            AAS_BspEntityKeyVector(ent, "origin", ml->origin);
            AAS_BspEntityKeyString(ent, "message", ml->name, sizeof ml->name);
            ml->areanum = AAS_PointAreaNum(ml->origin);
            *locationtail = ml;
            locationtail = &ml->next;
            numlocations++;
        }
        else if (AAS_EntityClassIs(ent, "info_camp"))
        {
            auto *cs = (bot_camp_spot_t *)BotMemAllocCleared(sizeof(bot_camp_spot_t));
            AAS_BspEntityKeyVector(ent, "origin", cs->origin);
            AAS_BspEntityKeyString(ent, "message", cs->name, sizeof cs->name);
            AAS_BspEntityKeyFloat(ent, "range", &cs->range);
            AAS_BspEntityKeyFloat(ent, "weight", &cs->weight);
            AAS_BspEntityKeyFloat(ent, "wait", &cs->wait);
            AAS_BspEntityKeyFloat(ent, "random", &cs->random);
            cs->areanum = AAS_PointAreaNum(cs->origin);
            // A spot outside any area can't be routed to. It is freed before being linked, so the
            // tail stays valid and the spot takes no number.
            if (!cs->areanum)
            {
                BotPrint(PRT_MESSAGE, "camp spot at %1.1f %1.1f %1.1f in solid\n", cs->origin[0],
                         cs->origin[1], cs->origin[2]);
                BotMemFree(cs);
                continue;
            }
            *camptail = cs;
            camptail = &cs->next;
            numcampspots++;
        }
    }
    if (botlibglobals.developer)
    {
        BotPrint(PRT_MESSAGE, "%d map locations\n", numlocations);
        BotPrint(PRT_MESSAGE, "%d camp spots\n", numcampspots);
    }
}

// ---- Rebuilding and refreshing ----

static int BotItemInfoOfClass(const char *classname)
{
    for (int i = 0; i < itemconfig->numiteminfo; i++)
        if (!strcmp(itemconfig->iteminfo[i].classname, classname))
            return i;
    return -1;
}

// A floating item out of water with nothing under it must be thrown there by a jump pad: 0
// when it is (with that pad's area), 1 when it rests on something, -1 when it is out of reach.
static int BotFloatingItemSupport(const bot_item_info_t *ii, vec3_t origin, int *padarea)
{
    // An item in water needs no support.
    if (AAS_ContentsAtPoint(origin) & CONTENTS_WATER)
        return 1;
    // Looks 32 units down with the item's own box: an item at height 100 whose box meets something
    // before 68 counts as resting on it.
    vec3_t end = {origin[0], origin[1], origin[2] - 32};
    bot_trace_result_t trace;
    AAS_EngineTrace(&trace, origin, ii->mins, ii->maxs, end, -1, 0x10001);
    if (trace.fraction < 1)
        return 1;
    *padarea = AAS_BestJumpPadArea(origin, ii->mins, ii->maxs);
    if (!*padarea)
        return -1;
    BotLogWrite("item %s reachable from jumppad area %d\r\n", ii->classname, *padarea);
    return 0;
}

// Map entity keys and the flag each one sets when its value is nonzero. BotItemAllowed tests the
// first three, and notbot keeps the item out of the bots' choice.
static const struct
{
    const char *key;
    int flag;
} itemflagkeys[] = {
    {"notfree", IFL_NOTFREE},
    {"notteam", IFL_NOTTEAM},
    {"notsingle", IFL_NOTSINGLE},
    {"notbot", IFL_NOTBOT},
};

// Adds the level item of one map entity; 0 when the pool ran out.
static int BotAddMapItem(int ent)
{
    // Entities that are no usable item are skipped with a 1, so that the caller carries on; only
    // an empty pool returns 0.
    char classname[128];
    if (!AAS_BspEntityKeyString(ent, "classname", classname, sizeof classname))
        return 1;
    int spawnflags = 0;
    AAS_BspEntityKeyInt(ent, "spawnflags", &spawnflags);
    int info = BotItemInfoOfClass(classname);
    if (info < 0)
    {
        BotLogWrite("entity %s unknown item\r\n", classname);
        return 1;
    }
    const bot_item_info_t *ii = &itemconfig->iteminfo[info];
    vec3_t origin;
    if (!AAS_BspEntityKeyVector(ent, "origin", origin))
    {
        BotPrint(PRT_ERROR, "item %s without origin\n", classname);
        return 1;
    }
    // The lowest bit of spawnflags marks a floating item: 5 has it set, 4 does not. Support starts
    // at 1 so that ordinary items take the normal path below.
    int padarea = 0, floating = spawnflags & 1, support = 1;
    if (floating)
    {
        support = BotFloatingItemSupport(ii, origin, &padarea);
        if (support < 0)
            return 1;
    }
    // Taken only after the last check that can reject the entity, so no early return loses an item
    // from the pool.
    bot_level_item_t *li = BotTakeLevelItem();
    if (!li)
        return 0;
    // Numbers start at 1 and follow the map's entity order.
    li->number = ++numlevelitems;
    li->iteminfo = info;
    for (const auto &k : itemflagkeys)
    {
        int value = 0;
        if (AAS_BspEntityKeyInt(ent, k.key, &value) && value)
            li->flags |= k.flag;
    }
    // Roam items are places to visit: their weight key scales the score in BotBestItem, which also
    // accepts them without an entity.
    if (!strcmp(classname, "item_botroam"))
    {
        li->flags |= IFL_ROAM;
        AAS_BspEntityKeyFloat(ent, "weight", &li->weight);
    }
    // Items that don't float are moved to the floor before the origin is stored and the goal area
    // searched. If that fails, the item is reported but still added.
    if (!floating && !AAS_SettleOnFloor(origin, ii->mins, ii->maxs))
        BotPrint(PRT_MESSAGE, "%s in solid at (%1.1f %1.1f %1.1f)\n", classname, origin[0], origin[1],
                 origin[2]);
    Vec3Copy(origin, li->origin);
    // The bot gets here by way of the pad, so the pad's area is the one to route to, while the
    // goal origin remains the item itself.
    if (support == 0)
    {
        li->goalareanum = padarea;
        Vec3Copy(origin, li->goalorigin);
    }
    else
        li->goalareanum = AAS_BestReachableArea(origin, ii->mins, ii->maxs, li->goalorigin);
    // The item is listed all the same with area 0, which BotBestItem skips; a later move by
    // BotPlaceLevelItem may give it an area.
    if (!li->goalareanum)
        BotPrint(PRT_MESSAGE, "%s not reachable for bots at (%1.1f %1.1f %1.1f)\n", classname, origin[0],
                 origin[1], origin[2]);
    BotListLevelItem(li);
    return 1;
}

// Runs on each map load. The old lists and pool are replaced before the checks, so nothing of the
// previous map remains even when there is no configuration or no navigation data.
void BotSetupMapItems()
{
    BotLoadInfoEntities();
    BotBuildLevelItemPool();
    if (!itemconfig || !AAS_WorldIsLoaded())
        return;
    // Such an item can't be matched with an entity, since BotRefreshEntityItems passes over model
    // index 0.
    for (int i = 0; i < itemconfig->numiteminfo; i++)
        if (!itemconfig->iteminfo[i].modelindex)
            BotLogWrite("item %s has modelindex 0", itemconfig->iteminfo[i].classname);
    for (int ent = AAS_BspEntityNext(0); ent; ent = AAS_BspEntityNext(ent))
        if (!BotAddMapItem(ent))
            break;
    BotPrint(PRT_MESSAGE, "found %d level items\n", numlevelitems);
}

// The goal area and goal origin depend on the position, so they are worked out again whenever the
// origin is set.
static void BotPlaceLevelItem(bot_level_item_t *li, const vec3_t origin)
{
    const bot_item_info_t *ii = &itemconfig->iteminfo[li->iteminfo];
    Vec3Copy(origin, li->origin);
    li->goalareanum = AAS_BestReachableArea(li->origin, ii->mins, ii->maxs, li->goalorigin);
}

// The item already linked to the entity; its model changed: it goes back to the pool.
static bot_level_item_t *BotLinkedLevelItem(int entnum, int modelindex, const vec3_t origin, int *handled)
{
    *handled = 0;
    for (bot_level_item_t *li = levelitems; li; li = li->next)
    {
        if (li->entitynum != entnum)
            continue;
        // The entity now shows something else. The old item is removed and handled stays 0, so the
        // caller goes on to link or add the entity anew.
        if (itemconfig->iteminfo[li->iteminfo].modelindex != modelindex)
        {
            BotRemoveLevelItem(li);
            return nullptr;
        }
        // The area search is repeated only when the entity has really moved.
        if (!Vec3Compare(origin, li->origin))
            BotPlaceLevelItem(li, origin);
        *handled = 1;
        return li;
    }
    return nullptr;
}

// Ties one of the map's items, which start without an entity, to the entity that represents it in
// the game. Until then BotBestItem ignores the item unless it roams.
static int BotLinkNearbyLevelItem(int entnum, int modelindex, const vec3_t origin)
{
    for (bot_level_item_t *li = levelitems; li; li = li->next)
    {
        if (li->entitynum || !BotItemAllowed(li) ||
            itemconfig->iteminfo[li->iteminfo].modelindex != modelindex)
            continue;
        // The entity need not lie exactly where the map put the item: 24 units apart still
        // matches, 30 does not. The first match is taken, not the nearest.
        if (Vec3Distance(origin, li->origin) >= 30)
            continue;
        li->entitynum = entnum;
        if (!Vec3Compare(origin, li->origin))
            BotPlaceLevelItem(li, origin);
        return 1;
    }
    return 0;
}

static void BotAddDroppedItem(int entnum, int modelindex, const vec3_t origin)
{
    int info = -1;
    // Several classes may share a model; the first one in the configuration is used.
    for (int i = 0; i < itemconfig->numiteminfo && info < 0; i++)
        if (itemconfig->iteminfo[i].modelindex == modelindex)
            info = i;
    if (info < 0)
        return;
    bot_level_item_t *li = BotTakeLevelItem();
    if (!li)
        return;
    li->entitynum = entnum;
    // Lies above the numbers of the map's items because entity numbers here start above 0. With 40
    // map items, entity 75 gets number 115, and keeps it if it is added again.
    li->number = numlevelitems + entnum;
    li->iteminfo = info;
    BotPlaceLevelItem(li, origin);
    // The item is not listed yet, so it goes straight back to the pool. BotRemoveLevelItem would
    // take its null prev for the head of the list and set levelitems to its null next, losing the
    // whole list.
    if (li->goalareanum && AAS_AreaIsJumpPad(li->goalareanum))
    {
        // never a goal: it lies where a pad throws bots away
        li->next = freelevelitems;
        freelevelitems = li;
        return;
    }
    // Besides limiting its life, the nonzero timeout is what marks the item as dropped for its
    // weight, avoid time and goal flags. If the entity is still there after 30 s, a later refresh
    // can add it again with a new timeout.
    li->timeout = AAS_WorldTime() + 30;
    BotListLevelItem(li);
}

// Brings the level items in line with the game's entities. Expired items go first, which frees
// their places in the pool. Each resting item entity is then tried against the items linked to it,
// next against unlinked map items nearby, and only then becomes a dropped item.
void BotRefreshEntityItems()
{
    float now = AAS_WorldTime();
    for (bot_level_item_t *li = levelitems, *next; li; li = next)
    {
        // Saved first because removal redirects the item's next into the pool.
        next = li->next;
        if (li->timeout && li->timeout < now)
            BotRemoveLevelItem(li);
    }
    if (!itemconfig)
        return;
    for (int ent = AAS_NextValidEntity(0); ent; ent = AAS_NextValidEntity(ent))
    {
        aas_entity_status_t info;
        AAS_EntityInfo(ent, &info);
        // An origin that differs from the last visible one means the item is still moving, so it
        // is left until it comes to rest.
        if (info.type != ET_ITEM || !info.modelindex || !Vec3Compare(info.origin, info.lastvisorigin))
            continue;
        int handled;
        BotLinkedLevelItem(ent, info.modelindex, info.origin, &handled);
        if (handled || BotLinkNearbyLevelItem(ent, info.modelindex, info.origin))
            continue;
        BotAddDroppedItem(ent, info.modelindex, info.origin);
    }
}

// ---- Queries ----

void BotNameOfGoal(int number, char *name, int size)
{
    if (!itemconfig || size < 1)
        return;
    name[0] = '\0';
    for (const bot_level_item_t *li = levelitems; li; li = li->next)
        if (li->number == number)
        {
            K_strncpyz(name, itemconfig->iteminfo[li->iteminfo].name, size);
            return;
        }
}

// Steps through the items of one name, ignoring case. Start with a negative number and pass each
// returned number back in to get the next match; -1 ends the search. A number no longer in the
// list also gives -1.
int BotFindMapItemGoal(int number, const char *name, void *goal)
{
    if (!itemconfig)
        return -1;
    int started = number < 0;
    for (bot_level_item_t *li = levelitems; li; li = li->next)
    {
        if (!started)
        {
            // The item with the given number is itself passed over, so the search resumes just
            // behind it.
            started = li->number == number;
            continue;
        }
        if (!BotItemAllowed(li) || (li->flags & IFL_NOTBOT) ||
            strcasecmp(itemconfig->iteminfo[li->iteminfo].name, name))
            continue;
        BotGoalOfLevelItem(li, (bot_goal_record_t *)goal);
        return li->number;
    }
    return -1;
}

// Makes a goal 16 units wide around a point. The flags stay 0, so BotItemGoalVisibleButAbsent does
// not treat it as an item.
static void BotFillSpotGoal(const vec3_t origin, int areanum, bot_goal_record_t *goal)
{
    memset(goal, 0, sizeof *goal);
    Vec3Copy(origin, goal->origin);
    goal->areanum = areanum;
    Vec3Set(goal->mins, -8, -8, -8);
    Vec3Set(goal->maxs, 8, 8, 8);
}

// Takes the first location with the name, ignoring case; when none has it, returns 0 and leaves
// goal unwritten.
int BotLocationGoalByName(const char *name, void *goal)
{
    for (const bot_map_location_t *ml = maplocations; ml; ml = ml->next)
        if (!strcasecmp(ml->name, name))
        {
            BotFillSpotGoal(ml->origin, ml->areanum, (bot_goal_record_t *)goal);
            return 1;
        }
    return 0;
}

// Returns the number to ask for next, or 0 past the last spot. With three spots, 0, 1 and 2 return
// 1, 2 and 3, and 3 returns 0. A negative number is taken as 0.
int BotCampSpotGoalByIndex(int number, void *goal)
{
    if (number < 0)
        number = 0;
    int i = 0;
    for (const bot_camp_spot_t *cs = campspots; cs; cs = cs->next, i++)
        if (i == number)
        {
            BotFillSpotGoal(cs->origin, cs->areanum, (bot_goal_record_t *)goal);
            return number + 1;
        }
    return 0;
}

void BotItemsShutdown()
{
    if (itemconfig)
        BotMemFree(itemconfig);
    // Nulled so that the functions testing itemconfig do nothing after shutdown and a second
    // shutdown does not free it again.
    itemconfig = nullptr;
    BotFreeLevelItemPool();
    BotFreeInfoEntities();
    // Goal states own their weights and index maps, so they can be released after the item
    // configuration is gone.
    BotGoalsShutdown();
}
