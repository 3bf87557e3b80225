// Fog volumes: the map's fog table, fogging and chopping draw surfaces by fog brushes, and the compiled fog
// records.
#include "compiler/bsp/fog.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "compiler/bsp/bsp.h"
#include "compiler/bsp/bsp_main.h"
#include "compiler/bsp/draw_surfaces.h"
#include "compiler/bsp/patch_mesh.h"
#include "compiler/bsp/planes.h"
#include "compiler/core/common_lib.h"
#include "compiler/core/entities.h"
#include "compiler/core/game_profile.h"
#include "compiler/core/output.h"
#include "compiler/core/shaders.h"
#include "compiler/core/winding.h"

// Keeps one table of fog volumes and uses the index into it as the fog number everywhere.
// CreateMapFogs must fill it first, with brush fogs in entity order and the global fog last.
// FogDrawSurfs then runs per entity, cutting faces and patches at the fog brushes and storing the
// number of the fog that holds each remaining part. FogNumberForBounds answers the same question
// for a plain box without cutting anything. EmitFogs writes the records in table order, so numbers
// already stored in surfaces stay valid.
map_fog_t mapFogs[MAX_MAP_FOGS];
int numMapFogs;
int numFogFragments;
int numFogPatchFragments;

void CreateMapFogs()
{
    // a compile run in the same process must not see the fogs of the last one
    numMapFogs = 0;
    // The reset stands before the noFog return, so a run without fog also starts with an empty
    // table and no default.
    defaultFogNum = -1;
    if (noFog)
        return;
    LevelPrintf(PRINT_VERBOSE, "--- CreateMapFogs ---\n");

    for (int i = 0; i < numEntities; i++)
        for (map_brush_t *b = entities[i].brushes; b; b = b->next)
        {
            shader_info_t *si = b->contentShader;
            if (!si || !si->fogParms)
                continue;
            if (numMapFogs >= MAX_MAP_FOGS)
                FatalError("Exceeded MAX_MAP_FOGS (%d)", MAX_MAP_FOGS);
            map_fog_t *fog = &mapFogs[numMapFogs++];
            fog->si = si;
            fog->brush = b;
            // -1 means not known yet; EmitFogs then looks for a visible side itself.
            fog->visibleSide = -1;
            if (VectorMagnitude(si->fogDir) == 0.0f)
                continue;
            vec3_t facing;
            // The visible side faces against the fog direction: a direction of (0,0,-1) looks for
            // the side with normal (0,0,1), the top. If no side matches, -1 stays.
            Vec3Negate(si->fogDir, facing);
            for (int s = 0; s < b->numsides; s++)
                if (VectorsNearlyEqual(mapplanes[b->sides[s].planenum].normal, facing))
                {
                    fog->visibleSide = s;
                    break;
                }
        }

    // The underscored key wins, and the plain one is read only when it is empty.
    const char *globalFog = EntityKeyValue(&entities[0], "_fog");
    if (!globalFog[0])
        globalFog = EntityKeyValue(&entities[0], "fog");
    if (globalFog[0])
    {
        if (numMapFogs >= MAX_MAP_FOGS)
            FatalError("Exceeded MAX_MAP_FOGS (%d) trying to add global fog", MAX_MAP_FOGS);
        LevelPrintf(PRINT_VERBOSE, "Map has global fog shader %s\n", globalFog);
        map_fog_t *fog = &mapFogs[numMapFogs];
        fog->si = ShaderInfoForName(globalFog);
        // A null brush is what marks the global fog in the loops below, so they have to test for
        // it before using the brush.
        fog->brush = nullptr;
        fog->visibleSide = -1;
        // Being added last matters: FogDrawSurfs reaches this entry after the brush fogs, so it
        // takes only surfaces that none of them claimed.
        defaultFogNum = numMapFogs++;
        int surfaceFlags = 0;
        // Global fog also marks the world entity's brushes with the fog surface parameter, in
        // their content and compile flags.
        for (map_brush_t *b = entities[0].brushes; b; b = b->next)
            LookupSurfaceParm("fog", &b->contentFlags, &surfaceFlags, &b->compileFlags);
    }

    LevelPrintf(PRINT_VERBOSE, "%9d fogs\n", numMapFogs);
}

// True when the boxes overlap on every axis (touching counts).
static bool BoundsOverlap(const vec3_t aMins, const vec3_t aMaxs, const vec3_t bMins, const vec3_t bMaxs)
{
    for (int k = 0; k < 3; k++)
        if (aMaxs[k] < bMins[k] || bMaxs[k] < aMins[k])
            return false;
    return true;
}

static void SurfaceVertexBounds(const map_draw_surf_t *ds, vec3_t mins, vec3_t maxs)
{
    for (int k = 0; k < 3; k++)
    {
        // Without vertices the bounds stay inside out, and BoundsOverlap then finds no overlap, so
        // an empty surface is never cut by a fog brush.
        mins[k] = 999999.0f;
        maxs[k] = -999999.0f;
    }
    for (int i = 0; i < ds->numVerts; i++)
        for (int k = 0; k < 3; k++)
        {
            if (ds->verts[i].xyz[k] < mins[k])
                mins[k] = ds->verts[i].xyz[k];
            if (ds->verts[i].xyz[k] > maxs[k])
                maxs[k] = ds->verts[i].xyz[k];
        }
}

static void FreeWindingList(winding_t **list, int count)
{
    for (int i = 0; i < count; i++)
        FreeWinding(list[i]);
}

// Cuts a face surface at the brush's sides: outside pieces become new surfaces, the surface keeps the
// inside part (its record replaced by the last one of the table). True when part of it lies inside.
static bool ChopFaceSurfaceByFog(map_entity_t *entity, map_draw_surf_t *ds, map_brush_t *brush)
{
    // The pieces are rebuilt from the brush side, so a face without one cannot be cut and stays
    // unfogged.
    if (!ds->sideRef || !ds->sideRef->side)
        return false;
    brush_side_t *surfaceSide = ds->sideRef->side;
    winding_t *outside[MAX_FOG_FRAGMENTS];
    int numOutside = 0;
    winding_t *w = WindingFromDrawSurf(ds);

    for (int i = 0; i < brush->numsides; i++)
    {
        const int planenum = brush->sides[i].planenum;
        // Same plane and same facing means the face looks out of the fog, so it is not fogged. The
        // table is still unchanged here, so freeing the windings is enough.
        if (planenum == surfaceSide->planenum)
        {
            // the surface lies on the fog's boundary
            FreeWinding(w);
            FreeWindingList(outside, numOutside);
            return false;
        }
        // Plane numbers differing only in the lowest bit are the two facings of one plane, such as
        // 6 and 7. The face lies in this side's plane, so cutting by it would be pointless, but
        // the remaining sides still apply.
        if (planenum == (surfaceSide->planenum ^ 1))
            continue;
        const map_plane_t *plane = &mapplanes[planenum];
        winding_t *front, *back;
        SplitWindingByPlane(w, plane->normal, plane->dist, FOG_CHOP_EPSILON, &front, &back);
        FreeWinding(w);
        // Brush planes face outward, so the back part is still a candidate for the inside and goes
        // on to the next side, while the front part is finished.
        w = back;
        if (front)
        {
            if (numOutside >= MAX_FOG_FRAGMENTS)
                FatalError("MAX_BRUSH_SIDES");
            outside[numOutside++] = front;
        }
        // Nothing is left inside, so the pieces cut so far are thrown away and the surface stays
        // whole. That is why records are made only after the last side.
        if (!w)
        {
            FreeWindingList(outside, numOutside);
            return false;
        }
    }

    numFogFragments += numOutside;
    for (int i = 0; i < numOutside; i++)
    {
        map_draw_surf_t *piece = DrawSurfaceForSide(entity, ds->mapBrush, surfaceSide, outside[i]);
        // Outside pieces keep the number of an earlier fog, since this fog does not hold them; the
        // caller numbers the inside part.
        if (piece)
            piece->fogNum = ds->fogNum;
        FreeWinding(outside[i]);
    }

    // The inside piece is made last so that it ends the table and can be dropped again. With 10
    // records and two outside pieces, those take slots 10 and 11, the inside piece takes 12, and
    // moving it leaves 12 records.
    map_draw_surf_t *inside = DrawSurfaceForSide(entity, ds->mapBrush, surfaceSide, w);
    FreeWinding(w);
    if (!inside)
        return false;
    // The chopped record takes over the inside piece, which leaves the end of the table (it keeps
    // the surface number it was given there).
    ClearDrawSurface(ds);
    *ds = *inside;
    // The struct copy moved the array pointers to the old slot, so they are wiped here to leave
    // one owner.
    memset(inside, 0, sizeof(*inside));
    if (inside == &mapDrawSurfs[numMapDrawSurfs - 1])
        numMapDrawSurfs--;
    return true;
}

// Turns a split piece back into the grid order of the surface (transposed, rows reversed).
static patch_grid_t *RestoreGridOrder(patch_grid_t *grid)
{
    grid = TransposePatchGrid(grid);
    ReverseGridRows(grid);
    return grid;
}

// Gives the surface the grid's size and a copy of its vertices; the grid is released.
static void SetSurfaceGrid(map_draw_surf_t *ds, patch_grid_t *grid)
{
    const int count = grid->width * grid->height;
    // The surface's own array is freed, so a duplicated surface must not share its vertices with
    // the one it was copied from.
    free(ds->verts);
    ds->verts = (bsp_draw_vert_t *)safe_malloc(sizeof(bsp_draw_vert_t) * (size_t)(count > 0 ? count : 1));
    memcpy(ds->verts, grid->verts, sizeof(bsp_draw_vert_t) * (size_t)count);
    ds->numVerts = count;
    ds->patchWidth = grid->width;
    ds->patchHeight = grid->height;
    ReleaseMesh(grid);
}

// Cuts a patch surface at the brush's -z and +z bevel sides; true when part of it lies inside.
static bool ChopPatchSurfaceByFog(map_entity_t *, map_draw_surf_t *ds, map_brush_t *brush)
{
    patch_grid_t *outside[MAX_FOG_FRAGMENTS];
    int numOutside = 0;
    patch_grid_t *grid = PatchGridFromSurface(ds);

    // only the -z and +z bevel sides: patches are cut where they cross a fog's floor or surface
    for (int i = 4; i < 6 && i < brush->numsides; i++)
    {
        const map_plane_t *plane = &mapplanes[brush->sides[i].planenum];
        patch_grid_t *front, *back;
        SplitPatchGridByPlane(grid, plane->normal, plane->dist, &front, &back);
        grid = back;
        if (front)
        {
            if (numOutside >= MAX_FOG_FRAGMENTS)
                FatalError("MAX_BRUSH_SIDES");
            outside[numOutside++] = front;
        }
        // The patch lies wholly above or below the fog; the surface has not been touched, so only
        // the grids need releasing.
        if (!grid)
        {
            for (int k = 0; k < numOutside; k++)
                ReleaseMesh(outside[k]);
            return false;
        }
    }

    numFogPatchFragments += numOutside;
    for (int i = 0; i < numOutside; i++)
    {
        patch_grid_t *piece = RestoreGridOrder(outside[i]);
        // The copy supplies the shader and other settings, and its grid is then replaced by the
        // piece.
        map_draw_surf_t *copy = DuplicateDrawSurface(ds, ds->shader);
        if (!copy)
        {
            ReleaseMesh(piece);
            continue;
        }
        copy->type = SURFACE_PATCH;
        SetSurfaceGrid(copy, piece);
    }

    // Only a split changes the grid order, so an uncut patch keeps its vertices and just drops the
    // working grid.
    if (numOutside > 0)
        SetSurfaceGrid(ds, RestoreGridOrder(grid));
    else
        ReleaseMesh(grid);
    return true;
}

void FogDrawSurfs(map_entity_t *entity)
{
    LevelPrintf(PRINT_VERBOSE, "----- FogDrawSurfs -----\n");
    numFogFragments = 0;
    numFogPatchFragments = 0;
    int numFogged = 0;

    // Fogs are applied in table order, and a later brush fog overwrites the number of an earlier
    // one where both hold the surface.
    for (int fogNum = 0; fogNum < numMapFogs; fogNum++)
    {
        const map_fog_t *fog = &mapFogs[fogNum];
        const int count = numMapDrawSurfs; // pieces cut off now are seen by later fogs only
        for (int i = entity->firstDrawSurf; i < count; i++)
        {
            map_draw_surf_t *ds = &mapDrawSurfs[i];
            if (ds->shader && ds->shader->noFog)
                continue;
            bool fogged = false;
            if (fog->brush)
            {
                vec3_t mins, maxs;
                SurfaceVertexBounds(ds, mins, maxs);
                // A cheap test that spares most surfaces the cutting, and for triangle surfaces it
                // is the whole decision.
                if (!BoundsOverlap(mins, maxs, fog->brush->mins, fog->brush->maxs))
                    continue;
                switch (ds->type)
                {
                case SURFACE_FACE:
                    fogged = ChopFaceSurfaceByFog(entity, ds, fog->brush);
                    break;
                case SURFACE_PATCH:
                    fogged = ChopPatchSurfaceByFog(entity, ds, fog->brush);
                    break;
                case SURFACE_TRIANGLES:
                case SURFACE_FORCED_META:
                case SURFACE_META:
                    // Triangle surfaces are not cut: overlapping bounds are enough to fog them
                    // entirely.
                    fogged = true;
                    break;
                default:
                    break;
                }
            }
            else
                fogged = ds->fogNum < 0;
            if (fogged)
            {
                ds->fogNum = fogNum;
                // This counts assignments, so a surface taken by two fogs is counted twice.
                numFogged++;
            }
        }
    }

    LevelPrintf(PRINT_VERBOSE, "%9d fog polygon fragments\n", numFogFragments);
    LevelPrintf(PRINT_VERBOSE, "%9d fog patch fragments\n", numFogPatchFragments);
    LevelPrintf(PRINT_VERBOSE, "%9d fogged drawsurfs\n", numFogged);
}

int FogNumberForBounds(const vec3_t mins, const vec3_t maxs, float epsilon)
{
    // The start value is the global fog's index, or -1 when the map has none.
    int fogNum = defaultFogNum;
    float bestVolume = 0.0f;
    for (int i = 0; i < numMapFogs; i++)
    {
        const map_brush_t *brush = mapFogs[i].brush;
        if (!brush)
        {
            fogNum = i;
            continue;
        }
        vec3_t fogMins, fogMaxs;
        for (int k = 0; k < 3; k++)
        {
            // The brush box grows by epsilon on each side, so bounds that just miss it can still
            // count as overlapping.
            fogMins[k] = brush->mins[k] - epsilon;
            fogMaxs[k] = brush->maxs[k] + epsilon;
        }
        if (!BoundsOverlap(mins, maxs, fogMins, fogMaxs))
            continue;
        float volume = 1.0f;
        for (int k = 0; k < 3; k++)
        {
            float overlap =
                (maxs[k] < fogMaxs[k] ? maxs[k] : fogMaxs[k]) - (mins[k] > fogMins[k] ? mins[k] : fogMins[k]);
            // Each extent counts as at least 1, so a flat box still gets a volume: an overlap of
            // 64 by 32 by 0 scores 2048 instead of 0.
            volume *= overlap < 1.0f ? 1.0f : overlap;
        }
        // The strict comparison keeps the earlier fog when two volumes are equal.
        if (volume > bestVolume)
        {
            bestVolume = volume;
            fogNum = i;
        }
    }
    return fogNum;
}

void EmitFogs()
{
    numBSPFogs = numMapFogs;
    for (int i = 0; i < numMapFogs; i++)
    {
        const map_fog_t *fog = &mapFogs[i];
        bsp_fog_t *out = &bspFogs[i];
        memset(out, 0, sizeof(*out));
        snprintf(out->shader, sizeof(out->shader), "%s", fog->si->shader);
        if (!fog->brush)
        {
            out->brushNum = -1;
            out->visibleSide = -1;
            continue;
        }
        // The brush needs its output number before this runs, so fogs are emitted after the
        // brushes are numbered.
        out->brushNum = fog->brush->outputNum;
        if (fog->visibleSide != -1)
        {
            out->visibleSide = fog->visibleSide;
            continue;
        }
        // The first of the leading six sides flagged visible is taken, so the flags must be set
        // beforehand. With none flagged, the field keeps the zero from the memset.
        for (int s = 0; s < 6 && s < fog->brush->numsides; s++)
            if (fog->brush->sides[s].visibleHull)
            {
                out->visibleSide = s;
                LevelPrintf(PRINT_INFO, "Fog %d has visible side %d\n", i, s);
                break;
            }
    }
}
