// The bundled GLSL programs on llvmpipe under the virtual display: every program compiles and
// links, samplers read back the units in record order, the size limit, complete framebuffers
// made once per context, and a bloom that really spreads a bright spot.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/common/support/bsp_builder.h"
#include "tests/engine/core/cvar_test_env.h"
#include "tests/engine/support/fake_gl.h"
#include "tests/engine/support/fs_fixture.h"
#include "tests/engine/support/real_gl_scene.h"
#include "tests/engine/support/ref_driver.h"

#include "engine/core/cvar.h"
#include "engine/renderer/back/back_state.h"
#include "engine/renderer/back/back_view.h"
#include "engine/renderer/back/glsl_programs.h"
#include "engine/renderer/back/kgl.h"
#include "engine/renderer/front/ref_services.h"
#include "engine/renderer/front/render_globals.h"

#include <algorithm>

#include <cstring>

using ::testing::HasSubstr;

// SDL's D-Bus connection keeps a buffer to the process exit.
extern "C" const char *__lsan_default_suppressions();
extern "C" const char *__lsan_default_suppressions()
{
    return "leak:libdbus-1.so\n";
}

class GlslReal : public FsTest
{
  protected:
    void SetUp() override
    {
        FsTest::SetUp();
        if (!RealGL_Prepare())
            GTEST_SKIP() << "no display: run under xvfb-run";
        Start();
        api = RefDriver_StartRealGL();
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
    // Registration; the drop error it raised ("" none) and what it printed.
    std::string Register(std::string *printed = nullptr)
    {
        print_capture_t capture;
        gl_context_info_t config;
        std::string error = CoreTest_ErrorText(1, [&] { api->PrepareRegistration(&config); });
        if (printed)
            *printed = capture.Text();
        return error;
    }
    ref_api_t *api = nullptr;
};

// The samplers each bundled world program uses.
static const std::vector<glsl_sampler_t> glslReal_samplers[GLSL_WORLD_PROGRAM_COUNT] = {
    {GLSL_SAMPLER_DIFFUSE, GLSL_SAMPLER_LIGHTMAP},
    {GLSL_SAMPLER_DIFFUSE, GLSL_SAMPLER_NORMAL, GLSL_SAMPLER_LIGHTMAP, GLSL_SAMPLER_CUBE},
    {GLSL_SAMPLER_DIFFUSE, GLSL_SAMPLER_NORMAL, GLSL_SAMPLER_BUMP, GLSL_SAMPLER_LIGHTMAP, GLSL_SAMPLER_CUBE},
    {GLSL_SAMPLER_NORMAL, GLSL_SAMPLER_REFLECT, GLSL_SAMPLER_REFRACT},
    {GLSL_SAMPLER_DIFFUSE, GLSL_SAMPLER_NORMAL, GLSL_SAMPLER_CUBE},
    {GLSL_SAMPLER_DIFFUSE, GLSL_SAMPLER_NORMAL, GLSL_SAMPLER_BUMP, GLSL_SAMPLER_DIFFUSE1,
     GLSL_SAMPLER_NORMAL1, GLSL_SAMPLER_LIGHTMAP},
    {GLSL_SAMPLER_DIFFUSE, GLSL_SAMPLER_DIFFUSE1, GLSL_SAMPLER_LIGHTMAP},
    {GLSL_SAMPLER_DIFFUSE, GLSL_SAMPLER_NORMAL},
    {GLSL_SAMPLER_DIFFUSE},
    {},
};

TEST_F(GlslReal, EveryProgramLinksWithItsSamplersOnUnitsInRecordOrder)
{
    Cvar_ForceSet("r_dof", "1");
    std::string printed;
    ASSERT_EQ(Register(&printed), "") << printed;
    EXPECT_EQ(Cvar_IntValue("r_dof"), 1); // the depth-of-field program linked too
    for (int i = 0; i < GLSL_PASS_PROGRAM_COUNT; i++)
        EXPECT_NE(rb_passPrograms[i].program, 0u) << glsl_passSources[i].fragmentPath;
    for (int i = 0; i < GLSL_WORLD_PROGRAM_COUNT; i++)
    {
        const glsl_program_t &program = rb_glslPrograms[i];
        SCOPED_TRACE(program.name);
        ASSERT_NE(program.program, 0u);
        EXPECT_STREQ(program.name, glsl_worldSources[i].fragmentPath);
        EXPECT_NE(program.attributes[GLSL_ATTR_POSITION], -1);
        int expectedUnit = 0;
        for (int s = 0; s < GLSL_SAMPLER_COUNT; s++)
        {
            const std::vector<glsl_sampler_t> &used = glslReal_samplers[i];
            bool present = std::find(used.begin(), used.end(), (glsl_sampler_t)s) != used.end();
            ASSERT_EQ(program.samplers[s] != -1, present) << glsl_samplerNames[s];
            if (!present)
                continue;
            GLint unit = -1;
            kglGetUniformivARB(program.program, program.samplers[s], &unit);
            EXPECT_EQ(unit, expectedUnit++) << glsl_samplerNames[s];
        }
    }
    // glslinfo numbers the ten world programs.
    print_capture_t capture;
    R_GlslInfo_f();
    std::string info = capture.Text();
    EXPECT_THAT(info, HasSubstr("------GLSL INFO------\nGLSL Enabled\n"));
    EXPECT_THAT(info, HasSubstr("shader 10\nvs: "));
    EXPECT_THAT(info, ::testing::Not(HasSubstr("shader 11\n")));
    char line[64];
    snprintf(line, sizeof(line), "shader 4\nvs: %u %u %u\n", rb_glslPrograms[3].vertexShader,
             rb_glslPrograms[3].fragmentShader, rb_glslPrograms[3].program);
    EXPECT_THAT(info, HasSubstr(line));
    snprintf(line, sizeof(line), "ref: %d\nrefract: %d\n", rb_glslPrograms[3].samplers[GLSL_SAMPLER_REFLECT],
             rb_glslPrograms[3].samplers[GLSL_SAMPLER_REFRACT]);
    EXPECT_THAT(info, HasSubstr(line));
    EXPECT_THAT(info, HasSubstr("------END GLSL INFO------\n"));
}

TEST_F(GlslReal, SourcesUpTo8095BytesLoad)
{
    ASSERT_EQ(Register(), "");
    std::string source = "// padded\nvoid main()\n{\n    gl_Position = gl_Vertex;\n}\n";
    std::string padding = "//" + std::string(8095 - source.size() - 3, '-') + "\n";
    Put("base/kr3gv4/glsl/long_vertex.cfg", padding + source);
    Put("base/kr3gv4/glsl/longer_vertex.cfg", padding + " " + source);
    glsl_program_t program;
    print_capture_t quiet;
    EXPECT_EQ(CoreTest_ErrorText(
                  1, [&] { R_LinkGLSLProgram(&program, "glsl/long_vertex.cfg", "glsl/fs_wireframe.cfg"); }),
              "");
    EXPECT_EQ(CoreTest_ErrorText(
                  1, [&] { R_LinkGLSLProgram(&program, "glsl/longer_vertex.cfg", "glsl/fs_wireframe.cfg"); }),
              "R_LoadFragmentPrograms: Vertex shader program too large.");
    // A source GL refuses names the file and carries the compiler's log.
    Put("base/kr3gv4/glsl/broken.cfg", "void main() { gl_FragColor = undeclared; }\n");
    std::string error = CoreTest_ErrorText(
        1, [&] { R_LinkGLSLProgram(&program, "glsl/pass_vertex.cfg", "glsl/broken.cfg"); });
    EXPECT_THAT(error, HasSubstr("R_LoadFragmentPrograms: Fragment shader program glsl/broken.cfg "));
    EXPECT_THAT(error, HasSubstr("undeclared"));
}

TEST_F(GlslReal, TargetsAreCompleteAndMadeOncePerContext)
{
    ASSERT_EQ(Register(), "");
    for (const framebuffer_t *fb : {&rb_glsl.bloomA, &rb_glsl.bloomB})
    {
        ASSERT_NE(fb->framebuffer, 0u);
        kglBindFramebufferEXT(GL_FRAMEBUFFER_EXT, fb->framebuffer);
        EXPECT_EQ(kglCheckFramebufferStatusEXT(GL_FRAMEBUFFER_EXT), (GLenum)GL_FRAMEBUFFER_COMPLETE_EXT);
        kglBindFramebufferEXT(GL_FRAMEBUFFER_EXT, 0);
    }
    struct
    {
        uint32_t texture;
        int size;
    } textures[] = {{rb_glsl.sceneColor, 128},
                    {rb_glsl.sceneDepth, 128},
                    {rb_glsl.waterRefraction, 512},
                    {rb_glsl.waterReflection, 512},
                    {rb_glsl.bloomA.colorTexture, 256}};
    for (const auto &t : textures)
    {
        kglBindTexture(GL_TEXTURE_2D, t.texture);
        GLint width = 0;
        kglGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
        EXPECT_EQ(width, t.size) << t.texture;
    }
    GL_BindTexnum(0);
    gl_state.currentTextures[gl_state.currentUnit] = 0;

    // A second registration in the same context keeps every object.
    glsl_globals_t first = rb_glsl;
    uint32_t program = rb_glslPrograms[GLSL_WATER].program;
    ASSERT_EQ(Register(), "");
    EXPECT_EQ(rb_glslPrograms[GLSL_WATER].program, program);
    EXPECT_EQ(rb_glsl.bloomA.framebuffer, first.bloomA.framebuffer);
    EXPECT_EQ(rb_glsl.probeFaces[0], first.probeFaces[0]);
    // A new context makes them again.
    {
        print_capture_t quiet;
        api->Shutdown(1);
    }
    EXPECT_EQ(rb_glsl.created, 0);
    EXPECT_EQ(rb_glsl.probeFaces[0], nullptr);
    ASSERT_EQ(Register(), "");
    EXPECT_EQ(rb_glsl.created, 1);
    EXPECT_NE(rb_glslPrograms[GLSL_WATER].program, 0u);
}

// The mean red of a 2 x 2 block at (x, y) of the window.
static int GlslReal_Red(int x, int y)
{
    uint8_t pixels[2 * 2 * 4];
    kglPixelStorei(GL_PACK_ALIGNMENT, 1);
    kglReadPixels(x, y, 2, 2, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
    return (pixels[0] + pixels[4] + pixels[8] + pixels[12]) / 4;
}

TEST_F(GlslReal, BloomSpreadsABrightSpot)
{
    ASSERT_EQ(Register(), "");
    memset(&rb_view.refdef, 0, sizeof(rb_view.refdef));
    memset(&rb_view.viewParms, 0, sizeof(rb_view.viewParms));
    rb_view.refdef.width = rb_view.refdef.height = 128;
    rb_view.viewParms.vpWidth = rb_view.viewParms.vpHeight = 128;
    rb_view.viewParms.farDistance = 2048;
    for (int i = 0; i < 16; i += 5)
        rb_view.viewParms.projection[i] = 1;
    // A black window with a white 8 x 8 square at (60, 60).
    kglScissor(0, 0, 128, 128);
    kglClearColor(0, 0, 0, 1);
    kglClear(GL_COLOR_BUFFER_BIT);
    kglScissor(60, 60, 8, 8);
    kglClearColor(1, 1, 1, 1);
    kglClear(GL_COLOR_BUFFER_BIT);
    kglScissor(0, 0, 128, 128);
    ASSERT_EQ(GlslReal_Red(57, 63), 0);

    Cvar_ForceSet("r_bloom", "1");
    RB_PostProcess();
    EXPECT_EQ(kglGetError(), (GLenum)GL_NO_ERROR);
    EXPECT_GT(GlslReal_Red(57, 63), 16);  // glow beside the square
    EXPECT_GT(GlslReal_Red(63, 63), 240); // the square itself stays white
    EXPECT_LT(GlslReal_Red(20, 20), 4);   // far away stays black
    GLint program = -1;
    kglGetIntegerv(GL_CURRENT_PROGRAM, &program);
    EXPECT_EQ(program, 0);
}

// A grey floor seen from 256 units above, drawn through the world programs and finished by
// the view's post-processing under each setting.
class GlslSceneReal : public RealGLSceneTest
{
  protected:
    void SetUp() override
    {
        RealGLSceneTest::SetUp();
        if (IsSkipped())
            return;
        Put("base/kr3gv4/scripts/post.shader",
            "textures/post/floor\n{\n\tsurfaceparm nolightmap\n\tcull none\n"
            "\t{\n\t\tmap textures/post/floor.tga\n\t}\n}\n");
        PutFlat("textures/post/floor.tga", {160, 160, 160});
    }
    static scene_view_t DownView()
    {
        const float eye[3] = {0, 0, 256};
        scene_view_t view = RealGL_ForwardView(eye);
        memset(view.viewaxis, 0, sizeof(view.viewaxis));
        view.viewaxis[0][2] = -1;
        view.viewaxis[1][1] = 1;
        view.viewaxis[2][0] = 1;
        return view;
    }
};

TEST_F(GlslSceneReal, TheViewIsPostProcessedByTheSettings)
{
    ASSERT_EQ(LoadMap(RealGL_FloorMap("textures/post/floor")), "");
    ASSERT_NE(rb_glsl.postProcess, 0);
    ASSERT_EQ(Render(DownView()), "");
    rgb_t plain = Region(60, 60);
    ExpectNearColour(plain, {160, 160, 160}, "without post-processing");

    // A bloom without bright pass adds the blurred picture: the floor brightens evenly.
    Cvar_ForceSet("r_bloom", "4");
    ASSERT_EQ(Render(DownView()), "");
    rgb_t bloomed = Region(60, 60);
    EXPECT_GT(bloomed.r, plain.r + 20);
    EXPECT_NEAR(bloomed.r, bloomed.b, 4);

    // Fog by depth pulls the floor towards the fog colour.
    Cvar_ForceSet("r_bloom", "0");
    Cvar_ForceSet("r_fogdensity", "0.004");
    Cvar_ForceSet("r_fog_r", "1");
    Cvar_ForceSet("r_fog_g", "0");
    Cvar_ForceSet("r_fog_b", "0");
    ASSERT_EQ(Render(DownView()), "");
    rgb_t fogged = Region(60, 60);
    EXPECT_GT(fogged.r, plain.r + 20);
    EXPECT_LT(fogged.b, plain.b - 20);
}

TEST_F(GlslSceneReal, DepthOfFieldFocusesOnTheScreenCentre)
{
    Cvar_ForceSet("r_dof", "1");
    ASSERT_EQ(LoadMap(RealGL_FloorMap("textures/post/floor")), "");
    ASSERT_EQ(Cvar_IntValue("r_dof"), 1);
    rb_glsl.focalDepth = 0;
    ASSERT_EQ(Render(DownView()), "");
    // The floor at the centre is in focus and flat, so the blur keeps its colour.
    ExpectNearColour(Region(60, 60), {160, 160, 160}, "depth of field");
    EXPECT_GT(rb_glsl.focalDepth, 0.5f);
    EXPECT_LT(rb_glsl.focalDepth, 0.99999f);
    EXPECT_EQ(kglGetError(), (GLenum)GL_NO_ERROR);
}
