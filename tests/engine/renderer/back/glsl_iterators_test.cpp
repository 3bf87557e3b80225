// The GLSL program binding, sampler binding and stage iterators over the recording GL: which
// program, uniforms, textures and index ranges reach the driver for the queued static batches.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/engine/support/fake_gl.h"
#include "tests/engine/support/renderer_fixture.h"

#include "engine/core/cvar.h"
#include "engine/renderer/back/back_state.h"
#include "engine/renderer/back/back_view.h"
#include "engine/renderer/back/glsl_programs.h"
#include "engine/renderer/back/kgl.h"
#include "engine/renderer/back/tess.h"
#include "engine/renderer/front/images.h"
#include "engine/renderer/front/render_globals.h"
#include "engine/renderer/front/static_batch.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// Uniform locations are handed out per name, the same in every program.
static std::vector<std::string> glslTest_uniformNames;

static void GLSLTest_Note(const char *format, ...) __attribute__((format(printf, 1, 2)));
static void GLSLTest_Note(const char *format, ...)
{
    char text[160];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    fake_gl.calls.push_back(text);
}

// Look-ups by name, counted apart from the recording the other tests read.
static int glslTest_uniformLookups;
static GLint APIENTRY GLSLTest_GetUniformLocation(GLhandleARB, const GLcharARB *name)
{
    glslTest_uniformLookups++;
    auto found = std::find(glslTest_uniformNames.begin(), glslTest_uniformNames.end(), name);
    if (found != glslTest_uniformNames.end())
        return (GLint)(found - glslTest_uniformNames.begin());
    glslTest_uniformNames.push_back(name);
    return (GLint)glslTest_uniformNames.size() - 1;
}
static void APIENTRY GLSLTest_Uniform1f(GLint location, GLfloat x)
{
    GLSLTest_Note("uniform %s %g", glslTest_uniformNames[location].c_str(), x);
}
static void APIENTRY GLSLTest_Uniform3f(GLint location, GLfloat x, GLfloat y, GLfloat z)
{
    GLSLTest_Note("uniform %s %g %g %g", glslTest_uniformNames[location].c_str(), x, y, z);
}
static void APIENTRY GLSLTest_Uniform4f(GLint location, GLfloat x, GLfloat y, GLfloat z, GLfloat w)
{
    GLSLTest_Note("uniform %s %g %g %g %g", glslTest_uniformNames[location].c_str(), x, y, z, w);
}
static void APIENTRY GLSLTest_UseProgram(GLhandleARB program)
{
    GLSLTest_Note("useProgram %u", program);
}
static void APIENTRY GLSLTest_DrawElements(GLenum mode, GLsizei count, GLenum type, const void *offset)
{
    GLSLTest_Note("draw 0x%x %d 0x%x %zu", mode, count, type, (size_t)(uintptr_t)offset);
}
static void APIENTRY GLSLTest_MultiDraw(GLenum mode, const GLsizei *counts, GLenum type,
                                        const void *const *offsets, GLsizei ranges)
{
    std::string text = "multiDraw";
    for (GLsizei r = 0; r < ranges; r++)
    {
        char range[64];
        snprintf(range, sizeof(range), " 0x%x %d 0x%x %zu", mode, counts[r], type,
                 (size_t)(uintptr_t)offsets[r]);
        text += range;
    }
    fake_gl.calls.push_back(text);
}
static void APIENTRY GLSLTest_DepthRange(GLclampd zNear, GLclampd zFar)
{
    GLSLTest_Note("depthRange %g %g", zNear, zFar);
}
static void APIENTRY GLSLTest_AttribPointer(GLuint index, GLint size, GLenum, GLboolean, GLsizei stride,
                                            const void *offset)
{
    GLSLTest_Note("attrib %u %d %d %zu", index, size, stride, (size_t)(uintptr_t)offset);
}
static void APIENTRY GLSLTest_EnableAttrib(GLuint index)
{
    GLSLTest_Note("enableAttrib %u", index);
}
static void APIENTRY GLSLTest_DisableAttrib(GLuint index)
{
    GLSLTest_Note("disableAttrib %u", index);
}

// The recorded calls that start with prefix, in order.
static std::vector<std::string> GLSLTest_Calls(const std::string &prefix)
{
    return FakeGL_CallsStartingWith(prefix);
}

static long GLSLTest_Count(const std::string &text)
{
    return std::count(fake_gl.calls.begin(), fake_gl.calls.end(), text);
}

class GLSLIteratorTest : public RendererTest
{
  protected:
    void SetUp() override
    {
        RendererTest::SetUp();
        fake_gl.extensions = "GL_ARB_multitexture GL_ARB_vertex_buffer_object";
        fake_gl.integers[GL_MAX_TEXTURE_COORDS_ARB] = 8;
        fake_gl.integers[GL_MAX_COMBINED_TEXTURE_IMAGE_UNITS_ARB] = 16;
        StartRenderer();
        memset(&shader, 0, sizeof(shader));
        memset(stages, 0, sizeof(stages));
        strcpy(shader.name, "textures/test/wall_GLSL");
        shader.sort = SS_OPAQUE;
        for (int s = 0; s < 2; s++)
        {
            shader.stages[s] = &stages[s];
            stages[s].active = 1;
            stages[s].bundles[0].numImageAnimations = 1;
            stages[s].rgbGen = CGEN_IDENTITY;
            stages[s].stateBits = GLSB_DEPTH_WRITE;
        }
        wall.texnum = 41;
        wallNormal.texnum = 42;
        probe.texnum = 43;
        otherProbe.texnum = 44;
        stages[0].bundles[0].images[0] = &wall;
        stages[0].normalMap = &wallNormal;
        stages[0].glslProgram = &rb_glslPrograms[GLSL_RADBUMP];
        shader.numUnfoggedPasses = 1;
        memset(&rb_view.refdef, 0, sizeof(rb_view.refdef));
        memset(&rb_view.viewParms, 0, sizeof(rb_view.viewParms));
        memset(batches, 0, sizeof(batches));
        for (int b = 0; b < 3; b++)
        {
            batches[b].shader = &shader;
            batches[b].probe = &probe;
        }
        batches[0].firstIndex = 6;
        batches[0].numIndexes = 12;
        batches[1].firstIndex = 30;
        batches[1].numIndexes = 3;
        r_static.vertexBuffer = 1;
        r_static.indexBuffer = 2;
        glslTest_uniformNames.clear();
        fake_gl.calls.clear();
    }
    void TearDown() override
    {
        RB_BindGLSLProgram(nullptr, nullptr);
        tess.numStaticBatches = 0;
        tess.numIndexes = 0;
        r_static.vertexBuffer = r_static.indexBuffer = 0;
        for (glsl_program_t &program : rb_glslPrograms)
            memset(&program, 0, sizeof(program));
        for (glsl_program_t &program : rb_plainPrograms)
            memset(&program, 0, sizeof(program));
        RendererTest::TearDown();
    }
    // Registration in a new window, as at start-up and after vid_restart, with the program
    // calls recorded and the world programs standing linked.
    void StartRenderer()
    {
        Register();
        kglGetUniformLocationARB = GLSLTest_GetUniformLocation;
        kglUniform1fARB = GLSLTest_Uniform1f;
        kglUniform3fARB = GLSLTest_Uniform3f;
        kglUniform4fARB = GLSLTest_Uniform4f;
        kglUseProgramObjectARB = GLSLTest_UseProgram;
        kglDrawElements = GLSLTest_DrawElements;
        kglDepthRange = GLSLTest_DepthRange;
        kglVertexAttribPointerARB = GLSLTest_AttribPointer;
        kglEnableVertexAttribArrayARB = GLSLTest_EnableAttrib;
        kglDisableVertexAttribArrayARB = GLSLTest_DisableAttrib;
        for (int p = 0; p < GLSL_WORLD_PROGRAM_COUNT; p++)
        {
            glsl_program_t &program = rb_glslPrograms[p];
            memset(&program, 0, sizeof(program));
            program.program = 100 + p;
            program.vertexSource = 1;
            std::fill(std::begin(program.attributes), std::end(program.attributes), -1);
            std::fill(std::begin(program.samplers), std::end(program.samplers), -1);
        }
    }
    // Starts a batch of the test shader with the first count batches queued.
    void Queue(int count, void (*iterator)())
    {
        shader.stageIterator = iterator;
        RB_StartTessBatch(&shader, 0);
        for (int b = 0; b < count; b++)
            RB_QueueStaticBatch(&batches[b]);
    }
    // The cache believes nothing is bound, so every bind reaches the recording.
    void ForgetBoundTextures()
    {
        std::fill(std::begin(gl_state.currentTextures), std::end(gl_state.currentTextures), -1);
        GL_SelectTexture(0);
        fake_gl.calls.clear();
    }
    // The target enables and binds recorded from the from-th draw call on, each after the unit
    // it went to ("2 glEnable 0x8513"), and the unit switches among them when asked.
    static std::vector<std::string> UnitCallsAfterDraw(int from, bool switches)
    {
        std::vector<std::string> found;
        int unit = 0, draws = 0;
        for (const std::string &call : fake_gl.calls)
        {
            unsigned selected = 0;
            draws += call.rfind("draw ", 0) == 0;
            bool target = call == "glEnable 0xde1" || call == "glEnable 0x8513";
            bool switched = sscanf(call.c_str(), "glActiveTextureARB 0x%x", &selected) == 1;
            if (switched)
                unit = (int)(selected - GL_TEXTURE0_ARB);
            if (draws < from)
                continue;
            if (switched && switches)
                found.push_back(call);
            if (target || call.rfind("glBindTexture", 0) == 0)
                found.push_back(std::to_string(unit) + " " + call);
        }
        return found;
    }
    // Diffuse, normal map and probe cube on units 0-2 of the lightmapped program.
    static void UseThreeSamplers()
    {
        glsl_program_t &program = rb_glslPrograms[GLSL_RADBUMP];
        program.samplers[GLSL_SAMPLER_DIFFUSE] = 3;
        program.samplers[GLSL_SAMPLER_NORMAL] = 4;
        program.samplers[GLSL_SAMPLER_CUBE] = 5;
    }
    render_shader_t shader;
    stage_def_t stages[2];
    texture_image_t wall{}, wallNormal{}, probe{}, otherProbe{};
    static_batch_t batches[3];
};

TEST_F(GLSLIteratorTest, BindingSetsViewUniformsAndStaticAttributes)
{
    glsl_program_t *water = &rb_glslPrograms[GLSL_WATER];
    water->attributes[GLSL_ATTR_POSITION] = 0;
    water->attributes[GLSL_ATTR_NORMAL] = 3;
    water->attributes[GLSL_ATTR_RGBA] = 6;
    rb_view.refdef.vieworg[0] = 10;
    rb_view.refdef.viewaxis[0][1] = 1;
    rb_view.refdef.floatTime = 2.5f;
    rb_view.viewParms.cameraUnderwater = 1;
    shader.waterParms[0] = 0.25f; // the script's second parameter
    shader.waterParms[3] = 4;     // its first
    RB_BindGLSLProgram(water, &shader);
    EXPECT_EQ(gl_state.currentProgram, water);
    EXPECT_EQ(gl_state.vertexSource, 1);
    EXPECT_THAT(GLSLTest_Calls("useProgram"), ElementsAre("useProgram 0", "useProgram 103"));
    EXPECT_THAT(GLSLTest_Calls("attrib"),
                ElementsAre("attrib 0 3 80 0", "attrib 3 3 80 28", "attrib 6 4 80 64"));
    EXPECT_THAT(GLSLTest_Calls("uniform"),
                ElementsAre("uniform IN_eye_pos 10 0 0", "uniform IN_eye_vec 0 1 0", "uniform time 2.5",
                            "uniform IN_deformtype 0", "uniform scale 4", "uniform undertint 1 1 1",
                            "uniform tint 0.25 0 0", "uniform flip -1"));
    // Only the 7 upper coordinate units hold fixed-function state to clear; unit 1's 2D target
    // is known off since start-up and is not turned off again.
    EXPECT_EQ(GLSLTest_Count("glDisable 0xde1"), 6);
    EXPECT_EQ(GLSLTest_Count("glDisable 0x8513"), 7);
    EXPECT_EQ(GLSLTest_Calls("glActiveTextureARB").size(), 8u);

    // Unbinding turns the program's attribute arrays off and returns to client arrays.
    fake_gl.calls.clear();
    RB_BindGLSLProgram(nullptr, &shader);
    EXPECT_THAT(GLSLTest_Calls("useProgram"), ElementsAre("useProgram 0"));
    EXPECT_THAT(GLSLTest_Calls("disableAttrib"),
                ElementsAre("disableAttrib 0", "disableAttrib 3", "disableAttrib 6"));
    EXPECT_EQ(gl_state.currentProgram, nullptr);
    EXPECT_EQ(gl_state.vertexSource, 0);

    // A mirror view looks along the first axis of the current orientation instead.
    rb_view.viewParms.mirrored = 1;
    rb_view.orient.axis[0][2] = -1;
    fake_gl.calls.clear();
    RB_BindGLSLProgram(water, &shader);
    EXPECT_THAT(GLSLTest_Calls("uniform IN_eye_vec"), ElementsAre("uniform IN_eye_vec 0 0 -1"));
}

TEST_F(GLSLIteratorTest, SameProgramTwiceKeepsProgramTakesNewValues)
{
    glsl_program_t *water = &rb_glslPrograms[GLSL_WATER];
    RB_BindGLSLProgram(water, &shader);
    render_shader_t other = shader;
    other.waterParms[0] = 0.5f;
    other.waterParms[3] = 2;
    rb_view.refdef.floatTime = 7;
    fake_gl.calls.clear();
    RB_BindGLSLProgram(water, &other);
    EXPECT_THAT(GLSLTest_Calls("useProgram"), ElementsAre());
    EXPECT_THAT(GLSLTest_Calls("glActiveTextureARB"), ElementsAre());
    EXPECT_THAT(GLSLTest_Calls("attrib"), ElementsAre());
    EXPECT_THAT(fake_gl.calls, Contains("uniform scale 2"));
    EXPECT_THAT(fake_gl.calls, Contains("uniform tint 0.5 0 0"));
    EXPECT_THAT(fake_gl.calls, Contains("uniform time 7"));
}

// The uniforms' locations come from the driver once per linked program object, not with every
// shader drawn; a program linked again (a new object) has them looked up again.
TEST_F(GLSLIteratorTest, UniformLocationsAreLookedUpOncePerProgramObject)
{
    glsl_program_t *water = &rb_glslPrograms[GLSL_WATER];
    glslTest_uniformLookups = 0;
    RB_BindGLSLProgram(water, &shader);
    int first = glslTest_uniformLookups;
    EXPECT_GT(first, 0);
    RB_BindGLSLProgram(nullptr, &shader);
    fake_gl.calls.clear();
    RB_BindGLSLProgram(water, &shader);
    EXPECT_EQ(glslTest_uniformLookups, first);
    EXPECT_THAT(fake_gl.calls, Contains("uniform flip 1"));

    RB_BindGLSLProgram(nullptr, &shader);
    water->program = 300;
    fake_gl.calls.clear();
    RB_BindGLSLProgram(water, &shader);
    EXPECT_EQ(glslTest_uniformLookups, 2 * first);
    EXPECT_THAT(GLSLTest_Calls("useProgram"), ElementsAre("useProgram 0", "useProgram 300"));
    EXPECT_THAT(fake_gl.calls, Contains("uniform flip 1"));
}

TEST_F(GLSLIteratorTest, SamplersTakeUnitsInRecordOrder)
{
    rb_glsl.waterReflection = 71;
    rb_glsl.waterRefraction = 72;
    struct sampler_case_t
    {
        const char *what;
        std::vector<glsl_sampler_t> samplers;
        int debug;
        int vertexLitLightmapStage;
        std::vector<std::string> binds; // unit, then target and texture
    };
    const int32_t green = r_images.greenImage->texnum, white = r_images.whiteImage->texnum;
    auto bind2D = [](int unit, int32_t texnum)
    {
        char text[64];
        snprintf(text, sizeof(text), "%d 0xde1 %d", unit, texnum);
        return std::string(text);
    };
    auto bindCube = [](int unit, int32_t texnum)
    {
        char text[64];
        snprintf(text, sizeof(text), "%d 0x8513 %d", unit, texnum);
        return std::string(text);
    };
    const sampler_case_t cases[] = {
        {"diffuse, normal, cube",
         {GLSL_SAMPLER_DIFFUSE, GLSL_SAMPLER_NORMAL, GLSL_SAMPLER_CUBE},
         0,
         0,
         {bind2D(0, 1), bind2D(1, 2), bindCube(2, 7)}},
        {"r_glsl_debug greens both diffuse maps",
         {GLSL_SAMPLER_DIFFUSE, GLSL_SAMPLER_BUMP, GLSL_SAMPLER_DIFFUSE1},
         1,
         0,
         {bind2D(0, green), bind2D(1, 3), bind2D(2, green)}},
        {"reflection and refraction each read their own texture",
         {GLSL_SAMPLER_NORMAL, GLSL_SAMPLER_REFLECT, GLSL_SAMPLER_REFRACT},
         0,
         0,
         {bind2D(0, 2), bind2D(1, 71), bind2D(2, 72)}},
        {"the scene texture takes no unit",
         {GLSL_SAMPLER_SCENE, GLSL_SAMPLER_BUMP1, GLSL_SAMPLER_CUBE2},
         0,
         0,
         {bind2D(0, 6), bindCube(1, 8)}},
        {"a vertex-lit shader's lightmap is white",
         {GLSL_SAMPLER_NORMAL1, GLSL_SAMPLER_LIGHTMAP},
         0,
         1,
         {bind2D(0, 5), bind2D(1, white)}},
    };
    RB_StartTessBatch(&shader, 0);
    for (const sampler_case_t &c : cases)
    {
        SCOPED_TRACE(c.what);
        glsl_program_t program = rb_glslPrograms[GLSL_RADBUMP];
        for (size_t i = 0; i < c.samplers.size(); i++)
            program.samplers[c.samplers[i]] = (int32_t)i + 3;
        Cvar_ForceSet("r_glsl_debug", c.debug ? "1" : "0");
        shader.vertexLitLightmapStage = c.vertexLitLightmapStage;
        ForgetBoundTextures();
        RB_BindGLSLSamplers(&program, 1, 2, 3, 4, 5, 6, 7, 8);
        // Pair each bind with the unit selected before it.
        std::vector<std::string> binds;
        int unit = 0;
        for (const std::string &call : fake_gl.calls)
        {
            unsigned target = 0, texnum = 0, selected = 0;
            if (sscanf(call.c_str(), "glActiveTextureARB 0x%x", &selected) == 1)
                unit = (int)(selected - GL_TEXTURE0_ARB);
            if (sscanf(call.c_str(), "glBindTexture 0x%x %u", &target, &texnum) == 2)
            {
                char text[64];
                snprintf(text, sizeof(text), "%d 0x%x %u", unit, target, texnum);
                binds.push_back(text);
            }
        }
        EXPECT_THAT(binds, ElementsAreArray(c.binds));
    }
    Cvar_ForceSet("r_glsl_debug", "0");
}

TEST_F(GLSLIteratorTest, LightmappedDrawsEachBatchFromStaticIndexes)
{
    shader.polygonOffset = 1;
    Queue(2, RB_StageIteratorLightmappedMultitexture_GLSL);
    RB_EndSurface();
    EXPECT_EQ(gl_state.currentProgram, &rb_glslPrograms[GLSL_RADBUMP]);
    EXPECT_THAT(GLSLTest_Calls("draw"), ElementsAre("draw 0x4 12 0x1405 24", "draw 0x4 3 0x1405 120"));
    EXPECT_EQ(GLSLTest_Count("glEnable 0x8037"), 1);
    EXPECT_EQ(GLSLTest_Count("glDisable 0x8037"), 1);
    EXPECT_EQ(tess.numStaticBatches, 0);
    // The stage colour of an identity stage, and the deform type reset after the draws.
    EXPECT_THAT(fake_gl.calls, Contains("uniform rgbmode 0"));
    EXPECT_THAT(fake_gl.calls, Contains("uniform rgbcolor 1 1 1 0"));
    EXPECT_EQ(GLSLTest_Calls("uniform IN_deformtype").back(), "uniform IN_deformtype 0");
}

// A batch whose textures are those of the batch before switches to no unit, enables nothing
// and binds nothing: each switch would make the driver check every unit again at the draw.
TEST_F(GLSLIteratorTest, RepeatedBatchesSwitchEnableAndBindOnlyWhatChanged)
{
    struct repeat_case_t
    {
        const char *what;
        texture_image_t *secondProbe;
        std::vector<std::string> between;
    };
    const repeat_case_t cases[] = {
        {"the same probe", &probe, {}},
        // The cube's unit is current still from the first batch.
        {"another probe", &otherProbe, {"2 glBindTexture 0x8513 44"}},
    };
    UseThreeSamplers();
    for (const repeat_case_t &c : cases)
    {
        SCOPED_TRACE(c.what);
        batches[1].probe = c.secondProbe;
        ForgetBoundTextures();
        Queue(2, RB_StageIteratorLightmappedMultitexture_GLSL);
        RB_EndSurface();
        ASSERT_EQ(GLSLTest_Calls("draw").size(), 2u);
        EXPECT_THAT(UnitCallsAfterDraw(1, true), ElementsAreArray(c.between));
    }
}

// What changes the units behind the samplers' backs makes the next batch of the same shader
// set them again: fixed-function drawing, another program, a new context.
TEST_F(GLSLIteratorTest, UnitsChangedBetweenBatchesAreSetAgain)
{
    const std::vector<std::string> enablesAgain = {"1 glEnable 0xde1", "2 glEnable 0x8513"};
    // The new context's unit 0 has its 2D target on from the default state already.
    const std::vector<std::string> everything = {"0 glBindTexture 0xde1 41", "1 glEnable 0xde1",
                                                 "1 glBindTexture 0xde1 42", "2 glEnable 0x8513",
                                                 "2 glBindTexture 0x8513 43"};
    enum change_t
    {
        FIXED_FUNCTION,
        ANOTHER_PROGRAM,
        VID_RESTART,
    };
    struct change_case_t
    {
        const char *what;
        change_t change;
        std::vector<std::string> again;
    };
    const change_case_t cases[] = {
        {"fixed-function drawing", FIXED_FUNCTION, enablesAgain},
        {"another program", ANOTHER_PROGRAM, enablesAgain},
        {"vid_restart", VID_RESTART, everything},
    };
    UseThreeSamplers();
    for (const change_case_t &c : cases)
    {
        SCOPED_TRACE(c.what);
        Queue(1, RB_StageIteratorLightmappedMultitexture_GLSL);
        RB_EndSurface();
        if (c.change == FIXED_FUNCTION)
            RB_BindGLSLProgram(nullptr, nullptr);
        if (c.change == ANOTHER_PROGRAM)
            RB_BindGLSLProgram(&rb_glslPrograms[GLSL_WATER], nullptr);
        if (c.change == VID_RESTART)
        {
            {
                print_capture_t quiet;
                api->Shutdown(1);
            }
            StartRenderer();
            UseThreeSamplers();
        }
        fake_gl.calls.clear();
        Queue(1, RB_StageIteratorLightmappedMultitexture_GLSL);
        RB_EndSurface();
        EXPECT_THAT(UnitCallsAfterDraw(0, false), ElementsAreArray(c.again));
    }
}

TEST_F(GLSLIteratorTest, SecondWaveDeformWins)
{
    shader.numDeforms = 2;
    const float values[2][5] = {{1, 2, 3, 4, 5}, {6, 7, 8, 9, 10}};
    for (int d = 0; d < 2; d++)
    {
        vertex_deform_t &deform = shader.deforms[d];
        deform.kind = DEFORM_WAVE;
        deform.wave.func = d + 1;
        deform.spread = values[d][0];
        deform.wave.phase = values[d][1];
        deform.wave.frequency = values[d][2];
        deform.wave.amplitude = values[d][3];
        deform.wave.base = values[d][4];
    }
    // The uniforms in force at the draw are the last ones set before it.
    Queue(1, RB_StageIteratorLightmappedMultitexture_GLSL);
    RB_EndSurface();
    std::vector<std::string> beforeDraw;
    for (const std::string &call : fake_gl.calls)
    {
        if (call.rfind("draw", 0) == 0)
            break;
        if (call.rfind("uniform IN_", 0) == 0)
            beforeDraw.push_back(call);
    }
    std::vector<std::string> last(beforeDraw.end() - 6, beforeDraw.end());
    EXPECT_THAT(last,
                ElementsAre("uniform IN_deformtype 2", "uniform IN_deformationSpread 6", "uniform IN_phase 7",
                            "uniform IN_frequency 8", "uniform IN_amplitude 9", "uniform IN_base 10"));
}

// A shader without a wave deform whose stage takes the constant colour draws through its
// program's plain twin, when one is linked; otherwise it keeps the program that computes them.
TEST_F(GLSLIteratorTest, PlainShadersDrawThroughThePlainTwin)
{
    struct twin_case_t
    {
        const char *what;
        int numDeforms;
        int rgbGen;
        uint32_t twinProgram; // 0: none linked
        const char *bound;
    };
    const twin_case_t cases[] = {
        {"no deform, constant colour", 0, CGEN_IDENTITY, 200, "useProgram 200"},
        {"a wave deform", 1, CGEN_IDENTITY, 200, "useProgram 101"},
        {"vertex colours", 0, CGEN_VERTEX, 200, "useProgram 101"},
        {"no twin linked", 0, CGEN_IDENTITY, 0, "useProgram 101"},
    };
    shader.deforms[0].kind = DEFORM_WAVE;
    for (const twin_case_t &c : cases)
    {
        SCOPED_TRACE(c.what);
        RB_BindGLSLProgram(nullptr, nullptr);
        rb_plainPrograms[GLSL_RADBUMP] = rb_glslPrograms[GLSL_RADBUMP];
        rb_plainPrograms[GLSL_RADBUMP].program = c.twinProgram;
        shader.numDeforms = c.numDeforms;
        stages[0].rgbGen = c.rgbGen;
        fake_gl.calls.clear();
        Queue(1, RB_StageIteratorLightmappedMultitexture_GLSL);
        RB_EndSurface();
        EXPECT_THAT(GLSLTest_Calls("useProgram"), ElementsAre("useProgram 0", c.bound));
        EXPECT_EQ(GLSLTest_Calls("draw").size(), 1u);
    }
}

// With the driver's multi-draw, a run of batches that sample the same cube is one call over
// their index ranges in queue order; a batch with another cube binds it and starts a new run.
TEST_F(GLSLIteratorTest, BatchesOfOneCubeAreOneMultiDraw)
{
    kglMultiDrawElementsEXT = GLSLTest_MultiDraw;
    UseThreeSamplers();
    batches[2].firstIndex = 40;
    batches[2].numIndexes = 6;
    struct run_case_t
    {
        const char *what;
        texture_image_t *thirdProbe;
        std::vector<std::string> draws;
    };
    const run_case_t cases[] = {
        {"one cube", &probe, {"multiDraw 0x4 12 0x1405 24 0x4 3 0x1405 120 0x4 6 0x1405 160"}},
        {"the last batch's own cube",
         &otherProbe,
         {"multiDraw 0x4 12 0x1405 24 0x4 3 0x1405 120", "glBindTexture 0x8513 44", "draw 0x4 6 0x1405 160"}},
    };
    for (const run_case_t &c : cases)
    {
        SCOPED_TRACE(c.what);
        batches[2].probe = c.thirdProbe;
        ForgetBoundTextures();
        Queue(3, RB_StageIteratorLightmappedMultitexture_GLSL);
        RB_EndSurface();
        std::vector<std::string> draws;
        for (const std::string &call : fake_gl.calls)
            if (call.rfind("multiDraw", 0) == 0 || call.rfind("draw", 0) == 0 ||
                (!draws.empty() && call.rfind("glBindTexture 0x8513", 0) == 0))
                draws.push_back(call);
        EXPECT_THAT(draws, ElementsAreArray(c.draws));
    }
    kglMultiDrawElementsEXT = nullptr;
}

TEST_F(GLSLIteratorTest, ProbeCubeOnlyWithNormalMap)
{
    const int32_t black = r_images.blackCubeImage->texnum;
    struct cube_case_t
    {
        const char *what;
        int rdflags;
        bool probe;
        bool normalMap;
        int32_t cube;
    };
    const cube_case_t cases[] = {
        {"probe and normal map", 0, true, true, 43},
        {"probe faces being drawn", 0x10, true, true, black},
        {"no probe", 0, false, true, black},
        {"no normal map", 0, true, false, black},
    };
    rb_glslPrograms[GLSL_RADBUMP].samplers[GLSL_SAMPLER_CUBE] = 5;
    for (const cube_case_t &c : cases)
    {
        SCOPED_TRACE(c.what);
        rb_view.refdef.rdflags = c.rdflags;
        batches[0].probe = c.probe ? &probe : nullptr;
        stages[0].normalMap = c.normalMap ? &wallNormal : nullptr;
        ForgetBoundTextures();
        Queue(1, RB_StageIteratorLightmappedMultitexture_GLSL);
        RB_EndSurface();
        EXPECT_THAT(GLSLTest_Calls("glBindTexture 0x8513"),
                    ElementsAre("glBindTexture 0x8513 " + std::to_string(c.cube)));
    }
}

TEST_F(GLSLIteratorTest, WaterOnlyInMainViewAfterWaterViews)
{
    shader.stages[0]->glslProgram = &rb_glslPrograms[GLSL_WATER];
    rb_glslPrograms[GLSL_WATER].samplers[GLSL_SAMPLER_NORMAL] = 1;
    texture_image_t waterNormal{};
    waterNormal.texnum = 44;
    texture_image_t *mapFromFile = r_images.waterNormalImage; // none in the scratch file system
    r_images.waterNormalImage = &waterNormal;
    struct water_case_t
    {
        int waterViewsDone, waterPass;
        size_t draws;
    };
    const water_case_t cases[] = {{0, 0, 0}, {1, 1, 0}, {1, 2, 0}, {1, 0, 2}};
    for (const water_case_t &c : cases)
    {
        SCOPED_TRACE(c.waterPass);
        rb_view.viewParms.waterViewsDone = c.waterViewsDone;
        rb_view.viewParms.waterPass = c.waterPass;
        ForgetBoundTextures();
        Queue(2, RB_StageIteratorWater);
        RB_EndSurface();
        EXPECT_EQ(GLSLTest_Calls("draw").size(), c.draws);
        EXPECT_EQ(tess.numStaticBatches, 0);
    }
    EXPECT_THAT(GLSLTest_Calls("glBindTexture 0xde1"), ElementsAre("glBindTexture 0xde1 44"));
    r_images.waterNormalImage = mapFromFile;
}

TEST_F(GLSLIteratorTest, WireframeTintByTextureNumber)
{
    texture_image_t nine{};
    nine.texnum = 9;
    stage_def_t ninthStage = stages[0];
    ninthStage.bundles[0].images[0] = &nine;
    render_shader_t ninth = shader;
    ninth.stages[0] = &ninthStage;
    batches[1].shader = &ninth;
    Cvar_ForceSet("r_showtris", "1");
    Queue(2, RB_StageIteratorLightmappedMultitexture_GLSL);
    RB_EndSurface();
    Cvar_ForceSet("r_showtris", "0");
    EXPECT_EQ(gl_state.currentProgram, &rb_glslPrograms[GLSL_WIREFRAME]);
    // 41 % 6 = 5 and 9 % 6 = 3.
    EXPECT_THAT(GLSLTest_Calls("uniform tint"),
                ElementsAre("uniform tint 0 0 0", "uniform tint 0 0 0.5", "uniform tint 0.5 0 0"));
    EXPECT_THAT(GLSLTest_Calls("depthRange"), ElementsAre("depthRange 0 0", "depthRange 0 1"));
    EXPECT_EQ(GLSLTest_Calls("draw").size(), 4u);
    EXPECT_EQ(GLSLTest_Count("glPolygonMode 0x408 0x1b01"), 1);
}

TEST_F(GLSLIteratorTest, FixedFunctionRunsWithoutProgram)
{
    Queue(1, RB_StageIteratorLightmappedMultitexture_GLSL);
    RB_EndSurface();
    static int programsSeen;
    programsSeen = -1;
    shader.stageIterator = [] { programsSeen = gl_state.currentProgram != nullptr; };
    RB_StartTessBatch(&shader, 0);
    tess.numIndexes = 3;
    fake_gl.calls.clear();
    RB_EndSurface();
    EXPECT_EQ(programsSeen, 0);
    EXPECT_THAT(GLSLTest_Calls("useProgram"), ElementsAre("useProgram 0"));
}
