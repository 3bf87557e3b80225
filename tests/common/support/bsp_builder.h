// Test fixture: a small compiled map made from axial box brushes, serialised from the format's records.
#pragma once
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "common/bsp_format.h"

// Every table of a compiled map in its working form. Only common/bsp_format is used, so both
// programs' tests can build maps with it.
struct test_bsp_t
{
    std::string entities; // without the terminating zero
    std::vector<bsp_shader_t> shaders;
    std::vector<bsp_plane_t> planes;
    std::vector<bsp_node_t> nodes;
    std::vector<bsp_leaf_t> leafs;
    std::vector<int32_t> leafSurfaces;
    std::vector<int32_t> leafBrushes;
    std::vector<bsp_model_t> models;
    std::vector<bsp_brush_t> brushes;
    std::vector<bsp_brush_side_t> brushSides;
    std::vector<bsp_draw_vert_t> drawVerts;
    std::vector<int32_t> drawIndexes;
    std::vector<bsp_fog_t> fogs;
    std::vector<bsp_draw_surface_t> drawSurfaces;
    std::vector<uint8_t> lightBytes;
    std::vector<bsp_grid_point_t> gridPoints; // one per grid cell
    std::vector<uint8_t> visBytes;
};

// Adds a shader and returns its number.
int TestBSP_AddShader(test_bsp_t *bsp, const char *name, int surfaceFlags, int contentFlags);
// Adds an axial box: six planes and sides in the order -x, +x, -y, +y, -z, +z, and one planar
// quad surface (four vertices, six indexes) per side facing out. Returns the brush number.
int TestBSP_AddBoxBrush(test_bsp_t *bsp, const float mins[3], const float maxs[3], int shaderNum);
// Closes the map: world model over every surface and brush, one node on plane 0 with two leaves
// (leaf 0 holds everything), one visibility cluster, a 2 x 2 x 2 light grid, a lightmap page
// of the given edge, a worldspawn entity when none was set.
void TestBSP_Finish(test_bsp_t *bsp, int lightmapSize = 128);
// A map of two boxes, finished.
test_bsp_t TestBSP_TwoBoxes();

// The file bytes, lumps in number order behind the header (no signature).
std::vector<uint8_t> TestBSP_WriteXBSP(const test_bsp_t *bsp, int version = BSP_ENGINE_VERSION);
// The YBSP form: working records stored directly, grid points deduplicated only when equal.
std::vector<uint8_t> TestBSP_WriteYBSP(const test_bsp_t *bsp);

// Zeroes a compiled map's build signature, which carries the time of writing, so the bytes of
// two compiles of one source compare equal.
template <typename Bytes> void BlankBuildSignature(Bytes &bytes)
{
    const char mark[] = "BUILT WITH";
    auto at = std::search(bytes.begin(), bytes.end(), mark, mark + sizeof(mark) - 1);
    while (at != bytes.end() && *at)
        *at++ = 0;
}
