// Crack stitching between the patch meshes of one map object: missing edge vertices inserted,
// level-of-detail errors shared along common edges, and the meshes moved to the hunk.
#include <cmath>
#include <cstring>

#include "engine/renderer/front/world.h"
#include "engine/renderer/front/world_local.h"

// Closes cracks between patch meshes that share a LOD sphere. R_StitchAllMeshes looks for border
// spans where one mesh has a vertex that its neighbour lacks and inserts it, repeating until a
// whole pass changes nothing. R_FixSharedLodErrors then spreads equal errors over matching border
// vertices from mesh to mesh. R_MoveGridsToHunk comes last, because inserting frees and rebuilds
// meshes through R_FreeGridMesh, which does not fit the single-block hunk copies.
static bool R_PointsMatch(const float *a, const float *b)
{
    for (int i = 0; i < 3; i++)
        if (fabsf(a[i] - b[i]) > 0.1f)
            return false;
    return true;
}

// Ten times tighter than R_PointsMatch; it detects segments of no length, which must not be split.
static bool R_PointsCoincide(const float *a, const float *b)
{
    for (int i = 0; i < 3; i++)
        if (fabsf(a[i] - b[i]) >= 0.01f)
            return false;
    return true;
}

// Null for a surface without data or of another type. The cast relies on surfaceType being the
// first member of grid_mesh_t. Fetch the mesh again after any insertion, since its address
// changes.
static grid_mesh_t *R_SurfaceGrid(const world_t *world, int i)
{
    surface_tag_t *data = world->surfaces[i].data;
    return data && *data == ST_GRID ? (grid_mesh_t *)data : nullptr;
}

// Exact float comparison: the spheres must be identical copies, as R_GridInsert preserves them.
static bool R_SameLodGroup(const grid_mesh_t *a, const grid_mesh_t *b)
{
    return a->lodRadius == b->lodRadius && a->lodOrigin[0] == b->lodOrigin[0] &&
           a->lodOrigin[1] == b->lodOrigin[1] && a->lodOrigin[2] == b->lodOrigin[2];
}

// One border of a mesh: a first or last row (or column), walked by vertex number k.
struct grid_edge_t
{
    const grid_mesh_t *mesh;
    bool column;
    int line; // row or column number
    int count;
    const float *Vertex(int k) const
    {
        return column ? mesh->verts[k * mesh->width + line].xyz : mesh->verts[line * mesh->width + k].xyz;
    }
};

// The count runs across the line: a border column has one vertex per row, so it counts
// mesh->height.
static grid_edge_t R_GridEdge(const grid_mesh_t *mesh, bool column, bool last)
{
    grid_edge_t e;
    e.mesh = mesh;
    e.column = column;
    e.line = last ? (column ? mesh->width : mesh->height) - 1 : 0;
    e.count = column ? mesh->height : mesh->width;
    return e;
}

// Two inner vertices of the border that match: such borders are left alone.
static bool R_EdgeHasMergedPoints(const grid_edge_t &e)
{
    // The end vertices are left out, so a border that closes on itself is still accepted, and one
    // with fewer than two inner vertices is never merged.
    for (int k = 1; k < e.count - 1; k++)
        for (int l = k + 1; l < e.count - 1; l++)
            if (R_PointsMatch(e.Vertex(k), e.Vertex(l)))
                return true;
    return false;
}

// Splits a segment of one of mesh 2's borders that spans a to b with m; true when inserted.
static bool R_StitchSpan(world_t *world, int j, const float *a, const float *b, const float *m, float error)
{
    grid_mesh_t *mesh2 = R_SurfaceGrid(world, j);
    for (int column = 0; column < 2; column++)
    {
        // Inserting into a row adds a column, into a column a row: either must stay within 65.
        if ((column ? mesh2->height : mesh2->width) >= MAX_GRID_SIZE)
            continue;
        for (int last = 0; last < 2; last++)
        {
            grid_edge_t e = R_GridEdge(mesh2, column, last);
            if (R_EdgeHasMergedPoints(e))
                continue;
            for (int l = 0; l < e.count - 1; l++)
            {
                // The segment must run from a to b in this order; borders running the other way
                // are met by the backwards passes of R_StitchMeshPair.
                if (!R_PointsMatch(e.Vertex(l), a) || !R_PointsMatch(e.Vertex(l + 1), b) ||
                    R_PointsCoincide(e.Vertex(l), e.Vertex(l + 1)))
                    continue;
                float point[3] = {m[0], m[1], m[2]};
                // The new line goes between l and l + 1, and e.line picks the border vertex that
                // takes the point. The passed error gives both meshes the same value at that
                // vertex.
                grid_mesh_t *grown = column ? R_GridAddRow(mesh2, l + 1, e.line, point, error)
                                            : R_GridAddColumn(mesh2, l + 1, e.line, point, error);
                if (!grown)
                    continue;
                grown->lodStitched = 0;
                world->surfaces[j].data = &grown->surfaceType;
                // Return at once: mesh2 has been freed, and e still points to it.
                return true;
            }
        }
    }
    return false;
}

// The four searches over mesh 1's borders: rows going right, columns down, rows left, columns up.
static bool R_StitchMeshPair(world_t *world, int i, int j)
{
    for (int pass = 0; pass < 4; pass++)
    {
        bool column = pass & 1, backwards = pass >= 2;
        for (int last = 0; last < 2; last++)
        {
            const grid_mesh_t *mesh1 = R_SurfaceGrid(world, i);
            grid_edge_t e = R_GridEdge(mesh1, column, last);
            if (R_EdgeHasMergedPoints(e))
                continue;
            const float *errors = column ? mesh1->heightLodError : mesh1->widthLodError;
            int step = backwards ? -2 : 2;
            // Spans cover two segments. With 5 vertices both directions visit 0-2 and 2-4; with 4,
            // forwards visits 0-2 and backwards 3-1, so each inner vertex is a middle once.
            for (int k = backwards ? e.count - 1 : 0; backwards ? k > 1 : k < e.count - 2; k += step)
            {
                int mid = k + step / 2;
                // Copies: an insertion into the same mesh frees the vertices read here.
                float a[3], b[3], m[3];
                Vec3Copy(e.Vertex(k), a);
                Vec3Copy(e.Vertex(k + step), b);
                Vec3Copy(e.Vertex(mid), m);
                // After a success the mesh and errors pointers may be stale, since i and j can be
                // the same surface, so the caller starts the search again.
                if (R_StitchSpan(world, j, a, b, m, errors[mid]))
                    return true;
            }
        }
    }
    return false;
}

static int R_StitchMeshWithGroup(world_t *world, int i)
{
    int total = 0;
    for (int j = 0; j < world->numSurfaces; j++)
    {
        grid_mesh_t *mesh2 = R_SurfaceGrid(world, j);
        if (!mesh2 || !R_SameLodGroup(R_SurfaceGrid(world, i), mesh2))
            continue;
        // Ends because each success adds a line to mesh j, whose size is capped at MAX_GRID_SIZE.
        while (R_StitchMeshPair(world, i, j))
            total++;
    }
    return total;
}

int R_StitchAllMeshes(world_t *world)
{
    int total = 0, stitched;
    do
    {
        stitched = 0;
        for (int i = 0; i < world->numSurfaces; i++)
        {
            grid_mesh_t *mesh = R_SurfaceGrid(world, i);
            if (!mesh || mesh->lodStitched)
                continue;
            // Set before stitching, which may free this very mesh. A grown mesh has the flag
            // cleared, so the outer loop visits it again with its new vertices.
            mesh->lodStitched = 1;
            stitched += R_StitchMeshWithGroup(world, i);
        }
        total += stitched;
    } while (stitched);
    return total;
}

// Copies mesh 1's errors of edge e1's inner vertices to matching inner vertices of mesh 2's borders.
static bool R_CopyEdgeErrors(const grid_edge_t &e1, const float *errors1, grid_mesh_t *mesh2)
{
    bool touched = false;
    for (int k = 1; k < e1.count - 1; k++)
        for (int column = 0; column < 2; column++)
            for (int last = 0; last < 2; last++)
            {
                grid_edge_t e2 = R_GridEdge(mesh2, column, last);
                if (R_EdgeHasMergedPoints(e2))
                    continue;
                float *errors2 = column ? mesh2->heightLodError : mesh2->widthLodError;
                // Vertex l of a border row belongs to column l, so the write changes the error of
                // that whole column, the opposite border included. End vertices keep their errors.
                for (int l = 1; l < e2.count - 1; l++)
                    if (R_PointsMatch(e1.Vertex(k), e2.Vertex(l)))
                    {
                        errors2[l] = errors1[k];
                        touched = true;
                    }
            }
    return touched;
}

// Passes mesh1's errors to the meshes that touch it, then on from each of those, as their other
// borders have changed too: A gives to B and B to C.
static void R_ShareLodErrors(world_t *world, int start, grid_mesh_t *mesh1)
{
    for (int j = start; j < world->numSurfaces; j++)
    {
        grid_mesh_t *mesh2 = R_SurfaceGrid(world, j);
        if (!mesh2 || mesh2->lodFixed == 2 || !R_SameLodGroup(mesh1, mesh2))
            continue;
        bool touched = false;
        for (int column = 0; column < 2; column++)
            for (int last = 0; last < 2; last++)
            {
                grid_edge_t e1 = R_GridEdge(mesh1, column, last);
                if (!R_EdgeHasMergedPoints(e1))
                    touched |=
                        R_CopyEdgeErrors(e1, column ? mesh1->heightLodError : mesh1->widthLodError, mesh2);
            }
        if (touched)
        {
            // Marked before the recursion, so a mesh is entered once and rings of neighbours end.
            mesh2->lodFixed = 2;
            R_ShareLodErrors(world, start, mesh2);
        }
    }
}

void R_FixSharedLodErrors(world_t *world)
{
    for (int i = 0; i < world->numSurfaces; i++)
    {
        grid_mesh_t *mesh = R_SurfaceGrid(world, i);
        if (!mesh || mesh->lodFixed)
            continue;
        mesh->lodFixed = 2;
        // Starting at i + 1 misses nothing: each grid before i is already marked by the time it
        // has been passed.
        R_ShareLodErrors(world, i + 1, mesh);
    }
}

void R_MoveGridsToHunk(world_t *world)
{
    for (int i = 0; i < world->numSurfaces; i++)
    {
        grid_mesh_t *mesh = R_SurfaceGrid(world, i);
        if (!mesh)
            continue;
        int points = mesh->width * mesh->height;
        // One block holds the header, vertices, width errors and height errors: a 5 by 3 mesh
        // needs 15 vertices and 8 floats. The sum is made in 64 bits.
        int64_t size = (int64_t)sizeof(grid_mesh_t) + points * (int64_t)sizeof(world_vert_t) +
                       (int64_t)(mesh->width + mesh->height) * 4;
        grid_mesh_t *copy = (grid_mesh_t *)R_WorldAlloc(1, size);
        *copy = *mesh;
        // The struct copy still points into the old allocations, so all three pointers are
        // redirected before the old mesh is freed.
        copy->verts = (world_vert_t *)(copy + 1);
        memcpy(copy->verts, mesh->verts, sizeof(world_vert_t) * (size_t)points);
        copy->widthLodError = (float *)(copy->verts + points);
        copy->heightLodError = copy->widthLodError + mesh->width;
        memcpy(copy->widthLodError, mesh->widthLodError, sizeof(float) * (size_t)mesh->width);
        memcpy(copy->heightLodError, mesh->heightLodError, sizeof(float) * (size_t)mesh->height);
        R_FreeGridMesh(mesh);
        world->surfaces[i].data = &copy->surfaceType;
    }
}
