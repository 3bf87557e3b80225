// The renderer for real on llvmpipe under the virtual display: a clean start with GL
// errors fatal, frames, a logged frame, and shutdown.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/engine/core/cvar_test_env.h"
#include "tests/engine/support/fs_fixture.h"
#include "tests/engine/support/fake_gl.h"
#include "tests/engine/support/ref_driver.h"

#include "engine/core/cvar.h"
#include "engine/core/hunk.h"
#include "engine/renderer/back/gl_window.h"
#include "engine/renderer/back/kgl.h"
#include "engine/renderer/front/images.h"
#include "engine/renderer/front/ref_services.h"

#include <cstdlib>

using ::testing::HasSubstr;

// SDL's D-Bus connection keeps a buffer to the process exit.
extern "C" const char *__lsan_default_suppressions();
extern "C" const char *__lsan_default_suppressions()
{
    return "leak:libdbus-1.so\n";
}

class RenderReal : public FsTest
{
};

TEST_F(RenderReal, StartsCleanOnLlvmpipeAndLogsAFrame)
{
    if (!RealGL_Prepare())
        GTEST_SKIP() << "no display: run under xvfb-run";
    Start();
    ref_api_t *api = RefDriver_StartRealGL();
    Cvar_ForceSet("developer", "1");

    print_capture_t capture;
    gl_context_info_t config;
    std::string error =
        CoreTest_ErrorText(0,
                           [&]
                           {
                               api->PrepareRegistration(&config);
                               for (int frame = 0; frame < 2; frame++)
                               {
                                   api->BeginFrame(0); // a GL error left by the start would be fatal here
                                   api->EndFrame(nullptr, nullptr);
                               }
                           });
    ASSERT_EQ(error, "") << capture.Text();
    Cvar_ForceSet("r_logFile", "1");
    for (int frame = 0; frame < 3; frame++)
    {
        api->BeginFrame(0);
        api->EndFrame(nullptr, nullptr);
    }
    // A flat raw frame over the whole window reads back as its colour.
    std::vector<uint8_t> green(4 * 4 * 4);
    for (size_t i = 0; i < green.size(); i += 4)
    {
        green[i] = 20;
        green[i + 1] = 220;
        green[i + 2] = 40;
        green[i + 3] = 255;
    }
    api->BeginFrame(0);
    api->DrawStretchRaw(0, 0, 128, 128, 4, 4, green.data(), 0, true);
    uint8_t pixels[8 * 8 * 3];
    kglPixelStorei(GL_PACK_ALIGNMENT, 1);
    kglReadPixels(60, 60, 8, 8, GL_RGB, GL_UNSIGNED_BYTE, pixels);
    api->EndFrame(nullptr, nullptr);
    int sums[3] = {};
    for (int i = 0; i < 64; i++)
        for (int c = 0; c < 3; c++)
            sums[c] += pixels[i * 3 + c];
    EXPECT_NEAR(sums[0] / 64, 20, 8);
    EXPECT_NEAR(sums[1] / 64, 220, 8);
    EXPECT_NEAR(sums[2] / 64, 40, 8);
    std::string text = capture.Text();
    EXPECT_THAT(text, HasSubstr("----- finished R_Init -----\n"));
    EXPECT_THAT(text, ::testing::Not(HasSubstr("glGetError() = ")));
    EXPECT_THAT(text, HasSubstr("GL_RENDERER: llvmpipe"));
    EXPECT_EQ(config.vidWidth, 128);
    EXPECT_GT(r_images.numImages, 40); // the built-ins
    EXPECT_EQ(Cvar_IntValue("r_logFile"), 0);

    std::string log = Get("base/gl.log");
    EXPECT_THAT(log, HasSubstr("glDrawBuffer\n"));
    EXPECT_THAT(log, HasSubstr("glFinish\n***************** RB_SwapBuffers *****************\n\n\n"));
    EXPECT_THAT(log, HasSubstr("*** CLOSING LOG ***\n"));
    // One frame exactly: the log starts after one end of frame and closes at the next.
    size_t first = log.find("RB_SwapBuffers");
    EXPECT_EQ(log.find("RB_SwapBuffers", first + 1), std::string::npos);

    print_capture_t quiet;
    api->Shutdown(1);
    EXPECT_EQ(gl_config.vidWidth, 0);
}
