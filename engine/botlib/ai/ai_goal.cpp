// Goals: goal states with their stacks, avoided goals and item weights, and the choice of the
// item a bot goes for next.
#include <cstring>

#include "engine/botlib/ai/ai_item.h"
#include "engine/botlib/ai/ai_weight.h"
#include "engine/botlib/ai/bl_ai.h"
#include "engine/botlib/bl_libvar.h"
#include "engine/botlib/bl_log.h"
#include "engine/botlib/bl_memory.h"
#include "engine/botlib/botlib_local.h"
#include "engine/botlib/nav/nav_entity.h"
#include "engine/botlib/nav/nav_map_entities.h"
#include "engine/botlib/nav/nav_reach.h"
#include "engine/botlib/nav/nav_route.h"
#include "engine/botlib/nav/nav_sample.h"
#include "engine/botlib/nav/nav_world.h"

// Slot 0 of botgoalstates stays empty, so a handle of 0 can mean that no state was obtained.
constexpr int MAX_GOAL_STATES = 64; // handles 1-64
// Entry 0 is left unused, so goalstacktop is both the index of the top goal and the number of
// goals stored.
constexpr int MAX_GOALSTACK = 8;    // entries 1-7 used
constexpr int MAX_AVOIDGOALS = 256;

// One bot's goal memory, reached from outside only through its handle. BotReadItemWeights fills
// the two weight pointers, the picking functions read them and push their choice on goalstack, and
// the avoid arrays keep a choice from being repeated at once.
struct bot_goal_state_t
{
    bot_weight_set_t *itemweights;
    // Indexed by item info number; holds the index of that class's weight in itemweights, negative
    // when it has none. It fits only the weight set and item configuration it was built from.
    int *itemweightindex;
    int client;
    // Fallback for BotGoalStartArea while the bot stands where no usable area is found; 0 until a
    // first one is.
    int lastreachabilityarea;
    bot_goal_record_t goalstack[MAX_GOALSTACK];
    int goalstacktop;
    int avoidgoals[MAX_AVOIDGOALS];
    // World time at which the avoiding ends, paired by index with avoidgoals. An entry whose time
    // has passed is free for reuse.
    float avoidgoaltimes[MAX_AVOIDGOALS];
};

static bot_goal_state_t *botgoalstates[MAX_GOAL_STATES + 1];

static bot_goal_state_t *BotGoalStateOf(int handle)
{
    if (handle <= 0 || handle > MAX_GOAL_STATES)
    {
        BotPrint(PRT_FATAL, "goal state handle %d out of range\n", handle);
        return nullptr;
    }
    if (!botgoalstates[handle])
    {
        BotPrint(PRT_FATAL, "invalid goal state %d\n", handle);
        return nullptr;
    }
    return botgoalstates[handle];
}

// Hands out the lowest free handle, or 0 when all 64 are taken or memory runs out. The cleared
// block means no weights, an empty stack and no remembered area.
int BotAcquireGoalState(int client)
{
    for (int handle = 1; handle <= MAX_GOAL_STATES; handle++)
    {
        if (botgoalstates[handle])
            continue;
        botgoalstates[handle] = (bot_goal_state_t *)BotMemAllocCleared(sizeof(bot_goal_state_t));
        if (!botgoalstates[handle])
            return 0;
        botgoalstates[handle]->client = client;
        return handle;
    }
    return 0;
}

// Frees the weight set and its index map together, since the map has no meaning without the set.
// The pointers are nulled so that a second call, or a later release, frees nothing twice.
void BotDropItemWeights(int goalState)
{
    bot_goal_state_t *gs = BotGoalStateOf(goalState);
    if (!gs)
        return;
    if (gs->itemweights)
        BotDropWeightSet(gs->itemweights);
    gs->itemweights = nullptr;
    if (gs->itemweightindex)
        BotMemFree(gs->itemweightindex);
    gs->itemweightindex = nullptr;
}

void BotReleaseGoalState(int goalState)
{
    if (goalState <= 0 || goalState > MAX_GOAL_STATES)
    {
        BotPrint(PRT_FATAL, "goal state handle %d out of range\n", goalState);
        return;
    }
    if (!botgoalstates[goalState])
    {
        BotPrint(PRT_FATAL, "invalid goal state handle %d\n", goalState);
        return;
    }
    // Must come before the slot is emptied: it finds the state through the handle, and the state
    // holds the only pointers to the weights.
    BotDropItemWeights(goalState);
    BotMemFree(botgoalstates[goalState]);
    botgoalstates[goalState] = nullptr;
}

// The item configuration has to be loaded first, because the index map is built from it. Without
// it the weight set stays in the state but the call reports an error, and BotPickItemGoal refuses
// to work for lack of a map.
int BotReadItemWeights(int goalState, const char *fileName)
{
    bot_goal_state_t *gs = BotGoalStateOf(goalState);
    if (!gs)
        return BLERR_CANNOTLOADITEMWEIGHTS;
    // The old weights go before the new file is tried, so a failed load leaves the state with
    // none.
    BotDropItemWeights(goalState);
    gs->itemweights = fileName ? BotLoadWeightSet(fileName) : nullptr;
    if (!gs->itemweights)
    {
        BotPrint(PRT_FATAL, "couldn't load weights\n");
        return BLERR_CANNOTLOADITEMWEIGHTS;
    }
    if (!itemconfig)
        return BLERR_CANNOTLOADITEMWEIGHTS;
    gs->itemweightindex = BotMapItemsToWeights(gs->itemweights, itemconfig);
    return gs->itemweightindex ? BLERR_NOERROR : BLERR_CANNOTLOADITEMWEIGHTS;
}

// ---- Avoided goals ----

void BotClearAvoidGoals(int goalState)
{
    bot_goal_state_t *gs = BotGoalStateOf(goalState);
    if (!gs)
        return;
    memset(gs->avoidgoals, 0, sizeof gs->avoidgoals);
    memset(gs->avoidgoaltimes, 0, sizeof gs->avoidgoaltimes);
}

// Empties the stack and the avoided goals but keeps the weights, the client and the last
// reachability area.
void BotClearGoalState(int goalState)
{
    bot_goal_state_t *gs = BotGoalStateOf(goalState);
    if (!gs)
        return;
    memset(gs->goalstack, 0, sizeof gs->goalstack);
    gs->goalstacktop = 0;
    BotClearAvoidGoals(goalState);
}

// The entry holding the number whose time has not passed; -1 when none.
static int BotRunningAvoidEntry(const bot_goal_state_t *gs, int number)
{
    float now = AAS_WorldTime();
    for (int i = 0; i < MAX_AVOIDGOALS; i++)
        if (gs->avoidgoals[i] == number && gs->avoidgoaltimes[i] >= now)
            return i;
    return -1;
}

// Ends the avoiding by setting its time to 0, in the past once the world clock runs. The number
// stays in its slot, where BotAvoidGoalAdd can find it again.
void BotForgetAvoidGoal(int goalState, int number)
{
    bot_goal_state_t *gs = BotGoalStateOf(goalState);
    if (!gs)
        return;
    int i = BotRunningAvoidEntry(gs, number);
    if (i >= 0)
        gs->avoidgoaltimes[i] = 0;
}

// Seconds until the goal may be chosen again; 0 when it is not being avoided.
static float BotAvoidLeft(const bot_goal_state_t *gs, int number)
{
    int i = BotRunningAvoidEntry(gs, number);
    return i >= 0 ? gs->avoidgoaltimes[i] - AAS_WorldTime() : 0;
}

float BotAvoidGoalRemaining(int goalState, int number)
{
    bot_goal_state_t *gs = BotGoalStateOf(goalState);
    return gs ? BotAvoidLeft(gs, number) : 0;
}

// Looks for the number first, even in an entry that has run out, so a nonzero number never takes
// two slots. A repeated call replaces the end time rather than adding to it. Only then is the
// first expired slot taken; if all 256 are still running, nothing is recorded.
static void BotAvoidGoalAdd(bot_goal_state_t *gs, int number, float seconds)
{
    float now = AAS_WorldTime();
    for (int i = 0; i < MAX_AVOIDGOALS; i++)
        if (gs->avoidgoals[i] == number)
        {
            gs->avoidgoaltimes[i] = now + seconds;
            return;
        }
    for (int i = 0; i < MAX_AVOIDGOALS; i++)
        if (gs->avoidgoaltimes[i] < now)
        {
            gs->avoidgoals[i] = number;
            gs->avoidgoaltimes[i] = now + seconds;
            return;
        }
}

// An item's avoid time: its respawn time, 30 s when it has none, at least 10 s.
static float BotItemAvoidTime(const bot_level_item_t *li)
{
    // A nonzero timeout marks a dropped item, which has no respawn to wait for.
    if (li->timeout)
        return 10;
    // For example, a respawn time of 35 gives 35 s, 5 is raised to 10, and 0 becomes 30.
    float t = itemconfig->iteminfo[li->iteminfo].respawntime;
    if (!t)
        t = 30;
    return t < 10 ? 10 : t;
}

void BotAvoidGoalFor(int goalState, int number, float avoidTime)
{
    bot_goal_state_t *gs = BotGoalStateOf(goalState);
    if (!gs)
        return;
    // A negative time asks for the item's own avoid time, so the number must then belong to a
    // listed level item. Zero or more is used as given, for any goal number.
    if (avoidTime < 0)
    {
        if (!itemconfig)
            return;
        const bot_level_item_t *li = levelitems;
        while (li && li->number != number)
            li = li->next;
        if (!li)
            return;
        avoidTime = BotItemAvoidTime(li);
    }
    BotAvoidGoalAdd(gs, number, avoidTime);
}

void BotPrintAvoidGoals(int goalState)
{
    bot_goal_state_t *gs = BotGoalStateOf(goalState);
    if (!gs)
        return;
    float now = AAS_WorldTime();
    for (int i = 0; i < MAX_AVOIDGOALS; i++)
    {
        if (gs->avoidgoaltimes[i] < now)
            continue;
        // Starts empty because BotNameOfGoal leaves the buffer untouched when there is no item
        // configuration.
        char name[32] = "";
        BotNameOfGoal(gs->avoidgoals[i], name, sizeof name);
        BotLogWrite("avoid goal %s, number %d for %f seconds", name, gs->avoidgoals[i],
                    gs->avoidgoaltimes[i] - now);
    }
}

// ---- The goal stack ----

void BotPrintGoalStack(int goalState)
{
    bot_goal_state_t *gs = BotGoalStateOf(goalState);
    if (!gs)
        return;
    for (int i = 1; i <= gs->goalstacktop; i++)
    {
        char name[32] = "";
        BotNameOfGoal(gs->goalstack[i].number, name, sizeof name);
        BotLogWrite("%d: %s", i, name);
    }
}

// Copies the whole record, so the caller keeps its own; goal must point to a bot_goal_record_t.
void BotGoalStackPush(int goalState, void *goal)
{
    bot_goal_state_t *gs = BotGoalStateOf(goalState);
    if (!gs || !goal)
        return;
    // With the top at 7 the push is refused and the stack is left as it was, its contents written
    // to the log.
    if (gs->goalstacktop >= MAX_GOALSTACK - 1)
    {
        BotPrint(PRT_ERROR, "goal heap overflow\n");
        BotPrintGoalStack(goalState);
        return;
    }
    gs->goalstacktop++;
    memcpy(&gs->goalstack[gs->goalstacktop], goal, sizeof(bot_goal_record_t));
}

// Only lowers the top; the record stays in the array until a later push overwrites it. An empty
// stack is left alone.
void BotGoalStackPop(int goalState)
{
    bot_goal_state_t *gs = BotGoalStateOf(goalState);
    if (gs && gs->goalstacktop > 0)
        gs->goalstacktop--;
}

void BotGoalStackClear(int goalState)
{
    bot_goal_state_t *gs = BotGoalStateOf(goalState);
    if (gs)
        gs->goalstacktop = 0;
}

// Copies the top goal without removing it. On an empty stack it returns 0 and leaves goal
// unwritten.
int BotPeekTopGoal(int goalState, void *goal)
{
    bot_goal_state_t *gs = BotGoalStateOf(goalState);
    if (!gs || gs->goalstacktop <= 0)
        return 0;
    memcpy(goal, &gs->goalstack[gs->goalstacktop], sizeof(bot_goal_record_t));
    return 1;
}

int BotPeekGoalBelowTop(int goalState, void *goal)
{
    bot_goal_state_t *gs = BotGoalStateOf(goalState);
    // Needs two goals: with a single one the entry below it is the unused entry 0.
    if (!gs || gs->goalstacktop <= 1)
        return 0;
    memcpy(goal, &gs->goalstack[gs->goalstacktop - 1], sizeof(bot_goal_record_t));
    return 1;
}

// ---- Boxes and visibility ----

int BotOriginInGoalBox(vec3_t origin, void *goal)
{
    const auto *g = (const bot_goal_record_t *)goal;
    vec3_t pmins, pmaxs;
    AAS_PresenceTypeBoundingBox(PRESENCE_NORMAL, pmins, pmaxs);
    for (int i = 0; i < 3; i++)
    {
        // Growing the goal's box by the bot's own box turns the overlap test into a point test on
        // the bot's origin. With a goal at 100 and both boxes reaching from -15 to 15, origins
        // from 70 to 130 count as touching.
        float lo = g->origin[i] + g->mins[i] - pmaxs[i], hi = g->origin[i] + g->maxs[i] - pmins[i];
        if (origin[i] < lo || origin[i] > hi)
            return 0;
    }
    return 1;
}

// Tells a bot that can see an item's place whether the item is gone from it. Goals without
// GFL_ITEM, a blocked view and goals without an entity all give 0.
int BotItemGoalVisibleButAbsent(int viewer, vec3_t eye, vec3_t, void *goal)
{
    const auto *g = (const bot_goal_record_t *)goal;
    if (!(g->flags & GFL_ITEM))
        return 0;
    vec3_t middle;
    for (int i = 0; i < 3; i++)
        middle[i] = g->origin[i] + (g->mins[i] + g->maxs[i]) * 0.5f;
    const vec3_t zero = {0, 0, 0};
    bot_trace_result_t trace;
    AAS_EngineTrace(&trace, eye, zero, zero, middle, viewer, 1);
    if (trace.fraction < 1 || g->entitynum <= 0)
        return 0;
    aas_entity_status_t info;
    AAS_EntityInfo(g->entitynum, &info);
    // An entity not updated for over half a second counts as absent: at world time 12.0, an ltime
    // of 11.4 gives 1 and 11.6 gives 0.
    return info.ltime < AAS_WorldTime() - 0.5f;
}

// ---- Weights ----

void BotCrossGoalWeights(int parent1, int parent2, int child)
{
    // All three states need a loaded weight set, the child too, because its existing set receives
    // the result.
    bot_goal_state_t *p1 = BotGoalStateOf(parent1), *p2 = BotGoalStateOf(parent2), *c = BotGoalStateOf(child);
    if (!p1 || !p2 || !c || !p1->itemweights || !p2->itemweights || !c->itemweights)
        return;
    BotBreedWeightSets(p1->itemweights, p2->itemweights, c->itemweights);
}

void BotStoreGoalWeights(int goalState, const char *)
{
    BotGoalStateOf(goalState);
}

void BotPerturbGoalWeights(int goalState, float)
{
    bot_goal_state_t *gs = BotGoalStateOf(goalState);
    if (gs && gs->itemweights)
        BotMutateWeightSet(gs->itemweights);
}

// ---- Choosing an item ----

// The bot's area, remembered as its last reachability area; 0 when it has none.
static int BotGoalStartArea(bot_goal_state_t *gs, vec3_t origin)
{
    // An area without reachabilities is no start for a route, so the last good one stands in for
    // it.
    int area = BotReachAreaAtOrigin(origin, gs->client);
    if (!area || !AAS_AreaReachability(area))
        area = gs->lastreachabilityarea;
    gs->lastreachabilityarea = area;
    return area;
}

// Tells BotBestItem which kind of search to run. With nearby at 0 the other two fields have no
// effect.
struct bot_item_choice_t
{
    int nearby;                   // within the maximum time, not much further from the long-term goal
    const bot_goal_record_t *ltg; // the long-term goal, or null
    float maxtime;
};

// The best item by weight per travel time; null when none.
static bot_level_item_t *BotBestItem(bot_goal_state_t *gs, int area, vec3_t origin, int *inventory,
                                     int travelFlags, const bot_item_choice_t *c)
{
    float droppedweight = LibVarNumberOf("droppedweight");
    int limit = 99999;
    // The bot's own travel time to the long-term goal; no accepted item may lie further from that
    // goal than this. Without such a goal the limit stays out of reach.
    if (c->nearby && c->ltg)
        limit = AAS_GoalAreaTravelTime(area, origin, c->ltg->areanum, travelFlags);
    bot_level_item_t *best = nullptr;
    float bestweight = 0;
    for (bot_level_item_t *li = levelitems; li; li = li->next)
    {
        if (!BotItemAllowed(li) || (li->flags & IFL_NOTBOT) || !li->goalareanum)
            continue;
        // An item with no entity is not known to be in the game at present; roam items are exempt,
        // being mere places to go.
        if (!li->entitynum && !(li->flags & IFL_ROAM))
            continue;
        int index = gs->itemweightindex[li->iteminfo];
        if (index < 0)
            continue;
        float weight = BotEvaluateWeightRandomised(inventory, gs->itemweights, index);
        // Dropped items vanish soon, so they get a bonus from the library variable.
        if (li->timeout)
            weight += droppedweight;
        if (li->flags & IFL_ROAM)
            weight *= li->weight;
        if (weight <= 0)
            continue;
        int t = AAS_GoalAreaTravelTime(area, origin, li->goalareanum, travelFlags);
        if (t <= 0 || (c->nearby && t >= c->maxtime))
            continue;
        // Allows an avoided item if its time will have run out before the bot arrives, counting
        // 0.009 s per unit of travel time. With 4 s left and t at 500 the result is -0.5 and the
        // item stays in; with 5 s left it is 0.5 and the item is skipped.
        if (BotAvoidLeft(gs, li->number) - t * 0.009f > 0)
            continue;
        // Value per travel time: weight 100 at t 500 scores 20 and loses to weight 60 at t 200,
        // which scores 30.
        weight /= t * 0.01f;
        // Tested before the second route query, so that one runs only for items that would win. On
        // a tie the item earlier in the list stays.
        if (weight <= bestweight)
            continue;
        if (c->nearby)
        {
            // With a limit of 600, an item 450 from the long-term goal passes and one at 700 does
            // not. Dropped items skip this test.
            int back = !c->ltg || li->timeout ? 0
                                              : AAS_GoalAreaTravelTime(li->goalareanum, li->goalorigin,
                                                                       c->ltg->areanum, travelFlags);
            if (back > limit)
                continue;
        }
        bestweight = weight;
        best = li;
    }
    return best;
}

static int BotPickItemGoal(int goalState, vec3_t origin, int *inventory, int travelFlags,
                           const bot_item_choice_t *choice)
{
    bot_goal_state_t *gs = BotGoalStateOf(goalState);
    if (!gs || !gs->itemweights || !gs->itemweightindex || !inventory)
        return 0;
    int area = BotGoalStartArea(gs, origin);
    if (!area || !itemconfig)
        return 0;
    bot_level_item_t *li = BotBestItem(gs, area, origin, inventory, travelFlags, choice);
    if (!li)
        return 0;
    bot_goal_record_t goal;
    BotGoalOfLevelItem(li, &goal);
    // BotGoalOfLevelItem does not carry this flag over, so it is added here.
    if (li->flags & IFL_ROAM)
        goal.flags |= GFL_ROAM;
    // Avoiding the item from the moment it is chosen makes the next search look elsewhere.
    BotAvoidGoalAdd(gs, li->number, BotItemAvoidTime(li));
    BotGoalStackPush(goalState, &goal);
    return 1;
}

int BotPickLongTermItemGoal(int goalState, vec3_t origin, int *inventory, int travelFlags)
{
    const bot_item_choice_t choice = {0, nullptr, 0};
    return BotPickItemGoal(goalState, origin, inventory, travelFlags, &choice);
}

int BotPickNearbyItemGoal(int goalState, vec3_t origin, int *inventory, int travelFlags, void *longTermGoal,
                          float maxTime)
{
    const bot_item_choice_t choice = {1, (const bot_goal_record_t *)longTermGoal, maxTime};
    return BotPickItemGoal(goalState, origin, inventory, travelFlags, &choice);
}

// Skips empty slots because BotReleaseGoalState reports them as fatal errors.
void BotGoalsShutdown()
{
    for (int handle = 1; handle <= MAX_GOAL_STATES; handle++)
        if (botgoalstates[handle])
            BotReleaseGoalState(handle);
}
