// Elevator reachabilities: from the floor around a lowered platform to the floor it reaches at
// the top, with the lift's model and height packed into the link.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "engine/botlib/botlib_local.h"
#include "engine/botlib/nav/nav_map_entities.h"
#include "engine/botlib/nav/nav_move_settings.h"
#include "engine/botlib/nav/nav_reach.h"
#include "engine/botlib/nav/nav_sample.h"

// Builds lift links by walking the map's func_plat entities, reading each one's model, height and
// speed, and probing for floor around the platform in its lowered and raised positions. Each
// usable bottom position is handed on to a search of widening rings round the top, which stores a
// link for every new floor area it can reach from above the platform. Probe points are moved
// upward in place while they look for an area, so the raised point, not the first guess, becomes
// the link's end. The small entity helpers that come first also serve the other entity-driven
// travel kinds.
int AAS_TeamMarksOf(int ent)
{
    int team = 0;
    if (!AAS_BspEntityKeyInt(ent, "bot_notteam", &team))
        return 0;
    // Values other than 1 and 2 give no flag, so OR-ing the result into a travel kind leaves it
    // unchanged.
    return team == 1 ? TRAVELFLAG_NOTTEAM1 : team == 2 ? TRAVELFLAG_NOTTEAM2 : 0;
}

// The comparison is exact and case-sensitive. An entity without a class name matches nothing, and
// the && keeps the unfilled buffer from being compared.
int AAS_EntityClassIs(int ent, const char *classname)
{
    char value[128];
    return AAS_BspEntityKeyString(ent, "classname", value, sizeof value) && !strcmp(value, classname);
}

// Skips the leading character before parsing, so "*12" gives 12, and text that is not a number
// gives 0. When the key is missing, *modelnum is left untouched.
int AAS_EntityModelIndex(int ent, int *modelnum)
{
    char model[64];
    if (!AAS_BspEntityKeyString(ent, "model", model, sizeof model))
        return 0;
    *modelnum = atoi(model + 1);
    return 1;
}

int AAS_EntityModelChecked(int ent, const char *classname, int *modelnum)
{
    if (!AAS_EntityModelIndex(ent, modelnum))
    {
        BotPrint(PRT_ERROR, "%s without model\n", classname);
        return 0;
    }
    // Zero is refused as well as negatives, because atoi also gives 0 for a key it cannot parse.
    if (*modelnum <= 0)
    {
        BotPrint(PRT_ERROR, "%s with invalid model number\n", classname);
        return 0;
    }
    return 1;
}

// Area 0 means "no area", so it is tested before the settings are indexed. The result is the
// masked flag bits, not strictly 1.
static int AAS_GroundedOrLiquid(int areanum)
{
    return areanum && (aasworld.areasettings[areanum].areaflags & (AREA_GROUNDED | AREA_LIQUID));
}

// The eight points around a box on the sides and corners, in the fixed order the search uses.
static void AAS_SideOffsets(const vec3_t mins, const vec3_t maxs, const vec3_t mids, float offsets[8][2])
{
    // Four sides first, then four corners, as x,y pairs. The order matters because the first point
    // that links an area wins and later points in the same area are skipped.
    const float table[8][2] = {{mins[0], mids[1]}, {mids[0], maxs[1]}, {maxs[0], mids[1]},
                               {mids[0], mins[1]}, {mins[0], maxs[1]}, {maxs[0], maxs[1]},
                               {maxs[0], mins[1]}, {mins[0], mins[1]}};
    memcpy(offsets, table, sizeof table);
}

// Raises the point by 4 up to 16 times until `accept` takes its area; that area or 0.
template <typename Accept> static int AAS_RaiseIntoArea(vec3_t point, Accept accept)
{
    // The caller's point itself moves: the last try is at +60, and after a failure it is left at
    // +64.
    for (int i = 0; i < 16; i++, point[2] += 4)
    {
        int area = AAS_PointAreaNum(point);
        if (AAS_GroundedOrLiquid(area) && accept(area))
            return area;
    }
    return 0;
}

// The box is relative to the origin, and the origin is the raised position.
struct aas_plat_t
{
    int ent, model, teammarks;
    float height, speed;
    vec3_t mins, maxs, origin;
    vec3_t bottomplat, topplat; // points above the platform at the bottom and at the top
};

// Tests against the platform's box in its raised position, with the borders counted as inside.
static int AAS_PointInPlatBox(const aas_plat_t *p, const vec3_t point)
{
    for (int i = 0; i < 3; i++)
        if (point[i] < p->origin[i] + p->mins[i] || point[i] > p->origin[i] + p->maxs[i])
            return 0;
    return 1;
}

// The links from one bottom position to the floors around the top; 1 when one was made.
static int AAS_PlatLinksFrom(const aas_plat_t *p, int bottomarea, const vec3_t bottompoint, vec3_t mins,
                             vec3_t maxs, const vec3_t mids)
{
    vec3_t mins_box, maxs_box;
    Vec3Copy(mins, mins_box);
    Vec3Copy(maxs, maxs_box);
    for (int step = 0; step < 3; step++)
    {
        for (int i = 0; i < 3; i++)
        {
            // The box keeps growing from pass to pass, by 4, 8 and 12 units beyond the box passed
            // in. Growth is even on both sides, so the same mids stay valid.
            mins_box[i] -= 4;
            maxs_box[i] += 4;
        }
        float offsets[8][2];
        AAS_SideOffsets(mins_box, maxs_box, mids, offsets);
        int made = 0;
        for (const float *offset : offsets)
        {
            vec3_t candidate = {p->origin[0] + offset[0], p->origin[1] + offset[1], p->topplat[2] + 16};
            vec3_t above = {p->topplat[0], p->topplat[1], p->topplat[2] + 32};
            int toparea = AAS_RaiseIntoArea(
                candidate,
                [&](int)
                {
                    vec3_t target = {candidate[0], candidate[1], candidate[2] + 1};
                    // The lambda sees the candidate by reference, so each raise is traced anew. A
                    // crouching box must pass unhindered from above the platform's centre to just
                    // above the candidate.
                    return AAS_TraceBoundingBox(above, target, PRESENCE_CROUCH, -1).fraction >= 1;
                });
            // The raise also accepts liquid, so ground is demanded here. The existing-link test
            // keeps several points over one area from storing duplicates.
            if (!toparea || toparea == bottomarea ||
                !(aasworld.areasettings[toparea].areaflags & AREA_GROUNDED) ||
                AAS_ReachLinkExists(bottomarea, toparea))
                continue;
            vec3_t dir = {bottompoint[0] - p->bottomplat[0], bottompoint[1] - p->bottomplat[1], 0};
            // For the position at the platform's centre the direction is zero; the length test
            // avoids a division by zero and the start stays where it is.
            float length = Vec3Length(dir);
            if (length > 0)
                Vec3Scale(dir, 1 / length, dir);
            vec3_t start;
            Vec3MA(bottompoint, 24, dir, start);
            if (AAS_PointInPlatBox(p, start))
                continue;
            // The model number travels in the face field and the truncated height in the edge
            // field, so neither may be used as a table index for this kind. A height of 128 at
            // speed 200 adds 64 to the starting cost.
            aas_reach_t r = AAS_MakeReach(toparea, p->model, (int)p->height, start, candidate,
                                          TRAVEL_ELEVATOR | p->teammarks,
                                          aassettings.rs_startelevator + p->height * 100 / p->speed);
            if (!AAS_AddReachLink(bottomarea, &r))
                return made;
            made = 1;
        }
        // The first ring that yields a link ends the search, so wider rings serve platforms whose
        // surrounding floor begins further out.
        if (made)
            return 1;
    }
    return 0;
}

static void AAS_PlatReaches(int ent)
{
    // Zeroing matters: a key that is absent leaves its field at 0, which the code below takes as
    // "use the default".
    aas_plat_t p = {};
    p.ent = ent;
    if (!AAS_EntityModelChecked(ent, "func_plat", &p.model))
        return;
    p.teammarks = AAS_TeamMarksOf(ent);
    vec3_t angles = {0, 0, 0};
    AAS_ModelBounds(p.model, angles, p.mins, p.maxs, nullptr);
    AAS_BspEntityKeyVector(ent, "origin", p.origin);
    float lip = 0;
    AAS_BspEntityKeyFloat(ent, "lip", &lip);
    if (!lip)
        lip = 8;
    AAS_BspEntityKeyFloat(ent, "height", &p.height);
    // With a model 72 units tall and the default lip of 8, the platform travels 64.
    if (!p.height)
        p.height = (p.maxs[2] - p.mins[2]) - lip;
    AAS_BspEntityKeyFloat(ent, "speed", &p.speed);
    // The default also keeps the travel time from dividing by zero.
    if (!p.speed)
        p.speed = 200;
    // top position = origin, bottom = origin lowered by the height
    vec3_t bottomorg = {p.origin[0], p.origin[1], p.origin[2] - p.height};
    for (int i = 0; i < 2; i++)
        p.bottomplat[i] = p.topplat[i] = bottomorg[i] + (p.mins[i] + p.maxs[i]) * 0.5f;
    p.bottomplat[2] = p.maxs[2] - p.height + 2;
    p.topplat[2] = p.maxs[2] + 2;

    vec3_t mins, maxs, mids;
    for (int i = 0; i < 3; i++)
    {
        mins[i] = p.mins[i] - 1;
        maxs[i] = p.maxs[i] + 1;
        mids[i] = (mins[i] + maxs[i]) * 0.5f;
    }
    float offsets[8][2];
    AAS_SideOffsets(mins, maxs, mids, offsets);
    // Eight starts lie around the lowered platform; the ninth is its centre.
    for (int side = 0; side < 9; side++)
    {
        vec3_t point;
        int bottomarea;
        if (side < 8)
        {
            Vec3Set(point, p.origin[0] + offsets[side][0], p.origin[1] + offsets[side][1],
                    p.bottomplat[2] + 16);
            bottomarea = AAS_RaiseIntoArea(point, [](int) { return true; });
        }
        else
        {
            // For the centre, the area is looked up above the raised platform, while the link's
            // start is placed above the lowered one.
            vec3_t top = {p.topplat[0], p.topplat[1], p.topplat[2] + 24};
            bottomarea = AAS_PointAreaNum(top);
            Vec3Set(point, p.bottomplat[0], p.bottomplat[1], p.bottomplat[2] + 24);
        }
        if (bottomarea)
            AAS_PlatLinksFrom(&p, bottomarea, point, mins, maxs, mids);
    }
}

void AAS_AddElevatorReach()
{
    for (int ent = AAS_BspEntityNext(0); ent; ent = AAS_BspEntityNext(ent))
        if (AAS_EntityClassIs(ent, "func_plat"))
            AAS_PlatReaches(ent);
}
