// Patch control grids: copying, transposing, normals, curve placement, subdivision, straight-row removal and
// plane splits.
#include "compiler/bsp/patch_mesh.h"

#include <cstdlib>
#include <cstring>

#include "compiler/bsp/draw_surfaces.h"
#include "compiler/core/common_lib.h"
#include "compiler/core/modes.h"
#include "compiler/core/output.h"

// Works on rectangular grids of draw vertices stored row by row, with column x of row y at y *
// width + x. SubdivideMeshForCurve shows the main path: control points are subdivided, moved onto
// the curve, and rid of straight columns and rows. Those steps run in an expanded_grid_t by a
// routine that handles columns only, with a transpose before and after the second run to cover
// rows. Grids returned belong to the caller and go to ReleaseMesh, while TransposePatchGrid and
// SplitPatchGridByPlane take over the grid they are given.
constexpr float WRAP_TOLERANCE = 1.0f;    // row or column ends this close make the grid wrap
constexpr float COLLINEAR_EPSILON = 0.1f; // inner rows closer to their neighbours' line are removed
constexpr float SPLIT_EPSILON = 0.1f;     // points within this of a split plane count as on it

// Applies f to each float field group of two vertices (position, texture, four lightmap pairs).
template <typename F>
static void ForEachCoordinate(const bsp_draw_vert_t *a, const bsp_draw_vert_t *b, bsp_draw_vert_t *out, F f)
{
    // Normals and colours are left out because they need normalising and integer arithmetic, which
    // callers do themselves.
    for (int i = 0; i < 3; i++)
        out->xyz[i] = f(a->xyz[i], b->xyz[i]);
    for (int i = 0; i < 2; i++)
        out->st[i] = f(a->st[i], b->st[i]);
    for (int k = 0; k < BSP_LIGHT_STYLES; k++)
        for (int i = 0; i < 2; i++)
            out->lightmap[k][i] = f(a->lightmap[k][i], b->lightmap[k][i]);
}

// Normalised normal, or a's normal when the result has no length.
static void FinishNormal(const bsp_draw_vert_t *a, vec3_t normal, bsp_draw_vert_t *out)
{
    // Opposite normals cancel out at the midpoint, for example, and would leave no direction.
    if (Vec3NormalizeInPlace(normal) == 0.0f)
        Vec3Copy(a->normal, normal);
    Vec3Copy(normal, out->normal);
}

// The result is built in a local, so out may be the same vertex as a or b.
void MidpointDrawVert(const bsp_draw_vert_t *a, const bsp_draw_vert_t *b, bsp_draw_vert_t *out)
{
    bsp_draw_vert_t mid;
    ForEachCoordinate(a, b, &mid, [](float x, float y) { return (x + y) * 0.5f; });
    vec3_t normal;
    for (int i = 0; i < 3; i++)
        normal[i] = (a->normal[i] + b->normal[i]) * 0.5f;
    FinishNormal(a, normal, &mid);
    // The sum is made in int, so it cannot overflow a byte; the shift rounds down, giving 11 for
    // 10 and 13.
    for (int k = 0; k < BSP_LIGHT_STYLES; k++)
        for (int i = 0; i < 4; i++)
            mid.color[k][i] = (uint8_t)((a->color[k][i] + b->color[k][i]) >> 1);
    *out = mid;
}

// t = 0 gives a and t = 1 gives b; values between move linearly from one to the other.
void BlendDrawVert(const bsp_draw_vert_t *a, const bsp_draw_vert_t *b, float t, bsp_draw_vert_t *out)
{
    bsp_draw_vert_t blend;
    ForEachCoordinate(a, b, &blend, [t](float x, float y) { return x + t * (y - x); });
    vec3_t normal;
    for (int i = 0; i < 3; i++)
        normal[i] = a->normal[i] + t * (b->normal[i] - a->normal[i]);
    FinishNormal(a, normal, &blend);
    for (int k = 0; k < BSP_LIGHT_STYLES; k++)
        for (int i = 0; i < 4; i++)
        {
            // Fractions are cut off, so halfway from 10 to 13 is 11. Going through int32_t and the
            // mask keeps the low eight bits, since converting an out-of-range float straight to a
            // byte is undefined.
            const float c = a->color[k][i] + t * (float)(b->color[k][i] - a->color[k][i]);
            blend.color[k][i] = (uint8_t)((int32_t)c & 0xFF);
        }
    *out = blend;
}

// Vertices start zeroed. A width or height of zero or less gives no vertices, yet verts still gets
// a one-byte block that ReleaseMesh can free.
patch_grid_t *AllocPatchGrid(int width, int height)
{
    patch_grid_t *grid = (patch_grid_t *)safe_malloc(sizeof(patch_grid_t));
    grid->width = width;
    grid->height = height;
    const size_t count = (size_t)(width > 0 ? width : 0) * (size_t)(height > 0 ? height : 0);
    grid->verts = (bsp_draw_vert_t *)safe_malloc(count ? count * sizeof(bsp_draw_vert_t) : 1);
    memset(grid->verts, 0, count * sizeof(bsp_draw_vert_t));
    return grid;
}

patch_grid_t *DuplicatePatchGrid(const patch_grid_t *grid)
{
    patch_grid_t *copy = AllocPatchGrid(grid->width, grid->height);
    memcpy(copy->verts, grid->verts, (size_t)grid->width * grid->height * sizeof(bsp_draw_vert_t));
    return copy;
}

void ReleaseMesh(patch_grid_t *grid)
{
    if (!grid)
        return;
    free(grid->verts);
    free(grid);
}

// Frees its input, so callers must continue with the result. A grid 3 wide and 5 high becomes 5
// wide and 3 high, with vertex (x, y) moving to (y, x).
patch_grid_t *TransposePatchGrid(patch_grid_t *grid)
{
    patch_grid_t *out = AllocPatchGrid(grid->height, grid->width);
    for (int y = 0; y < grid->height; y++)
        for (int x = 0; x < grid->width; x++)
            out->verts[x * out->width + y] = grid->verts[y * grid->width + x];
    ReleaseMesh(grid);
    return out;
}

void ReverseGridRows(patch_grid_t *grid)
{
    for (int y = 0; y < grid->height; y++)
    {
        bsp_draw_vert_t *row = grid->verts + y * grid->width;
        // Stops at half the width; going further would swap everything back. The middle column of
        // an odd width stays put.
        for (int x = 0; x < grid->width / 2; x++)
        {
            const bsp_draw_vert_t keep = row[x];
            row[x] = row[grid->width - 1 - x];
            row[grid->width - 1 - x] = keep;
        }
    }
}

// A point's normal is the normalised sum of the normals between adjacent directions to its eight
// neighbours. Only positions are read, so writing normals in place does not affect later points.
void ComputeGridNormals(int width, int height, bsp_draw_vert_t *verts)
{
    // Column and row steps of the eight neighbour directions, in order around the point.
    static const int neighbors[8][2] = {{0, 1}, {1, 1}, {1, 0}, {1, -1}, {0, -1}, {-1, -1}, {-1, 0}, {-1, 1}};

    // The grid wraps when the first and last column nearly meet on every row, as on a cylinder. A
    // single row with a wider gap rules it out.
    bool wrapWidth = true;
    for (int y = 0; y < height && wrapWidth; y++)
        if (Vec3Distance(verts[y * width].xyz, verts[y * width + width - 1].xyz) > WRAP_TOLERANCE)
            wrapWidth = false;
    bool wrapHeight = true;
    for (int x = 0; x < width && wrapHeight; x++)
        if (Vec3Distance(verts[x].xyz, verts[(height - 1) * width + x].xyz) > WRAP_TOLERANCE)
            wrapHeight = false;

    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++)
        {
            bsp_draw_vert_t *dv = &verts[y * width + x];
            vec3_t around[8];
            bool good[8];
            for (int k = 0; k < 8; k++)
            {
                good[k] = false;
                Vec3Clear(around[k]);
                // Looks up to three steps out, because nearer points may coincide with this one
                // and give no direction.
                for (int dist = 1; dist <= 3; dist++)
                {
                    int nx = x + neighbors[k][0] * dist;
                    int ny = y + neighbors[k][1] * dist;
                    if (wrapWidth)
                    {
                        // Wraps by width - 1 because the last column repeats the first: with width
                        // 9, column -1 becomes 7, not the duplicate 8.
                        if (nx < 0)
                            nx += width - 1;
                        else if (nx >= width)
                            nx -= width - 1;
                    }
                    if (wrapHeight)
                    {
                        if (ny < 0)
                            ny += height - 1;
                        else if (ny >= height)
                            ny -= height - 1;
                    }
                    // Beyond an edge that does not wrap there is nothing to find, so this
                    // direction stays unusable.
                    if (nx < 0 || nx >= width || ny < 0 || ny >= height)
                        break;
                    vec3_t delta;
                    Vec3Sub(verts[ny * width + nx].xyz, dv->xyz, delta);
                    if (Vec3NormalizeInPlace(delta) == 0.0f)
                        continue;
                    Vec3Copy(delta, around[k]);
                    good[k] = true;
                    break;
                }
            }

            vec3_t sum = {0, 0, 0};
            for (int k = 0; k < 8; k++)
            {
                const int next = (k + 1) & 7;
                // A face needs both of its edges; at a border only the pairs inside the grid
                // contribute.
                if (!good[k] || !good[next])
                    continue;
                vec3_t normal;
                // The operand order fixes which side the normals point to.
                Vec3Cross(around[next], around[k], normal);
                if (Vec3NormalizeInPlace(normal) == 0.0f)
                    continue;
                Vec3Add(sum, normal, sum);
            }
            Vec3NormalizeCopy(sum, dv->normal);
        }
}

// p[mid] = ((p[mid] + p[after]) / 2 + (p[mid] + p[before]) / 2) / 2 on the curve coordinates.
static void PlaceOnCurve(bsp_draw_vert_t *mid, const bsp_draw_vert_t *before, const bsp_draw_vert_t *after)
{
    // The result is a quarter of each neighbour plus half of mid. With before 0, mid 10 and after
    // 4 the two averages are 7 and 5, and the placed value is 6.
    bsp_draw_vert_t placed = *mid;
    const bsp_draw_vert_t current = *mid;
    bsp_draw_vert_t toAfter, toBefore;
    ForEachCoordinate(&current, after, &toAfter, [](float a, float b) { return (a + b) * 0.5f; });
    ForEachCoordinate(&current, before, &toBefore, [](float a, float b) { return (a + b) * 0.5f; });
    ForEachCoordinate(&toAfter, &toBefore, &placed, [](float a, float b) { return (a + b) * 0.5f; });
    Vec3Copy(current.normal, placed.normal);
    memcpy(placed.color, current.color, sizeof(placed.color));
    *mid = placed;
}

// Moves the odd control points onto the curve; the even ones already lie on it. Within a pass an
// odd point reads only even neighbours, so working in place is sound, and points odd in both
// directions are moved by both passes.
void PlaceMeshOnCurve(int width, int height, bsp_draw_vert_t *verts)
{
    // Only rows and columns with a neighbour on both sides move (every one when the size is odd).
    for (int x = 0; x < width; x++)
        for (int y = 1; y + 1 < height; y += 2)
            PlaceOnCurve(&verts[y * width + x], &verts[(y - 1) * width + x], &verts[(y + 1) * width + x]);
    for (int y = 0; y < height; y++)
        for (int x = 1; x + 1 < width; x += 2)
            PlaceOnCurve(&verts[y * width + x], &verts[y * width + x - 1], &verts[y * width + x + 1]);
}

// The limits double with each level. With subdivisions at 8 they are 128, 256 and 512, so a length
// of 300 gives level 2 and anything above 512 gives 3.
int CurveSubdivisionLevel(float length, float subdivisions)
{
    for (int level = 0; level < 3; level++)
        if (length <= (float)(int)(subdivisions * 16.0f * (float)(1 << level)))
            return level;
    return 3;
}

// Working grid of the subdivision routines, column x of row y at y * MAX_EXPANDED_AXIS + x.
struct expanded_grid_t
{
    // Only this part of points is in use. The fixed row stride lets the width change without
    // moving the other rows.
    int width, height;
    bsp_draw_vert_t points[MAX_EXPANDED_AXIS * MAX_EXPANDED_AXIS];
    bsp_draw_vert_t &at(int x, int y)
    {
        return points[y * MAX_EXPANDED_AXIS + x];
    }
};

// Too large a grid ends the program, since it would not fit the fixed array. The block returned is
// freed by CollapseGrid.
static expanded_grid_t *ExpandGrid(int width, int height, const bsp_draw_vert_t *verts)
{
    if (width > MAX_EXPANDED_AXIS || height > MAX_EXPANDED_AXIS)
        FatalError("Patch grid %dx%d exceeds MAX_EXPANDED_AXIS (%d)", width, height, MAX_EXPANDED_AXIS);
    expanded_grid_t *e = (expanded_grid_t *)safe_malloc(sizeof(expanded_grid_t));
    e->width = width;
    e->height = height;
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++)
            e->at(x, y) = verts[y * width + x];
    return e;
}

// Packs the rows back to their real width and frees the working grid, so e must not be used
// afterwards.
static patch_grid_t *CollapseGrid(expanded_grid_t *e)
{
    patch_grid_t *grid = AllocPatchGrid(e->width, e->height);
    for (int y = 0; y < e->height; y++)
        for (int x = 0; x < e->width; x++)
            grid->verts[y * e->width + x] = e->at(x, y);
    free(e);
    return grid;
}

// Swaps the roles of rows and columns so one routine serves both directions.
static void TransposeExpanded(expanded_grid_t *e)
{
    // Swaps across the square of the larger side, so that no used cell of an oblong grid is left
    // behind.
    const int size = e->width > e->height ? e->width : e->height;
    for (int y = 0; y < size; y++)
        for (int x = y + 1; x < size; x++)
        {
            const bsp_draw_vert_t keep = e->at(x, y);
            e->at(x, y) = e->at(y, x);
            e->at(y, x) = keep;
        }
    const int w = e->width;
    e->width = e->height;
    e->height = w;
}

// Replaces the control point j + 1 of every row by the two halves of its curve (width grows by 2).
static void InsertCurveColumns(expanded_grid_t *e, int j)
{
    // The caller must have checked that two more columns fit. The width is raised first because
    // the shift below fills the new last columns.
    e->width += 2;
    for (int y = 0; y < e->height; y++)
    {
        bsp_draw_vert_t prev, next, mid;
        // Halves the curve by repeated midpoints: controls 0, 8, 8 give prev 4, next 8 and mid 6,
        // so the row becomes 0, 4, 6, 8, 8 along the same curve.
        MidpointDrawVert(&e->at(j, y), &e->at(j + 1, y), &prev);
        MidpointDrawVert(&e->at(j + 1, y), &e->at(j + 2, y), &next);
        MidpointDrawVert(&prev, &next, &mid);
        // Runs from the right so that no column is overwritten before it has been moved. The old
        // end point j + 2 lands at j + 4.
        for (int k = e->width - 1; k > j + 3; k--)
            e->at(k, y) = e->at(k - 2, y);
        e->at(j + 1, y) = prev;
        e->at(j + 2, y) = mid;
        e->at(j + 3, y) = next;
    }
}

static void SubdivideWidthFixed(expanded_grid_t *e)
{
    // One triple becomes two that share a column, so the next untouched triple starts four columns
    // on. A width of 5 grows to 7 and then 9.
    for (int j = 0; j + 2 < e->width; j += 4)
    {
        // When space runs out the remaining triples stay as they are, which leaves the grid
        // coarser but still valid.
        if (e->width + 2 >= MAX_EXPANDED_AXIS)
            break;
        InsertCurveColumns(e, j);
    }
}

// Each level turns a side of n into 2n - 1 as long as there is room, so 3 becomes 5, 9 and 17 over
// three levels. The second transpose of each level restores the orientation.
patch_grid_t *SubdivideMeshFixed(int width, int height, const bsp_draw_vert_t *verts, int levels)
{
    expanded_grid_t *e = ExpandGrid(width, height, verts);
    for (int level = 0; level < levels; level++)
    {
        SubdivideWidthFixed(e);
        TransposeExpanded(e);
        SubdivideWidthFixed(e);
        TransposeExpanded(e);
    }
    return CollapseGrid(e);
}

// True when some row's triple at j is longer than maxSpan or bends farther than maxError.
static bool TripleNeedsSplit(expanded_grid_t *e, int j, float maxError, float maxSpan)
{
    // One row is enough to force the split, because a column can only be added to all rows at
    // once.
    for (int y = 0; y < e->height; y++)
    {
        const float *a = e->at(j, y).xyz, *b = e->at(j + 1, y).xyz, *c = e->at(j + 2, y).xyz;
        vec3_t prev, next, mid, delta;
        Vec3Sub(b, a, prev);
        Vec3Sub(c, b, next);
        // The point halfway along the curve. Controls 0, 8, 0 give 4, which is 4 away from the
        // middle control, so any maxError below 4 asks for a split.
        for (int i = 0; i < 3; i++)
            mid[i] = (a[i] + b[i] * 2.0f + c[i]) * 0.25f;
        if (Vec3Length(prev) > maxSpan || Vec3Length(next) > maxSpan)
            return true;
        Vec3Sub(b, mid, delta);
        if (Vec3Length(delta) > maxError)
            return true;
    }
    return false;
}

static void SubdivideWidthByError(expanded_grid_t *e, float maxError, float maxSpan)
{
    for (int j = 0; j + 2 < e->width; j += 2)
    {
        const bool split = TripleNeedsSplit(e, j, maxError, maxSpan);
        // This bound also guarantees an end: each split adds two columns, so even a tolerance of 0
        // stops when the room is used up.
        if (e->width + 2 >= MAX_EXPANDED_AXIS)
            break;
        if (!split)
            continue;
        InsertCurveColumns(e, j);
        // The loop adds 2 again, so the left half of the new pair is tested next and splitting
        // goes on until it is fine enough.
        j -= 2; // the same triple again
    }
}

patch_grid_t *SubdivideMeshByError(int width, int height, const bsp_draw_vert_t *verts, float maxError,
                                   float maxSpan)
{
    expanded_grid_t *e = ExpandGrid(width, height, verts);
    SubdivideWidthByError(e, maxError, maxSpan);
    TransposeExpanded(e);
    SubdivideWidthByError(e, maxError, maxSpan);
    TransposeExpanded(e);
    return CollapseGrid(e);
}

// out = a + d ((p - a) . d) with d the unit direction from a to b.
static void ClosestPointOnLine(const vec3_t p, const vec3_t a, const vec3_t b, vec3_t out)
{
    vec3_t dir, toPoint;
    Vec3Sub(b, a, dir);
    Vec3NormalizeInPlace(dir);
    Vec3Sub(p, a, toPoint);
    // The line is not cut off at a and b, so the result may lie beyond either of them.
    Vec3MA(a, Vec3Dot(toPoint, dir), dir, out);
}

static void RemoveCollinearColumns(expanded_grid_t *e)
{
    // The first and last columns are never candidates, which keeps the outline of the patch.
    for (int j = 1; j < e->width - 1; j++)
    {
        float maxLength = 0.0f;
        for (int y = 0; y < e->height; y++)
        {
            vec3_t proj;
            ClosestPointOnLine(e->at(j, y).xyz, e->at(j - 1, y).xyz, e->at(j + 1, y).xyz, proj);
            const float length = Vec3Distance(e->at(j, y).xyz, proj);
            if (length > maxLength)
                maxLength = length;
        }
        // The worst row decides: a column goes only if it is nearly straight everywhere, since
        // removing it affects each row.
        if (maxLength < COLLINEAR_EPSILON)
        {
            e->width--;
            // With the width already lowered, k + 1 still reaches the old last column but nothing
            // past it.
            for (int y = 0; y < e->height; y++)
                for (int k = j; k < e->width; k++)
                    e->at(k, y) = e->at(k + 1, y);
            j--; // the column now at j again
        }
    }
}

// Leaves its input unchanged, so the caller has both grids to release.
patch_grid_t *RemoveCollinearMeshRows(const patch_grid_t *grid)
{
    expanded_grid_t *e = ExpandGrid(grid->width, grid->height, grid->verts);
    RemoveCollinearColumns(e);
    TransposeExpanded(e);
    RemoveCollinearColumns(e);
    TransposeExpanded(e);
    return CollapseGrid(e);
}

patch_grid_t *PatchGridFromSurface(const map_draw_surf_t *surface)
{
    patch_grid_t *grid = AllocPatchGrid(surface->patchWidth, surface->patchHeight);
    const size_t count = (size_t)surface->patchWidth * surface->patchHeight;
    // Checked before the copy, which would otherwise read past the surface's vertices.
    if (count > (size_t)(surface->numVerts > 0 ? surface->numVerts : 0))
        FatalError("PatchGridFromSurface: %dx%d grid with %d vertices", surface->patchWidth,
                   surface->patchHeight, surface->numVerts);
    memcpy(grid->verts, surface->verts, count * sizeof(bsp_draw_vert_t));
    return grid;
}

// Width of a split piece, made odd; marks it widened.
static int SplitPieceWidth(int width, bool *widened)
{
    *widened = (width & 1) == 0;
    // A control grid is made of triples sharing their end columns, which needs an odd width, so 4
    // becomes 5.
    if (*widened)
        width++;
    if (width > MAX_PATCH_SIZE)
        FatalError("MAX_PATCH_SIZE after split");
    return width;
}

// Takes ownership of grid: it is either handed back whole as front or back, or freed after being
// cut in two. Callers must use only the outputs, as the grid may have been replaced by a turned
// copy.
void SplitPatchGridByPlane(patch_grid_t *grid, const vec3_t normal, vec_t dist, patch_grid_t **front,
                           patch_grid_t **back)
{
    *front = nullptr;
    *back = nullptr;
    const int count = grid->width * grid->height;
    float *d = (float *)safe_malloc((size_t)(count > 0 ? count : 1) * sizeof(float));

    int split = -1;
    // The first attempt looks for a cut between columns, the second between rows after turning the
    // grid. Distances are computed again because the vertices have changed places.
    for (int attempt = 0; attempt < 2; attempt++)
    {
        int numFront = 0, numBack = 0;
        for (int i = 0; i < count; i++)
        {
            d[i] = Vec3Dot(grid->verts[i].xyz, normal) - dist;
            if (d[i] > SPLIT_EPSILON)
                numFront++;
            else if (d[i] < -SPLIT_EPSILON)
                numBack++;
        }
        // Points within the tolerance count for neither side, so a grid lying wholly on the plane
        // ends up as back.
        if (!numFront)
        {
            *back = grid;
            free(d);
            return;
        }
        if (!numBack)
        {
            *front = grid;
            free(d);
            return;
        }
        // Only the first row is searched for the crossing column; the rows below are compared with
        // it later.
        for (int s = 0; s + 1 < grid->width; s++)
            if ((d[s] < 0) != (d[s + 1] < 0))
            {
                split = s;
                break;
            }
        if (split >= 0)
            break;
        if (attempt == 0)
        {
            // A transpose alone would flip the side the patch faces; reversing the rows turns it
            // back.
            grid = TransposePatchGrid(grid);
            ReverseGridRows(grid);
            continue;
        }
        LevelPrintf(PRINT_VERBOSE, "No crossing points in patch\n");
        *front = grid;
        free(d);
        return;
    }

    const int w = grid->width;
    // The cut must follow one column gap through the grid. If a later row crosses elsewhere or not
    // at split, the grid stays whole and goes to front.
    for (int y = 1; y < grid->height; y++)
    {
        const float *row = d + y * w;
        for (int x = 0; x + 1 < w; x++)
            if ((row[x] < 0) != (row[x + 1] < 0) && x != split)
            {
                InfoPrintf("multiple crossing points for patch -- can't clip\n");
                *front = grid;
                free(d);
                return;
            }
        if ((row[split] < 0) == (row[split + 1] < 0))
        {
            InfoPrintf("differing crossing points for patch -- can't clip\n");
            *front = grid;
            free(d);
            return;
        }
    }

    bool widened1, widened2;
    // Each piece gets its own columns plus the crossing. With w = 5 and split = 1 the first has 3
    // columns, and the second has 4, widened to 5.
    const int width1 = SplitPieceWidth(split + 2, &widened1);
    const int width2 = SplitPieceWidth(w - split, &widened2);
    patch_grid_t *first = AllocPatchGrid(width1, grid->height);
    patch_grid_t *second = AllocPatchGrid(width2, grid->height);
    // The first piece holds column 0, so that column's distance tells which side it is on.
    if (d[0] > 0)
    {
        *front = first;
        *back = second;
    }
    else
    {
        *front = second;
        *back = first;
    }

    for (int y = 0; y < grid->height; y++)
    {
        const bsp_draw_vert_t *row = grid->verts + y * w;
        const float *rowDist = d + y * w;
        bsp_draw_vert_t *out1 = first->verts + y * width1;
        bsp_draw_vert_t *out2 = second->verts + y * width2;
        for (int x = 0; x <= split; x++)
            out1[x] = row[x];
        // Leaves column 0 free for the crossing, and column 1 as well when widened. In the example
        // above, columns 2 to 4 stay at 2 to 4.
        for (int x = split + 1; x < w; x++)
            out2[x - split + (widened2 ? 1 : 0)] = row[x];
        bsp_draw_vert_t crossing;
        // Distances 6 and -2 give 6 / 8 = 0.75 of the way. The two signs differ at split, so the
        // divisor cannot be zero.
        BlendDrawVert(&row[split], &row[split + 1], rowDist[split] / (rowDist[split] - rowDist[split + 1]),
                      &crossing);
        out1[split + 1] = crossing;
        // An added column repeats the crossing, so the width becomes odd without changing the
        // shape.
        if (widened1)
            out1[split + 2] = crossing;
        out2[0] = crossing;
        if (widened2)
            out2[1] = crossing;
    }
    free(d);
    ReleaseMesh(grid);
}

// The order matters: PlaceMeshOnCurve relies on controls standing at odd positions, which removing
// columns would upset. The input mesh is left alone and the result is the caller's to release.
patch_grid_t *SubdivideMeshForCurve(const patch_grid_t *mesh, float longestCurve)
{
    const int level = CurveSubdivisionLevel(longestCurve, (float)patchSubdivisions);
    patch_grid_t *subdivided = SubdivideMeshFixed(mesh->width, mesh->height, mesh->verts, level);
    PlaceMeshOnCurve(subdivided->width, subdivided->height, subdivided->verts);
    patch_grid_t *grid = RemoveCollinearMeshRows(subdivided);
    ReleaseMesh(subdivided);
    return grid;
}
