// Screen composition on a recording renderer: the frame by connection state, the wide-screen
// clear, nesting, timing pointers, the debug graph and the text routines.
#include "engine/client/screen.h"

#include <gtest/gtest.h>

#include <cstring>

#include "engine/client/cl_cgame.h"
#include "engine/client/cl_ui.h"
#include "engine/client/client_local.h"
#include "engine/core/common.h"
#include "engine/core/cvar.h"
#include "engine/shared/k_string.h"
#include "tests/engine/core/cvar_test_env.h"
#include "tests/engine/support/fake_modules.h"
#include "tests/engine/support/fake_renderer.h"

// Draws frames and text through a fake renderer that logs each call as a line, and compares those
// lines with exact coordinates. The fixture installs the renderer table before SCR_Startup and the
// shader registrations that go through it, adds fake UI and cgame modules with their own log, and
// clears the renderer log last so that tests see their own draws alone. Layout uses a virtual
// 640x480 screen, so at that size the logged numbers equal the virtual ones. White gives the solid
// shader's handle as it appears at the end of a "pic" line.
class ScreenTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        CoreTest_ResetCommandsAndCvars();
        com_speeds = Cvar_Get("com_speeds", "0", 0);
        Cvar_Get("developer", "1", 0);
        cls.re = FakeRenderer_Table();
        cls.glconfig = FakeRenderer_Config(640, 480);
        SCR_Startup();
        cls.charSetShader = cls.re.RegisterShader("gfx/2d/bigchars"); // as the renderer's start does
        cls.whiteShader = cls.re.RegisterShader("white");
        cls.consoleShader = cls.re.RegisterShader("console");
        cls.realtime = 5000;
        FakeModules_Install();
        fake_renderer.calls.clear();
    }
    std::string White()
    {
        return std::to_string(cls.whiteShader);
    }
};

TEST_F(ScreenTest, WideScreensAreClearedOutsideTheGameAndCinematics)
{
    struct
    {
        int state;
        int width, height;
        bool cleared;
        // The order counts: while loading, the cgame draws first and the UI's connect screen goes
        // over it. The 5000 is cls.realtime from the fixture.
        const char *drawn; // what the modules were asked for
    } cases[] = {
        {CLS_DISCONNECTED, 1920, 1080, true, "ui 6 0 0\nui 7 1 0\n"}, // the main menu
        {CLS_DISCONNECTED, 1024, 768, false, "ui 6 0 0\nui 7 1 0\n"},
        {CLS_CONNECTING, 1920, 1080, true, "ui 6 0 0\nui 5 5000 0\nui 9 0 0\n"},
        {CLS_LOADING, 1920, 1080, true, "ui 6 0 0\ncgame 3 0 0\nui 5 5000 0\nui 9 1 0\n"},
        {CLS_ACTIVE, 1920, 1080, false, "ui 6 0 0\ncgame 3 0 0\n"},
        {CLS_CINEMATIC, 1920, 1080, false, "ui 6 0 0\n"},
    };
    for (const auto &c : cases)
    {
        cls.glconfig = FakeRenderer_Config(c.width, c.height);
        cls.state = c.state;
        fake_renderer.calls.clear();
        fake_modules.log.clear();
        SCR_DrawScreenField(0);
        ASSERT_GE(fake_renderer.calls.size(), 1u);
        EXPECT_EQ(fake_renderer.calls[0], "begin 0");
        std::string fill =
            "pic 0 0 " + std::to_string(c.width) + " " + std::to_string(c.height) + " 0 0 0 0 " + White();
        // The clear has to come straight after the frame begins, or it would paint over what the
        // modules drew. The size check keeps the indexing within the log.
        bool cleared = fake_renderer.calls.size() >= 3 && fake_renderer.calls[1] == "color 0 0 0 1" &&
                       fake_renderer.calls[2] == fill;
        EXPECT_EQ(cleared, c.cleared) << c.state << " " << c.width;
        EXPECT_EQ(fake_modules.log, c.drawn) << c.state;
    }

    cls.state = 2;
    EXPECT_EQ(CoreTest_ErrorText(ERR_FATAL, [] { SCR_DrawScreenField(0); }),
              "SCR_DrawScreenField: bad cls.state");
    // The state is still the bad one, yet no fatal error comes: the check for a missing UI is made
    // before the state is looked at.
    uivm = nullptr;
    print_capture_t capture;
    SCR_DrawScreenField(0);
    EXPECT_EQ(capture.Text(), "draw screen without UI loaded\n");
}

static int nestedDepth = -1;
// The renderer calls this at the start of each frame, including the nested one. Recording the
// depth before the nested update makes the second call return at once, so the nesting stops at one
// level.
static void UpdateOnceNested()
{
    if (nestedDepth != -1)
        return;
    nestedDepth = scr.updateDepth;
    SCR_UpdateScreen();
}

TEST_F(ScreenTest, OneNestedUpdateIsAllowedAndTimingPointersFollowComSpeeds)
{
    cls.state = CLS_ACTIVE;
    fake_renderer.onBeginFrame = UpdateOnceNested;
    SCR_UpdateScreen();
    EXPECT_EQ(nestedDepth, 1);
    EXPECT_EQ(scr.updateDepth, 0);
    // Two frames ended, the outer and the nested one. With com_speeds at 0 the renderer gets null
    // pointers and does no timing.
    EXPECT_EQ(FakeRenderer_Calls("end none").size(), 2u);
    EXPECT_EQ(fake_renderer.frontEndMsec, nullptr);

    fake_renderer.calls.clear();
    Cvar_ForceSet("com_speeds", "1");
    SCR_UpdateScreen();
    EXPECT_EQ(FakeRenderer_Calls("end timing").size(), 1u);
    EXPECT_EQ(fake_renderer.frontEndMsec, &com_frontEndMsec);
    EXPECT_EQ(fake_renderer.backEndMsec, &com_backEndMsec);

    // Stereo contexts draw the left and right fields.
    fake_renderer.calls.clear();
    cls.glconfig.stereoEnabled = 1;
    SCR_UpdateScreen();
    EXPECT_EQ(FakeRenderer_Calls("begin").size(), 2u);
    EXPECT_EQ(FakeRenderer_Calls("begin")[1], "begin 2");
    fake_renderer.calls.clear();
    scr.initialised = false;
    SCR_UpdateScreen();
    EXPECT_TRUE(fake_renderer.calls.empty());
}

TEST_F(ScreenTest, DebugGraphLiftsNegativeSamples)
{
    Cvar_ForceSet("debuggraph", "1");
    cls.state = CLS_ACTIVE;
    // The graph is 32 high and a bar's height must lie within it, so a negative sample is raised
    // by whole multiples of 32: -40 + 64 = 24, drawn from 480 - 24 = 456. The older sample, 10,
    // sits one pixel to the left and starts at 470.
    SCR_AddGraphSample(10, 0);
    SCR_AddGraphSample(-40, 0);
    SCR_DrawScreenField(0);
    // The black band over the bottom 32 pixels, then the newest sample at the right edge.
    EXPECT_EQ(FakeRenderer_Calls("pic 0 448 640 32 ").size(), 1u);
    EXPECT_EQ(FakeRenderer_Calls("pic 639 ").at(0), "pic 639 456 1 24 0 0 0 0 " + White());
    EXPECT_EQ(FakeRenderer_Calls("pic 638 ").at(0), "pic 638 470 1 10 0 0 0 0 " + White());
}

TEST_F(ScreenTest, TextRoutinesScaleGlyphsAndFollowColourCodes)
{
    cls.glconfig = FakeRenderer_Config(1280, 960);
    std::string set = std::to_string(cls.charSetShader);
    // At 1280x960 the virtual units double, so (10, 20) at size 16 becomes (20, 40) at 32. 'A' is
    // 0x41: row 4, column 1 of the 16 by 16 character set, hence t 0.25 and s 0.0625.
    SCR_DrawScaledChar(10, 20, 16, 'A');
    SCR_DrawScaledChar(10, 20, 16, ' ');
    // Size 16 at y -17 ends above the screen, so it is skipped just as the space is; two of the
    // four calls draw. The console character is given in real pixels and isn't scaled.
    SCR_DrawScaledChar(10, -17, 16, 'A');
    SCR_DrawConsoleChar(10, 20, 'a');
    ASSERT_EQ(fake_renderer.calls.size(), 2u);
    EXPECT_EQ(fake_renderer.calls[0], "pic 20 40 32 32 0.0625 0.25 0.125 0.3125 " + set);
    EXPECT_EQ(fake_renderer.calls[1], "pic 10 20 8 16 0.0625 0.375 0.125 0.4375 " + set);

    fake_renderer.calls.clear();
    const float rgba[4] = {1, 1, 1, 0.5f};
    // The string is drawn twice: first in black, moved by two units and passing over colour codes,
    // then in colour. A code replaces red, green and blue but keeps the caller's alpha, so ^1
    // gives "1 0 0 0.5". The final "color none" puts the renderer's colour back for whatever draws
    // next.
    SCR_DrawShadowedString(0, 0, 8, "^1x^^", rgba, false);
    std::vector<std::string> expected = {
        "color 0 0 0 0.5",
        "pic 4 4 16 16 0.5 0.4375 0.5625 0.5 " + set,      // 'x' shadow at (2, 2)
        "pic 20 4 16 16 0.875 0.3125 0.9375 0.375 " + set, // '^' followed by '^' is text
        "pic 36 4 16 16 0.875 0.3125 0.9375 0.375 " + set,
        "color 1 1 1 0.5",
        "color 1 0 0 0.5",
        "pic 0 0 16 16 0.5 0.4375 0.5625 0.5 " + set,
        "pic 16 0 16 16 0.875 0.3125 0.9375 0.375 " + set,
        "pic 32 0 16 16 0.875 0.3125 0.9375 0.375 " + set,
        "color none",
    };
    EXPECT_EQ(fake_renderer.calls, expected);

    // Forced colours skip the code without switching.
    fake_renderer.calls.clear();
    SCR_DrawConsoleString(0, 0, "^2y", rgba, true);
    // One call sets the forced colour and one resets it; the ^2 adds none.
    EXPECT_EQ(FakeRenderer_Calls("color").size(), 2u);

    fake_renderer.calls.clear();
    const float red[4] = {1, 0, 0, 1};
    SCR_FillArea(0, 0, 320, 240, red);
    EXPECT_EQ(fake_renderer.calls, (std::vector<std::string>{
                                       "color 1 0 0 1", "pic 0 0 640 480 0 0 0 0 " + White(), "color none"}));
}

TEST_F(ScreenTest, RecordingNoteAndClockAreCentred)
{
    cls.state = CLS_ACTIVE;
    clc.demorecording = 1;
    K_strncpyz(clc.demoName, "demo1", sizeof(clc.demoName));
    Cvar_ForceSet("cl_drawclock", "1");
    SCR_DrawScreenField(0);
    // "RECORDING demo1: 0k" is 19 characters: x = 320 - 76; its shadow starts 2 further.
    std::string set = std::to_string(cls.charSetShader);
    std::vector<std::string> seven = FakeRenderer_Calls("pic 246 3 7 7 ");
    EXPECT_EQ(seven.size(), 1u);
    EXPECT_EQ(FakeRenderer_Calls("pic 244 1 7 7 0.125 0.3125 ").size(), 1u); // 'R' = 0x52
    // "hh:mm:ss" is 8 characters: x = 288, y = 11, size 8.
    EXPECT_EQ(FakeRenderer_Calls("pic 288 11 8 8 ").size(), 1u);
}
