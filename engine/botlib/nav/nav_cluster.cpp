// Clusters and portals: forced and probed portal areas, the flood of areas into clusters,
// the portal check with its retries, and the numbering of each cluster's areas.
#include "engine/botlib/nav/nav_cluster.h"

#include <cstdlib>

#include "engine/botlib/bl_libvar.h"
#include "engine/botlib/bl_log.h"
#include "engine/botlib/bl_memory.h"
#include "engine/botlib/botlib_local.h"
#include "engine/botlib/nav/nav_data.h"
#include "engine/botlib/nav/nav_reach.h"
#include "engine/botlib/nav/nav_world.h"

// Divides the map's areas into clusters that touch only at portal areas. Candidate portals are
// flagged first; then each attempt records them, floods areas into clusters along reachabilities
// and checks that each portal lies between two clusters. An attempt that finds a bad portal clears
// its flag and the next starts over with fewer portals. The state is shared through aasworld: an
// area's cluster is 0 when unassigned, positive for a cluster and negative for a portal number.
// Slot 0 of the portal and cluster tables stays reserved so that 0 can mean none.
static aas_area_traits_t *Traits(int areanum)
{
    return &aasworld.areasettings[areanum];
}

static int IsPortal(int areanum)
{
    return (Traits(areanum)->contents & AREACONTENTS_CLUSTERPORTAL) != 0;
}

static int HasReachabilities(int areanum)
{
    return Traits(areanum)->numreachableareas > 0;
}

static const aas_reach_t *Reach(int areanum, int i)
{
    return &aasworld.reachability[Traits(areanum)->firstreachablearea + i];
}

// Gives the portal's next free side to the cluster: reached from cluster 3 and then 5, it gets
// front 3 and back 5. Meeting a cluster it already has changes nothing. A third cluster costs the
// area its portal flag and returns 0, which ends the attempt so that the next one treats it as an
// ordinary area.
static int AAS_AttachPortal(int areanum, int cluster)
{
    int portalnum = 1;
    while (portalnum < aasworld.numportals && aasworld.portals[portalnum].areanum != areanum)
        portalnum++;
    if (portalnum >= aasworld.numportals)
    {
        AAS_FatalMessage("no portal of area %d", areanum);
        return 1;
    }
    aas_portal_rec_t *portal = &aasworld.portals[portalnum];
    if (portal->frontcluster == cluster || portal->backcluster == cluster)
        return 1;
    if (!portal->frontcluster)
        portal->frontcluster = cluster;
    else if (!portal->backcluster)
        portal->backcluster = cluster;
    else
    {
        Traits(areanum)->contents &= ~AREACONTENTS_CLUSTERPORTAL;
        BotLogWrite("portal area %d is seperating more than two clusters\r\n", areanum);
        return 0;
    }
    if (aasworld.portalindexsize >= AAS_MAX_PORTALINDEXSIZE)
    {
        AAS_FatalMessage("AAS_MAX_PORTALINDEXSIZE");
        return 1;
    }
    // Negative marks a portal reference: portal 4 is stored as -4. A side already given to an
    // earlier cluster keeps its entry, as the number is the same for both.
    Traits(areanum)->cluster = -portalnum;
    // Clusters are built one at a time, so a cluster's entries lie next to each other from its
    // firstportal on. AAS_NumberClusterAreas depends on that.
    aasworld.portalindex[aasworld.portalindexsize++] = portalnum;
    aasworld.clusters[cluster].numportals++;
    return 1;
}

// Takes one area into the cluster; 1 when its reachabilities should be followed.
static int AAS_EnterClusterArea(int areanum, int cluster, int *ok)
{
    *ok = 1;
    if (areanum <= 0 || areanum >= aasworld.numareas)
    {
        AAS_FatalMessage("AAS_FloodClusterAreas_r: areanum out of range");
        *ok = 0;
        return 0;
    }
    // Only a positive value means the area is taken. A portal attached earlier holds a negative
    // one and must go on to AAS_AttachPortal, so that its second side can be filled.
    int current = Traits(areanum)->cluster;
    if (current > 0)
    {
        // Meeting the same cluster again is a normal repeat visit. A different one means the flood
        // ran into a cluster built earlier, and the attempt fails.
        if (current != cluster)
        {
            AAS_FatalMessage("cluster %d touched cluster %d at area %d\r\n", cluster, current, areanum);
            *ok = 0;
        }
        return 0;
    }
    if (IsPortal(areanum))
    {
        *ok = AAS_AttachPortal(areanum, cluster);
        return 0;
    }
    Traits(areanum)->cluster = cluster;
    // A provisional number: AAS_NumberClusterAreas resets the count and numbers the areas again
    // once the flood is complete.
    Traits(areanum)->clusterareanum = aasworld.clusters[cluster].numareas++;
    return 1;
}

// Depth first through the reachabilities, in the order a recursive walk would take; the
// stack is explicit because the walk can be as deep as the area count.
static int AAS_FloodClusterAreas(int areanum, int cluster)
{
    int ok;
    if (!AAS_EnterClusterArea(areanum, cluster, &ok))
        return ok;
    struct frame_t
    {
        int area, next;
    };
    frame_t *stack = (frame_t *)BotMemAlloc(aasworld.numareas * (int)sizeof(frame_t));
    if (!stack)
        return 0;
    int top = 0;
    stack[top++] = {areanum, 0};
    while (top > 0)
    {
        frame_t *f = &stack[top - 1];
        if (f->next >= Traits(f->area)->numreachableareas)
        {
            top--;
            continue;
        }
        // The position advances before the new area is pushed, so the walk resumes at the
        // following reachability when it comes back to this one.
        int next = Reach(f->area, f->next++)->areanum;
        if (!next)
            continue;
        if (AAS_EnterClusterArea(next, cluster, &ok))
            stack[top++] = {next, 0}; // each area enters once, so the stack holds at most all
        // Leaves by break so that the stack is still freed.
        if (!ok)
            break;
    }
    BotMemFree(stack);
    return ok;
}

// Reachabilities can be one-way, so a flood misses areas that lead into the cluster but cannot be
// reached from it. If ledge 12 drops to floor 5 and nothing leads back up, a flood from 5 misses
// 12; this scan finds it by its link to 5 and floods on from there.
static int AAS_FloodThroughReachabilities(int cluster)
{
    for (int i = 1; i < aasworld.numareas; i++)
    {
        if (Traits(i)->cluster || IsPortal(i))
            continue;
        for (int j = 0; j < Traits(i)->numreachableareas; j++)
        {
            int to = Reach(i, j)->areanum;
            if (IsPortal(to) || !Traits(to)->cluster)
                continue;
            if (!AAS_FloodClusterAreas(i, cluster))
                return 0;
            // The new areas may be targets of areas already passed over. The scan still ends,
            // because each restart follows at least one newly assigned area.
            i = 0; // scan again from the first area
            break;
        }
    }
    return 1;
}

// Numbers the cluster's members from 0 so that those below numreachabilityareas are exactly the
// ones with reachabilities. With three such areas, one such portal and two areas without, the
// areas get 0 to 2, the portal 3 and the rest 4 and 5, and numreachabilityareas is 4.
static void AAS_NumberClusterAreas(int cluster)
{
    aas_cluster_rec_t *c = &aasworld.clusters[cluster];
    c->numareas = 0;
    c->numreachabilityareas = 0;
    for (int pass = 0; pass < 2; pass++) // areas with reachabilities first, then the rest
    {
        // Compared directly with HasReachabilities, so both have to stay exactly 0 or 1.
        int withReach = pass == 0;
        for (int i = 1; i < aasworld.numareas; i++)
            if (Traits(i)->cluster == cluster && HasReachabilities(i) == withReach)
            {
                Traits(i)->clusterareanum = c->numareas++;
                c->numreachabilityareas += withReach;
            }
        for (int i = 0; i < c->numportals; i++)
        {
            aas_portal_rec_t *portal = &aasworld.portals[aasworld.portalindex[c->firstportal + i]];
            if (HasReachabilities(portal->areanum) != withReach)
                continue;
            // A portal belongs to two clusters and holds a number in each: index 0 for the front
            // cluster, 1 for the back.
            portal->clusterareanum[portal->frontcluster == cluster ? 0 : 1] = c->numareas++;
            c->numreachabilityareas += withReach;
        }
    }
}

static void AAS_CreatePortalRecords()
{
    for (int i = 1; i < aasworld.numareas; i++)
    {
        if (!IsPortal(i))
            continue;
        if (aasworld.numportals >= AAS_MAX_PORTALS - 1)
        {
            AAS_FatalMessage("AAS_MAX_PORTALS");
            return;
        }
        aas_portal_rec_t *portal = &aasworld.portals[aasworld.numportals++];
        portal->areanum = i;
        portal->frontcluster = 0;
        portal->backcluster = 0;
    }
}

// Starts a cluster at each area that is still unassigned, has reachabilities and is no portal. An
// area without reachabilities joins only if a flood arrives at it, and otherwise stays at 0. A
// failure leaves a partial set, which the next attempt discards by resetting the counts.
static int AAS_BuildClusterSet()
{
    // Removes the cluster numbers and negative portal references of the previous attempt.
    for (int i = 1; i < aasworld.numareas; i++)
        Traits(i)->cluster = 0;
    for (int i = 1; i < aasworld.numareas; i++)
    {
        if (Traits(i)->cluster || !HasReachabilities(i) || IsPortal(i))
            continue;
        if (aasworld.numclusters >= AAS_MAX_CLUSTERS)
        {
            AAS_FatalMessage("AAS_MAX_CLUSTERS");
            return 0;
        }
        int cluster = aasworld.numclusters;
        aas_cluster_rec_t *c = &aasworld.clusters[cluster];
        *c = {0, 0, 0, aasworld.portalindexsize};
        if (!AAS_FloodClusterAreas(i, cluster) || !AAS_FloodThroughReachabilities(cluster))
            return 0;
        AAS_NumberClusterAreas(cluster);
        // Counted only once complete, so a cluster's number equals numclusters throughout its own
        // flood.
        aasworld.numclusters++;
    }
    return 1;
}

// Goes through all portals instead of stopping at the first bad one, so a single attempt strips
// every portal that lacks a side.
static int AAS_CheckPortals()
{
    int ok = 1;
    for (int i = 1; i < aasworld.numportals; i++)
    {
        const aas_portal_rec_t *portal = &aasworld.portals[i];
        if (portal->frontcluster && portal->backcluster)
            continue;
        if (!portal->frontcluster)
            BotLogWrite("portal area %d has no front cluster\r\n", portal->areanum);
        if (!portal->backcluster)
            BotLogWrite("portal area %d has no back cluster\r\n", portal->areanum);
        Traits(portal->areanum)->contents &= ~AREACONTENTS_CLUSTERPORTAL;
        ok = 0;
    }
    return ok;
}

// Index entries carry a sign, which is dropped to get the face number. The number is also handed
// back because the edge test needs it.
static const aas_face_rec_t *AreaFace(int areanum, int i, int *facenum)
{
    *facenum = abs(aasworld.faceindex[aasworld.areas[areanum].firstface + i]);
    return &aasworld.faces[*facenum];
}

static int OtherSide(const aas_face_rec_t *face, int areanum)
{
    return face->frontarea == areanum ? face->backarea : face->frontarea;
}

static int InList(const int *list, int count, int value)
{
    for (int i = 0; i < count; i++)
        if (list[i] == value)
            return 1;
    return 0;
}

// The area and, depth first, every neighbour through a non-solid face that fits strictly fewer
// presence types than the area it was reached from.
static int AAS_CollectPortalRegion(int areanum, int *areas)
{
    struct frame_t
    {
        int area, next;
    } stack[AAS_MAX_PORTALAREAS];
    int count = 0, top = 0;
    areas[count++] = areanum;
    stack[top++] = {areanum, 0};
    while (top > 0)
    {
        frame_t *f = &stack[top - 1];
        if (f->next >= aasworld.areas[f->area].numfaces)
        {
            top--;
            continue;
        }
        int facenum;
        const aas_face_rec_t *face = AreaFace(f->area, f->next++, &facenum);
        if (face->faceflags & FACE_SOLID)
            continue;
        int other = OtherSide(face, f->area);
        int have = Traits(f->area)->presencetype, fits = Traits(other)->presencetype;
        // The neighbour's types must be a proper subset of this area's. With have 6 and fits 2,
        // nothing is extra and 4 is missing, so it joins; equal sets fail the second test.
        if ((fits & ~have) || !(have & ~fits) || InList(areas, count, other))
            continue;
        if (count >= AAS_MAX_PORTALAREAS)
        {
            AAS_FatalMessage("MAX_PORTALAREAS");
            break;
        }
        areas[count++] = other;
        stack[top++] = {other, 0};
    }
    return count;
}

// The areas of the list are connected through their non-solid faces.
static int AAS_ListConnected(const int *areas, int count)
{
    // An empty list counts as not connected.
    if (count < 1)
        return 0;
    int reached[AAS_MAX_PORTALAREAS * 2] = {};
    int stack[AAS_MAX_PORTALAREAS * 2];
    int top = 0, numreached = 1;
    reached[0] = areas[0];
    stack[top++] = areas[0];
    while (top > 0)
    {
        int area = stack[--top];
        for (int i = 0; i < aasworld.areas[area].numfaces; i++)
        {
            int facenum;
            const aas_face_rec_t *face = AreaFace(area, i, &facenum);
            if (face->faceflags & FACE_SOLID)
                continue;
            int other = OtherSide(face, area);
            if (!InList(areas, count, other) || InList(reached, numreached, other))
                continue;
            reached[numreached++] = other;
            stack[top++] = other;
        }
    }
    // Comparing counts is enough because the caller builds its lists without duplicates.
    return numreached == count;
}

static int AAS_FacesShareEdge(int face1, int face2)
{
    const aas_face_rec_t *f1 = &aasworld.faces[face1], *f2 = &aasworld.faces[face2];
    for (int i = 0; i < f1->numedges; i++)
        for (int j = 0; j < f2->numedges; j++)
            if (abs(aasworld.edgeindex[f1->firstedge + i]) == abs(aasworld.edgeindex[f2->firstedge + j]))
                return 1;
    return 0;
}

// One side of a candidate portal: the faces toward it and the areas behind them.
struct portal_side_t
{
    // Stays -1 until a first face claims the side.
    int plane = -1; // plane number with its lowest bit cleared
    int faces[AAS_MAX_PORTALAREAS * 2];
    int numfaces = 0;
    int areas[AAS_MAX_PORTALAREAS * 2];
    int numareas = 0;
};

// Tests whether an area, together with its tighter neighbours, forms a passage with two separate
// ends. The faces leading out must lie on exactly two planes, each area of the region must open
// onto both, the areas behind each end must be connected, and the ends must not share an edge.
// Returns the number of areas flagged, or 0. Flags are set only after the last test, so a rejected
// region is left unchanged.
static int AAS_ProbePortalArea(int areanum)
{
    if (!(Traits(areanum)->areaflags & AREA_GROUNDED) || IsPortal(areanum))
        return 0;
    // Static storage keeps the previous call's values, so the sides are reset below and only the
    // first count entries of region are valid.
    static int region[AAS_MAX_PORTALAREAS];
    static portal_side_t sides[2];
    static int facesOf[AAS_MAX_PORTALAREAS][2];
    int count = AAS_CollectPortalRegion(areanum, region);
    sides[0] = portal_side_t();
    sides[1] = portal_side_t();
    for (int k = 0; k < count; k++)
    {
        facesOf[k][0] = facesOf[k][1] = 0;
        for (int i = 0; i < aasworld.areas[region[k]].numfaces; i++)
        {
            int facenum;
            const aas_face_rec_t *face = AreaFace(region[k], i, &facenum);
            if (face->faceflags & FACE_SOLID)
                continue;
            int other = OtherSide(face, region[k]);
            // Faces between two areas of the region are inside the passage and belong to neither
            // end.
            if (InList(region, count, other))
                continue;
            // A region next to an existing portal is refused. Accepted regions count at once, so
            // the order in which areas are probed affects the result.
            if (IsPortal(other))
                return 0;
            // Planes 14 and 15 both become 14, so faces on either one fall on the same side.
            int plane = face->planenum & ~1;
            int s = 0;
            if (sides[0].plane < 0 || sides[0].plane == plane)
                s = 0;
            else if (sides[1].plane < 0 || sides[1].plane == plane)
                s = 1;
            else
                return 0; // a third plane
            portal_side_t *side = &sides[s];
            side->plane = plane;
            if (side->numfaces >= AAS_MAX_PORTALAREAS * 2)
                return 0;
            side->faces[side->numfaces++] = facenum;
            if (!InList(side->areas, side->numareas, other))
                side->areas[side->numareas++] = other;
            facesOf[k][s]++;
        }
    }
    // An area that opens onto only one end would not span the passage.
    for (int k = 0; k < count; k++)
        if (!facesOf[k][0] || !facesOf[k][1])
            return 0;
    if (!AAS_ListConnected(sides[0].areas, sides[0].numareas) ||
        !AAS_ListConnected(sides[1].areas, sides[1].numareas))
        return 0;
    // Ends that share an edge meet at a corner, with no passage between them.
    for (int i = 0; i < sides[0].numfaces; i++)
        for (int j = 0; j < sides[1].numfaces; j++)
            if (AAS_FacesShareEdge(sides[0].faces[i], sides[1].faces[j]))
                return 0;
    for (int k = 0; k < count; k++)
    {
        // From here on IsPortal is true for the whole region, so its other areas are not probed
        // again.
        Traits(region[k])->contents |= AREACONTENTS_CLUSTERPORTAL | AREACONTENTS_ROUTEPORTAL;
        BotLogWrite("possible portal: %d\r\n", region[k]);
    }
    return count;
}

static int AAS_CountPortalAreas()
{
    int count = 0;
    for (int i = 1; i < aasworld.numareas; i++)
        count += IsPortal(i);
    return count;
}

// Fresh zeroed portal, portal-list and cluster tables.
static int AAS_AllocClusterTables()
{
    // BotMemFree gives back zone blocks only, so a table lying in the hunk is just replaced.
    if (aasworld.portals)
        BotMemFree(aasworld.portals);
    if (aasworld.portalindex)
        BotMemFree(aasworld.portalindex);
    if (aasworld.clusters)
        BotMemFree(aasworld.clusters);
    aasworld.portals =
        (aas_portal_rec_t *)BotMemAllocCleared(AAS_MAX_PORTALS * (int)sizeof(aas_portal_rec_t));
    aasworld.portalindex =
        (aas_portalindex_t *)BotMemAllocCleared(AAS_MAX_PORTALINDEXSIZE * (int)sizeof(aas_portalindex_t));
    aasworld.clusters =
        (aas_cluster_rec_t *)BotMemAllocCleared(AAS_MAX_CLUSTERS * (int)sizeof(aas_cluster_rec_t));
    aasworld.numportals = aasworld.portalindexsize = aasworld.numclusters = 0;
    return aasworld.portals && aasworld.portalindex && aasworld.clusters;
}

static void AAS_ReportClusters()
{
    BotPrint(PRT_MESSAGE, "\n");
    aasworld.savefile = 1;
    for (int i = 1; i < aasworld.numportals; i++)
        BotLogWrite("portal %d: area %d\r\n", i, aasworld.portals[i].areanum);
    BotPrint(PRT_MESSAGE, "%6d portals created\n", aasworld.numportals);
    BotPrint(PRT_MESSAGE, "%6d clusters created\n", aasworld.numclusters);
    // Wide sums, because squares of area counts can outgrow an int.
    long long total = 0, squares = 0;
    for (int i = 1; i < aasworld.numclusters; i++)
    {
        int n = aasworld.clusters[i].numreachabilityareas;
        BotPrint(PRT_MESSAGE, "cluster %d has %d reachability areas\n", i, n);
        total += n;
        squares += (long long)n * n;
    }
    BotPrint(PRT_MESSAGE, "%6i total reachability areas\n", (int)total);
    // The squares make large clusters costly. Clusters of 10 and 20 areas with numportals 3 give
    // (500 + 30 * 3) * 3 = 1770, while one cluster of 30 has 900 in squares alone.
    BotPrint(PRT_MESSAGE, "%6i AAS memory/CPU usage (the lower the better)\n",
             (int)((squares + total * aasworld.numportals) * 3));
}

// Returns 1 when clusters were built or nothing had to be done, and 0 when a table could not be
// allocated or clustering failed. Clusters already present are kept unless one of the two force
// variables is non-zero.
int AAS_BuildClusters()
{
    if (!aasworld.loaded)
        return 1;
    if (aasworld.numclusters >= 1 && !LibVarObtainNumber("forceclustering", "0") &&
        !LibVarObtainNumber("forcereachability", "0"))
        return 1;
    int forced = 0;
    for (int i = 1; i < aasworld.numareas; i++)
    {
        // Has to come before the probing, which skips portals and refuses regions beside them.
        if (Traits(i)->contents & AREACONTENTS_VIEWPORTAL)
            Traits(i)->contents |= AREACONTENTS_CLUSTERPORTAL;
        if (IsPortal(i))
        {
            BotLogWrite("area %d is a forced portal area\r\n", i);
            forced++;
        }
    }
    BotPrint(PRT_MESSAGE, "%6d forced portal areas\n", forced);
    for (int i = 1; i < aasworld.numareas; i++)
        Traits(i)->cluster = 0;
    int possible = 0;
    for (int i = 1; i < aasworld.numareas; i++)
        possible += AAS_ProbePortalArea(i);
    BotPrint(PRT_MESSAGE, "\r%6d possible portal areas\n", possible);
    // Copied before the attempts begin, so an area that loses its cluster portal flag there still
    // remains a view portal.
    for (int i = 1; i < aasworld.numareas; i++)
        if (IsPortal(i))
            Traits(i)->contents |= AREACONTENTS_VIEWPORTAL;
    if (!AAS_AllocClusterTables())
        return 0;
    BotPrint(PRT_MESSAGE, "\r%6d removed portal areas", 0);
    for (int attempts = 0;; attempts++)
    {
        BotPrint(PRT_MESSAGE, "\r%6d", attempts);
        // Numbering starts at 1 because a side or area holding 0 counts as unassigned, and a
        // portal 0 could not be told apart by its negated number.
        aasworld.numportals = 1;
        aasworld.portalindexsize = 0;
        aasworld.numclusters = 1;
        // Taken before the attempt, since both the flood and the check can clear flags.
        int portalsBefore = AAS_CountPortalAreas();
        // Records are made afresh from the flags, so dropped portals vanish and the others may get
        // new numbers.
        AAS_CreatePortalRecords();
        // The check runs only on a complete set. After a broken-off flood, portals not yet reached
        // would lack a side and lose their flags wrongly.
        if (AAS_BuildClusterSet() && AAS_CheckPortals())
            break;
        // Each retry therefore has fewer portals than the one before, which bounds the loop.
        if (AAS_CountPortalAreas() >= portalsBefore)
        {
            // The attempt removed no portal (a flood met an earlier cluster), so every further
            // attempt would fail the same way.
            BotPrint(PRT_ERROR, "\nclustering failed\n");
            return 0;
        }
    }
    AAS_ReportClusters();
    return 1;
}
