// The console's scroll-back: colour cells, word wrap, notify times, cl_noprint, clear and condump.
#include "engine/client/console.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "engine/client/keys.h"
#include "engine/client/client_local.h"
#include "engine/client/screen.h"
#include "engine/core/cmd.h"
#include "engine/core/cvar.h"
#include "tests/engine/core/cvar_test_env.h"
#include "tests/engine/support/fake_renderer.h"
#include "tests/engine/support/fs_fixture.h"

// Feeds text into the console and checks the stored cells, the line counters, the dumped file and
// the draw calls that result. ResetConsole zeroes the shared con and cls first, leaving the
// console uninitialised until the first append, then sets a 640x480 screen and a clock of 1000
// that later expectations rely on. The dump test goes through the real command line and a fixture
// file system. The drawing test swaps in a recording renderer, and Drawn turns its log into short
// lines that can be searched.
static void ResetConsole()
{
    memset(&con, 0, sizeof(con));
    memset(&cls, 0, sizeof(cls));
    cls.state = CLS_ACTIVE;
    cls.realtime = 1000;
    cls.glconfig.vidWidth = 640;
    cls.glconfig.vidHeight = 480;
}

TEST(ConsoleText, ColourCodesAndWordWrap)
{
    CoreTest_ResetCommandsAndCvars();
    ResetConsole();
    // A cell holds the colour in its high byte and the character in its low byte. The first '^' is
    // followed by another '^', so it is text in the default colour 7 (0x07, 0x5E); the second
    // starts the code ^1, which takes no cell and turns 'x' (0x78) into 0x0178.
    Con_AppendText("^^1x");
    int line = con.current;
    EXPECT_EQ(Con_CellAt(line, 0), 0x075E);
    EXPECT_EQ(Con_CellAt(line, 1), 0x0178);

    // A word of exactly the line width is not wrapped before: it fills one line.
    Con_AppendText("\n");
    line = con.current;
    std::string word(78, 'w');
    Con_AppendText(word.c_str());
    EXPECT_EQ(Con_CellAt(line, 0), 0x0777);
    EXPECT_EQ(Con_CellAt(line, 77), 0x0777);
    EXPECT_EQ(con.current, line + 1);
    EXPECT_EQ(con.x, 0);

    // A shorter word that would cross the end starts on the next line.
    Con_AppendText(std::string(70, 'a').c_str());
    line = con.current;
    // 70 letters and a space use 71 of the 78 cells, so the ten b's would end at 81 and the whole
    // word moves down.
    Con_AppendText(" bbbbbbbbbb");
    EXPECT_EQ(con.current, line + 1);
    EXPECT_EQ(Con_CellAt(line + 1, 0), 0x0762);
}

TEST(ConsoleText, NotifyTimesAndNoPrint)
{
    CoreTest_ResetCommandsAndCvars();
    ResetConsole();
    Cvar_Get("cl_noprint", "1", 0);
    Con_AppendText("hidden\n");
    // The hidden print returns before the console sets itself up, so the flag is still zero from
    // the reset.
    EXPECT_FALSE(con.initialized);
    Cvar_ForceSet("cl_noprint", "0");

    Con_AppendText("shown\n");
    // The newline has already moved con.current on, so the printed line is the one before it.
    EXPECT_EQ(con.notifyTimes[(con.current - 1) % CON_NOTIFY_TIMES], 1000);
    cls.realtime = 2000;
    // The prefix zeroes the line's notify time and is itself removed: the first stored cell is the
    // 'q'.
    Con_AppendText("[skipnotify]quiet\n");
    EXPECT_EQ(con.notifyTimes[(con.current - 1) % CON_NOTIFY_TIMES], 0);
    EXPECT_EQ(Con_CellAt(con.current - 1, 0), 0x0700 | 'q');
}

TEST(ConsoleText, ScrollStepsStayInsideTheText)
{
    ResetConsole();
    for (int i = 0; i < 500; i++)
        Con_AppendText("line\n");
    Con_ScrollToTop();
    EXPECT_EQ(con.display, con.current - CON_TOTAL_LINES + 1);
    Con_ScrollForward();
    // One scroll step is two lines, hence +1 becomes +3.
    EXPECT_EQ(con.display, con.current - CON_TOTAL_LINES + 3);
    Con_ScrollBack();
    EXPECT_GE(con.display, con.current - CON_TOTAL_LINES + 1);
    Con_ScrollToBottom();
    // At the bottom there is nothing newer to show, so a further step must leave the display on
    // con.current.
    Con_ScrollForward();
    EXPECT_EQ(con.display, con.current);
}

class ConsoleDump : public FsTest
{
};

TEST_F(ConsoleDump, WritesThePlainTextAndClearEmptiesIt)
{
    Put("base/kr3gv4/default.cfg", "");
    Start();
    ResetConsole();
    {
        print_capture_t quiet; // "Couldn't read kr3history."
        Con_Startup();
    }
    Con_AppendText("^1red   \nplain\n");
    print_capture_t capture;
    Cmd_RunLine("condump");
    Cmd_RunLine("condump out.txt");
    EXPECT_EQ(capture.Text(), "usage: condump <filename>\nDumped console text to out.txt.\n");
    // The dump drops the colour code and the trailing spaces; the last newline stands for the
    // empty current line.
    EXPECT_EQ(Get("home/kr3gv4/out.txt"), "red\nplain\n\n");
    Cmd_RunLine("clear");
    Cmd_RunLine("condump empty.txt");
    EXPECT_EQ(Get("home/kr3gv4/empty.txt"), "");
}

// The recorded draws as text: "colour RGB", "x,y c" for a glyph, "console x,y wxh" and
// "fill x,y wxh" for the panel's shaders.
static std::string Drawn()
{
    std::string text;
    for (const std::string &call : fake_renderer.calls)
    {
        float v[8];
        int shader;
        // Alpha isn't read and fractions are cut off, so the text shows pure colours as digits
        // such as "100". A "color none" call matches neither pattern and is left out.
        if (sscanf(call.c_str(), "color %f %f %f", &v[0], &v[1], &v[2]) == 3)
            text += "colour " + std::to_string((int)v[0]) + std::to_string((int)v[1]) +
                    std::to_string((int)v[2]) + "\n";
        else if (sscanf(call.c_str(), "pic %f %f %f %f %f %f %f %f %d", &v[0], &v[1], &v[2], &v[3], &v[4],
                        &v[5], &v[6], &v[7], &shader) == 9)
        {
            std::string where = std::to_string((int)v[0]) + "," + std::to_string((int)v[1]);
            std::string size = std::to_string((int)v[2]) + "x" + std::to_string((int)v[3]);
            if (shader == cls.charSetShader)
                text += where + " " + (char)(lround(v[5] * 16) * 16 + lround(v[4] * 16)) + "\n";
            else if (shader == cls.consoleShader)
                text += "console " + where + " " + size + "\n";
            else if (shader == cls.whiteShader)
                text += "fill " + where + " " + size + "\n";
        }
    }
    return text;
}

TEST(ConsoleDraw, FullScreenPanelWhileDisconnected)
{
    CoreTest_ResetCommandsAndCvars();
    ResetConsole();
    cls.re = FakeRenderer_Table();
    cls.glconfig = FakeRenderer_Config(640, 480);
    cls.charSetShader = cls.re.RegisterShader("gfx/2d/bigchars"); // as the renderer's start does
    cls.whiteShader = cls.re.RegisterShader("white");
    cls.consoleShader = cls.re.RegisterShader("console");
    Con_AppendText("^2ok\n");
    cls.state = CLS_DISCONNECTED;
    // No key catcher is set, so the panel fills the screen because of the disconnected state
    // alone.
    Key_SetCatcher(0);
    Com_ClearEditLine(&con_inputLine);
    con_inputLine.width = 78;
    EditLine_TypeChar(&con_inputLine, 'm');
    cls.realtime = 0; // cursor shown
    fake_renderer.calls.clear();
    Con_Render();
    std::string drawn = Drawn();
    // The two-pixel red rule takes the last rows of the 480, which leaves 478 for the panel.
    EXPECT_NE(drawn.find("console 0,0 640x478\ncolour 100\nfill 0,478 640x2\n"), std::string::npos) << drawn;
    EXPECT_NE(drawn.find("544,456 O\n"), std::string::npos) << drawn; // version at width - 96
    EXPECT_NE(drawn.find("colour 010\n8,432 o\n16,432 k\n"), std::string::npos) << drawn;
    // The last '\n' here is the cursor glyph itself, character 10, since Drawn writes the glyph
    // right after the space.
    EXPECT_NE(drawn.find("8,448 ]\ncolour 111\n16,448 m\n24,448 \n"), std::string::npos) << drawn;
}
