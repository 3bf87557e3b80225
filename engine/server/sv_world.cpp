// The area tree over the world's bounds: linking entities, box queries, and traces and
// contents against the world plus the entities.
#include "engine/server/server.h"
#include "engine/server/server_local.h"

#include <cstdlib>
#include <cstring>

#include "engine/core/cm/cm.h"
#include "engine/core/error.h"
#include "engine/core/print.h"
#include "engine/shared/k_math.h"
#include "engine/shared/surface_flags.h"

// Keeps entities in a tree of areas that splits the world's bounds in x and y, so that box queries
// and traces look only at entities near them. SV_LinkIntoWorld computes an entity's absolute box,
// records its areas and clusters for the snapshot code, and hangs it on the smallest node that
// holds the box. SV_AreaEntities walks the nodes a box reaches, and the traces and contents tests
// run the collision code on what it returns. The tree must be built before anything is linked, and
// an entity that moves or changes size must be linked again to be found correctly.
constexpr int SOLID_BMODEL = 0xffffff;

static area_node_t sv_areaNodes[AREA_NODES];
static int sv_numAreaNodes;

// Takes the next node from the array and builds its subtree; the root is therefore node 0, where
// linking and queries start.
static area_node_t *SV_SplitAreaNode(int depth, const vec3_t mins, const vec3_t maxs)
{
    area_node_t *node = &sv_areaNodes[sv_numAreaNodes++];
    node->entities = nullptr;
    if (depth == AREA_DEPTH)
    {
        // An axis of -1 marks a leaf, and the walks test it before reading dist or the children.
        node->axis = -1;
        node->children[0] = node->children[1] = nullptr;
        return node;
    }
    // Splits the longer of x and y, and y when they are equal; height is never split. Bounds of
    // 8192 by 4096 are cut across x.
    node->axis = maxs[0] - mins[0] > maxs[1] - mins[1] ? 0 : 1;
    node->dist = 0.5f * (maxs[node->axis] + mins[node->axis]);
    vec3_t upperMins, lowerMaxs;
    Vec3Copy(mins, upperMins);
    Vec3Copy(maxs, lowerMaxs);
    upperMins[node->axis] = lowerMaxs[node->axis] = node->dist;
    // Child 0 is the side above dist and child 1 the side below; linking and queries rely on this
    // order.
    node->children[0] = SV_SplitAreaNode(depth + 1, upperMins, maxs);
    node->children[1] = SV_SplitAreaNode(depth + 1, mins, lowerMaxs);
    return node;
}

// Empties the sector lists without touching the entities' own worldSector pointers, so it must not
// run while entities are linked.
void SV_BuildAreaTree()
{
    memset(sv_areaNodes, 0, sizeof(sv_areaNodes));
    sv_numAreaNodes = 0;
    vec3_t mins, maxs;
    // Inline model 0 is the world itself.
    CM_ClipHandleBounds(CM_InlineModel(0), mins, maxs);
    SV_SplitAreaNode(0, mins, maxs);
}

const area_node_t *SV_AreaNode(int index)
{
    return &sv_areaNodes[index];
}

void SV_PrintAreaNodes()
{
    for (int i = 0; i < AREA_NODES; i++)
    {
        int count = 0;
        for (const server_entity_t *e = sv_areaNodes[i].entities; e; e = e->nextEntityInWorldSector)
            count++;
        Com_PrintMessage("sector %i: %i entities\n", i, count);
    }
}

void SV_UnlinkEntity(game_entity_t *gent)
{
    server_entity_t *ent = SV_SvEntityForGentity(gent);
    // Cleared even for an entity that is in no sector, so snapshots skip it either way.
    gent->r.linked = 0;
    area_node_t *node = ent->worldSector;
    if (!node)
        return;
    ent->worldSector = nullptr;
    // taken out where it stands, so the sector's other entities keep their order
    server_entity_t *previous = ent->previousEntityInWorldSector;
    // The pointer that should lead to this entity: the previous entity's next, or the list head.
    // If it leads elsewhere, the list is left as it is and a warning is printed.
    server_entity_t **link = previous ? &previous->nextEntityInWorldSector : &node->entities;
    if (*link != ent)
    {
        Com_PrintMessage("WARNING: SV_UnlinkEntity: not found in worldSector\n");
        return;
    }
    *link = ent->nextEntityInWorldSector;
    if (ent->nextEntityInWorldSector)
        ent->nextEntityInWorldSector->previousEntityInWorldSector = previous;
}

// Clamped before the conversion: the module's box may hold any float, NaN included.
static int SV_ClampSolidByte(float value)
{
    // NaN fails every comparison, so the negated test sends it to 1 as well.
    if (!(value >= 1))
        return 1;
    return value > 255 ? 255 : (int)value;
}

// Packs the box into one integer, with a single number for its sideways extent. Maxs (15, 15, 32)
// with a mins z of -24 give x 15, down 24 and up 64, which is 0x40180f. The 32 added to the top
// lets it lie below the origin. Since the bytes are at least 1, a solid box never packs to 0, the
// value for not solid.
static int SV_PackedSolid(const game_entity_t *gent)
{
    if (gent->r.bmodel)
        return SOLID_BMODEL;
    if (!(gent->r.contents & (CONTENTS_SOLID | CONTENTS_BODY)))
        return 0;
    int x = SV_ClampSolidByte(gent->r.maxs[0]);
    int down = SV_ClampSolidByte(-gent->r.mins[2]);
    int up = SV_ClampSolidByte(gent->r.maxs[2] + 32);
    return up << 16 | down << 8 | x;
}

static void SV_AbsoluteBox(game_entity_t *gent)
{
    entity_link_info_t *r = &gent->r;
    bool turned = r->currentAngles[0] || r->currentAngles[1] || r->currentAngles[2];
    if (r->bmodel && turned)
    {
        // A turned brush model can reach outside its unturned box, so a cube around its origin
        // that covers any rotation is used instead.
        float radius = BoxOuterRadius(r->mins, r->maxs);
        for (int i = 0; i < 3; i++)
        {
            r->absmin[i] = r->currentOrigin[i] - radius;
            r->absmax[i] = r->currentOrigin[i] + radius;
        }
    }
    else
    {
        Vec3Add(r->currentOrigin, r->mins, r->absmin);
        Vec3Add(r->currentOrigin, r->maxs, r->absmax);
    }
    for (int i = 0; i < 3; i++)
    {
        // One unit of slack on each side lets queries find entities that merely touch: origin 100
        // with mins -15 and maxs 15 gives 84 to 116.
        r->absmin[i] -= 1;
        r->absmax[i] += 1;
    }
}

// Areas and clusters of the leaves the entity touches.
static void SV_RecordLeaves(server_entity_t *ent, const game_entity_t *gent, const int *leafs, int count,
                            int lastLeaf)
{
    for (int i = 0; i < count; i++)
    {
        int area = CM_LeafArea(leafs[i]);
        if (area == -1)
            continue;
        // The first area goes to areanum and a different one to areanum2: areas 3, 3, 5 give 3 and
        // 5. A third area replaces the second.
        if (ent->areanum != -1 && ent->areanum != area)
        {
            if (ent->areanum2 != -1 && ent->areanum2 != area && sv.state == SERVER_LOADING)
                Com_PrintDeveloperMessage("Object %i touching 3 areas at %f %f %f\n", gent->s.number,
                                          gent->r.absmin[0], gent->r.absmin[1], gent->r.absmin[2]);
            ent->areanum2 = area;
        }
        else
        {
            ent->areanum = area;
        }
    }
    for (int i = 0; i < count; i++)
    {
        int cluster = CM_LeafCluster(leafs[i]);
        if (cluster == -1)
            continue;
        ent->clusternums[ent->numClusters++] = cluster;
        if (ent->numClusters == MAX_ENT_CLUSTERS)
        {
            // The list is full, so the last leaf's cluster is kept as the end of the run that
            // SV_SeesAnyCluster tests. Leaving the loop here also keeps the next write inside the
            // array.
            ent->lastCluster = CM_LeafCluster(lastLeaf);
            break;
        }
    }
}

void SV_LinkIntoWorld(game_entity_t *gent)
{
    server_entity_t *ent = SV_SvEntityForGentity(gent);
    // An entity must leave its old sector first, or it would stand in two lists through one pair
    // of links.
    if (ent->worldSector)
        SV_UnlinkEntity(gent);
    gent->s.solid = SV_PackedSolid(gent);
    SV_AbsoluteBox(gent);

    // SV_RecordLeaves appends at numClusters and takes -1 as "no area yet", so the results of the
    // last link are cleared first.
    ent->numClusters = 0;
    ent->lastCluster = 0;
    ent->areanum = ent->areanum2 = -1;
    int leafs[MAX_TOTAL_ENT_LEAFS];
    int lastLeaf = 0;
    int count = CM_ListLeavesInBox(gent->r.absmin, gent->r.absmax, leafs, MAX_TOTAL_ENT_LEAFS, &lastLeaf);
    // A box that touches no leaf gets no sector, so queries will not find the entity, although its
    // solid value and absolute box are already updated.
    if (!count)
        return;
    SV_RecordLeaves(ent, gent, leafs, count, lastLeaf);
    gent->r.linkCount = (int32_t)((uint32_t)gent->r.linkCount + 1); // the module owns the count: it wraps

    // Goes down while the box lies wholly on one side. With dist 0, a box from 10 to 40 goes to
    // child 0, while one from -5 to 5 stays on this node.
    area_node_t *node = sv_areaNodes;
    while (node->axis != -1)
    {
        if (gent->r.absmin[node->axis] > node->dist)
            node = node->children[0];
        else if (gent->r.absmax[node->axis] < node->dist)
            node = node->children[1];
        else
            break;
    }
    ent->worldSector = node;
    ent->nextEntityInWorldSector = node->entities;
    ent->previousEntityInWorldSector = nullptr;
    if (node->entities)
        node->entities->previousEntityInWorldSector = ent;
    node->entities = ent;
    gent->r.linked = 1;
}

void SV_SetBrushModel(game_entity_t *gent, const char *name)
{
    if (!name)
        Com_RaiseError(ERR_DROP, "SV_SetBrushModel: NULL");
    if (name[0] != '*')
        Com_RaiseError(ERR_DROP, "SV_SetBrushModel: %s isn't a brush model", name);
    // The name is an asterisk and a number: "*12" is inline model 12.
    gent->s.modelindex = atoi(name + 1);
    CM_ClipHandleBounds(CM_InlineModel(gent->s.modelindex), gent->r.mins, gent->r.maxs);
    gent->r.bmodel = 1;
    // All bits set, so the entity passes the contents test before a trace with any nonzero mask.
    gent->r.contents = -1;
    // Linking comes last because it reads the bounds and the bmodel flag set above.
    SV_LinkIntoWorld(gent);
}

struct area_query_t
{
    const float *mins;
    const float *maxs;
    int *list;
    int count;
    int maximum;
};

static void SV_AreaEntitiesInNode(const area_node_t *node, area_query_t *query)
{
    for (const server_entity_t *ent = node->entities; ent; ent = ent->nextEntityInWorldSector)
    {
        const game_entity_t *gent = SV_GentityForSvEntity(ent);
        const entity_link_info_t *r = &gent->r;
        bool apart = false;
        // Boxes that only share a face count as touching, since both comparisons are strict.
        for (int i = 0; i < 3 && !apart; i++)
            apart = r->absmin[i] > query->maxs[i] || r->absmax[i] < query->mins[i];
        if (apart)
            continue;
        // The list is never written past its maximum; one more match prints the message and ends
        // the search of this node.
        if (query->count == query->maximum)
        {
            Com_PrintMessage("SV_AreaEntities: MAXCOUNT\n");
            return;
        }
        query->list[query->count++] = (int)(ent - sv.svEntities);
    }
    if (node->axis == -1)
        return;
    // A box across the split visits both children. Entities under child 0 lie strictly above dist,
    // so a box that ends exactly at dist can miss none of them.
    if (query->maxs[node->axis] > node->dist)
        SV_AreaEntitiesInNode(node->children[0], query);
    if (query->mins[node->axis] < node->dist)
        SV_AreaEntitiesInNode(node->children[1], query);
}

// The numbers come in tree order, not sorted, and the return value is how many were written.
int SV_AreaEntities(const vec3_t mins, const vec3_t maxs, int *list, int maximum)
{
    area_query_t query = {mins, maxs, list, 0, maximum};
    SV_AreaEntitiesInNode(sv_areaNodes, &query);
    return query.count;
}

int SV_ClipModelOfEntity(const game_entity_t *gent)
{
    if (gent->r.bmodel)
        return CM_InlineModel(gent->s.modelindex);
    return CM_TempBoxHandle(gent->r.mins, gent->r.maxs, (gent->r.svFlags & SVF_CAPSULEBOX) != 0);
}

// Whether the number names one of the level's entities: callers pass other values (the bot
// library -1, the game ENTITYNUM_NONE) for "no entity".
static bool SV_IsEntityNumber(int number)
{
    return number >= 0 && number < sv.numEntities;
}

// Places the entity's clip model where the entity stands and traces against it.
static void SV_TraceAgainstEntity(trace_result_t *trace, const game_entity_t *gent, const vec3_t start,
                                  const vec3_t mins, const vec3_t maxs, const vec3_t end, int contentMask,
                                  bool capsule)
{
    clip_model_handle_t model = SV_ClipModelOfEntity(gent);
    // Only brush models turn; a box entity stays aligned to the axes whatever its angles.
    const float *angles = gent->r.bmodel ? gent->r.currentAngles : vec3_origin;
    CM_TraceBoxAgainstMovedModel(trace, start, end, mins, maxs, model, contentMask, gent->r.currentOrigin,
                                 angles, capsule);
}

static void SV_TraceAgainstEntities(trace_result_t *total, const vec3_t start, const vec3_t mins,
                                    const vec3_t maxs, const vec3_t end, int passEntityNum, int contentMask,
                                    bool capsule)
{
    vec3_t boxMins, boxMaxs;
    for (int i = 0; i < 3; i++)
    {
        // The box covers the whole move: from x 0 to 100 with mins -15 and maxs 15 it spans -16 to
        // 116.
        float low = start[i] < end[i] ? start[i] : end[i];
        float high = start[i] < end[i] ? end[i] : start[i];
        boxMins[i] = low + mins[i] - 1;
        boxMaxs[i] = high + maxs[i] + 1;
    }
    int list[MAX_GENTITIES];
    int count = SV_AreaEntities(boxMins, boxMaxs, list, MAX_GENTITIES);
    bool hasPass = SV_IsEntityNumber(passEntityNum);
    int passOwner = hasPass ? SV_EntityAt(passEntityNum)->r.ownerNum : ENTITYNUM_NONE;
    // Once the move is entirely inside something solid, no other entity can change the outcome.
    for (int i = 0; i < count && !total->allSolid; i++)
    {
        const game_entity_t *touch = SV_EntityAt(list[i]);
        // Skips the passed entity and whatever it owns, so that a shooter's trace does not stop at
        // its own missile.
        if (hasPass && (list[i] == passEntityNum || touch->r.ownerNum == passEntityNum))
            continue;
        // Entities with the same owner ignore each other. Without the ENTITYNUM_NONE test, all
        // unowned entities would count as sharing one.
        if (hasPass && passOwner != ENTITYNUM_NONE && touch->r.ownerNum == passOwner)
            continue;
        if (!(touch->r.contents & contentMask))
            continue;
        trace_result_t trace;
        SV_TraceAgainstEntity(&trace, touch, start, mins, maxs, end, contentMask, capsule);
        if (trace.allSolid)
        {
            total->allSolid = 1;
            total->entityNum = touch->s.number;
        }
        else if (trace.startSolid)
        {
            total->startSolid = 1;
            total->entityNum = touch->s.number;
        }
        // The fraction starts at the world's hit, so an entity behind a wall cannot win, and on a
        // tie the earlier hit stays.
        if (trace.fraction < total->fraction)
        {
            int startSolid = total->startSolid;
            *total = trace;
            // The copy replaces the whole result, so an earlier startSolid is put back: having
            // started inside one entity still holds when a nearer one is hit.
            total->startSolid |= startSolid;
            total->entityNum = touch->s.number;
        }
    }
}

void SV_TraceWorldAndEntities(trace_result_t *result, const vec3_t start, const vec3_t mins,
                              const vec3_t maxs, const vec3_t end, int passEntityNum, int contentMask,
                              bool capsule)
{
    // A null mins or maxs counts as zero; with both null the trace is that of a point.
    if (!mins)
        mins = vec3_origin;
    if (!maxs)
        maxs = vec3_origin;
    memset(result, 0, sizeof(*result));
    CM_TraceBoxAgainstModel(result, start, end, mins, maxs, 0, contentMask, capsule);
    result->entityNum = result->fraction == 1.0f ? ENTITYNUM_NONE : ENTITYNUM_WORLD;
    // The world blocks the move at its start, so no entity could be hit sooner.
    if (result->fraction == 0)
        return;
    SV_TraceAgainstEntities(result, start, mins, maxs, end, passEntityNum, contentMask, capsule);
}

void SV_TraceOneEntity(trace_result_t *result, const vec3_t start, const vec3_t mins, const vec3_t maxs,
                       const vec3_t end, int entityNum, int contentMask, bool capsule)
{
    memset(result, 0, sizeof(*result));
    // The result for no hit, kept when the number is not valid or the contents do not match.
    // entityNum is then 0, which is also a real entity's number, so read the fraction first.
    result->fraction = 1.0f;
    if (!SV_IsEntityNumber(entityNum))
        return;
    const game_entity_t *gent = SV_EntityAt(entityNum);
    if (!(gent->r.contents & contentMask))
        return;
    if (!mins)
        mins = vec3_origin;
    if (!maxs)
        maxs = vec3_origin;
    SV_TraceAgainstEntity(result, gent, start, mins, maxs, end, contentMask, capsule);
    if (result->fraction < 1.0f)
        result->entityNum = entityNum;
}

int SV_ContentsAtPoint(const vec3_t point, int passEntityNum)
{
    int contents = CM_ContentsAtPoint(point, 0);
    int list[MAX_GENTITIES];
    // The point serves as both corners of the box. Linked boxes carry a unit of slack, so this
    // finds candidates, and the collision call below decides for each.
    int count = SV_AreaEntities(point, point, list, MAX_GENTITIES);
    for (int i = 0; i < count; i++)
    {
        if (list[i] == passEntityNum) // any other value (-1, ENTITYNUM_NONE) matches none
            continue;
        const game_entity_t *hit = SV_EntityAt(list[i]);
        contents |=
            CM_ContentsAtPointInMovedModel(point, SV_ClipModelOfEntity(hit), hit->s.origin, hit->s.angles);
    }
    return contents;
}
