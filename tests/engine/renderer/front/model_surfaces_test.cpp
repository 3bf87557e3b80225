// Model entities in a view: shadow surfaces by cg_shadows and render flags, frame checks,
// the level of detail, shaders by custom shader, skin and skin number, and MD4 surfaces.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/common/support/image_fixtures.h"
#include "tests/engine/core/cvar_test_env.h"
#include "tests/engine/support/model_writer.h"
#include "tests/engine/support/scene_fixture.h"

#include "engine/core/cvar.h"
#include "engine/renderer/front/models.h"
#include "engine/renderer/front/shaders.h"
#include "engine/renderer/front/view.h"
#include "engine/shared/ref_scene.h"

using ::testing::HasSubstr;
using ::testing::Not;

// Draws one model entity through the renderer's interface and checks which shaders its queued
// surfaces carry. The fixture writes images and models into the test's file tree and registers
// them; Render() then turns an entity into a list of shader pointers and the printed text. Tests
// compare those pointers with records looked up by name. The level-of-detail test skips the scene,
// fills r_globals by hand and calls the chooser directly. Cvars must be set before the call they
// steer, and coarser level files must be in place before the base name is registered.
class ModelSurfaceTest : public SceneTest
{
  protected:
    void SetUp() override
    {
        SceneTest::SetUp();
        // Each shader name needs an image behind it. Without one it would resolve to the default
        // shader, and red and blue could not be told apart.
        bytes_t tga = MakeTGA(2, 2, PatternRGBA(2, 2, true), 2, 24, false);
        for (const char *name : {"models/red", "models/blue"})
            Put(std::string("base/kr3gv4/") + name + ".tga", std::string(tga.begin(), tga.end()));
        // Frames are checked here; the back end is left out.
        Cvar_ForceSet("r_anaglyphMode", "1");
        Cvar_ForceSet("developer", "1");
    }
    // Registration also looks for the _2 and _1 level files, so a test that wants coarser levels
    // has to Put() them before calling this.
    int Model(const char *name, const test_md3_t &m)
    {
        Put(std::string("base/kr3gv4/") + name, TestModel_WriteMD3(m));
        return api->RegisterModel(name);
    }
    // The entity 100 units ahead; the shaders of the queued surfaces and what was printed.
    std::vector<const render_shader_t *> Render(render_entity_t ent, std::string *printed = nullptr)
    {
        // ent is a copy, so the caller's entity stays as it was; a type, origin or axis set by the
        // caller is overwritten here.
        ent.reType = RT_MODEL;
        Vec3Set(ent.origin, 100, 0, 0);
        Mat3Identity(ent.axis);
        scene_view_t view = View();
        view.rdflags = RDF_NOWORLDMODEL;
        // Capture starts after the model is registered, so the text holds what this render printed
        // and nothing from loading.
        print_capture_t capture;
        api->ClearScene();
        api->AddRefEntityToScene(&ent);
        api->RenderScene(&view);
        if (printed)
            *printed = capture.Text();
        std::vector<const render_shader_t *> out;
        for (const draw_surfs_cmd_t *command : DrawSurfCommands())
            for (int i = 0; i < command->numDrawSurfs; i++)
                out.push_back(R_UnpackSortKey(command->drawSurfs[i].sort).shader);
        // The queue is emptied so that the next case of a loop does not count these surfaces
        // again.
        ClearCommands();
        return out;
    }
};

// Mode 2 adds the stencil shadow shader unless a flag forbids it, and mode 3 adds the projected
// one only with RF_SHADOW_PLANE. A third-person model loses its own surface in both modes, which
// leaves nothing queued in mode 2.
TEST_F(ModelSurfaceTest, ShadowsByCvarAndFlags)
{
    test_md3_t m;
    m.surfaces[0].shaders = {"models/red"};
    int handle = Model("models/m.md3", m);
    ASSERT_GT(handle, 0);
    // The lookup yields the same record the model load uses, so the results can be compared by
    // pointer.
    const render_shader_t *red = R_LookupOrCreateShader("models/red", LIGHTMAP_NONE, true);
    const render_shader_t *stencil = r_shaders.shadowShader, *projected = r_shaders.projectionShadowShader;
    struct shadow_case_t
    {
        int shadows;
        int renderfx;
        std::vector<const render_shader_t *> queued; // in queuing order, before sorting
    } cases[] = {
        {1, 0, {red}},
        {2, 0, {stencil, red}},
        {2, RF_NO_SHADOW, {red}},
        {2, RF_DEPTH_HACK, {red}},
        {2, RF_THIRD_PERSON, {}},
        {3, RF_SHADOW_PLANE, {projected, red}},
        {3, RF_SHADOW_PLANE | RF_THIRD_PERSON, {projected}}, // personal models keep their projected shadow
        {3, 0, {red}},
    };
    for (const shadow_case_t &c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.shadows << " " << c.renderfx);
        Cvar_ForceSet("cg_shadows", std::to_string(c.shadows).c_str());
        render_entity_t ent = {};
        ent.hModel = handle;
        ent.renderfx = c.renderfx;
        std::vector<const render_shader_t *> queued = Render(ent);
        // Both lists are sorted by address, which compares them as sets with repeats; the queue's
        // own order depends on the sort keys and is not under test.
        std::sort(queued.begin(), queued.end());
        std::vector<const render_shader_t *> expected = c.queued;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(queued, expected);
    }
}

// The last row shows the precedence: skin number 1 alone would give blue, but the custom shader
// makes it red. An out-of-range frame is reported and the model is still drawn, while
// RF_WRAP_FRAMES brings it into range, 5 becoming 0 with five frames.
TEST_F(ModelSurfaceTest, FramesLevelsAndShaderChoice)
{
    test_md3_t m;
    m.numFrames = 5;
    m.surfaces[0].name = "head";
    m.surfaces[0].shaders = {"models/red", "models/blue"};
    int handle = Model("models/f.md3", m);
    const render_shader_t *red = R_LookupOrCreateShader("models/red", LIGHTMAP_NONE, true);
    const render_shader_t *blue = R_LookupOrCreateShader("models/blue", LIGHTMAP_NONE, true);
    Put("base/kr3gv4/models/f.skin", "head,models/blue\n");
    int skin = api->RegisterSkin("models/f.skin");
    Put("base/kr3gv4/models/other.skin", "legs,models/blue\n");
    int other = api->RegisterSkin("models/other.skin");
    struct frame_case_t
    {
        int frame, renderfx, skinNum, customSkin, customShader;
        // Null stands for the default shader, whose pointer is read from r_shaders at the
        // comparison.
        const render_shader_t *shader;
        const char *printed;
    } cases[] = {
        {5, 0, 0, 0, 0, red, "R_AddMD3Surfaces: no such frame 5 to 5 for 'models/f.md3'\n"},
        {5, RF_WRAP_FRAMES, 0, 0, 0, red, ""},
        {-6, RF_WRAP_FRAMES, 1, 0, 0, blue, ""},
        {0, 0, -1, 0, 0, blue, ""}, // a negative skin number counts from the end
        {0, 0, 0, skin, 0, blue, ""},
        {0, 0, 0, other, 0, nullptr, "WARNING: no shader for surface head in skin models/other.skin\n"},
        {0, 0, 1, 0, red->index, red, ""},
    };
    for (const frame_case_t &c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.frame << " " << c.skinNum << " " << c.customSkin);
        render_entity_t ent = {};
        ent.hModel = handle;
        // Both frames get the same number, which is why the message reads "5 to 5".
        ent.frame = ent.oldframe = c.frame;
        ent.renderfx = c.renderfx;
        ent.skinNum = c.skinNum;
        ent.customSkin = c.customSkin;
        ent.customShader = c.customShader;
        std::string printed;
        std::vector<const render_shader_t *> queued = Render(ent, &printed);
        ASSERT_EQ(queued.size(), 1u);
        EXPECT_EQ(queued[0], c.shader ? c.shader : r_shaders.defaultShader);
        // An empty expected message matches any text, so those rows rest on the shader check.
        EXPECT_THAT(printed, HasSubstr(c.printed));
    }
}

// With three level files the valid results are 0 to 2, and a bias of 5 is held at 2.
TEST_F(ModelSurfaceTest, LevelOfDetailBiasAndScale)
{
    test_md3_t m;
    for (const char *name : {"models/l_2.md3", "models/l_1.md3", "models/l.md3"})
        Put(std::string("base/kr3gv4/") + name, TestModel_WriteMD3(m));
    int handle = 0;
    {
        print_capture_t quiet;
        handle = api->RegisterModel("models/l.md3");
    }
    // The chooser is given just the entity, so the model and the view have to be set in r_globals
    // first.
    r_globals.currentModel = R_ModelForHandle(handle);
    scene_entity_t ent = {};
    Vec3Set(ent.e.origin, 100, 0, 0);
    r_globals.viewParms = {};
    Mat3Identity(r_globals.viewParms.orient.axis);
    r_globals.viewParms.vpWidth = r_globals.viewParms.vpHeight = 128;
    r_globals.viewParms.fovHorizontal = r_globals.viewParms.fovVertical = 90;
    // The projection is built from the field of view above, so it comes after those fields and
    // before the first choice of level.
    R_BuildProjection(&r_globals.viewParms, 4, true);
    EXPECT_EQ(R_ChooseModelLod(&ent), 0); // near and large: the finest level
    Cvar_ForceSet("r_lodbias", "5");
    EXPECT_EQ(R_ChooseModelLod(&ent), 2);
    // The bias is taken back so that distance alone decides the next result.
    Cvar_ForceSet("r_lodbias", "0");
    Vec3Set(ent.e.origin, 20000, 0, 0);
    EXPECT_EQ(R_ChooseModelLod(&ent), 2); // far: the coarsest
    Vec3Set(ent.e.origin, -100, 0, 0);
    EXPECT_EQ(R_ScreenRadius(10, ent.e.origin), 0); // behind the viewer
}

// The levels hold two surfaces and one, so a count of two shows that the first level was queued.
TEST_F(ModelSurfaceTest, MD4QueuesItsFirstLevel)
{
    test_md4_t m;
    m.numFrames = 2;
    m.lods = {{test_md4_surface_t(), test_md4_surface_t()}, {test_md4_surface_t()}};
    m.lods[0][0].shader = "models/red";
    Put("base/kr3gv4/models/b.md3", TestModel_WriteMD4(m));
    render_entity_t ent = {};
    {
        print_capture_t quiet;
        ent.hModel = api->RegisterModel("models/b.md3");
    }
    // oldframe stays 0 from the initialiser, and the message names it first: "0 to 9".
    ent.frame = 9; // of 2
    std::string printed;
    std::vector<const render_shader_t *> queued = Render(ent, &printed);
    EXPECT_EQ(queued.size(), 2u);
    EXPECT_THAT(printed, HasSubstr("no such frame 0 to 9 for 'models/b.md3'"));
}

// A coarse level with fewer frames than the finest one draws its last frame.
TEST_F(ModelSurfaceTest, CoarseLevelWithFewerFrames)
{
    test_md3_t fine, coarse;
    fine.numFrames = 4;
    fine.surfaces[0].shaders = {"models/red"};
    coarse.surfaces[0].shaders = {"models/red"};
    // The coarse file has to be there before Model() registers the base name, or the model would
    // have one level.
    Put("base/kr3gv4/models/k_2.md3", TestModel_WriteMD3(coarse));
    int handle = Model("models/k.md3", fine);
    // The bias forces the coarse level; frames 3 and 2 are valid for the fine level's four, so no
    // message is due.
    Cvar_ForceSet("r_lodbias", "5");
    render_entity_t ent = {};
    ent.hModel = handle;
    ent.frame = 3;
    ent.oldframe = 2;
    std::string printed;
    EXPECT_EQ(Render(ent, &printed).size(), 1u);
    EXPECT_THAT(printed, Not(HasSubstr("no such frame")));
}
