// Working draw surfaces of the BSP stage: the table, allocation, copies, clearing and tidying.
#include "compiler/bsp/draw_surfaces.h"

#include <cstdlib>
#include <cstring>

#include "compiler/bsp/bsp.h"
#include "compiler/core/common_lib.h"
#include "compiler/core/entities.h"
#include "compiler/core/game_profile.h"
#include "compiler/core/modes.h"
#include "compiler/core/output.h"
#include "compiler/core/shaders.h"
#include "compiler/core/winding.h"

// Keeps the working surfaces in one flat table of fixed capacity, with numMapDrawSurfs as both the
// count and the next free slot. Makers append records through AllocDrawSurface; the copy routines
// build on it and give each copy its own vertex and index arrays, because ClearDrawSurface frees
// the arrays a record holds. ClassifyEntitySurfaces drives the pass for one entity: it appends
// shader copies, classifies each record and then compacts the table. An entity's part runs from
// firstDrawSurf to the end of the table, so finish it before adding another entity's surfaces.
const char *const surfaceTypeNames[NUM_SURFACE_TYPES] = {
    "SURFACE_BAD",     "SURFACE_FACE",    "SURFACE_PATCH",       "SURFACE_TRIANGLES",
    "SURFACE_FLARE",   "SURFACE_FOLIAGE", "SURFACE_FORCED_META", "SURFACE_META",
    "SURFACE_FOGHULL", "SURFACE_DECAL",   "SURFACE_SHADER",
};

map_draw_surf_t *mapDrawSurfs;
int numMapDrawSurfs;
int defaultFogNum = -1;
int defaultSampleSize = 16;
int texRangeLimit;
bool flatShade;
bool skyFixHack;
m4x4_t skyboxTransform = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

void AllocDrawSurfaceTable()
{
    if (!mapDrawSurfs)
    {
        mapDrawSurfs = (map_draw_surf_t *)safe_malloc(sizeof(map_draw_surf_t) * MAX_WORKING_DRAW_SURFS);
        memset(mapDrawSurfs, 0, sizeof(map_draw_surf_t) * MAX_WORKING_DRAW_SURFS);
        numMapDrawSurfs = 0;
    }
    freeMapDrawSurfaces = FreeDrawSurfaces;
}

void ResetDrawSurfaces()
{
    if (!mapDrawSurfs)
        return;
    // Arrays are released record by record first; the memset below would otherwise wipe the last
    // pointers to them.
    for (int i = 0; i < numMapDrawSurfs; i++)
        ClearDrawSurface(&mapDrawSurfs[i]);
    memset(mapDrawSurfs, 0, sizeof(map_draw_surf_t) * MAX_WORKING_DRAW_SURFS);
    numMapDrawSurfs = 0;
}

void FreeDrawSurfaces()
{
    if (!mapDrawSurfs)
        return;
    for (int i = 0; i < numMapDrawSurfs; i++)
        ClearDrawSurface(&mapDrawSurfs[i]);
    free(mapDrawSurfs);
    // With the pointer null and the count 0, a second call returns at once and the next
    // AllocDrawSurface makes a fresh table.
    mapDrawSurfs = nullptr;
    numMapDrawSurfs = 0;
}

map_draw_surf_t *AllocDrawSurface(int type)
{
    if (type <= SURFACE_BAD || type >= NUM_SURFACE_TYPES)
        FatalError("AllocDrawSurface: Invalid surface type %d specified", type);
    if (!mapDrawSurfs)
        AllocDrawSurfaceTable();
    if (numMapDrawSurfs >= MAX_WORKING_DRAW_SURFS)
        FatalError("MAX_MAP_DRAW_SURFS (%d) exceeded", MAX_WORKING_DRAW_SURFS);
    map_draw_surf_t *ds = &mapDrawSurfs[numMapDrawSurfs];
    // Nothing is freed here because slots at or above the count own no arrays.
    memset(ds, 0, sizeof(*ds));
    ds->type = type;
    // Zero is a valid surface and plane number, so "none" has to be written as -1 after the
    // memset.
    ds->outputNum = -1;
    ds->planeNum = -1;
    ds->fogNum = defaultFogNum;
    ds->surfaceNum = numMapDrawSurfs;
    numMapDrawSurfs++;
    return ds;
}

// A new array holding a copy of count elements of size bytes (null for none).
static void *CopyArray(const void *data, int count, size_t size)
{
    if (!data || count <= 0)
        return nullptr;
    void *copy = safe_malloc((size_t)count * size);
    memcpy(copy, data, (size_t)count * size);
    return copy;
}

map_draw_surf_t *DuplicateDrawSurface(const map_draw_surf_t *source, shader_info_t *shader)
{
    if (!source || !shader)
        return nullptr;
    // The source may be a record of the table: keep a copy before the new record is taken.
    const map_draw_surf_t original = *source;
    // Takes a slot and checks the type; the byte copy that follows replaces the defaults set
    // there, so fog, plane and surfaceNum are the source's.
    map_draw_surf_t *ds = AllocDrawSurface(original.type);
    *ds = original;
    ds->shader = shader;
    // ClearDrawSurface frees this list, so a shared one would be freed twice. The arrays below are
    // copied for the same reason.
    ds->sideRef = nullptr;
    ds->verts = (bsp_draw_vert_t *)CopyArray(original.verts, original.numVerts, sizeof(bsp_draw_vert_t));
    ds->indexes = (int *)CopyArray(original.indexes, original.numIndexes, sizeof(int));
    // Loops run up to numVerts without testing the pointer, so a missing array must go with a
    // count of 0.
    if (!ds->verts)
        ds->numVerts = 0;
    if (!ds->indexes)
        ds->numIndexes = 0;
    return ds;
}

map_draw_surf_t *MakeCelCopySurface(const map_draw_surf_t *source, shader_info_t *celShader)
{
    if (!source || !source->shader || (source->shader->compileFlags & (C_TRANSLUCENT | C_SKY)))
        return nullptr;
    map_draw_surf_t *ds = DuplicateDrawSurface(source, celShader);
    if (!ds)
        return nullptr;
    ds->celShader = nullptr; // an outline of an outline would be made for ever
    ds->planar = 0;
    // Without a plane number, classification has to look for a plane among the vertex normals of
    // the copy.
    ds->planeNum = -1;
    return ds;
}

map_draw_surf_t *CloneSkyBoxSurface(map_draw_surf_t *source)
{
    if (!source)
        return nullptr;
    map_draw_surf_t *ds = DuplicateDrawSurface(source, source->shader);
    if (!ds)
        return nullptr;
    ds->parent = source;
    // The copy has its own vertices, so the source stays where it was.
    for (int i = 0; i < ds->numVerts; i++)
        Matrix4TransformPoint(skyboxTransform, ds->verts[i].xyz);
    Vec3Clear(ds->lightmapVecs[2]);
    return ds;
}

void ClearDrawSurface(map_draw_surf_t *surface)
{
    surface->type = SURFACE_BAD;
    surface->planar = 0;
    surface->planeNum = -1;
    surface->numVerts = 0;
    surface->numIndexes = 0;
    // free accepts null, so a zeroed or already cleared record can pass through here again.
    free(surface->verts);
    free(surface->indexes);
    surface->verts = nullptr;
    surface->indexes = nullptr;
    // Each record owns its side reference list (copies start with none).
    for (side_link_t *link = surface->sideRef, *next; link; link = next)
    {
        next = link->next;
        free(link);
    }
    surface->sideRef = nullptr;
}

bool TriangleIsDegenerate(const bsp_draw_vert_t *verts, int a, int b, int c)
{
    vec3_t ab, ac, cross;
    Vec3Sub(verts[b].xyz, verts[a].xyz, ab);
    Vec3Sub(verts[c].xyz, verts[a].xyz, ac);
    Vec3Cross(ab, ac, cross);
    // The cross product is twice the triangle's area, so the limit is an area of 0.5. Edges (10,
    // 0, 0) and (20, 0.05, 0) give a length of 0.5 and count as degenerate; edges (1, 0, 0) and
    // (0, 1, 0) give exactly 1 and do not.
    return Vec3Length(cross) < 1.0f;
}

void TidyEntitySurfaces(map_entity_t *entity)
{
    LevelPrintf(PRINT_VERBOSE, "--- TidyEntitySurfaces ---\n");
    const int first = entity->firstDrawSurf;
    int out = first, deleted = 0;
    // Compacts in place and keeps the order: i reads, out writes. With records 5 to 8 and number 6
    // bad, 7 moves to 6 and 8 to 7, slot 8 is zeroed and the count becomes 8.
    for (int i = first; i < numMapDrawSurfs; i++)
    {
        map_draw_surf_t *ds = &mapDrawSurfs[i];
        // Flare and shader surfaces count as valid without vertices; other types need at least
        // one.
        const bool keep = ds->type != SURFACE_BAD &&
                          (ds->type == SURFACE_FLARE || ds->type == SURFACE_SHADER || ds->numVerts > 0);
        if (!keep)
        {
            ClearDrawSurface(ds);
            deleted++;
            continue;
        }
        // Slot out was cleared or has itself moved down by now, so overwriting it loses no arrays.
        if (out != i)
            mapDrawSurfs[out] = *ds;
        out++;
    }
    // The vacated tail no longer owns the arrays that moved down.
    if (out < numMapDrawSurfs)
        memset(&mapDrawSurfs[out], 0, sizeof(map_draw_surf_t) * (size_t)(numMapDrawSurfs - out));
    numMapDrawSurfs = out;
    LevelPrintf(PRINT_VERBOSE, "%9d empty or malformed surfaces deleted\n", deleted);
}

// Cel, clone and back-shader copies of a surface.
static void AddShaderCloneSurfaces(map_draw_surf_t *surface)
{
    if (surface->type <= SURFACE_BAD || surface->type >= NUM_SURFACE_TYPES || !surface->shader)
        return;
    // The outline copy has no celShader, which ends this chain. Clone and back copies inherit the
    // field and get outlines of their own.
    if (surface->celShader)
        MakeCelCopySurface(surface, surface->celShader);
    // A back copy stops here, so two shaders naming each other as back shader do not keep
    // producing copies.
    if (surface->backSide)
        return;
    shader_info_t *si = surface->shader;
    // The clone is visited later with its own shader, whose cloneShader is then applied too; a
    // chain of clone shaders therefore has to end.
    if (si->cloneShader && si->cloneShader[0])
        DuplicateDrawSurface(surface, ShaderInfoForName(si->cloneShader));
    if (si->backShader && si->backShader[0])
    {
        map_draw_surf_t *back = DuplicateDrawSurface(surface, ShaderInfoForName(si->backShader));
        if (back)
            back->backSide = 1;
    }
}

void ClassifyEntitySurfaces(map_entity_t *entity)
{
    LevelPrintf(PRINT_VERBOSE, "--- ClassifyEntitySurfaces ---\n");
    // Copies appended on the way are reached by the same walk.
    for (int i = entity->firstDrawSurf; i < numMapDrawSurfs; i++)
    {
        // Copies are taken before classification because a sample size that is already positive is
        // kept: a copy made afterwards would carry the size worked out for the source's shader
        // instead of its own.
        AddShaderCloneSurfaces(&mapDrawSurfs[i]);
        ClassifyDrawSurfaces(1, &mapDrawSurfs[i]);
    }
    // Runs after the walk, since it moves records and lowers the count the loop depends on.
    TidyEntitySurfaces(entity);
}

winding_t *WindingFromDrawSurf(const map_draw_surf_t *surface)
{
    if (surface->numVerts >= MAX_POINTS_ON_WINDING)
    {
        // The points are gathered just for the report; the cap of 256 keeps a larger surface
        // within this buffer.
        vec3_t points[256];
        const int count = surface->numVerts < 256 ? surface->numVerts : 256;
        for (int i = 0; i < count; i++)
            Vec3Copy(surface->verts[i].xyz, points[i]);
        ReportWindingProblem("WindingFromDrawSurf failed: MAX_POINTS_ON_WINDING exceeded", points, count,
                             true);
    }
    winding_t *w = AllocWinding(surface->numVerts);
    w->numpoints = surface->numVerts;
    // The indexes are ignored, so the vertices must already run around the outline of the polygon.
    for (int i = 0; i < surface->numVerts; i++)
        Vec3Copy(surface->verts[i].xyz, w->p[i]);
    return w;
}
