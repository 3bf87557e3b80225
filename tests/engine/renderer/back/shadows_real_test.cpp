// Stencil shadows drawn for real on llvmpipe: a plate model above a flat floor, seen from
// above, darkens the floor where its volume meets it and leaves the rest of the floor lit.
#include <gtest/gtest.h>

#include "tests/common/support/bsp_builder.h"
#include "tests/engine/support/model_writer.h"
#include "tests/engine/support/real_gl_scene.h"
#include "tests/engine/support/ref_driver.h"

#include "engine/core/cvar.h"

#include <string>

// SDL's D-Bus connection keeps a buffer to the process exit.
extern "C" const char *__lsan_default_suppressions();
extern "C" const char *__lsan_default_suppressions()
{
    return "leak:libdbus-1.so\n";
}

static const rgb_t FLOOR = {200, 200, 200}, PLATE = {40, 40, 200};
static const float SHADOW_DARKENING = 0.6f;

// A 64 x 64 square of two triangles facing up, round the model's origin.
static std::string PlateModel()
{
    test_md3_t model;
    model.halfSize = {32, 32, 4};
    test_md3_surface_t &plate = model.surfaces[0];
    plate.shaders = {"models/shadow/plate"};
    plate.numVerts = 4;
    plate.numTriangles = 2;
    plate.xyz = {{-32, -32, 0}, {32, -32, 0}, {32, 32, 0}, {-32, 32, 0}};
    plate.triangles = {{0, 1, 2}, {0, 2, 3}};
    return TestModel_WriteMD3(model);
}

class ShadowsReal : public RealGLSceneTest
{
  protected:
    void SetUp() override
    {
        RealGLSceneTest::SetUp();
        if (IsSkipped())
            return;
        Put("base/kr3gv4/scripts/shadow.shader",
            "textures/shadow/floor\n{\n\tsurfaceparm nolightmap\n\tcull none\n\t{\n\t\tmap "
            "textures/shadow/floor.tga\n\t}\n}\n"
            "models/shadow/plate\n{\n\tcull none\n\t{\n\t\tmap models/shadow/plate.tga\n\t}\n}\n");
        PutFlat("textures/shadow/floor.tga", FLOOR);
        PutFlat("models/shadow/plate.tga", PLATE);
        Put("base/kr3gv4/models/shadow/plate.md3", PlateModel());
    }
    // The plate 128 units above the floor, seen from 256 units straight down (+x up on the
    // screen, +y to the left).
    std::string RenderPlate()
    {
        int handle = 0;
        std::string error = LoadMap(RealGL_FloorMap("textures/shadow/floor"),
                                    [&] { handle = api->RegisterModel("models/shadow/plate.md3"); });
        if (!error.empty())
            return error;
        if (!handle)
            return "the plate model did not load";
        render_entity_t plate = {};
        plate.reType = RT_MODEL;
        plate.hModel = handle;
        plate.origin[0] = 32;
        plate.origin[2] = 128;
        plate.axis[0][0] = plate.axis[1][1] = plate.axis[2][2] = 1;
        const float eye[3] = {0, 0, 256};
        scene_view_t view = RealGL_ForwardView(eye);
        for (int i = 0; i < 3; i++)
            for (int k = 0; k < 3; k++)
                view.viewaxis[i][k] = 0;
        view.viewaxis[0][2] = -1; // down
        view.viewaxis[1][1] = 1;  // left +y
        view.viewaxis[2][0] = 1;  // up +x
        return Render(view, [&] { api->AddRefEntityToScene(&plate); });
    }
};

TEST_F(ShadowsReal, AStencilShadowDarkensOnlyTheFloorUnderTheModel)
{
    // The sun (0.45, 0.3, 0.9) throws the plate's shadow to -x and -y: on the screen below the
    // plate and right of the centre, pixels 48-64 up and 67-83 across.
    struct
    {
        const char *cgShadows;
        float shadowed;
    } cases[] = {{"2", SHADOW_DARKENING}, {"1", 1}, {"0", 1}};
    for (const auto &c : cases)
    {
        SCOPED_TRACE(std::string("cg_shadows ") + c.cgShadows);
        Cvar_ForceSet("cg_shadows", c.cgShadows);
        ASSERT_EQ(RenderPlate(), "");
        rgb_t under = {(int)(FLOOR.r * c.shadowed), (int)(FLOOR.g * c.shadowed), (int)(FLOOR.b * c.shadowed)};
        ExpectNearColour(Region(70, 52), under, "under the plate");
        ExpectNearColour(Region(60, 76), PLATE, "the plate");
        ExpectNearColour(Region(70, 20), FLOOR, "floor behind the shadow");
        ExpectNearColour(Region(20, 52), FLOOR, "floor beside the shadow");
        ExpectNearColour(Region(100, 100), FLOOR, "floor across the plate");
        api->Shutdown(1);
        api = RefDriver_StartRealGL();
    }
}
