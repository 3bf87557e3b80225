// The GL window for real: an SDL window and context on the virtual display, the probe's
// lines, a logged frame and a cleared colour read back.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/engine/core/cvar_test_env.h"
#include "tests/engine/support/fake_gl.h"
#include "tests/engine/support/ref_driver.h"

#include "engine/core/cvar.h"
#include "engine/renderer/back/gl_window.h"
#include "engine/renderer/back/back_state.h"
#include "engine/renderer/back/kgl.h"
#include "engine/renderer/front/ref_services.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <unistd.h>

using ::testing::HasSubstr;

// SDL's D-Bus connection keeps a buffer to the process exit.
extern "C" const char *__lsan_default_suppressions();
extern "C" const char *__lsan_default_suppressions()
{
    return "leak:libdbus-1.so\n";
}

// The renderer bound over fresh cvars, with the test's folder as the base path.
class GLWindowReal : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        if (!RealGL_Prepare())
            GTEST_SKIP() << "no display: run under xvfb-run";
        RefDriver_Bind();
        ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
        Cvar_ForceSet("fs_basepath", cwd);
    }
    char cwd[1024] = {};
};

TEST_F(GLWindowReal, StartsOnLlvmpipeLogsAFrameAndReadsBackItsColour)
{
    Cvar_ForceSet("developer", "1");
    // name, the renderer's default, the test's value
    const char *settings[][3] = {{"r_mode", "3", "-1"},
                                 {"r_customwidth", "0", "128"},
                                 {"r_customheight", "0", "128"},
                                 {"r_fullscreen", "1", "0"},
                                 {"r_ignorehwgamma", "0", "1"}};
    for (auto &setting : settings)
    {
        Cvar_Get(setting[0], setting[1], CVAR_ARCHIVE | CVAR_LATCH);
        Cvar_ForceSet(setting[0], setting[2]);
    }

    print_capture_t capture;
    GLimp_Init();
    std::string text = capture.Text();
    EXPECT_THAT(text, HasSubstr("...setting mode -1: 128 128 W\n"));
    EXPECT_THAT(text, HasSubstr("...using GL_ARB_multitexture (2 of 8 units)\n"));
    EXPECT_THAT(text, HasSubstr("...using GL_ARB_vertex_buffer_object\n"));
    EXPECT_THAT(text, HasSubstr("...using GL_EXT_compiled_vertex_array\n"));
    EXPECT_THAT(text, HasSubstr("...using GL_ARB_vertex_shader\n"));
    EXPECT_THAT(text, HasSubstr("...using GL_EXT_framebuffer_object\n"));
    EXPECT_THAT(text, ::testing::Not(HasSubstr("Ignoring GL_ARB_occlusion_query")));
    EXPECT_THAT(gl_config.version_string, HasSubstr("Compatibility Profile"));
    EXPECT_GE(gl_config.stencilBits, 8);
    EXPECT_EQ(gl_extensions.maxTextureCoords, 8);
    EXPECT_EQ(kglGetError(), (GLenum)GL_NO_ERROR);

    // One logged frame: the log starts at the end of the frame that set r_logFile.
    Cvar_ForceSet("r_logFile", "1");
    GLimp_EndFrame();
    kglViewport(0, 0, 128, 128);
    kglCullFace(GL_BACK);
    kglClearColor(0.0f, 1.0f, 0.0f, 1.0f);
    kglClear(GL_COLOR_BUFFER_BIT);
    kglPixelStorei(GL_PACK_ALIGNMENT, 1);
    uint8_t pixels[8 * 8 * 3];
    kglReadPixels(60, 60, 8, 8, GL_RGB, GL_UNSIGNED_BYTE, pixels);
    GLimp_EndFrame();
    EXPECT_EQ(kglGetError(), (GLenum)GL_NO_ERROR);
    for (int i = 0; i < 8 * 8; i++)
    {
        ASSERT_LE(pixels[i * 3], 8);
        ASSERT_GE(pixels[i * 3 + 1], 247);
        ASSERT_LE(pixels[i * 3 + 2], 8);
    }
    std::ifstream in(std::string(cwd) + "/gl.log");
    std::stringstream log;
    log << in.rdbuf();
    EXPECT_THAT(log.str(), HasSubstr("glViewport( 0, 0, 128, 128 )\nglCullFace( GL_BACK )\nglClearColor\n"
                                     "glClear( 0x4000 = GL_COLOR_BUFFER_BIT )\nglPixelStorei\nglReadPixels\n"
                                     "*** CLOSING LOG ***\n"));

    print_capture_t quiet;
    GLimp_Teardown();
    EXPECT_EQ(gl_config.vidWidth, 0);
}

// The driver presets the renderer it will meet, so the first start keeps the stable settings:
// an unknown renderer would force picmip 1 and mipmapped filtering.
TEST_F(GLWindowReal, TheDriversFirstStartKeepsNearestFilteringAndNoPicmip)
{
    Cvar_ForceSet("fs_game", "kr3gv4");
    RefDriver_StartRealGL();
    print_capture_t quiet;
    GLimp_Init();
    EXPECT_STREQ(Cvar_StringValue("r_lastValidRenderer"), gl_config.renderer_string);
    EXPECT_THAT(gl_config.renderer_string, HasSubstr("llvmpipe"));
    EXPECT_EQ(Cvar_IntValue("r_picmip"), 0);
    EXPECT_STREQ(Cvar_StringValue("r_textureMode"), "GL_NEAREST");
    GLimp_Teardown();
}
