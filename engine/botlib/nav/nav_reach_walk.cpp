// Walking and swimming reachabilities: swim, equal-floor walk, steps, barrier and water jumps,
// walking off a ledge, and the per-area search for ledge drops.
#include <cmath>
#include <cstdlib>
#include <utility>

#include "engine/botlib/botlib_local.h"
#include "engine/botlib/nav/nav_move_settings.h"
#include "engine/botlib/nav/nav_reach.h"
#include "engine/botlib/nav/nav_sample.h"
#include "engine/shared/surface_flags.h"

static const vec3_t up = {0, 0, 1};

constexpr int MAX_CROSSED_AREAS = 10;

static const aas_area_rec_t *Area(int areanum)
{
    return &aasworld.areas[areanum];
}

static const aas_face_rec_t *Face(int facenum)
{
    return &aasworld.faces[facenum];
}

static int IsGroundFace(const aas_face_rec_t *face)
{
    return (face->faceflags & FACE_GROUND) != 0;
}

// The boxes lie within 10 units of each other on the first `axes` axes.
static int BoxesNear(int area1, int area2, int axes)
{
    // Boxes exactly 10 units apart still count as near: a maximum of 100 against a minimum of 110
    // passes, 111 does not. With two axes the height is left out, as the callers for steps and
    // floors judge it themselves.
    for (int i = 0; i < axes; i++)
        if (Area(area2)->maxs[i] + 10 < Area(area1)->mins[i] ||
            Area(area2)->mins[i] - 10 > Area(area1)->maxs[i])
            return 0;
    return 1;
}

static int AllowsStanding(int areanum)
{
    return (aasworld.areasettings[areanum].presencetype & PRESENCE_NORMAL) != 0;
}

static int CrouchCost(int area1, int area2)
{
    // The cost is for getting down, so it applies when a bot that could stand has to crouch, not
    // when it is crouching already.
    return AllowsStanding(area1) && AAS_AreaCrouchOnly(area2) ? (int)aassettings.rs_startcrouch : 0;
}

// No area crossed from start to end (at most ten are looked at) is a cluster portal.
static int CrossesNoClusterPortal(vec3_t start, vec3_t end)
{
    int areas[MAX_CROSSED_AREAS];
    int n = AAS_TraceAreas(start, end, areas, nullptr, MAX_CROSSED_AREAS);
    for (int i = 0; i < n; i++)
        if (AAS_AreaIsClusterPortal(areas[i]))
            return 0;
    return 1;
}

// The cost of a fall of the given height into the area: the fall time and its damage.
static uint16_t FallTime(float height, int toarea, bool bothDamages)
{
    // The height may come in with either sign, hence the absolute value. A drop of 200 with a
    // gravity of 800 adds 200 * 50 / 800 = 12.5 to the starting cost.
    float time = aassettings.rs_startwalkoffledge + fabsf(height) * 50 / aassettings.phys_gravity;
    // Liquids and jump pads break the fall, so landing in them adds no damage cost.
    if (!AAS_AreaLiquid(toarea) && !AAS_AreaIsJumpPad(toarea))
    {
        float delta = AAS_FallDelta(height);
        if (delta > aassettings.phys_falldelta5)
            time += aassettings.rs_falldamage5;
        // With bothDamages the two limits are tested independently and both costs can add up.
        // Without it the second one is considered just when the first was not exceeded, so at most
        // one is added.
        if ((bothDamages || delta <= aassettings.phys_falldelta5) && delta > aassettings.phys_falldelta10)
            time += aassettings.rs_falldamage10;
    }
    return AAS_ReachTime(time);
}

int AAS_TrySwimReach(int area1, int area2)
{
    if (!AAS_AreaLiquid(area1) || !AAS_AreaLiquid(area2) || !AllowsStanding(area2) ||
        !BoxesNear(area1, area2, 3))
        return 0;
    for (int i = 0; i < Area(area1)->numfaces; i++)
    {
        int entry1 = AAS_AreaFaceEntry(area1, i);
        // The sign of the entry tells on which side of the face area 1 lies, and with it which of
        // the paired planes points into area 1.
        int side = entry1 < 0;
        int facenum = abs(entry1);
        for (int j = 0; j < Area(area2)->numfaces; j++)
        {
            if (abs(AAS_AreaFaceEntry(area2, j)) != facenum)
                continue;
            vec3_t mid, end;
            AAS_FaceMidpoint(facenum, mid);
            // The middle of the shared face itself has to be in liquid, although both areas are
            // liquid ones; otherwise the next common face is tried.
            if (!(BotPointContents(mid) & CONTENTS_LIQUIDS))
                continue;
            // Against the normal means away from area 1, so the link ends 2 units inside area 2.
            Vec3MA(mid, -2, aasworld.planes[Face(facenum)->planenum ^ side].normal, end);
            // A small area costs 200 more, which makes a route prefer larger waters when it has
            // the choice: 201 for a volume of 799, 1 for 800.
            float time = AAS_AreaVolume(area2) < 800 ? 201 : 1;
            aas_reach_t r = AAS_MakeReach(area2, facenum, 0, mid, end, TRAVEL_SWIM, time);
            // The first usable face ends the search; one link between the two areas is enough.
            return AAS_AddReachLink(area1, &r);
        }
    }
    return 0;
}

int AAS_TryFloorWalkReach(int area1, int area2)
{
    // An area whose bottom lies above the top of area 1 cannot share a floor edge with it.
    if (!AAS_AreaStandable(area1) || !AAS_AreaStandable(area2) || !BoxesNear(area1, area2, 2) ||
        Area(area2)->mins[2] > Area(area1)->maxs[2])
        return 0;
    float bestheight = 99999, bestlength = 0;
    aas_reach_t best = {};
    bool found = false;
    for (int i = 0; i < Area(area1)->numfaces; i++)
    {
        const aas_face_rec_t *f1 = Face(abs(AAS_AreaFaceEntry(area1, i)));
        if (!IsGroundFace(f1))
            continue;
        for (int j = 0; j < Area(area2)->numfaces; j++)
        {
            const aas_face_rec_t *f2 = Face(abs(AAS_AreaFaceEntry(area2, j)));
            if (!IsGroundFace(f2))
                continue;
            for (int k = 0; k < f1->numedges; k++)
            {
                int e1 = AAS_FaceEdgeEntry(f1, k);
                for (int l = 0; l < f2->numedges; l++)
                {
                    // The floors meet where both faces use the same edge of the world, so no
                    // distances need to be compared.
                    if (abs(AAS_FaceEdgeEntry(f2, l)) != abs(e1))
                        continue;
                    const float *v0 = AAS_EdgeVertex(e1, 0), *v1 = AAS_EdgeVertex(e1, 1);
                    vec3_t dir, normal, mid, start, end;
                    float length = Vec3Distance(v0, v1);
                    Vec3Add(v0, v1, mid);
                    Vec3Scale(mid, 0.5f, mid);
                    // A negative entry swaps the ends of the edge. The order fixes the sign of the
                    // cross product below, and so the way the link leads over the edge.
                    int side = e1 < 0;
                    Vec3Sub(AAS_EdgeVertex(e1, side), AAS_EdgeVertex(e1, 1 - side), dir);
                    Vec3Cross(dir, aasworld.planes[f2->planenum].normal, normal);
                    Vec3NormalizeInPlace(normal);
                    // The link crosses the edge at its middle, from 0.1 to 5 units along that
                    // direction, with its end an eighth of a unit higher.
                    Vec3MA(mid, 0.1f, normal, start);
                    Vec3MA(mid, 5, normal, end);
                    end[2] += 0.125f;
                    float height = start[2];
                    // The lowest edge wins, and among edges less than one unit above the best the
                    // longer one does. With 64 high and 32 long as the best, an edge 64.5 high and
                    // 100 long takes its place.
                    if (height < bestheight || (height < bestheight + 1 && length > bestlength))
                    {
                        bestheight = height;
                        bestlength = length;
                        best = AAS_MakeReach(area2, 0, e1, start, end, TRAVEL_WALK, 1);
                        found = true;
                    }
                }
            }
        }
    }
    if (!found)
        return 0;
    // The cost of crouching depends on the two areas and not on the edge, so it is added once to
    // the winner.
    best.traveltime = AAS_ReachTime(best.traveltime + CrouchCost(area1, area2));
    AAS_AddReachLink(area1, &best);
    return 1;
}

// The best edge pair of one search of the step kinds.
struct step_search_t
{
    bool found = false;
    // The distance is the height of area 2's edge above area 1's: positive for a step up, negative
    // for a drop. The large start value lets the first pair win. The points and the normal hold
    // nothing until found is set.
    float dist = 99999, length = 0;
    int edgenum = 0;
    vec3_t start, end, normal;
};

static void Midpoint(const float *a, const float *b, vec3_t out)
{
    Vec3Add(a, b, out);
    Vec3Scale(out, 0.5f, out);
}

// Compares the edge P1-P2 of area 1 with the edge P3-P4 of area 2, both in the vertical plane
// of the given normal, and keeps the pair in the search when it is better.
static void StepCompareEdges(step_search_t *search, int edgenum, const vec3_t normal, const float *p1in,
                             const float *p2in, const float *p3in, const float *p4in)
{
    // This direction is level and lies in the common plane. Measured along it, each end of an edge
    // gets a position x, and with its height h the comparison becomes one of two lines in a plane.
    vec3_t ort;
    Vec3Cross(up, normal, ort);
    float ortlen = Vec3Dot(ort, ort);
    const float *p1 = p1in, *p2 = p2in, *p3 = p3in, *p4 = p4in;
    float x1 = Vec3Dot(p1, ort) / ortlen, x2 = Vec3Dot(p2, ort) / ortlen;
    float x3 = Vec3Dot(p3, ort) / ortlen, x4 = Vec3Dot(p4, ort) / ortlen;
    // Both edges are put in order of rising x, positions together with their points, so that the
    // overlap can be read off without caring how each edge was stored.
    if (x1 > x2)
    {
        std::swap(x1, x2);
        std::swap(p1, p2);
    }
    if (x3 > x4)
    {
        std::swap(x3, x4);
        std::swap(p3, p4);
    }
    float h1 = p1[2], h2 = p2[2], h3 = p3[2], h4 = p4[2];
    // Edges that merely touch have no overlap to step across: 0 to 64 against 64 to 128 is
    // refused.
    if (x2 <= x3 || x4 <= x1)
        return;
    float dist1, dist2;
    vec3_t a1, a2, b1, b2; // the pairs of points on area 1 and area 2 at the lower and upper end
    // When both ends agree within half a unit, the stored vertices are taken and nothing has to be
    // interpolated.
    if (x1 - 0.5f < x3 && x4 < x2 + 0.5f && x3 - 0.5f < x1 && x2 < x4 + 0.5f)
    {
        dist1 = h3 - h1;
        dist2 = h4 - h2;
        Vec3Copy(p1, a1);
        Vec3Copy(p2, a2);
        Vec3Copy(p3, b1);
        Vec3Copy(p4, b2);
    }
    else
    {
        // The overlap begins at the larger of x1 and x3. One edge has a vertex there; the point on
        // the other is found below at the same x. Nearly equal positions use both vertices.
        if (fabsf(x1 - x3) < 0.1f)
        {
            dist1 = h3 - h1;
            Vec3Copy(p1, a1);
            Vec3Copy(p3, b1);
        }
        else if (x1 < x3)
        {
            // The height of area 1's edge where area 2's begins. An edge rising from 0 to 10 over
            // x from 0 to 100 is 5 high at x3 = 50; with h3 = 20 the step there is 15.
            float y = h1 + (x3 - x1) * (h2 - h1) / (x2 - x1);
            dist1 = h3 - y;
            Vec3Copy(p3, a1);
            a1[2] = y;
            Vec3Copy(p3, b1);
        }
        else
        {
            // The mirrored case: the edge of area 2 began earlier, so its height is taken at x1.
            float y = h3 + (x1 - x3) * (h4 - h3) / (x4 - x3);
            dist1 = y - h1;
            Vec3Copy(p1, a1);
            Vec3Copy(p1, b1);
            b1[2] = y;
        }
        // The overlap ends at the smaller of x2 and x4, handled in the same way as its beginning.
        if (fabsf(x2 - x4) < 0.1f)
        {
            dist2 = h4 - h2;
            Vec3Copy(p2, a2);
            Vec3Copy(p4, b2);
        }
        else if (x2 < x4)
        {
            float y = h3 + (x2 - x3) * (h4 - h3) / (x4 - x3);
            dist2 = y - h2;
            Vec3Copy(p2, a2);
            Vec3Copy(p2, b2);
            b2[2] = y;
        }
        else
        {
            float y = h1 + (x4 - x1) * (h2 - h1) / (x2 - x1);
            dist2 = h4 - y;
            Vec3Copy(p4, a2);
            a2[2] = y;
            Vec3Copy(p4, b2);
        }
    }
    float dist;
    vec3_t start, end;
    // Where the step is about equally high along the overlap, the link goes through its middle.
    // Otherwise it goes through the end with the lower value, the easier step up or, for negative
    // values, the deeper drop: of -20 and 4 it is -20.
    if (fabsf(dist1 - dist2) < 1)
    {
        dist = dist1;
        Midpoint(a1, a2, start);
        Midpoint(b1, b2, end);
    }
    else if (dist1 < dist2)
    {
        dist = dist1;
        Vec3Copy(a1, start);
        Vec3Copy(b1, end);
    }
    else
    {
        dist = dist2;
        Vec3Copy(a2, start);
        Vec3Copy(b2, end);
    }
    float length = Vec3Distance(b1, b2);
    // As with shared floor edges, the lower value wins, and within one unit of the best the longer
    // overlap does.
    if (dist < search->dist || (dist < search->dist + 1 && length > search->length))
    {
        search->found = true;
        search->dist = dist;
        search->length = length;
        search->edgenum = edgenum;
        Vec3Copy(start, search->start);
        Vec3Copy(end, search->end);
        Vec3Copy(normal, search->normal);
    }
}

// Every ground edge of area 2 in the vertical plane through the edge P1-P2 of area 1.
static void StepSearchEdge(step_search_t *search, int area2, int edgenum, const float *p1, const float *p2)
{
    // The order of p1 and p2 decides which way the normal points. The links later move their end
    // points along it, so the caller has to pass the points in the order that leads out of area 1.
    vec3_t edgevec, normal;
    Vec3Sub(p2, p1, edgevec);
    Vec3Cross(edgevec, up, normal);
    Vec3NormalizeInPlace(normal);
    float dist = Vec3Dot(normal, p1);
    for (int j = 0; j < Area(area2)->numfaces; j++)
    {
        const aas_face_rec_t *f2 = Face(abs(AAS_AreaFaceEntry(area2, j)));
        if (!IsGroundFace(f2))
            continue;
        for (int l = 0; l < f2->numedges; l++)
        {
            int e2 = AAS_FaceEdgeEntry(f2, l);
            const float *p3 = AAS_EdgeVertex(e2, 0), *p4 = AAS_EdgeVertex(e2, 1);
            // Both ends must lie within 0.1 of the plane. An edge that is parallel but set back,
            // or one that crosses the plane, is no direct step.
            if (fabsf(Vec3Dot(normal, p3) - dist) > 0.1f || fabsf(Vec3Dot(normal, p4) - dist) > 0.1f)
                continue;
            StepCompareEdges(search, edgenum, normal, p1, p2, p3, p4);
        }
    }
}

static int TryWalkOffLedge(int area1, int area2, const step_search_t *ground)
{
    // A maximum fall height of 0 turns the limit off.
    if (aassettings.rs_maxfallheight && fabsf(ground->dist) >= aassettings.rs_maxfallheight)
        return 0;
    vec3_t end, tracestart, traceend;
    // The fall is checked 2 units beyond the edge, from the height of the ledge down to 4 units
    // above the lower floor. Anything hit on the way means that a standing bot does not fit
    // through.
    Vec3MA(ground->end, 2, ground->normal, end);
    Vec3Set(tracestart, end[0], end[1], ground->start[2]);
    Vec3Copy(end, traceend);
    traceend[2] += 4;
    aas_box_trace_t trace = AAS_TraceBoundingBox(tracestart, traceend, PRESENCE_NORMAL, -1);
    if (trace.startsolid || trace.fraction < 1)
        return 0;
    vec3_t above;
    Vec3Copy(trace.endpos, above);
    above[2] += 1;
    // The point just above the end of the trace must belong to area 2, otherwise the drop leads
    // somewhere else. A fall through a cluster portal is refused as well.
    if (AAS_PointAreaNum(above) != area2 || !CrossesNoClusterPortal(tracestart, traceend))
        return 0;
    aas_reach_t r = AAS_MakeReach(area2, 0, ground->edgenum, ground->start, end, TRAVEL_WALKOFFLEDGE, 0);
    // The link is made with no time at first and gets the cost of the fall here, with both damage
    // costs allowed.
    r.traveltime = FallTime(ground->dist, area2, true);
    return AAS_AddReachLink(area1, &r);
}

// A walk-like link of the step kinds: from just inside the edge to just past it.
static int AddStepLink(int area1, int area2, const step_search_t *ground, int kind, float time)
{
    vec3_t start, end;
    Vec3MA(ground->start, 0.1f, ground->normal, start);
    Vec3MA(ground->end, 5, ground->normal, end);
    aas_reach_t r = AAS_MakeReach(area2, 0, ground->edgenum, start, end, kind, time);
    return AAS_AddReachLink(area1, &r);
}

int AAS_TryStepReach(int area1, int area2)
{
    int liquid1 = AAS_AreaLiquid(area1);
    if (!(AAS_AreaStandable(area1) || liquid1) || !(AAS_AreaStandable(area2) || AAS_AreaLiquid(area2)) ||
        !BoxesNear(area1, area2, 2))
        return 0;
    // Two searches run side by side over the faces of area 1: one from its floor, one from the
    // surface of its water. Both measure against the ground edges of area 2.
    step_search_t ground, water;
    for (int i = 0; i < Area(area1)->numfaces; i++)
    {
        int entry1 = AAS_AreaFaceEntry(area1, i);
        int s1 = entry1 < 0;
        const aas_face_rec_t *f1 = Face(abs(entry1));
        step_search_t *search = &ground;
        if (!IsGroundFace(f1))
        {
            // Of the other faces only those of a liquid area whose normal, turned outwards, points
            // up count: the water's surface. The bit is flipped the opposite way from the usual,
            // because the outward normal is wanted and not the inward one.
            if (!liquid1 || Vec3Dot(aasworld.planes[f1->planenum ^ (s1 ? 0 : 1)].normal, up) < 0.7f)
                continue;
            search = &water;
        }
        for (int k = 0; k < f1->numedges; k++)
        {
            int e1 = AAS_FaceEdgeEntry(f1, k);
            int side = e1 < 0;
            // The water face is seen from outside the area and the floor from inside, so the edge
            // runs the other way round. For positive entries the floor passes vertex 1 and then 0,
            // the water 0 and then 1; both normals then lead out of area 1.
            if (search == &water)
                side = side == s1 ? 1 : 0;
            StepSearchEdge(search, area2, abs(e1), AAS_EdgeVertex(e1, 1 - side), AAS_EdgeVertex(e1, side));
        }
    }
    int crouch = CrouchCost(area1, area2);
    // The kinds are tried from the cheapest on, and the first that fits is the only one linked.
    // With a step height of 18, a rise of 17 is a walk; 18 is already left to the cases below.
    if (ground.found && ground.dist >= 0 && ground.dist < aassettings.phys_maxstep)
        return AddStepLink(area1, area2, &ground, TRAVEL_WALK, (float)crouch);
    if (water.found)
    {
        vec3_t test;
        // The point lies 2 units back from the edge and a water jump's height below it. It has to
        // be in liquid, which shows that the water reaches close enough to the ledge for a bot to
        // jump out.
        Vec3MA(water.end, -2, water.normal, test);
        test[2] -= aassettings.phys_maxwaterjump;
        int testarea = AAS_PointAreaNum(test);
        if (testarea && AAS_AreaLiquid(testarea) && water.dist < aassettings.phys_maxwaterjump + 24 &&
            AllowsStanding(area1) && AllowsStanding(area2))
        {
            vec3_t end;
            // The end is 15 units in from the edge, well onto the ground, so that the bot does not
            // stop on the rim.
            Vec3MA(water.end, 15, water.normal, end);
            aas_reach_t r = AAS_MakeReach(area2, 0, water.edgenum, water.start, end, TRAVEL_WATERJUMP,
                                          aassettings.rs_waterjump);
            return AAS_AddReachLink(area1, &r);
        }
    }
    // The second line limits the water standing on the floor: with the floor 30 below the ledge
    // and the surface 20 below it, the water is 10 deep, and from 16 on the barrier cannot be
    // jumped. Both areas must leave room to stand.
    if (ground.found && ground.dist > 0 && ground.dist < aassettings.phys_maxbarrier &&
        (!water.found || ground.dist - water.dist < 16) && !AAS_AreaCrouchOnly(area1) &&
        !AAS_AreaCrouchOnly(area2))
        return AddStepLink(area1, area2, &ground, TRAVEL_BARRIERJUMP, aassettings.rs_barrierjump);
    if (ground.found && ground.dist < 0)
    {
        // A small drop is still walked, at a cost of 1 more than a step up. A drop of exactly the
        // step height counts as a ledge already.
        if (ground.dist > -aassettings.phys_maxstep)
            return AddStepLink(area1, area2, &ground, TRAVEL_WALK, (float)(1 + crouch));
        return TryWalkOffLedge(area1, area2, &ground);
    }
    return 0;
}

// The first face of the area other than `except` that has the edge.
static const aas_face_rec_t *OtherFaceWithEdge(int areanum, int except, int edgenum)
{
    for (int i = 0; i < Area(areanum)->numfaces; i++)
    {
        int facenum = abs(AAS_AreaFaceEntry(areanum, i));
        // The face the search came from has the edge as well, so it has to be left out or it would
        // be found again.
        if (facenum == except)
            continue;
        const aas_face_rec_t *face = Face(facenum);
        for (int k = 0; k < face->numedges; k++)
            if (abs(AAS_FaceEdgeEntry(face, k)) == edgenum)
                return face;
    }
    return nullptr;
}

// Looks below the edge e1 of the ground face f1, past the wall face f2, for an area to drop to.
static void LedgeDropPastEdge(int areanum, const aas_face_rec_t *f1, int e1, int f2num)
{
    const aas_face_rec_t *f2 = Face(f2num);
    // A face has an area on each side; this picks the one that is not the area being searched.
    int other = f2->frontarea == areanum ? f2->backarea : f2->frontarea;
    if (AAS_AreaStandable(other))
    {
        // The other area can be stood in, so the floor may simply go on there. The face that
        // follows across the edge tells: a solid ground face continues the floor, and there is
        // nothing to drop from.
        const aas_face_rec_t *f3 = OtherFaceWithEdge(other, f2num, abs(e1));
        if (!f3 || ((f3->faceflags & FACE_SOLID) && IsGroundFace(f3)))
            return; // no gap beyond the wall face
    }
    int side = e1 < 0;
    // The ends are swapped for a negative entry, so that the cross product with the floor's normal
    // points away from the floor.
    const float *p1 = AAS_EdgeVertex(e1, side), *p2 = AAS_EdgeVertex(e1, 1 - side);
    vec3_t edgevec, dir, mid, down;
    Vec3Sub(p2, p1, edgevec);
    Vec3Cross(aasworld.planes[f1->planenum].normal, edgevec, dir);
    Vec3NormalizeInPlace(dir);
    Midpoint(p1, p2, mid);
    // The search goes down from 8 units beyond the edge, through up to 1000 units, with a
    // crouching box.
    Vec3MA(mid, 8, dir, mid);
    Vec3Copy(mid, down);
    down[2] -= 1000;
    aas_box_trace_t trace = AAS_TraceBoundingBox(mid, down, PRESENCE_CROUCH, -1);
    if (trace.startsolid)
        return;
    int reach = AAS_PointAreaNum(trace.endpos);
    // A link that exists already is kept and not doubled. As every edge of the area comes through
    // here, this also leaves one drop for each area below, the first one found.
    if (!reach || reach == areanum || AAS_ReachLinkExists(areanum, reach))
        return;
    if (!AAS_AreaStandable(reach) && !AAS_AreaLiquid(reach))
        return;
    // Ordinary water is a fine place to fall into; lava and slime are not.
    if (aasworld.areasettings[reach].contents & (AREACONTENTS_LAVA | AREACONTENTS_SLIME))
        return;
    if (!CrossesNoClusterPortal(mid, down))
        return;
    float height = mid[2] - trace.endpos[2];
    if (aassettings.rs_maxfallheight && fabsf(height) > aassettings.rs_maxfallheight)
        return;
    aas_reach_t r = AAS_MakeReach(reach, 0, e1, mid, trace.endpos, TRAVEL_WALKOFFLEDGE, 0);
    // Unlike in TryWalkOffLedge, at most one of the two damage costs is added here.
    r.traveltime = FallTime(height, reach, false);
    AAS_AddReachLink(areanum, &r);
}

void AAS_FindLedgeDrops(int areanum)
{
    // A bot in liquid swims and does not fall off an edge, so liquid areas have no ledges to
    // search.
    if (!AAS_AreaStandable(areanum) || AAS_AreaLiquid(areanum))
        return;
    for (int i = 0; i < Area(areanum)->numfaces; i++)
    {
        const aas_face_rec_t *f1 = Face(abs(AAS_AreaFaceEntry(areanum, i)));
        if (!IsGroundFace(f1))
            continue;
        for (int k = 0; k < f1->numedges; k++)
        {
            int e1 = AAS_FaceEdgeEntry(f1, k);
            // A floor edge is a possible ledge when a face of the same area that is no ground
            // stands on it. Each such face is followed separately, because each can lead to a
            // different area on its other side.
            for (int j = 0; j < Area(areanum)->numfaces; j++)
            {
                int f2num = abs(AAS_AreaFaceEntry(areanum, j));
                const aas_face_rec_t *f2 = Face(f2num);
                if (IsGroundFace(f2))
                    continue;
                for (int l = 0; l < f2->numedges; l++)
                    if (abs(AAS_FaceEdgeEntry(f2, l)) == abs(e1))
                    {
                        LedgeDropPastEdge(areanum, f1, e1, f2num);
                        // One match is enough for this face; the next face may share the edge too,
                        // so the outer loop goes on.
                        break;
                    }
            }
        }
    }
}
