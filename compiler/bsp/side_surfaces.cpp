// Side and patch surfaces: culling hidden sides, visible hulls through the tree, face and patch draw
// surfaces.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "compiler/bsp/brushes.h"
#include "compiler/bsp/draw_surfaces.h"
#include "compiler/bsp/map_patches.h"
#include "compiler/bsp/map_reader.h"
#include "compiler/bsp/planes.h"
#include "compiler/core/common_lib.h"
#include "compiler/core/entities.h"
#include "compiler/core/game_profile.h"
#include "compiler/core/output.h"
#include "compiler/core/shaders.h"
#include "compiler/core/winding.h"

constexpr float CLIP_EPSILON = 0.1f; // side windings split by tree planes
constexpr float SUBDIVIDE_EPSILON = 0.1f;
constexpr float POINT_EPSILON = 0.1f;       // coincident side points
constexpr float SNAP_GRID = 8.0f;           // face vertices snap to 1/8 unit
constexpr float PATCH_NORMAL_BLEND = 0.75f; // curved normals replace flat ones when they differ this much
constexpr float PATCH_PLANAR_EPSILON = 0.001f;

// Totals for one CullSides run, which zeroes them first; SideInsideBrush and CullCoincidentSides
// add to them and they only feed the verbose log.
static int numHiddenFaces, numCoincidentFaces;

// Compares axis by axis, so the tolerance is a box and not a sphere; a difference of exactly
// POINT_EPSILON still counts as equal.
static bool PointsNearlyEqual(const vec3_t a, const vec3_t b)
{
    return fabsf(a[0] - b[0]) <= POINT_EPSILON && fabsf(a[1] - b[1]) <= POINT_EPSILON &&
           fabsf(a[2] - b[2]) <= POINT_EPSILON;
}

// Sides with such shaders are exempt from both culling tests: SideInsideBrush leaves them alone,
// and CullCoincidentSides skips the pair if either side has one.
static bool ShaderKeepsCoplanarFaces(const shader_info_t *si)
{
    return si->autosprite || si->polygonOffset;
}

// True when the side lies inside the brush (and is then culled); a side without winding or shader counts as
// inside.
static bool SideInsideBrush(brush_side_t *side, const map_brush_t *brush)
{
    // This early answer does not set the culled flag or raise the counter; only a side that passes
    // the whole test below is marked.
    if (!side->winding || !side->shaderInfo)
        return true;
    // A translucent brush hides nothing behind it, so no side can be culled by lying inside it.
    if (side->culled || (brush->compileFlags & C_TRANSLUCENT))
        return false;
    // The brush is the space behind all its planes, so one plane with the winding in front of it
    // or across it proves that part of the side sticks out. A winding lying on a plane passes,
    // which is how a face pressed flat against a neighbouring brush gets culled. A single nodraw
    // side on the brush is enough to stop it hiding anything.
    for (int i = 0; i < brush->numsides; i++)
    {
        if (brush->sides[i].compileFlags & C_NODRAW)
            return false;
        const map_plane_t *plane = &mapplanes[brush->sides[i].planenum];
        const int s = WindingSideOfPlane(side->winding, plane->normal, plane->dist);
        if (s == SIDE_FRONT || s == SIDE_CROSS)
            return false;
    }
    if (ShaderKeepsCoplanarFaces(side->shaderInfo))
        return false;
    side->culled = true;
    numHiddenFaces++;
    return true;
}

// True when the two sides' windings hold the same points in the same turn (either start).
static bool SidesCoincide(const brush_side_t *s1, const brush_side_t *s2)
{
    const winding_t *w1 = s1->winding, *w2 = s2->winding;
    const int n = w1->numpoints;
    if (n != w2->numpoints || n == 0)
        return false;
    // The two windings may start at different corners, so find the point of w2 that matches the
    // first point of w1; k is the shift between the two lists.
    int k = 0;
    for (; k < n; k++)
        if (VectorsNearlyEqual(w1->p[0], w2->p[k]))
            break;
    if (k == n)
        return false;
    // The second point of w1 decides which way to walk w2: forward when both windings turn the
    // same way, backward when they face each other, as the touching faces of two neighbouring
    // brushes do.
    int dir;
    if (PointsNearlyEqual(w1->p[1 % n], w2->p[(k + 1) % n]))
        dir = 1;
    else if (PointsNearlyEqual(w1->p[1 % n], w2->p[(k + n - 1) % n]))
        dir = -1;
    else
        return false;
    // The added n keeps the index positive when walking backward. With n = 4, k = 1, dir = -1 and
    // i = 2, the remainder is -1, and (-1 + 4) % 4 gives point 3.
    for (int i = 0; i < n; i++)
        if (!PointsNearlyEqual(w1->p[i], w2->p[((k + i * dir) % n + n) % n]))
            return false;
    return true;
}

// Handles faces that cover exactly the same polygon. It runs after the SideInsideBrush passes of
// CullBrushPair and reads the culled flags they left, so the order of those calls affects the
// result.
static void CullCoincidentSides(map_brush_t *b1, map_brush_t *b2)
{
    for (int i = 0; i < b1->numsides; i++)
    {
        brush_side_t *s1 = &b1->sides[i];
        if (!s1->winding || !s1->shaderInfo)
            continue;
        for (int j = 0; j < b2->numsides; j++)
        {
            brush_side_t *s2 = &b2->sides[j];
            if (!s2->winding || !s2->shaderInfo)
                continue;
            if (s1->winding->numpoints != s2->winding->numpoints || (s1->culled && s2->culled))
                continue;
            // Plane numbers come in pairs that differ only in the lowest bit, one for each facing,
            // so the shift lets faces on the same plane match whether they look the same way or at
            // each other. For example, 6 and 7 both give 3.
            if ((s1->planenum >> 1) != (s2->planenum >> 1))
                continue;
            if (ShaderKeepsCoplanarFaces(s1->shaderInfo) || ShaderKeepsCoplanarFaces(s2->shaderInfo))
                continue;
            if (!SidesCoincide(s1, s2))
                continue;
            // A side may be hidden only by a partner that is itself still drawn and opaque. With
            // two plain sides the earlier brush loses its side here, and the test below then sees
            // s1 culled and keeps s2, so one face of the pair survives. If s2 is translucent or
            // nodraw, s1 stays and can cull s2 instead.
            if (!s2->culled && !(s2->compileFlags & (C_TRANSLUCENT | C_NODRAW)))
            {
                s1->culled = true;
                numCoincidentFaces++;
            }
            if (!s1->culled && !(s1->compileFlags & (C_TRANSLUCENT | C_NODRAW)))
            {
                s2->culled = true;
                numCoincidentFaces++;
            }
        }
    }
}

// One pair of brushes, the first earlier in the entity's list.
static void CullBrushPair(map_brush_t *b1, map_brush_t *b2)
{
    if (b2->numsides < 1)
        return;
    // Brushes that share the same original are pieces of one brush, and pieces do not cull each
    // other's sides.
    if (b1->original && b1->original == b2->original)
        return;
    // Bounds that merely touch still count as overlapping, because touching brushes are exactly
    // the ones with faces to cull. This is also the only test on z, since the pair grid covers x
    // and y alone.
    bool overlap = true;
    for (int k = 0; k < 3; k++)
        if (b2->maxs[k] < b1->mins[k] || b2->mins[k] > b1->maxs[k])
            overlap = false;
    if (!overlap)
        return;
    for (int i = 0; i < b1->numsides; i++)
        SideInsideBrush(&b1->sides[i], b2);
    for (int i = 0; i < b2->numsides; i++)
        SideInsideBrush(&b2->sides[i], b1);
    CullCoincidentSides(b1, b2);
}

namespace
{
constexpr int MAX_CULL_GRID = 256;         // cells per axis of the pair grid
constexpr int MAX_CULL_BRUSH_CELLS = 1024; // a brush covering more is met by every brush

// Brushes filed under the cells over x and y that their bounds cover. Bounds that touch share a cell,
// so the pairs of a cell's brushes hold every pair that may overlap.
struct cull_grid_t
{
    // The grid is square, and the cell at column x and row y is cells[y * size[0] + x]. Each cell
    // holds indexes into the brush list in rising order, because BuildCullGrid files the brushes
    // in that order.
    double origin[2], cellSize[2];
    int size[2];
    std::vector<std::vector<int>> cells;
    std::vector<int> everywhere; // brushes of many cells, or bounds that are not finite
};
} // namespace

// Gives the inclusive range of cells under the brush's bounds. False means the brush is not
// handled by cells: its bounds are not finite, in which case lo and hi may be unset, or it covers
// more than MAX_CULL_BRUSH_CELLS. BuildCullGrid and CullSides must both use this function so that
// filing and lookup agree.
static bool CullGridRange(const cull_grid_t *grid, const map_brush_t *b, int lo[2], int hi[2])
{
    long long cells = 1;
    for (int k = 0; k < 2; k++)
    {
        if (!std::isfinite(b->mins[k]) || !std::isfinite(b->maxs[k]))
            return false;
        // monotonic in the coordinate, clamped to the grid: touching bounds meet in a cell
        double c0 = floor(((double)b->mins[k] - grid->origin[k]) / grid->cellSize[k]);
        // The far edge of the grid needs the clamp. With origin 0, four cells of 100 units and a
        // brush from 150 to 400, the floors are 1 and 4, and 4 is clamped to the last cell, 3.
        // Clamping happens while the value is still a double, so a huge coordinate cannot overflow
        // the cast to int.
        double c1 = floor(((double)b->maxs[k] - grid->origin[k]) / grid->cellSize[k]);
        lo[k] = (int)std::clamp(c0, 0.0, (double)(grid->size[k] - 1));
        hi[k] = (int)std::clamp(c1, 0.0, (double)(grid->size[k] - 1));
        cells *= hi[k] - lo[k] + 1;
    }
    return cells <= MAX_CULL_BRUSH_CELLS;
}

static void BuildCullGrid(cull_grid_t *grid, map_brush_t *const *brushes, int count)
{
    // Non-finite bounds are left out here, since one of them would ruin the origin and cell size
    // for all other brushes; CullGridRange later sends such brushes to the everywhere list.
    double lo[2] = {0, 0}, hi[2] = {0, 0};
    bool seen[2] = {false, false};
    for (int i = 0; i < count; i++)
        for (int k = 0; k < 2; k++)
        {
            const double mins = brushes[i]->mins[k], maxs = brushes[i]->maxs[k];
            if (!std::isfinite(mins) || !std::isfinite(maxs))
                continue;
            lo[k] = seen[k] ? std::min(lo[k], mins) : mins;
            hi[k] = seen[k] ? std::max(hi[k], maxs) : maxs;
            seen[k] = true;
        }
    // About as many cells as brushes, up to the limit: 10000 brushes give 100 by 100 cells. The
    // lower bound of 1 keeps the grid valid for an entity without brushes.
    const int side = std::clamp((int)sqrt((double)count), 1, MAX_CULL_GRID);
    for (int k = 0; k < 2; k++)
    {
        grid->origin[k] = lo[k];
        grid->size[k] = side;
        // When the brushes have no extent on an axis, a cell size of 1 avoids dividing by zero in
        // CullGridRange, and everything falls into cell 0.
        grid->cellSize[k] = hi[k] > lo[k] ? (hi[k] - lo[k]) / side : 1.0;
    }
    grid->cells.assign((size_t)side * side, std::vector<int>());
    for (int i = 0; i < count; i++)
    {
        int from[2], to[2];
        if (!CullGridRange(grid, brushes[i], from, to))
        {
            grid->everywhere.push_back(i);
            continue;
        }
        for (int y = from[1]; y <= to[1]; y++)
            for (int x = from[0]; x <= to[0]; x++)
                grid->cells[(size_t)y * side + x].push_back(i);
    }
}

// Marks the sides of one entity that other brushes of the same entity hide. Each pair of brushes
// is tested at most once, with the earlier one first; nothing is freed, only the culled flag is
// set, which DrawSurfaceForSide later checks.
void CullSides(map_entity_t *entity)
{
    LevelPrintf(PRINT_VERBOSE, "--- CullSides ---\n");
    numHiddenFaces = numCoincidentFaces = 0;
    // Walking every pair was quadratic in the brushes; the grid gives each brush the later brushes it
    // may touch, met in list order as before, so the culling is the same.
    std::vector<map_brush_t *> brushes;
    for (map_brush_t *b = entity->brushes; b; b = b->next)
        brushes.push_back(b);
    const int count = (int)brushes.size();
    cull_grid_t grid;
    BuildCullGrid(&grid, brushes.data(), count);
    std::vector<int> later;
    for (int i = 0; i < count; i++)
    {
        map_brush_t *b1 = brushes[i];
        if (b1->numsides < 1)
            continue;
        later.clear();
        int from[2], to[2];
        // A brush outside the cell scheme has no usable range, so it is paired with every later
        // brush; CullBrushPair's bounds test then drops those that are apart.
        if (!CullGridRange(&grid, b1, from, to))
            for (int j = i + 1; j < count; j++)
                later.push_back(j);
        else
        {
            for (int y = from[1]; y <= to[1]; y++)
                for (int x = from[0]; x <= to[0]; x++)
                    for (int j : grid.cells[(size_t)y * grid.size[0] + x])
                        if (j > i)
                            later.push_back(j);
            // The everywhere brushes were filed in no cell, so a brush found through cells has to
            // be given them separately or those pairs would be lost.
            for (int j : grid.everywhere)
                if (j > i)
                    later.push_back(j);
            // Two brushes sharing several cells are found once per cell, so duplicates must go.
            // The sorting is needed for more than std::unique: which of two coincident sides
            // survives depends on the flags left by earlier pairs, so the list order must be kept.
            std::sort(later.begin(), later.end());
            later.erase(std::unique(later.begin(), later.end()), later.end());
        }
        for (int j : later)
            CullBrushPair(b1, brushes[j]);
    }
    LevelPrintf(PRINT_VERBOSE, "%9d hidden faces culled\n", numHiddenFaces);
    LevelPrintf(PRINT_VERBOSE, "%9d coincident faces culled\n", numCoincidentFaces);
}

// Adds the parts of the winding that reach open leaves to the side's visible hull; the winding is consumed.
static void ClipSideWindingIntoTree_r(winding_t *winding, brush_side_t *side, tree_node_t *node)
{
    if (!winding)
        return;
    // A leaf. Parts that end in opaque leaves are dropped, so a side wholly inside solid space
    // ends with no visible hull and gets no surface.
    if (node->planenum == -1)
    {
        if (!node->opaque)
            GrowConvexHull(winding, &side->visibleHull, mapplanes[side->planenum].normal);
        FreeWinding(winding);
        return;
    }
    // A side lying on the node's plane is not split, since rounding could send it to either child.
    // It goes to the child its normal points into: the front child here, the back child in the
    // next test, where the planes face opposite ways.
    if (side->planenum == node->planenum)
    {
        ClipSideWindingIntoTree_r(winding, side, node->children[0]);
        return;
    }
    if (side->planenum == (node->planenum ^ 1))
    {
        ClipSideWindingIntoTree_r(winding, side, node->children[1]);
        return;
    }
    const map_plane_t *plane = &mapplanes[node->planenum];
    winding_t *front, *back;
    // Either half may come back null when the winding lies wholly on one side; the null test at
    // the top of the function ends that branch.
    SplitWindingByPlane(winding, plane->normal, plane->dist, CLIP_EPSILON, &front, &back);
    FreeWinding(winding);
    ClipSideWindingIntoTree_r(front, side, node->children[0]);
    ClipSideWindingIntoTree_r(back, side, node->children[1]);
}

// Turns an entity's brush sides into face surfaces. Culling has to come first because
// DrawSurfaceForSide skips culled sides, and the tree's leaves must already have their opaque
// flags, since those decide what each visible hull contains.
void ClipSidesIntoTree(map_entity_t *entity, bsp_tree_t *tree)
{
    CullSides(entity);
    LevelPrintf(PRINT_VERBOSE, "--- ClipSidesIntoTree ---\n");
    for (map_brush_t *b = entity->brushes; b; b = b->next)
        for (int i = 0; i < b->numsides; i++)
        {
            brush_side_t *side = &b->sides[i];
            if (!side->winding)
                continue;
            // The hull is grown piece by piece, so one left from an earlier run must be released
            // first or the new pieces would be added to it.
            if (side->visibleHull)
            {
                FreeWinding(side->visibleHull);
                side->visibleHull = nullptr;
            }
            // The recursion frees the winding it is given, so it gets a copy and side->winding
            // stays usable below.
            ClipSideWindingIntoTree_r(DuplicateWinding(side->winding), side, tree->headnode);
            shader_info_t *si = side->shaderInfo;
            if (!side->visibleHull || !si)
                continue;
            // Nodraw shaders make no surface, with two exceptions: an indexed shader is only a
            // placeholder until DrawSurfaceForSide picks the real one, and a fog shader needs its
            // faces.
            if ((si->compileFlags & C_NODRAW) && !si->indexed && !(si->compileFlags & C_FOG))
                continue;
            // Autosprite and noClip shaders keep the whole side; the others are cut down to the
            // hull of what open leaves can see.
            const winding_t *w = (si->autosprite || si->noClip) ? side->winding : side->visibleHull;
            DrawSurfaceForSide(entity, b, side, w);

            if (si->compileFlags & C_FOG)
            {
                // Fog faces are seen from inside too: the same face, turned around.
                brush_side_t flipped = *side;
                // Both the plane and the winding have to be turned: DrawSurfaceForSide takes the
                // normal from planenum and the vertex order from the winding. The copy still
                // shares the original side's pointers, so only the new winding is freed here.
                flipped.planenum = side->planenum ^ 1;
                flipped.winding = FlipWindingOrder(w);
                map_draw_surf_t *ds = DrawSurfaceForSide(entity, b, &flipped, flipped.winding);
                if (ds && ds->sideRef)
                    ds->sideRef->side = side; // the stand-in side lives only during this call
                FreeWinding(flipped.winding);
            }
        }
}

// Rows run downward from the maximum y. With y bounds 0 to 512 and a height of 256, a point at y =
// 384 reads row (512 - 384) / 512 * 256 = 64. Points outside the area are clamped to the nearest
// edge pixel, and a point on the far edge, which would give column w, reads w - 1.
int IndexMapValueAt(const index_map_t *im, const vec3_t mins, const vec3_t maxs, const vec3_t point)
{
    // A flat area on an axis reads the first column or row.
    const float spanX = maxs[0] - mins[0], spanY = maxs[1] - mins[1];
    float fx = spanX != 0.0f ? (point[0] - mins[0]) / spanX * (float)im->w : 0.0f;
    float fy = spanY != 0.0f ? (maxs[1] - point[1]) / spanY * (float)im->h : 0.0f;
    if (!(fx >= 0.0f))
        fx = 0.0f; // also NaN
    if (fx > (float)(im->w - 1))
        fx = (float)(im->w - 1);
    if (!(fy >= 0.0f))
        fy = 0.0f;
    if (fy > (float)(im->h - 1))
        fy = (float)(im->h - 1);
    return im->pixels[(int)fy * im->w + (int)fx];
}

// Picks the shader for the lowest and highest index among the vertices, and rewrites the array in
// place into blend alphas. Indexes 1, 3, 3 choose the name ending in "_1to3" and become 0, 255,
// 255; if all are equal, the name has a single number and every alpha is 255. Callers must read
// the height offsets before this call, because the original indexes are gone afterwards.
shader_info_t *ShaderForIndexRange(shader_info_t *shader, const index_map_t *im, int count, uint8_t *indexes)
{
    if (!im || count <= 0 || !indexes)
        return ShaderInfoForName("default");
    int minIndex = indexes[0], maxIndex = indexes[0];
    for (int i = 1; i < count; i++)
    {
        if (indexes[i] < minIndex)
            minIndex = indexes[i];
        if (indexes[i] > maxIndex)
            maxIndex = indexes[i];
    }
    for (int i = 0; i < count; i++)
        indexes[i] = indexes[i] == maxIndex ? 255 : 0;

    char name[MAX_SHADER_NAME * 2];
    if (minIndex == maxIndex)
        snprintf(name, sizeof(name), "textures/%s_%d", im->shader, maxIndex);
    else
        snprintf(name, sizeof(name), "textures/%s_%dto%d", im->shader, minIndex, maxIndex);
    shader_info_t *si = ShaderInfoForName(name);
    if (!shader || si == shader)
        return si;

    // The found shader takes over settings from the indexed placeholder. The flags are only ever
    // switched on, and the angle, projection and lightmap axis are copied only where it has none
    // of its own. This writes to the looked-up record itself.
    if (shader->globalTexture)
        si->globalTexture = 1;
    if (shader->forceMeta)
        si->forceMeta = 1;
    if (shader->nonplanar)
        si->nonplanar = 1;
    if (si->shadeAngleDegrees == 0.0f)
        si->shadeAngleDegrees = shader->shadeAngleDegrees;
    if (shader->tcGen && !si->tcGen)
    {
        si->tcGen = 1;
        Vec3Copy(shader->vecs[0], si->vecs[0]);
        Vec3Copy(shader->vecs[1], si->vecs[1]);
    }
    if (Vec3Length(shader->lightmapAxis) > 0.0f && Vec3Length(si->lightmapAxis) <= 0.0f)
        Vec3Copy(shader->lightmapAxis, si->lightmapAxis);
    return si;
}

// The type-10 surface of a shader (the first one with that shader, else a new one).
static map_draw_surf_t *ShaderOnlySurface(const char *shaderName)
{
    shader_info_t *si = ShaderInfoForName(shaderName);
    // The shader alone decides the match, so repeated calls for the same sky image add no further
    // surfaces.
    for (int i = 0; i < numMapDrawSurfs; i++)
        if (mapDrawSurfs[i].shader == si)
            return &mapDrawSurfs[i];
    map_draw_surf_t *ds = AllocDrawSurface(SURFACE_SHADER);
    ds->entityNum = 0;
    ds->shader = si;
    return ds;
}

// Old-form texture vectors divide by the texture size; a zero size leaves the coordinate unscaled.
static float TextureSizeOrOne(int size)
{
    return size != 0 ? (float)size : 1.0f;
}

// Sets st from dv->xyz, which must already hold the final position. The order of the cases
// matters: flat shading overrides everything, then a shader's own projection, then the texture
// data of the map format. Adding the entity origin puts the projection in world space.
static void SideTexCoords(const map_entity_t *entity, const brush_side_t *side, const shader_info_t *si,
                          const vec3_t normal, bsp_draw_vert_t *dv)
{
    vec3_t translated;
    Vec3Add(dv->xyz, entity->origin, translated);
    if (flatShade)
    {
        dv->st[0] = si->stFlat[0];
        dv->st[1] = si->stFlat[1];
    }
    else if (si->tcGen)
    {
        dv->st[0] = Vec3Dot(si->vecs[0], translated);
        dv->st[1] = Vec3Dot(si->vecs[1], translated);
    }
    else if (mapBrushFormat != BRUSH_FORMAT_PRIMITIVES)
    {
        // Projection plus shift, divided by the texture size: a projection of 100 with shift 28 on
        // a texture 128 wide gives 1.0.
        dv->st[0] =
            (Vec3Dot(translated, side->vecs[0]) + side->vecs[0][3]) / TextureSizeOrOne(si->shaderWidth);
        dv->st[1] =
            (Vec3Dot(translated, side->vecs[1]) + side->vecs[1][3]) / TextureSizeOrOne(si->shaderHeight);
    }
    else
    {
        // The primitives format stores a 2 by 3 matrix that applies to coordinates on two axes
        // derived from the face normal, and its result is used without dividing by the texture
        // size.
        vec3_t direction, texX, texY;
        Vec3Copy(normal, direction);
        AxesFromDirection(direction, texX, texY);
        const float x = Vec3Dot(translated, texX), y = Vec3Dot(translated, texY);
        dv->st[0] = side->texMat[0][0] * x + side->texMat[0][1] * y + side->texMat[0][2];
        dv->st[1] = side->texMat[1][0] * x + side->texMat[1][1] * y + side->texMat[1][2];
    }
}

// Every colour set white with the alpha given.
static void SetVertexColors(bsp_draw_vert_t *dv, uint8_t alpha)
{
    for (int k = 0; k < BSP_LIGHT_STYLES; k++)
    {
        dv->color[k][0] = dv->color[k][1] = dv->color[k][2] = 255;
        dv->color[k][3] = alpha;
    }
}

// Builds one planar face surface from a winding, which stays the caller's. Null means the side was
// culled, so callers must check. The fog number starts at -1, and SubdivideFace_r puts the earlier
// number back on its pieces.
map_draw_surf_t *DrawSurfaceForSide(map_entity_t *entity, map_brush_t *brush, brush_side_t *side,
                                    const winding_t *w)
{
    if (side->culled)
        return nullptr;
    // The index and offset arrays below have this fixed size, so a larger winding must stop here.
    if (w->numpoints > MAX_POINTS_ON_WINDING)
        FatalError("DrawSurfaceForSide: w->numpoints = %d (> %d)", w->numpoints, MAX_POINTS_ON_WINDING);

    shader_info_t *si = side->shaderInfo;
    const index_map_t *im = (si && si->indexed) ? brush->im : nullptr;
    uint8_t indexes[MAX_POINTS_ON_WINDING];
    float offsets[MAX_POINTS_ON_WINDING];
    if (im)
    {
        for (int i = 0; i < w->numpoints; i++)
        {
            // The offset has to be fetched now, while indexes[i] is still a map index;
            // ShaderForIndexRange below turns the array into alphas.
            indexes[i] = (uint8_t)IndexMapValueAt(im, brush->eMins, brush->eMaxs, w->p[i]);
            offsets[i] = im->offsets[indexes[i]];
        }
        si = ShaderForIndexRange(si, im, w->numpoints, indexes);
    }

    if (skyFixHack && si && si->skyParmsImageBase[0])
    {
        static const char *const suffixes[6] = {"_lf", "_rt", "_ft", "_bk", "_up", "_dn"};
        for (const char *suffix : suffixes)
        {
            char name[MAX_SHADER_NAME * 2];
            snprintf(name, sizeof(name), "%s%s", si->skyParmsImageBase, suffix);
            ShaderOnlySurface(name);
        }
    }

    const map_plane_t *plane = &mapplanes[side->planenum];
    map_draw_surf_t *ds = AllocDrawSurface(SURFACE_FACE);
    ds->entityNum = brush->entityNum;
    ds->castShadows = brush->castShadows;
    ds->recvShadows = brush->recvShadows;
    ds->celShader = brush->celShader;
    ds->lightmapScale = brush->lightmapScale;
    ds->planar = 1;
    ds->planeNum = side->planenum;
    Vec3Copy(plane->normal, ds->lightmapVecs[2]);
    ds->shader = si;
    ds->mapBrush = brush;
    ds->sideRef = PrependSideReference(side, nullptr);
    ds->fogNum = -1;
    ds->numVerts = w->numpoints;
    // At least one vertex is allocated, so an empty winding does not ask for zero bytes.
    ds->verts =
        (bsp_draw_vert_t *)safe_malloc(sizeof(bsp_draw_vert_t) * (size_t)(w->numpoints ? w->numpoints : 1));
    memset(ds->verts, 0, sizeof(bsp_draw_vert_t) * (size_t)w->numpoints);

    for (int i = 0; i < w->numpoints; i++)
    {
        bsp_draw_vert_t *dv = &ds->verts[i];
        Vec3Copy(w->p[i], dv->xyz);
        if (im)
            dv->xyz[2] += offsets[i];
        // Rounds to the nearest eighth: 10.3 becomes floor(82.4 + 0.5) / 8 = 10.25. This comes
        // after the height offset and before the texture coordinates, so these match the position
        // actually stored.
        for (int k = 0; k < 3; k++)
            dv->xyz[k] = floorf(dv->xyz[k] * SNAP_GRID + 0.5f) / SNAP_GRID;
        if (si)
            SideTexCoords(entity, side, si, plane->normal, dv);
        Vec3Copy(plane->normal, dv->normal);
        SetVertexColors(dv, im ? indexes[i] : 255);
    }
    return ds;
}

// Splits the winding at multiples of size on x, y and z and makes a face surface of each piece
// with the fog number; the winding is consumed.
static void SubdivideFace_r(map_entity_t *entity, map_brush_t *brush, brush_side_t *side, winding_t *w,
                            int fogNum, float size)
{
    if (!w)
        return;
    if (w->numpoints < 3)
        FatalError("SubdivideFace_r: Bad w->numpoints (%d < 3)", w->numpoints);

    vec3_t mins, maxs;
    BoundsReset(mins, maxs);
    for (int i = 0; i < w->numpoints; i++)
        BoundsInclude(w->p[i], mins, maxs);

    // Cuts fall on multiples of size in map space, not at distances from the face's own corner.
    // With size 64 and x from 10 to 150, the grid range is 0 to 192, so the first cut is at 64.
    // The negative normal makes the low part, 10 to 64, the front piece; the back piece is cut
    // again at 128 by the recursion.
    for (int axis = 0; axis < 3; axis++)
    {
        const float subFloor = (float)(int)(floorf(mins[axis] / size) * size);
        const float subCeil = (float)(int)(ceilf(maxs[axis] / size) * size);
        if (subCeil - subFloor <= size)
            continue;
        vec3_t normal = {0, 0, 0};
        normal[axis] = -1.0f;
        const float dist = -(subFloor + size);
        winding_t *front, *back;
        SplitWindingByPlane(w, normal, dist, SUBDIVIDE_EPSILON, &front, &back);
        FreeWinding(w);
        if (front && back)
        {
            SubdivideFace_r(entity, brush, side, front, fogNum, size);
            SubdivideFace_r(entity, brush, side, back, fogNum, size);
            return;
        }
        // A face that crosses the cut by less than the epsilon is not really divided. The
        // surviving piece replaces w, and the loop moves on to the next axis, so this cannot
        // recurse forever.
        w = front ? front : back;
        if (!w)
            return;
    }

    map_draw_surf_t *ds = DrawSurfaceForSide(entity, brush, side, w);
    if (ds)
        ds->fogNum = fogNum;
    FreeWinding(w);
}

// Piece size for a surface whose texture range exceeds the -texrange limit.
static float TextureRangeSubdivision(const map_draw_surf_t *ds)
{
    // Uses the texture range and bounds already stored in the surface, so SubdivideFaceSurfaces
    // calls ClassifyDrawSurfaces and ComputeSurfaceTextureRange first. A zero result means no
    // cutting is needed.
    const int range = ds->texRange[0] > ds->texRange[1] ? ds->texRange[0] : ds->texRange[1];
    if (range <= 0)
        return 0.0f;
    float extent = ds->maxs[0] - ds->mins[0];
    for (int k = 1; k < 3; k++)
        if (ds->maxs[k] - ds->mins[k] > extent)
            extent = ds->maxs[k] - ds->mins[k];
    // Scales the longest side by limit over range and rounds up to an even number. With extent
    // 1024, range 2040 and limit 512 this is 2 * ceil(128.5) = 258. The loop then moves a size
    // within 4 units of the limit or a simple fraction of it onto that value, here 512 / 2 = 256.
    float size = 2.0f * ceilf(extent / (float)range * (float)texRangeLimit * 0.5f);
    for (int i = 1; i < 8; i++)
    {
        const float candidate = ceilf((float)texRangeLimit / (float)i);
        if (fabsf(size - candidate) <= 4.0f)
        {
            size = candidate;
            break;
        }
    }
    return size;
}

// Replaces each large face surface of the entity by smaller pieces, which are appended to the
// surface list while the original is cleared.
void SubdivideFaceSurfaces(map_entity_t *entity, bsp_tree_t *)
{
    LevelPrintf(PRINT_VERBOSE, "--- SubdivideFaceSurfaces ---\n");
    // The pieces appended on the way are not looked at again.
    const int numBaseSurfaces = numMapDrawSurfs;
    for (int i = entity->firstDrawSurf; i < numBaseSurfaces; i++)
    {
        map_draw_surf_t *ds = &mapDrawSurfs[i];
        if (ds->type != SURFACE_FACE || !ds->mapBrush || !ds->sideRef || !ds->sideRef->side || !ds->shader)
            continue;
        const shader_info_t *si = ds->shader;
        if (si->compileFlags & C_SKY)
            continue;
        ClassifyDrawSurfaces(1, ds);
        // If the texture range fits, the shader's own subdivision is the only limit; otherwise the
        // smaller of the two sizes wins. A result below 1 leaves the face whole, which covers
        // shaders without a subdivision size.
        float size = ComputeSurfaceTextureRange(ds) ? si->subdivisions : TextureRangeSubdivision(ds);
        if (si->subdivisions > 0.0f && si->subdivisions < size)
            size = si->subdivisions;
        if (size < 1.0f)
            continue;
        // Everything the pieces need is read out before ClearDrawSurface wipes the record.
        // SubdivideFace_r then consumes the winding.
        map_brush_t *brush = ds->mapBrush;
        brush_side_t *side = ds->sideRef->side;
        const int fogNum = ds->fogNum;
        winding_t *w = WindingFromDrawSurf(ds);
        ClearDrawSurface(ds);
        SubdivideFace_r(entity, brush, side, w, fogNum, size);
    }
}

// Makes a patch surface from the given grid, or from the patch's own mesh when grid is null. The
// vertices are copied into the surface, but the normals computed on the way are also written into
// the grid passed in. A patch without vertices or shader gives null.
map_draw_surf_t *DrawSurfaceForPatch(map_entity_t *entity, map_patch_t *patch, patch_grid_t *grid)
{
    if (!grid)
        grid = &patch->mesh;
    shader_info_t *si = patch->shader;
    if (!grid->verts || !si)
        return nullptr;
    const int numVerts = grid->width * grid->height;

    // Flat normals from the control points, replaced by the curve's where they differ a lot
    // (degenerate or folded edges).
    patch_grid_t *copy = DuplicatePatchGrid(grid);
    ComputeGridNormals(copy->width, copy->height, copy->verts);
    for (int i = 0; i < numVerts; i++)
        Vec3Copy(copy->verts[i].normal, grid->verts[i].normal);
    // The copy is moved onto the curve and its normals are taken again, while the grid's positions
    // stay untouched. A dot product below 0.75 means the two normals are more than about 41
    // degrees apart.
    PlaceMeshOnCurve(copy->width, copy->height, copy->verts);
    ComputeGridNormals(copy->width, copy->height, copy->verts);
    for (int i = 0; i < numVerts; i++)
        if (Vec3Dot(copy->verts[i].normal, grid->verts[i].normal) < PATCH_NORMAL_BLEND)
            Vec3Copy(copy->verts[i].normal, grid->verts[i].normal);
    ReleaseMesh(copy);

    const index_map_t *im = (si->indexed && patch->indexMap) ? patch->indexMap : nullptr;
    uint8_t *indexes = nullptr;
    if (im)
    {
        indexes = (uint8_t *)safe_malloc((size_t)numVerts);
        for (int i = 0; i < numVerts; i++)
            indexes[i] = (uint8_t)IndexMapValueAt(im, patch->eMins, patch->eMaxs, grid->verts[i].xyz);
    }
    float *offsets = nullptr;
    if (im)
    {
        // As with faces, the offsets are read before ShaderForIndexRange overwrites the indexes
        // with alphas.
        offsets = (float *)safe_malloc(sizeof(float) * (size_t)numVerts);
        for (int i = 0; i < numVerts; i++)
            offsets[i] = im->offsets[indexes[i]];
        si = ShaderForIndexRange(si, im, numVerts, indexes);
    }

    map_draw_surf_t *ds = AllocDrawSurface(SURFACE_PATCH);
    ds->entityNum = patch->entityNum;
    ds->castShadows = patch->castShadows;
    ds->recvShadows = patch->recvShadows;
    ds->shader = si;
    ds->mapPatch = patch;
    ds->lightmapScale = patch->lightmapScale;
    ds->patchWidth = grid->width;
    ds->patchHeight = grid->height;
    ds->numVerts = numVerts;
    ds->verts = (bsp_draw_vert_t *)safe_malloc(sizeof(bsp_draw_vert_t) * (size_t)numVerts);
    memcpy(ds->verts, grid->verts, sizeof(bsp_draw_vert_t) * (size_t)numVerts);
    ds->fogNum = -1;
    ds->planeNum = -1;
    ds->longestCurve = patch->longestCurve;
    ds->maxIterations = patch->maxIterations;
    ds->celShader = patch->celShader;

    // The patch is flat when every vertex has nearly the first vertex's normal and lies within
    // PATCH_PLANAR_EPSILON of the plane through that vertex; the loop stops at the first one that
    // fails.
    vec3_t normal;
    Vec3Copy(ds->verts[0].normal, normal);
    const float dist = Vec3Dot(normal, ds->verts[0].xyz);
    if (Vec3Length(normal) < 0.001f)
        InfoPrintf("BOGUS ");
    bool planar = true;
    for (int i = 1; i < numVerts && planar; i++)
        if (!VectorsNearlyEqual(ds->verts[i].normal, normal) ||
            fabsf(Vec3Dot(ds->verts[i].xyz, normal) - dist) > PATCH_PLANAR_EPSILON)
            planar = false;
    if (planar)
    {
        vec3_t snapped, point;
        Vec3Copy(normal, snapped);
        Vec3Copy(ds->verts[0].xyz, point);
        // A flat patch gets a real map plane, and its normals are replaced by that plane's, so
        // small differences between vertices disappear. Curved patches keep planeNum at -1.
        ds->planeNum = LookupMapPlane(snapped, dist, 1, &point);
        const float *planeNormal = mapplanes[ds->planeNum].normal;
        Vec3Copy(planeNormal, ds->lightmapVecs[2]);
        for (int i = 0; i < numVerts; i++)
            Vec3Copy(planeNormal, ds->verts[i].normal);
    }

    // Without flat shading or a shader projection, the coordinates copied from the grid stay as
    // they are. The height offset is added last, so projected coordinates come from the position
    // before it.
    for (int i = 0; i < numVerts; i++)
    {
        bsp_draw_vert_t *dv = &ds->verts[i];
        if (flatShade)
        {
            dv->st[0] = si->stFlat[0];
            dv->st[1] = si->stFlat[1];
        }
        else if (si->tcGen)
        {
            vec3_t translated;
            Vec3Add(dv->xyz, entity->origin, translated);
            dv->st[0] = Vec3Dot(si->vecs[0], translated);
            dv->st[1] = Vec3Dot(si->vecs[1], translated);
        }
        SetVertexColors(dv, im ? indexes[i] : 255);
        if (im)
            dv->xyz[2] += offsets[i];
    }
    // Both pointers are still null when there is no index map, and free accepts that.
    free(indexes);
    free(offsets);
    return ds;
}
