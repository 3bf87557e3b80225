// A registered renderer on the recording GL for the view, traversal and scene tests: test
// shaders in the sorted table, a view looking down +x, the frame's draw-surfaces commands
// and a small world built in memory (no file).
#pragma once
#include <memory>
#include <vector>

#include "tests/engine/support/renderer_fixture.h"

#include "engine/renderer/front/render_globals.h"
#include "engine/renderer/front/shaders.h"
#include "engine/renderer/front/world.h"

// Three leaves under two nodes: x > 0 then y > 0 gives leaf A (cluster 0, area 0), x > 0 and
// y <= 0 leaf B (cluster 1, area 1), x <= 0 leaf C (cluster 2, area 0). Each leaf holds one
// face; face 0 (facing -x, at x = 100) is also marked in leaf B. Cluster 0 sees 0 and 1.
struct test_world_t
{
    world_t world = {};
    collision_plane_t planes[2] = {};
    world_node_t nodes[5] = {};
    world_surface_t surfaces[3] = {};
    world_surface_t *marks[4] = {};
    world_face_t faces[3] = {};
    uint8_t vis[3] = {0x3, 0x3, 0x4};
    uint8_t novis[1] = {0xFF};
    world_node_t *leaf(int i)
    {
        return &nodes[2 + i];
    }
};

class SceneTest : public RendererTest
{
  protected:
    void SetUp() override;
    void TearDown() override;
    // A shader at that sorted index with a sort value and a cull type, in the sorted table
    // and with a handle (its index).
    render_shader_t *TestShader(int sortedIndex, float sort = SS_OPAQUE, int cullType = 0);
    // A 128 × 128 view from origin down +x with 90° fields of view.
    scene_view_t View(float x = 0, float y = 0, float z = 0);
    // The world above, made the loaded world.
    test_world_t *LoadTestWorld();
    // The draw-surfaces commands in the current list, in order.
    std::vector<const draw_surfs_cmd_t *> DrawSurfCommands();
    // Empties the current command list (drops what the previous steps queued).
    void ClearCommands();

    std::vector<std::unique_ptr<render_shader_t>> shaders;
    std::unique_ptr<test_world_t> testWorld;
};
