// Navigation data optimisation: before writing, only ladder faces (and their edges and
// vertices) are kept, renumbered, with the reachabilities pointing at the new numbers.
#include "engine/botlib/nav/nav_optimize.h"

#include <cstdlib>

#include "engine/botlib/bl_memory.h"
#include "engine/botlib/botlib_local.h"
#include "engine/botlib/nav/nav_data.h"

// Rebuilds the world's geometry tables around ladder faces. Areas are walked in order; each pulls
// in its ladder faces, a face its edges and an edge its vertices, and a record gets its new number
// when first reached. The maps remember which new number an old one received, so shared records
// are copied once and reachabilities can be renumbered afterwards. Only then do the new tables
// replace those in aasworld; a failed allocation leaves aasworld as it was.
struct nav_optimized_t
{
    aas_point_t *vertexes;
    int numvertexes;
    aas_edge_rec_t *edges;
    int numedges;
    aas_edgeindex_t *edgeindex;
    int edgeindexsize;
    aas_face_rec_t *faces;
    int numfaces;
    aas_faceindex_t *faceindex;
    int faceindexsize;
    aas_area_rec_t *areas;
    int numareas;
    int *vertexmap; // new number + 1, 0 while not copied
    int *edgemap;   // new number, 0 while not copied
    int *facemap;
};

// Asks for at least one element, so null means failure and never an empty table.
static void *AllocTable(int count, int size)
{
    return BotMemAllocCleared((count > 0 ? count : 1) * size);
}

// A vertex, edge or face is copied at most once, so the old counts are large enough. Every table
// is requested even after one fails; the caller then frees those that exist.
static int AAS_AllocOptimizeTables(nav_optimized_t *o)
{
    o->vertexes = (aas_point_t *)AllocTable(aasworld.numvertexes, sizeof(aas_point_t));
    o->edges = (aas_edge_rec_t *)AllocTable(aasworld.numedges, sizeof(aas_edge_rec_t));
    o->edgeindex = (aas_edgeindex_t *)AllocTable(aasworld.edgeindexsize, sizeof(aas_edgeindex_t));
    o->faces = (aas_face_rec_t *)AllocTable(aasworld.numfaces, sizeof(aas_face_rec_t));
    o->faceindex = (aas_faceindex_t *)AllocTable(aasworld.faceindexsize, sizeof(aas_faceindex_t));
    o->areas = (aas_area_rec_t *)AllocTable(aasworld.numareas, sizeof(aas_area_rec_t));
    o->vertexmap = (int *)AllocTable(aasworld.numvertexes, sizeof(int));
    o->edgemap = (int *)AllocTable(aasworld.numedges, sizeof(int));
    o->facemap = (int *)AllocTable(aasworld.numfaces, sizeof(int));
    o->numvertexes = 0;
    // Edges and faces are numbered from 1, since references to them carry a sign and 0 has none; 0
    // is also the mark for not kept.
    o->numedges = 1;
    o->edgeindexsize = 0;
    o->numfaces = 1;
    o->faceindexsize = 0;
    o->numareas = aasworld.numareas;
    return o->vertexes && o->edges && o->edgeindex && o->faces && o->faceindex && o->areas && o->vertexmap &&
           o->edgemap && o->facemap;
}

static void FreeIf(void *block)
{
    if (block)
        BotMemFree(block);
}

static void AAS_FreeOptimizeMaps(nav_optimized_t *o)
{
    FreeIf(o->vertexmap);
    FreeIf(o->edgemap);
    FreeIf(o->facemap);
}

static void AAS_FreeOptimizeTables(nav_optimized_t *o)
{
    FreeIf(o->vertexes);
    FreeIf(o->edges);
    FreeIf(o->edgeindex);
    FreeIf(o->faces);
    FreeIf(o->faceindex);
    FreeIf(o->areas);
    AAS_FreeOptimizeMaps(o);
}

// The map stores the new number plus one, because 0 is a valid vertex number: the first vertex
// copied is stored as 1 and returned as 0.
static int AAS_OptimizeVertex(nav_optimized_t *o, int vertexnum)
{
    if (!o->vertexmap[vertexnum])
    {
        o->vertexes[o->numvertexes] = aasworld.vertexes[vertexnum];
        o->vertexmap[vertexnum] = ++o->numvertexes;
    }
    return o->vertexmap[vertexnum] - 1;
}

// The record is copied without regard to the sign, which is put back on the result: if old edge 7
// became 3, entry -7 returns -3.
static int AAS_OptimizeEdgeRecord(nav_optimized_t *o, int entry)
{
    int edgenum = abs(entry);
    if (!o->edgemap[edgenum])
    {
        aas_edge_rec_t *edge = &o->edges[o->numedges];
        for (int i = 0; i < 2; i++)
            edge->v[i] = AAS_OptimizeVertex(o, aasworld.edges[edgenum].v[i]);
        o->edgemap[edgenum] = o->numedges++;
    }
    return entry < 0 ? -o->edgemap[edgenum] : o->edgemap[edgenum];
}

// Returns 0 for a face that is no ladder, which makes the area drop it. Otherwise the new number
// gets the sign of entry, so two areas can list the same copy with opposite signs.
static int AAS_OptimizeFaceRecord(nav_optimized_t *o, int entry)
{
    int facenum = abs(entry);
    const aas_face_rec_t *old = &aasworld.faces[facenum];
    if (!(old->faceflags & FACE_LADDER))
        return 0;
    if (!o->facemap[facenum])
    {
        int newnum = o->numfaces++;
        aas_face_rec_t *face = &o->faces[newnum];
        *face = *old;
        face->numedges = 0;
        // Taken before any edge is added: the face's edges follow from here in one unbroken run.
        face->firstedge = o->edgeindexsize;
        for (int i = 0; i < old->numedges; i++)
        {
            int edge = AAS_OptimizeEdgeRecord(o, aasworld.edgeindex[old->firstedge + i]);
            if (edge)
            {
                o->edgeindex[o->edgeindexsize++] = edge;
                face->numedges++;
            }
        }
        o->facemap[facenum] = newnum;
    }
    return entry < 0 ? -o->facemap[facenum] : o->facemap[facenum];
}

// Keeps the area's number and other data and rebuilds only its face range; an area without ladder
// faces ends with numfaces 0.
static void AAS_OptimizeAreaRecord(nav_optimized_t *o, int areanum)
{
    const aas_area_rec_t *old = &aasworld.areas[areanum];
    aas_area_rec_t *area = &o->areas[areanum];
    *area = *old;
    area->numfaces = 0;
    area->firstface = o->faceindexsize;
    for (int i = 0; i < old->numfaces; i++)
    {
        int face = AAS_OptimizeFaceRecord(o, aasworld.faceindex[old->firstface + i]);
        if (face)
        {
            o->faceindex[o->faceindexsize++] = face;
            area->numfaces++;
        }
    }
}

// A mapped number with the old sign; 0 when it was not kept (or lay outside the table).
static int MappedNumber(const int *map, int count, int entry)
{
    int number = abs(entry);
    if (number >= count)
        return 0;
    return entry < 0 ? -map[number] : map[number];
}

// Has to run before AAS_StoreOptimizedTables, which frees the maps and overwrites the old counts
// used as limits here.
static void AAS_RemapReachabilities(const nav_optimized_t *o)
{
    for (int i = 0; i < aasworld.reachabilitysize; i++)
    {
        aas_reach_t *r = &aasworld.reachability[i];
        int kind = r->traveltype & TRAVELTYPE_MASK;
        if (kind == TRAVEL_ELEVATOR || kind == TRAVEL_JUMPPAD || kind == TRAVEL_FUNCBOB)
            continue; // their face and edge fields hold packed values
        r->facenum = MappedNumber(o->facemap, aasworld.numfaces, r->facenum);
        r->edgenum = MappedNumber(o->edgemap, aasworld.numedges, r->edgenum);
    }
}

// Hands the new tables to aasworld, which owns them from here on. Pointers into the old tables are
// invalid afterwards.
static void AAS_StoreOptimizedTables(nav_optimized_t *o)
{
    FreeIf(aasworld.vertexes);
    FreeIf(aasworld.edges);
    FreeIf(aasworld.edgeindex);
    FreeIf(aasworld.faces);
    FreeIf(aasworld.faceindex);
    FreeIf(aasworld.areas);
    aasworld.vertexes = o->vertexes;
    aasworld.numvertexes = o->numvertexes;
    aasworld.edges = o->edges;
    aasworld.numedges = o->numedges;
    aasworld.edgeindex = o->edgeindex;
    aasworld.edgeindexsize = o->edgeindexsize;
    aasworld.faces = o->faces;
    aasworld.numfaces = o->numfaces;
    aasworld.faceindex = o->faceindex;
    aasworld.faceindexsize = o->faceindexsize;
    aasworld.areas = o->areas;
    aasworld.numareas = o->numareas;
    AAS_FreeOptimizeMaps(o);
}

void AAS_OptimizeNavData()
{
    nav_optimized_t o = {};
    if (!AAS_AllocOptimizeTables(&o))
    {
        AAS_FreeOptimizeTables(&o); // the world keeps its full tables
        return;
    }
    // Area 0 is not visited and stays a zeroed record.
    for (int i = 1; i < aasworld.numareas; i++)
        AAS_OptimizeAreaRecord(&o, i);
    AAS_RemapReachabilities(&o);
    AAS_StoreOptimizedTables(&o);
    BotPrint(PRT_MESSAGE, "AAS data optimized.\n");
}
