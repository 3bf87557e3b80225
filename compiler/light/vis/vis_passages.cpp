// Passages: per pair of neighbouring portals the sides seen through both, and the two flows built on them.
#include <cstdlib>
#include <cstring>

#include "compiler/core/output.h"
#include "compiler/core/threads.h"
#include "compiler/light/vis/vis_flow_local.h"

// Builds, for each side and each live portal of the cluster it leads to, a passage whose bit
// vector tells which sides can be seen through both, and then runs one of two flows over these
// lists. CreatePassages gets the vectors by testing candidates from both flood vectors against
// separator planes. PassageFlow_r then works with bit vectors alone, while the other flow hands
// the passages to WindingFlow_r. A passage list has no portal numbers and is matched by position,
// so the removed flags and the order of a cluster's portals must not change between the two
// stages.
static int BuildSeparatorPlanes(const vis_winding_t *source, const vis_winding_t *pass, bool flipclip,
                                vis_plane_t *planes, int room)
{
    int count = 0;
    for (int i = 0; i < source->numpoints; i++)
        for (int j = 0; j < pass->numpoints; j++)
        {
            vis_plane_t plane;
            if (!FindSeparatorPlane(source, i, pass, j, flipclip, &plane))
                continue;
            if (count >= room)
                FatalError("max seperators");
            planes[count++] = plane;
            break; // this source edge is done
        }
    return count;
}

// Works the figures out from the portal lists, so they are printed before any passage is
// allocated.
static void ReportPassageMemory()
{
    long long passages = 0, bytes = 0;
    for (int i = 0; i < numportals; i++)
    {
        const vis_portal_t *sp = sorted_portals[i];
        if (sp->removed)
            continue;
        const vis_cluster_t *leaf = &leafs[sp->cluster];
        for (int j = 0; j < leaf->numportals; j++)
        {
            if (leaf->portals[j]->removed)
                continue;
            passages++;
            bytes += portalbytes + 8;
        }
    }
    InfoPrintf("%7i average number of passages per leaf\n",
               numportals ? static_cast<int>(passages / numportals) : 0);
    InfoPrintf("%7i MB required passage memory\n", static_cast<int>(bytes / 1048576));
}

// Whether candidate k stays visible through the separators of one passage.
static bool SeenThroughSeparators(const vis_portal_t *k, const vis_plane_t *seps, int numseps)
{
    for (int s = 0; s < numseps; s++)
    {
        // Cheap test first: if even the sphere's foremost point is not past the plane, no point of
        // the winding can be. A centre at -70 with radius 64 reaches only -6.
        if (Vec3Dot(k->origin, seps[s].normal) - seps[s].dist < -k->radius + VIS_ON_EPSILON)
            return false;
        const vis_winding_t *w = k->winding;
        int m;
        for (m = 0; m < w->numpoints; m++)
            if (Vec3Dot(w->points[m], seps[s].normal) - seps[s].dist > VIS_ON_EPSILON)
                break;
        if (m == w->numpoints)
            return false;
    }
    // Only a whole winding may be clipped: its first points alone are a smaller polygon whose loss
    // would hide a portal that is in view, so a longer one stays visible.
    if (k->winding->numpoints > MAX_STACK_POINTS)
        return true;
    vis_winding_t in, out;
    in.numpoints = k->winding->numpoints;
    memcpy(in.points, k->winding->points, in.numpoints * sizeof(vec3_t));
    // Passing each plane alone is not enough, as different parts of the winding may pass different
    // planes. Cutting the remainder by one plane after another shows whether some part passes them
    // all.
    for (int s = 0; s < numseps; s++)
    {
        vis_winding_t *res = ChopWindingIntoBuffer(&in, &out, &seps[s]);
        if (!res)
            return false;
        if (res == &out)
        {
            // The cut piece becomes the input for the next plane. The work is done on a local
            // copy, so the portal's own winding, which other threads read, stays whole.
            in.numpoints = out.numpoints;
            memcpy(in.points, out.points, out.numpoints * sizeof(vec3_t));
        }
    }
    return true;
}

// Fills the passage list of one sorted side. Threads can do this side by side, because each item
// writes only to its own side and reads the flood vectors and windings of the others.
static void CreatePassages(int n)
{
    vis_portal_t *p = sorted_portals[n];
    if (p->removed)
    {
        MarkSideDone(p);
        return;
    }
    const vis_cluster_t *leaf = &leafs[p->cluster];
    // Appending at the tail keeps the passages in the order of the cluster's portals, which
    // PassageFlow_r depends on.
    passage_t **tail = &p->passages;
    vis_plane_t seperators[MAX_PASSAGE_SEPERATORS];
    for (int i = 0; i < leaf->numportals; i++)
    {
        const vis_portal_t *target = leaf->portals[i];
        if (target->removed)
            continue;
        // Record and bit vector share one zeroed block: the vector starts with nothing visible,
        // and the last record's next is null.
        passage_t *passage = static_cast<passage_t *>(calloc(1, sizeof(passage_t) + portalbytes));
        if (!passage)
            FatalError("CreatePassages: out of memory");
        passage->cansee = reinterpret_cast<uint8_t *>(passage + 1);
        *tail = passage;
        tail = &passage->next;

        int numseps =
            BuildSeparatorPlanes(p->winding, target->winding, false, seperators, MAX_PASSAGE_SEPERATORS);
        // Swapping the windings gives the planes through the target's edges. They go behind the
        // first set: if that filled 3 slots, this call starts at index 3 with 3 fewer to use.
        numseps += BuildSeparatorPlanes(target->winding, p->winding, true, &seperators[numseps],
                                        MAX_PASSAGE_SEPERATORS - numseps);

        for (int k = 0; k < numportals * 2; k++)
        {
            const vis_portal_t *kp = &portals[k];
            if (kp->removed)
                continue;
            // A side missing from either flood vector cannot be seen through both portals, so the
            // costly plane tests are skipped.
            if (!TestBit(target->portalflood, k) || !TestBit(p->portalflood, k))
                continue;
            if (SeenThroughSeparators(kp, seperators, numseps))
                SetBit(passage->cansee, k);
        }
    }
}

// Passes from portal into the cluster behind it and marks in the base's portalvis what can still
// be seen. The level record is reused for each portal of this loop, so its mightsee holds only the
// branch being followed.
static void PassageFlow_r(vis_portal_t *portal, flow_thread_t *thread, flow_level_t *prevstack)
{
    flow_level_t *stack = NextFlowLevel(thread, prevstack);
    const vis_cluster_t *leaf = &leafs[portal->cluster];
    uint64_t *basevis = reinterpret_cast<uint64_t *>(thread->base->portalvis);
    passage_t *nextpassage = portal->passages;
    for (int i = 0; i < leaf->numportals; i++)
    {
        vis_portal_t *p = leaf->portals[i];
        // Removed portals have no passage, so the list must not advance here. For portals A, B and
        // C with B removed, the second passage belongs to C.
        if (p->removed)
            continue;
        passage_t *passage = nextpassage;
        if (!passage)
            break;
        // Advanced before the visibility test, since a portal skipped there still has its passage.
        nextpassage = passage->next;
        int pnum = static_cast<int>(p - portals);
        if (!TestBit(reinterpret_cast<const uint8_t *>(prevstack->mightsee), pnum))
            continue;
        // Set before looking further: the portal itself is in view even when nothing new lies
        // behind it.
        SetBit(thread->base->portalvis, pnum);

        const uint64_t *test = SideTestVector(p, thread->base);
        const uint64_t *cansee = reinterpret_cast<const uint64_t *>(passage->cansee);
        uint64_t more = 0;
        for (int j = 0; j < portallongs; j++)
        {
            // Keeps the sides allowed by the path so far, by this passage and by the portal's own
            // vector. With 1110, 0111 and 0110 the result is 0110; if the base already has 0010,
            // then 0100 is new and the flow goes on.
            uint64_t m = prevstack->mightsee[j] ? prevstack->mightsee[j] & cansee[j] & test[j] : 0;
            stack->mightsee[j] = m;
            more |= m & ~basevis[j];
        }
        // Everything still possible on this branch is already marked for the base, so following it
        // would add nothing.
        if (!more)
            continue;
        PassageFlow_r(p, thread, stack);
    }
}

// Runs one sorted side through a flow routine between the status changes.
static void RunSideFlow(int n, bool windings)
{
    vis_portal_t *p = sorted_portals[n];
    if (p->removed)
    {
        MarkSideDone(p);
        return;
    }
    p->status.store(STAT_WORKING, std::memory_order_relaxed);
    flow_thread_t thread;
    BeginFlowThread(&thread, p);
    if (windings)
        WindingFlow_r(p->cluster, p->passages, true, &thread, &thread.head);
    else
        PassageFlow_r(p, &thread, &thread.head);
    EndFlowThread(&thread);
    // Comes last because other flows may read this side's vis vector once it is done, so the
    // vector must be complete by then.
    MarkSideDone(p);
}

static void PassageFlow(int n)
{
    RunSideFlow(n, false);
}

static void PassagePortalFlow(int n)
{
    RunSideFlow(n, true);
}

static void RunPassageStages(const char *flowName, void (*flow)(int))
{
    ReportPassageMemory();
    InfoPrintf("\n--- CreatePassages (%d) ---\n", numportals * 2);
    // This stage has to finish for all sides before a flow starts, because a flow walks the
    // passages of every side it passes, not just those of its base.
    RunThreadsPerItem(numportals * 2, true, CreatePassages);
    InfoPrintf("\n--- %s (%d) ---\n", flowName, numportals * 2);
    RunThreadsPerItem(numportals * 2, true, flow);
}

void RunPassageFlow()
{
    RunPassageStages("PassageFlow", PassageFlow);
}

void RunPassagePortalFlow()
{
    RunPassageStages("PassagePortalFlow", PassagePortalFlow);
}
