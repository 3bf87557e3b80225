// Area sampling: the tree walks for points, box traces and area crossings, and entity links.
#include "engine/botlib/nav/nav_sample.h"

#include <cmath>
#include <cstring>

#include "engine/botlib/bl_libvar.h"
#include "engine/botlib/bl_memory.h"
#include "engine/botlib/botlib_local.h"
#include "engine/botlib/nav/nav_entity.h"
#include "engine/botlib/nav/nav_map_entities.h"
#include "engine/botlib/nav/nav_world.h"

// Answers spatial questions about the navigation areas by walking one binary tree of split planes
// from node 1. A positive child is a further node, a negative child is an area with its number
// negated, and 0 is solid. Line walks keep a stack of line pieces ordered from start to end, so
// the first obstacle popped is the nearest one. Entities are tied to areas by links from a fixed
// heap, each link sitting in two lists at once: the area's entities and the entity's areas. The
// world must be loaded, and the link heap and area entity lists set up, before entities are
// linked.
constexpr float TRACEPLANE_EPSILON = 0.125f;
// Both line walks overflow at this depth. A split needs two slots, the popped entry's own and one
// above it.
constexpr int MAX_TRACE_STACK = 127;
constexpr int MAX_LINK_STACK = 128;

// A piece of the traced line still to be walked below nodenum, which may also be an area or solid.
// planenum is the plane on which the piece starts, 0 for a piece that begins at the trace's own
// start.
struct trace_stack_t
{
    vec3_t start, end;
    int planenum;
    int nodenum;
};

// Splits the popped entry tst (at *top) at frac across the node: it becomes the far part, and
// the near part, on startside, is pushed above it to be walked first. False when full.
static bool SplitTraceEntry(trace_stack_t *stack, int *top, trace_stack_t *tst, const aas_tree_node_t *node,
                            float frac, int startside)
{
    vec3_t mid, oldstart;
    for (int i = 0; i < 3; i++)
        mid[i] = tst->start[i] + (tst->end[i] - tst->start[i]) * frac;
    // The start is saved first because tst is rewritten in place and the near part still needs it.
    memcpy(oldstart, tst->start, sizeof(vec3_t));
    int oldplane = tst->planenum;
    memcpy(tst->start, mid, sizeof(vec3_t));
    tst->planenum = node->planenum;
    // The far part starts on this node's plane, so a block found there is reported against that
    // plane. The near part keeps the plane it came with.
    tst->nodenum = node->children[!startside];
    (*top)++;
    if (*top >= MAX_TRACE_STACK)
        return false;
    trace_stack_t *near = &stack[(*top)++];
    memcpy(near->start, oldstart, sizeof(vec3_t));
    memcpy(near->end, mid, sizeof(vec3_t));
    near->planenum = oldplane;
    near->nodenum = node->children[startside];
    return true;
}

// Box extents relative to the origin. The two presence types differ in the top alone, 32 against
// 8, and an unknown type is reported with the crouch box as the default.
void AAS_PresenceTypeBoundingBox(int presencetype, vec3_t mins, vec3_t maxs)
{
    static const float boxmins[3] = {-15, -15, -24};
    static const float normalmaxs[3] = {15, 15, 32};
    static const float crouchmaxs[3] = {15, 15, 8};
    const float *top = crouchmaxs;
    if (presencetype == PRESENCE_NORMAL)
        top = normalmaxs;
    else if (presencetype != PRESENCE_CROUCH)
        AAS_FatalMessage("AAS_PresenceTypeBoundingBox: unknown presence type\n");
    for (int i = 0; i < 3; i++)
    {
        mins[i] = boxmins[i];
        maxs[i] = top[i];
    }
}

// The node's children are checked at load; a node number past the table counts as solid.
static bool NodeValid(int nodenum)
{
    // Area numbers, being negative, fail here as well, so walks that care about areas test for
    // them before or after this check.
    return nodenum > 0 && nodenum < aasworld.numnodes;
}

static float PlaneDistance(const aas_split_plane_t *plane, const vec3_t p)
{
    // Positive on the side the normal points to, which is the side of children[0].
    return Vec3Dot(plane->normal, p) - plane->dist;
}

// The area holding the point, or 0 in solid or with no world loaded. A child of -37 ends the loop
// and comes back as area 37.
int AAS_PointAreaNum(vec3_t point)
{
    if (!aasworld.loaded)
    {
        BotPrint(PRT_ERROR, "AAS_PointAreaNum: aas not loaded\n");
        return 0;
    }
    int nodenum = 1;
    while (NodeValid(nodenum))
    {
        const aas_tree_node_t *node = &aasworld.nodes[nodenum];
        float dist = PlaneDistance(&aasworld.planes[node->planenum], point);
        // A point exactly on the plane goes to the back child, the same choice AAS_TraceAreas
        // makes.
        nodenum = dist > 0 ? node->children[0] : node->children[1];
    }
    return nodenum < 0 ? -nodenum : 0;
}

// Sums the counts of the clusters numbered below this one. Passing numclusters gives the total for
// the world.
static int ClusterReachabilityAreasBefore(int cluster)
{
    int sum = 0;
    for (int i = 0; i < cluster && i < aasworld.numclusters; i++)
        sum += aasworld.clusters[i].numreachabilityareas;
    return sum;
}

// Turns a point into one index across all clusters by adding the area's number in its cluster to
// the reachability areas of the clusters before it. With counts 0, 40 and 25 for clusters 0 to 2,
// number 3 in cluster 2 gives 43. A null point asks for the total instead, and a point in no area,
// or in one without reachabilities, gives 0.
int AAS_RoutingIndexOfPoint(vec3_t point)
{
    if (!aasworld.initialized)
        return 0;
    if (!point)
        return ClusterReachabilityAreasBefore(aasworld.numclusters);
    int areanum = AAS_PointAreaNum(point);
    if (!areanum || !aasworld.areasettings[areanum].numreachableareas)
        return 0;
    const aas_area_traits_t *s = &aasworld.areasettings[areanum];
    int cluster = s->cluster, n = s->clusterareanum;
    // A negative cluster is a portal number negated. A portal area belongs to two clusters, so the
    // front one is used throughout to give it a single index, with clusterareanum[0] as its number
    // there.
    if (cluster < 0)
    {
        const aas_portal_rec_t *portal = &aasworld.portals[-cluster];
        cluster = portal->frontcluster;
        n = portal->clusterareanum[0];
    }
    return n + ClusterReachabilityAreasBefore(cluster);
}

static bool AreaNumValid(int areanum)
{
    // Area 0 is refused because 0 means no area.
    return areanum > 0 && areanum < aasworld.numareas;
}

int AAS_AreaPresenceType(int areanum)
{
    if (!aasworld.loaded)
        return 0;
    if (!AreaNumValid(areanum))
    {
        BotPrint(PRT_ERROR, "AAS_AreaPresenceType: invalid area number\n");
        return 0;
    }
    return aasworld.areasettings[areanum].presencetype;
}

int AAS_PresenceAtPoint(const vec3_t point)
{
    if (!aasworld.loaded)
        return 0;
    // The cast is needed because AAS_PointAreaNum takes a non-const pointer, though it just reads
    // the point.
    int areanum = AAS_PointAreaNum(const_cast<float *>(point));
    return areanum ? aasworld.areasettings[areanum].presencetype : PRESENCE_NONE;
}

// Traces the presence box against every entity linked into the area but the pass entity.
static bool AAS_EntityHitInArea(int areanum, const vec3_t start, const vec3_t end, int presencetype,
                                int passent, aas_box_trace_t *trace)
{
    vec3_t mins, maxs;
    AAS_PresenceTypeBoundingBox(presencetype, mins, maxs);
    bot_trace_result_t best;
    memset(&best, 0, sizeof best);
    // One result is shared by the traces of all entities in the area, starting from an
    // unobstructed fraction of 1.
    best.fraction = 1;
    bool collision = false;
    for (aas_link_t *link = aasworld.arealinkedentities ? aasworld.arealinkedentities[areanum] : nullptr;
         link; link = link->next_ent)
    {
        if (link->entnum == passent)
            continue;
        if (AAS_EntityBoxTrace(link->entnum, start, mins, maxs, end, 0x10001, &best))
            collision = true;
    }
    if (!collision)
        return false;
    // The fraction is left to the caller: start and end here may be just a piece of the whole
    // line, so a fraction of this piece would be wrong for the full trace.
    trace->startsolid = best.startSolid;
    trace->ent = best.entityNum;
    memcpy(trace->endpos, best.endPos, sizeof(vec3_t));
    trace->area = 0;
    trace->planenum = 0;
    return true;
}

static bool VectorsDiffer(const vec3_t a, const vec3_t b)
{
    return a[0] != b[0] || a[1] != b[1] || a[2] != b[2];
}

static float Distance(const vec3_t a, const vec3_t b)
{
    vec3_t d;
    Vec3Sub(a, b, d);
    return std::sqrt(Vec3Dot(d, d));
}

// Moves a presence box along a line and reports the first block: solid, an area that lacks the
// presence type, or an entity. The line is walked as a point, with the box size used for entities
// alone. Passing a negative passent skips entities. With no world loaded the result is all zero,
// so its fraction is 0 and not 1.
aas_box_trace_t AAS_TraceBoundingBox(const vec3_t start, const vec3_t end, int presencetype, int passent)
{
    aas_box_trace_t trace;
    memset(&trace, 0, sizeof trace);
    if (!aasworld.loaded)
        return trace;
    trace_stack_t stack[MAX_TRACE_STACK];
    int top = 0;
    memcpy(stack[0].start, start, sizeof(vec3_t));
    memcpy(stack[0].end, end, sizeof(vec3_t));
    stack[0].planenum = 0;
    stack[0].nodenum = 1;
    top = 1;
    float total = Distance(end, start);
    while (top > 0)
    {
        // The popped slot is reused in place: the code below either rewrites it and raises top
        // again or splits it, so tst must not be read after another push.
        trace_stack_t *tst = &stack[--top];
        int nodenum = tst->nodenum;
        bool blocked = false;
        int blockedarea = 0;
        if (nodenum < 0)
        {
            int areanum = -nodenum;
            // presencetype is tested as bits: the area is open when it shares at least one of
            // them.
            if (!(aasworld.areasettings[areanum].presencetype & presencetype))
            {
                blocked = true;
                blockedarea = areanum;
            }
            else
            {
                if (passent >= 0 &&
                    AAS_EntityHitInArea(areanum, tst->start, tst->end, presencetype, passent, &trace))
                {
                    // When the box starts inside the entity, the fraction keeps the 0 it was
                    // cleared to.
                    if (!trace.startsolid)
                        trace.fraction = total > 0 ? Distance(trace.endpos, start) / total : 0;
                    return trace;
                }
                // Pieces come in order along the line, so this ends up as the last open area
                // before the block or the end.
                trace.lastarea = areanum;
                continue;
            }
        }
        else if (!NodeValid(nodenum))
            blocked = true; // solid
        if (blocked)
        {
            vec3_t dir;
            Vec3Sub(end, start, dir);
            // An exact compare works because the near parts copy the start unchanged. Equality
            // means nothing was crossed before the block.
            if (!VectorsDiffer(tst->start, start))
            {
                trace.startsolid = 1;
                trace.fraction = 0;
                dir[0] = dir[1] = dir[2] = 0;
            }
            else
            {
                trace.startsolid = 0;
                // Taken before the pull-back below, so the fraction marks the split point while
                // endpos lies 0.125 nearer the start.
                trace.fraction = total > 0 ? Distance(tst->start, start) / total : 0;
                float len = std::sqrt(Vec3Dot(dir, dir));
                for (int i = 0; i < 3; i++)
                {
                    dir[i] = len > 0 ? dir[i] / len : 0;
                    tst->start[i] -= TRACEPLANE_EPSILON * dir[i];
                }
            }
            trace.ent = 0;
            trace.area = blockedarea;
            memcpy(trace.endpos, tst->start, sizeof(vec3_t));
            trace.planenum = tst->planenum;
            if (tst->planenum >= 0 && tst->planenum < aasworld.numplanes)
            {
                const aas_split_plane_t *plane = &aasworld.planes[tst->planenum];
                vec3_t tdir;
                Vec3Sub(end, start, tdir);
                // A plane facing along the movement is swapped for its partner, so the reported
                // normal opposes the trace. This relies on planes being stored in opposite pairs,
                // such as 12 and 13.
                if (Vec3Dot(plane->normal, tdir) > 0)
                    trace.planenum ^= 1;
            }
            return trace;
        }
        const aas_tree_node_t *node = &aasworld.nodes[nodenum];
        const aas_split_plane_t *plane = &aasworld.planes[node->planenum];
        float front = PlaneDistance(plane, tst->start);
        float back = PlaneDistance(plane, tst->end);
        if (front >= 0 && back >= 0)
        {
            // The whole piece lies on one side, so it goes back on the stack unsplit, with its
            // start plane kept.
            tst->nodenum = node->children[0];
            top++;
            continue;
        }
        if (front < 0 && back < 0)
        {
            tst->nodenum = node->children[1];
            top++;
            continue;
        }
        if (front == back)
            front -= 0.001f;
        // Splits 0.125 short of the plane, on the start's side. With front 10 and back -10 the
        // fraction is 9.875 / 20 = 0.49375; the other direction adds the epsilon to a negative
        // front and gives the same value.
        float frac = front >= 0 ? (front - TRACEPLANE_EPSILON) / (front - back)
                                : (front + TRACEPLANE_EPSILON) / (front - back);
        // A start closer than 0.125 to the plane makes the fraction negative: front 0.05 and back
        // -10 give about -0.0075. The split would fall before the start, so it is put just past
        // it.
        if (frac < 0)
            frac = 0.001f;
        else if (frac > 1)
            frac = 0.999f;
        if (!SplitTraceEntry(stack, &top, tst, node, frac, front < 0 ? 1 : 0))
        {
            BotPrint(PRT_ERROR, "AAS_TraceBoundingBox: stack overflow\n");
            // The walk is incomplete here; the fraction is still 0, so the trace does not read as
            // a free path.
            return trace;
        }
    }
    // The stack ran empty without a block, so the whole line is open. lastarea keeps the area
    // found above.
    trace.startsolid = 0;
    trace.fraction = 1;
    memcpy(trace.endpos, end, sizeof(vec3_t));
    trace.ent = 0;
    trace.area = 0;
    trace.planenum = 0;
    return trace;
}

// Lists the areas a line crosses, in order from start to end, with the point where each is entered
// when points is given. Solid is skipped and does not end the walk. An area that the tree splits
// over several leaves can appear more than once. A full list or a stack overflow returns what was
// found so far.
int AAS_TraceAreas(vec3_t start, vec3_t end, int *areas, vec3_t *points, int maxareas)
{
    if (maxareas < 1) // nothing may be written
        return 0;
    areas[0] = 0;
    if (!aasworld.loaded)
        return 0;
    trace_stack_t stack[MAX_TRACE_STACK];
    memcpy(stack[0].start, start, sizeof(vec3_t));
    memcpy(stack[0].end, end, sizeof(vec3_t));
    stack[0].planenum = 0;
    stack[0].nodenum = 1;
    int top = 1, numareas = 0;
    while (top > 0)
    {
        trace_stack_t *tst = &stack[--top];
        int nodenum = tst->nodenum;
        if (nodenum < 0)
        {
            areas[numareas] = -nodenum;
            if (points)
                memcpy(points[numareas], tst->start, sizeof(vec3_t));
            if (++numareas >= maxareas)
                return numareas;
            continue;
        }
        if (!NodeValid(nodenum))
            continue;
        const aas_tree_node_t *node = &aasworld.nodes[nodenum];
        const aas_split_plane_t *plane = &aasworld.planes[node->planenum];
        float front = PlaneDistance(plane, tst->start);
        float back = PlaneDistance(plane, tst->end);
        if (front > 0 && back > 0)
        {
            tst->nodenum = node->children[0];
            top++;
            continue;
        }
        if (front <= 0 && back <= 0)
        {
            tst->nodenum = node->children[1];
            top++;
            continue;
        }
        // The exact crossing, with no epsilon, since entry points should lie on the plane: front 6
        // and back -2 give 0.75. The two distances lie on different sides here, so the divisor is
        // not 0.
        float frac = front / (front - back);
        frac = frac < 0 ? 0 : frac > 1 ? 1 : frac;
        if (!SplitTraceEntry(stack, &top, tst, node, frac, front > 0 ? 0 : 1))
        {
            BotPrint(PRT_ERROR, "AAS_TraceAreas: stack overflow\n");
            return numareas;
        }
    }
    return numareas;
}

// 1 box in front, 2 behind, 3 both.
static int AAS_BoxSideOfPlane(const vec3_t mins, const vec3_t maxs, const aas_split_plane_t *plane)
{
    vec3_t far, near;
    for (int i = 0; i < 3; i++)
    {
        // Choosing per axis by the normal's sign gives the corners farthest along and against the
        // normal, so two distances decide for the whole box. For a plane facing up at height 10
        // and a box from 0 to 20, they are 10 and -10: both sides.
        far[i] = plane->normal[i] >= 0 ? maxs[i] : mins[i];
        near[i] = plane->normal[i] >= 0 ? mins[i] : maxs[i];
    }
    int side = 0;
    if (PlaneDistance(plane, far) >= 0)
        side |= 1;
    if (PlaneDistance(plane, near) < 0)
        side |= 2;
    return side;
}

// Pops the head of the free list, which is chained through the same next_ent and prev_ent fields
// as an area's list. The link still holds old values, so the caller must set its fields. Null when
// the heap is used up.
static aas_link_t *AAS_TakeLink()
{
    aas_link_t *link = aasworld.freelinks;
    if (!link)
    {
        if (botlibglobals.developer)
            AAS_FatalMessage("empty aas link heap\n");
        return nullptr;
    }
    aasworld.freelinks = link->next_ent;
    if (aasworld.freelinks)
        aasworld.freelinks->prev_ent = nullptr;
    return link;
}

// Overwrites next_ent and prev_ent, so the link must already be out of its area's list.
static void AAS_ReturnLink(aas_link_t *link)
{
    link->prev_ent = nullptr;
    link->next_ent = aasworld.freelinks;
    if (aasworld.freelinks)
        aasworld.freelinks->prev_ent = link;
    aasworld.freelinks = link;
}

// Links an entity into the areas its box touches and returns the chain of new links, joined by
// next_area with the newest first. An area that already lists this entnum gets no new link, so old
// links must be removed before relinking, or the new chain will lack those areas. If links or
// stack run out, the partial chain is returned and still has to be unlinked.
static aas_link_t *AAS_LinkEntity(const vec3_t absmins, const vec3_t absmaxs, int entnum)
{
    if (!aasworld.loaded)
    {
        BotPrint(PRT_ERROR, "AAS_LinkEntity: aas not loaded\n");
        return nullptr;
    }
    aas_link_t *chain = nullptr;
    int stack[MAX_LINK_STACK];
    int top = 0;
    stack[top++] = 1;
    while (top > 0)
    {
        int nodenum = stack[--top];
        if (nodenum < 0)
        {
            int areanum = -nodenum;
            aas_link_t *link;
            // Several leaves can lead to the same area; this search keeps it to one link per
            // entity.
            for (link = aasworld.arealinkedentities[areanum]; link; link = link->next_ent)
                if (link->entnum == entnum)
                    break;
            if (link)
                continue;
            link = AAS_TakeLink();
            if (!link)
                return chain;
            link->entnum = entnum;
            link->areanum = areanum;
            link->prev_area = nullptr;
            link->next_area = chain;
            if (chain)
                chain->prev_area = link;
            chain = link;
            link->prev_ent = nullptr;
            link->next_ent = aasworld.arealinkedentities[areanum];
            if (link->next_ent)
                link->next_ent->prev_ent = link;
            aasworld.arealinkedentities[areanum] = link;
            continue;
        }
        if (!NodeValid(nodenum))
            continue;
        const aas_tree_node_t *node = &aasworld.nodes[nodenum];
        int side = AAS_BoxSideOfPlane(absmins, absmaxs, &aasworld.planes[node->planenum]);
        // Keeps room for both children before either is pushed, as a box across the plane goes
        // down both sides.
        if (top + 2 > MAX_LINK_STACK - 1)
        {
            BotPrint(PRT_ERROR, "AAS_LinkEntity: stack overflow\n");
            return chain;
        }
        if (side & 1)
            stack[top++] = node->children[0];
        if (side & 2)
            stack[top++] = node->children[1];
    }
    return chain;
}

// Grows the box by the presence box turned around, so that a player's origin inside the grown box
// means the two boxes touch. For normal presence, heights 0 to 56 become -32 to 80, and each side
// moves out by 15.
aas_link_t *AAS_LinkPresenceBox(const vec3_t absmins, const vec3_t absmaxs, int entnum, int presencetype)
{
    vec3_t pmins, pmaxs, newmins, newmaxs;
    AAS_PresenceTypeBoundingBox(presencetype, pmins, pmaxs);
    for (int i = 0; i < 3; i++)
    {
        newmins[i] = absmins[i] - pmaxs[i];
        newmaxs[i] = absmaxs[i] - pmins[i];
    }
    return AAS_LinkEntity(newmins, newmaxs, entnum);
}

// Takes a chain from AAS_LinkEntity out of its area lists and gives the links back to the heap.
// The null return lets the caller clear its pointer in the same statement; a null chain does
// nothing.
aas_link_t *AAS_UnlinkEntityAreas(aas_link_t *areas)
{
    for (aas_link_t *link = areas, *next; link; link = next)
    {
        next = link->next_area;
        // A link without a predecessor is the head of its area's list, so the head pointer moves
        // on instead.
        if (link->prev_ent)
            link->prev_ent->next_ent = link->next_ent;
        else if (aasworld.arealinkedentities)
            aasworld.arealinkedentities[link->areanum] = link->next_ent;
        if (link->next_ent)
            link->next_ent->prev_ent = link->prev_ent;
        AAS_ReturnLink(link);
    }
    return nullptr;
}

// Finds areas by linking the box as entity -1 for a moment, reading the chain and unlinking it
// again. It therefore borrows from the link heap, and a nearly empty heap shortens the result.
int AAS_AreasTouchingBox(vec3_t mins, vec3_t maxs, int *areas, int maxareas)
{
    if (maxareas < 1)
        return 0;
    aas_link_t *chain = AAS_LinkEntity(mins, maxs, -1);
    int count = 0;
    // The limit stops the copying alone; the full chain is unlinked afterwards, so no link is
    // lost.
    for (aas_link_t *link = chain; link && count < maxareas; link = link->next_area)
        areas[count++] = link->areanum;
    AAS_UnlinkEntityAreas(chain);
    return count;
}

// Fills out, which must have room for an aas_area_summary_t, and returns the bytes written, or 0
// for a null pointer or a bad area number.
int AAS_AreaInfo(int areanum, void *out)
{
    aas_area_summary_t *info = (aas_area_summary_t *)out;
    if (!info)
        return 0;
    if (!AreaNumValid(areanum))
    {
        BotPrint(PRT_ERROR, "AAS_AreaInfo: areanum %d out of range\n", areanum);
        return 0;
    }
    const aas_area_traits_t *s = &aasworld.areasettings[areanum];
    const aas_area_rec_t *a = &aasworld.areas[areanum];
    info->contents = s->contents;
    info->flags = s->areaflags;
    info->presencetype = s->presencetype;
    info->cluster = s->cluster;
    memcpy(info->mins, a->mins, sizeof(vec3_t));
    memcpy(info->maxs, a->maxs, sizeof(vec3_t));
    memcpy(info->center, a->center, sizeof(vec3_t));
    return (int)sizeof(aas_area_summary_t);
}

// Tests the point against each edge in turn, within the face's outline. Height above or below the
// plane does not count. The face number is not range checked, so it must be valid.
int AAS_PointWithinFace(int facenum, const vec3_t point, float epsilon)
{
    if (!aasworld.loaded)
        return 0;
    const aas_face_rec_t *face = &aasworld.faces[facenum];
    const aas_split_plane_t *plane = &aasworld.planes[face->planenum];
    for (int i = 0; i < face->numedges; i++)
    {
        int edgenum = aasworld.edgeindex[face->firstedge + i];
        // A negative edge number means the face uses that edge backwards; swapping the two
        // vertexes keeps the outline running one way round.
        int side = edgenum < 0;
        const aas_edge_rec_t *edge = &aasworld.edges[side ? -edgenum : edgenum];
        const float *v1 = aasworld.vertexes[edge->v[side]].v;
        const float *v2 = aasworld.vertexes[edge->v[!side]].v;
        vec3_t edgevec, sepnormal, pointvec;
        Vec3Sub(v2, v1, edgevec);
        // Edge cross plane normal, pointing into the face. It is not normalized, so its length
        // follows the edge: on a 64 unit edge with a unit normal, an epsilon of 0.1 allows 0.1 /
        // 64 units outside.
        sepnormal[0] = edgevec[1] * plane->normal[2] - edgevec[2] * plane->normal[1];
        sepnormal[1] = edgevec[2] * plane->normal[0] - edgevec[0] * plane->normal[2];
        sepnormal[2] = edgevec[0] * plane->normal[1] - edgevec[1] * plane->normal[0];
        Vec3Sub(point, v1, pointvec);
        if (Vec3Dot(pointvec, sepnormal) < -epsilon)
            return 0;
    }
    return 1;
}

// The line is endless, so the result may lie beyond either point: for a line from x 0 to x 10, the
// point (14, 5, 0) projects to (14, 0, 0). When both line points coincide, the result is linep1.
void AAS_ProjectPointOnLine(const vec3_t point, const vec3_t linep1, const vec3_t linep2, vec3_t proj)
{
    vec3_t dir, vec;
    Vec3Sub(linep2, linep1, dir);
    float len = std::sqrt(Vec3Dot(dir, dir));
    for (int i = 0; i < 3; i++)
        dir[i] = len > 0 ? dir[i] / len : 0;
    Vec3Sub(point, linep1, vec);
    float d = Vec3Dot(vec, dir);
    for (int i = 0; i < 3; i++)
        proj[i] = linep1[i] + dir[i] * d;
}

// ---- Link heap ----

void AAS_SetupLinkHeap()
{
    // The heap is allocated once and kept, so a later change of max_aaslinks has no effect until
    // AAS_ReleaseLinkHeap has run.
    if (!aasworld.linkheap)
    {
        int size = (int)LibVarObtainNumber("max_aaslinks", "6144");
        if (size < 0)
            size = 0;
        aasworld.linkheapsize = size;
        aasworld.linkheap = size ? (aas_link_t *)BotMemAllocCleared(size * (int)sizeof(aas_link_t)) : nullptr;
        // With no memory the size drops to 0, which leaves the free list empty; linking then
        // yields no areas.
        if (!aasworld.linkheap)
            aasworld.linkheapsize = 0;
    }
    // The free list is rebuilt over the whole heap, including links still in use, so chains and
    // area lists from before must not be used afterwards. Going backwards puts link 0 at the head.
    aasworld.freelinks = nullptr;
    for (int i = aasworld.linkheapsize - 1; i >= 0; i--)
    {
        aas_link_t *link = &aasworld.linkheap[i];
        link->prev_ent = nullptr;
        link->next_ent = aasworld.freelinks;
        if (aasworld.freelinks)
            aasworld.freelinks->prev_ent = link;
        aasworld.freelinks = link;
    }
}

// Chains and area lists point into this memory, so they must be dropped along with it.
void AAS_ReleaseLinkHeap()
{
    if (aasworld.linkheap)
        BotMemFree(aasworld.linkheap);
    aasworld.linkheap = nullptr;
    aasworld.linkheapsize = 0;
    aasworld.freelinks = nullptr;
}

// Walks the whole free list, so the cost grows with the number of free links.
int AAS_FreeLinkCount()
{
    int count = 0;
    for (const aas_link_t *link = aasworld.freelinks; link; link = link->next_ent)
        count++;
    return count;
}

void AAS_SetupAreaEntityLists()
{
    AAS_FreeAreaEntityLists();
    // At least one entry, so a world without areas still asks for a non-zero size.
    int count = aasworld.numareas > 0 ? aasworld.numareas : 1;
    aasworld.arealinkedentities = (aas_link_t **)BotMemAllocCleared(count * (int)sizeof(aas_link_t *));
}

// Frees the list heads alone. Links still in those lists do not return to the heap here; that
// takes AAS_UnlinkEntityAreas or a new AAS_SetupLinkHeap.
void AAS_FreeAreaEntityLists()
{
    if (aasworld.arealinkedentities)
        BotMemFree(aasworld.arealinkedentities);
    aasworld.arealinkedentities = nullptr;
}
