// The world drawn for real on llvmpipe under the virtual display, read back by region: a
// flat wall facing the view, a sky above it, a lightmap's dark corner.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/common/support/bsp_builder.h"
#include "tests/common/support/image_fixtures.h"
#include "tests/engine/core/cvar_test_env.h"
#include "tests/engine/support/fake_gl.h"
#include "tests/engine/support/fs_fixture.h"
#include "tests/engine/support/ref_driver.h"

#include "engine/core/cvar.h"
#include "engine/core/hunk.h"
#include "engine/renderer/back/gl_window.h"
#include "engine/renderer/back/kgl.h"
#include "engine/renderer/front/ref_services.h"
#include "engine/renderer/front/render_globals.h"
#include "engine/shared/ref_scene.h"

// SDL's D-Bus connection keeps a buffer to the process exit.
extern "C" const char *__lsan_default_suppressions();
extern "C" const char *__lsan_default_suppressions()
{
    return "leak:libdbus-1.so\n";
}

struct rgb_t
{
    int r, g, b;
};

static const rgb_t WALL = {200, 60, 40};
static const rgb_t SKY = {30, 90, 220};
static const uint8_t LIT = 255, DARK = 40; // lightmap bytes, taken unshifted (r_mapOverBrightBits 0)

static const char *SHADERS = "textures/test/wall\n"
                             "{\n"
                             "\tcull none\n"
                             "\t{\n\t\tmap textures/test/wall.tga\n\t}\n"
                             "\t{\n\t\tmap $lightmap\n\t\tblendFunc GL_DST_COLOR GL_ZERO\n\t}\n"
                             "}\n"
                             "textures/test/sky\n"
                             "{\n"
                             "\tsurfaceparm sky\n"
                             "\tsurfaceparm nolightmap\n"
                             "\tskyparms env/test 512 -\n"
                             "}\n";

class WorldRenderReal : public FsTest
{
  protected:
    void SetUp() override
    {
        FsTest::SetUp();
        if (!RealGL_Prepare())
            GTEST_SKIP() << "no display: run under xvfb-run";
        Start();
        api = RefDriver_StartRealGL();
        // pixels stable on llvmpipe: no picmip, overbrights, compression, render thread or gamma
        const char *settings[][2] = {{"r_picmip", "0"},
                                     {"r_overBrightBits", "0"},
                                     {"r_ext_compressed_textures", "0"},
                                     {"r_smp", "0"},
                                     {"r_gamma", "1"}};
        for (auto &setting : settings)
            Cvar_ForceSet(setting[0], setting[1]);
        Put("base/kr3gv4/scripts/test.shader", SHADERS);
        PutFlat("textures/test/wall.tga", WALL);
        for (const char *side : {"rt", "bk", "lf", "ft", "up", "dn"})
            PutFlat(std::string("env/test_") + side + ".tga", SKY);
    }
    void TearDown() override
    {
        if (api)
        {
            print_capture_t quiet;
            api->Shutdown(1);
        }
        FsTest::TearDown();
    }
    void PutFlat(const std::string &name, rgb_t colour)
    {
        bytes_t rgba;
        for (int i = 0; i < 16 * 16; i++)
            rgba.insert(rgba.end(), {(uint8_t)colour.r, (uint8_t)colour.g, (uint8_t)colour.b, 255});
        bytes_t file = MakeTGA(16, 16, rgba, 2, 24, false);
        Put("base/kr3gv4/" + name, std::string(file.begin(), file.end()));
    }
    // Registers, loads the map, renders one view from the origin down +x and reads the frame.
    std::string Render(const test_bsp_t &bsp)
    {
        std::vector<uint8_t> file = TestBSP_WriteXBSP(&bsp);
        Put("base/kr3gv4/maps/test.bsp", std::string(file.begin(), file.end()));
        print_capture_t capture;
        std::string error =
            CoreTest_ErrorText(0,
                               [&]
                               {
                                   gl_context_info_t config;
                                   api->PrepareRegistration(&config);
                                   api->LoadWorld("maps/test.bsp");
                                   api->FinishRegistration();
                                   scene_view_t view = {};
                                   view.width = view.height = 128;
                                   view.fov_x = view.fov_y = 90;
                                   view.viewaxis[0][0] = view.viewaxis[1][1] = view.viewaxis[2][2] = 1;
                                   for (int warmup = 0; warmup < 2; warmup++)
                                   {
                                       api->BeginFrame(0);
                                       api->RenderScene(&view);
                                       api->EndFrame(nullptr, nullptr);
                                   }
                                   api->BeginFrame(0);
                                   api->RenderScene(&view);
                                   R_SyncBackEnd();
                                   kglPixelStorei(GL_PACK_ALIGNMENT, 1);
                                   kglReadPixels(0, 0, 128, 128, GL_RGB, GL_UNSIGNED_BYTE, frame);
                                   api->EndFrame(nullptr, nullptr);
                               });
        return error.empty() ? "" : error + "\n" + capture.Text();
    }
    // Mean colour of the 8 × 8 region with its bottom-left corner at (x, y), GL's origin.
    rgb_t Region(int x, int y)
    {
        int sums[3] = {};
        for (int row = y; row < y + 8; row++)
            for (int column = x; column < x + 8; column++)
                for (int c = 0; c < 3; c++)
                    sums[c] += frame[(row * 128 + column) * 3 + c];
        return {sums[0] / 64, sums[1] / 64, sums[2] / 64};
    }
    ref_api_t *api = nullptr;
    uint8_t frame[128 * 128 * 3] = {};
};

static void ExpectNear(rgb_t got, rgb_t want, const char *where)
{
    EXPECT_NEAR(got.r, want.r, 8) << where;
    EXPECT_NEAR(got.g, want.g, 8) << where;
    EXPECT_NEAR(got.b, want.b, 8) << where;
}

// A wall x in [100, 116], y and z in [-200, 200]: its -x face fills the view. Its lightmap
// covers the whole page; texels of the page's first half in both directions are `corner`.
static test_bsp_t WallMap(uint8_t corner)
{
    test_bsp_t bsp;
    int wall = TestBSP_AddShader(&bsp, "textures/test/wall", 0, 1);
    const float mins[3] = {100, -200, -200}, maxs[3] = {116, 200, 200};
    TestBSP_AddBoxBrush(&bsp, mins, maxs, wall);
    TestBSP_Finish(&bsp, 128);
    for (int n = 0; n < 4; n++)
    {
        bsp.drawVerts[n].lightmap[0][0] = (float)(n & 1);
        bsp.drawVerts[n].lightmap[0][1] = (float)(n >> 1);
    }
    for (int row = 0; row < 128; row++)
        for (int column = 0; column < 128; column++)
            for (int c = 0; c < 3; c++)
                bsp.lightBytes[(row * 128 + column) * 3 + c] = row < 64 && column < 64 ? corner : LIT;
    return bsp;
}

TEST_F(WorldRenderReal, AFlatWallFillsTheCentreOfAViewFacingIt)
{
    ASSERT_EQ(Render(WallMap(LIT)), "");
    ExpectNear(Region(60, 60), WALL, "centre");
    ExpectNear(Region(20, 100), WALL, "top left");
    ExpectNear(Region(100, 20), WALL, "bottom right");
}

TEST_F(WorldRenderReal, ADarkLightmapCornerReadsDarker)
{
    ASSERT_EQ(Render(WallMap(DARK)), "");
    // Lightmap s runs with -y (screen right to left), t with z: the page's first quarter is
    // the wall's bottom right as the view sees it.
    rgb_t lit = Region(20, 100), dark = Region(100, 20);
    ExpectNear(lit, WALL, "lit part");
    EXPECT_LT(dark.r, lit.r - 60);
    EXPECT_LT(dark.g, lit.g - 20);
}

TEST_F(WorldRenderReal, ASkyShaderDrawsAtTheTop)
{
    // A sky ceiling at z = 50 over everything ahead; nothing below the horizon.
    test_bsp_t bsp;
    int sky = TestBSP_AddShader(&bsp, "textures/test/sky", 0x4, 0);
    const float mins[3] = {-400, -400, 50}, maxs[3] = {400, 400, 66};
    TestBSP_AddBoxBrush(&bsp, mins, maxs, sky);
    TestBSP_Finish(&bsp, 128);
    for (bsp_draw_surface_t &surface : bsp.drawSurfaces)
        surface.lightmapNum[0] = -1;
    ASSERT_EQ(Render(bsp), "");
    ExpectNear(Region(60, 112), SKY, "top");
    rgb_t bottom = Region(60, 8);
    EXPECT_LT(bottom.b, SKY.b - 60);
}
