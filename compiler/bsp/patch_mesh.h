// Patch control grids: copying, transposing, normals, curve placement, subdivision, straight-row removal and
// plane splits.
#pragma once
#include "common/bsp_format.h"
#include "compiler/core/kmath.h"

constexpr int MAX_PATCH_SIZE = 32;     // control points per side of a grid read from the map
constexpr int MAX_EXPANDED_AXIS = 128; // points per side of a working subdivision grid

struct map_draw_surf_t;

// width points per row, height rows; the point at column x, row y is verts[y * width + x].
// The grid owns its vertex array.
struct patch_grid_t
{
    int width;
    int height;
    bsp_draw_vert_t *verts;
};

// Half-way vertex (colours (a + b) >> 1; normal averaged, a's when the average is zero).
void MidpointDrawVert(const bsp_draw_vert_t *a, const bsp_draw_vert_t *b, bsp_draw_vert_t *out);
// Vertex at fraction t from a to b (colours truncated; normal interpolated, a's when zero).
void BlendDrawVert(const bsp_draw_vert_t *a, const bsp_draw_vert_t *b, float t, bsp_draw_vert_t *out);

// New grid of the given size with cleared vertices; release with ReleaseMesh.
patch_grid_t *AllocPatchGrid(int width, int height);
// Copy with its own vertices.
patch_grid_t *DuplicatePatchGrid(const patch_grid_t *grid);
// Frees the vertices and the record (null is fine).
void ReleaseMesh(patch_grid_t *grid);
// Transposed copy; the input is released.
patch_grid_t *TransposePatchGrid(patch_grid_t *grid);
// Reverses the point order of every row in place.
void ReverseGridRows(patch_grid_t *grid);

// Writes every vertex normal from the neighbouring points (rows and columns wrap when their ends meet).
void ComputeGridNormals(int width, int height, bsp_draw_vert_t *verts);
// Moves the odd rows and columns onto the quadratic curves of their neighbours.
void PlaceMeshOnCurve(int width, int height, bsp_draw_vert_t *verts);
// Level 0..3: the first l of 0, 1, 2 with length <= (int)(subdivisions * 16 * 2^l), else 3.
int CurveSubdivisionLevel(float length, float subdivisions);
// Grid subdivided levels times across and down (at most MAX_EXPANDED_AXIS points per side); new grid.
patch_grid_t *SubdivideMeshFixed(int width, int height, const bsp_draw_vert_t *verts, int levels);
// Grid subdivided until every control triple is within maxError of its curve and no span exceeds maxSpan; new
// grid.
patch_grid_t *SubdivideMeshByError(int width, int height, const bsp_draw_vert_t *verts, float maxError,
                                   float maxSpan);
// The grid as patches are drawn: subdivided by the level of the longest curve and the patch subdivision
// setting, placed on the curve, straight rows removed; new grid.
patch_grid_t *SubdivideMeshForCurve(const patch_grid_t *mesh, float longestCurve);
// New grid without the inner columns and rows that lie within 0.1 of the line through their neighbours.
patch_grid_t *RemoveCollinearMeshRows(const patch_grid_t *grid);
// Grid of a patch draw surface's control points (copied).
patch_grid_t *PatchGridFromSurface(const map_draw_surf_t *surface);
// Cuts the grid at the plane into the parts in front and behind (either may be null); the input
// grid is consumed (it becomes one of the results or is released). "MAX_PATCH_SIZE after split" is fatal.
void SplitPatchGridByPlane(patch_grid_t *grid, const vec3_t normal, vec_t dist, patch_grid_t **front,
                           patch_grid_t **back);
