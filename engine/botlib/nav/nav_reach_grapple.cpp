// Grapple-hook reachabilities toward walls and ceilings a hook sticks to, rocket jumps, and the
// marking of the item spots worth a weapon jump.
#include <cmath>

#include "engine/botlib/bl_log.h"
#include "engine/botlib/botlib_local.h"
#include "engine/botlib/nav/nav_entity.h"
#include "engine/botlib/nav/nav_jump.h"
#include "engine/botlib/nav/nav_map_entities.h"
#include "engine/botlib/nav/nav_move_settings.h"
#include "engine/botlib/nav/nav_predict.h"
#include "engine/botlib/nav/nav_reach.h"
#include "engine/botlib/nav/nav_sample.h"

// Items a bot may rocket-jump to.
static const char *const weaponjumpitems[] = {
    "item_armor_body",
    "item_armor_combat",
    "item_health_mega",
    "weapon_grenadelauncher",
    "weapon_rocketlauncher",
    "weapon_lightning",
    "weapon_plasmagun",
    "weapon_railgun",
    "weapon_zdr",
    "item_vexa",
    "item_regen",
    "item_invulnerability",
};

// Compares the class name against the list one by one, so adding a name to the list is enough to
// make that item count.
static int AAS_IsWeaponJumpItem(int ent)
{
    for (const char *name : weaponjumpitems)
        if (AAS_EntityClassIs(ent, name))
            return 1;
    return 0;
}

// Sets the flag that AAS_TryWeaponJumpReach demands of its target area, so it has to run before
// those jumps are tried.
void AAS_MarkWeaponJumpAreas()
{
    const vec3_t mins = {-15, -15, -15}, maxs = {15, 15, 15};
    int count = 0;
    for (int ent = AAS_BspEntityNext(0); ent; ent = AAS_BspEntityNext(ent))
    {
        vec3_t origin;
        if (!AAS_IsWeaponJumpItem(ent) || !AAS_BspEntityKeyVector(ent, "origin", origin))
            continue;
        int spawnflags = 0;
        AAS_BspEntityKeyInt(ent, "spawnflags", &spawnflags);
        // Spawn flag 1 leaves the item where the map put it. A failure to settle is reported, but
        // the area lookup still goes ahead.
        if (!(spawnflags & 1) && !AAS_SettleOnFloor(origin, mins, maxs))
        {
            char classname[128];
            AAS_BspEntityKeyString(ent, "classname", classname, sizeof classname);
            BotPrint(PRT_MESSAGE, "%s in solid at (%1.1f %1.1f %1.1f)\n", classname, origin[0], origin[1],
                     origin[2]);
        }
        vec3_t goalorigin;
        int area = AAS_BestReachableArea(origin, mins, maxs, goalorigin);
        if (!area)
            continue;
        aasworld.areasettings[area].areaflags |= AREA_WEAPONJUMP;
        // Counts markings, not distinct areas: two items in one area add 2.
        count++;
    }
    for (int i = 1; i < aasworld.numareas; i++)
    {
        // Jump pads are marked too, since a weapon jump that touches one is accepted as a landing.
        if (aasworld.areasettings[i].contents & AREACONTENTS_JUMPPAD)
        {
            aasworld.areasettings[i].areaflags |= AREA_WEAPONJUMP;
            count++;
        }
    }
    BotPrint(PRT_MESSAGE, "%d weapon jump areas\n", count);
}

// The point below an area's centre a jump or hook starts from; 0 when that trace starts solid.
static int AAS_AreaLaunchPoint(int areanum, vec3_t start)
{
    Vec3Copy(aasworld.areas[areanum].center, start);
    // A centre outside every area is merely logged; the trace's own start test decides whether the
    // area is usable.
    if (!AAS_PointAreaNum(start))
        BotLogWrite("area %d center %f %f %f in solid?\r\n", areanum, start[0], start[1], start[2]);
    vec3_t below = {start[0], start[1], start[2] - 1000};
    aas_box_trace_t trace = AAS_TraceBoundingBox(start, below, PRESENCE_CROUCH, -1);
    if (trace.startsolid)
        return 0;
    Vec3Copy(trace.endpos, start);
    return 1;
}

// Whether a hook from the start to the face midpoint lands where a bot can hang and drop
// onto ground: the area it lands over, 0 when none.
static int AAS_GrappleLanding(int area1, const vec3_t start, const vec3_t mid, const float *normal,
                              vec3_t hook)
{
    vec3_t behind;
    // The normal points out of the wall, so this end lies 500 units behind the face and the trace
    // looks for the real surface there.
    Vec3MA(mid, -500, normal, behind);
    bot_trace_result_t trace;
    const vec3_t zero = {0, 0, 0};
    AAS_EngineTrace(&trace, mid, zero, zero, behind, -1, 1);
    // The fraction is scaled back to units: a hit more than 32 behind the midpoint, a fraction
    // above 0.064, is refused.
    if ((trace.surface.flags & 0x4) || trace.fraction * 500 > 32)
        return 0; // sky, or the hook would not stick near the face
    Vec3Copy(trace.endPos, hook);
    vec3_t dir, from;
    Vec3Sub(mid, start, dir);
    // The caller requires the midpoint to be at least 64 above the start, so this length cannot be
    // zero.
    Vec3Scale(dir, 1 / Vec3Length(dir), dir);
    Vec3MA(start, 4, dir, from);
    aas_box_trace_t reach = AAS_TraceBoundingBox(from, hook, PRESENCE_NORMAL, -1);
    // The player's box cannot get its centre right onto the surface, so stopping within 24 units
    // of the midpoint counts as arriving.
    if (Vec3Distance(reach.endpos, mid) > 24)
        return 0;
    vec3_t down = {reach.endpos[0], reach.endpos[1], reach.endpos[2] - (float)AAS_HarmlessFallHeight()};
    aas_box_trace_t fall = AAS_TraceBoundingBox(reach.endpos, down, PRESENCE_NORMAL, -1);
    // No floor within the harmless fall height means that letting go would hurt.
    if (fall.fraction >= 1)
        return 0;
    int r = AAS_PointAreaNum(fall.endpos);
    const aas_area_traits_t *t = &aasworld.areasettings[r];
    // Area 0 is tested first. The landing must be new ground, free of lava and slime, other than
    // the start area and not already linked from it.
    if (!r || (t->contents & (AREACONTENTS_LAVA | AREACONTENTS_SLIME)) || r == area1 ||
        AAS_ReachLinkExists(area1, r) || !(t->areaflags & AREA_GROUNDED))
        return 0;
    int crossed[20];
    int n = AAS_TraceAreas((float *)start, hook, crossed, nullptr, 20);
    // A full buffer may have cut the list short, so a portal could go unnoticed; the hook is
    // refused.
    if (n >= 20)
        return 0;
    for (int i = 0; i < n; i++)
        if (AAS_AreaIsClusterPortal(crossed[i]))
            return 0;
    return r;
}

// The second area just supplies faces to hook onto; links lead to wherever the bot drops, which
// may be another area. One call can add several links, yet it returns 0 even then, so the result
// does not tell whether any were made.
int AAS_TryGrappleReach(int area1, int area2)
{
    const aas_area_traits_t *s1 = &aasworld.areasettings[area1];
    if (!(s1->areaflags & AREA_GROUNDED) || AAS_AreaLiquid(area1) || !(s1->presencetype & PRESENCE_NORMAL))
        return 0;
    // An area lying wholly below the start area has nothing to pull up to.
    if (aasworld.areas[area2].maxs[2] < aasworld.areas[area1].mins[2])
        return 0;
    vec3_t start;
    if (!AAS_AreaLaunchPoint(area1, start))
        return 0;
    const aas_area_rec_t *b = &aasworld.areas[area2];
    const float tan15 = tanf(0.2617994f);
    for (int i = 0; i < b->numfaces; i++)
    {
        int entry = AAS_AreaFaceEntry(area2, i);
        const aas_face_rec_t *face = &aasworld.faces[entry < 0 ? -entry : entry];
        if (!(face->faceflags & FACE_SOLID))
            continue;
        const float *normal = aasworld.planes[face->planenum].normal;
        const float *v = AAS_EdgeVertex(AAS_FaceEdgeEntry(face, 0), 0);
        vec3_t tov;
        Vec3Sub(v, start, tov);
        // A positive product means the start is behind the face, which cannot be hit from there.
        if (Vec3Dot(normal, tov) > 0)
            continue;
        vec3_t mid;
        AAS_FaceMidpoint(entry < 0 ? -entry : entry, mid);
        // The face must be at least 64 higher, and upward-facing ones are dropped; walls and
        // ceilings remain.
        if (mid[2] < start[2] + 64 || -normal[2] < 0)
            continue;
        vec3_t d;
        Vec3Sub(mid, start, d);
        float h = sqrtf(d[0] * d[0] + d[1] * d[1]);
        // Zero distance is tested before the division, which also drops points straight overhead.
        // The climb must be at least 15 degrees: at 400 units away, a rise of 100 gives 0.25 and
        // fails, while 110 gives 0.275 and passes.
        if (h == 0 || h > 2000 || d[2] / h < tan15)
            continue;
        vec3_t hook;
        int r = AAS_GrappleLanding(area1, start, mid, normal, hook);
        if (!r)
            continue;
        // The cost grows by a quarter of the rope's length, so a 400-unit pull adds 100.
        aas_reach_t link = AAS_MakeReach(r, entry, 0, start, hook, TRAVEL_GRAPPLEHOOK,
                                         aassettings.rs_startgrapple + Vec3Distance(hook, start) * 0.25f);
        if (!AAS_AddReachLink(area1, &link))
            return 0;
    }
    return 0;
}

// Looks for one rocket jump from the first area onto a marked area and stops at the first ground
// face that works, so a call tries to add a single link at most.
int AAS_TryWeaponJumpReach(int area1, int area2)
{
    const aas_area_traits_t *s1 = &aasworld.areasettings[area1], *s2 = &aasworld.areasettings[area2];
    if (!(s1->areaflags & AREA_GROUNDED) || AAS_AreaLiquid(area1) || !(s2->areaflags & AREA_GROUNDED) ||
        !(s2->areaflags & AREA_WEAPONJUMP))
        return 0;
    if (aasworld.areas[area2].maxs[2] < aasworld.areas[area1].mins[2])
        return 0;
    vec3_t start;
    if (!AAS_AreaLaunchPoint(area1, start))
        return 0;
    const vec3_t zero = {0, 0, 0};
    for (int i = 0; i < aasworld.areas[area2].numfaces; i++)
    {
        int facenum = AAS_AreaFaceEntry(area2, i);
        facenum = facenum < 0 ? -facenum : facenum;
        if (!(aasworld.faces[facenum].faceflags & FACE_GROUND))
            continue;
        vec3_t mid;
        AAS_FaceMidpoint(facenum, mid);
        if (mid[2] < start[2] + 64)
            continue;
        float upspeed = AAS_RocketJumpUpSpeed(start), speed;
        // Finds the run speed needed to reach the midpoint with the rocket's upward speed; needing
        // 300 or more rules the face out.
        if (!AAS_JumpRunSpeed(upspeed, start, mid, &speed) || speed >= 300)
            continue;
        vec3_t cmdmove = {mid[0] - start[0], mid[1] - start[1], 0};
        Vec3NormalizeInPlace(cmdmove);
        Vec3Scale(cmdmove, speed, cmdmove);
        // The starting velocity is purely vertical; the horizontal part comes from the movement
        // command, scaled to the speed just found.
        vec3_t velocity = {0, 0, upspeed};
        aas_predicted_move_t move;
        PredictMovement(&move, -1, start, PRESENCE_NORMAL, 1, velocity, cmdmove, 30, 30, 0.1f,
                        STOP_HIT_GROUND | STOP_ENTER_WATER | STOP_ENTER_SLIME | STOP_ENTER_LAVA |
                            STOP_HIT_GROUND_DAMAGE | STOP_TOUCH_JUMPPAD | STOP_HIT_GROUND_AREA,
                        area2, zero, zero, 0);
        // Using up all 30 frames counts as a miss. Ending in slime, lava or a harmful fall is
        // refused, and so is any stop that is neither on the target area's ground nor at a jump
        // pad, such as entering water.
        if (move.frames >= 30 ||
            (move.stopevent & (STOP_ENTER_SLIME | STOP_ENTER_LAVA | STOP_HIT_GROUND_DAMAGE)) ||
            !(move.stopevent & (STOP_HIT_GROUND_AREA | STOP_TOUCH_JUMPPAD)))
            continue;
        // The link ends at the face midpoint that was aimed for, not at the predicted landing
        // spot.
        aas_reach_t link =
            AAS_MakeReach(area2, 0, 0, start, mid, TRAVEL_ROCKETJUMP, aassettings.rs_rocketjump);
        AAS_AddReachLink(area1, &link);
        return 1;
    }
    return 0;
}
