// Cube probes baked for real on llvmpipe: inside a box whose six walls have six colours, each
// face of the probe's cube holds the colour of the wall it looks at.
#include <gtest/gtest.h>

#include "tests/common/support/bsp_builder.h"
#include "tests/engine/support/real_gl_scene.h"

#include "engine/core/cvar.h"
#include "engine/renderer/back/kgl.h"
#include "engine/renderer/front/cube_probes.h"
#include "engine/renderer/front/images.h"
#include "engine/renderer/front/render_globals.h"

#include <string>

// SDL's D-Bus connection keeps a buffer to the process exit.
extern "C" const char *__lsan_default_suppressions();
extern "C" const char *__lsan_default_suppressions()
{
    return "leak:libdbus-1.so\n";
}

// The walls in the order of the faces that look at them: +x, -x, +y, -y, +z, -z.
static const rgb_t WALLS[6] = {{200, 40, 40},  {40, 200, 40},  {40, 40, 200},
                               {200, 200, 40}, {40, 200, 200}, {200, 40, 200}};

class CubeProbesReal : public RealGLSceneTest
{
  protected:
    void SetUp() override
    {
        RealGLSceneTest::SetUp();
        if (IsSkipped())
            return;
        Cvar_ForceSet("r_ext_vertex_shader", "1");
        Cvar_ForceSet("r_simpleshaders", "0");
        std::string shaders;
        for (int wall = 0; wall < 6; wall++)
        {
            std::string name = "textures/probe/wall" + std::to_string(wall);
            shaders +=
                name + "\n{\n\tsurfaceparm nolightmap\n\tcull none\n\t{\n\t\tmap " + name + ".tga\n\t}\n}\n";
            PutFlat(name + ".tga", WALLS[wall]);
        }
        Put("base/kr3gv4/scripts/probe.shader", shaders);
    }
    // Reads face `face` of the first probe's cube image into `pixels` (RGBA).
    void ReadProbeFace(int face, uint8_t *pixels)
    {
        R_SyncBackEnd();
        kglBindTexture(GL_TEXTURE_CUBE_MAP, r_cubeProbes.probes[0].image->texnum);
        kglPixelStorei(GL_PACK_ALIGNMENT, 1);
        kglGetTexImage(GL_TEXTURE_CUBE_MAP_POSITIVE_X + face, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
        kglBindTexture(GL_TEXTURE_CUBE_MAP, 0);
    }
};

// Walls 16 units thick round the cube from -128 to 128, with a probe entity at its centre.
static test_bsp_t ColouredBox()
{
    test_bsp_t bsp;
    bsp.entities = "{\n\"classname\" \"worldspawn\"\n}\n"
                   "{\n\"classname\" \"cubemap_probe\"\n\"origin\" \"0 0 0\"\n}\n";
    for (int wall = 0; wall < 6; wall++)
    {
        int axis = wall / 2;
        float sign = wall % 2 ? -1.0f : 1.0f;
        float mins[3] = {-144, -144, -144}, maxs[3] = {144, 144, 144};
        mins[axis] = sign > 0 ? 128 : -144;
        maxs[axis] = sign > 0 ? 144 : -128;
        int shader = TestBSP_AddShader(&bsp, ("textures/probe/wall" + std::to_string(wall)).c_str(), 0, 1);
        TestBSP_AddBoxBrush(&bsp, mins, maxs, shader);
    }
    TestBSP_Finish(&bsp, 128);
    RealGL_FullVertexLight(&bsp);
    return bsp;
}

// Mean colour of the 8 x 8 block of a 64 x 64 RGBA face at (x, y).
static rgb_t FaceRegion(const uint8_t *pixels, int x, int y)
{
    int sums[3] = {};
    for (int row = y; row < y + 8; row++)
        for (int column = x; column < x + 8; column++)
            for (int c = 0; c < 3; c++)
                sums[c] += pixels[(row * CUBE_PROBE_SIZE + column) * 4 + c];
    return {sums[0] / 64, sums[1] / 64, sums[2] / 64};
}

TEST_F(CubeProbesReal, EachFaceOfABakedBoxHoldsItsWallsColour)
{
    uint8_t pixels[6][CUBE_PROBE_FACE_BYTES] = {};
    ASSERT_EQ(LoadMap(ColouredBox(),
                      [&]
                      {
                          for (int face = 0; face < 6; face++)
                              ReadProbeFace(face, pixels[face]);
                      }),
              "");
    ASSERT_EQ(r_cubeProbes.numProbes, 1);
    const int corners[][2] = {{28, 28}, {8, 8}, {48, 8}, {8, 48}, {48, 48}};
    for (int face = 0; face < 6; face++)
        for (const auto &corner : corners)
            ExpectNearColour(FaceRegion(pixels[face], corner[0], corner[1]), WALLS[face],
                             "face " + std::to_string(face) + " at " + std::to_string(corner[0]) + "," +
                                 std::to_string(corner[1]));

    // The bake leaves the ordinary frame path as it found it: a view down +x sees that wall.
    const float centre[3] = {0, 0, 0};
    ASSERT_EQ(Render(RealGL_ForwardView(centre)), "");
    ExpectNearColour(Region(60, 60), WALLS[0], "view after the bake");
}
