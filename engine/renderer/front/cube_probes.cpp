// Cube-map probes: placement from entities and clusters, the six-face bake through the scene
// path, the lightness alpha and the nearest-probe assignment of static batches.
#include "engine/renderer/front/cube_probes.h"
#include "engine/renderer/back/gl_window.h"
#include "engine/renderer/back/glsl_programs.h"
#include "engine/renderer/back/kgl.h"
#include "engine/renderer/front/images.h"
#include "engine/renderer/front/ref_services.h"
#include "engine/renderer/front/render_globals.h"
#include "engine/renderer/front/scene.h"
#include "engine/renderer/front/static_batch.h"
#include "engine/renderer/front/world.h"
#include "engine/core/cvar.h"
#include "engine/shared/ref_scene.h"

#include "common/vec3.h"

#include <cmath>
#include <cstdio>
#include <cstring>

// Places cube-map probes in the world, renders six square views from each, uploads them as a cube
// image and gives static batches the image of their nearest probe. R_BakeCubemapProbes runs these
// steps, and their order matters: assignment copies image pointers, which stay null until the
// bake. The probe table is global, the face buffers are reused from one probe to the next, and the
// capture target travels to the renderer through r_globals.refdef.
cube_probe_table_t r_cubeProbes;

// Indexed by face, then view axis. The first rows run +X, -X, +Y, -Y, +Z, -Z. The same face index
// picks the capture buffer and the upload, so reordering the rows would put pictures on the wrong
// sides of the cube.
const float r_cubeFaceAxes[6][3][3] = {
    {{1, 0, 0}, {0, 0, 1}, {0, -1, 0}},  {{-1, 0, 0}, {0, 0, -1}, {0, -1, 0}},
    {{0, 1, 0}, {-1, 0, 0}, {0, 0, 1}},  {{0, -1, 0}, {-1, 0, 0}, {0, 0, -1}},
    {{0, 0, 1}, {-1, 0, 0}, {0, -1, 0}}, {{0, 0, -1}, {1, 0, 0}, {0, -1, 0}},
};

static const int CONTENTS_SOLID_ONLY = 1;
static const int NO_PROBE_DISTANCE = 9999999;

// The capture buffers, one per face: the back end reads each face's pixels into its own.
static uint8_t r_probeFaces[6][CUBE_PROBE_FACE_BYTES];

// Does no capacity check of its own; callers compare numProbes with their limit first.
static void R_AddCubeProbe(cube_probe_table_t *table, const float origin[3])
{
    cube_probe_t *probe = &table->probes[table->numProbes++];
    Vec3Copy(origin, probe->origin);
    probe->image = nullptr;
}

static void R_PlaceEntityProbes(cube_probe_table_t *table)
{
    char value[1024];
    for (int n = 0; R_FindEntityKeyByClass("cubemap_probe", "origin", value, sizeof(value), n); n++)
    {
        // Past the entity limit the loop still walks the remaining entities but stores nothing
        // more.
        if (table->numProbes >= MAX_ENTITY_CUBE_PROBES)
            continue;
        // Numbers the value lacks stay 0.
        float origin[3] = {0, 0, 0};
        sscanf(value, "%f %f %f", &origin[0], &origin[1], &origin[2]);
        R_AddCubeProbe(table, origin);
    }
}

// The comparison is strict, so a probe at exactly the given distance does not count as near.
static bool R_ProbeWithin(const cube_probe_table_t *table, const float point[3], float distance)
{
    for (int i = 0; i < table->numProbes; i++)
    {
        float delta[3];
        Vec3Sub(table->probes[i].origin, point, delta);
        if (Vec3Length(delta) < distance)
            return true;
    }
    return false;
}

// Centre of the bounds of every node the cluster sees (the origin when it sees none).
static void R_ClusterVisibleCentre(const world_t *world, int cluster, float centre[3])
{
    // The bounds start inverted so that the first visible node sets both ends. If no node is
    // visible they cancel out: (999999 - 999999) * 0.5 = 0.
    float mins[3] = {999999, 999999, 999999}, maxs[3] = {-999999, -999999, -999999};
    // Each cluster has a row of clusterBytes with one bit per cluster. Cluster 13 is byte 1, mask
    // 32. The cast makes the multiplication run in size_t, so a large map does not overflow int.
    const uint8_t *row = world->vis + (size_t)cluster * world->clusterBytes;
    for (int i = 0; i < world->numNodes; i++)
    {
        const world_node_t *node = &world->nodes[i];
        int seen = node->cluster;
        // The range tests must precede the row lookup, since a node's cluster may be negative.
        if (seen < 0 || seen >= world->numClusters || !(row[seen >> 3] & (1 << (seen & 7))))
            continue;
        for (int k = 0; k < 3; k++)
        {
            mins[k] = node->mins[k] < mins[k] ? node->mins[k] : mins[k];
            maxs[k] = node->maxs[k] > maxs[k] ? node->maxs[k] : maxs[k];
        }
    }
    for (int k = 0; k < 3; k++)
        centre[k] = (mins[k] + maxs[k]) * 0.5f;
}

static void R_PlaceClusterProbes(cube_probe_table_t *table, const world_t *world, probe_contents_fn contents)
{
    if (!world || !world->vis || world->numClusters <= 0)
        return;
    for (int c = 0; c < world->numClusters && table->numProbes < MAX_CUBE_PROBES; c++)
    {
        float centre[3];
        R_ClusterVisibleCentre(world, c, centre);
        // This is an equality test, not a bit test: a point whose contents hold further bits
        // besides this one is still accepted.
        if (contents(centre) == CONTENTS_SOLID_ONLY)
            continue;
        // Earlier probes win, including those from entities, so the cluster order affects which
        // centres are kept.
        if (R_ProbeWithin(table, centre, CUBE_PROBE_SPACING))
            continue;
        R_AddCubeProbe(table, centre);
    }
}

void R_PlaceCubeProbes(cube_probe_table_t *table, const world_t *world, probe_contents_fn contents)
{
    table->numProbes = 0;
    // Entity probes go first so that they claim their surroundings; cluster centres closer than
    // CUBE_PROBE_SPACING to one are then dropped.
    R_PlaceEntityProbes(table);
    R_PlaceClusterProbes(table, world, contents);
    // The fallback at the origin guarantees at least one probe for the bake and the assignment.
    if (table->numProbes == 0)
    {
        const float origin[3] = {0, 0, 0};
        R_AddCubeProbe(table, origin);
    }
}

// Returns 0 for an empty table as well, so callers must check numProbes before indexing with the
// result.
int R_NearestCubeProbe(const cube_probe_table_t *table, const float point[3])
{
    int best = 0, bestDistance = NO_PROBE_DISTANCE;
    for (int i = 0; i < table->numProbes; i++)
    {
        float delta[3];
        Vec3Sub(table->probes[i].origin, point, delta);
        // Points past the bound (a far-off or infinite batch centre) match no probe but the
        // first; converting such a length to int would be undefined.
        float length = Vec3Length(delta);
        if (!(length < (float)NO_PROBE_DISTANCE))
            continue;
        // Distances are compared in whole units and ties keep the lower index: 10.9 followed by
        // 10.2 both become 10, and the first probe stays.
        int distance = (int)length;
        if (distance < bestDistance)
        {
            bestDistance = distance;
            best = i;
        }
    }
    return best;
}

// Replaces alpha with the midpoint of the largest and smallest colour channel: 200, 100, 50 gives
// (200 + 50) / 2 = 125.
void R_SetProbeFaceAlpha(uint8_t *pixels, int numPixels)
{
    for (int i = 0; i < numPixels; i++)
    {
        uint8_t *p = pixels + i * 4;
        int high = p[0], low = p[0];
        for (int k = 1; k < 3; k++)
        {
            high = p[k] > high ? p[k] : high;
            low = p[k] < low ? p[k] : low;
        }
        p[3] = (uint8_t)((high + low) / 2);
    }
}

// Reaches the batches through the mark surfaces of the nodes, so world must not be null here,
// although R_PlaceClusterProbes accepts that.
void R_AssignBatchProbes(const cube_probe_table_t *table, const world_t *world)
{
    if (table->numProbes <= 0)
        return;
    for (int i = 0; i < world->numNodes; i++)
    {
        const world_node_t *node = &world->nodes[i];
        for (int m = 0; m < node->numMarkSurfaces; m++)
        {
            surface_tag_t *data = node->firstMarkSurface[m]->data;
            // The first word of the surface data is its tag, and the cast below is valid only for
            // this one.
            if (!data || *data != ST_STATIC_BATCH)
                continue;
            static_batch_t *batch = reinterpret_cast<static_batch_t *>(data);
            // A batch that already has a probe image keeps it, which also spares a new search when
            // several nodes list the same batch.
            if (!batch->numVertexes || !batch->numIndexes || batch->probe)
                continue;
            batch->probe = table->probes[R_NearestCubeProbe(table, batch->center)].image;
        }
    }
}

static int R_WorldContents(const float point[3])
{
    return re_services.CM_ContentsAtPoint(point, 0);
}

// One face: a frame without a swap whose view the back end reads into the face's buffer.
static void R_CaptureCubeFace(scene_view_t *view, int face)
{
    for (int i = 0; i < 3; i++)
        Vec3Copy(r_cubeFaceAxes[face][i], view->viewaxis[i]);
    // The target has to be in the global refdef before the frame is issued, as the view itself
    // does not carry it.
    r_globals.refdef.probeTarget = r_probeFaces[face];
    r_globals.refdef.probeWidth = CUBE_PROBE_SIZE;
    r_globals.refdef.probeHeight = CUBE_PROBE_SIZE;
    // Pixels the read-back does not write stay at 255 in all channels.
    memset(r_probeFaces[face], 0xFF, CUBE_PROBE_FACE_BYTES);
    RE_BeginFrame(0);
    RE_RenderScene(view);
    RE_FinishFrame(nullptr, nullptr);
    // The read-back happens in the back end: the render thread must be done with the frame.
    if (gl_config.smpActive)
        GLimp_WaitRenderThreadIdle();
    // Alpha is computed after the wait, because the read-back would otherwise overwrite it or
    // still be changing the colours.
    R_SetProbeFaceAlpha(r_probeFaces[face], CUBE_PROBE_SIZE * CUBE_PROBE_SIZE);
}

static void R_BakeCubeProbe(scene_view_t *view, cube_probe_t *probe)
{
    view->x = view->y = 0;
    view->width = view->height = CUBE_PROBE_SIZE;
    // Six square views of 90 degrees along the axes cover all directions without gaps or overlap.
    view->fov_x = view->fov_y = 90;
    view->time = 0;
    view->rdflags = CUBE_PROBE_VIEW_FLAGS;
    Vec3Copy(probe->origin, view->vieworg);
    for (int face = 0; face < 6; face++)
        R_CaptureCubeFace(view, face);
    // The first call passes no cube and yields the image; the other five pass that image back to
    // add their faces. All six uploads belong here, before the next probe refills the buffers.
    texture_image_t *cube = R_CreateCubeImage("*testcube", r_probeFaces[0], CUBE_PROBE_SIZE, CUBE_PROBE_SIZE,
                                              false, false, GL_CLAMP_TO_EDGE, 1, nullptr);
    for (int face = 1; face < 6; face++)
        R_CreateCubeImage("*testcube", r_probeFaces[face], CUBE_PROBE_SIZE, CUBE_PROBE_SIZE, false, false,
                          GL_CLAMP_TO_EDGE, face, cube);
    probe->image = cube;
}

void R_BakeCubemapProbes()
{
    // When the GLSL path is off or simpleshaders is set, the probe table and the batches stay as
    // they were.
    if (!R_GLSLPathOn() || r_cvars.simpleshaders->integer)
        return;
    R_PlaceCubeProbes(&r_cubeProbes, r_world, R_WorldContents);
    re_services.Printf(PRINT_ALL, "R_VBO Cube ProbeCount: %d\n", r_cubeProbes.numProbes);

    scene_view_t view;
    // One view serves all probes; fields that R_BakeCubeProbe does not set remain zero.
    memset(&view, 0, sizeof(view));
    for (int i = 0; i < r_cubeProbes.numProbes; i++)
        R_BakeCubeProbe(&view, &r_cubeProbes.probes[i]);
    // Clearing the target keeps later frames from being captured into the last face buffer.
    r_globals.refdef.probeTarget = nullptr;

    R_AssignBatchProbes(&r_cubeProbes, r_world);
    r_globals.refdef.rdflags &= ~REFDEF_NO_SWAP;
}
