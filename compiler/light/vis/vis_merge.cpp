// Optional pre-pass of the vis stage: merging clusters that are convex together, then coplanar portal
// windings.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "compiler/core/output.h"
#include "compiler/light/vis/vis.h"

// Merges neighbouring clusters whose portals stay convex together, then joins portal windings that
// meet along an edge, which leaves the flows fewer sides to pass. MergeClusters repeats
// TryMergeClusters over neighbouring pairs and redirects the remaining sides after each success;
// MergeClusterPortals then joins sides of one cluster that lead to the same neighbour, so it
// relies on those redirected cluster numbers. Two windings count as concave when a point of one
// lies more than 0.2 in front of the other's plane. Both passes edit the shared leafs, faceleafs
// and portals in place, and a dropped side is flagged removed while lists may still point to it.
static bool WindingsFormConcave(const vis_winding_t *w1, const vis_winding_t *w2, const vec3_t normal1,
                                const vec3_t normal2, float dist1, float dist2)
{
    for (int i = 0; i < w1->numpoints; i++)
        if (Vec3Dot(normal2, w1->points[i]) - dist2 > 0.2f)
            return true;
    for (int i = 0; i < w2->numpoints; i++)
        if (Vec3Dot(normal1, w2->points[i]) - dist1 > 0.2f)
            return true;
    return false;
}

// List 1 is leafs and list 0 is faceleafs; both are indexed by the same cluster number, so a merge
// has to treat them alike.
static vis_cluster_t *ClusterList(int list, int cluster)
{
    return list ? &leafs[cluster] : &faceleafs[cluster];
}

// Entries of a that stay after merging with b (those not leading into b), in order.
static int KeptEntries(const vis_cluster_t *a, int b, vis_portal_t **out, int count)
{
    for (int i = 0; i < a->numportals; i++)
        if (a->portals[i]->cluster != b)
            out[count++] = a->portals[i];
    return count;
}

// Merges a into b, or returns false with nothing changed: the convexity and size checks both
// finish before the first write. On success b's lists hold the remaining portals of both clusters,
// while a's own lists keep their old entries.
static bool TryMergeClusters(int a, int b)
{
    for (int list = 0; list < 2; list++)
    {
        const vis_cluster_t *la = ClusterList(list, a);
        for (int i = 0; i < la->numportals; i++)
        {
            const vis_portal_t *p1 = la->portals[i];
            // A portal between a and b disappears in the merge, so it has no say in whether the
            // result is convex.
            if (p1->cluster == b)
                continue;
            for (int list2 = 0; list2 < 2; list2++)
            {
                const vis_cluster_t *lb = ClusterList(list2, b);
                for (int j = 0; j < lb->numportals; j++)
                {
                    const vis_portal_t *p2 = lb->portals[j];
                    if (p2->cluster == a)
                        continue;
                    if (WindingsFormConcave(p1->winding, p2->winding, p1->plane.normal, p2->plane.normal,
                                            p1->plane.dist, p2->plane.dist))
                        return false;
                }
            }
        }
    }
    // A combined list past the cluster limit would overrun it: such clusters stay apart.
    for (int list = 0; list < 2; list++)
    {
        // Counts what the merge would keep before touching anything. With 3 portals in a, one of
        // them into b, and 4 in b, one of them into a, the combined list has 2 + 3 = 5 entries.
        int count = 0;
        const vis_cluster_t *la = ClusterList(list, a), *lb = ClusterList(list, b);
        for (int i = 0; i < la->numportals; i++)
            count += la->portals[i]->cluster != b;
        for (int i = 0; i < lb->numportals; i++)
            count += lb->portals[i]->cluster != a;
        if (count > MAX_PORTALS_ON_LEAF)
            return false;
    }
    for (int list = 0; list < 2; list++)
    {
        vis_cluster_t *la = ClusterList(list, a), *lb = ClusterList(list, b);
        vis_portal_t *kept[MAX_PORTALS_ON_LEAF * 2];
        // Each cluster lists its own side of the opening between them, so both directions must be
        // flagged.
        for (int i = 0; i < la->numportals; i++)
            if (la->portals[i]->cluster == b)
                la->portals[i]->removed = 1;
        for (int i = 0; i < lb->numportals; i++)
            if (lb->portals[i]->cluster == a)
                lb->portals[i]->removed = 1;
        // Gathered in a separate buffer because b's list is both a source and the destination;
        // writing a's entries straight into it would overwrite entries of b not yet read.
        int count = KeptEntries(la, b, kept, 0);
        count = KeptEntries(lb, a, kept, count);
        memcpy(lb->portals, kept, count * sizeof(kept[0]));
        lb->numportals = count;
    }
    // The link is kept in leafs alone, also for the faceleafs lists, so a merged cluster is always
    // looked up there.
    leafs[a].merged = b;
    return true;
}

// The final cluster of a merged-into chain (bounded, so a damaged chain cannot loop).
static int FinalCluster(int cluster)
{
    for (int steps = 0; leafs[cluster].merged >= 0 && steps <= portalclusters; steps++)
        cluster = leafs[cluster].merged;
    return cluster;
}

// Points the remaining sides at the cluster that now holds their target's portals. Without this,
// the comparisons of p->cluster in the next TryMergeClusters would miss sides still naming the
// merged cluster.
static void RedirectMergedPortals()
{
    for (int i = 0; i < numportals * 2; i++)
    {
        vis_portal_t *p = &portals[i];
        if (!p->removed && leafs[p->cluster].merged >= 0)
            p->cluster = FinalCluster(p->cluster);
    }
}

// Sweeps all clusters until a whole pass merges nothing, since one merge can make another pair
// convex or bring in new neighbours. A hint side never starts a merge.
void MergeClusters()
{
    int merged = 0;
    bool again = true;
    while (again)
    {
        again = false;
        for (int i = 0; i < portalclusters; i++)
        {
            vis_cluster_t *leaf = &leafs[i];
            if (leaf->merged >= 0 && !visOptions.hint)
                continue;
            for (int j = 0; j < leaf->numportals; j++)
            {
                vis_portal_t *p = leaf->portals[j];
                if (p->removed || p->hint || p->cluster == i)
                    continue;
                if (TryMergeClusters(i, p->cluster))
                {
                    RedirectMergedPortals();
                    merged++;
                    again = true;
                    // Cluster i has now been merged away and its list is out of date, so the scan
                    // of it stops here.
                    break;
                }
            }
        }
    }
    InfoPrintf("%6d leaves merged\n", merged);
}

// New winding joining two coplanar windings along a shared edge, or null.
static vis_winding_t *TryMergePortalWindings(const vis_winding_t *f1, const vis_winding_t *f2,
                                             const vec3_t planenormal)
{
    int n1 = f1->numpoints, n2 = f2->numpoints;
    int i, j = 0;
    const float *p1 = nullptr, *p2 = nullptr;
    for (i = 0; i < n1; i++)
    {
        p1 = f1->points[i];
        p2 = f1->points[(i + 1) % n1];
        for (j = 0; j < n2; j++)
        {
            const float *p3 = f2->points[j], *p4 = f2->points[(j + 1) % n2];
            int k;
            // Both windings turn the same way, so a shared edge runs in opposite directions: p1
            // must meet p4 and p2 must meet p3, within 0.1 on each axis.
            for (k = 0; k < 3; k++)
                if (fabsf(p1[k] - p4[k]) > 0.1f || fabsf(p2[k] - p3[k]) > 0.1f)
                    break;
            if (k == 3)
                break;
        }
        if (j < n2)
            break;
    }
    if (i == n1)
        return nullptr;

    // Checks the corner at p1, where f1's edge into p1 would continue along f2's edge out of p4.
    // The normal lies in the portal plane and points out of f1, so a positive dot means the joined
    // outline would bend inwards.
    vec3_t delta, normal;
    const float *back = f1->points[(i + n1 - 1) % n1];
    Vec3Sub(p1, back, delta);
    Vec3Cross(planenormal, delta, normal);
    Vec3NormalizeInPlace(normal);
    back = f2->points[(j + 2) % n2];
    Vec3Sub(back, p1, delta);
    float dot = Vec3Dot(delta, normal);
    if (dot > 0.005f)
        return nullptr;
    // Between -0.005 and 0.005 the two edges form a straight line, and the corner point is left
    // out as redundant.
    bool keep1 = dot < -0.005f;

    // The same check at p2, with f1's edge leaving it and f2's edge arriving at p3.
    back = f1->points[(i + 2) % n1];
    Vec3Sub(back, p2, delta);
    Vec3Cross(planenormal, delta, normal);
    Vec3NormalizeInPlace(normal);
    back = f2->points[(j + n2 - 1) % n2];
    Vec3Sub(back, p2, delta);
    dot = Vec3Dot(delta, normal);
    if (dot > 0.005f)
        return nullptr;
    bool keep2 = dot < -0.005f;

    // A joined winding past the point limit would stop a valid compile: keep the two apart.
    int total = (n1 - 1 - !keep2) + (n2 - 1 - !keep1);
    // Each winding gives all its points but one, less a dropped corner. Two equal squares side by
    // side drop both corners: (4 - 1 - 1) + (4 - 1 - 1) = 4 points. Two triangles dropping both
    // would leave 2, which is no polygon.
    if (total > MAX_POINTS_ON_WINDING || total < 3)
        return nullptr;

    vis_winding_t *w = NewWinding(total);
    w->numpoints = 0;
    // Copies f1 from p2 round to the point before p1; the next loop goes on with f2 from p4, which
    // stands for p1, to the point before p3. Each shared corner is thus taken once at most.
    for (int k = (i + 1) % n1; k != i; k = (k + 1) % n1)
    {
        if (k == (i + 1) % n1 && !keep2)
            continue;
        memcpy(w->points[w->numpoints++], f1->points[k], sizeof(vec3_t));
    }
    for (int l = (j + 1) % n2; l != j; l = (l + 1) % n2)
    {
        if (l == (j + 1) % n2 && !keep1)
            continue;
        memcpy(w->points[w->numpoints++], f2->points[l], sizeof(vec3_t));
    }
    return w;
}

void MergeClusterPortals()
{
    int merged = 0, hintMerged = 0;
    for (int i = 0; i < portalclusters; i++)
    {
        vis_cluster_t *leaf = &leafs[i];
        // The remaining portals of a merged cluster are also in the list of the cluster it went
        // into, and are handled there.
        if (leaf->merged >= 0)
            continue;
        bool again = true;
        while (again)
        {
            again = false;
            // Starts over after each join, because the larger winding may now share a whole edge
            // with one that was already passed. Each join removes a side, so the loop ends.
            for (int j = 0; j < leaf->numportals && !again; j++)
            {
                vis_portal_t *p1 = leaf->portals[j];
                if (p1->removed)
                    continue;
                for (int k = j + 1; k < leaf->numportals; k++)
                {
                    vis_portal_t *p2 = leaf->portals[k];
                    if (p2->removed || p1->cluster != p2->cluster)
                        continue;
                    // The convexity test wants the windings' own facing; a side's plane faces the other way.
                    vec3_t facing = {-p1->plane.normal[0], -p1->plane.normal[1], -p1->plane.normal[2]};
                    vis_winding_t *w = TryMergePortalWindings(p1->winding, p2->winding, facing);
                    if (!w)
                        continue;
                    // The joined winding holds copies of the points, so the old one can be freed
                    // now.
                    free(p1->winding);
                    p1->winding = w;
                    if (p1->hint && p2->hint)
                        hintMerged++;
                    p1->hint |= p2->hint;
                    // The sphere must follow the new winding: SeenThroughSeparators rejects
                    // portals by origin and radius, and an outdated sphere could hide the added
                    // part.
                    ComputePortalSphere(p1);
                    p2->removed = 1;
                    merged++;
                    again = true;
                    break;
                }
            }
        }
    }
    InfoPrintf("%6d portals merged\n", merged);
    InfoPrintf("%6d hint portals merged\n", hintMerged);
}

// Counts sides, so an opening with both directions still in use adds 2. Returns the number of
// sides not flagged removed.
int ReportActivePortals()
{
    int active = 0, hints = 0;
    for (int i = 0; i < numportals * 2; i++)
    {
        const vis_portal_t *p = &portals[i];
        if (p->removed)
            continue;
        active++;
        if (p->hint)
            hints++;
    }
    InfoPrintf("%6d active portals\n", active);
    InfoPrintf("%6d hint portals\n", hints);
    return active;
}
