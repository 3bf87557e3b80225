// Move states: their handles, the per-frame hand-over from the game, avoided reachabilities and
// avoid spots, and the movement variables read at set-up.
#include <cstring>

#include "engine/botlib/ai/ai_move.h"
#include "engine/botlib/ai/bl_ai.h"
#include "engine/botlib/bl_memory.h"
#include "engine/botlib/botlib_local.h"

// Keeps the movement states in a fixed table of heap blocks that callers reach through handles,
// with 0 meaning none. A state is acquired, primed with the game's data, used by the travel code
// and released; functions given a handle go through BotMoveStateOf first. BotMoveSetup must run
// before any travel code, which reads the variables in botmovevars without a null test.
bot_move_vars_t botmovevars;
static bot_motion_state_t *botmovestates[MAX_MOVE_STATES];

bot_motion_state_t *BotMoveStateOf(int handle)
{
    if (handle <= 0 || handle > MAX_MOVE_STATES)
    {
        BotPrint(PRT_FATAL, "move state handle %d out of range\n", handle);
        return nullptr;
    }
    if (!botmovestates[handle - 1])
    {
        BotPrint(PRT_FATAL, "invalid move state %d\n", handle);
        return nullptr;
    }
    return botmovestates[handle - 1];
}

// Takes the first empty slot and returns its index plus one, or 0 when the table is full or
// allocation fails. A released handle can be handed out again, so callers must not keep old ones.
int BotAcquireMoveState()
{
    for (int i = 0; i < MAX_MOVE_STATES; i++)
    {
        if (botmovestates[i])
            continue;
        botmovestates[i] = (bot_motion_state_t *)BotMemAllocCleared(sizeof(bot_motion_state_t));
        return botmovestates[i] ? i + 1 : 0;
    }
    return 0;
}

void BotReleaseMoveState(int moveState)
{
    if (!BotMoveStateOf(moveState))
        return;
    BotMemFree(botmovestates[moveState - 1]);
    botmovestates[moveState - 1] = nullptr;
}

void BotPrimeMoveState(int moveState, void *setup)
{
    bot_motion_state_t *ms = BotMoveStateOf(moveState);
    if (!ms || !setup)
        return;
    const auto *s = (const bot_move_setup_t *)setup;
    Vec3Copy(s->origin, ms->origin);
    Vec3Copy(s->velocity, ms->velocity);
    Vec3Copy(s->viewoffset, ms->viewoffset);
    ms->entitynum = s->entitynum;
    ms->client = s->client;
    ms->thinktime = s->thinktime;
    ms->presencetype = s->presencetype;
    Vec3Copy(s->viewangles, ms->viewangles);
    // Only these flags are replaced by the game's values. Others, such as MS_GRAPPLE_ACTIVE,
    // belong to the travel code and must survive from frame to frame.
    const int taken = MS_ON_GROUND | MS_TELEPORTED | MS_WATER_JUMP | MS_WALK | MS_GRAPPLE_PULL;
    ms->moveflags = (ms->moveflags & ~taken) | (s->flags & taken);
}

// The handle stays valid, but position, client and avoid spots are wiped too, so the state needs
// priming again before use.
void BotClearMoveState(int moveState)
{
    bot_motion_state_t *ms = BotMoveStateOf(moveState);
    if (ms)
        memset(ms, 0, sizeof *ms);
}

void BotClearAvoidReach(int moveState)
{
    bot_motion_state_t *ms = BotMoveStateOf(moveState);
    if (!ms)
        return;
    ms->avoidreach = 0;
    ms->avoidreachtime = 0;
    ms->avoidreachtries = 0;
}

void BotClearLastAvoidReach(int moveState)
{
    bot_motion_state_t *ms = BotMoveStateOf(moveState);
    if (!ms || ms->avoidreachtime <= 0)
        return;
    // Ends the avoidance and takes back one try, so 3 becomes 2, but the reachability number stays
    // recorded.
    ms->avoidreachtime = 0;
    if (ms->avoidreachtries > 0)
        ms->avoidreachtries--;
}

void BotPlaceAvoidSpot(int moveState, vec3_t origin, float radius, int type)
{
    bot_motion_state_t *ms = BotMoveStateOf(moveState);
    if (!ms)
        return;
    if (type == AVOIDSPOT_CLEAR)
    {
        ms->numavoidspots = 0;
        return;
    }
    // Once the list is full, further spots are dropped silently until AVOIDSPOT_CLEAR empties it.
    if (ms->numavoidspots >= MAX_AVOIDSPOTS)
        return;
    bot_avoid_spot_t *spot = &ms->avoidspots[ms->numavoidspots++];
    Vec3Copy(origin, spot->origin);
    spot->radius = radius;
    spot->type = type;
}

// Pairs each field of botmovevars with its library variable and default text. A new variable needs
// both a field and a row here, or its pointer stays null.
static const struct
{
    lib_variable_t *bot_move_vars_t::*field;
    const char *name, *defaultText;
} movevars[] = {
    {&bot_move_vars_t::sv_step, "sv_step", "18"},
    {&bot_move_vars_t::sv_maxbarrier, "sv_maxbarrier", "32"},
    {&bot_move_vars_t::sv_gravity, "sv_gravity", "800"},
    {&bot_move_vars_t::weapindex_rocketlauncher, "weapindex_rocketlauncher", "5"},
    {&bot_move_vars_t::weapindex_zdr10k, "weapindex_zdr10k", "9"},
    {&bot_move_vars_t::weapindex_grapple, "weapindex_grapple", "10"},
    {&bot_move_vars_t::entitytypemissile, "entitytypemissile", "3"},
    {&bot_move_vars_t::offhandgrapple, "offhandgrapple", "0"},
    {&bot_move_vars_t::cmd_grappleon, "cmd_grappleon", "grappleon"},
    {&bot_move_vars_t::cmd_grappleoff, "cmd_grappleoff", "grappleoff"},
};

int BotMoveSetup()
{
    BotLoadMoverTypes();
    for (const auto &v : movevars)
        botmovevars.*v.field = LibVarObtain(v.name, v.defaultText);
    return BLERR_NOERROR;
}

void BotMoveShutdown()
{
    // Iterating by reference writes the null back into the table, so a second shutdown finds
    // nothing to free.
    for (bot_motion_state_t *&ms : botmovestates)
    {
        if (ms)
            BotMemFree(ms);
        ms = nullptr;
    }
}
