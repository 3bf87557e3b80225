// Decals: projector volumes from "_decal" entities and the decal surfaces clipped from model surfaces.
#include "compiler/bsp/decals.h"

#include <cmath>
#include <cstring>

#include "compiler/bsp/bsp.h"
#include "compiler/bsp/draw_surfaces.h"
#include "compiler/bsp/map_patches.h"
#include "compiler/bsp/patch_mesh.h"
#include "compiler/bsp/planes.h"
#include "compiler/core/common_lib.h"
#include "compiler/core/entities.h"
#include "compiler/core/game_profile.h"
#include "compiler/core/modes.h"
#include "compiler/core/output.h"
#include "compiler/core/shaders.h"
#include "compiler/core/winding.h"

// Projects decals onto map surfaces in two stages. ProcessDecals runs once per map and turns the
// patch triangles of "_decal" entities into entries of the projectors table, each a volume bounded
// by planes plus a texture matrix. MakeEntityDecals then runs per model: it shifts each projector
// into the model's space and sends the surfaces it may reach to a routine for their type. Those
// routines break a surface into windings, and ClipDecalToWinding cuts each one to the volume and
// adds what is left as a new draw surface. The table must be filled before the first model is
// processed.
decal_projector_t projectors[MAX_PROJECTORS];
// Entries below this index are complete; a projector that fails halfway through its setup is never
// counted.
int numProjectors;
// Running total over all models, reset only by ProcessDecals.
int numDecalSurfaces;

static const float identityMatrix[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};

// out = v / |v| (zero for a zero vector); the length.
static double NormalizeDoubleVector(const double v[3], double out[3])
{
    // Taken before out is written, because callers pass the same array for v and out.
    double length = sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    if (length == 0)
    {
        out[0] = out[1] = out[2] = 0;
        return 0;
    }
    for (int i = 0; i < 3; i++)
        out[i] = v[i] / length;
    return length;
}

static double DoubleDot(const double a[3], const double b[3])
{
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

// The vector from pa to the point of texture coordinates (s, t) in the projected triangle.
static void TextureAxis(const bsp_draw_vert_t *const v[3], const double proj[3][3], double bb, double s,
                        double t, double out[3])
{
    // The weights are barycentric coordinates of (s, t) in texture space, with bb as twice the
    // signed triangle area. With a, b, c at (0,0), (1,0), (0,1) and the point (1,0), bb is 1 and
    // the weights are 0, 1, 0, so the result is the edge from a to b.
    const float *a = v[0]->st, *b = v[1]->st, *c = v[2]->st;
    double w0 = ((b[0] - s) * (c[1] - t) - (c[0] - s) * (b[1] - t)) / bb;
    double w1 = ((c[0] - s) * (a[1] - t) - (a[0] - s) * (c[1] - t)) / bb;
    double w2 = ((a[0] - s) * (b[1] - t) - (b[0] - s) * (a[1] - t)) / bb;
    for (int i = 0; i < 3; i++)
        out[i] = w0 * proj[0][i] + w1 * proj[1][i] + w2 * proj[2][i] - proj[0][i];
}

static void MatrixTexCoords(const float texMat[2][4], const float *xyz, double st[2])
{
    for (int i = 0; i < 2; i++)
        st[i] = (double)texMat[i][0] * xyz[0] + (double)texMat[i][1] * xyz[1] +
                (double)texMat[i][2] * xyz[2] + texMat[i][3];
}

// Texture matrix of the triangle projected onto the projection plane; false for a degenerate mapping.
static bool DeriveDecalTextureMatrix(decal_projector_t *p, const vec4_t projection, const bsp_draw_vert_t *a,
                                     const bsp_draw_vert_t *b, const bsp_draw_vert_t *c)
{
    const bsp_draw_vert_t *const v[3] = {a, b, c};
    double proj[3][3];
    for (int i = 0; i < 3; i++)
    {
        // Signed distance of the vertex from the projection plane; taking it off along the normal
        // flattens the triangle onto that plane. This relies on a normal of unit length.
        double d = (double)v[i]->xyz[0] * projection[0] + (double)v[i]->xyz[1] * projection[1] +
                   (double)v[i]->xyz[2] * projection[2] - projection[3];
        for (int k = 0; k < 3; k++)
            proj[i][k] = v[i]->xyz[k] - d * projection[k];
    }

    double bb = ((double)b->st[0] - a->st[0]) * ((double)c->st[1] - a->st[1]) -
                ((double)c->st[0] - a->st[0]) * ((double)b->st[1] - a->st[1]);
    // Zero area in texture space means no unique position for a texture coordinate, and the
    // weights would divide by almost nothing.
    if (fabs(bb) < 0.00000001)
        return false;

    double axis[3][3], length[3];
    // One step in s, and below one step in t, gives the world vector that a whole texture repeat
    // covers.
    TextureAxis(v, proj, bb, (double)a->st[0] + 1, a->st[1], axis[0]);
    TextureAxis(v, proj, bb, a->st[0], (double)a->st[1] + 1, axis[1]);
    for (int k = 0; k < 3; k++)
        axis[2][k] = -projection[k];
    for (int i = 0; i < 3; i++)
        length[i] = NormalizeDoubleVector(axis[i], axis[i]);

    for (int i = 0; i < 2; i++)
    {
        // The axis is already unit length, so this second division turns units per repeat into
        // repeats per unit: an axis 128 units long gives a row of length 1/128.
        for (int k = 0; k < 3; k++)
            p->texMat[i][k] = length[i] > 0 ? (float)(axis[i][k] / length[i]) : 0.0f;
        // The offset is chosen so that vertex a gets exactly its own coordinates. Using the
        // unprojected a is fine, since both rows lie in the projection plane and ignore depth.
        p->texMat[i][3] =
            (float)(a->st[i] - ((double)a->xyz[0] * p->texMat[i][0] + (double)a->xyz[1] * p->texMat[i][1] +
                                (double)a->xyz[2] * p->texMat[i][2]));
    }

    double rowDot = (double)p->texMat[0][0] * p->texMat[1][0] + (double)p->texMat[0][1] * p->texMat[1][1] +
                    (double)p->texMat[0][2] * p->texMat[1][2];
    double st[2];
    MatrixTexCoords(p->texMat, a->xyz, st);
    LevelPrintf(PRINT_INFO, "Mat: [ %f %f %f %f ] [ %f %f %f %f ] Theta: %f (%f)\n", p->texMat[0][0],
                p->texMat[0][1], p->texMat[0][2], p->texMat[0][3], p->texMat[1][0], p->texMat[1][1],
                p->texMat[1][2], p->texMat[1][3], acos(rowDot) * RAD_TO_DEG,
                acos(DoubleDot(axis[0], axis[1])) * RAD_TO_DEG);
    LevelPrintf(PRINT_INFO, "XYZ: %f %f %f ST: %f %f ST(t): %f %f\n", a->xyz[0], a->xyz[1], a->xyz[2],
                a->st[0], a->st[1], st[0], st[1]);

    static const char names[3] = {'A', 'B', 'C'};
    for (int i = 0; i < 3; i++)
    {
        MatrixTexCoords(p->texMat, v[i]->xyz, st);
        // A check that only logs. The rows reproduce b and c exactly when the two axes are
        // perpendicular; a skewed mapping is reported but still used.
        if (fabs(st[0] - v[i]->st[0]) > 0.01 || fabs(st[1] - v[i]->st[1]) > 0.01)
            LevelPrintf(PRINT_INFO, "Bad texture matrix! (%c) (%f, %f) != (%f, %f)\n", names[i], st[0], st[1],
                        v[i]->st[0], v[i]->st[1]);
    }
    return true;
}

// Builds the volume swept from a triangle or quad along the projection by depth. Returns the new
// index, -1 for a wrong vertex count or degenerate shape, or -2 when the table is full.
int AddDecalProjector(const vec4_t projection, shader_info_t *shader, float depth, int count,
                      const bsp_draw_vert_t *const *v)
{
    if (count != 3 && count != 4)
        return -1;
    if (numProjectors >= MAX_PROJECTORS)
    {
        LevelPrintf(PRINT_INFO,
                    "WARNING: MAX_PROJECTORS (%d) exceeded, no more decal projectors available.\n",
                    MAX_PROJECTORS);
        return -2;
    }

    // The slot is claimed only by the increment at the end, so after a failure the next call
    // clears and reuses it.
    decal_projector_t *p = &projectors[numProjectors];
    memset(p, 0, sizeof(*p));
    p->shader = shader;
    // One front plane, one back plane and one side per edge: 5 for a triangle, 6 for a quad.
    p->numPlanes = count + 2;
    // A quad takes its mapping from its first three vertices alone.
    if (!DeriveDecalTextureMatrix(p, projection, v[0], v[1], v[2]))
        return -1;

    vec3_t deep[4];
    BoundsReset(p->mins, p->maxs);
    for (int i = 0; i < count; i++)
    {
        Vec3MA(v[i]->xyz, depth, projection, deep[i]);
        BoundsInclude(v[i]->xyz, p->mins, p->maxs);
        BoundsInclude(deep[i], p->mins, p->maxs);
    }
    Vec3Add(p->mins, p->maxs, p->center);
    Vec3Scale(p->center, 0.5f, p->center);
    vec3_t extent;
    Vec3Sub(p->maxs, p->center, extent);
    // Half the diagonal of the bounds, so a sphere around the center holds the whole volume.
    p->radius = Vec3Length(extent);
    p->radius2 = p->radius * p->radius;

    if (!PlaneOfTriangle(p->planes[0], v[0]->xyz, v[1]->xyz, v[2]->xyz))
        return -1;
    // The back plane is the front plane turned round and moved to pass through the first deep
    // vertex.
    Vec3Negate(p->planes[0], p->planes[1]);
    p->planes[1][3] = Vec3Dot(p->planes[1], deep[0]);
    // Each side plane runs through one edge of the shape and the deep copy of that edge's start.
    // The last edge wraps round to vertex 0.
    for (int i = 0; i < count; i++)
        if (!PlaneOfTriangle(p->planes[i + 2], v[(i + 1) % count]->xyz, v[i]->xyz, deep[i]))
            return -1;
    return numProjectors++;
}

// Restates a projector relative to origin. Planes and texture rows are turned by m, then their
// offsets are corrected so that distances and texture coordinates stay the same for the shifted
// point.
void RelocateDecalProjector(const float m[3][3], const vec3_t origin, decal_projector_t *out,
                            const decal_projector_t *in)
{
    auto rotate = [&](const float *n, float *rotated)
    {
        // A separate result, so that rotate would still work if n and rotated were the same array.
        vec3_t r;
        for (int i = 0; i < 3; i++)
            r[i] = m[i][0] * n[0] + m[i][1] * n[1] + m[i][2] * n[2];
        Vec3Copy(r, rotated);
    };
    out->shader = in->shader;
    out->numPlanes = in->numPlanes;
    out->radius = in->radius;
    out->radius2 = in->radius2;
    Vec3Sub(in->mins, origin, out->mins);
    Vec3Sub(in->maxs, origin, out->maxs);
    Vec3Sub(in->center, origin, out->center);
    for (int i = 0; i < in->numPlanes; i++)
    {
        rotate(in->planes[i], out->planes[i]);
        // With normal (1,0,0), distance 100 and origin (64,0,0) the new distance is 36.
        out->planes[i][3] = in->planes[i][3] - Vec3Dot(out->planes[i], origin);
    }
    for (int i = 0; i < 2; i++)
    {
        rotate(in->texMat[i], out->texMat[i]);
        // The sign is opposite to that of the planes, because here the offset is added to the dot
        // product, not subtracted from it.
        out->texMat[i][3] = in->texMat[i][3] + Vec3Dot(out->texMat[i], origin);
    }
}

// 255 at the front plane, falling to 0 at the back plane.
static uint8_t DecalAlpha(const decal_projector_t *p, const vec3_t point)
{
    // Inside the volume both distances are negative and sum to minus the depth. At depth 64, a
    // point 16 behind the front gives -48 and -16, so alpha is 255 * 48 / 64 = 191 after
    // truncation.
    float dBack = Vec3Dot(point, p->planes[1]) - p->planes[1][3];
    float dFront = Vec3Dot(point, p->planes[0]) - p->planes[0][3];
    float sum = dBack + dFront;
    if (sum == 0.0f || !std::isfinite(dBack / sum))
        return 255; // a volume without depth along the front normal: no fade to measure
    float alpha = 255.0f * dBack / sum;
    if (alpha <= 0.0f)
        return 0;
    if (alpha >= 255.0f)
        return 255;
    return (uint8_t)alpha;
}

// Cuts a copy of w to the volume and turns what remains into a decal surface. The caller keeps w,
// and the given surface supplies the properties the decal inherits.
void ClipDecalToWinding(const winding_t *w, const decal_projector_t *p, const map_draw_surf_t *surface)
{
    if (!w || w->numpoints < 3)
        return;
    vec4_t plane;
    // Slivers without a usable plane end here, so the callers need not filter their triangles.
    if (!PlaneOfTriangle(plane, w->p[0], w->p[1], w->p[2]))
        return;
    // Checked for each winding, since curved and triangle surfaces may have passed
    // SurfaceFacesProjector without a plane to test.
    if (Vec3Dot(plane, p->planes[0]) < DECAL_FACING_EPSILON)
        return;

    winding_t *clipped = DuplicateWinding(w);
    for (int i = 0; i < p->numPlanes && clipped; i++)
    {
        winding_t *front, *back;
        // The volume lies behind all of its planes, so the back piece is kept and the front piece
        // freed. A null back piece means the winding is wholly outside, which ends the loop.
        SplitWindingByPlane(clipped, p->planes[i], p->planes[i][3], DECAL_CLIP_EPSILON, &front, &back);
        FreeWinding(clipped);
        if (front)
            FreeWinding(front);
        clipped = back;
    }
    if (!clipped)
        return;
    if (clipped->numpoints < 3)
    {
        FreeWinding(clipped);
        return;
    }

    numDecalSurfaces++;
    map_draw_surf_t *ds = AllocDrawSurface(SURFACE_DECAL);
    // Shadow, fog and lightmap settings come from the surface underneath; only the shader comes
    // from the projector.
    ds->entityNum = surface->entityNum;
    ds->castShadows = surface->castShadows;
    ds->recvShadows = surface->recvShadows;
    ds->fogNum = surface->fogNum;
    ds->lightmapScale = surface->lightmapScale;
    ds->shader = p->shader;
    if (surface->planar && surface->planeNum >= 0)
    {
        // the piece lies on the surface's plane: filtering must keep it on the open side of that plane
        ds->planar = 1;
        ds->planeNum = surface->planeNum;
    }
    ds->numVerts = clipped->numpoints;
    ds->verts = (bsp_draw_vert_t *)safe_malloc(sizeof(bsp_draw_vert_t) * ds->numVerts);
    memset(ds->verts, 0, sizeof(bsp_draw_vert_t) * ds->numVerts);
    BoundsReset(ds->mins, ds->maxs); // classification has run: the emitter's fog look-up needs these
    for (int i = 0; i < ds->numVerts; i++)
    {
        bsp_draw_vert_t *dv = &ds->verts[i];
        Vec3Copy(clipped->p[i], dv->xyz);
        BoundsInclude(dv->xyz, ds->mins, ds->maxs);
        // All vertices get the flat normal of the winding, so a decal on a curve is faceted, one
        // piece per triangle.
        Vec3Copy(plane, dv->normal);
        double st[2];
        MatrixTexCoords(p->texMat, dv->xyz, st);
        dv->st[0] = (float)st[0];
        dv->st[1] = (float)st[1];
        uint8_t alpha = DecalAlpha(p, dv->xyz);
        // Each light style slot gets the same white, with the depth fade in alpha.
        for (int k = 0; k < BSP_LIGHT_STYLES; k++)
        {
            dv->color[k][0] = dv->color[k][1] = dv->color[k][2] = 255;
            dv->color[k][3] = alpha;
        }
    }
    FreeWinding(clipped);
}

// False when the planar surface faces away from the projector.
static bool SurfaceFacesProjector(const decal_projector_t *p, const map_draw_surf_t *surface)
{
    // Without a single plane nothing can be ruled out here; the test in ClipDecalToWinding decides
    // for each piece.
    if (!surface->planar || surface->planeNum < 0)
        return true;
    return Vec3Dot(mapplanes[surface->planeNum].normal, p->planes[0]) >= DECAL_FACING_EPSILON;
}

// Winding of three vertex positions.
static void ClipDecalToTriangle(const decal_projector_t *p, const map_draw_surf_t *surface, const float *a,
                                const float *b, const float *c)
{
    winding_t *w = AllocWinding(3);
    w->numpoints = 3;
    Vec3Copy(a, w->p[0]);
    Vec3Copy(b, w->p[1]);
    Vec3Copy(c, w->p[2]);
    ClipDecalToWinding(w, p, surface);
    FreeWinding(w);
}

// Calls cell with the two triangles of every grid cell, alternating the split diagonal.
template <typename cell_fn> static void ForEachGridTriangle(const patch_grid_t *grid, cell_fn cell)
{
    // A grid with fewer than two rows or columns has no cells, so the callback is never called.
    for (int y = 0; y + 1 < grid->height; y++)
        for (int x = 0; x + 1 < grid->width; x++)
        {
            const bsp_draw_vert_t *q[5];
            q[0] = &grid->verts[y * grid->width + x];
            q[1] = &grid->verts[(y + 1) * grid->width + x];
            q[2] = &grid->verts[(y + 1) * grid->width + x + 1];
            q[3] = &grid->verts[y * grid->width + x + 1];
            // The first corner is repeated because the second triangle reads q[r + 3], which is
            // q[4] when r is 1.
            q[4] = q[0];
            // Even cells are split between corners 0 and 2, odd cells between 1 and 3, so
            // neighbouring diagonals alternate.
            int r = (x + y) & 1;
            const bsp_draw_vert_t *first[3] = {q[r], q[r + 1], q[r + 2]};
            const bsp_draw_vert_t *second[3] = {q[r], q[r + 2], q[r + 3]};
            cell(first);
            cell(second);
        }
}

void DecalOntoFaceSurface(const decal_projector_t *p, map_draw_surf_t *surface)
{
    // Faces without a sideRef take no decals.
    if (!surface->sideRef || !SurfaceFacesProjector(p, surface))
        return;
    if (surface->numVerts >= MAX_POINTS_ON_WINDING)
    {
        // a ring grown past what a winding holds (T-junction fixing): its fan covers the same face
        for (int i = 1; i + 1 < surface->numVerts; i++)
            ClipDecalToTriangle(p, surface, surface->verts[0].xyz, surface->verts[i].xyz,
                                surface->verts[i + 1].xyz);
        return;
    }
    winding_t *w = WindingFromDrawSurf(surface);
    ClipDecalToWinding(w, p, surface);
    FreeWinding(w);
}

static void DecalOntoPatchSurface(const decal_projector_t *p, map_draw_surf_t *surface)
{
    if (!SurfaceFacesProjector(p, surface))
        return;
    patch_grid_t *control = PatchGridFromSurface(surface);
    if (!control)
        return;
    // The curve is flattened first, because clipping works on flat windings. Control mesh and grid
    // are both released here once used.
    patch_grid_t *grid = SubdivideMeshForCurve(control, surface->longestCurve);
    ReleaseMesh(control);
    ForEachGridTriangle(grid, [&](const bsp_draw_vert_t *const *t)
                        { ClipDecalToTriangle(p, surface, t[0]->xyz, t[1]->xyz, t[2]->xyz); });
    ReleaseMesh(grid);
}

static void DecalOntoTriangleSurface(const decal_projector_t *p, map_draw_surf_t *surface)
{
    // Plain triangle surfaces need a shader with shader text; the forced-meta and meta types pass
    // without it.
    if (surface->type == SURFACE_TRIANGLES && (!surface->shader || !surface->shader->shaderText))
        return;
    if (!SurfaceFacesProjector(p, surface))
        return;
    for (int i = 0; i + 2 < surface->numIndexes; i += 3)
    {
        const int *index = &surface->indexes[i];
        // A triangle with an index outside the vertex array is skipped alone, and the rest of the
        // surface is still tried.
        if (index[0] < 0 || index[1] < 0 || index[2] < 0 || index[0] >= surface->numVerts ||
            index[1] >= surface->numVerts || index[2] >= surface->numVerts)
            continue;
        ClipDecalToTriangle(p, surface, surface->verts[index[0]].xyz, surface->verts[index[1]].xyz,
                            surface->verts[index[2]].xyz);
    }
}

// Projectors of one patch of a decal entity; target is where the decal points.
static void ProjectorsForDecalPatch(const map_entity_t *entity, const map_entity_t *target,
                                    map_patch_t *patch)
{
    static const vec3_t zero = {0, 0, 0};
    vec3_t origin, targetOrigin;
    // An entity origin near zero says nothing about where the decal starts, so the middle of the
    // patch bounds stands in for it.
    if (VectorsNearlyEqual(entity->origin, zero))
    {
        Vec3Add(patch->eMins, patch->eMaxs, origin);
        Vec3Scale(origin, 0.5f, origin);
    }
    else
        Vec3Copy(entity->origin, origin);
    Vec3Copy(target->origin, targetOrigin);

    vec4_t projection;
    Vec3Sub(targetOrigin, origin, projection);
    // The distance to the target becomes the depth of the volume. From (0,0,64) to a target at
    // (0,0,0), the direction is (0,0,-1), the depth 64 and the plane distance -64.
    float depth = Vec3NormalizeInPlace(projection);
    projection[3] = Vec3Dot(projection, origin);
    // A target almost on top of the origin gives no usable direction, so the patch makes no
    // projectors.
    if (depth <= DECAL_MIN_DEPTH)
        return;

    patch_grid_t *grid = SubdivideMeshForCurve(&patch->mesh, patch->longestCurve);
    for (int i = 0; i < grid->width * grid->height; i++)
        Vec3Add(grid->verts[i].xyz, entity->origin, grid->verts[i].xyz);
    ForEachGridTriangle(grid, [&](const bsp_draw_vert_t *const *t)
                        { AddDecalProjector(projection, patch->shader, depth, 3, t); });
    ReleaseMesh(grid);
}

void ProcessDecals()
{
    LevelPrintf(PRINT_VERBOSE, "--- ProcessDecals ---\n");
    numProjectors = 0;
    numDecalSurfaces = 0;
    for (int i = 0; i < numEntities; i++)
    {
        map_entity_t *e = &entities[i];
        if (StrCaseCompare(EntityKeyValue(e, "classname"), "_decal"))
            continue;
        if (!e->patches)
        {
            LevelPrintf(PRINT_INFO, "WARNING: Decal entity without any patch meshes, ignoring.\n");
            ReleaseEntityPairs(e);
            continue;
        }
        // an empty name would match every entity without a "targetname" (the world first)
        const char *targetName = EntityKeyValue(e, "target");
        const map_entity_t *target = targetName[0] ? FindEntityByTargetname(targetName) : nullptr;
        if (!target)
        {
            LevelPrintf(PRINT_INFO, "WARNING: Decal entity without a valid target, ignoring.\n");
            continue;
        }
        while (map_patch_t *patch = e->patches)
        {
            // Unlinked before it is released, so the entity's list never points at a freed patch.
            // When the loop ends the entity has no patches left.
            e->patches = patch->next;
            ProjectorsForDecalPatch(e, target, patch);
            ReleaseMapPatch(patch);
        }
    }
    LevelPrintf(PRINT_VERBOSE, "%9d decal projectors\n", numProjectors);
}

// True when the surface can take no decal whatever the projector.
static bool SurfaceRefusesDecals(const map_draw_surf_t *surface)
{
    // Also turns away surfaces that have no vertices or no shader, so the routines for each type
    // run only on surfaces that have both.
    if (surface->numVerts <= 0 || !surface->shader)
        return true;
    return surface->shader->autosprite || (surface->shader->compileFlags & C_NOMARKS);
}

static bool ProjectorMissesSurface(const decal_projector_t *p, const map_draw_surf_t *surface)
{
    for (int k = 0; k < 3; k++)
        if (p->center[k] + p->radius <= surface->mins[k] || p->center[k] - p->radius >= surface->maxs[k])
            return true;
    return false;
}

void MakeEntityDecals(map_entity_t *entity)
{
    LevelPrintf(PRINT_VERBOSE, "--- MakeEntityDecals ---\n");
    double start = CurrentTimeSeconds();
    int lastTenth = -1;
    int lastSurface = numMapDrawSurfs; // the decals made here take no decals
    for (int i = 0; i < numProjectors; i++)
    {
        // Progress in tenths: with 25 projectors, 0 to 2 print as 0 and number 3 starts 1. Without
        // projectors the loop never runs, so nothing is divided by zero.
        int tenth = i * 10 / numProjectors;
        if (tenth != lastTenth)
        {
            lastTenth = tenth;
            LevelPrintf(PRINT_VERBOSE, "%d...", tenth);
        }
        decal_projector_t p;
        // Works on a shifted copy, since the table entry stays in world space for the models still
        // to come.
        RelocateDecalProjector(identityMatrix, entity->origin, &p, &projectors[i]);
        for (int j = entity->firstDrawSurf; j < lastSurface; j++)
        {
            map_draw_surf_t *ds = &mapDrawSurfs[j];
            if (SurfaceRefusesDecals(ds) || ProjectorMissesSurface(&p, ds))
                continue;
            switch (ds->type)
            {
            case SURFACE_FACE:
                DecalOntoFaceSurface(&p, ds);
                break;
            case SURFACE_PATCH:
                DecalOntoPatchSurface(&p, ds);
                break;
            case SURFACE_TRIANGLES:
            case SURFACE_FORCED_META:
            case SURFACE_META:
                DecalOntoTriangleSurface(&p, ds);
                break;
            // Other surface types take no decals.
            default:
                break;
            }
        }
    }
    LevelPrintf(PRINT_VERBOSE, " (%d)\n", (int)(CurrentTimeSeconds() - start));
    // Prints the total for all models so far, not just this one.
    LevelPrintf(PRINT_VERBOSE, "%9d decal surfaces\n", numDecalSurfaces);
}
