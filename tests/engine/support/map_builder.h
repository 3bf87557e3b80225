// Test fixture: compiled maps for the collision model, written through the shared record codecs.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "common/bsp_format.h"
#include "engine/shared/surface_flags.h"

// Every lump of a compiled map, in the file's own records.
struct test_map_t
{
    std::string entities; // written with its terminating zero
    std::vector<bsp_shader_t> shaders;
    std::vector<bsp_plane_t> planes;
    std::vector<bsp_node_t> nodes;
    std::vector<bsp_leaf_t> leafs;
    std::vector<int32_t> leafSurfaces;
    std::vector<int32_t> leafBrushes;
    std::vector<bsp_model_t> models;
    std::vector<bsp_brush_t> brushes;
    std::vector<bsp_file_brush_side_t> brushSides;
    std::vector<bsp_file_draw_vert_t> drawVerts;
    std::vector<bsp_file_draw_surface_t> drawSurfaces;
    // The renderer's lumps (empty for the collision model's maps).
    std::vector<int32_t> drawIndexes;
    std::vector<bsp_fog_t> fogs;
    std::vector<uint8_t> lightmaps; // 128 x 128 RGB each
    std::vector<bsp_file_grid_point_t> gridPoints;
    std::vector<uint8_t> visibility; // the whole lump; empty for none
};

int MapBuilder_AddShader(test_map_t *map, const char *name, int surfaceFlags, int contents);
int MapBuilder_AddPlane(test_map_t *map, float nx, float ny, float nz, float dist);
// An axial box brush: sides -x, +x, -y, +y, -z, +z on planes of their own. Returns the brush.
int MapBuilder_AddBoxBrush(test_map_t *map, const float mins[3], const float maxs[3], int shader);
// One more side on the last brush added.
void MapBuilder_AddSide(test_map_t *map, float nx, float ny, float nz, float dist, int shader);
// A leaf whose leaf-brush list is the given brushes. Returns the leaf.
int MapBuilder_AddLeaf(test_map_t *map, int cluster, int area, const std::vector<int> &brushes);
// Child value naming a leaf.
inline int MapBuilder_LeafChild(int leaf)
{
    return -1 - leaf;
}
int MapBuilder_AddNode(test_map_t *map, int plane, int front, int back);
int MapBuilder_AddModel(test_map_t *map, const float mins[3], const float maxs[3], int firstBrush,
                        int numBrushes);
// A patch surface of width x height vertices on a flat grid.
int MapBuilder_AddPatch(test_map_t *map, int width, int height, int shader);
// The visibility lump: cluster count, bytes per row, then the rows.
void MapBuilder_SetVisibility(test_map_t *map, int clusters, int rowBytes, const std::vector<uint8_t> &rows);

// The file: a 144-byte header of version and 17 lumps, then the lumps in number order.
std::vector<uint8_t> MapBuilder_Write(const test_map_t &map, int version = 46);
// Byte offset of a lump's data in a written file.
int MapBuilder_LumpOffset(const std::vector<uint8_t> &file, int lump);

// One room: inside x, y in [-128, 128] and z in [0, 256], walls, floor and ceiling 16 thick
// (brushes 0-5: floor, ceiling, -x, +x, -y, +y wall); brush 6 a water box x, y in [-96, -64],
// z in [0, 32]; brush 7 a ramp in x [32, 128], y [-32, 32]: a box to z 96 cut by the slanted
// side normal (-0.6, 0, 0.8) dist -19.2, rising from z 0 at x 32 to z 72 at x 128.
// The tree splits on x = 0: front leaf 0, back leaf 1, both cluster 0 and area 0.
// No visibility data; no inline models beyond the world.
test_map_t MapBuilder_BoxRoom();
// Two rooms, x in [-256, -8] (area 0, cluster 0) and [8, 256] (area 1, cluster 1), y in
// [-128, 128], z in [0, 128], joined by a doorway y in [-32, 32], z in [0, 96] through the
// wall x in [-8, 8]. Inline model 1 is the door filling the doorway. The tree splits on x = 0
// (front leaf 1 in area 1, back leaf 0 in area 0). Visibility: cluster 0 sees itself only,
// cluster 1 sees both.
test_map_t MapBuilder_TwoRooms();
// count leaves along x (leaf i in x [64 i, 64 (i + 1)], cluster i, area i or 0 from
// leaf 256 on) split by a chain of
// count - 1 nodes; no brushes.
test_map_t MapBuilder_Strip(int count);
