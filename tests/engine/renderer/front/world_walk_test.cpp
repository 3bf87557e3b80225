// World traversal over an in-memory three-leaf world: leaf marks from the visibility rows
// and the area mask, the tree walk, the per-surface culls and light tests, point queries.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/engine/core/cvar_test_env.h"
#include "tests/engine/support/scene_fixture.h"

#include "engine/core/cvar.h"
#include "engine/renderer/front/world_walk.h"

#include <set>

using ::testing::HasSubstr;

class WorldWalkTest : public SceneTest
{
  protected:
    void SetUp() override
    {
        SceneTest::SetUp();
        t = LoadTestWorld();
    }
    // Renders the scene from the point and returns the world surfaces its main view queued.
    std::vector<const void *> Queued(scene_view_t view)
    {
        ClearCommands();
        api->RenderScene(&view);
        std::vector<const void *> found;
        auto commands = DrawSurfCommands();
        if (commands.empty())
            return found;
        const draw_surfs_cmd_t *main = commands.back();
        for (int i = 0; i < main->numDrawSurfs; i++)
            found.push_back(main->drawSurfs[i].surface);
        return found;
    }
    std::vector<const void *> Faces(std::initializer_list<int> which)
    {
        std::vector<const void *> faces;
        for (int i : which)
            faces.push_back(&t->faces[i]);
        return faces;
    }
    test_world_t *t = nullptr;
};

TEST_F(WorldWalkTest, PointsOnASplittingPlaneGoBack)
{
    struct
    {
        vec3_t point;
        int leaf;
    } cases[] = {{{10, 10, 0}, 0}, {{10, 0, 0}, 1}, {{0, 10, 0}, 2}, {{-5, -5, 0}, 2}};
    for (const auto &c : cases)
        EXPECT_EQ(R_PointInLeaf(c.point), t->leaf(c.leaf)) << c.point[0] << " " << c.point[1];
    EXPECT_EQ(R_WorldClusterRow(1), &t->vis[1]);
    EXPECT_EQ(R_WorldClusterRow(-1), t->novis);
    EXPECT_EQ(R_WorldClusterRow(3), t->novis);
    r_world = nullptr;
    const vec3_t origin = {0, 0, 0};
    EXPECT_EQ(CoreTest_ErrorText(1, [&] { R_PointInLeaf(origin); }), "R_PointInLeaf: bad model");
}

TEST_F(WorldWalkTest, VisRowAndAreaMaskChooseTheLeaves)
{
    // Cluster 0 sees clusters 0 and 1: faces 0 (twice marked, queued once) and 1.
    EXPECT_EQ(Queued(View(10, 10)), Faces({0, 1}));
    EXPECT_NE(t->leaf(2)->visframe, r_globals.visCount);

    // Hiding area 1 drops leaf B and its face.
    scene_view_t hidden = View(10, 10);
    hidden.areamask[0] = 0x2;
    EXPECT_EQ(Queued(hidden), Faces({0}));

    // Cluster 2 sees only itself.
    EXPECT_EQ(Queued(View(-10, 10)), Faces({2}));
}

TEST_F(WorldWalkTest, NovisAndSolidSpaceMarkEverything)
{
    Cvar_ForceSet("r_novis", "1");
    // The marks are rebuilt only when the cluster changes.
    Queued(View(-10, 10));
    Queued(View(10, 10));
    for (const world_node_t &node : t->nodes)
        EXPECT_EQ(node.visframe, r_globals.visCount);
    Cvar_ForceSet("r_novis", "0");

    t->leaf(0)->cluster = -1;
    Queued(View(10, 10));
    for (const world_node_t &node : t->nodes)
        EXPECT_EQ(node.visframe, r_globals.visCount);
    EXPECT_EQ(r_globals.viewCluster, -1);
}

TEST_F(WorldWalkTest, LockedMarksAndTheClusterMessage)
{
    Queued(View(10, 10));
    int visCount = r_globals.visCount;
    Cvar_ForceSet("r_lockpvs", "1");
    Queued(View(10, -10));
    EXPECT_EQ(r_globals.visCount, visCount);
    Cvar_ForceSet("r_lockpvs", "0");

    Cvar_ForceSet("r_showcluster", "1");
    print_capture_t capture;
    Queued(View(10, -10));
    Queued(View(10, -10)); // same cluster, flag already taken: no second message
    Queued(View(10, 10));
    EXPECT_EQ(capture.Text(), "cluster:1  area:1\ncluster:0  area:0\n");
    Cvar_ForceSet("r_showcluster", "0");
}

TEST_F(WorldWalkTest, FaceEightUnitsBehindItsPlaneIsStillQueued)
{
    // Face 0: normal -x at distance -100, front-sided; the viewer at x = 108 is 8 behind.
    struct
    {
        float x;
        int cullType;
        bool queued;
    } cases[] = {
        {108, 0, true}, {108.5f, 0, false}, {108.5f, 2, true}, // two-sided faces are kept
        {92, 1, true},  {91.5f, 1, false},                     // back-sided: d > dist + 8
    };
    for (const auto &c : cases)
    {
        t->surfaces[0].shader->cullType = c.cullType;
        auto queued = Queued(View(c.x, 10));
        bool found = std::find(queued.begin(), queued.end(), &t->faces[0]) != queued.end();
        EXPECT_EQ(found, c.queued) << c.x << " cull " << c.cullType;
    }
    t->surfaces[0].shader->cullType = 0;
    Cvar_ForceSet("r_facePlaneCull", "0");
    auto queued = Queued(View(108.5f, 10));
    EXPECT_NE(std::find(queued.begin(), queued.end(), &t->faces[0]), queued.end());
    Cvar_ForceSet("r_facePlaneCull", "1");
}

TEST_F(WorldWalkTest, ThirtyTwoLightsAreAllTestedAndSplitByTheirReach)
{
    // 32 lights near face 0's plane (x = 100); the 33rd of the frame is dropped.
    for (int i = 0; i < 33; i++)
    {
        const vec3_t origin = {100.0f + (float)i, 10, 0};
        api->AddLightToScene(origin, 16, 1, 1, 1);
    }
    // Sorted: face 1's key (no light) comes before face 0's.
    auto queued = Queued(View(10, 10));
    ASSERT_EQ(queued, Faces({1, 0}));
    EXPECT_EQ(r_globals.refdef.numDlights, 32);
    // Lights 0-16 reach x = 100 (within radius 16); every one was tested.
    EXPECT_EQ((uint32_t)t->faces[0].dlightBits[r_globals.smpFrame], 0x1FFFFu);
    // Face 1 at x = 200: none reaches it; its key carries no light.
    EXPECT_EQ(t->faces[1].dlightBits[r_globals.smpFrame], 0);
    const draw_surfs_cmd_t *main = DrawSurfCommands().back();
    EXPECT_EQ(R_UnpackSortKey(main->drawSurfs[0].sort).dlight, 0);
    EXPECT_EQ(R_UnpackSortKey(main->drawSurfs[1].sort).dlight, 1);
    EXPECT_EQ(R_UnpackSortKey(main->drawSurfs[0].sort).entityNum, REFENTITYNUM_WORLD);
}

TEST_F(WorldWalkTest, PatchesAndSoupsAreBoundsCulled)
{
    grid_mesh_t grid = {};
    grid.surfaceType = ST_GRID;
    tri_surface_t soup = {};
    soup.surfaceType = ST_TRIANGLES;
    render_shader_t *shader = t->surfaces[0].shader;
    r_globals.viewParms = {};
    Mat3Identity(r_globals.viewParms.orient.axis);
    r_globals.viewParms.fovHorizontal = r_globals.viewParms.fovVertical = 90;
    R_ViewerOrientation();
    R_BuildProjection(&r_globals.viewParms, 4, true);
    r_globals.currentEntityNum = REFENTITYNUM_WORLD;

    struct
    {
        float x, radius;
        int skipped;
    } cases[] = {{100, 10, 0}, {-100, 10, 1}, {5, 10, 0}};
    for (const auto &c : cases)
    {
        Vec3Set(grid.localOrigin, c.x, 0, 0);
        grid.meshRadius = c.radius;
        Vec3Set(grid.meshBounds[0], c.x - 5, -5, -5);
        Vec3Set(grid.meshBounds[1], c.x + 5, 5, 5);
        EXPECT_EQ(R_CullWorldSurface(&grid.surfaceType, shader), c.skipped) << c.x;
        Vec3Copy(grid.meshBounds[0], soup.bounds[0]);
        Vec3Copy(grid.meshBounds[1], soup.bounds[1]);
        EXPECT_EQ(R_CullWorldSurface(&soup.surfaceType, shader), c.skipped) << c.x;
    }
    Cvar_ForceSet("r_nocurves", "1");
    EXPECT_EQ(R_CullWorldSurface(&grid.surfaceType, shader), 1);
    Cvar_ForceSet("r_nocurves", "0");
}

TEST_F(WorldWalkTest, BrushModelSurfacesInTheEntitysSpace)
{
    // An entity at x = 50 carrying face 1 (plane x = 200 in its own space) in a box around it.
    brush_model_t bmodel = {};
    Vec3Set(bmodel.bounds[0], -10, -10, -10);
    Vec3Set(bmodel.bounds[1], 10, 10, 10);
    world_surface_t surface = t->surfaces[1];
    surface.viewCount = -1;
    bmodel.firstSurface = &surface;
    bmodel.numSurfaces = 1;
    Vec3Set(t->faces[1].plane.normal, -1, 0, 0);
    t->faces[1].plane.dist = 5; // x = -5 in model space, facing a viewer at model x = -50

    scene_view_t view = View();
    view.rdflags = RDF_NOWORLDMODEL;
    const vec3_t near = {55, 0, 0}, far = {500, 0, 0};
    api->AddLightToScene(far, 10, 1, 1, 1);
    api->AddLightToScene(near, 10, 1, 1, 1);
    render_entity_t e = {};
    e.reType = RT_MODEL;
    Vec3Set(e.origin, 50, 0, 0);
    Mat3Identity(e.axis);
    api->AddRefEntityToScene(&e);
    ClearCommands();
    api->RenderScene(&view); // sets the view up; the stand-in registry has no brush models

    scene_entity_t *ent = &r_globals.refdef.entities[0];
    r_globals.currentEntity = ent;
    r_globals.currentEntityNum = 0;
    r_globals.shiftedEntityNum = 0;
    R_EntityOrientation(ent, &r_globals.viewParms, &r_globals.orient);
    r_globals.refdef.numDrawSurfs = 0;
    r_globals.viewCount++;
    R_QueueBrushModelSurfaces(ent, &bmodel);
    ASSERT_EQ(r_globals.refdef.numDrawSurfs, 1);
    EXPECT_EQ(r_globals.refdef.drawSurfs[0].surface, &t->faces[1].surfaceType);
    EXPECT_EQ(ent->needDlights, 1);
    EXPECT_EQ(t->faces[1].dlightBits[r_globals.smpFrame], 0x2); // only the near light
    EXPECT_EQ(R_UnpackSortKey(r_globals.refdef.drawSurfs[0].sort).entityNum, 0);

    // Out of the view: nothing.
    Vec3Set(ent->e.origin, -500, 0, 0);
    R_EntityOrientation(ent, &r_globals.viewParms, &r_globals.orient);
    r_globals.refdef.numDrawSurfs = 0;
    r_globals.viewCount++;
    R_QueueBrushModelSurfaces(ent, &bmodel);
    EXPECT_EQ(r_globals.refdef.numDrawSurfs, 0);
}
