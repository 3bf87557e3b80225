// Bobbing-platform reachabilities: from the ground beside one end of a platform's move, ride
// it, and step off onto the ground beside the other end.
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "engine/botlib/bl_log.h"
#include "engine/botlib/botlib_local.h"
#include "engine/botlib/nav/nav_jump.h"
#include "engine/botlib/nav/nav_map_entities.h"
#include "engine/botlib/nav/nav_move_settings.h"
#include "engine/botlib/nav/nav_reach.h"
#include "engine/botlib/nav/nav_sample.h"

// Turns each func_bobbing entity into links that cross from ground at one end of its move to
// ground at the other. The platform's top is modelled as a horizontal rectangle at each end, and
// every area's ground edges are matched against it to collect temporary approaches: one list for
// getting on, one for getting off. Each pair from the two lists may become a stored link carrying
// the model, spawn flags and packed move. The temporary lists draw on the same link heap as the
// stored links, so they must be handed back after each direction.
static float AAS_HorizontalDistance(const vec3_t a, const vec3_t b)
{
    float dx = b[0] - a[0], dy = b[1] - a[1];
    return sqrtf(dx * dx + dy * dy);
}

// The nearest ground face of the area to the polygon: its distance (999999 when it has none),
// face number and plane, and the middles of the nearest stretches on the ground and polygon.
static float AAS_NearestGroundEdge(int areanum, const vec3_t *points, int count,
                                   const aas_split_plane_t *plane, int *bestface, vec3_t onground,
                                   vec3_t onpolygon)
{
    float best = 999999;
    vec3_t rangeG[2], rangeP[2];
    const aas_area_rec_t *area = &aasworld.areas[areanum];
    for (int i = 0; i < area->numfaces; i++)
    {
        // Face entries are signed, so the sign is dropped before indexing the face table.
        int facenum = std::abs(AAS_AreaFaceEntry(areanum, i));
        const aas_face_rec_t *face = &aasworld.faces[facenum];
        if (!(face->faceflags & FACE_GROUND))
            continue;
        const aas_split_plane_t *groundplane = &aasworld.planes[face->planenum];
        for (int e = 0; e < face->numedges; e++)
        {
            int edgenum = AAS_FaceEdgeEntry(face, e);
            const float *v1 = AAS_EdgeVertex(edgenum, 0), *v2 = AAS_EdgeVertex(edgenum, 1);
            for (int k = 0; k < count; k++)
            {
                // The modulo joins the last corner to the first and closes the polygon. Passing
                // the best distance so far means later pairs have to beat it.
                float d = AAS_ClosestEdgePair(v1, v2, groundplane, points[k], points[(k + 1) % count], plane,
                                              rangeG, rangeP, best);
                if (d < best)
                {
                    best = d;
                    *bestface = facenum;
                }
            }
        }
    }
    // Without a ground face the output points stay unset; the returned 999999 makes the caller
    // skip the area before reading them.
    if (best < 999999)
    {
        for (int i = 0; i < 3; i++)
        {
            onground[i] = (rangeG[0][i] + rangeG[1][i]) * 0.5f;
            onpolygon[i] = (rangeP[0][i] + rangeP[1][i]) * 0.5f;
        }
    }
    return best;
}

// Temporary links (from the link heap; return them) between the edges of a horizontal polygon
// and the ground faces near it: toward the polygon from the ground, or away from it.
static aas_reach_link_t *AAS_FaceApproaches(const vec3_t *points, int count, const aas_split_plane_t *plane,
                                            int towards)
{
    aas_reach_link_t *list = nullptr;
    // The bound on the horizontal gap is twice the reach of a normal jump.
    float maxreach = 2 * AAS_JumpReach(aassettings.phys_jumpvel);
    for (int i = 1; i < aasworld.numareas; i++)
    {
        int bestface = 0;
        vec3_t start, end;
        if (AAS_NearestGroundEdge(i, points, count, plane, &bestface, start, end) > 192)
            continue;
        // The search gives the ground point first. For stepping off, the ends are swapped so that
        // the start lies on the platform.
        if (!towards)
        {
            vec3_t swap;
            Vec3Copy(start, swap);
            Vec3Copy(end, start);
            Vec3Copy(swap, end);
        }
        float h = AAS_HorizontalDistance(start, end);
        float speed;
        // The end may be at most 32 above the start and at most 128 below it: from height 100,
        // ends between -28 and 132 pass.
        if (h > maxreach || start[2] < end[2] - 32 || end[2] < start[2] - 128)
            continue;
        // Gaps up to 32 need no jump test; wider ones must be crossable by a jump.
        if (h > 32 && !AAS_JumpRunSpeed(0, start, end, &speed))
            continue;
        start[2] += 1;
        end[2] += 1;
        const aas_split_plane_t *ground = &aasworld.planes[aasworld.faces[bestface].planenum];
        // Takes the platform-side point and drops it vertically onto the ground face's plane by
        // solving the plane equation for z, which needs a nonzero z in the normal.
        vec3_t test = {towards ? end[0] : start[0], towards ? end[1] : start[1], 0};
        if (ground->normal[2] != 0)
            test[2] = (ground->dist - ground->normal[0] * test[0] - ground->normal[1] * test[1]) /
                      ground->normal[2];
        // A rise of more than 16 is accepted only where the platform-side point lies over the
        // ground face itself; elsewhere it is refused, although the earlier test allows 32.
        if (!AAS_PointWithinFace(bestface, test, 0.1f) && start[2] < end[2] - 16)
            continue;
        aas_reach_link_t *link = AAS_TakeReachLink();
        // An empty heap ends the search, and the approaches gathered so far are still returned.
        if (!link)
            break;
        // The area stored is the ground area in both directions, so it is where a ride begins in
        // one list and where it ends in the other.
        link->r = AAS_MakeReach(i, 0, 0, start, end, 0, 0);
        link->next = list;
        list = link;
        AAS_ShowPermanentLine(start, end, towards ? 1 : 2);
    }
    return list;
}

static void AAS_ReturnReachList(aas_reach_link_t *list)
{
    while (list)
    {
        // The next pointer is read first, because the link belongs to the heap once it is
        // returned.
        aas_reach_link_t *next = list->next;
        AAS_ReturnReachLink(list);
        list = next;
    }
}

struct aas_bobber_t
{
    int model, spawnflags, teammarks;
    float movestart, moveend; // the axis coordinate at the ends of the move
    vec3_t starttop, endtop;
};

// One direction: from the ground beside `from` over the platform to the ground beside `to`.
static void AAS_BobberLinks(const aas_bobber_t *b, const vec3_t *frompoly, const vec3_t *topoly,
                            const aas_split_plane_t *fromplane, const aas_split_plane_t *toplane,
                            const float *org, int packededge)
{
    // Both lists are held while real links are being added, so they reduce what the heap has left
    // for those.
    aas_reach_link_t *onto = AAS_FaceApproaches(frompoly, 4, fromplane, 1);
    aas_reach_link_t *off = AAS_FaceApproaches(topoly, 4, toplane, 0);
    for (aas_reach_link_t *s = onto; s; s = s->next)
    {
        for (aas_reach_link_t *e = off; e; e = e->next)
        {
            BotLogWrite("funcbob reach from area %d to %d\n", s->r.areanum, e->r.areanum);
            // Points from the platform's centre outward, so the steps of 1 and 16 units lead away
            // from the platform.
            vec3_t dir = {s->r.start[0] - org[0], s->r.start[1] - org[1], 0};
            float length = Vec3Length(dir);
            if (length > 0)
                Vec3Scale(dir, 1 / length, dir);
            vec3_t p1, p2;
            Vec3MA(s->r.start, 1, dir, p1);
            Vec3MA(s->r.start, 16, dir, p2);
            p1[2] += 1;
            p2[2] += 1;
            int areas[10];
            vec3_t points[10];
            int n = AAS_TraceAreas(p1, p2, areas, points, 10);
            if (!n)
                continue;
            vec3_t start;
            // When the short trace crosses into a second area, the link starts at that crossing;
            // otherwise it starts at the far end, 16 units out.
            Vec3Copy(n >= 2 ? points[1] : p2, start);
            if (!AAS_PointAreaNum(start) || !AAS_PointAreaNum(e->r.end))
                continue;
            // Spawn flags fill the upper 16 bits of the face field and the model the lower: flags
            // 1 with model 5 gives 65541.
            aas_reach_t r = AAS_MakeReach(e->r.areanum, (b->spawnflags << 16) | b->model, packededge, start,
                                          e->r.end, TRAVEL_FUNCBOB | b->teammarks, aassettings.rs_funcbob);
            // A failed add leaves just the inner loop, so control still reaches the code that
            // returns both lists.
            if (!AAS_AddReachLink(s->r.areanum, &r))
                break;
        }
    }
    AAS_ReturnReachList(onto);
    AAS_ReturnReachList(off);
}

// The first coordinate goes into the upper 16 bits and the second into the lower, both truncated
// to whole units. The mask stops a negative second value from overwriting the upper half: -64 and
// 64 pack to 0xFFC00040. Each half holds 16 bits, so a reader must restore the sign.
static int AAS_PackMove(float from, float to)
{
    return (int)(((uint32_t)(int)from << 16) | ((uint32_t)(int)to & 0xffff));
}

static void AAS_BobberReaches(int ent)
{
    aas_bobber_t b = {};
    float height = 0;
    AAS_BspEntityKeyFloat(ent, "height", &height);
    if (!height)
        height = 32;
    if (!AAS_EntityModelChecked(ent, "func_bobbing", &b.model))
        return;
    b.teammarks = AAS_TeamMarksOf(ent);
    vec3_t origin = {0, 0, 0}, mins, maxs, mid, angles = {0, 0, 0};
    AAS_BspEntityKeyVector(ent, "origin", origin);
    AAS_ModelBounds(b.model, angles, mins, maxs, nullptr);
    Vec3Add(mins, origin, mins);
    Vec3Add(maxs, origin, maxs);
    for (int i = 0; i < 3; i++)
        mid[i] = (mins[i] + maxs[i]) * 0.5f;
    AAS_BspEntityKeyInt(ent, "spawnflags", &b.spawnflags);
    // Bit 1 selects x and wins over bit 2, which selects y; with neither set the platform moves
    // vertically.
    int axis = (b.spawnflags & 1) ? 0 : (b.spawnflags & 2) ? 1 : 2;
    vec3_t movestart, moveend;
    Vec3Copy(mid, movestart);
    Vec3Copy(mid, moveend);
    // The height is the swing to each side of the middle: a centre at 100 with height 32 moves
    // between 68 and 132.
    movestart[axis] -= height;
    moveend[axis] += height;
    b.movestart = movestart[axis];
    b.moveend = moveend[axis];
    BotLogWrite("funcbob model %d, start = {%1.1f, %1.1f, %1.1f} end = {%1.1f, %1.1f, %1.1f}\n", b.model,
                movestart[0], movestart[1], movestart[2], moveend[0], moveend[1], moveend[2]);

    // Half the platform's thickness plus 24, measured from its centre; a platform 16 thick gives
    // 32.
    float up = maxs[2] - mid[2] + 24;
    vec3_t startpoly[4], endpoly[4];
    // The corners run around the rectangle, since neighbours in this list are treated as edges.
    const float corners[4][2] = {
        {maxs[0], maxs[1]}, {maxs[0], mins[1]}, {mins[0], mins[1]}, {mins[0], maxs[1]}};
    for (int k = 0; k < 4; k++)
    {
        for (int i = 0; i < 2; i++)
        {
            startpoly[k][i] = movestart[i] + (corners[k][i] - mid[i]);
            endpoly[k][i] = moveend[i] + (corners[k][i] - mid[i]);
        }
        startpoly[k][2] = movestart[2] + up;
        endpoly[k][2] = moveend[2] + up;
    }
    // With a straight-up normal, the plane's distance is simply the rectangle's height.
    aas_split_plane_t startplane = {{0, 0, 1}, movestart[2] + up, 2};
    aas_split_plane_t endplane = {{0, 0, 1}, moveend[2] + up, 2};
    Vec3Set(b.starttop, movestart[0], movestart[1], movestart[2] + up);
    Vec3Set(b.endtop, moveend[0], moveend[1], moveend[2] + up);
    // If the point above either end is in no area, the platform gets no links at all.
    if (!AAS_PointAreaNum(b.starttop) || !AAS_PointAreaNum(b.endtop))
        return;
    AAS_BobberLinks(&b, startpoly, endpoly, &startplane, &endplane, b.starttop,
                    AAS_PackMove(b.movestart, b.moveend));
    // The return trip swaps polygons, planes, centre and packed move together; they must stay
    // matched.
    if (axis != 2) // a vertical platform is ridden up only
        AAS_BobberLinks(&b, endpoly, startpoly, &endplane, &startplane, b.endtop,
                        AAS_PackMove(b.moveend, b.movestart));
}

void AAS_AddFuncBobReach()
{
    for (int ent = AAS_BspEntityNext(0); ent; ent = AAS_BspEntityNext(ent))
        if (AAS_EntityClassIs(ent, "func_bobbing"))
            AAS_BobberReaches(ent);
}
