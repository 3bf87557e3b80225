// Patch grid subdivision: the control grid split in both directions until it lies within the
// subdivision distance of the curve, with needless and coinciding columns removed.
#include "engine/core/cm/cm_patch.h"
#include "engine/core/print.h"

// Refines a grid of quadratic control points into points on the curve, working on columns only.
// CM_SubdivideGrid notes whether the first and last columns meet, splits, drops coinciding
// columns, then swaps the axes and does the same for the other direction. The swap also carries
// the first wrap flag over to wrapHeight, so the second detection does not overwrite it.
static bool CM_PointsNear(const vec3_t a, const vec3_t b)
{
    for (int i = 0; i < 3; i++)
        if (fabsf(a[i] - b[i]) > CM_WRAP_POINT_EPSILON)
            return false;
    return true;
}

// Compares the curve's middle point with the middle of the chord from a to c. With heights 0, 32
// and 0 the curve passes at 16, which is just enough to split; the halves, 0, 16, 16, are only 4
// off and stay whole.
static bool CM_CurveNeedsSplit(const vec3_t a, const vec3_t b, const vec3_t c)
{
    vec3_t mid, cmid, delta;
    for (int i = 0; i < 3; i++)
    {
        mid[i] = ((a[i] + b[i]) * 0.5f + (b[i] + c[i]) * 0.5f) * 0.5f;
        cmid[i] = (a[i] + c[i]) * 0.5f;
    }
    Vec3Sub(mid, cmid, delta);
    return Vec3Length(delta) >= CM_SUBDIVIDE_DISTANCE;
}

static void CM_DetectWidthWrap(collision_grid_t *grid)
{
    int j;
    for (j = 0; j < grid->height; j++)
        if (!CM_PointsNear(grid->points[0][j], grid->points[grid->width - 1][j]))
            break;
    grid->wrapWidth = j == grid->height;
}

// Removes column i from the grid.
static void CM_RemoveGridColumn(collision_grid_t *grid, int column)
{
    for (int j = 0; j < grid->height; j++)
        for (int k = column + 1; k < grid->width; k++)
            Vec3Copy(grid->points[k][j], grid->points[k - 1][j]);
    grid->width--;
}

static void CM_SplitGridColumns(collision_grid_t *grid)
{
    for (int i = 0; i < grid->width - 2;)
    {
        int j;
        for (j = 0; j < grid->height; j++)
            if (CM_CurveNeedsSplit(grid->points[i][j], grid->points[i + 1][j], grid->points[i + 2][j]))
                break;
        // A grid at its size limit takes the rest of the curve as straight segments.
        if (j < grid->height && grid->width + 2 > MAX_GRID_SIZE)
        {
            Com_PrintDeveloperMessage(
                "WARNING: CM_SplitGridColumns: MAX_GRID_SIZE reached, curve left coarser\n");
            j = grid->height;
        }
        if (j == grid->height)
        { // straight enough: the control column is not needed
            // With column i + 1 gone, the segment's end moves into its place, so i++ lands on the
            // start of the next segment. After a split i stays, and the first half is tested
            // again.
            CM_RemoveGridColumn(grid, i + 1);
            i++;
            continue;
        }
        grid->width += 2;
        for (j = 0; j < grid->height; j++)
        {
            vec3_t prev, mid, next;
            Vec3Copy(grid->points[i][j], prev);
            Vec3Copy(grid->points[i + 1][j], mid);
            Vec3Copy(grid->points[i + 2][j], next);
            // Copies from the last column down, so that no column is overwritten before it has
            // moved.
            for (int k = grid->width - 1; k > i + 2; k--)
                Vec3Copy(grid->points[k - 2][j], grid->points[k][j]);
            for (int a = 0; a < 3; a++)
            {
                // Columns i + 1 and i + 3 become the halves' control points and i + 2 lies on the
                // curve: 0, 32, 0 becomes 0, 16, 16, 16, 0.
                grid->points[i + 1][j][a] = (prev[a] + mid[a]) * 0.5f;
                grid->points[i + 3][j][a] = (mid[a] + next[a]) * 0.5f;
                grid->points[i + 2][j][a] = (grid->points[i + 1][j][a] + grid->points[i + 3][j][a]) * 0.5f;
            }
        }
    }
}

static void CM_DropDegenerateColumns(collision_grid_t *grid)
{
    for (int i = 0; i < grid->width - 1;)
    {
        int j;
        for (j = 0; j < grid->height; j++)
            if (!CM_PointsNear(grid->points[i][j], grid->points[i + 1][j]))
                break;
        // Column i stays and is compared with its new neighbour, so a run of equal columns shrinks
        // to one.
        if (j == grid->height)
            CM_RemoveGridColumn(grid, i + 1);
        else
            i++;
    }
}

static void CM_SwapGridAxes(collision_grid_t *grid)
{
    // Covers the larger square, as a grid of 9 x 3 needs cells beyond its own height.
    int size = grid->width > grid->height ? grid->width : grid->height;
    for (int i = 0; i < size; i++)
        for (int j = i + 1; j < size; j++)
        {
            vec3_t t;
            Vec3Copy(grid->points[i][j], t);
            Vec3Copy(grid->points[j][i], grid->points[i][j]);
            Vec3Copy(t, grid->points[j][i]);
        }
    int w = grid->width;
    grid->width = grid->height;
    grid->height = w;
    bool wrap = grid->wrapWidth;
    grid->wrapWidth = grid->wrapHeight;
    grid->wrapHeight = wrap;
}

void CM_SubdivideGrid(collision_grid_t *grid)
{
    CM_DetectWidthWrap(grid);
    CM_SplitGridColumns(grid);
    CM_DropDegenerateColumns(grid);
    CM_SwapGridAxes(grid);
    CM_DetectWidthWrap(grid);
    CM_SplitGridColumns(grid);
    CM_DropDegenerateColumns(grid);
}
