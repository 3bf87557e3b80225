// The real-GL scene fixture: the renderer on llvmpipe, a map of flat textures, region reads.
#include "tests/engine/support/real_gl_scene.h"
#include "tests/common/support/bsp_builder.h"
#include "tests/common/support/image_fixtures.h"
#include "tests/engine/core/cvar_test_env.h"
#include "tests/engine/support/fake_gl.h"
#include "tests/engine/support/ref_driver.h"

#include "engine/core/cvar.h"
#include "engine/renderer/back/kgl.h"
#include "engine/renderer/front/render_globals.h"

// Draws small maps with the real renderer and reads the pixels back for comparison. PutFlat and
// LoadMap write textures and map into the scratch file system, LoadWorld registers them, Render
// fills `frame`, and Region averages a block of it for ExpectNearColour. Textures therefore have
// to be written before the load, and the load has to come before Render. Loading and rendering run
// inside an error catcher, so an engine error comes back as text and an empty string means
// success.
void RealGLSceneTest::SetUp()
{
    FsTest::SetUp();
    // The skip returns from SetUp at once, which leaves api null; TearDown still runs afterwards
    // and relies on that null.
    if (!RealGL_Prepare())
        GTEST_SKIP() << "no display: run under xvfb-run";
    Start();
    api = RefDriver_StartRealGL();
    // No registration has happened yet: PrepareRegistration first runs in LoadWorld, so it finds
    // these values already in place.
    const char *settings[][2] = {{"r_picmip", "0"},
                                 {"r_overBrightBits", "0"},
                                 {"r_ext_compressed_textures", "0"},
                                 {"r_smp", "0"},
                                 {"r_gamma", "1"}};
    for (auto &setting : settings)
        Cvar_ForceSet(setting[0], setting[1]);
}

void RealGLSceneTest::TearDown()
{
    // Null after a skipped SetUp, when there is no renderer to shut down. The file system's
    // teardown runs in both cases.
    if (api)
    {
        print_capture_t quiet;
        api->Shutdown(1);
    }
    FsTest::TearDown();
}

void RealGLSceneTest::PutFlat(const std::string &name, rgb_t colour)
{
    bytes_t rgba;
    // 256 pixels of four bytes each, with alpha fixed at 255. The casts keep the low eight bits,
    // so channels belong in 0 to 255; 256 would come out as 0.
    for (int i = 0; i < 16 * 16; i++)
        rgba.insert(rgba.end(), {(uint8_t)colour.r, (uint8_t)colour.g, (uint8_t)colour.b, 255});
    bytes_t file = MakeTGA(16, 16, rgba, 2, 24, false);
    Put("base/kr3gv4/" + name, std::string(file.begin(), file.end()));
}

std::string RealGLSceneTest::LoadMap(const test_bsp_t &bsp, const std::function<void()> &then)
{
    std::vector<uint8_t> file = TestBSP_WriteXBSP(&bsp);
    Put("base/kr3gv4/maps/test.bsp", std::string(file.begin(), file.end()));
    return LoadWorld("maps/test.bsp", then);
}

std::string RealGLSceneTest::LoadWorld(const char *gamePath, const std::function<void()> &then)
{
    print_capture_t capture;
    // An engine error does not return to the code that raised it, so the remaining steps are
    // dropped: after a failed LoadWorld neither `then` nor FinishRegistration runs.
    std::string error = CoreTest_ErrorText(0,
                                           [&]
                                           {
                                               gl_context_info_t config;
                                               api->PrepareRegistration(&config);
                                               api->LoadWorld(gamePath);
                                               if (then)
                                                   then();
                                               api->FinishRegistration();
                                           });
    // Printed text is handed back only along with an error; a successful load discards it, so
    // warnings alone do not fail a test.
    return error.empty() ? "" : error + "\n" + capture.Text();
}

std::string RealGLSceneTest::Render(const scene_view_t &view, const std::function<void()> &addToScene)
{
    print_capture_t capture;
    std::string error = CoreTest_ErrorText(0,
                                           [&]
                                           {
                                               // llvmpipe's first frames of a context are not
                                               // the ones read: two warm-ups.
                                               for (int frameNum = 0; frameNum < 3; frameNum++)
                                               {
                                                   // addToScene runs once in each of the three frames,
                                                   // so it must add the same things every time and must
                                                   // not count on being called once.
                                                   api->BeginFrame(0);
                                                   if (addToScene)
                                                       addToScene();
                                                   api->RenderScene(&view);
                                                   if (frameNum < 2)
                                                   {
                                                       api->EndFrame(nullptr, nullptr);
                                                       continue;
                                                   }
                                                   // The back end has to be done with the queued scene
                                                   // before the pixels are read. The read also comes
                                                   // before EndFrame, because a buffer swap leaves the
                                                   // back buffer's contents undefined.
                                                   R_SyncBackEnd();
                                                   // Packs rows without padding, as Region's indexing
                                                   // expects. A row is 128 * 3 = 384 bytes, which GL's
                                                   // default alignment of 4 would also leave unpadded,
                                                   // but another window size might not be.
                                                   kglPixelStorei(GL_PACK_ALIGNMENT, 1);
                                                   kglReadPixels(0, 0, REAL_GL_SIZE, REAL_GL_SIZE, GL_RGB,
                                                                 GL_UNSIGNED_BYTE, frame);
                                                   api->EndFrame(nullptr, nullptr);
                                               }
                                           });
    return error.empty() ? "" : error + "\n" + capture.Text();
}

// Sums 64 pixels per channel and divides as integers, so the mean is rounded down. Both x and y
// must lie in 0 to 120, or the block leaves the frame. Region(60, 60) starts at byte (60 * 128 +
// 60) * 3 = 23220.
rgb_t RealGLSceneTest::Region(int x, int y) const
{
    int sums[3] = {};
    for (int row = y; row < y + 8; row++)
        for (int column = x; column < x + 8; column++)
            for (int c = 0; c < 3; c++)
                sums[c] += frame[(row * REAL_GL_SIZE + column) * 3 + c];
    return {sums[0] / 64, sums[1] / 64, sums[2] / 64};
}

void ExpectNearColour(rgb_t got, rgb_t want, const std::string &where)
{
    // The bound is inclusive: 247 passes for a wanted 255 and 246 does not. A failed channel does
    // not stop the other two from being checked.
    EXPECT_NEAR(got.r, want.r, 8) << where;
    EXPECT_NEAR(got.g, want.g, 8) << where;
    EXPECT_NEAR(got.b, want.b, 8) << where;
}

void RealGL_FullVertexLight(test_bsp_t *bsp)
{
    // Works on the surfaces and vertices present at the time of the call, so it has to follow
    // whatever adds them.
    for (bsp_draw_surface_t &surface : bsp->drawSurfaces)
        surface.lightmapNum[0] = -1;
    for (bsp_draw_vert_t &vertex : bsp->drawVerts)
        for (uint8_t &channel : vertex.color[0])
            channel = 255;
}

scene_view_t RealGL_ForwardView(const float origin[3])
{
    scene_view_t view = {};
    view.width = view.height = REAL_GL_SIZE;
    view.fov_x = view.fov_y = 90;
    for (int k = 0; k < 3; k++)
        view.vieworg[k] = origin[k];
    // The identity matrix gives forward +x, left +y and up +z. With 90 degrees across 128 pixels,
    // a wall 64 units away shows one unit per pixel at right angles to the view.
    view.viewaxis[0][0] = view.viewaxis[1][1] = view.viewaxis[2][2] = 1;
    return view;
}

test_bsp_t RealGL_FloorMap(const char *shader)
{
    test_bsp_t bsp;
    int floor = TestBSP_AddShader(&bsp, shader, 0, 1);
    const float markMins[3] = {600, 600, 0}, markMaxs[3] = {616, 616, 16};
    TestBSP_AddBoxBrush(&bsp, markMins, markMaxs, floor);
    const float mins[3] = {-512, -512, -16}, maxs[3] = {512, 512, 0};
    TestBSP_AddBoxBrush(&bsp, mins, maxs, floor);
    TestBSP_Finish(&bsp, 128);
    RealGL_FullVertexLight(&bsp);
    bsp.gridPoints.clear();
    return bsp;
}
