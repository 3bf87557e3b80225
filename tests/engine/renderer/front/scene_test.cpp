// Scenes over the recording GL: the frame's entity, light and polygon limits, polygon fog,
// scenes sharing one frame, and what RE_RenderScene hands the view.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/engine/core/cvar_test_env.h"
#include "tests/engine/support/scene_fixture.h"

#include "engine/core/cvar.h"
#include "engine/renderer/front/ref_services.h"

#include <cmath>

using ::testing::HasSubstr;

// Feeds entities, lights and polygons through the renderer's API and checks what the scene
// counters, the per-frame arrays and the queued draw commands then hold. Add calls append to
// arrays shared by the whole frame, RenderScene turns what was added since the last scene into a
// queued command, and R_AdvanceBackEndFrame empties the arrays. Tests that look at a view
// therefore read the commands before advancing. Several tests change globals such as gl_config,
// r_globals or the loaded world, and put them back at their end.
class SceneCallsTest : public SceneTest
{
  protected:
    // The x position doubles as a label by which tests recognise an entity later. The fixture's
    // shader is dereferenced here, so SetUp must have run.
    render_entity_t Sprite(float x)
    {
        render_entity_t e = {};
        e.reType = RT_SPRITE;
        e.origin[0] = x;
        e.radius = 4;
        e.customShader = sprite->index;
        return e;
    }
    void SetUp() override
    {
        SceneTest::SetUp();
        sprite = TestShader(60);
    }
    render_shader_t *sprite = nullptr;
};

TEST_F(SceneCallsTest, EntityAndLightLimitsOfAFrame)
{
    // The last of the 1023 sprites finds no room and is dropped without an error. Entry 1021 still
    // holds x = 1021, so the overflow did not overwrite the last slot.
    for (int i = 0; i < 1023; i++)
    {
        render_entity_t e = Sprite((float)i);
        api->AddRefEntityToScene(&e);
    }
    EXPECT_EQ(r_globals.scene.numEntities, 1022);
    EXPECT_EQ(R_CurrentSceneArrays()->entities[1021].e.origin[0], 1021.0f);

    const vec3_t origin = {0, 0, 0};
    api->AddLightToScene(origin, 0, 1, 1, 1); // intensity 0 is dropped
    api->AddLightToScene(origin, -1, 1, 1, 1);
    // Radii run from 100 to 132 and 32 lights fit, so slot 31 keeps 100 + 31 = 131 and the light
    // of 132 is dropped. An additive light in slot 0 shows that the two refused lights above used
    // no slot.
    for (int i = 0; i < 33; i++)
        api->AddAdditiveLightToScene(origin, 100 + (float)i, 1, 0, 0);
    EXPECT_EQ(r_globals.scene.numDlights, 32);
    EXPECT_EQ(R_CurrentSceneArrays()->dlights[31].radius, 131.0f);
    EXPECT_EQ(R_CurrentSceneArrays()->dlights[0].additive, 1);
}

TEST_F(SceneCallsTest, EntitiesWithoutANumberOrAType)
{
    // An origin that is not a number is dropped quietly, unlike the bad type below, which raises
    // an error.
    render_entity_t e = Sprite(NAN);
    api->AddRefEntityToScene(&e);
    EXPECT_EQ(r_globals.scene.numEntities, 0);
    e = Sprite(0);
    e.reType = 8;
    EXPECT_EQ(CoreTest_ErrorText(1, [&] { api->AddRefEntityToScene(&e); }),
              "RE_AddRefEntityToScene: bad reType 8");
    e.reType = RT_POLY; // accepted here, refused when its surfaces are added
    api->AddRefEntityToScene(&e);
    scene_view_t view = View();
    // Without this flag RenderScene would stop at the missing world before it reached the entity's
    // type.
    view.rdflags = RDF_NOWORLDMODEL;
    EXPECT_EQ(CoreTest_ErrorText(1, [&] { api->RenderScene(&view); }), "R_AddEntitySurfaces: Bad reType");
}

TEST_F(SceneCallsTest, LightsAreRefusedOnBoardsWithoutThem)
{
    const vec3_t origin = {0, 0, 0};
    for (int type : {2, 4})
    {
        gl_config.hardwareType = type;
        api->AddLightToScene(origin, 100, 1, 1, 1);
    }
    // gl_config is global, so the type goes back to 0 before another test uses it.
    gl_config.hardwareType = 0;
    EXPECT_EQ(r_globals.scene.numDlights, 0);
}

TEST_F(SceneCallsTest, PolygonsUnderThreeVertexesAreRefused)
{
    scene_poly_vert_t verts[6] = {};
    // Each case gives the vertexes per polygon, the polygons passed and the polygons expected to
    // be added.
    struct
    {
        int numVerts, numPolys;
        int added;
    } cases[] = {{3, 2, 2}, {2, 1, 0}, {0, 1, 0}, {-1, 1, 0}, {4, 1, 1}};
    for (const auto &c : cases)
    {
        // The count grows across the cases, so each one is measured from its own starting point.
        int before = r_globals.scene.numPolys;
        print_capture_t quiet;
        api->AddPolyToScene(sprite->index, c.numVerts, verts, c.numPolys);
        EXPECT_EQ(r_globals.scene.numPolys - before, c.added) << c.numVerts;
    }
    // Two triangles and one quad make 10 vertexes; the refused polygons must not leave any behind.
    EXPECT_EQ(r_globals.scene.numPolyVerts, 3 * 2 + 4);

    print_capture_t capture;
    api->AddPolyToScene(0, 3, verts, 1);
    EXPECT_EQ(capture.Text(), "WARNING: RE_AddPolyToScene: NULL poly shader\n");
}

TEST_F(SceneCallsTest, PolygonArraysFillThenDropTheRest)
{
    // 700 triangles must stay above maxPolys, or the array would not fill and no message would be
    // printed.
    std::vector<scene_poly_vert_t> verts(3 * 700);
    Cvar_ForceSet("developer", "1");
    print_capture_t capture;
    api->AddPolyToScene(sprite->index, 3, verts.data(), 700);
    EXPECT_EQ(r_globals.scene.numPolys, r_globals.maxPolys);
    EXPECT_THAT(capture.Text(), HasSubstr("r_max_polys or r_max_polyverts reached"));
}

TEST_F(SceneCallsTest, PolygonFogIncludesTheBoundary)
{
    test_world_t *t = LoadTestWorld();
    // Index 0 means no fog, so its entry stays blank and the real volumes start at 1.
    world_fog_t fogs[3] = {};
    Vec3Set(fogs[1].bounds[0], 100, 100, 100);
    Vec3Set(fogs[1].bounds[1], 200, 200, 200);
    Vec3Set(fogs[2].bounds[0], -50, -50, -50);
    Vec3Set(fogs[2].bounds[1], 50, 50, 50);
    t->world.fogs = fogs;
    t->world.numFogs = 3;
    // Each case is a polygon's x and the fog expected. At 90 it spans 90 to 100 and touches fog
    // 1's near face, which counts; at 89 it ends at 99 and misses. At 200 it starts on the far
    // face and counts, while 201 is past it. At 60 it lies between the two volumes.
    struct
    {
        float x;
        int fog;
    } cases[] = {{0, 2}, {90, 1}, {89, 0}, {200, 1}, {201, 0}, {60, 0}};
    for (const auto &c : cases)
    {
        // A polygon from x to x + 10 at y = z = 150 + x offset inside fog 1's other axes.
        scene_poly_vert_t verts[3] = {};
        float y = c.x < 60 ? 0 : 150;
        Vec3Set(verts[0].xyz, c.x, y, y);
        Vec3Set(verts[1].xyz, c.x + 10, y, y);
        Vec3Set(verts[2].xyz, c.x + 5, y + 1, y);
        api->AddPolyToScene(sprite->index, 3, verts, 1);
        EXPECT_EQ(R_CurrentSceneArrays()->polys[r_globals.scene.numPolys - 1].fogIndex, c.fog) << c.x;
    }
    // The fogs array lives on this test's stack, so the count drops to 1 before the array goes
    // away.
    t->world.numFogs = 1;
}

TEST_F(SceneCallsTest, ScenesOfOneFrameShareOutItsArrays)
{
    render_entity_t a = Sprite(10), b = Sprite(20), dropped = Sprite(30);
    scene_view_t view = View();
    view.rdflags = RDF_NOWORLDMODEL;
    api->AddRefEntityToScene(&a);
    api->RenderScene(&view);
    // Added after the first scene and cleared before the second, so this sprite must appear in
    // neither.
    api->AddRefEntityToScene(&dropped);
    api->ClearScene();
    api->AddRefEntityToScene(&b);
    api->RenderScene(&view);

    auto commands = DrawSurfCommands();
    ASSERT_EQ(commands.size(), 2u);
    ASSERT_EQ(commands[0]->refdef.numEntities, 1);
    EXPECT_EQ(commands[0]->refdef.entities[0].e.origin[0], 10);
    // The second view's entity list starts after the first's, so its entry 0 is the sprite at x =
    // 20.
    ASSERT_EQ(commands[1]->refdef.numEntities, 1);
    EXPECT_EQ(commands[1]->refdef.entities[0].e.origin[0], 20);
    // Each view sorts its own entries: one sprite each, the second after the first.
    EXPECT_EQ(commands[0]->numDrawSurfs, 1);
    EXPECT_EQ(commands[1]->numDrawSurfs, 1);
    EXPECT_EQ(commands[1]->drawSurfs, commands[0]->drawSurfs + 1);
    EXPECT_EQ(commands[0]->drawSurfs[0].surface, &r_entitySurface);
    EXPECT_EQ(R_UnpackSortKey(commands[0]->drawSurfs[0].sort).shader, sprite);

    // The next frame starts from empty arrays.
    R_AdvanceBackEndFrame();
    EXPECT_EQ(r_globals.scene.numEntities, 0);
    EXPECT_EQ(r_globals.scene.firstSceneDrawSurf, 0);
}

TEST_F(SceneCallsTest, WhatTheViewIsGiven)
{
    scene_view_t view = View(1, 2, 3);
    view.x = 10;
    view.y = 20;
    view.width = 100;
    view.height = 50;
    view.time = 1500;
    view.fov_x = 80;
    view.fov_y = 60;
    strcpy(view.text[3], "three");
    view.rdflags = RDF_NOWORLDMODEL;
    api->RenderScene(&view);
    auto commands = DrawSurfCommands();
    ASSERT_EQ(commands.size(), 1u);
    const view_setup_t &v = commands[0]->view;
    EXPECT_EQ(v.vpX, 10);
    // Scene y runs down from the top and GL's runs up from the bottom: 480 - (20 + 50) = 410.
    EXPECT_EQ(v.vpY, 480 - 70);
    EXPECT_EQ(v.vpWidth, 100);
    EXPECT_EQ(v.vpHeight, 50);
    EXPECT_EQ(v.fovHorizontal, 80);
    EXPECT_EQ(v.visPoint[2], 3);
    EXPECT_EQ(v.orient.origin[1], 2);
    EXPECT_EQ(v.sceneStamp, r_globals.frameSceneNum);
    // Scene time is in milliseconds and floatTime in seconds.
    EXPECT_FLOAT_EQ(commands[0]->refdef.floatTime, 1.5f);
    EXPECT_STREQ(commands[0]->refdef.text[3], "three");

    // A world is needed unless the scene says it has none.
    view.rdflags = 0;
    EXPECT_EQ(CoreTest_ErrorText(1, [&] { api->RenderScene(&view); }), "R_RenderScene: NULL worldmodel");

    // With r_norefresh nothing is drawn.
    ClearCommands();
    Cvar_ForceSet("r_norefresh", "1");
    view.rdflags = RDF_NOWORLDMODEL;
    api->RenderScene(&view);
    EXPECT_TRUE(DrawSurfCommands().empty());
    Cvar_ForceSet("r_norefresh", "0");
}

TEST_F(SceneCallsTest, AreaMaskChangesAreNoticed)
{
    test_world_t *t = LoadTestWorld();
    (void)t;
    scene_view_t view = View(10, 10);
    api->RenderScene(&view);
    // The first render marks what is visible from this spot, so the count is taken only after it.
    int visCount = r_globals.visCount;
    api->RenderScene(&view);
    EXPECT_EQ(r_globals.refdef.areamaskModified, 0);
    EXPECT_EQ(r_globals.visCount, visCount); // same cluster, same mask: marks kept
    view.areamask[0] = 1;
    api->RenderScene(&view);
    EXPECT_EQ(r_globals.refdef.areamaskModified, 1);
    EXPECT_EQ(r_globals.visCount, visCount + 1);
}

TEST_F(SceneCallsTest, NothingIsAddedBeforeRegistration)
{
    r_globals.registered = 0;
    render_entity_t e = Sprite(0);
    api->AddRefEntityToScene(&e);
    const vec3_t origin = {0, 0, 0};
    api->AddLightToScene(origin, 100, 1, 1, 1);
    EXPECT_EQ(r_globals.scene.numEntities, 0);
    EXPECT_EQ(r_globals.scene.numDlights, 0);
    // Restored so that code running after this test finds the renderer registered again.
    r_globals.registered = 1;
}

TEST_F(SceneCallsTest, SpriteFogNeedsAnOverlapNotATouch)
{
    test_world_t *t = LoadTestWorld();
    world_fog_t fogs[2] = {};
    Vec3Set(fogs[1].bounds[0], 100, -50, -50);
    Vec3Set(fogs[1].bounds[1], 200, 50, 50);
    t->world.fogs = fogs;
    t->world.numFogs = 2;
    // With radius 4, a sprite at 97 reaches 101 and overlaps the fog, while one at 96 reaches
    // exactly 100 and does not count. On the far side 204 - 4 = 200 only touches, and 203.5 - 4 =
    // 199.5 overlaps. Polygons differ: for them a touch is enough.
    struct
    {
        float x;
        int fog;
    } cases[] = {{150, 1}, {97, 1}, {96, 0}, {204, 0}, {203.5f, 1}};
    for (const auto &c : cases)
    {
        scene_entity_t ent = {};
        ent.e = Sprite(c.x); // radius 4
        EXPECT_EQ(R_SpriteFogVolume(&ent), c.fog) << c.x;
    }
    // A scene without a world has no fog, even for a sprite in the middle of the volume.
    r_globals.refdef.rdflags = RDF_NOWORLDMODEL;
    scene_entity_t inside = {};
    inside.e = Sprite(150);
    EXPECT_EQ(R_SpriteFogVolume(&inside), 0);
    r_globals.refdef.rdflags = 0;
    t->world.numFogs = 1;
}
