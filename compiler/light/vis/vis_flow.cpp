// Portal flow: base vis and flood, the might-see sort, the fast and full flows, and stack-winding clipping.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "compiler/core/output.h"
#include "compiler/core/threads.h"
#include "compiler/light/vis/vis_flow_local.h"

// Finds, for each portal side, which other sides it may see. BasePortalVis gathers a coarse set
// from plane tests and a walk through the clusters, and SortPortalsByMightSee then fixes the order
// in which sides are flowed. After that, UseFloodAsVis takes the coarse set as the answer, or
// RunFullPortalFlow narrows it by recursing through chains of portals and clipping windings at
// each step. Flows on different threads share the portal array: each writes the vis vector of its
// own side only, and publishes it through the side's status.
float farPlaneDist;

// Views a byte vector as 64-bit words. This relies on portalbytes being a multiple of 8, so the
// last word stays inside the allocation.
static uint64_t *Words(uint8_t *v)
{
    return reinterpret_cast<uint64_t *>(v);
}

static int CountSetBits(const uint8_t *bits, int numbits)
{
    int c = 0;
    for (int i = 0; i < numbits; i++)
        if (TestBit(bits, i))
            c++;
    return c;
}

static uint8_t *NewVector(int bytes)
{
    // With no portals the size is zero, and calloc may return null for that; asking for 8 bytes
    // keeps an empty set from looking like a failed allocation.
    uint8_t *v = static_cast<uint8_t *>(calloc(bytes > 0 ? bytes : 8, 1));
    if (!v)
        FatalError("vis: out of memory for portal vectors");
    return v;
}

// Marks what the source can reach by stepping from cluster to cluster through sides in its
// portalfront, which must therefore be complete before the first call. The flood bit doubles as
// the visited mark, so loops between clusters end and a side is entered at most once.
static void FloodPortalReach(vis_portal_t *source, int cluster)
{
    const vis_cluster_t *leaf = &leafs[cluster];
    for (int i = 0; i < leaf->numportals; i++)
    {
        vis_portal_t *p = leaf->portals[i];
        if (p->removed)
            continue;
        int pnum = static_cast<int>(p - portals);
        if (!TestBit(source->portalfront, pnum) || TestBit(source->portalflood, pnum))
            continue;
        SetBit(source->portalflood, pnum);
        FloodPortalReach(source, p->cluster);
    }
}

// Writes only to the side portalnum and reads the planes, spheres and windings of the others, so
// those must be set up for all sides beforehand.
void BasePortalVis(int portalnum)
{
    vis_portal_t *p = &portals[portalnum];
    // Every side gets its vectors so later passes never meet a missing one.
    p->portalfront = NewVector(portalbytes);
    p->portalflood = NewVector(portalbytes);
    p->portalvis = NewVector(portalbytes);
    if (p->removed)
        return;

    for (int j = 0; j < numportals * 2; j++)
    {
        // A side never gets its own bit, in portalfront or in the sets derived from it.
        // WindingFlow_r needs this to end.
        if (j == portalnum)
            continue;
        const vis_portal_t *tp = &portals[j];
        if (tp->removed)
            continue;
        // Compares the gap between the two bounding spheres, not between the centres. Origins 1000
        // apart with radii 100 and 50 leave a gap of 850, so a far distance of 800 rejects the
        // pair and 900 keeps it.
        if (farPlaneDist > 0 && Vec3Distance(p->origin, tp->origin) - p->radius - tp->radius > farPlaneDist)
            continue;
        const vis_winding_t *w = tp->winding;
        int k;
        // At least one point of tp must lie more than the epsilon ahead of p's plane; otherwise
        // nothing that leaves through p can reach it.
        for (k = 0; k < w->numpoints; k++)
            if (Vec3Dot(w->points[k], p->plane.normal) - p->plane.dist > VIS_ON_EPSILON)
                break;
        if (k == w->numpoints)
            continue; // no points on front
        w = p->winding;
        // The converse test: part of p must lie behind tp's plane, or tp could not be crossed in
        // its own direction when coming from p.
        for (k = 0; k < w->numpoints; k++)
            if (Vec3Dot(w->points[k], tp->plane.normal) - tp->plane.dist < -VIS_ON_EPSILON)
                break;
        if (k == w->numpoints)
            continue; // no points behind
        SetBit(p->portalfront, j);
    }
    FloodPortalReach(p, p->cluster);
    p->nummightsee = CountSetBits(p->portalflood, numportals * 2);
}

static bool CompareMightSee(const vis_portal_t *a, const vis_portal_t *b)
{
    return a->nummightsee < b->nummightsee;
}

void SortPortalsByMightSee()
{
    free(sorted_portals);
    // The extra entry keeps the size above zero when there are no portals.
    sorted_portals = static_cast<vis_portal_t **>(calloc(numportals * 2 + 1, sizeof(vis_portal_t *)));
    for (int i = 0; i < numportals * 2; i++)
        sorted_portals[i] = &portals[i];
    // A stable sort keeps equal counts in index order, so the order depends on the input alone.
    if (!visOptions.noSort)
        std::stable_sort(sorted_portals, sorted_portals + numportals * 2, CompareMightSee);
    // The inverse of the sorted table, filled even when sorting is off, because SideTestVector
    // compares these places.
    for (int i = 0; i < numportals * 2; i++)
        sorted_portals[i]->sortedIndex = i;
}

// Call it only after the last write to the side's portalvis. The release store pairs with the
// acquire loads in SideTestVector, so a flow that sees STAT_DONE also sees the finished bits.
void MarkSideDone(vis_portal_t *p)
{
    p->status.store(STAT_DONE, std::memory_order_release);
    p->status.notify_all();
}

void UseFloodAsVis()
{
    for (int i = 0; i < numportals * 2; i++)
    {
        memcpy(portals[i].portalvis, portals[i].portalflood, portalbytes);
        MarkSideDone(&portals[i]);
    }
}

// Picks the vector that narrows a flow passing through p. For a base at place 100, places up to 36
// give their finished vis and places from 37 on give their flood; a base before place 64 uses
// floods only.
const uint64_t *SideTestVector(const vis_portal_t *p, const vis_portal_t *base)
{
    if (p->sortedIndex > base->sortedIndex - FLOW_READ_LAG)
        return reinterpret_cast<const uint64_t *>(p->portalflood);
    // Sides are handed out in the flow order, so p is done or running, and a flow waits only for
    // earlier ones: the earliest running flow never waits. With the lag p has mostly long finished.
    for (int s = p->status.load(std::memory_order_acquire); s != STAT_DONE;
         s = p->status.load(std::memory_order_acquire))
        p->status.wait(s, std::memory_order_acquire);
    return reinterpret_cast<const uint64_t *>(p->portalvis);
}

// Stack windings ---------------------------------------------------------------------------------

vis_winding_t *AllocStackWinding(flow_level_t *level)
{
    // Three slots are enough for one portal at a level: the pass and the source may each hold one,
    // and a chop needs a third for its output before it releases its input.
    for (int i = 0; i < 3; i++)
        if (level->freewindings[i])
        {
            level->freewindings[i] = false;
            return &level->windings[i];
        }
    FatalError("AllocStackWinding: failed");
}

void FreeStackWinding(vis_winding_t *w, flow_level_t *level)
{
    for (int i = 0; i < 3; i++)
        if (w == &level->windings[i])
        {
            // Freeing a slot twice is fatal, since the slot could already have been handed out
            // again and two windings would then overwrite each other.
            if (level->freewindings[i])
                FatalError("FreeStackWinding: allready free");
            level->freewindings[i] = true;
            return;
        }
    // not one of this level's: a portal winding or an upper level's
}

namespace
{
enum
{
    SIDE_FRONT,
    SIDE_BACK,
    SIDE_ON
};

// Distances and sides of every point against the plane, the first repeated after the last.
struct chop_sides_t
{
    // One entry more than the winding has points, so the edge from i to i + 1 can be read without
    // wrapping the index.
    float dists[MAX_POINTS_ON_WINDING + 1];
    int sides[MAX_POINTS_ON_WINDING + 1];
    int counts[3];
};
} // namespace

static void ClassifyWinding(const vis_winding_t *in, const vis_plane_t *split, chop_sides_t *cs)
{
    cs->counts[0] = cs->counts[1] = cs->counts[2] = 0;
    int n = in->numpoints;
    for (int i = 0; i < n; i++)
    {
        float d = Vec3Dot(in->points[i], split->normal) - split->dist;
        cs->dists[i] = d;
        // Points within the epsilon count as on the plane, so a winding that barely touches it is
        // not cut into slivers.
        cs->sides[i] = d > VIS_ON_EPSILON ? SIDE_FRONT : d < -VIS_ON_EPSILON ? SIDE_BACK : SIDE_ON;
        cs->counts[cs->sides[i]]++;
    }
    cs->sides[n] = cs->sides[0];
    cs->dists[n] = cs->dists[0];
}

// The front part of a winding that crosses the plane into out; in itself when the front part
// would need more points than a flow winding holds (larger, so the conservative answer).
static vis_winding_t *ClipWindingInto(vis_winding_t *in, vis_winding_t *out, const vis_plane_t *split,
                                      const chop_sides_t *cs)
{
    // Walks the edges in order, keeping front and on points and adding a point where an edge
    // crosses. One edge can add two points, hence the room check before each. When in is returned,
    // out holds a partial result that must be dropped.
    int n = in->numpoints;
    out->numpoints = 0;
    for (int i = 0; i < n; i++)
    {
        const float *p1 = in->points[i];
        if (out->numpoints == MAX_STACK_POINTS)
            return in;
        if (cs->sides[i] == SIDE_ON)
        {
            memcpy(out->points[out->numpoints++], p1, sizeof(vec3_t));
            continue;
        }
        if (cs->sides[i] == SIDE_FRONT)
            memcpy(out->points[out->numpoints++], p1, sizeof(vec3_t));
        // A new point is needed only where the edge goes from front to back or from back to front.
        // If the next point is on the plane, it is copied in its own turn.
        if (cs->sides[i + 1] == SIDE_ON || cs->sides[i + 1] == cs->sides[i])
            continue;
        if (out->numpoints == MAX_STACK_POINTS)
            return in;
        const float *p2 = in->points[(i + 1) % n];
        // The two distances have opposite signs here, so the divisor cannot be zero. Distances 3
        // and -1 give 3 / 4 = 0.75, three quarters of the way from p1 to p2.
        float dot = cs->dists[i] / (cs->dists[i] - cs->dists[i + 1]);
        float *mid = out->points[out->numpoints++];
        for (int j = 0; j < 3; j++)
        {
            // On an axial plane the coordinate is taken from the plane itself, which avoids the
            // rounding error of interpolation. A normal of -1 with dist -64 gives 64.
            if (split->normal[j] == 1)
                mid[j] = split->dist;
            else if (split->normal[j] == -1)
                mid[j] = -split->dist;
            else
                mid[j] = p1[j] + dot * (p2[j] - p1[j]);
        }
    }
    return out;
}

// Returns in unchanged, a new slot of this level, or null when nothing is in front. In the last
// two cases in has been released if it was one of this level's slots, so the caller must go on
// with the returned pointer only.
vis_winding_t *ChopStackWinding(vis_winding_t *in, flow_level_t *level, const vis_plane_t *split)
{
    chop_sides_t cs;
    ClassifyWinding(in, split, &cs);
    // A winding lying wholly on the plane has no back points either, so it is kept whole.
    if (!cs.counts[SIDE_BACK])
        return in;
    if (!cs.counts[SIDE_FRONT])
    {
        FreeStackWinding(in, level);
        return nullptr;
    }
    // The output slot is taken before the input is released, because the clip reads one while
    // writing the other.
    vis_winding_t *neww = AllocStackWinding(level);
    if (ClipWindingInto(in, neww, split, &cs) == in)
    {
        FreeStackWinding(neww, level);
        return in;
    }
    FreeStackWinding(in, level);
    return neww;
}

// Follows the rules of ChopStackWinding without slots to manage. The result may be in rather than
// out, so callers must use the returned pointer, and the two buffers must differ.
vis_winding_t *ChopWindingIntoBuffer(vis_winding_t *in, vis_winding_t *out, const vis_plane_t *split)
{
    chop_sides_t cs;
    ClassifyWinding(in, split, &cs);
    if (!cs.counts[SIDE_BACK])
        return in;
    if (!cs.counts[SIDE_FRONT])
        return nullptr;
    return ClipWindingInto(in, out, split, &cs);
}

bool FindSeparatorPlane(const vis_winding_t *source, int i, const vis_winding_t *pass, int j, bool flipclip,
                        vis_plane_t *plane)
{
    int l = (i + 1) % source->numpoints;
    vec3_t v1, v2;
    Vec3Sub(source->points[l], source->points[i], v1);
    Vec3Sub(pass->points[j], source->points[i], v2);
    Vec3Cross(v1, v2, plane->normal);
    float length = Vec3Dot(plane->normal, plane->normal);
    // This is the squared length of the cross product. It is near zero when the edge is very short
    // or the pass point lies almost on the edge's line, and then no stable plane exists.
    if (length < VIS_ON_EPSILON)
        return false;
    length = 1 / sqrtf(length);
    for (int k = 0; k < 3; k++)
        plane->normal[k] *= length;
    plane->dist = Vec3Dot(pass->points[j], plane->normal);

    // which side of the plane the source lies on
    bool fliptest = false;
    int k;
    // The first source point clearly off the plane decides the side. The ends of the edge are
    // skipped because they lie on the plane by construction.
    for (k = 0; k < source->numpoints; k++)
    {
        if (k == i || k == l)
            continue;
        float d = Vec3Dot(source->points[k], plane->normal) - plane->dist;
        if (d < -VIS_ON_EPSILON)
        {
            fliptest = false;
            break;
        }
        if (d > VIS_ON_EPSILON)
        {
            fliptest = true;
            break;
        }
    }
    if (k == source->numpoints)
        return false; // planar with the source
    // Turns the plane so that the source is behind it, which lets the pass test below check for
    // the front side only.
    if (fliptest)
    {
        for (int m = 0; m < 3; m++)
            plane->normal[m] = -plane->normal[m];
        plane->dist = -plane->dist;
    }

    // the pass must lie wholly in front, and not on the plane
    int front = 0;
    for (k = 0; k < pass->numpoints; k++)
    {
        if (k == j)
            continue;
        float d = Vec3Dot(pass->points[k], plane->normal) - plane->dist;
        if (d < -VIS_ON_EPSILON)
            break;
        if (d > VIS_ON_EPSILON)
            front++;
    }
    if (k != pass->numpoints || !front)
        return false;

    // Used when the caller has swapped source and pass. The search leaves the winding given as
    // pass in front, so the turn puts the real pass side in front again, the part a chop keeps.
    if (flipclip)
    {
        for (int m = 0; m < 3; m++)
            plane->normal[m] = -plane->normal[m];
        plane->dist = -plane->dist;
    }
    return true;
}

// Clips target by the planes that separate source and pass, caching them in the level's list.
static vis_winding_t *ClipToSeparatorPlanes(const vis_winding_t *source, const vis_winding_t *pass,
                                            vis_winding_t *target, bool flipclip, flow_level_t *level)
{
    // The planes depend only on the previous level's two windings, not on the portal being
    // clipped, so other portals of the same cluster can reuse them. List 0 holds source-to-pass
    // planes and list 1 the swapped ones.
    int list = flipclip ? 1 : 0;
    for (int i = 0; i < source->numpoints; i++)
        for (int j = 0; j < pass->numpoints; j++)
        {
            vis_plane_t plane;
            if (!FindSeparatorPlane(source, i, pass, j, flipclip, &plane))
                continue;
            // A full cache only stops adding: fewer cached planes leave a larger, still safe view.
            if (level->numseparators[list] < MAX_SEPERATORS)
                level->seperators[list][level->numseparators[list]++] = plane;
            // The portal's sphere settles the easy cases: wholly behind the plane nothing remains,
            // wholly in front no cut is needed, and only in between is the winding chopped. It
            // reads level->portal, which must be set before the call.
            float d = Vec3Dot(level->portal->origin, plane.normal) - plane.dist;
            if (d < -level->portal->radius)
                return nullptr;
            if (d <= level->portal->radius)
            {
                target = ChopStackWinding(target, level, &plane);
                if (!target)
                    return nullptr;
            }
            break; // this source edge is done
        }
    return target;
}

// Flow levels ------------------------------------------------------------------------------------

static void ResetLevelWindings(flow_level_t *level)
{
    for (int i = 0; i < 3; i++)
        level->freewindings[i] = true;
}

flow_level_t *NewFlowLevel()
{
    flow_level_t *level = static_cast<flow_level_t *>(calloc(1, sizeof(flow_level_t)));
    if (!level)
        FatalError("vis: out of memory for flow levels");
    level->mightseeBuffer =
        static_cast<uint64_t *>(calloc(portallongs > 0 ? portallongs : 1, sizeof(uint64_t)));
    // Points at the level's own buffer, whereas the head level of a flow borrows the base's
    // portalflood. That is why FreeFlowLevel releases mightseeBuffer and not mightsee.
    level->mightsee = level->mightseeBuffer;
    ResetLevelWindings(level);
    return level;
}

void FreeFlowLevel(flow_level_t *level)
{
    if (!level)
        return;
    free(level->mightseeBuffer);
    free(level);
}

void BeginFlowThread(flow_thread_t *thread, vis_portal_t *base)
{
    thread->base = base;
    thread->c_chains = 0;
    // Zeroing leaves the head at depth 0 with a null pass, which WindingFlow_r takes as the sign
    // that it is still in the base's first cluster.
    memset(&thread->head, 0, sizeof(thread->head));
    thread->head.portal = base;
    thread->head.source = base->winding;
    thread->head.portalplane = base->plane;
    thread->head.mightsee = Words(base->portalflood);
    thread->head.cluster = base->cluster;
    ResetLevelWindings(&thread->head);
}

void EndFlowThread(flow_thread_t *thread)
{
    for (flow_level_t *level : thread->levels)
        FreeFlowLevel(level);
    thread->levels.clear();
}

// Levels are made on first use and then reused by later calls at the same depth. The list holds
// pointers, so growing it does not move levels that callers up the recursion still use.
flow_level_t *NextFlowLevel(flow_thread_t *thread, const flow_level_t *previous)
{
    int depth = previous->depth + 1;
    while (static_cast<int>(thread->levels.size()) < depth)
        thread->levels.push_back(NewFlowLevel());
    flow_level_t *level = thread->levels[depth - 1];
    level->depth = depth;
    // Planes cached by an earlier visit at this depth came from other windings and must not be
    // applied here.
    level->numseparators[0] = level->numseparators[1] = 0;
    return level;
}

void WindingFlow_r(int cluster, passage_t *passages, bool usePassages, flow_thread_t *thread,
                   flow_level_t *prevstack)
{
    // One call handles one cluster of a chain and recurses through each portal that survives the
    // tests. The recursion ends because the vector of p lacks p's own bit, so p drops out of the
    // might-see set below it and a chain cannot cross the same side twice.
    thread->c_chains++;
    flow_level_t *stack = NextFlowLevel(thread, prevstack);
    stack->cluster = cluster;
    const vis_cluster_t *leaf = &leafs[cluster];
    uint64_t *basevis = Words(thread->base->portalvis);
    passage_t *nextpassage = passages;

    for (int i = 0; i < leaf->numportals; i++)
    {
        vis_portal_t *p = leaf->portals[i];
        if (p->removed)
            continue;
        const passage_t *passage = nullptr;
        if (usePassages)
        {
            passage = nextpassage;
            if (!passage)
                break; // the list matches the cluster's portals; a short one ends the walk
            // Moves on before the tests below, so that a portal they skip still uses up its entry
            // and the list stays in step with the portals.
            nextpassage = passage->next;
        }
        int pnum = static_cast<int>(p - portals);
        if (!TestBit(reinterpret_cast<const uint8_t *>(prevstack->mightsee), pnum))
            continue;

        // the might-see narrows to what p can see
        const uint64_t *test = SideTestVector(p, thread->base);
        const uint64_t *cansee = passage ? reinterpret_cast<const uint64_t *>(passage->cansee) : nullptr;
        uint64_t more = 0;
        for (int j = 0; j < portallongs; j++)
        {
            // Handles 64 sides at once. With 1110 from the previous level and 0111 from p, 0110
            // remains; if the base already sees 0010, then more becomes 0100 and the chain is
            // worth following.
            uint64_t m = prevstack->mightsee[j] & test[j];
            if (cansee)
                m &= cansee[j];
            stack->mightsee[j] = m;
            more |= m & ~basevis[j];
        }
        // Even with nothing new behind it, p must be examined while its own bit is unset, since p
        // itself may turn out to be visible.
        if (!more && TestBit(thread->base->portalvis, pnum))
            continue; // nothing new to see through it

        stack->portalplane = p->plane;
        stack->portal = p;
        // Slots left in use by the previous portal of this loop are given back here, so the early
        // exits below need not free them.
        ResetLevelWindings(stack);

        // the pass winding: p cut to the front of the base portal
        const vis_plane_t *baseplane = &thread->head.portalplane;
        // Sphere test before the exact cut. With radius 32, a distance of -40 skips p, 40 takes
        // its winding whole, and values from -32 to 32 need a chop.
        float d = Vec3Dot(p->origin, baseplane->normal) - baseplane->dist;
        if (d < -p->radius)
            continue;
        if (d > p->radius)
            stack->pass = p->winding;
        else
        {
            stack->pass = ChopStackWinding(p->winding, stack, baseplane);
            if (!stack->pass)
                continue;
        }

        // the source winding: the previous source cut to the back of p
        d = Vec3Dot(thread->base->origin, p->plane.normal) - p->plane.dist;
        // The base lies wholly on the side that p leads into, so no line from it can cross p in
        // p's direction.
        if (d > thread->base->radius)
            continue;
        if (d < -thread->base->radius)
            stack->source = prevstack->source;
        else
        {
            vis_plane_t backplane;
            // ChopStackWinding keeps what is in front, so p's plane is negated to keep the part of
            // the source behind p.
            for (int k = 0; k < 3; k++)
                backplane.normal[k] = -p->plane.normal[k];
            backplane.dist = -p->plane.dist;
            stack->source = ChopStackWinding(prevstack->source, stack, &backplane);
            if (!stack->source)
                continue;
        }

        if (!prevstack->pass)
        {
            // p is in the base portal's own cluster: nothing to separate yet
            SetBit(thread->base->portalvis, pnum);
            WindingFlow_r(p->cluster, p->passages, usePassages, thread, stack);
            continue;
        }

        for (int list = 0; list < 2 && stack->pass; list++)
        {
            // Planes already cached for this cluster are applied directly; an empty list leads to
            // a search, which also fills the cache.
            if (stack->numseparators[list])
            {
                for (int n = 0; n < stack->numseparators[list] && stack->pass; n++)
                    stack->pass = ChopStackWinding(stack->pass, stack, &stack->seperators[list][n]);
            }
            else if (list == 0)
                stack->pass =
                    ClipToSeparatorPlanes(prevstack->source, prevstack->pass, stack->pass, false, stack);
            else
                stack->pass =
                    ClipToSeparatorPlanes(prevstack->pass, prevstack->source, stack->pass, true, stack);
        }
        if (!stack->pass)
            continue;

        // Set before recursing, so that the deeper calls already count p as seen when they look
        // for new bits.
        SetBit(thread->base->portalvis, pnum);
        WindingFlow_r(p->cluster, p->passages, usePassages, thread, stack);
    }
}

static void FullPortalFlow(int n)
{
    vis_portal_t *p = sorted_portals[n];
    // Removed sides are marked done as well, so that every side ends in the same state and a wait
    // on one cannot hang.
    if (p->removed)
    {
        MarkSideDone(p);
        return;
    }
    // Relaxed order is enough because this state announces no data; readers use portalvis only
    // after STAT_DONE.
    p->status.store(STAT_WORKING, std::memory_order_relaxed);
    int c_might = CountSetBits(p->portalflood, numportals * 2);

    flow_thread_t thread;
    BeginFlowThread(&thread, p);
    WindingFlow_r(p->cluster, nullptr, false, &thread, &thread.head);
    EndFlowThread(&thread);

    MarkSideDone(p);
    int c_can = CountSetBits(p->portalvis, numportals * 2);
    LevelPrintf(PRINT_VERBOSE, "portal:%4i  mightsee:%4i  cansee:%4i (%i chains)\n",
                static_cast<int>(p - portals), c_might, c_can, thread.c_chains);
}

void RunFullPortalFlow()
{
    // Item n is a place in sorted_portals, so BasePortalVis and SortPortalsByMightSee must have
    // finished for all sides. The items must also be handed out in rising order, as the waits in
    // SideTestVector count on earlier places having started.
    RunThreadsPerItem(numportals * 2, true, FullPortalFlow);
}
