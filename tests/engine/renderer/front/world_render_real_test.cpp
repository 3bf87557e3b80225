// The world drawn for real on llvmpipe under the virtual display, read back by region: a
// flat wall facing the view, a sky above it, a lightmap's dark corner.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/common/support/bsp_builder.h"
#include "tests/engine/support/real_gl_scene.h"

#include <string>

// SDL's D-Bus connection keeps a buffer to the process exit.
extern "C" const char *__lsan_default_suppressions();
extern "C" const char *__lsan_default_suppressions()
{
    return "leak:libdbus-1.so\n";
}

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

class WorldRenderReal : public RealGLSceneTest
{
  protected:
    void SetUp() override
    {
        RealGLSceneTest::SetUp();
        if (IsSkipped())
            return;
        Put("base/kr3gv4/scripts/test.shader", SHADERS);
        PutFlat("textures/test/wall.tga", WALL);
        for (const char *side : {"rt", "bk", "lf", "ft", "up", "dn"})
            PutFlat(std::string("env/test_") + side + ".tga", SKY);
    }
    // Loads the map and renders one view from the origin down +x.
    std::string Render(const test_bsp_t &bsp)
    {
        std::string error = LoadMap(bsp);
        const float origin[3] = {0, 0, 0};
        return error.empty() ? RealGLSceneTest::Render(RealGL_ForwardView(origin)) : error;
    }
};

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
    ExpectNearColour(Region(60, 60), WALL, "centre");
    ExpectNearColour(Region(20, 100), WALL, "top left");
    ExpectNearColour(Region(100, 20), WALL, "bottom right");
}

TEST_F(WorldRenderReal, ADarkLightmapCornerReadsDarker)
{
    ASSERT_EQ(Render(WallMap(DARK)), "");
    // Lightmap s runs with -y (screen right to left), t with z: the page's first quarter is
    // the wall's bottom right as the view sees it.
    rgb_t lit = Region(20, 100), dark = Region(100, 20);
    ExpectNearColour(lit, WALL, "lit part");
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
    ExpectNearColour(Region(60, 112), SKY, "top");
    rgb_t bottom = Region(60, 8);
    EXPECT_LT(bottom.b, SKY.b - 60);
}
