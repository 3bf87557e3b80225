// Ladder reachabilities: between stacked ladder faces, from a ladder onto the ground at its
// top, and between the bottom of a ladder and the floor below it.
#include <cmath>
#include <cstdlib>

#include "engine/botlib/nav/nav_move_settings.h"
#include "engine/botlib/nav/nav_reach.h"
#include "engine/botlib/nav/nav_sample.h"

static const vec3_t up = {0, 0, 1};

// One flat travel time for every link made through AddLink, the jumps and walk-offs included.
constexpr int LADDER_TIME = 10;

// The first edge entry of f1 whose edge f2 also has; 0 when none.
static int SharedEdge(const aas_face_rec_t *f1, const aas_face_rec_t *f2)
{
    // Entries are compared without their sign because two faces can run along one edge in opposite
    // directions. The result keeps the sign it has in f1, which AAS_TryLadderReach needs to orient
    // the edge.
    for (int i = 0; i < f1->numedges; i++)
        for (int j = 0; j < f2->numedges; j++)
            if (abs(AAS_FaceEdgeEntry(f1, i)) == abs(AAS_FaceEdgeEntry(f2, j)))
                return AAS_FaceEdgeEntry(f1, i);
    return 0;
}

static int AddLink(int from, int to, int facenum, int edgenum, const vec3_t start, const vec3_t end, int kind)
{
    aas_reach_t r = AAS_MakeReach(to, facenum, edgenum, start, end, kind, LADDER_TIME);
    return AAS_AddReachLink(from, &r);
}

static int HasVerticalLadderFace(int areanum)
{
    for (int i = 0; i < aasworld.areas[areanum].numfaces; i++)
    {
        const aas_face_rec_t *face = &aasworld.faces[abs(AAS_AreaFaceEntry(areanum, i))];
        // A z part below 0.1 allows a lean of just under 6 degrees from the vertical.
        if ((face->faceflags & FACE_LADDER) &&
            fabsf(Vec3Dot(aasworld.planes[face->planenum].normal, up)) < 0.1f)
            return 1;
    }
    return 0;
}

// From the lowest edge of the ladder face down to the floor within jump height below it.
static int AAS_LadderBottomReach(int area1, int entry1, float maxheight)
{
    const aas_face_rec_t *f1 = &aasworld.faces[abs(entry1)];
    // Edges are ranked by the height of their middle, so a level bottom edge wins over the side
    // edges that start at the same height.
    float lowest = 99999;
    int lowestedge = 0;
    vec3_t lowestmid = {0, 0, 0};
    for (int i = 0; i < f1->numedges; i++)
    {
        int e = AAS_FaceEdgeEntry(f1, i);
        vec3_t mid;
        Vec3Add(AAS_EdgeVertex(e, 0), AAS_EdgeVertex(e, 1), mid);
        Vec3Scale(mid, 0.5f, mid);
        if (mid[2] < lowest)
        {
            lowest = mid[2];
            lowestedge = abs(e);
            Vec3Copy(mid, lowestmid);
        }
    }
    const float *n = aasworld.planes[f1->planenum].normal;
    vec3_t start, end;
    Vec3MA(lowestmid, 5, n, start);
    // The end is copied before the start is raised, so the trace begins 5 units above the edge and
    // reaches 100 below it, 105 units in all.
    Vec3Copy(start, end);
    end[2] -= 100;
    start[2] += 5;
    aas_box_trace_t trace = AAS_TraceBoundingBox(start, end, PRESENCE_NORMAL, -1);
    // One unit up brings the point off the floor and into the area above it before the area is
    // looked up.
    trace.endpos[2] += 1;
    int reach = AAS_PointAreaNum(trace.endpos);
    // The floor is refused when it has a vertical ladder itself, is the same area, is linked
    // already in either direction, or lies too deep. The depth counts from the raised start: an
    // edge at 100 and a trace end at 80 give 105 - 81 = 24. The limit is the height of a jump,
    // because the way back up is one.
    if (!reach || HasVerticalLadderFace(reach) || reach == area1 || AAS_ReachLinkExists(area1, reach) ||
        AAS_ReachLinkExists(reach, area1) || start[2] - trace.endpos[2] >= maxheight)
        return 0;
    AddLink(area1, reach, entry1, lowestedge, lowestmid, trace.endpos, TRAVEL_LADDER);
    vec3_t back;
    // The way back ends 10 units above the edge and 5 units to the other side of the face, so that
    // the jump is aimed into the ladder and not just at its foot.
    Vec3MA(lowestmid, -5, n, back);
    back[2] += 10;
    AddLink(reach, area1, entry1, lowestedge, trace.endpos, back, TRAVEL_JUMP);
    return 1;
}

int AAS_TryLadderReach(int area1, int area2)
{
    if (!AAS_AreaHasLadder(area1) || !AAS_AreaHasLadder(area2))
        return 0;
    float maxheight = AAS_JumpApex(aassettings.phys_jumpvel);
    float best1 = -9999, best2 = -9999;
    int entry1 = 0, entry2 = 0, shared = 0;
    // Looks for a ladder face of each area that meet in one edge. The pair found sets the geometry
    // for the three outcomes below: ladder to ladder, ladder to ground at the top, or the search
    // for a floor below.
    for (int i = 0; i < aasworld.areas[area1].numfaces; i++)
    {
        int e1 = AAS_AreaFaceEntry(area1, i);
        const aas_face_rec_t *f1 = &aasworld.faces[abs(e1)];
        if (!(f1->faceflags & FACE_LADDER))
            continue;
        for (int j = 0; j < aasworld.areas[area2].numfaces; j++)
        {
            int e2 = AAS_AreaFaceEntry(area2, j);
            const aas_face_rec_t *f2 = &aasworld.faces[abs(e2)];
            if (!(f2->faceflags & FACE_LADDER))
                continue;
            int edge = SharedEdge(f1, f2);
            if (!edge)
                continue;
            float s1 = AAS_FaceSurface(abs(e1)), s2 = AAS_FaceSurface(abs(e2));
            // Both faces have to be larger than those kept so far. After a pair of 100 and 50, one
            // of 200 and 40 does not replace it.
            if (s1 > best1 && s2 > best2)
            {
                best1 = s1;
                best2 = s2;
                entry1 = e1;
                entry2 = e2;
                shared = edge;
            }
        }
    }
    if (!entry1)
        return 0;
    // A negative edge entry runs from its second vertex to its first, so the ends are swapped to
    // follow the direction of the face in area 1.
    int side = shared < 0;
    const float *p1 = AAS_EdgeVertex(shared, side), *p2 = AAS_EdgeVertex(shared, 1 - side);
    vec3_t mid, edgevec, dir, pointa, pointb;
    Vec3Add(p1, p2, mid);
    Vec3Scale(mid, 0.5f, mid);
    const aas_face_rec_t *f1 = &aasworld.faces[abs(entry1)], *f2 = &aasworld.faces[abs(entry2)];
    // Planes are stored in opposite pairs, and flipping the lowest bit of the index gives the
    // other one. A negative entry takes that one, so the normal points into the area the face was
    // taken from.
    const float *n1 = aasworld.planes[f1->planenum ^ (entry1 < 0)].normal;
    const float *n2 = aasworld.planes[f2->planenum ^ (entry2 < 0)].normal;
    Vec3Sub(p2, p1, edgevec);
    // Crossing the normal with the edge gives a direction in the ladder's plane at right angles to
    // the edge. The points 32 units along it to either side lie with area 1 (pointa) and area 2
    // (pointb).
    Vec3Cross(n1, edgevec, dir);
    Vec3NormalizeInPlace(dir);
    Vec3MA(mid, -32, dir, pointa);
    Vec3MA(mid, 32, dir, pointb);
    int vertical1 = fabsf(Vec3Dot(n1, up)) < 0.1f, vertical2 = fabsf(Vec3Dot(n2, up)) < 0.1f;
    // What follows climbs the face in area 1, so that face must be vertical; the one in area 2 is
    // judged case by case.
    if (!vertical1)
        return 0;
    int edgenum = abs(shared);
    vec3_t end;
    // Both ladders must face nearly the same way, within about 45 degrees, and the ends of the
    // shared edge must differ by less than 0.7 units in height, so that one ladder goes on above
    // the other.
    if (vertical2 && Vec3Dot(n1, n2) > 0.7f && fabsf(Vec3Dot(edgevec, up)) < 0.7f)
    {
        // Both ends are set 3 units behind the ladder's front, so that a bot heading for them
        // keeps pressing against it.
        Vec3MA(pointb, -3, n1, end);
        AddLink(area1, area2, entry1, edgenum, pointa, end, TRAVEL_LADDER);
        Vec3MA(pointa, -3, n1, end);
        AddLink(area2, area1, entry2, edgenum, pointb, end, TRAVEL_LADDER);
        return 1;
    }
    if (f2->faceflags & FACE_GROUND)
    {
        Vec3Copy(pointb, end);
        // The climb ends 16 units higher and 15 units in beyond the face, so that the bot gets
        // over the top edge and onto the ground. The way back is walked off the ledge.
        end[2] += 16;
        Vec3MA(end, -15, n1, end);
        AddLink(area1, area2, entry1, edgenum, pointa, end, TRAVEL_LADDER);
        AddLink(area2, area1, entry2, edgenum, pointb, pointa, TRAVEL_WALKOFFLEDGE);
        return 1;
    }
    // The two faces meet, but in neither of the ways above; what remains is a floor below the
    // ladder of area 1.
    return AAS_LadderBottomReach(area1, entry1, maxheight);
}
