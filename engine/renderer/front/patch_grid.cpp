// Patch meshes: quadratic control grids refined until they follow the curve within
// r_subdivisions, with one level-of-detail error per column and row, and the inserters the
// crack stitching uses.
#include <cmath>
#include <cstring>

#include "engine/core/cvar.h"
#include "engine/renderer/front/ref_services.h"
#include "engine/renderer/front/render_globals.h"
#include "engine/renderer/front/world.h"

// Turns a patch's control points into a drawable vertex grid. R_SubdividePatch copies the points
// into a static working grid, splits the spans that bend too far along columns and then, after a
// transpose, along rows, moves the control points onto the curve, drops straight lines, computes
// normals and allocates the mesh. R_GridInsert passes an existing mesh through the same working
// grid to add one line, then frees the old mesh. Both paths write the shared r_gridCtrl, so two
// calls must not overlap.
constexpr float GRID_COLLINEAR_ERROR = 999; // a column or row that can always be dropped

// The working grid, [row][column], and its error rows (0 columns, 1 rows).
typedef world_vert_t grid_ctrl_t[MAX_GRID_SIZE][MAX_GRID_SIZE];
static grid_ctrl_t r_gridCtrl;
static grid_ctrl_t r_gridSwap;

// Leaves out->normal unset: R_GridNormals fills the normals once the grid has its final shape.
// Colours are summed as int before the shift, so 255 and 255 average to 255 instead of wrapping.
static void R_MidpointVertex(const world_vert_t *a, const world_vert_t *b, world_vert_t *out)
{
    for (int i = 0; i < 3; i++)
        out->xyz[i] = 0.5f * (a->xyz[i] + b->xyz[i]);
    for (int i = 0; i < 2; i++)
    {
        out->st[i] = 0.5f * (a->st[i] + b->st[i]);
        out->lightmap[i] = 0.5f * (a->lightmap[i] + b->lightmap[i]);
    }
    for (int i = 0; i < 4; i++)
        out->color[i] = (uint8_t)((a->color[i] + b->color[i]) >> 1);
}

// Rows become columns; the caller swaps width and height.
static void R_TransposeGrid(int width, int height, grid_ctrl_t ctrl)
{
    // The copy through r_gridSwap is needed because a grid that is not square would overwrite
    // cells it has yet to read.
    for (int j = 0; j < height; j++)
        for (int i = 0; i < width; i++)
            r_gridSwap[i][j] = ctrl[j][i];
    for (int i = 0; i < width; i++)
        for (int j = 0; j < height; j++)
            ctrl[i][j] = r_gridSwap[i][j];
}

// Gives each vertex the normalized sum of the normals of the corners around it. The sign depends
// on the grid's orientation, so this runs after any transposing or mirroring.
static void R_GridNormals(int width, int height, grid_ctrl_t ctrl)
{
    // The directions go round the vertex in order, so entries k and k + 1 bound one corner, and
    // the & 7 below joins the last to the first.
    static const int neighbors[8][2] = {{0, 1}, {1, 1}, {1, 0}, {1, -1}, {0, -1}, {-1, -1}, {-1, 0}, {-1, 1}};
    bool wrapWidth = true, wrapHeight = true;
    // The grid counts as closed across its width when the first and last vertex of every row lie
    // within one unit; one open row is enough to stop the wrapping.
    for (int j = 0; j < height && wrapWidth; j++)
    {
        vec3_t d;
        Vec3Sub(ctrl[j][0].xyz, ctrl[j][width - 1].xyz, d);
        wrapWidth = Vec3LengthSquared(d) <= 1.0f;
    }
    for (int i = 0; i < width && wrapHeight; i++)
    {
        vec3_t d;
        Vec3Sub(ctrl[0][i].xyz, ctrl[height - 1][i].xyz, d);
        wrapHeight = Vec3LengthSquared(d) <= 1.0f;
    }
    for (int i = 0; i < width; i++)
        for (int j = 0; j < height; j++)
        {
            world_vert_t *dv = &ctrl[j][i];
            vec3_t around[8];
            bool good[8];
            for (int k = 0; k < 8; k++)
            {
                good[k] = false;
                for (int dist = 1; dist <= 3; dist++)
                {
                    int x = i + neighbors[k][0] * dist, y = j + neighbors[k][1] * dist;
                    // The first and last columns are the same seam, so wrapping skips one of them:
                    // with width 9, x = -1 becomes 7 and x = 9 becomes 1.
                    if (wrapWidth)
                        x = x < 0 ? x + width - 1 : x >= width ? x + 1 - width : x;
                    if (wrapHeight)
                        y = y < 0 ? y + height - 1 : y >= height ? y + 1 - height : y;
                    // Still needed after wrapping, which is applied once: with width 3, x = -3
                    // becomes -1.
                    if (x < 0 || x >= width || y < 0 || y >= height)
                        break;
                    vec3_t d;
                    Vec3Sub(ctrl[y][x].xyz, dv->xyz, d);
                    if (Vec3NormalizeCopy(d, around[k]) == 0)
                        continue; // the same position: look further along
                    good[k] = true;
                    break;
                }
            }
            vec3_t sum = {0, 0, 0};
            for (int k = 0; k < 8; k++)
            {
                // A corner needs both of its directions; at an open border or a collapsed edge
                // some are missing and add nothing.
                if (!good[k] || !good[(k + 1) & 7])
                    continue;
                vec3_t normal;
                Vec3Cross(around[(k + 1) & 7], around[k], normal);
                if (Vec3NormalizeInPlace(normal) == 0)
                    continue;
                Vec3Add(sum, normal, sum);
            }
            Vec3NormalizeCopy(sum, dv->normal);
        }
}

// Copies the working grid into a mesh with its vertices directly behind the header in one block,
// and each error row in a block of its own. The LOD sphere starts as the mesh's own bounding
// sphere.
static grid_mesh_t *R_BuildGridMesh(int width, int height, grid_ctrl_t ctrl,
                                    float errorTable[2][MAX_GRID_SIZE])
{
    int size = (int)sizeof(grid_mesh_t) + width * height * (int)sizeof(world_vert_t);
    grid_mesh_t *grid = (grid_mesh_t *)re_services.Malloc(size);
    memset(grid, 0, (size_t)size);
    grid->surfaceType = ST_GRID;
    grid->width = width;
    grid->height = height;
    grid->widthLodError = (float *)re_services.Malloc(width * 4);
    memcpy(grid->widthLodError, errorTable[0], (size_t)width * 4);
    grid->heightLodError = (float *)re_services.Malloc(height * 4);
    memcpy(grid->heightLodError, errorTable[1], (size_t)height * 4);
    grid->verts = (world_vert_t *)(grid + 1);
    BoundsReset(grid->meshBounds[0], grid->meshBounds[1]);
    for (int j = 0; j < height; j++)
        for (int i = 0; i < width; i++)
        {
            grid->verts[j * width + i] = ctrl[j][i];
            BoundsInclude(ctrl[j][i].xyz, grid->meshBounds[0], grid->meshBounds[1]);
        }
    Vec3Add(grid->meshBounds[0], grid->meshBounds[1], grid->localOrigin);
    Vec3Scale(grid->localOrigin, 0.5f, grid->localOrigin);
    vec3_t d;
    Vec3Sub(grid->meshBounds[0], grid->localOrigin, d);
    grid->meshRadius = Vec3Length(d);
    Vec3Copy(grid->localOrigin, grid->lodOrigin);
    grid->lodRadius = grid->meshRadius;
    return grid;
}

// For meshes from R_BuildGridMesh, whose error rows are separate allocations. The header goes last
// because the two row pointers are read from it.
void R_FreeGridMesh(grid_mesh_t *mesh)
{
    re_services.Free(mesh->widthLodError);
    re_services.Free(mesh->heightLodError);
    re_services.Free(mesh);
}

// One subdivision pass along the columns of the working grid; returns the new width.
static int R_SubdivideColumns(int width, int height, grid_ctrl_t ctrl, float *errors)
{
    float limit = r_cvars.subdivisions ? r_cvars.subdivisions->value : 4;
    for (int j = 0; j < MAX_GRID_SIZE; j++)
        errors[j] = 0;
    // Even columns lie on the curve and odd ones are its control points, so each step examines one
    // quadratic span, j to j + 2, and adjacent spans share a column.
    for (int j = 0; j + 2 < width; j += 2)
    {
        float maxLenSq = 0;
        for (int i = 0; i < height; i++)
        {
            vec3_t mid, dir, proj;
            // The curve's halfway point relative to the span's start. Removing its part along the
            // chord leaves the distance from the chord: points (0,0), (8,16), (16,0) give (8,8),
            // which is 8 away.
            for (int k = 0; k < 3; k++)
                mid[k] = (ctrl[i][j].xyz[k] + ctrl[i][j + 1].xyz[k] * 2 + ctrl[i][j + 2].xyz[k]) * 0.25f -
                         ctrl[i][j].xyz[k];
            Vec3Sub(ctrl[i][j + 2].xyz, ctrl[i][j].xyz, dir);
            Vec3NormalizeInPlace(dir);
            Vec3Scale(dir, Vec3Dot(mid, dir), proj);
            Vec3Sub(mid, proj, mid);
            float lenSq = Vec3LengthSquared(mid);
            maxLenSq = lenSq > maxLenSq ? lenSq : maxLenSq;
        }
        float maxLen = sqrtf(maxLenSq);
        // Flat in every row. This test comes before the division, so a stored 1 / maxLen is at
        // most 10 and cannot be mistaken for GRID_COLLINEAR_ERROR.
        if (maxLen < 0.1f)
        {
            errors[j + 1] = GRID_COLLINEAR_ERROR;
            continue;
        }
        // A span that still bends too far is kept whole once two more columns would overflow the
        // working grid.
        if (width + 2 > MAX_GRID_SIZE || maxLen <= limit)
        {
            errors[j + 1] = 1.0f / maxLen;
            continue;
        }
        // In the example above with a limit of 4, the new middle column gets 1 / 8 = 0.125. The
        // first half, (0,0), (4,8), (8,8), then deviates by about 1.41 and is not split again.
        errors[j + 2] = 1.0f / maxLen;
        width += 2;
        for (int i = 0; i < height; i++)
        {
            // Runs from the right so that no column is overwritten before it has moved; column j +
            // 2 ends up at j + 4.
            for (int k = width - 1; k > j + 3; k--)
                ctrl[i][k] = ctrl[i][k - 2];
            world_vert_t prev, next, mid;
            R_MidpointVertex(&ctrl[i][j], &ctrl[i][j + 1], &prev);
            R_MidpointVertex(&ctrl[i][j + 1], &ctrl[i][j + 2], &next);
            R_MidpointVertex(&prev, &next, &mid);
            ctrl[i][j + 1] = prev;
            ctrl[i][j + 2] = mid;
            ctrl[i][j + 3] = next;
        }
        // Cancels the loop's own step, so the left half is tested next and the right half after
        // it.
        j -= 2; // examine the new spans again
    }
    return width;
}

// Drops the columns whose error marks them collinear; returns the new width.
static int R_DropCollinearColumns(int width, int height, grid_ctrl_t ctrl, float *errors)
{
    for (int j = 1; j < width - 1; j++)
    {
        // R_SubdivideColumns marks odd columns alone, so the unmarked column that slides into j
        // may be skipped: errors 0, 999, 0, 999, 0 shrink to 0, 0, 0. The first and last columns
        // are outside the loop and stay.
        if (errors[j] != GRID_COLLINEAR_ERROR)
            continue;
        for (int k = j + 1; k < width; k++)
        {
            for (int i = 0; i < height; i++)
                ctrl[i][k - 1] = ctrl[i][k];
            errors[k - 1] = errors[k];
        }
        width--;
    }
    return width;
}

// Expects points row by row, with odd width and height of at most MAX_GRID_SIZE; an even size
// would leave a control point without a far neighbour. The caller owns the returned mesh and
// releases it with R_FreeGridMesh.
grid_mesh_t *R_SubdividePatch(int width, int height, const world_vert_t *points)
{
    grid_ctrl_t &ctrl = r_gridCtrl;
    float errorTable[2][MAX_GRID_SIZE];
    for (int j = 0; j < height; j++)
        for (int i = 0; i < width; i++)
            ctrl[j][i] = points[j * width + i];

    // Each pass ends with a transpose, so the second one splits rows with the same code and the
    // grid comes out in its first orientation.
    for (int dir = 0; dir < 2; dir++)
    {
        width = R_SubdivideColumns(width, height, ctrl, errorTable[dir]);
        R_TransposeGrid(width, height, ctrl);
        int t = width;
        width = height;
        height = t;
    }

    // Put the inserted points on the curve.
    for (int i = 0; i < width; i++)
        for (int j = 1; j < height; j += 2)
        {
            // Averaging the two half-way points gives a quarter of each neighbour plus half of the
            // control point: heights 0, 16, 0 become 0, 8, 0.
            world_vert_t prev, next;
            R_MidpointVertex(&ctrl[j][i], &ctrl[j + 1][i], &prev);
            R_MidpointVertex(&ctrl[j][i], &ctrl[j - 1][i], &next);
            R_MidpointVertex(&prev, &next, &ctrl[j][i]);
        }
    for (int j = 0; j < height; j++)
        for (int i = 1; i < width; i += 2)
        {
            world_vert_t prev, next;
            R_MidpointVertex(&ctrl[j][i], &ctrl[j][i + 1], &prev);
            R_MidpointVertex(&ctrl[j][i], &ctrl[j][i - 1], &next);
            R_MidpointVertex(&prev, &next, &ctrl[j][i]);
        }

    // Dropping lines has to wait until here, because the two loops above rely on control points
    // sitting at odd indices.
    width = R_DropCollinearColumns(width, height, ctrl, errorTable[0]);
    R_TransposeGrid(width, height, ctrl);
    height = R_DropCollinearColumns(height, width, ctrl, errorTable[1]);
    R_TransposeGrid(height, width, ctrl);

    // Strips run along the longer side: a tall grid is turned, keeping its winding.
    if (height > width)
    {
        R_TransposeGrid(width, height, ctrl);
        float copy[2][MAX_GRID_SIZE];
        memcpy(copy, errorTable, sizeof(copy));
        // Old columns become rows in the same order, while old rows become columns in reverse,
        // matching the mirroring below that undoes the transpose's flip of the winding.
        for (int i = 0; i < width; i++)
            errorTable[1][i] = copy[0][i];
        for (int i = 0; i < height; i++)
            errorTable[0][i] = copy[1][height - 1 - i];
        int t = width;
        width = height;
        height = t;
        for (int i = 0; i < height; i++)
            for (int j = 0; j < width / 2; j++)
            {
                world_vert_t swap = ctrl[i][j];
                ctrl[i][j] = ctrl[i][width - 1 - j];
                ctrl[i][width - 1 - j] = swap;
            }
    }
    R_GridNormals(width, height, ctrl);
    return R_BuildGridMesh(width, height, ctrl, errorTable);
}

// The mesh rebuilt with one more column (transposed: row) at index insert; the new line is the
// midpoint of its neighbours except at index at, which takes point.
static grid_mesh_t *R_GridInsert(grid_mesh_t *mesh, bool rows, int insert, int at, const float point[3],
                                 float error)
{
    int width = mesh->width + (rows ? 0 : 1), height = mesh->height + (rows ? 1 : 0);
    int lines = rows ? height : width;
    // The new line must fall between two existing ones. On refusal nothing has been freed; on
    // success the old mesh is gone and the caller must store the returned pointer.
    if (width > MAX_GRID_SIZE || height > MAX_GRID_SIZE || insert < 1 || insert > lines - 2)
        return nullptr; // the mesh stays as it is
    grid_ctrl_t &ctrl = r_gridCtrl;
    float errorTable[2][MAX_GRID_SIZE];
    int dir = rows ? 1 : 0;
    const float *oldErrors[2] = {mesh->widthLodError, mesh->heightLodError};
    for (int i = 0; i < mesh->width; i++)
        errorTable[0][i] = oldErrors[0][i];
    for (int j = 0; j < mesh->height; j++)
        errorTable[1][j] = oldErrors[1][j];
    // Shifts from the end to open a gap at insert, keeping each error with its line.
    for (int n = lines - 1; n > insert; n--)
        errorTable[dir][n] = errorTable[dir][n - 1];
    errorTable[dir][insert] = error;

    for (int j = 0; j < height; j++)
        for (int i = 0; i < width; i++)
        {
            int line = rows ? j : i;
            int oi = i, oj = j;
            if (line > insert)
                (rows ? oj : oi)--;
            if (line != insert)
            {
                ctrl[j][i] = mesh->verts[oj * mesh->width + oi];
                continue;
            }
            // In the old mesh the lines on either side of the gap are insert - 1 and insert.
            const world_vert_t *a =
                rows ? &mesh->verts[(j - 1) * mesh->width + i] : &mesh->verts[j * mesh->width + i - 1];
            const world_vert_t *b = &mesh->verts[j * mesh->width + i];
            R_MidpointVertex(a, b, &ctrl[j][i]);
            // Just the position is replaced; texture coordinates and colour stay the midpoint's.
            if ((rows ? i : j) == at)
                Vec3Copy(point, ctrl[j][i].xyz);
        }
    R_GridNormals(width, height, ctrl);
    // R_BuildGridMesh would derive a new LOD sphere from the bounds. Restoring the old one keeps
    // the mesh in the same group for R_SameLodGroup, which compares exactly.
    vec3_t lodOrigin;
    Vec3Copy(mesh->lodOrigin, lodOrigin);
    float lodRadius = mesh->lodRadius;
    R_FreeGridMesh(mesh);
    grid_mesh_t *grid = R_BuildGridMesh(width, height, ctrl, errorTable);
    Vec3Copy(lodOrigin, grid->lodOrigin);
    grid->lodRadius = lodRadius;
    return grid;
}

grid_mesh_t *R_GridAddColumn(grid_mesh_t *mesh, int column, int row, const float point[3], float error)
{
    return R_GridInsert(mesh, false, column, row, point, error);
}

grid_mesh_t *R_GridAddRow(grid_mesh_t *mesh, int row, int column, const float point[3], float error)
{
    return R_GridInsert(mesh, true, row, column, point, error);
}
