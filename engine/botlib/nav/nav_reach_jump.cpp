// Jump reachabilities across gaps: the nearest ground edges of two areas, checked by a
// predicted jump (or run off the edge) that lands in the far area.
#include <cmath>
#include <cstdlib>

#include "engine/botlib/nav/nav_jump.h"
#include "engine/botlib/nav/nav_map_entities.h"
#include "engine/botlib/nav/nav_move_settings.h"
#include "engine/botlib/nav/nav_predict.h"
#include "engine/botlib/nav/nav_reach.h"
#include "engine/botlib/nav/nav_sample.h"
#include "engine/shared/surface_flags.h"

// The nearest pair of ground edges of the two areas; the middles of their nearest stretches.
static float AAS_NearestGroundEdges(int area1, int area2, vec3_t beststart, vec3_t bestend)
{
    // The running best goes into each AAS_ClosestEdgePair call and comes back from it, so one
    // value carries through the four nested loops. 999999 means that no pair has been found yet.
    float best = 999999;
    vec3_t range1[2], range2[2];
    for (int i = 0; i < aasworld.areas[area1].numfaces; i++)
    {
        // A face entry can be negative, which tells the side of the face the area lies on; its
        // absolute value is the index.
        const aas_face_rec_t *f1 = &aasworld.faces[std::abs(AAS_AreaFaceEntry(area1, i))];
        if (!(f1->faceflags & FACE_GROUND))
            continue;
        for (int j = 0; j < aasworld.areas[area2].numfaces; j++)
        {
            const aas_face_rec_t *f2 = &aasworld.faces[std::abs(AAS_AreaFaceEntry(area2, j))];
            if (!(f2->faceflags & FACE_GROUND))
                continue;
            for (int k = 0; k < f1->numedges; k++)
            {
                int e1 = AAS_FaceEdgeEntry(f1, k);
                for (int l = 0; l < f2->numedges; l++)
                {
                    int e2 = AAS_FaceEdgeEntry(f2, l);
                    best = AAS_ClosestEdgePair(AAS_EdgeVertex(e1, 0), AAS_EdgeVertex(e1, 1),
                                               &aasworld.planes[f1->planenum], AAS_EdgeVertex(e2, 0),
                                               AAS_EdgeVertex(e2, 1), &aasworld.planes[f2->planenum], range1,
                                               range2, best);
                }
            }
        }
    }
    // Without a pair of ground edges beststart and bestend stay unwritten, so a caller has to test
    // the returned distance before it reads them.
    if (best < 999999)
        for (int i = 0; i < 3; i++)
        {
            beststart[i] = (range1[0][i] + range1[1][i]) * 0.5f;
            bestend[i] = (range2[0][i] + range2[1][i]) * 0.5f;
        }
    return best;
}

// Walkable ground within a barrier's height under the point: a jump here is only a walk.
static int AAS_GroundUnderPath(const vec3_t point)
{
    vec3_t down = {point[0], point[1], point[2] - 100};
    aas_box_trace_t trace = AAS_TraceBoundingBox(point, down, PRESENCE_NORMAL, -1);
    // A start in solid gives -1, which AAS_TryJumpReach takes like 1: any nonzero result refuses
    // the jump.
    if (trace.startsolid)
        return -1;
    // The fraction comes first because there is a plane to look at only when the trace hit
    // something. A normal with z below 0.7 belongs to a slope steeper than about 45 degrees, which
    // does not count as ground to walk on.
    if (trace.fraction >= 1 || aasworld.planes[trace.planenum].normal[2] < 0.7f)
        return 0;
    // Lava or slime below cannot be walked through, so the gap still needs a jump and the answer
    // is 0.
    if (AAS_ContentsAtPoint(trace.endpos) & (CONTENTS_LAVA | CONTENTS_SLIME))
        return 0;
    return point[2] - trace.endpos[2] <= aassettings.phys_maxbarrier;
}

// A predicted jump toward the target lands in area2.
static int AAS_JumpLandsIn(int area2, const vec3_t start, const vec3_t target, const vec3_t cmdmove,
                           float speed, int stopevent, const vec3_t hordir)
{
    // The direction is kept flat; the height to cover is already accounted for in the speed and in
    // the upward part of cmdmove.
    vec3_t velocity = {target[0] - start[0], target[1] - start[1], 0};
    Vec3NormalizeInPlace(velocity);
    Vec3Scale(velocity, speed, velocity);
    aas_predicted_move_t move;
    const vec3_t zero = {0, 0, 0};
    // The command lasts 3 frames, the whole prediction at most 30 frames of 0.1 seconds. Reaching
    // 30 frames therefore means that nothing stopped the move within 3 seconds, and the jump is
    // refused.
    PredictMovement(&move, -1, start, PRESENCE_NORMAL, 1, velocity, cmdmove, 3, 30, 0.1f, stopevent, 0, zero,
                    zero, 0);
    if (move.frames >= 30 ||
        (move.stopevent & (STOP_ENTER_SLIME | STOP_ENTER_LAVA | STOP_TOUCH_CLUSTER_PORTAL)))
        return 0;
    vec3_t back;
    // A landing a little beyond area2 counts as well: the areas on the last 64 units of the way
    // are searched, one unit higher at the far end. If area2 is 20 units deep and the bot comes
    // down 30 units past it, the line back still crosses it.
    Vec3MA(move.endpos, -64, hordir, back);
    back[2] += 1;
    int areas[10];
    int n = AAS_TraceAreas(move.endpos, back, areas, nullptr, 10);
    for (int i = 0; i < n; i++)
        if (areas[i] == area2)
            return 1;
    return 0;
}

int AAS_TryJumpReach(int area1, int area2)
{
    const aas_movement_settings_t &s = aassettings;
    if (!AAS_AreaStandable(area1) || !AAS_AreaStandable(area2))
        return 0;
    const aas_area_rec_t *a = &aasworld.areas[area1], *b = &aasworld.areas[area2];
    // Twice the jump reach is a generous limit that serves to throw out hopeless pairs; the
    // predicted jump further down decides.
    float maxdist = 2 * AAS_JumpReach(s.phys_jumpvel), maxheight = AAS_JumpApex(s.phys_jumpvel);
    // These box tests are cheap and come before the edge search, whose cost grows with the product
    // of the faces and edges of both areas.
    for (int i = 0; i < 2; i++)
        if (b->maxs[i] + maxdist < a->mins[i] || b->mins[i] - maxdist > a->maxs[i])
            return 0;
    if (a->maxs[2] + maxheight < b->mins[2])
        return 0;
    vec3_t start, end;
    float dist = AAS_NearestGroundEdges(area1, area2, start, end);
    // Edges 4 units apart or less leave no gap to jump. Written as a negated range, the test also
    // refuses the 999999 of a failed search before start and end are read.
    if (!(dist > 4 && dist < maxdist))
        return 0;
    int kind;
    float speed;
    // The gentlest way across is tried first: a short, nearly level gap is run over at a fixed
    // speed. A gap of 40 units with 5 units of height difference falls here, one with 8 units does
    // not.
    if (dist <= 48 && std::fabs(start[2] - end[2]) < 8)
    {
        speed = 400;
        kind = TRAVEL_WALKOFFLEDGE;
    }
    else if (AAS_JumpRunSpeed(0, start, end, &speed))
    {
        // A vertical speed of 0 was enough, so running off the edge will do. The speed gets a
        // margin of 20 percent: 200 becomes 240.
        speed *= 1.2f;
        kind = TRAVEL_WALKOFFLEDGE;
    }
    else
    {
        if (!AAS_JumpRunSpeed(s.phys_jumpvel, start, end, &speed))
            return 0;
        // A real jump gets a smaller margin of 5 percent, so 200 becomes 210.
        speed *= 1.05f;
        kind = TRAVEL_JUMP;
        // A jump that goes almost straight up is refused. Offsets of 5 and 5 give about 7.1 units
        // and fail; 6 and 8 give exactly 10 and pass.
        float dx = end[0] - start[0], dy = end[1] - start[1];
        if (sqrtf(dx * dx + dy * dy) < 10)
            return 0;
    }
    vec3_t dir, probe;
    Vec3Sub(end, start, dir);
    Vec3NormalizeInPlace(dir);
    // The ground is probed one unit past the start and, below, one unit before the end. Ground
    // within barrier height at either place means that no jump is needed there.
    Vec3Add(start, dir, probe);
    int under = AAS_GroundUnderPath(probe);
    if (under)
        return 0;
    Vec3Sub(end, dir, probe);
    if (AAS_GroundUnderPath(probe))
        return 0;

    // The upward command is what makes the predicted move a jump; for a run off the edge it stays
    // 0 and gravity does the rest.
    vec3_t cmdmove = {0, 0, kind == TRAVEL_JUMP ? s.phys_jumpvel : 0};
    vec3_t hordir = {end[0] - start[0], end[1] - start[1], 0}, sideward;
    Vec3NormalizeInPlace(hordir);
    const vec3_t up = {0, 0, 1};
    // A horizontal unit vector across the jump: for a jump along (1, 0, 0) it is (0, -1, 0).
    Vec3Cross(hordir, up, sideward);
    int stopevent =
        STOP_HIT_GROUND | STOP_ENTER_WATER | STOP_ENTER_SLIME | STOP_ENTER_LAVA | STOP_HIT_GROUND_DAMAGE;
    // AAS_JumpLandsIn refuses a move that touches a cluster portal. The event is left out when one
    // of the two areas is itself a portal, or a jump from or into it could not succeed.
    if (!AAS_AreaIsClusterPortal(area1) && !AAS_AreaIsClusterPortal(area2))
        stopevent |= STOP_TOUCH_CLUSTER_PORTAL;
    vec3_t target;
    Vec3Copy(end, target);
    // Up to three directions are tried: straight at the end, then one unit to either side of it.
    // The link keeps the unshifted end whichever of them lands.
    int landed = AAS_JumpLandsIn(area2, start, target, cmdmove, speed, stopevent, hordir);
    if (!landed)
    {
        Vec3Add(target, sideward, target);
        landed = AAS_JumpLandsIn(area2, start, target, cmdmove, speed, stopevent, hordir);
    }
    if (!landed)
    {
        // This starts from end again, not from the target already shifted the other way, which
        // would only lead back to the first try.
        Vec3Sub(end, sideward, target);
        landed = AAS_JumpLandsIn(area2, start, target, cmdmove, speed, stopevent, hordir);
    }
    if (!landed)
        return 0;

    float height = end[2] - start[2];
    float dx = end[0] - start[0], dy = end[1] - start[1];
    float time;
    if (kind == TRAVEL_WALKOFFLEDGE && height > sqrtf(dx * dx + dy * dy))
        time = s.rs_startwalkoffledge + height * 50 / s.phys_gravity;
    else
        time = s.rs_startjump + Vec3Distance(end, start) * 240 / s.phys_maxwalkvelocity;
    // A landing on a jump pad adds no fall damage to the travel time.
    if (!AAS_AreaIsJumpPad(area2))
    {
        float delta = AAS_FallDelta(start[2] - end[2]);
        if (delta > s.phys_falldelta5)
            time += s.rs_falldamage5;
        else if (delta > s.phys_falldelta10)
            time += s.rs_falldamage10;
    }
    aas_reach_t link = AAS_MakeReach(area2, 0, 0, start, end, kind, time);
    AAS_AddReachLink(area1, &link);
    return 0;
}
