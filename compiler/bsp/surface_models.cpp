// Shader decorations of surfaces: models scattered over them, foliage instance surfaces, and fur layers.
#include "compiler/bsp/surface_models.h"

#include <cstring>

#include "compiler/bsp/draw_surfaces.h"
#include "compiler/bsp/model_insertion.h"
#include "compiler/bsp/patch_mesh.h"
#include "compiler/bsp/surface_emit.h"
#include "compiler/core/common_lib.h"
#include "compiler/core/entities.h"
#include "compiler/core/modes.h"
#include "compiler/core/output.h"
#include "compiler/core/shaders.h"

// Decorates a surface as its shader asks: models scattered over it, foliage surfaces grown on it,
// or fur layers stacked above it. Models and foliage both reduce the geometry to triangles with
// the ForEach walkers, then halve each triangle at its longest edge until it fits the entry's
// density. A placed model is inserted at once, while foliage first gathers positions in a global
// pool and then converts the model surfaces it has just inserted. The work can append to
// mapDrawSurfs while surfaces of that table are being read, so loop bounds and indexes are taken
// before the table grows.
constexpr float ONE_THIRD = 0.33333334f;
// The z of a unit normal is the cosine of the tilt, so 0.5 admits slopes up to 60 degrees from
// level and also rejects undersides, whose z is negative.
constexpr float FOLIAGE_MIN_NORMAL_Z = 0.5f;
// Applied after any inversion: an inverted entry therefore needs a mean vertex alpha of at most
// 0.25.
constexpr float FOLIAGE_MIN_ALPHA = 0.75f;
constexpr float FOLIAGE_MAX_ERROR = 8;
constexpr float FOLIAGE_MAX_SPAN = 512;

foliage_instance_t foliageInstances[MAX_FOLIAGE_INSTANCES];
int numFoliageInstances;

// Calls triangle with the two triangles of every grid cell, the diagonal alternating with (i + j).
template <typename triangle_fn>
static int ForEachGridCellTriangle(const patch_grid_t *grid, triangle_fn triangle)
{
    // A grid with a single row or column has no cells and yields no triangles.
    for (int j = 0; j + 1 < grid->height; j++)
        for (int i = 0; i + 1 < grid->width; i++)
        {
            // The cell's corners in ring order with the first repeated, so that starting at corner
            // 1 can still read s + 3. With s = 0 the triangles are 0-1-2 and 0-2-3, with s = 1
            // they are 1-2-3 and 1-3-0, all wound the same way.
            const bsp_draw_vert_t *q[5] = {
                &grid->verts[j * grid->width + i], &grid->verts[j * grid->width + i + 1],
                &grid->verts[(j + 1) * grid->width + i + 1], &grid->verts[(j + 1) * grid->width + i],
                &grid->verts[j * grid->width + i]};
            const int s = (i + j) % 2;
            int r = triangle(q[s], q[s + 1], q[s + 2]);
            if (r < 0)
                return r;
            r = triangle(q[s], q[s + 2], q[s + 3]);
            if (r < 0)
                return r;
        }
    return 0;
}

// Calls triangle with every index triple of the surface; stops at a negative result.
template <typename triangle_fn>
static int ForEachIndexTriangle(const map_draw_surf_t *ds, triangle_fn triangle)
{
    // An incomplete triple at the end of the index array is ignored.
    for (int i = 0; i + 2 < ds->numIndexes; i += 3)
    {
        const int r = triangle(&ds->verts[ds->indexes[i]], &ds->verts[ds->indexes[i + 1]],
                               &ds->verts[ds->indexes[i + 2]]);
        if (r < 0)
            return r;
    }
    return 0;
}

// Index of the longest edge (0 a-b, 1 b-c, 2 c-a; the first on ties) and its squared length.
static int LongestEdge(const bsp_draw_vert_t *v[3], float *lengthSquared)
{
    int best = 0;
    *lengthSquared = -1;
    for (int e = 0; e < 3; e++)
    {
        vec3_t d;
        Vec3Sub(v[(e + 1) % 3]->xyz, v[e]->xyz, d);
        const float l = Vec3LengthSquared(d);
        // Starting from -1 lets even a triangle collapsed to a point report edge 0 with length 0,
        // and the strict comparison keeps the first of equal edges.
        if (l > *lengthSquared)
        {
            *lengthSquared = l;
            best = e;
        }
    }
    return best;
}

// Splits the triangle at its longest edge's midpoint and calls back on both halves; sum of the results.
template <typename recurse_fn>
static int SplitAtLongestEdge(const bsp_draw_vert_t *v[3], int edge, recurse_fn recurse)
{
    // The midpoint lives in this stack frame and the halves point at it, so the callback must not
    // keep vertex pointers after it returns.
    bsp_draw_vert_t mid;
    MidpointDrawVert(v[edge], v[(edge + 1) % 3], &mid);
    const bsp_draw_vert_t *first[3] = {v[0], v[1], v[2]}, *second[3] = {v[0], v[1], v[2]};
    // For edge 0 of a, b, c the halves are a, mid, c and mid, b, c, which keeps the winding of the
    // whole triangle.
    first[(edge + 1) % 3] = &mid; // the edge's far end replaced
    second[edge] = &mid;          // the edge's near end replaced
    const int a = recurse(first);
    // A negative result from the first half skips the second one and goes up unchanged.
    if (a < 0)
        return a;
    const int b = recurse(second);
    return b < 0 ? b : a + b;
}

// The sum is left unnormalised; callers normalise it and handle normals that cancel out to zero.
static void NormalSum(const bsp_draw_vert_t *v[3], vec3_t out)
{
    Vec3Add(v[0]->normal, v[1]->normal, out);
    Vec3Add(out, v[2]->normal, out);
}

static void Centroid(const bsp_draw_vert_t *v[3], vec3_t out)
{
    Vec3Add(v[0]->xyz, v[1]->xyz, out);
    Vec3Add(out, v[2]->xyz, out);
    Vec3Scale(out, ONE_THIRD, out);
}

static int PlaceModelsOnTriangle(map_draw_surf_t *ds, const surface_model_t *model,
                                 const bsp_draw_vert_t *v[3])
{
    float longest;
    const int edge = LongestEdge(v, &longest);
    // Both sides are squared, which saves a root. With density 64, a right triangle with legs of
    // 64 has a squared hypotenuse of 8192, above 4096, and is split; its halves have a longest
    // edge of exactly 64 and stop, so it can take up to two models.
    if (longest > model->density * model->density)
        return SplitAtLongestEdge(
            v, edge, [&](const bsp_draw_vert_t *half[3]) { return PlaceModelsOnTriangle(ds, model, half); });
    // A rejected triangle uses one random number and a placed one uses three, so adding or
    // reordering draws changes the placements that follow.
    if (RandomUnitFloat() > model->odds)
        return 0;
    const float scale = model->minScale + RandomUnitFloat() * (model->maxScale - model->minScale);
    const float angle = model->minAngle + RandomUnitFloat() * (model->maxAngle - model->minAngle);
    vec3_t origin;
    Centroid(v, origin);
    const vec3_t scales = {scale, scale, scale}, rotation = {0, 0, angle};
    m4x4_t transform;
    Matrix4Identity(transform);
    if (model->oriented)
    {
        vec3_t n, right, up;
        NormalSum(v, n);
        // Opposing vertex normals can cancel out; the first vertex's normal then stands in, so the
        // basis is not built from a zero vector.
        if (Vec3NormalizeInPlace(n) == 0)
            Vec3Copy(v[0]->normal, n);
        Vec3OrthoBasis(n, right, up);
        m4x4_t orientation;
        Matrix4Identity(orientation);
        for (int c = 0; c < 3; c++)
        {
            orientation[0 + 4 * c] = up[c];
            orientation[1 + 4 * c] = right[c];
            orientation[2 + 4 * c] = n[c];
        }
        // These calls build on one matrix in turn, so their order is part of the result and cannot
        // be swapped freely.
        Matrix4Translate(transform, origin);
        Matrix4MultiplyInPlace(transform, orientation);
        Matrix4Scale(transform, scales);
        Matrix4Rotate(transform, rotation, ROTATION_XYZ);
    }
    else
    {
        const vec3_t pivot = {0, 0, 0};
        Matrix4PivotTransform(transform, origin, rotation, ROTATION_XYZ, scales, pivot);
    }
    InsertTriangleModel(model->model, 0, transform, nullptr, ds->celShader, ds->entityNum, ds->castShadows,
                        ds->recvShadows, 0, ds->lightmapScale);
    return 1;
}

// 0 or 1 per leaf triangle (split at the longest edge while it exceeds the density).
static int PlaceModelsOnTriangle_r(map_draw_surf_t *ds, const surface_model_t *model,
                                   const bsp_draw_vert_t *a, const bsp_draw_vert_t *b,
                                   const bsp_draw_vert_t *c)
{
    const bsp_draw_vert_t *v[3] = {a, b, c};
    return PlaceModelsOnTriangle(ds, model, v);
}

// The control grid subdivided as the surface is drawn; release with ReleaseMesh.
static patch_grid_t *FixedPatchGrid(const map_draw_surf_t *ds)
{
    patch_grid_t *control = PatchGridFromSurface(ds);
    patch_grid_t *grid = SubdivideMeshForCurve(control, ds->longestCurve);
    ReleaseMesh(control);
    return grid;
}

// The face's fan round its averaged centre, one triangle per edge.
template <typename triangle_fn>
static int ForEachFaceFanTriangle(const map_draw_surf_t *ds, triangle_fn triangle)
{
    bsp_draw_vert_t centre;
    // The sums below need a zeroed start. Colours and lightmap coordinates are not averaged and
    // stay zero in the centre vertex.
    memset(&centre, 0, sizeof(centre));
    for (int i = 0; i < ds->numVerts; i++)
    {
        Vec3Add(centre.xyz, ds->verts[i].xyz, centre.xyz);
        Vec3Add(centre.normal, ds->verts[i].normal, centre.normal);
        centre.st[0] += ds->verts[i].st[0];
        centre.st[1] += ds->verts[i].st[1];
    }
    // Needs at least one vertex, which PlaceSurfaceModels checks beforehand. The normal sum is not
    // scaled, since it is normalised afterwards.
    const float inv = 1.0f / (float)ds->numVerts;
    Vec3Scale(centre.xyz, inv, centre.xyz);
    centre.st[0] *= inv;
    centre.st[1] *= inv;
    if (Vec3NormalizeInPlace(centre.normal) == 0)
        Vec3Copy(ds->verts[0].normal, centre.normal);
    for (int i = 0; i < ds->numVerts; i++)
    {
        // The modulo closes the ring: with four vertices the last triangle is centre, 3, 0.
        const int r = triangle(&centre, &ds->verts[i], &ds->verts[(i + 1) % ds->numVerts]);
        if (r < 0)
            return r;
    }
    return 0;
}

int PlaceSurfaceModels(map_draw_surf_t *ds)
{
    if (!ds->shader || !ds->shader->surfaceModel || ds->numVerts <= 0)
        return 0;
    int placed = 0;
    // Each entry walks the whole surface again, so several models can be scattered over the same
    // triangles independently.
    for (const surface_model_t *model = ds->shader->surfaceModel; model; model = model->next)
    {
        auto place = [&](const bsp_draw_vert_t *a, const bsp_draw_vert_t *b, const bsp_draw_vert_t *c)
        {
            // The walkers only hand back 0 or an error, so the count is gathered here through the
            // capture.
            const int r = PlaceModelsOnTriangle_r(ds, model, a, b, c);
            if (r > 0)
                placed += r;
            return r;
        };
        int result = 0;
        switch (ds->type)
        {
        case SURFACE_FACE:
        case SURFACE_DECAL:
            result = ForEachFaceFanTriangle(ds, place);
            break;
        case SURFACE_PATCH:
        {
            patch_grid_t *grid = FixedPatchGrid(ds);
            // The result is held until the grid is released, so an early return on an error does
            // not leak it.
            result = ForEachGridCellTriangle(grid, place);
            ReleaseMesh(grid);
            break;
        }
        case SURFACE_TRIANGLES:
        case SURFACE_FORCED_META:
        case SURFACE_META:
            result = ForEachIndexTriangle(ds, place);
            break;
        default:
            break;
        }
        if (result < 0)
            return result;
    }
    return placed;
}

void AddEntitySurfaceModels(map_entity_t *entity)
{
    LevelPrintf(PRINT_VERBOSE, "--- AddEntitySurfaceModels ---\n");
    // the walk stops where it started: inserted model surfaces take no models themselves
    const int last = numMapDrawSurfs;
    for (int i = entity->firstDrawSurf; i < last; i++)
    {
        const int placed = PlaceSurfaceModels(&mapDrawSurfs[i]);
        // Negative results are kept out of the total, and the walk goes on with the next surface.
        if (placed > 0)
            numSurfaceModels += placed;
    }
}

static void ScatterFoliage(map_draw_surf_t *ds, const foliage_t *foliage, const bsp_draw_vert_t *v[3])
{
    // Tested on every call, and a call adds at most one instance itself, so the pool index stays
    // in range however deep the splitting goes.
    if (numFoliageInstances >= MAX_FOLIAGE_INSTANCES)
        return;
    vec4_t plane;
    // Comes before the split because the halves lie in the same plane: a steep or degenerate
    // triangle is dropped whole instead of piece by piece.
    if (!PlaneOfTriangle(plane, v[0]->xyz, v[1]->xyz, v[2]->xyz) || plane[2] < FOLIAGE_MIN_NORMAL_Z)
        return;
    float longest;
    const int edge = LongestEdge(v, &longest);
    if (longest > foliage->density * foliage->density)
    {
        SplitAtLongestEdge(v, edge,
                           [&](const bsp_draw_vert_t *half[3])
                           {
                               ScatterFoliage(ds, foliage, half);
                               // Never negative, so the second half is always visited too.
                               return 0;
                           });
        return;
    }
    float alpha = 1.0f;
    // A value of 2 ignores vertex alpha, 1 inverts it, and other values use it as it is.
    if (foliage->inverseAlpha != 2)
    {
        // 765 is 3 * 255, giving a mean from 0 to 1. Alphas 255, 255 and 128 give about 0.83,
        // which passes; inverted they give about 0.17, which does not.
        alpha = (float)(v[0]->color[0][3] + v[1]->color[0][3] + v[2]->color[0][3]) / 765.0f;
        if (foliage->inverseAlpha == 1)
            alpha = 1.0f - alpha;
        if (alpha < FOLIAGE_MIN_ALPHA)
            return;
    }
    // Alpha also thins out what passed the threshold: odds 0.5 at alpha 0.8 become 0.4.
    if (RandomUnitFloat() > foliage->odds * alpha)
        return;
    // The slot is filled before the count is raised, so an instance whose normals cancel out is
    // abandoned and the next one overwrites it.
    foliage_instance_t &instance = foliageInstances[numFoliageInstances];
    Centroid(v, instance.xyz);
    NormalSum(v, instance.normal);
    if (Vec3NormalizeInPlace(instance.normal) == 0)
        return;
    numFoliageInstances++;
}

// Instances on the triangle (none on slopes steeper than z 0.5, or past the pool).
static void ScatterFoliageOnTriangle_r(map_draw_surf_t *ds, const foliage_t *foliage,
                                       const bsp_draw_vert_t *a, const bsp_draw_vert_t *b,
                                       const bsp_draw_vert_t *c)
{
    const bsp_draw_vert_t *v[3] = {a, b, c};
    ScatterFoliage(ds, foliage, v);
}

// Turns an inserted model surface into a foliage surface: its vertices, then one per instance.
static void MakeFoliageSurface(map_draw_surf_t *fs, int fogNum)
{
    // A model surface of 24 vertices with 100 instances becomes 124 vertices. The model's own
    // vertices stay at the front, so its existing indexes remain valid.
    const int base = fs->numVerts, total = base + numFoliageInstances;
    bsp_draw_vert_t *verts =
        static_cast<bsp_draw_vert_t *>(safe_malloc(sizeof(bsp_draw_vert_t) * (size_t)total));
    // Texture and lightmap coordinates of the instance vertices stay zero; only position, normal
    // and colour are set below.
    memset(verts, 0, sizeof(bsp_draw_vert_t) * (size_t)total);
    memcpy(verts, fs->verts, sizeof(bsp_draw_vert_t) * (size_t)base);
    for (int i = 0; i < numFoliageInstances; i++)
    {
        bsp_draw_vert_t &v = verts[base + i];
        Vec3Copy(foliageInstances[i].xyz, v.xyz);
        Vec3Copy(foliageInstances[i].normal, v.normal);
        memset(v.color, 255, sizeof(v.color));
    }
    free(fs->verts);
    fs->verts = verts;
    fs->numVerts = total;
    fs->type = SURFACE_FOLIAGE;
    fs->numFoliageInstances = numFoliageInstances;
    // The patch dimensions are reused as counts here: width holds the instances and height the
    // model's own vertices.
    fs->patchWidth = numFoliageInstances;
    fs->patchHeight = base;
    fs->fogNum = fogNum;
}

void AddFoliageInstances(map_draw_surf_t *ds)
{
    if (!ds->shader || !ds->shader->foliage)
        return;
    for (const foliage_t *foliage = ds->shader->foliage; foliage; foliage = foliage->next)
    {
        // The pool is emptied for each entry, because its instances belong to that entry's model
        // alone.
        numFoliageInstances = 0;
        auto scatter = [&](const bsp_draw_vert_t *a, const bsp_draw_vert_t *b, const bsp_draw_vert_t *c)
        {
            ScatterFoliageOnTriangle_r(ds, foliage, a, b, c);
            return 0;
        };
        switch (ds->type)
        {
        case SURFACE_PATCH:
        {
            patch_grid_t *control = PatchGridFromSurface(ds);
            // Foliage uses its own error and span limits here, not the surface's longestCurve as
            // model placement does. Each grid is released once the next one has been made from it.
            patch_grid_t *subdivided = SubdivideMeshByError(control->width, control->height, control->verts,
                                                            FOLIAGE_MAX_ERROR, FOLIAGE_MAX_SPAN);
            ReleaseMesh(control);
            PlaceMeshOnCurve(subdivided->width, subdivided->height, subdivided->verts);
            patch_grid_t *grid = RemoveCollinearMeshRows(subdivided);
            ReleaseMesh(subdivided);
            ForEachGridCellTriangle(grid, scatter);
            ReleaseMesh(grid);
            break;
        }
        case SURFACE_TRIANGLES:
        case SURFACE_FORCED_META:
        case SURFACE_META:
            ForEachIndexTriangle(ds, scatter);
            break;
        default:
            // Goes on to the next foliage entry, so faces and other types grow no foliage.
            continue;
        }
        if (numFoliageInstances <= 0)
            continue;
        // the insertion may append to the table: keep what is needed of ds by value
        const int fogNum = ds->fogNum, first = numMapDrawSurfs;
        m4x4_t transform;
        const vec3_t scale = {foliage->scale, foliage->scale, foliage->scale};
        // Only scale goes into the transform: the model stays at the origin, and the instance
        // vertices carry the positions.
        Matrix4FromScale(transform, scale);
        InsertTriangleModel(foliage->model, 0, transform, nullptr, nullptr, ds->entityNum, ds->castShadows,
                            ds->recvShadows, 0, ds->lightmapScale);
        // Everything from first onwards came from this insertion. A model may yield several
        // surfaces, and each gets the full set of instances.
        for (int i = first; i < numMapDrawSurfs; i++)
            MakeFoliageSurface(&mapDrawSurfs[i], fogNum);
    }
}

void AddFurLayers(map_draw_surf_t *ds)
{
    const shader_info_t *si = ds->shader;
    // Layer copies are marked with fur below, so passing one in again does not grow layers on
    // layers.
    if (ds->fur || !si || si->furNumLayers < 1)
        return;
    for (int i = 0; i < ds->numVerts; i++)
    {
        bsp_draw_vert_t &v = ds->verts[i];
        // Vertex alpha scales the height, so fur lies flat where alpha is 0. This moves the
        // surface's own vertices, even when there is only one layer.
        VectorScaleAdd(v.xyz, si->furOffset * ((float)v.color[0][3] / 255.0f), v.normal, v.xyz);
    }
    // The surface is looked up by index after each duplication, since that call works on the table
    // ds points into.
    const int baseIndex = (int)(ds - mapDrawSurfs);
    for (int layer = 1; layer < si->furNumLayers; layer++)
    {
        map_draw_surf_t *copy = DuplicateDrawSurface(&mapDrawSurfs[baseIndex], ds->shader);
        if (!copy)
            return;
        copy->fur = 1;
        const map_draw_surf_t *base = &mapDrawSurfs[baseIndex];
        for (int i = 0; i < copy->numVerts; i++)
        {
            bsp_draw_vert_t &v = copy->verts[i];
            // Added on top of the base's own push: with offset 2 and full alpha the base sits at
            // 2, layer 1 at 4 and layer 2 at 6. The height comes from the base's first style
            // alpha, which the fade below does not touch.
            const float push = (float)layer * si->furOffset * ((float)base->verts[i].color[0][3] / 255.0f);
            VectorScaleAdd(v.xyz, push, v.normal, v.xyz);
            for (int c = 0; c < BSP_LIGHT_STYLES; c++)
            {
                float alpha = (float)v.color[c][3] - si->furFade * 255.0f;
                // Clamped before the cast, because converting a float outside the byte range is
                // undefined. With furFade 0.25, alpha 200 becomes 136.25 and is stored as 136,
                // while alpha 50 ends at 0.
                alpha = alpha < 0 ? 0 : alpha > 255 ? 255 : alpha;
                v.color[c][3] = (uint8_t)alpha;
            }
        }
    }
}
