// The GLSL loading, framebuffer check and post-processing on the recording GL, with shader
// objects answering from the test: source limits, link errors, sampler units, framebuffer
// statuses, the GLSL path left off when programs are missing or broken, and which passes run
// with which uniforms under the settings.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/engine/support/fake_gl.h"
#include "tests/engine/support/renderer_fixture.h"

#include "engine/core/cvar.h"
#include "engine/renderer/back/back_state.h"
#include "engine/renderer/back/back_view.h"
#include "engine/renderer/back/glsl_programs.h"
#include "engine/renderer/back/kgl.h"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <cstring>
#include <map>
#include <set>

using ::testing::HasSubstr;

// What the fake shader objects answer.
struct glsl_fake_t
{
    // Handles start at 1 because GL uses 0 for "no program". Shaders and programs draw from this
    // one counter, so the handles made between two moments form an unbroken range, which the
    // deletion check in MissingOrFailingProgramsLeaveTheGLSLPathOff walks.
    GLhandleARB nextHandle = 1;
    std::map<GLhandleARB, std::string> sourceOf;   // shader object -> the text it was given
    std::set<std::string> failingLinks;            // fragment texts whose programs do not link
    std::map<GLhandleARB, std::string> fragmentOf; // program -> its fragment text
    std::set<std::string> presentUniforms;         // names a program has; empty: every name
    // The list is shared by all programs and grows with every successful lookup, so a location
    // belongs to one lookup and the uniform setters can turn it back into a name without knowing
    // the program.
    std::vector<std::string> uniformNames;         // location -> name
    GLhandleARB current = 0;
};
static glsl_fake_t glslFake;

static GLhandleARB APIENTRY Glsl_CreateShader(GLenum)
{
    return glslFake.nextHandle++;
}
static GLhandleARB APIENTRY Glsl_CreateProgram()
{
    return glslFake.nextHandle++;
}
// The text is taken by its length, not by a terminator. One string is read, so the caller has to
// pass a length array and put the whole source in the first string.
static void APIENTRY Glsl_ShaderSource(GLhandleARB shader, GLsizei, const GLcharARB **text,
                                       const GLint *length)
{
    glslFake.sourceOf[shader] = std::string(text[0], length[0]);
}
// Each attach overwrites the program's entry, so the text of the last attached object stays. The
// link answer in Glsl_GetParameter rests on this order: with the vertex object attached last, no
// fragment path in failingLinks would match.
static void APIENTRY Glsl_Attach(GLhandleARB program, GLhandleARB shader)
{
    // The fragment object is attached second.
    glslFake.fragmentOf[program] = glslFake.sourceOf[shader];
}
// Link status is 0 for a program whose fragment text is in failingLinks and 1 otherwise. Any other
// query, compile status included, answers 1, so a failure in these tests is always a link failure.
static void APIENTRY Glsl_GetParameter(GLhandleARB object, GLenum which, GLint *out)
{
    *out = which == GL_OBJECT_LINK_STATUS_ARB ? !glslFake.failingLinks.count(glslFake.fragmentOf[object]) : 1;
}
// The reported length is what snprintf returns, 14 for this text, not counting the terminator. The
// tests look for the same text at the end of the LinkStatus messages.
static void APIENTRY Glsl_InfoLog(GLhandleARB, GLsizei size, GLsizei *length, GLcharARB *log)
{
    *length = snprintf(log, size, "error: the log");
}
// Program switches go into the same list as the fake GL's own calls, so a test can check their
// order against uniforms, binds and copies.
static void APIENTRY Glsl_Use(GLhandleARB program)
{
    glslFake.current = program;
    fake_gl.calls.push_back("use " + std::to_string(program));
}
// With a set of names given, a name outside it gets -1, as GL answers for a uniform the program
// does not have. The program handle plays no part: all programs have the same uniforms.
static GLint APIENTRY Glsl_UniformLocation(GLhandleARB, const GLcharARB *name)
{
    if (!glslFake.presentUniforms.empty() && !glslFake.presentUniforms.count(name))
        return -1;
    glslFake.uniformNames.push_back(name);
    return (GLint)glslFake.uniformNames.size() - 1;
}
static GLint APIENTRY Glsl_AttribLocation(GLhandleARB, const GLcharARB *)
{
    return -1;
}
// The location indexes uniformNames directly, so it has to come from a successful lookup; the code
// that sets uniforms must skip those answered with -1.
static void APIENTRY Glsl_Uniform1i(GLint location, GLint value)
{
    fake_gl.calls.push_back(glslFake.uniformNames[location] + "=" + std::to_string(value));
}
// %g prints at most six significant digits and drops trailing zeros, which fixes the spelling the
// tests compare with: 4000 becomes "4000" and 1 / 640 becomes "0.0015625".
static void APIENTRY Glsl_Uniform1f(GLint location, GLfloat value)
{
    char text[96];
    snprintf(text, sizeof(text), "%s=%g", glslFake.uniformNames[location].c_str(), value);
    fake_gl.calls.push_back(text);
}
static void APIENTRY Glsl_Uniform3f(GLint location, GLfloat x, GLfloat y, GLfloat z)
{
    char text[128];
    snprintf(text, sizeof(text), "%s=%g %g %g", glslFake.uniformNames[location].c_str(), x, y, z);
    fake_gl.calls.push_back(text);
}
// Kept outside glsl_fake_t, so resetting that struct does not touch it; SetUp sets it to complete
// separately, and the framebuffer test changes it for each case.
static GLenum glslFake_framebufferStatus;
static GLenum APIENTRY Glsl_FramebufferStatus(GLenum)
{
    return glslFake_framebufferStatus;
}

// Runs the renderer on the recording GL with the shader entry points replaced by the functions
// above. Loading tests go through the program files SetUp writes; drawing tests call PrepareView
// instead, which fills in the renderer's state by hand without loading anything.
class GlslFake : public RendererTest
{
  protected:
    void SetUp() override
    {
        RendererTest::SetUp();
        // Multitexture and framebuffer objects; the shader objects are the test's own.
        fake_gl.extensions = "GL_ARB_multitexture GL_EXT_framebuffer_object";
        // The extension string is set before this call and the shader entry points are replaced
        // after it, so the test's functions are the ones left in place.
        Register();
        // The fake is a static that outlives a test, so handles, failing links and uniform names
        // from the test before are dropped here.
        glslFake = glsl_fake_t();
        glslFake_framebufferStatus = GL_FRAMEBUFFER_COMPLETE_EXT;
        kglCreateShaderObjectARB = Glsl_CreateShader;
        kglCreateProgramObjectARB = Glsl_CreateProgram;
        kglShaderSourceARB = Glsl_ShaderSource;
        kglAttachObjectARB = Glsl_Attach;
        // Compiling and linking do nothing; their outcome is decided when the code asks
        // Glsl_GetParameter for it.
        kglCompileShaderARB = [](GLhandleARB) {};
        kglLinkProgramARB = [](GLhandleARB) {};
        kglGetObjectParameterivARB = Glsl_GetParameter;
        kglGetInfoLogARB = Glsl_InfoLog;
        kglUseProgramObjectARB = Glsl_Use;
        kglGetUniformLocationARB = Glsl_UniformLocation;
        kglGetAttribLocationARB = Glsl_AttribLocation;
        kglUniform1iARB = Glsl_Uniform1i;
        kglUniform1fARB = Glsl_Uniform1f;
        kglUniform3fARB = Glsl_Uniform3f;
        kglCheckFramebufferStatusEXT = Glsl_FramebufferStatus;
        for (const glsl_program_source_t &pair : glsl_passSources)
        {
            Put("base/kr3gv4/" + std::string(pair.vertexPath), "pass vertex");
            // A fragment file holds its own path as its text. That is what lets failingLinks pick
            // out a program by path, while the vertex files of a set can share one text.
            Put("base/kr3gv4/" + std::string(pair.fragmentPath), pair.fragmentPath);
        }
        for (const glsl_program_source_t &pair : glsl_worldSources)
        {
            Put("base/kr3gv4/" + std::string(pair.vertexPath), "world vertex");
            Put("base/kr3gv4/" + std::string(pair.fragmentPath), pair.fragmentPath);
        }
        fake_gl.calls.clear();
    }
    void TearDown() override
    {
        R_ReleaseGLSLObjects();
        RendererTest::TearDown();
    }
    // A main view of the whole 640 x 480 window with post-processing targets in place.
    void PrepareView()
    {
        // Handles are 100 plus the pass index, so a recorded "use" names the pass: in the tests
        // below 104 is the bright pass, 100 the blur, 102 the final bloom pass, 103 the fog one
        // and 105 the depth of field one.
        for (int i = 0; i < GLSL_PASS_PROGRAM_COUNT; i++)
            rb_passPrograms[i].program = 100 + i;
        rb_glsl.postProcess = 1;
        // The 256 texel size gives the blur step the bloom test expects, 1 / 256 = 0.00390625.
        rb_glsl.bloomA = {1, 0, 1004, 0, 256, 256};
        rb_glsl.bloomB = {2, 0, 1005, 0, 256, 256};
        rb_glsl.sceneColor = 1000;
        rb_glsl.sceneDepth = 1001;
        // Zeroing both structs also clears rdflags and waterPass, so a test that needs either has
        // to set it after PrepareView.
        memset(&rb_view.refdef, 0, sizeof(rb_view.refdef));
        memset(&rb_view.viewParms, 0, sizeof(rb_view.viewParms));
        rb_view.refdef.width = 640;
        rb_view.refdef.height = 480;
        rb_view.viewParms.vpWidth = 640;
        rb_view.viewParms.vpHeight = 480;
        rb_view.viewParms.farDistance = 4000;
        gl_state.faceCulling = FACE_CULL_BACK; // as a back-culled last shader leaves it
        // A program is marked current so that the reset to null after post-processing can be seen;
        // starting from null, that check would pass without any reset.
        gl_state.currentProgram = &rb_glslPrograms[GLSL_RADBUMP];
        // Cleared last, so a test sees just the calls of the function it runs next, and an empty
        // list means that function did nothing.
        fake_gl.calls.clear();
    }
    // The recorded calls that set uniforms or make programs current.
    static std::vector<std::string> ProgramCalls()
    {
        std::vector<std::string> out;
        for (const std::string &call : fake_gl.calls)
            if (call.find('=') != std::string::npos || call.rfind("use ", 0) == 0)
                out.push_back(call);
        return out;
    }
    // Compares the whole recorded string, so "hipass=0" does not match a recorded "hipass=0.6".
    static bool Called(const std::string &call)
    {
        return std::find(fake_gl.calls.begin(), fake_gl.calls.end(), call) != fake_gl.calls.end();
    }
};

// The longest source accepted is 8095 bytes, for either file; one byte more is an error. The
// messages are compared whole, and the two vertex ones end in a full stop while the fragment ones
// do not.
TEST_F(GlslFake, SourceSizeLimitAndMissingFiles)
{
    struct
    {
        const char *vertex, *fragment;
        size_t vertexBytes, fragmentBytes;
        const char *error;
    } cases[] = {
        {"glsl/v.cfg", "glsl/f.cfg", 8095, 8095, ""},
        {"glsl/v.cfg", "glsl/f.cfg", 8096, 10, "R_LoadFragmentPrograms: Vertex shader program too large."},
        {"glsl/v.cfg", "glsl/f.cfg", 10, 8096, "R_LoadFragmentPrograms: Fragment shader program too large"},
        {"glsl/none.cfg", "glsl/f.cfg", 10, 10, "R_LoadFragmentPrograms: Vertex shader program not found."},
        {"glsl/v.cfg", "glsl/none.cfg", 10, 10, "R_LoadFragmentPrograms: Fragment shader program not found"},
    };
    for (const auto &c : cases)
    {
        // Both files are rewritten for each case; the "not found" cases name glsl/none.cfg, which
        // is never written.
        Put("base/kr3gv4/glsl/v.cfg", std::string(c.vertexBytes, 'v'));
        Put("base/kr3gv4/glsl/f.cfg", std::string(c.fragmentBytes, 'f'));
        glsl_program_t program;
        print_capture_t capture;
        EXPECT_EQ(CoreTest_ErrorText(1, [&] { R_LoadFragmentPrograms(&program, c.vertex, c.fragment); }),
                  c.error)
            << c.vertexBytes << " " << c.fragmentBytes;
        if (!*c.error)
        {
            // The whole text reaches GL, and the record names the fragment source.
            EXPECT_EQ(glslFake.sourceOf[program.vertexShader].size(), c.vertexBytes);
            EXPECT_EQ(glslFake.sourceOf[program.fragmentShader].size(), c.fragmentBytes);
            EXPECT_STREQ(program.name, "glsl/f.cfg");
            EXPECT_EQ(program.vertexSource, 1);
            EXPECT_THAT(capture.Text(), HasSubstr("R_LoadFragmentPrograms: Loading glsl/v.cfg...\n"
                                                  "R_LoadFragmentPrograms: Loading glsl/f.cfg...\n"));
        }
    }
}

TEST_F(GlslFake, SamplersTakeUnitsInRecordOrder)
{
    // Each present sampler gets the next unit in record order, as the sampler binding hands
    // them out: the reflection and refraction samplers read their own textures.
    glslFake.presentUniforms = {"normalMap", "lightmap", "reflectMap", "refractMap"};
    glsl_program_t program;
    print_capture_t quiet;
    ASSERT_EQ(R_LinkGLSLProgram(&program, "glsl/world_vertex.cfg", "glsl/water_fragment.cfg"), 1);
    // The absent diffuse sampler gets -1 and uses up no unit, which is why the four present ones
    // below take 0 to 3 without a gap.
    EXPECT_EQ(program.samplers[GLSL_SAMPLER_DIFFUSE], -1);
    std::vector<std::string> units;
    for (const std::string &call : fake_gl.calls)
        if (call.find('=') != std::string::npos)
            units.push_back(call);
    EXPECT_EQ(units, (std::vector<std::string>{"normalMap=0", "lightmap=1", "reflectMap=2", "refractMap=3"}));
    EXPECT_EQ(glslFake.current, 0u); // no program left current
}

// Each case breaks one program and loads the cheap set, then the full one; the load ends at the
// broken program with its message. The spacing after the colon and the way the program is named
// differ between messages, and the comparison is exact.
TEST_F(GlslFake, LinkErrorsAreDropErrorsButTheDepthOfFieldOnlyWarns)
{
    struct
    {
        const char *failing;
        const char *error;
    } cases[] = {
        {"glsl/fs_fragment_cheap.cfg",
         "R_LoadFragmentPrograms:glsl/fs_fragment_cheap.cfg LinkStatus error: the log"},
        {"glsl/row3_fragment.cfg", "R_LoadFragmentPrograms:row3_fragment LinkStatus error: the log"},
        {"glsl/hdrcull_fragment.cfg", "R_LoadFragmentPrograms: hdrcull_fragment LinkStatus error: the log"},
        {"glsl/bloom_fog_fragment.cfg",
         "R_LoadFragmentPrograms: bloom_fog_fragment LinkStatus error: the log"},
        {"glsl/fs_vertex_light.cfg",
         "R_LoadFragmentPrograms:glsl/fs_vertex_light.cfg LinkStatus error: the log"},
    };
    for (const auto &c : cases)
    {
        glslFake.failingLinks = {c.failing};
        print_capture_t quiet;
        EXPECT_EQ(CoreTest_ErrorText(1,
                                     []
                                     {
                                         R_LoadCheapGLSLPrograms();
                                         R_LoadFullGLSLPrograms();
                                     }),
                  c.error);
        // Drops what the aborted load had already made, so the next case starts without programs.
        R_ReleaseGLSLObjects();
    }

    glslFake.failingLinks = {"glsl/bloom_dof_fog_fragment.cfg"};
    // The depth of field program is loaded only when r_dof is on, so it has to be switched on for
    // its link to fail. The failure then switches it off again, as checked below.
    Cvar_ForceSet("r_dof", "1");
    print_capture_t capture;
    EXPECT_EQ(CoreTest_ErrorText(1, [] { R_LoadSM3FragmentPrograms(); }), "");
    EXPECT_THAT(capture.Text(),
                HasSubstr("R_LoadSM3FragmentPrograms:bloom_dof_fog_fragment LinkStatus error: the log"));
    EXPECT_EQ(Cvar_IntValue("r_dof"), 0);
    // The view is then finished with the bloom program, never the broken one.
    PrepareView();
    // PrepareView has given every pass a handle, the depth of field one (105) included, so what
    // keeps 105 from being used here is r_dof having been set to 0 by the failed load.
    RB_PostProcess();
    EXPECT_TRUE(Called("use 102"));
    EXPECT_FALSE(Called("use 105"));
}

TEST_F(GlslFake, FullLoadMakesCompleteTargetsOnce)
{
    print_capture_t quiet;
    R_LoadGLSLPrograms(); // no shader objects in this context: nothing
    EXPECT_EQ(rb_glsl.created, 0);
    // Switched on by hand because the registered extension string does not offer shader objects.
    // The flag is a global, so it is put back to 0 at the end of the test.
    gl_extensions.shaderObjects = 1;
    R_LoadGLSLPrograms();
    EXPECT_EQ(rb_glsl.created, 1);
    EXPECT_EQ(rb_glsl.postProcess, 1);
    for (int i = 0; i < GLSL_WORLD_PROGRAM_COUNT; i++)
        EXPECT_NE(rb_glslPrograms[i].program, 0u) << i;
    EXPECT_EQ(rb_passPrograms[GLSL_PASS_DOF].program, 0u); // r_dof is off
    for (uint8_t *face : rb_glsl.probeFaces)
        ASSERT_NE(face, nullptr);
    EXPECT_EQ(rb_glsl.bloomA.width, 256);
    EXPECT_EQ(rb_glsl.bloomB.height, 256);
    // A set drops duplicates, so a size of 6 means that no two of the targets share a texture.
    std::set<uint32_t> textures = {rb_glsl.bloomA.colorTexture, rb_glsl.bloomB.colorTexture,
                                   rb_glsl.sceneColor,          rb_glsl.sceneDepth,
                                   rb_glsl.waterRefraction,     rb_glsl.waterReflection};
    EXPECT_EQ(textures.size(), 6u);
    EXPECT_TRUE(Called("glTexImage2D 0xde1 0 0x1902 640x480")); // scene depth, window-sized
    EXPECT_TRUE(Called("glTexImage2D 0xde1 0 0x8058 512x512")); // water
    // Handles in the fake only count up, so a second load would leave a different number here; an
    // equal one shows that nothing was rebuilt.
    uint32_t program = rb_glslPrograms[0].program;
    R_LoadGLSLPrograms(); // the same context: nothing again
    EXPECT_EQ(rb_glslPrograms[0].program, program);
    gl_extensions.shaderObjects = 0;
}

static std::set<GLhandleARB> glslFake_deleted;
static void APIENTRY Glsl_Delete(GLhandleARB object)
{
    glslFake_deleted.insert(object);
}

// A program file that is missing (a game folder without glsl/) or a program that does not
// build costs the GLSL path of the context, with a warning, never the client.
TEST_F(GlslFake, MissingOrFailingProgramsLeaveTheGLSLPathOff)
{
    struct
    {
        const char *name;
        // A std::function rather than a plain pointer, as the last case captures the fixture to
        // reach its root folder.
        std::function<void()> arrange;
        const char *warning;
    } cases[] = {
        {"a full-set link fails", [] { glslFake.failingLinks = {"glsl/fs_vertex_light.cfg"}; },
         "WARNING: R_LoadFragmentPrograms:glsl/fs_vertex_light.cfg LinkStatus error: the log\n"},
        {"a pass link fails", [] { glslFake.failingLinks = {"glsl/bloom_fragment.cfg"}; },
         "WARNING: R_LoadFragmentPrograms:bloom_fragment LinkStatus error: the log\n"},
        {"no program files (last: the files stay away)",
         [this] { std::filesystem::remove_all(root / "base/kr3gv4/glsl"); },
         "WARNING: R_LoadFragmentPrograms: Vertex shader program not found.\n"},
    };
    kglDeleteObjectARB = Glsl_Delete;
    gl_extensions.shaderObjects = 1;
    for (const auto &c : cases)
    {
        SCOPED_TRACE(c.name);
        c.arrange();
        glslFake_deleted.clear();
        // The handle the next object will get. Everything from here up to nextHandle after the
        // load was made by that load; if it made nothing, the range is empty and the check below
        // has nothing to look at.
        GLhandleARB firstHandle = glslFake.nextHandle;
        print_capture_t capture;
        // R_LoadGLSLPrograms turns the drop error of the loaders it calls into a warning: the text
        // that LinkErrorsAreDropErrorsButTheDepthOfFieldOnlyWarns sees as an error appears here
        // behind "WARNING: ", and no error reaches the caller.
        EXPECT_EQ(CoreTest_ErrorText(1, [] { R_LoadGLSLPrograms(); }), "");
        EXPECT_THAT(capture.Text(), HasSubstr(std::string(c.warning) +
                                              "WARNING: GLSL programs unavailable, drawing without them\n"));
        EXPECT_FALSE(R_GLSLPathOn());
        EXPECT_EQ(rb_glsl.created, 0);
        EXPECT_EQ(rb_glsl.postProcess, 0);
        for (const glsl_program_t &program : rb_glslPrograms)
            EXPECT_EQ(program.program, 0u);
        for (uint8_t *face : rb_glsl.probeFaces)
            EXPECT_EQ(face, nullptr);
        // Every object made on the way is deleted again.
        for (GLhandleARB handle = firstHandle; handle < glslFake.nextHandle; handle++)
            EXPECT_TRUE(glslFake_deleted.count(handle)) << handle;
        print_capture_t again;
        // Even a failing attempt prints its warnings, so an empty capture shows that none was
        // made.
        R_LoadGLSLPrograms(); // the same context is not tried again
        EXPECT_EQ(again.Text(), "");
        R_ReleaseGLSLObjects(); // a new context tries again
        // The path counts as on again although no program has been loaded yet: R_GLSLPathOn tells
        // whether the path has been given up for this context, not whether its programs exist.
        EXPECT_TRUE(R_GLSLPathOn());
        glslFake.failingLinks.clear();
    }
    gl_extensions.shaderObjects = 0;
}

// The status codes run in sequence from complete (0x8cd5) to unsupported (0x8cdd). The cases take
// both neighbours, 0x8cd4 and 0x8cde, and 0 to show where "unknown" begins; 0x8cd8, inside the
// range, gets a message that ends without a reason.
TEST_F(GlslFake, FramebufferStatusesOutsideCompleteAreDropErrors)
{
    struct
    {
        GLenum status;
        const char *error;
    } cases[] = {
        {GL_FRAMEBUFFER_COMPLETE_EXT, ""},
        {GL_FRAMEBUFFER_INCOMPLETE_ATTACHMENT_EXT, "incomplete framebuffer object due to attachment"},
        {GL_FRAMEBUFFER_INCOMPLETE_MISSING_ATTACHMENT_EXT,
         "incomplete framebuffer object due to missing attachment"},
        {GL_FRAMEBUFFER_INCOMPLETE_ATTACHMENT_EXT + 2, "incomplete framebuffer object due to "},
        {GL_FRAMEBUFFER_INCOMPLETE_READ_BUFFER_EXT, "incomplete framebuffer object due to read buffer"},
        {GL_FRAMEBUFFER_UNSUPPORTED_EXT, "incomplete framebuffer object due to unsupported format"},
        {GL_FRAMEBUFFER_UNSUPPORTED_EXT + 1, "incomplete framebuffer object due to unknown (0x8cde)"},
        {GL_FRAMEBUFFER_COMPLETE_EXT - 1, "incomplete framebuffer object due to unknown (0x8cd4)"},
        {0, "incomplete framebuffer object due to unknown (0x0)"},
    };
    for (const auto &c : cases)
    {
        glslFake_framebufferStatus = c.status;
        framebuffer_t fb;
        EXPECT_EQ(CoreTest_ErrorText(1, [&] { R_CreateFramebuffer(&fb, 256, 256, 1, 0); }), c.error)
            << c.status;
    }
}

// r_bloom picks a pair of bright-pass threshold and blend weight. Values without a preset, 6 and
// -1 here, give 0 for both but still run the passes. r_dofscale is capped at 5, so 9 arrives as 5
// while 0 and 3 go through unchanged.
TEST_F(GlslFake, BloomPresetsAndDepthOfFieldScale)
{
    struct
    {
        const char *bloom, *dofscale;
        const char *hipass, *blend, *dofUniform;
    } cases[] = {
        {"1", "2", "hipass=0.93", "blend=1.5", "dofscale=2"},
        {"2", "2", "hipass=0.6", "blend=0.4", "dofscale=2"},
        {"4", "9", "hipass=0", "blend=0.33", "dofscale=5"},
        {"5", "5", "hipass=0.25", "blend=1", "dofscale=5"},
        {"6", "0", "hipass=0", "blend=0", "dofscale=0"},
        {"-1", "3", "hipass=0", "blend=0", "dofscale=3"},
    };
    for (const auto &c : cases)
    {
        Cvar_ForceSet("r_bloom", c.bloom);
        Cvar_ForceSet("r_dofscale", c.dofscale);
        PrepareView();
        RB_PostProcess();
        std::vector<std::string> calls = ProgramCalls();
        // The bright pass, then two blurs per bloom round, then the final pass (bloom program).
        std::vector<std::string> uses;
        // The switches back to program 0 are left out, so the comparison rests on the order of the
        // passes alone.
        for (const std::string &call : calls)
            if (call.rfind("use ", 0) == 0 && call != "use 0")
                uses.push_back(call);
        EXPECT_EQ(uses, (std::vector<std::string>{"use 104", "use 100", "use 100", "use 102"})) << c.bloom;
        EXPECT_TRUE(Called(c.hipass)) << c.bloom;
        EXPECT_TRUE(Called(c.blend)) << c.bloom;
        // The scale is set even though the final pass here is the bloom program and not the depth
        // of field one.
        EXPECT_TRUE(Called(c.dofUniform)) << c.dofscale;
        EXPECT_TRUE(Called("offsetx=0.0015625"));  // 1 / 640
        EXPECT_TRUE(Called("offsetx=0.00390625")); // one bloom texel
        EXPECT_TRUE(Called("fognearfar=4000"));
        EXPECT_EQ(glslFake.current, 0u);
        EXPECT_EQ(gl_state.currentProgram, nullptr); // the next bind of that program happens
        // The quads are drawn unculled; the view's viewport comes back at the end.
        EXPECT_TRUE(Called("glDisable 0xb44"));
        EXPECT_EQ(fake_gl.calls.back(), "glScissor");
    }
}

// Bit 8 of rdflags stops post-processing whatever the effects: 8 and 0x18 both contain it, while
// 0x10 alone lets the passes run. r_simpleshaders stops them too. Otherwise one effect is enough,
// and the final program follows from it: fog alone ends with 103, depth of field with 105, bloom
// with 102.
TEST_F(GlslFake, NothingRunsWithoutAnEffectOrInSubViews)
{
    struct
    {
        const char *bloom, *dof, *fog, *simple;
        int rdflags;
        bool runs;
        const char *program;
    } cases[] = {
        {"0", "0", "0", "0", 0, false, ""},         {"1", "0", "0", "0", 8, false, ""},
        {"1", "0", "0", "0", 0x18, false, ""},      {"1", "0", "0", "1", 0, false, ""},
        {"0", "0", "0.5", "0", 0, true, "use 103"}, {"0", "1", "0", "0", 0, true, "use 105"},
        {"0", "1", "0.5", "0", 8, false, ""},       {"1", "0", "0", "0", 0x10, true, "use 102"},
    };
    for (const auto &c : cases)
    {
        Cvar_ForceSet("r_bloom", c.bloom);
        Cvar_ForceSet("r_dof", c.dof);
        Cvar_ForceSet("r_fogdensity", c.fog);
        Cvar_ForceSet("r_simpleshaders", c.simple);
        PrepareView();
        // Set after PrepareView, which zeroes the refdef.
        rb_view.refdef.rdflags = c.rdflags;
        RB_PostProcess();
        EXPECT_EQ(!fake_gl.calls.empty(), c.runs)
            << c.bloom << c.dof << c.fog << c.simple << " " << c.rdflags;
        if (c.runs)
        {
            EXPECT_TRUE(Called(c.program)) << c.program;
        }
    }
}

TEST_F(GlslFake, DepthOfFieldPlanesFollowTheFocalDepth)
{
    // Static because the lambda below becomes a plain function pointer and so cannot capture; it
    // can still read a static, and the test can change the depth between frames.
    static float depth;
    depth = 0.5f;
    // Ignores the rectangle and format and writes a single float, so the code under test must be
    // reading back one depth value.
    kglReadPixels = [](GLint, GLint, GLsizei, GLsizei, GLenum, GLenum, void *out)
    { *static_cast<float *>(out) = depth; };
    Cvar_ForceSet("r_dof", "1");
    Cvar_ForceSet("r_bloom", "0");
    Cvar_ForceSet("r_dofblend", "0.5");
    PrepareView();
    // From 0, a blend of 0.5 moves the focal depth half of the way to the depth read: 0 + (0.5 -
    // 0) * 0.5 = 0.25.
    rb_glsl.focalDepth = 0;
    RB_PostProcess();
    // focal depth 0.25; ratio 4000: plane 0.25 / (4000 - 3999 * 0.25), zone 2500 / 4000.
    EXPECT_FLOAT_EQ(rb_glsl.focalDepth, 0.25f);
    // In numbers 0.25 / 3000.25, about 0.0000833. The far plane lies 2500 / 4000 = 0.625 behind
    // it, and the inverse of that distance is the 1.6 checked below.
    float plane = 0.25f / (4000 - 3999 * 0.25f);
    char expected[64];
    snprintf(expected, sizeof(expected), "focalplane=%g", plane);
    EXPECT_TRUE(Called(expected));
    snprintf(expected, sizeof(expected), "focalfarplane=%g", plane + 0.625f);
    EXPECT_TRUE(Called(expected));
    EXPECT_TRUE(Called("inv_ffp_sub_fp=1.6"));
    // The depth is copied (fog or depth of field need it) and the focal depth stays below 1.
    EXPECT_EQ(FakeGL_CallsStartingWith("glCopyTexSubImage2D").size(), 2u);
    // A depth of 5 lies outside the 0 to 1 range. Halving the distance each frame, the focal depth
    // would settle near 5 within 40 frames, so ending at 0.99999 shows the cap.
    depth = 5;
    for (int frame = 0; frame < 40; frame++)
        R_UpdateFocalDepth();
    EXPECT_FLOAT_EQ(rb_glsl.focalDepth, 0.99999f);
}

TEST_F(GlslFake, WaterSubViewsFillTheirTextures)
{
    PrepareView();
    // PrepareView leaves the water textures alone, so they get numbers of their own here, distinct
    // from its 1000, 1001, 1004 and 1005, and the recorded bind tells which texture was filled.
    rb_glsl.waterRefraction = 1002;
    rb_glsl.waterReflection = 1003;
    const struct
    {
        int pass;
        const char *bind;
    } cases[] = {{WATER_PASS_NONE, ""},
                 {WATER_PASS_REFRACTION, "glBindTexture 0xde1 1002"},
                 {WATER_PASS_REFLECTION, "glBindTexture 0xde1 1003"}};
    for (const auto &c : cases)
    {
        fake_gl.calls.clear();
        // Clears the remembered binding of the first unit, so that the bind is issued and recorded
        // rather than taken as already done.
        gl_state.currentTextures[0] = 0;
        rb_view.viewParms.waterPass = c.pass;
        RB_CopyWaterView();
        // A view that is no water pass copies nothing; a refraction or reflection view makes
        // exactly one copy, into its own texture.
        EXPECT_EQ(FakeGL_CallsStartingWith("glCopyTexSubImage2D").size(), *c.bind ? 1u : 0u) << c.pass;
        if (*c.bind)
        {
            EXPECT_TRUE(Called(c.bind)) << c.pass;
        }
    }
}
