// The compiled and lit sample level drawn for real on llvmpipe, once through the fixed-function
// iterators and once through the GLSL programs: both frames show the level alike, and the GLSL
// frame's world draws ran under a program the driver itself had current; without the program
// files the level draws fixed-function.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/engine/core/cvar_test_env.h"
#include "tests/engine/support/real_gl_scene.h"
#include "tests/engine/support/ref_driver.h"
#include "tests/sample_compile.h"

#include "engine/core/cvar.h"
#include "engine/renderer/back/glsl_programs.h"
#include "engine/renderer/back/kgl.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>
#include <unistd.h>

namespace fs = std::filesystem;

// SDL's D-Bus connection keeps a buffer to the process exit.
extern "C" const char *__lsan_default_suppressions();
extern "C" const char *__lsan_default_suppressions()
{
    return "leak:libdbus-1.so\n";
}

// The sample compiled through all three stages, once per build: the file's bytes.
static std::string GLSLWorld_LitSample()
{
    const std::string folder = KR_BINARY_DIR "/tests/work/lit_sample";
    const std::string bsp = folder + "/sample.bsp";
    if (!fs::exists(bsp))
    {
        // Compiled in a folder of its own and renamed into place, for tests running at once.
        const std::string own = folder + "/build-" + std::to_string(getpid());
        const std::vector<std::string> stages[] = {{}, {"-vis", "-saveprt"}, {"-light"}};
        for (const std::vector<std::string> &options : stages)
        {
            sample_compile_t run = CompileSampleMap(own, options);
            EXPECT_EQ(run.exitCode, 0) << run.output;
        }
        std::error_code ignored;
        fs::rename(own + "/sample.bsp", bsp, ignored);
        fs::remove_all(own, ignored);
    }
    std::ifstream in(bsp, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// World draws counted by whether the driver itself had a program current, and whether that
// was a plain twin; multi-draws counted apart as well.
static decltype(kglDrawElements) glslWorld_realDrawElements;
static decltype(kglMultiDrawElementsEXT) glslWorld_realMultiDraw;
static int glslWorld_programDraws, glslWorld_plainDraws, glslWorld_multiDraws;
static void GLSLWorld_CountDraw()
{
    GLint program = 0;
    kglGetIntegerv(GL_CURRENT_PROGRAM, &program);
    if (program)
        glslWorld_programDraws++;
    for (const glsl_program_t &twin : rb_plainPrograms)
        if (program && (GLuint)program == twin.program)
            glslWorld_plainDraws++;
}
static void APIENTRY GLSLWorld_CountingDrawElements(GLenum mode, GLsizei count, GLenum type,
                                                    const void *indexes)
{
    GLSLWorld_CountDraw();
    glslWorld_realDrawElements(mode, count, type, indexes);
}
static void APIENTRY GLSLWorld_CountingMultiDraw(GLenum mode, const GLsizei *counts, GLenum type,
                                                 const void *const *indexes, GLsizei ranges)
{
    GLSLWorld_CountDraw();
    glslWorld_multiDraws++;
    glslWorld_realMultiDraw(mode, counts, type, indexes, ranges);
}

struct mean_rgb_t
{
    double r, g, b;
};

class GLSLWorldReal : public RealGLSceneTest
{
  protected:
    void SetUp() override
    {
        RealGLSceneTest::SetUp();
        if (IsSkipped())
            return;
        std::string sample = GLSLWorld_LitSample();
        ASSERT_FALSE(sample.empty());
        // The sample's shader scripts and textures beside the map.
        for (const char *folder : {"scripts", "textures"})
            fs::copy(KR_SOURCE_DIR "/samples/base/kr3gv4/" + std::string(folder), base + "/kr3gv4/" + folder,
                     fs::copy_options::recursive | fs::copy_options::overwrite_existing);
        Put("base/kr3gv4/maps/sample.bsp", sample);
    }
    // A fresh renderer with r_ext_vertex_shader at the value given (and the program files,
    // or none), the level loaded and the view from the player start down +x rendered; "" or
    // the error.
    std::string RenderSample(const char *vertexShader, bool programFiles = true)
    {
        if (started)
        {
            print_capture_t quiet;
            api->Shutdown(1);
            api = RefDriver_StartRealGL();
        }
        started = true;
        if (!programFiles)
            fs::remove_all(base + "/kr3gv4/glsl");
        Cvar_ForceSet("r_ext_vertex_shader", vertexShader);
        std::string error = LoadWorld("maps/sample.bsp");
        if (!error.empty())
            return error;
        return RenderCounted();
    }
    // The view from the player start down +x of the level up, its world draws counted.
    std::string RenderCounted()
    {
        glslWorld_realDrawElements = kglDrawElements;
        kglDrawElements = GLSLWorld_CountingDrawElements;
        glslWorld_realMultiDraw = kglMultiDrawElementsEXT;
        if (kglMultiDrawElementsEXT)
            kglMultiDrawElementsEXT = GLSLWorld_CountingMultiDraw;
        glslWorld_programDraws = glslWorld_plainDraws = glslWorld_multiDraws = 0;
        const float eye[3] = {0, 0, 60};
        std::string error = Render(RealGL_ForwardView(eye));
        kglDrawElements = glslWorld_realDrawElements;
        kglMultiDrawElementsEXT = glslWorld_realMultiDraw;
        return error;
    }
    mean_rgb_t Mean() const
    {
        double sums[3] = {};
        for (int i = 0; i < REAL_GL_SIZE * REAL_GL_SIZE; i++)
            for (int c = 0; c < 3; c++)
                sums[c] += frame[i * 3 + c];
        const double n = REAL_GL_SIZE * REAL_GL_SIZE;
        return {sums[0] / n, sums[1] / n, sums[2] / n};
    }
    bool started = false;
};

TEST_F(GLSLWorldReal, TheSampleLevelLooksAlikeThroughItsPrograms)
{
    ASSERT_EQ(RenderSample("0"), "");
    mean_rgb_t fixed = Mean();
    EXPECT_EQ(glslWorld_programDraws, 0);

    ASSERT_EQ(RenderSample("1"), "");
    mean_rgb_t glsl = Mean();
    EXPECT_GT(glslWorld_programDraws, 0);
    EXPECT_GT(glsl.r + glsl.g + glsl.b, 30) << "a black frame";
    EXPECT_NEAR(glsl.r, fixed.r, 12);
    EXPECT_NEAR(glsl.g, fixed.g, 12);
    EXPECT_NEAR(glsl.b, fixed.b, 12);
}

// A game folder without the program files: the client goes on and the level draws through
// the fixed-function iterators, as with the GLSL path switched off.
TEST_F(GLSLWorldReal, WithoutItsProgramFilesTheLevelDrawsFixedFunction)
{
    ASSERT_EQ(RenderSample("0"), "");
    mean_rgb_t fixed = Mean();
    ASSERT_EQ(RenderSample("1", false), "");
    mean_rgb_t fallback = Mean();
    EXPECT_EQ(glslWorld_programDraws, 0);
    EXPECT_GT(fallback.r + fallback.g + fallback.b, 30) << "a black frame";
    EXPECT_NEAR(fallback.r, fixed.r, 2);
    EXPECT_NEAR(fallback.g, fixed.g, 2);
    EXPECT_NEAR(fallback.b, fixed.b, 2);
}

// The speed-ups of the GLSL world draws leave the frame as it was, byte for byte: a shader's
// batches that share their textures go to the driver in one multi-draw, and shaders without a
// wave deform and with the constant stage colour draw through their program's plain twin.
TEST_F(GLSLWorldReal, MultiDrawsAndPlainProgramsLeaveTheFrameAsItWas)
{
    ASSERT_EQ(RenderSample("1"), "");
    ASSERT_NE(kglMultiDrawElementsEXT, nullptr) << "llvmpipe has GL_EXT_multi_draw_arrays";
    EXPECT_GT(glslWorld_multiDraws, 0);
    EXPECT_EQ(glslWorld_plainDraws, glslWorld_programDraws);
    std::vector<uint8_t> fast(std::begin(frame), std::end(frame));

    decltype(kglMultiDrawElementsEXT) multiDraw = kglMultiDrawElementsEXT;
    glsl_program_t twins[GLSL_WORLD_PROGRAM_COUNT];
    memcpy(twins, rb_plainPrograms, sizeof(twins));
    kglMultiDrawElementsEXT = nullptr;
    memset(rb_plainPrograms, 0, sizeof(rb_plainPrograms));
    std::string error = RenderCounted();
    kglMultiDrawElementsEXT = multiDraw;
    memcpy(rb_plainPrograms, twins, sizeof(twins));
    ASSERT_EQ(error, "");
    EXPECT_EQ(glslWorld_multiDraws, 0);
    EXPECT_EQ(glslWorld_plainDraws, 0);
    EXPECT_GT(glslWorld_programDraws, 0);
    std::vector<uint8_t> plain(std::begin(frame), std::end(frame));
    EXPECT_TRUE(fast == plain) << "the frames differ";
}
