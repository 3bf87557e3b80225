// The GL window's portable logic: pixel-format choice, gamma ramps, extension tests and
// probe, and start-up with its mode fallbacks over the fake window host.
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

#include <algorithm>

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// Tests the decisions of the window layer without a display. Pixel-format choice, gamma ramps and
// extension lookup are called directly with small tables and strings, while start-up, mode
// changes, end of frame and teardown run over fake_gl, whose host list records the calls in order.
// Settings reach the code as cvars, and results come back through gl_config, glw_state, printed
// text and that list. The fixture installs the fake before each test and must tear the window down
// while the fake is still in place.
static const uint32_t WINDOW_FLAGS = GLW_PFD_DRAW_TO_WINDOW | GLW_PFD_SUPPORT_OPENGL | GLW_PFD_DOUBLEBUFFER;

// Defaults describe an acceptable windowed RGBA format, so a case spells out just what differs.
// Bit counts are narrowed to uint8_t and must stay within 0 to 255.
static sys_pixel_format_t Format(int color, int depth, int stencil, uint32_t flags = WINDOW_FLAGS,
                                 uint8_t type = GLW_PFD_TYPE_RGBA)
{
    return {flags, type, (uint8_t)color, (uint8_t)depth, (uint8_t)stencil};
}

class GLWindowTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        RefDriver_Bind();
        FakeGL_Install();
        // These globals outlive a test, so a size or unit count left by the last one would show up
        // in checks such as maxActiveTextures being 0.
        glw_state = {};
        gl_config = {};
    }
    // GLimp_Teardown calls the host to release and destroy, so it comes before FakeGL_Remove. It
    // also runs after tests that opened no window and after the one that has already torn down, so
    // it has to cope with both.
    void TearDown() override
    {
        print_capture_t quiet;
        GLimp_Teardown();
        FakeGL_Remove();
    }
};

TEST_F(GLWindowTest, ChoosePixelFormat)
{
    struct
    {
        const char *what;
        // Position matters, since the result is a number into this list. Stencil outranks colour
        // and depth: with 8 stencil bits wanted, 16/16/8 beats 32/24/0.
        std::vector<sys_pixel_format_t> formats;
        sys_pixel_format_t wanted;
        // Counted from 1 as pixel-format numbers are; 0 means that no format was acceptable.
        int chosen;
    } cases[] = {
        {"exact colour found later", {Format(16, 24, 8), Format(32, 24, 8)}, Format(32, 24, 8), 2},
        {"equal formats: lowest number", {Format(32, 24, 8), Format(32, 24, 8)}, Format(32, 24, 8), 1},
        {"no stencil while stencil wanted", {Format(32, 24, 0), Format(16, 16, 8)}, Format(32, 24, 8), 2},
        {"no stencil at all", {Format(32, 24, 0)}, Format(32, 24, 8), 0},
        {"stencil not wanted", {Format(32, 24, 0)}, Format(32, 24, 0), 1},
        {"software rejected",
         {Format(32, 24, 8, WINDOW_FLAGS | GLW_PFD_GENERIC_FORMAT)},
         Format(32, 24, 8),
         0},
        {"not RGBA", {Format(32, 24, 8, WINDOW_FLAGS, 1)}, Format(32, 24, 8), 0},
        {"missing double buffer",
         {Format(32, 24, 8, GLW_PFD_DRAW_TO_WINDOW | GLW_PFD_SUPPORT_OPENGL)},
         Format(32, 24, 8),
         0},
        {"depth below 15", {Format(32, 8, 8)}, Format(32, 24, 8), 0},
        {"stereo wanted",
         {Format(32, 24, 8), Format(32, 24, 8, WINDOW_FLAGS | GLW_PFD_STEREO)},
         Format(32, 24, 8, WINDOW_FLAGS | GLW_PFD_STEREO),
         2},
        {"deeper depth when colour matches", {Format(32, 16, 8), Format(32, 24, 8)}, Format(32, 24, 8), 2},
    };
    print_capture_t quiet;
    for (auto &c : cases)
    {
        // The chooser overwrites its first argument with the chosen format, so it gets a copy. In
        // the third case 32 colour bits are wanted, format 2 is chosen, and the copy then holds
        // 16.
        sys_pixel_format_t wanted = c.wanted;
        EXPECT_EQ(GLW_ChoosePFD(&wanted, c.formats.data(), (int)c.formats.size()), c.chosen) << c.what;
        // With 0 there is no chosen format, and the index below would be -1.
        if (c.chosen)
        {
            EXPECT_EQ(wanted.colorBits, c.formats[c.chosen - 1].colorBits) << c.what;
        }
    }
}

// The same generic format that the table above expects to be refused is accepted once
// r_allowSoftwareGL is 1, and the log has to say that it is software.
TEST_F(GLWindowTest, ChosenFormatNamesItsAcceleration)
{
    sys_pixel_format_t formats[] = {Format(32, 24, 8, WINDOW_FLAGS | GLW_PFD_GENERIC_FORMAT)};
    Cvar_Get("r_allowSoftwareGL", "1", CVAR_LATCH);
    sys_pixel_format_t wanted = Format(32, 24, 8);
    print_capture_t capture;
    EXPECT_EQ(GLW_ChoosePFD(&wanted, formats, 1), 1);
    EXPECT_THAT(capture.Text(),
                HasSubstr("...GLW_ChoosePFD( 32, 24, 8 )\n...1 PFDs found\n...using software emulation\n"));
}

// A ramp is three runs of 256 entries: red from 0, green from 256, blue from 512. Each table byte
// v becomes v * 257, which repeats it in both halves of the word, so 255 gives 0xFFFF.
TEST_F(GLWindowTest, GammaRampsFromTables)
{
    uint8_t identity[256], full[256], falling[256];
    for (int i = 0; i < 256; i++)
    {
        identity[i] = (uint8_t)i;
        full[i] = 255;
        // Falls from 200 to 0 at entry 200 and stays there, to provoke the rule that a ramp may
        // not decrease.
        falling[i] = (uint8_t)(200 - (i < 200 ? i : 200));
    }
    uint16_t ramp[768];
    GLW_BuildGammaRamp(identity, identity, identity, false, ramp);
    for (int i = 0; i < 256; i++)
        ASSERT_EQ(ramp[512 + i], i * 257) << i;
    // The fourth argument turns on a limit for the lower half: entry i may not exceed (128 + i) *
    // 256, so entry 0 stops at 0x8000. Entry 127 has a tighter cap, 0xFE00 instead of 0xFF00,
    // which is why it is checked apart from the loop.
    GLW_BuildGammaRamp(full, full, full, true, ramp);
    for (int i = 0; i < 127; i++)
        ASSERT_EQ(ramp[i], (128 + i) * 256) << i;
    EXPECT_EQ(ramp[127], 0xFE00);
    for (int i = 128; i < 256; i++)
        ASSERT_EQ(ramp[i], 0xFFFF) << i;
    // Each entry is raised to at least the one before it, so the first value, 200 * 257, holds to
    // the end.
    GLW_BuildGammaRamp(falling, falling, falling, false, ramp);
    for (int i = 0; i < 256; i++)
        ASSERT_EQ(ramp[256 + i], 200 * 257) << i;
}

TEST_F(GLWindowTest, SavedGammaRampChecks)
{
    print_capture_t capture;
    GLimp_SaveGammaRamp();
    EXPECT_EQ(gl_config.deviceSupportsGamma, 1);

    // Red and blue keep their good values: one flat channel is enough to reject the device.
    std::fill(fake_gl.gammaRamp.begin() + 256, fake_gl.gammaRamp.begin() + 512, 0x8000); // flat green
    GLimp_SaveGammaRamp();
    EXPECT_EQ(gl_config.deviceSupportsGamma, 0);
    EXPECT_THAT(capture.Text(), HasSubstr("WARNING: device has broken gamma support, generated gamma.dat\n"));

    fake_gl.gammaWorks = false;
    GLimp_SaveGammaRamp();
    EXPECT_EQ(gl_config.deviceSupportsGamma, 0);

    fake_gl.gammaWorks = true;
    Cvar_Get("r_ignorehwgamma", "0", CVAR_ARCHIVE | CVAR_LATCH);
    Cvar_ForceSet("r_ignorehwgamma", "1");
    fake_gl.gammaRamp.assign(768, 0);
    GLimp_SaveGammaRamp();
    EXPECT_EQ(gl_config.deviceSupportsGamma, 0); // the getter was not even asked
}

TEST_F(GLWindowTest, SuspiciousSavedRampRestoresLinear)
{
    // The ramp rises, so it passes the check for broken gamma, but it is at full brightness from
    // entry 128 on, which marks it as left over from a brightened screen.
    for (int i = 0; i < 256; i++)
        fake_gl.gammaRamp[i] = (uint16_t)(i < 128 ? i * 512 : 0xFFFF); // red entry 181 is 0xFFxx
    print_capture_t capture;
    GLimp_SaveGammaRamp();
    EXPECT_THAT(capture.Text(),
                HasSubstr("WARNING: suspicious gamma tables, using linear ramp for restoration\n"));
    GLimp_RestoreGammaRamp();
    ASSERT_EQ(fake_gl.lastSetRamp.size(), 768u);
    // The replacement ramp is i * 256, not the i * 257 of a built ramp. It stops at entry 254;
    // entry 255 would otherwise be 0xFF00.
    EXPECT_EQ(fake_gl.lastSetRamp[100], 100 * 256);
    EXPECT_EQ(fake_gl.lastSetRamp[255], 0xFFFF); // the last entry keeps the value read
    EXPECT_EQ(fake_gl.lastSetRamp[256 + 254], 254 * 256);
}

TEST_F(GLWindowTest, ExtensionNameMustEndAtABlank)
{
    // The search looks at the first occurrence only. Here that is followed by an underscore, so
    // the exact name at the end of the string is not reached.
    const char *extensions = "GL_ARB_multitexture_plus GL_EXT_a GL_ARB_multitexture";
    EXPECT_FALSE(GLW_HasExtension(extensions, "GL_ARB_multitexture")); // first occurrence is longer
    EXPECT_TRUE(GLW_HasExtension(extensions, "GL_EXT_a"));
    EXPECT_FALSE(GLW_HasExtension(extensions, "GL_EXT"));
    // The end of the string closes a name just as a blank does.
    EXPECT_TRUE(GLW_HasExtension("GL_EXT_a", "GL_EXT_a"));
}

TEST_F(GLWindowTest, ProbeUsesTwoOfEightUnitsAndBindsWhatIsAdvertised)
{
    print_capture_t quiet;
    ASSERT_TRUE(KGL_LoadDriver("libGL"));
    quiet.Text();
    // GLimp_Init has not run here, so the test supplies the string that the probe reads.
    snprintf(gl_config.extensions_string, sizeof(gl_config.extensions_string), "%s",
             "GL_ARB_multitexture GL_ARB_vertex_buffer_object GL_EXT_compiled_vertex_array "
             "GL_EXT_texture_env_add GL_EXT_framebuffer_object");
    Cvar_Get("developer", "1", 0);
    Cvar_ForceSet("developer", "1");
    print_capture_t capture;
    GLW_ProbeExtensions();
    std::string text = capture.Text();
    // The driver offers 8 units but the renderer takes 2; maxTextureCoords below keeps the
    // driver's 8.
    EXPECT_EQ(gl_config.maxActiveTextures, 2);
    EXPECT_THAT(text, HasSubstr("...using GL_ARB_multitexture (2 of 8 units)\n"));
    EXPECT_THAT(text, HasSubstr("...using GL_EXT_texture_env_add\n")); // found without its prefix
    EXPECT_THAT(text, HasSubstr("...GL_EXT_texture_compression_s3tc not found\n...GL_S3_s3tc not found\n"));
    // This name is not in the string above, so the probe does not depend on that string for it.
    EXPECT_THAT(text, HasSubstr("...using WGL_EXT_swap_control\n"));
    EXPECT_THAT(text, HasSubstr("...GL_ARB_vertex_shader\n"));
    EXPECT_NE(kglActiveTextureARB, nullptr);
    EXPECT_NE(kglLockArraysEXT, nullptr);
    EXPECT_NE(kglGenFramebuffersEXT, nullptr);
    EXPECT_EQ(kglCreateProgramObjectARB, nullptr);
    EXPECT_EQ(gl_extensions.vertexBufferObjects, 1);
    EXPECT_EQ(gl_extensions.maxTextureCoords, 8);
    EXPECT_EQ(gl_config.textureEnvAddAvailable, 1);
}

TEST_F(GLWindowTest, ProbeWithExtensionsOffBindsNothing)
{
    print_capture_t capture;
    ASSERT_TRUE(KGL_LoadDriver("libGL"));
    snprintf(gl_config.extensions_string, sizeof(gl_config.extensions_string), "%s",
             "GL_ARB_multitexture GL_EXT_texture_env_add GL_ARB_texture_compression "
             "GL_EXT_texture_compression_s3tc");
    Cvar_Get("r_allowExtensions", "1", CVAR_ARCHIVE | CVAR_LATCH);
    Cvar_ForceSet("r_allowExtensions", "0");
    GLW_ProbeExtensions();
    EXPECT_THAT(capture.Text(), HasSubstr("* IGNORING OPENGL EXTENSIONS *\n"));
    EXPECT_EQ(kglActiveTextureARB, nullptr);
    // The string advertises multitexture, env add and compression, so these zeroes come from the
    // cvar alone.
    EXPECT_EQ(gl_config.maxActiveTextures, 0);
    EXPECT_EQ(gl_config.textureEnvAddAvailable, 0);
    EXPECT_EQ(gl_config.textureCompression, TC_NONE);
}

// Start-up settings of a windowed 640 × 480 start.
static void WindowedMode3()
{
    Cvar_Get("r_fullscreen", "1", CVAR_ARCHIVE | CVAR_LATCH);
    // The registered default asks for fullscreen, so the value must be forced before GLimp_Init
    // reads it.
    Cvar_ForceSet("r_fullscreen", "0");
}

TEST_F(GLWindowTest, WindowedStartFillsTheConfiguration)
{
    WindowedMode3();
    fake_gl.renderer = "Fake Renderer";
    print_capture_t capture;
    GLimp_Init();
    std::string text = capture.Text();
    EXPECT_THAT(text, HasSubstr("...setting mode 3: 640 480 W\n"));
    EXPECT_THAT(text, HasSubstr("...created window@3,22 (640x480)\n"));
    EXPECT_THAT(text, HasSubstr("...GLW_ChoosePFD( 24, 24, 8 )\n")); // desktop depth 24
    EXPECT_EQ(gl_config.vidWidth, 640);
    EXPECT_EQ(gl_config.vidHeight, 480);
    EXPECT_EQ(gl_config.isFullscreen, 0);
    // 24 bits were requested, so 32 is the count of the format actually chosen.
    EXPECT_EQ(gl_config.colorBits, 32);
    EXPECT_EQ(gl_config.stencilBits, 8);
    EXPECT_EQ(gl_config.displayFrequency, 60);
    EXPECT_STREQ(gl_config.renderer_string, "Fake Renderer");
    EXPECT_EQ(gl_config.deviceSupportsGamma, 1);
    // A renderer never seen before gets the careful defaults, then becomes the known one.
    EXPECT_EQ(Cvar_IntValue("r_picmip"), 1);
    EXPECT_STREQ(Cvar_StringValue("r_textureMode"), "GL_LINEAR_MIPMAP_NEAREST");
    EXPECT_STREQ(Cvar_StringValue("r_lastValidRenderer"), "Fake Renderer");
    // The order is checked exactly: the window needs its pixel format before a context can be
    // created, and the swap interval needs a current context.
    EXPECT_THAT(fake_gl.host, ElementsAre("loadLibrary", "createWindow 3,22 640x480 W", "setFormat 1",
                                          "createContext", "makeCurrent", "swapInterval 0"));
}

TEST_F(GLWindowTest, KnownRendererKeepsItsSettings)
{
    WindowedMode3();
    Cvar_Get("r_lastValidRenderer", "(uninitialized)", CVAR_ARCHIVE);
    // This has to match the fake's default renderer name; on a mismatch the start would force
    // r_picmip to 1, as in the test before.
    Cvar_ForceSet("r_lastValidRenderer", "test renderer");
    Cvar_Get("r_picmip", "0", CVAR_ARCHIVE | CVAR_LATCH);
    print_capture_t quiet;
    GLimp_Init();
    EXPECT_EQ(Cvar_IntValue("r_picmip"), 0);
}

TEST_F(GLWindowTest, RefusedFullscreenTakesTheNextLargerListedMode)
{
    fake_gl.listedModes = {{320, 240, 32, 60}, {800, 600, 8, 60}, {800, 600, 32, 60}};
    // One result per display change: 640x480 is refused with -2, then the larger mode succeeds
    // with 0.
    fake_gl.modeChangeResults = {-2, 0};
    print_capture_t capture;
    GLimp_Init();
    EXPECT_THAT(capture.Text(),
                HasSubstr("...calling CDS: failed, bad mode\n...trying next higher resolution: ok\n"));
    // The display goes to 800x600 while the window keeps the requested 640x480.
    EXPECT_THAT(fake_gl.host, ::testing::IsSupersetOf({"changeDisplay 640x480", "changeDisplay 800x600",
                                                       "createWindow 0,0 640x480 FS"}));
    EXPECT_EQ(gl_config.isFullscreen, 1);
    EXPECT_TRUE(glw_state.cdsFullscreen);
}

TEST_F(GLWindowTest, FullscreenNowhereFallsBackToAWindow)
{
    fake_gl.modeChangeResults = {-1};
    print_capture_t capture;
    // The error reports that fullscreen failed even though a window was opened instead and its
    // context made current, so this result does not mean that nothing is running.
    EXPECT_EQ(GLW_ApplyMode(3, 0, true), RSERR_INVALID_FULLSCREEN);
    EXPECT_THAT(capture.Text(), HasSubstr("...restoring display settings\n"));
    EXPECT_EQ(gl_config.isFullscreen, 0);
    EXPECT_EQ(fake_gl.host.back(), "makeCurrent");
    EXPECT_THAT(fake_gl.host, ::testing::Contains("createWindow 3,22 640x480 W"));
}

TEST_F(GLWindowTest, ModeOutsideTheTableCannotBeSet)
{
    print_capture_t capture;
    EXPECT_EQ(GLW_ApplyMode(12, 0, false), RSERR_INVALID_MODE);
    EXPECT_THAT(capture.Text(), HasSubstr("...setting mode 12: invalid mode\n"));
}

TEST_F(GLWindowTest, EndOfFrameSwapsUnlessDrawingToTheFront)
{
    WindowedMode3();
    print_capture_t quiet;
    GLimp_Init();
    // Drops the start-up calls, which the exact comparison below would otherwise include.
    fake_gl.host.clear();
    GLimp_EndFrame();
    EXPECT_THAT(fake_gl.host, ElementsAre("swapInterval 0", "swap")); // probe marked it modified
    Cvar_ForceSet("r_drawBuffer", "gl_front");
    Cvar_ForceSet("r_minimize", "1");
    fake_gl.host.clear();
    GLimp_EndFrame();
    // Neither a swap nor a swap interval appears: the front buffer needs no swap, and the first
    // frame used up the modified mark.
    EXPECT_THAT(fake_gl.host, ElementsAre("minimise"));
    // The request is cleared once served, or each later frame would minimise again.
    EXPECT_EQ(Cvar_IntValue("r_minimize"), 0);
}

TEST_F(GLWindowTest, TeardownClearsTheConfigurationAndStateCache)
{
    WindowedMode3();
    print_capture_t capture;
    GLimp_Init();
    gl_state.currentTextures[0] = 7;
    fake_gl.host.clear();
    GLimp_Teardown();
    // Start-up in reverse: the context is released before it is deleted, and the library goes
    // last.
    EXPECT_THAT(fake_gl.host, ElementsAre("release", "deleteContext", "destroyWindow", "unloadLibrary"));
    EXPECT_EQ(gl_config.vidWidth, 0);
    EXPECT_EQ(gl_state.currentTextures[0], 0u);
    EXPECT_EQ(kglClear, nullptr);
    EXPECT_THAT(capture.Text(), HasSubstr("Shutting down OpenGL subsystem\n"));
}
