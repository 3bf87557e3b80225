// The view and scene test fixture: a registered renderer with test shaders and a tiny world.
#include "tests/engine/support/scene_fixture.h"

#include <cstring>

// Gives view and scene tests a registered renderer with an empty command list, plus shaders and a
// three-leaf world made in memory. TestShader enters shaders in the renderer's tables,
// LoadTestWorld links the world by hand and makes it r_world, and DrawSurfCommands reads back what
// a scene call queued. The fixture owns the shaders and the world while the renderer holds plain
// pointers to them.
void SceneTest::SetUp()
{
    RendererTest::SetUp();
    Register();
    ClearCommands();
}

void SceneTest::TearDown()
{
    // Cleared first, so the shutdown and the next test do not see a world that goes away with this
    // fixture.
    r_world = nullptr;
    RendererTest::TearDown();
}

render_shader_t *SceneTest::TestShader(int sortedIndex, float sort, int cullType)
{
    // Held by unique_ptr so that a shader keeps its address when the vector grows; the renderer's
    // tables point to it.
    shaders.push_back(std::make_unique<render_shader_t>());
    render_shader_t *shader = shaders.back().get();
    snprintf(shader->name, sizeof(shader->name), "test/shader%d", sortedIndex);
    shader->sortedIndex = sortedIndex;
    shader->sort = sort;
    shader->cullType = cullType;
    // Writes straight into the slot, replacing whatever was there, so each shader in a test needs
    // its own index.
    r_shaders.sorted[sortedIndex] = shader;
    // A handle too, for the scene calls.
    shader->index = r_shaders.count;
    r_shaders.shaders[r_shaders.count++] = shader;
    return shader;
}

scene_view_t SceneTest::View(float x, float y, float z)
{
    scene_view_t view = {};
    view.width = view.height = 128;
    view.fov_x = view.fov_y = 90;
    view.vieworg[0] = x;
    view.vieworg[1] = y;
    view.vieworg[2] = z;
    view.viewaxis[0][0] = view.viewaxis[1][1] = view.viewaxis[2][2] = 1;
    return view;
}

static void SetBounds(world_node_t *node, float x0, float y0, float x1, float y1)
{
    Vec3Set(node->mins, x0, y0, -1000);
    Vec3Set(node->maxs, x1, y1, 1000);
}

test_world_t *SceneTest::LoadTestWorld()
{
    testWorld = std::make_unique<test_world_t>();
    test_world_t &t = *testWorld;
    render_shader_t *shader = TestShader(100);
    // Only the normals are set; the distances stay 0, so both planes pass through the origin. The
    // sign bits are derived from the normals and must come after them.
    Vec3Set(t.planes[0].normal, 1, 0, 0);
    Vec3Set(t.planes[1].normal, 0, 1, 0);
    for (collision_plane_t &plane : t.planes)
        PlaneNormalSigns(&plane);

    world_node_t *n = t.nodes;
    // The value -1 marks a decision node; the leaves keep contents 0. Child 0 is the side the
    // plane's normal points to.
    n[0].contents = n[1].contents = -1;
    n[0].plane = &t.planes[0];
    n[0].children[0] = &n[1];
    n[0].children[1] = t.leaf(2);
    n[1].plane = &t.planes[1];
    n[1].children[0] = t.leaf(0);
    n[1].children[1] = t.leaf(1);
    n[1].parent = &n[0];
    SetBounds(&n[0], -1000, -1000, 1000, 1000);
    SetBounds(&n[1], 0, -1000, 1000, 1000);
    SetBounds(t.leaf(0), 0, 0, 1000, 1000);
    SetBounds(t.leaf(1), 0, -1000, 1000, 0);
    SetBounds(t.leaf(2), -1000, -1000, 0, 1000);
    const int clusters[3] = {0, 1, 2}, areas[3] = {0, 1, 0};
    for (int i = 0; i < 3; i++)
    {
        world_node_t *leaf = t.leaf(i);
        leaf->parent = i < 2 ? &n[1] : &n[0];
        leaf->cluster = clusters[i];
        leaf->area = areas[i];
        world_face_t &face = t.faces[i];
        face.surfaceType = ST_FACE;
        t.surfaces[i].shader = shader;
        t.surfaces[i].data = &face.surfaceType;
        // No frame count from 0 up matches this, so the surface does not pass for one already
        // added.
        t.surfaces[i].viewCount = -1;
    }
    // Face 0 faces the viewer at the origin from x = 100: normal -x, distance -100.
    Vec3Set(t.faces[0].plane.normal, -1, 0, 0);
    t.faces[0].plane.dist = -100;
    // Face 1 lies at x = 200 facing -x, hence -200. Face 2 lies at x = -100 facing +x, hence -100.
    // The origin is in front of all three.
    Vec3Set(t.faces[1].plane.normal, -1, 0, 0);
    t.faces[1].plane.dist = -200;
    Vec3Set(t.faces[2].plane.normal, 1, 0, 0);
    t.faces[2].plane.dist = -100;
    t.marks[0] = &t.surfaces[0];
    // The same surface is marked in a second leaf, so a walk that visits both meets it twice and
    // must add it once.
    t.marks[1] = &t.surfaces[0];
    t.marks[2] = &t.surfaces[1];
    t.marks[3] = &t.surfaces[2];
    t.leaf(0)->firstMarkSurface = &t.marks[0];
    t.leaf(0)->numMarkSurfaces = 1;
    t.leaf(1)->firstMarkSurface = &t.marks[1];
    t.leaf(1)->numMarkSurfaces = 2;
    t.leaf(2)->firstMarkSurface = &t.marks[3];
    t.leaf(2)->numMarkSurfaces = 1;

    world_t &w = t.world;
    w.nodes = t.nodes;
    // Two decision nodes followed by three leaves, the layout that leaf() relies on with its
    // offset of 2.
    w.numNodes = 5;
    w.numDecisionNodes = 2;
    w.planes = t.planes;
    w.numPlanes = 2;
    w.surfaces = t.surfaces;
    w.numSurfaces = 3;
    w.numClusters = 3;
    // Three clusters fit in one byte per row. Row 2 is 0x4, so cluster 2 sees only itself.
    w.clusterBytes = 1;
    w.vis = t.vis;
    w.novis = t.novis;
    w.numFogs = 1;
    r_world = &w;
    return &t;
}

std::vector<const draw_surfs_cmd_t *> SceneTest::DrawSurfCommands()
{
    std::vector<const draw_surfs_cmd_t *> found;
    const render_command_list_t &list = r_globals.backEndFrames[r_globals.smpFrame]->commands;
    int offset = 0;
    while (offset < list.used)
    {
        const int32_t id = *reinterpret_cast<const int32_t *>(list.cmds + offset);
        // The step to the next command is known here only for this type, so another id fails the
        // test and ends the walk with what was found so far.
        if (id != RCMD_DRAW_SURFS)
        {
            ADD_FAILURE() << "command " << id << " in the list";
            break;
        }
        found.push_back(reinterpret_cast<const draw_surfs_cmd_t *>(list.cmds + offset));
        offset += R_CommandSize(sizeof(draw_surfs_cmd_t));
    }
    return found;
}

void SceneTest::ClearCommands()
{
    // Only the fill mark goes back to 0; the next command overwrites the old bytes.
    r_globals.backEndFrames[r_globals.smpFrame]->commands.used = 0;
}
