// The area a bot moves from: the area with reachabilities nearest a point, the platform under
// it, and the table of mover kinds by inline model.
#include <cstdlib>
#include <cstring>

#include "engine/botlib/ai/ai_move.h"
#include "engine/botlib/ai/bl_ai.h"
#include "engine/botlib/botlib_local.h"
#include "engine/botlib/nav/nav_entity.h"
#include "engine/botlib/nav/nav_map_entities.h"
#include "engine/botlib/nav/nav_predict.h"
#include "engine/botlib/nav/nav_reach.h"
#include "engine/botlib/nav/nav_sample.h"

// Turns a position into the navigation area a bot should route from. BotLoadMoverTypes fills one
// table from the map's entities and BotMoverModelType reads it, so until the load has run for the
// current map a platform underfoot is not recognised as one. BotReachAreaAtOrigin first looks for
// a plat or bobbing platform just below the point, then relies on BotNearbyReachArea, which
// searches outward, and at last on the area under the point.
constexpr int MAX_MOVER_MODELS = 256;

// Indexed by inline model number; 0 stands for a model that is no mover of a listed kind.
static int modeltypes[MAX_MOVER_MODELS];

static const struct
{
    const char *classname;
    int type;
} movertypes[] = {
    {"func_plat", MODELTYPE_FUNC_PLAT},
    {"func_bobbing", MODELTYPE_FUNC_BOB},
    {"func_door", MODELTYPE_FUNC_DOOR},
    {"func_static", MODELTYPE_FUNC_STATIC},
};

void BotLoadMoverTypes()
{
    memset(modeltypes, 0, sizeof modeltypes);
    for (int ent = AAS_BspEntityNext(0); ent; ent = AAS_BspEntityNext(ent))
    {
        char classname[128], model[128];
        if (!AAS_BspEntityKeyString(ent, "classname", classname, sizeof classname) ||
            !AAS_BspEntityKeyString(ent, "model", model, sizeof model))
            continue;
        // The first character is skipped, so "*12" gives slot 12. An empty model, or one without
        // digits right after that character, gives slot 0.
        int modelnum = model[0] ? atoi(model + 1) : 0;
        if (modelnum < 0 || modelnum >= MAX_MOVER_MODELS)
        {
            BotPrint(PRT_MESSAGE, "entity %s model number out of range\n", classname);
            continue;
        }
        for (const auto &m : movertypes)
            if (!strcmp(classname, m.classname))
                modeltypes[modelnum] = m.type;
    }
}

int BotMoverModelType(int modelnum)
{
    return modelnum >= 0 && modelnum < MAX_MOVER_MODELS ? modeltypes[modelnum] : 0;
}

// The area with reachabilities at or near the point; the area at it (or the first met) when
// none has any.
int BotNearbyReachArea(vec3_t point)
{
    int fallback = AAS_PointAreaNum(point);
    if (fallback && AAS_AreaReachability(fallback))
        return fallback;
    int areas[10];
    vec3_t points[10];
    // A trace of 4 units upward still finds an area when the point itself lies slightly too low to
    // be in one.
    vec3_t end = {point[0], point[1], point[2] + 4};
    int n = AAS_TraceAreas(point, end, areas, nullptr, 10);
    for (int i = 0; i < n; i++)
        if (AAS_AreaReachability(areas[i]))
            return areas[i];
    // Nine traces go out per layer, the upper layer first. A layer with a hit ends the search, so
    // an area above wins even when one below is nearer.
    const float offsets[3] = {8, 0, -8}, zoffsets[3] = {12, 0, -12};
    for (float z : zoffsets)
    {
        int best = 0;
        float bestdist = 999999;
        for (float x : offsets)
            for (float y : offsets)
            {
                vec3_t to = {point[0] + x, point[1] + y, point[2] + z};
                n = AAS_TraceAreas(point, to, areas, points, 10);
                for (int i = 0; i < n; i++)
                {
                    // Stays 0 only when neither the point nor a trace met an area.
                    if (!fallback)
                        fallback = areas[i];
                    if (!AAS_AreaReachability(areas[i]))
                        continue;
                    float d = Vec3Distance(point, points[i]);
                    if (d < bestdist)
                    {
                        bestdist = d;
                        best = areas[i];
                    }
                }
            }
        if (best)
            return best;
    }
    return fallback;
}

int BotReachAreaAtOrigin(vec3_t origin, int testGround)
{
    vec3_t mins, maxs, end = {origin[0], origin[1], origin[2] - 3};
    AAS_PresenceTypeBoundingBox(PRESENCE_CROUCH, mins, maxs);
    bot_trace_result_t trace;
    AAS_EngineTrace(&trace, origin, mins, maxs, end, testGround, 0x10001);
    // Nothing within 3 units below, or only the world, means no mover is involved and the plain
    // search is enough.
    if (trace.startSolid || trace.fraction >= 1 || trace.entityNum == AAS_WORLD_ENTITY ||
        trace.entityNum == ENTITY_NONE)
        return BotNearbyReachArea(origin);
    int modelnum = AAS_EntityModelindex(trace.entityNum);
    int type = BotMoverModelType(modelnum);
    if (type == MODELTYPE_FUNC_PLAT || type == MODELTYPE_FUNC_BOB)
    {
        // A moving platform's position says little about where the bot can go, so the area its
        // first reachability leads to is used instead.
        int reachnum = AAS_NextModelReachability(0, modelnum);
        if (reachnum)
        {
            aas_reach_t reach;
            AAS_CopyReachability(reachnum, &reach);
            return reach.areanum;
        }
    }
    // A swimming bot does not fall, so the drop below is not tried for it.
    if (AAS_OriginInLiquid(origin))
        return BotNearbyReachArea(origin);
    int area = BotNearbyReachArea(origin);
    if (AAS_AreaReachability(area))
        return area;
    // With no reachabilities nearby, the crouch box is dropped up to 800 units and the search
    // repeated where it stops.
    vec3_t down = {origin[0], origin[1], origin[2] - 800};
    aas_box_trace_t fall = AAS_TraceBoundingBox(origin, down, PRESENCE_CROUCH, -1);
    if (fall.startsolid)
        return area;
    return BotNearbyReachArea(fall.endpos);
}
