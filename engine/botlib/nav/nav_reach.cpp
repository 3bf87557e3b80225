// Reachability computation: the link heap, the schedule over frames, storage into the table,
// the reachability queries, the area tests and the geometry the travel kinds share.
#include "engine/botlib/nav/nav_reach.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "engine/botlib/bl_libvar.h"
#include "engine/botlib/bl_memory.h"
#include "engine/botlib/botlib_local.h"
#include "engine/botlib/nav/nav_move_settings.h"
#include "engine/botlib/nav/nav_sample.h"
#include "engine/botlib/nav/nav_world.h"

// Per-area list heads of the new links (newest first); null outside the computation.
static aas_reach_link_t **areareachlinks;

// One block of AAS_MAX_REACHLINKS links. The free chain and the per-area lists both point into it,
// so freeing the block invalidates both.
static aas_reach_link_t *reachheap;
static aas_reach_link_t *freereachlinks;
// Links taken and not yet returned; AAS_CommitReachability sizes the new table by it.
static int reachlinksinuse;
// Read from the library variable once in AAS_SetupReachability, so a later change of the variable
// has no effect on a running computation.
static int grapplereach;

// Schedule values, reset when a computation starts.
static int areasPerStep;
static int msecPerStep;
// Progress in thousandths at the end of the last step; a step stops early once the progress
// exceeds it.
static int lastPermille;

// The area lists still point into the freed block afterwards, so AAS_FreeReachabilityWork frees
// their heads as well.
static void AAS_DropReachHeap()
{
    if (reachheap)
        BotMemFree(reachheap);
    reachheap = nullptr;
    freereachlinks = nullptr;
    reachlinksinuse = 0;
}

static void AAS_BuildReachHeap()
{
    AAS_DropReachHeap();
    reachheap = (aas_reach_link_t *)BotMemAllocCleared(AAS_MAX_REACHLINKS * (int)sizeof(aas_reach_link_t));
    if (!reachheap)
        return;
    // Chains each link to its neighbour; the last one keeps the null next from the cleared
    // allocation, which ends the free chain.
    for (int i = 0; i < AAS_MAX_REACHLINKS - 1; i++)
        reachheap[i].next = &reachheap[i + 1];
    freereachlinks = reachheap;
}

// Gives a zeroed link from the front of the free chain, or null when the chain is empty or the
// heap was never built.
aas_reach_link_t *AAS_TakeReachLink()
{
    aas_reach_link_t *link = freereachlinks;
    if (!link)
        return nullptr;
    freereachlinks = link->next;
    // Tested after the unlink, so the message comes when the last link is handed out, not at the
    // first request that finds none.
    if (!freereachlinks)
        AAS_FatalMessage("AAS_MAX_REACHABILITYSIZE");
    reachlinksinuse++;
    memset(link, 0, sizeof *link);
    return link;
}

// The link must already be out of its area list: its next pointer is overwritten here, which would
// cut off the rest of that list.
void AAS_ReturnReachLink(aas_reach_link_t *link)
{
    memset(link, 0, sizeof *link);
    link->next = freereachlinks;
    freereachlinks = link;
    reachlinksinuse--;
}

// Stores a copy of the record at the head of the area's list. Returns 0 without storing anything
// when the heap has no link left.
int AAS_AddReachLink(int area, const aas_reach_t *reach)
{
    aas_reach_link_t *link = AAS_TakeReachLink();
    if (!link)
        return 0;
    link->r = *reach;
    link->next = areareachlinks[area];
    areareachlinks[area] = link;
    return 1;
}

// Sees the links of the running computation only, not the stored table, and matches any travel
// kind. The list heads must be allocated.
int AAS_ReachLinkExists(int fromarea, int toarea)
{
    for (aas_reach_link_t *link = areareachlinks[fromarea]; link; link = link->next)
        if (link->r.areanum == toarea)
            return 1;
    return 0;
}

static void AAS_FreeAreaLinkHeads()
{
    if (areareachlinks)
        BotMemFree(areareachlinks);
    areareachlinks = nullptr;
}

void AAS_FreeReachabilityWork()
{
    AAS_DropReachHeap();
    AAS_FreeAreaLinkHeads();
}

// Prepares a computation or marks it as done. The counter reachabilityareas is the state: 1 is not
// started, values below numareas name the next area to scan, numareas + 1 waits for the finishing
// pass and numareas + 2 is done. With 100 areas, a kept table sets it to 102 at once.
void AAS_SetupReachability()
{
    AAS_FreeReachabilityWork();
    if (!aasworld.loaded)
        return;
    // Record 0 is a placeholder: a table holding only it has no reachabilities.
    if (aasworld.reachabilitysize > 1 && !LibVarObtainNumber("forcereachability", "0"))
    {
        aasworld.reachabilityareas = aasworld.numareas + 2;
        return;
    }
    grapplereach = (int)LibVarObtainNumber("grapplereach", "0");
    aasworld.savefile = 1;
    aasworld.reachabilityareas = 1;
    AAS_BuildReachHeap();
    // A failed allocation is not reported here; AAS_StepReachability finds the null pointer and
    // ends the computation.
    areareachlinks =
        (aas_reach_link_t **)BotMemAllocCleared(aasworld.numareas * (int)sizeof(aas_reach_link_t *));
    AAS_MarkWeaponJumpAreas();
}

// Returns the masked content bits, so a true result is nonzero but not necessarily 1.
static int AAS_AreaIsEntityDriven(int areanum)
{
    return aasworld.areasettings[areanum].contents & (AREACONTENTS_TELEPORTER | AREACONTENTS_JUMPPAD);
}

// The pairwise kinds in the order they are tried; the first that links wins.
static int (*const pairwiseKinds[])(int, int) = {
    AAS_TrySwimReach, AAS_TryFloorWalkReach, AAS_TryStepReach, AAS_TryLadderReach, AAS_TryJumpReach,
};

// Tries to link area i to every other area, one direction only; the way back is tried when the
// other area has its turn.
static void AAS_AreaPairwiseReach(int i)
{
    for (int j = 1; j < aasworld.numareas; j++)
    {
        // From a teleporter or jump pad area only other such areas are tried. Pairs that are
        // already linked are skipped, whatever kind linked them.
        if (j == i || (AAS_AreaIsEntityDriven(i) && !AAS_AreaIsEntityDriven(j)) || AAS_ReachLinkExists(i, j))
            continue;
        for (int (*kind)(int, int) : pairwiseKinds)
            if (kind(i, j))
                break;
    }
}

// Runs after the pairwise kinds, so grapple and weapon jumps are tried only for pairs those left
// unlinked.
static void AAS_AreaWeaponReach(int i)
{
    for (int j = 1; j < aasworld.numareas; j++)
    {
        if (j == i || AAS_ReachLinkExists(i, j))
            continue;
        // The result is not looked at: the weapon jump is tried for the same pair even when the
        // grapple try succeeds.
        if (grapplereach)
            AAS_TryGrappleReach(i, j);
        AAS_TryWeaponJumpReach(i, j);
    }
}

// Copies the new links into a fresh reachability table, each area's newest first.
static void AAS_CommitReachability()
{
    if (aasworld.reachability)
        BotMemFree(aasworld.reachability);
    // Needs one record per link plus the placeholder; the 10 extra leave spare room.
    aasworld.reachability =
        (aas_reach_t *)BotMemAllocCleared((reachlinksinuse + 10) * (int)sizeof(aas_reach_t));
    int count = 1; // record 0 stays zero
    for (int i = 0; i < aasworld.numareas; i++)
    {
        aas_area_traits_t *settings = &aasworld.areasettings[i];
        // Each area owns a consecutive run of records. If area 1 has 3 links and area 2 has 2,
        // their runs start at 1 and 4 and the final count is 6.
        settings->firstreachablearea = count;
        settings->numreachableareas = 0;
        for (aas_reach_link_t *link = areareachlinks[i]; link; link = link->next)
        {
            if (aasworld.reachability)
                aasworld.reachability[count + settings->numreachableareas] = link->r;
            settings->numreachableareas++;
        }
        count += settings->numreachableareas;
    }
    // Without a table the size becomes 0, so AAS_CopyReachability rejects every index and never
    // reads the null pointer.
    aasworld.reachabilitysize = aasworld.reachability ? count : 0;
}

// Adds the kinds that are not found by pairs of areas, then stores everything. The commit must
// come before the work memory is freed, because it reads the lists in the heap.
static int AAS_FinishReachability()
{
    for (int i = 1; i < aasworld.numareas; i++)
        if (!AAS_AreaIsJumpPad(i))
            AAS_FindLedgeDrops(i);
    AAS_AddJumpPadReach();
    AAS_AddTeleporterReach();
    AAS_AddElevatorReach();
    AAS_AddFuncBobReach();
    AAS_CommitReachability();
    AAS_FreeReachabilityWork();
    // Moves the state from numareas + 1 to numareas + 2, after which AAS_StepReachability returns
    // 0.
    aasworld.reachabilityareas++;
    BotPrint(PRT_MESSAGE, "calculating clusters...\n");
    return 1;
}

// Does one slice of the computation per call and returns 1 while there was work to do, including
// the call that finishes it. It returns 0 when no world is loaded, the work is done or the work
// memory is missing.
int AAS_StepReachability(float)
{
    if (!aasworld.loaded || aasworld.reachabilityareas >= aasworld.numareas + 2)
        return 0;
    if (!areareachlinks || !reachheap)
    {
        // Without the heap nothing can be computed: the world keeps what it has.
        aasworld.reachabilityareas = aasworld.numareas + 2;
        return 0;
    }
    if (aasworld.reachabilityareas == 1)
    {
        BotPrint(PRT_MESSAGE, "calculating reachability...\n");
        areasPerStep = AAS_REACH_AREAS_PER_STEP;
        msecPerStep = AAS_REACH_MSEC_PER_STEP;
        lastPermille = 0;
    }
    int start = BotLibMilliseconds();
    int end = aasworld.reachabilityareas + areasPerStep;
    // Area numbers end at numareas - 1, so the last slice is cut short.
    if (end > aasworld.numareas)
        end = aasworld.numareas;
    for (int i = aasworld.reachabilityareas; i < end; i++)
    {
        // Counted before the work, so the areas skipped below advance the state too and a break
        // leaves the counter at the next area to scan.
        aasworld.reachabilityareas++;
        if (AAS_AreaIsJumpPad(i))
            continue;
        AAS_AreaPairwiseReach(i);
        // Teleporter areas get the pairwise kinds but no grapple or weapon jumps.
        if (AAS_AreaIsTeleporter(i))
            continue;
        AAS_AreaWeaponReach(i);
        // Ends the slice when its time is used up or the progress has grown by a thousandth. With
        // 5000 areas the first slice stops when the counter reaches 5, as 5 * 1000 / 5000 = 1
        // exceeds 0. Skipped areas do not reach this test. The wide type keeps the product from
        // overflowing.
        if (BotLibMilliseconds() - start > msecPerStep ||
            (int)((long long)aasworld.reachabilityareas * 1000 / aasworld.numareas) > lastPermille)
            break;
    }
    if (aasworld.reachabilityareas == aasworld.numareas)
    {
        BotPrint(PRT_MESSAGE, "\r%6.1f%%", 100.0);
        BotPrint(PRT_MESSAGE, "\nplease wait while storing reachability...\n");
        // Leaves the finishing pass to the next call, so the message above is printed before that
        // long step begins.
        aasworld.reachabilityareas++;
        return 1;
    }
    if (aasworld.reachabilityareas == aasworld.numareas + 1)
        return AAS_FinishReachability();
    lastPermille = (int)((long long)aasworld.reachabilityareas * 1000 / aasworld.numareas);
    BotPrint(PRT_MESSAGE, "\r%6.1f%%", lastPermille / 10.0);
    return 1;
}

// ---- Queries ----

int AAS_AreaReachability(int areanum)
{
    if (areanum < 0 || areanum >= aasworld.numareas)
    {
        AAS_FatalMessage("AAS_AreaReachability: areanum %d out of range", areanum);
        return 0;
    }
    return aasworld.areasettings[areanum].numreachableareas;
}

// Fills the record in every case: an index outside the table, or an uninitialized world, gives an
// all-zero one.
void AAS_CopyReachability(int num, aas_reach_t *reach)
{
    if (!aasworld.initialized || num < 0 || num >= aasworld.reachabilitysize)
    {
        memset(reach, 0, sizeof *reach);
        return;
    }
    *reach = aasworld.reachability[num];
}

// Steps through an area's run: 0 asks for the first index, and 0 comes back after the last. With a
// run of 2 starting at 4, the calls give 4, then 5, then 0.
int AAS_NextAreaReachability(int areanum, int reachnum)
{
    if (!aasworld.initialized)
        return 0;
    if (areanum <= 0 || areanum >= aasworld.numareas)
    {
        BotPrint(PRT_ERROR, "AAS_NextAreaReachability: areanum %d out of range\n", areanum);
        return 0;
    }
    const aas_area_traits_t *settings = &aasworld.areasettings[areanum];
    if (!reachnum)
        return settings->firstreachablearea;
    if (reachnum < settings->firstreachablearea)
    {
        AAS_FatalMessage("AAS_NextAreaReachability: reachnum < settings->firstreachableara");
        return 0;
    }
    reachnum++;
    return reachnum < settings->firstreachablearea + settings->numreachableareas ? reachnum : 0;
}

// Searches the table after record num for an elevator or bobbing reachability of the model; pass 0
// to start and the last result to go on. Returns 0 when there are no more.
int AAS_NextModelReachability(int num, int modelnum)
{
    if (num <= 0)
        num = 0;
    for (int i = num + 1; i < aasworld.reachabilitysize; i++)
    {
        const aas_reach_t *r = &aasworld.reachability[i];
        int kind = r->traveltype & TRAVELTYPE_MASK;
        // Both kinds keep the model number in facenum, but a bobbing one uses only the low 16 bits
        // for it.
        if ((kind == TRAVEL_ELEVATOR && r->facenum == modelnum) ||
            (kind == TRAVEL_FUNCBOB && (r->facenum & 0xFFFF) == modelnum))
            return i;
    }
    return 0;
}

// Looks for a point inside an area up to 16 units above and 16 to each side, in steps of 4. Height
// is the outer loop, so a wide offset at a low height is preferred to a near one higher up. The
// found point is left in point.
static int AAS_NearbyPointArea(const vec3_t origin, vec3_t point)
{
    for (int k = 0; k <= 4; k++)
        for (int r = 0; r <= 4; r++)
            for (int a = -1; a <= 1; a++)
                for (int b = -1; b <= 1; b++)
                {
                    Vec3Set(point, origin[0] + 4 * r * a, origin[1] + 4 * r * b, origin[2] + 4 * k);
                    int areanum = AAS_PointAreaNum(point);
                    if (areanum)
                        return areanum;
                }
    return 0;
}

// Finds an area for an object and a place in it to go to. It takes the area at or near the origin
// and drops a crouch box to the floor below; if that gives no area, it falls back to the areas the
// object's own box touches.
int AAS_BestReachableArea(vec3_t origin, const vec3_t mins, const vec3_t maxs, vec3_t goalorigin)
{
    if (!aasworld.loaded)
    {
        BotPrint(PRT_ERROR, "AAS_BestReachableArea: aas not loaded\n");
        return 0;
    }
    vec3_t point;
    Vec3Copy(origin, point);
    int areanum = AAS_PointAreaNum(point);
    if (!areanum)
        areanum = AAS_NearbyPointArea(origin, point);
    if (areanum)
    {
        vec3_t start, end;
        Vec3Copy(point, start);
        // Starts slightly above the point and looks at most 50 units below it.
        start[2] += 0.25f;
        Vec3Copy(point, end);
        end[2] -= 50;
        aas_box_trace_t trace = AAS_TraceBoundingBox(start, end, PRESENCE_CROUCH, -1);
        // The box does not fit at the start, so no floor can be found: the point's own area is
        // returned with the lifted start as the goal.
        if (trace.startsolid)
        {
            Vec3Copy(start, goalorigin);
            return areanum;
        }
        Vec3Copy(trace.endpos, goalorigin);
        int endarea = AAS_PointAreaNum(trace.endpos);
        if (endarea)
            return endarea;
    }
    // The trace may have written its end point here, so the goal is set back to the origin for the
    // fallback.
    Vec3Copy(origin, goalorigin);
    vec3_t absmins, absmaxs;
    Vec3Add(origin, mins, absmins);
    Vec3Add(origin, maxs, absmaxs);
    aas_link_t *chain = AAS_LinkPresenceBox(absmins, absmaxs, -1, PRESENCE_CROUCH);
    int best = 0;
    for (aas_link_t *link = chain; link; link = link->next_area)
    {
        // The first area with ground or liquid wins; otherwise the first touched area is kept, and
        // 0 means the box touched none.
        if (AAS_AreaStandable(link->areanum) || AAS_AreaLiquid(link->areanum))
        {
            best = link->areanum;
            break;
        }
        if (!best)
            best = link->areanum;
    }
    // The links were made only for this query and must be given back on the way out, so the loop
    // breaks instead of returning.
    AAS_UnlinkEntityAreas(chain);
    return best;
}

// ---- Area tests ----

int AAS_AreaCrouchOnly(int areanum)
{
    return !(aasworld.areasettings[areanum].presencetype & PRESENCE_NORMAL);
}

// Like the other area tests, this indexes the settings without a range check; the caller must pass
// a valid area number.
int AAS_AreaLiquid(int areanum)
{
    return (aasworld.areasettings[areanum].areaflags & AREA_LIQUID) != 0;
}

int AAS_AreaStandable(int areanum)
{
    return (aasworld.areasettings[areanum].areaflags & AREA_GROUNDED) != 0;
}

int AAS_AreaHasLadder(int areanum)
{
    return (aasworld.areasettings[areanum].areaflags & AREA_LADDER) != 0;
}

int AAS_AreaIsJumpPad(int areanum)
{
    return (aasworld.areasettings[areanum].contents & AREACONTENTS_JUMPPAD) != 0;
}

int AAS_AreaIsTeleporter(int areanum)
{
    return (aasworld.areasettings[areanum].contents & AREACONTENTS_TELEPORTER) != 0;
}

int AAS_AreaIsClusterPortal(int areanum)
{
    return (aasworld.areasettings[areanum].contents & AREACONTENTS_CLUSTERPORTAL) != 0;
}

int AAS_AreaIsDoNotEnter(int areanum)
{
    return (aasworld.areasettings[areanum].contents & AREACONTENTS_DONOTENTER) != 0;
}

// ---- Geometry ----

// The start and end of a face's edge entry, taken in face order.
static void AAS_FaceEdgePoints(int edgeentry, const float **start, const float **end)
{
    // A negative entry means the face runs along the edge backwards: for -7 the start is vertex 1
    // of edge 7 and the end is vertex 0.
    int side = edgeentry < 0;
    *start = AAS_EdgeVertex(edgeentry, side);
    *end = AAS_EdgeVertex(edgeentry, !side);
}

// Sums the triangles between the first vertex and each edge, which assumes a flat convex face.
// Fewer than 3 edges give 0.
float AAS_FaceSurface(int facenum)
{
    const aas_face_rec_t *face = &aasworld.faces[facenum];
    if (face->numedges < 3)
        return 0;
    const float *fan, *unused;
    AAS_FaceEdgePoints(aasworld.edgeindex[face->firstedge], &fan, &unused);
    float total = 0;
    // The first and last edges touch the fan vertex and would add nothing. A 10 by 10 square has
    // two triangles left, 50 + 50 = 100.
    for (int i = 1; i < face->numedges - 1; i++)
    {
        const float *start, *end;
        AAS_FaceEdgePoints(aasworld.edgeindex[face->firstedge + i], &start, &end);
        vec3_t d1, d2, cross;
        Vec3Sub(start, fan, d1);
        Vec3Sub(end, fan, d2);
        Vec3Cross(d1, d2, cross);
        total += 0.5f * Vec3Length(cross);
    }
    return total;
}

// Splits the area into pyramids from one of its vertices to each face and adds height times base,
// divided by 3 at the end. For a cube of side 10, the three faces through the vertex add 0 and the
// other three add 1000 each, so the result is 1000.
float AAS_AreaVolume(int areanum)
{
    const aas_area_rec_t *area = &aasworld.areas[areanum];
    if (area->numfaces < 1)
        return 0;
    int firstface = abs(aasworld.faceindex[area->firstface]);
    const aas_face_rec_t *first = &aasworld.faces[firstface];
    const float *reference =
        aasworld.vertexes[aasworld.edges[abs(aasworld.edgeindex[first->firstedge])].v[0]].v;
    float volume = 0;
    for (int i = 0; i < area->numfaces; i++)
    {
        int facenum = abs(aasworld.faceindex[area->firstface + i]);
        const aas_face_rec_t *face = &aasworld.faces[facenum];
        // Planes are stored in opposite pairs, so flipping the low bit reverses the normal. The
        // plane chosen points out of the area, which makes the heights positive.
        int planenum = face->backarea != areanum ? face->planenum ^ 1 : face->planenum;
        const aas_split_plane_t *plane = &aasworld.planes[planenum];
        volume += (plane->dist - Vec3Dot(reference, plane->normal)) * AAS_FaceSurface(facenum);
    }
    return volume / 3;
}

void AAS_FaceMidpoint(int facenum, vec3_t mid)
{
    const aas_face_rec_t *face = &aasworld.faces[facenum];
    Vec3Clear(mid);
    for (int i = 0; i < face->numedges; i++)
    {
        const aas_edge_rec_t *edge = &aasworld.edges[abs(aasworld.edgeindex[face->firstedge + i])];
        Vec3Add(mid, aasworld.vertexes[edge->v[0]].v, mid);
        Vec3Add(mid, aasworld.vertexes[edge->v[1]].v, mid);
    }
    // In a closed outline each vertex belongs to two edges and was added twice, hence the half. A
    // face without edges keeps the zero vector.
    if (face->numedges)
        Vec3Scale(mid, 0.5f / (float)face->numedges, mid);
}

// Turns a fall height into a landing impact, the squared landing speed times 0.0001. With gravity
// 800, a fall of 200 gives 320000 * 0.0001 = 32. The sign of the height is ignored.
float AAS_FallDelta(float height)
{
    float t = sqrtf(fabsf(height) * 2 / aassettings.phys_gravity);
    float v = aassettings.phys_gravity * t;
    return v * v * 0.0001f;
}

// Height at which gravity has used up the upward speed: 400 against gravity 800 takes 0.5 seconds
// and rises 100 units.
float AAS_JumpApex(float upvel)
{
    float t = upvel / aassettings.phys_gravity;
    return 0.5f * aassettings.phys_gravity * t * t;
}

// Horizontal distance at full speed during the rise plus a fall of rs_maxjumpfallheight. With
// gravity 800, fall height 400, upward speed 400 and speed 320, that is 320 * (1 + 0.5) = 480.
float AAS_JumpReach(float upvel)
{
    return aassettings.phys_maxvelocity *
           (sqrtf(aassettings.rs_maxjumpfallheight / (0.5f * aassettings.phys_gravity)) +
            upvel / aassettings.phys_gravity);
}

// Inverse of AAS_FallDelta for a result of 30, since 300000 * 0.0001 = 30. With gravity 800 the
// height is 187.5, cut to 187.
int AAS_HarmlessFallHeight()
{
    return (int)AAS_JumpApex(sqrtf(300000.0f));
}

// Projects the point onto the line a-b in x and y, lifts it onto the plane; 1 when the
// projection lies between a and b.
static int AAS_ProjectOntoEdge(const vec3_t point, const vec3_t a, const vec3_t b,
                               const aas_split_plane_t *plane, vec3_t proj)
{
    float dx = b[0] - a[0], dy = b[1] - a[1];
    float lengthsq = dx * dx + dy * dy;
    // An edge with no horizontal length would divide by zero; its first end is used instead.
    float t = lengthsq > 0 ? ((point[0] - a[0]) * dx + (point[1] - a[1]) * dy) / lengthsq : 0;
    proj[0] = a[0] + t * dx;
    proj[1] = a[1] + t * dy;
    if (fabsf(plane->normal[2]) > 0.0001f)
        proj[2] = (plane->dist - plane->normal[0] * proj[0] - plane->normal[1] * proj[1]) / plane->normal[2];
    else
        proj[2] = a[2] + t * (b[2] - a[2]); // a vertical plane: stay on the edge
    vec3_t toA, toB;
    Vec3Sub(a, proj, toA);
    Vec3Sub(b, proj, toB);
    // The vectors to the two ends point in opposite directions between them, and one is zero at an
    // end, so the ends count as inside.
    return Vec3Dot(toA, toB) <= 0;
}

// Widens a range of equally near points to take in the candidate.
static void AAS_ExtendRange(vec3_t range[2], const vec3_t candidate)
{
    float length = Vec3Distance(range[0], range[1]);
    float d0 = Vec3Distance(candidate, range[0]), d1 = Vec3Distance(candidate, range[1]);
    // A candidate beyond the range replaces the nearer end. A range from 0 to 10 becomes 0 to 14
    // for a candidate at 14 and stays as it is for one at 6.
    if (d0 > length || d1 > length)
        Vec3Copy(candidate, range[d0 < d1 ? 0 : 1]);
}

// Finds where edges p and q come closest and returns the smaller of that distance and bestdist.
// The ranges go with bestdist: pass both from call to call to gather the best stretch over many
// edge pairs. When nothing is near enough, the ranges keep their contents.
float AAS_ClosestEdgePair(const vec3_t p1, const vec3_t p2, const aas_split_plane_t *planeA, const vec3_t q1,
                          const vec3_t q2, const aas_split_plane_t *planeB, vec3_t rangeP[2],
                          vec3_t rangeQ[2], float bestdist)
{
    struct
    {
        const float *point, *a, *b;
        const aas_split_plane_t *plane;
        bool onP; // the end point belongs to edge p
    } tries[4] = {{p1, q1, q2, planeB, true},
                  {p2, q1, q2, planeB, true},
                  {q1, p1, p2, planeA, false},
                  {q2, p1, p2, planeA, false}};
    bool inside = false;
    for (const auto &t : tries)
    {
        vec3_t proj;
        if (!AAS_ProjectOntoEdge(t.point, t.a, t.b, t.plane, proj))
            continue;
        inside = true;
        const float *onP = t.onP ? t.point : proj, *onQ = t.onP ? proj : t.point;
        float d = Vec3Distance(t.point, proj);
        // Distances within half a unit count as equal and widen the ranges. With bestdist 10, 10.4
        // widens them and 9.4 starts them anew. A widening leaves bestdist alone, so the tolerance
        // cannot drift.
        if (d > bestdist - 0.5f && d < bestdist + 0.5f)
        {
            AAS_ExtendRange(rangeP, onP);
            AAS_ExtendRange(rangeQ, onQ);
        }
        else if (d < bestdist - 0.5f)
        {
            Vec3Copy(onP, rangeP[0]);
            Vec3Copy(onP, rangeP[1]);
            Vec3Copy(onQ, rangeQ[0]);
            Vec3Copy(onQ, rangeQ[1]);
            bestdist = d;
        }
    }
    // The end-to-end distances matter only when no end projects onto the other edge. A projection
    // that fell inside rules them out even if it was too far to be used.
    if (inside)
        return bestdist;
    const float *pairs[4][2] = {{p1, q1}, {p1, q2}, {p2, q1}, {p2, q2}};
    for (const auto &pair : pairs)
    {
        float d = Vec3Distance(pair[0], pair[1]);
        // There is no tolerance here: only a strictly shorter pair counts, and it shrinks both
        // ranges to single points.
        if (d < bestdist)
        {
            Vec3Copy(pair[0], rangeP[0]);
            Vec3Copy(pair[0], rangeP[1]);
            Vec3Copy(pair[1], rangeQ[0]);
            Vec3Copy(pair[1], rangeQ[1]);
            bestdist = d;
        }
    }
    return bestdist;
}

// The entry is signed; take its absolute value before indexing the faces.
int AAS_AreaFaceEntry(int areanum, int i)
{
    return aasworld.faceindex[aasworld.areas[areanum].firstface + i];
}

int AAS_FaceEdgeEntry(const aas_face_rec_t *face, int i)
{
    return aasworld.edgeindex[face->firstedge + i];
}

// Drops the sign of an edge entry, so which selects the stored vertex, 0 or 1, regardless of the
// direction the face uses.
const float *AAS_EdgeVertex(int edgenum, int which)
{
    return aasworld.vertexes[aasworld.edges[abs(edgenum)].v[which]].v;
}

// Builds the record by value without storing it; AAS_AddReachLink does that. Fields not set here
// are zero.
aas_reach_t AAS_MakeReach(int toarea, int facenum, int edgenum, const vec3_t start, const vec3_t end,
                          int kind, float time)
{
    aas_reach_t r = {};
    r.areanum = toarea;
    r.facenum = facenum;
    r.edgenum = edgenum;
    Vec3Copy(start, r.start);
    Vec3Copy(end, r.end);
    r.traveltype = kind;
    r.traveltime = AAS_ReachTime(time);
    return r;
}

// Limits the time to what 16 bits hold, since converting a float outside that range is undefined.
// Fractions are cut off: 12.9 gives 12 and 70000 gives 65535.
uint16_t AAS_ReachTime(float time)
{
    if (!(time > 0)) // NaN as well
        return 0;
    return time >= 65535 ? 65535 : (uint16_t)time;
}
