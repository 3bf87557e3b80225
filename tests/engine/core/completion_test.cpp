// Completion of the edit line: names and their common prefix, the argument rules by command,
// file names from paks and folders, and the 255-character limit.
#include "engine/app/app.h"
#include "engine/core/completion.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/client/keys.h"
#include "engine/core/cmd.h"
#include "engine/core/cvar.h"
#include "engine/core/fs.h"
#include "engine/shared/k_string.h"
#include "tests/engine/core/cvar_test_env.h"
#include "tests/engine/support/fs_fixture.h"

static void Nothing_f() {}

// Completes text and returns the line and what was printed.
static std::string Complete(const std::string &text, std::string *printed = nullptr)
{
    edit_line_t line{};
    line.width = 78;
    K_strncpyz(line.text, text.c_str(), sizeof(line.text));
    line.cursor = (int)strlen(line.text);
    print_capture_t capture;
    Com_CompleteEditLine(&line);
    if (printed)
        *printed = capture.Text();
    EXPECT_LE(line.cursor, (int)strlen(line.text));
    return line.text;
}

class Completion : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        CoreTest_ResetCommandsAndCvars();
        App_BindCore(); // the client's key names
        Cmd_AddCommand("+attack", Nothing_f);
        Cmd_AddCommand("+atlas", Nothing_f);
        Cmd_AddCommand("t_command", Nothing_f);
        Cvar_Get("t_color1", "red", 0);
        Cvar_Get("t_color2", "blue", 0);
        Cvar_Get("t_colpass", "", 0);
        Cvar_ForceSet("t_colpass", "letmein");
        Cvar_Get("t_colpass", "", CVAR_SECRET);
    }
};

TEST_F(Completion, SeveralMatchesGiveTheCommonPrefixAndEveryMatchWithItsValue)
{
    std::string printed;
    EXPECT_EQ(Complete("T_COL", &printed), "\\t_col");
    EXPECT_NE(printed.find("]\\t_col\n"), std::string::npos) << printed;
    EXPECT_NE(printed.find("    t_color1 = \"red\"\n"), std::string::npos) << printed;
    EXPECT_NE(printed.find("    t_color2 = \"blue\"\n"), std::string::npos) << printed;
    EXPECT_NE(printed.find("    t_colpass = \"<hidden>\"\n"), std::string::npos) << printed;
    EXPECT_EQ(printed.find("letmein"), std::string::npos);
}

TEST_F(Completion, ByCommandAndWord)
{
    struct
    {
        const char *text;
        const char *completed;
    } cases[] = {
        {"/t_comm", "\\t_command "},                     // one match: a blank follows, '/' becomes '\\'
        {"\\t_color", "\\t_color"},                      // two matches, nothing more in common
        {"bind mouse", "\\bind MOUSE"},                  // key names after bind
        {"bind MOUSE1 +atta", "\\bind MOUSE1 +attack "}, // the bound command
        {"bind x +at", "\\bind x +at"},                  // +attack and +atlas share "+at"
        {"set t_comm", "\\set t_comm"},                  // set: cvars only, never commands
        {"set t_color2", "\\set t_color2 "},
        {"t_command x; t_comm", "\\t_command x; t_command "}, // after ';' a new command
        {"rcon t_comm", "\\rcon t_command "},
        {"unknowncommand t_comm", "\\unknowncommand t_comm"},
        {"", "\\"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(Complete(c.text), c.completed) << c.text;
}

TEST_F(Completion, AFullLineIsLeftUnchangedAndCompletionNeverPassesTheLine)
{
    std::string full(255, 'a');
    EXPECT_EQ(Complete(full), full);
    // A long command line whose completion would not fit keeps to 255 characters.
    std::string almost = "\\t_command " + std::string(240, 'x') + " t_comm";
    std::string completed = Complete(almost.substr(0, 255));
    EXPECT_LE(completed.size(), 255u);
}

class MapCompletion : public FsTest
{
};

TEST_F(MapCompletion, MapNamesFromPaksAndFoldersWithoutTheirExtension)
{
    Put("base/kr3gv4/maps/arena1.bsp", "x");
    Put("base/kr3gv4/maps/notes.txt", "x");
    Pk3_Write(base + "/kr3gv4/pak0.pk3", {{"maps/arena2.bsp", "y"}});
    Put("base/kr3gv4/default.cfg", "");
    Start();
    Cmd_AddCommand("map", Nothing_f);
    std::string printed;
    EXPECT_EQ(Complete("map ar", &printed), "\\map arena");
    EXPECT_NE(printed.find("    arena1\n"), std::string::npos) << printed;
    EXPECT_NE(printed.find("    arena2\n"), std::string::npos) << printed;
    EXPECT_EQ(Complete("map arena2"), "\\map arena2 ");
    EXPECT_EQ(Complete("exec def"), "\\exec default.cfg ");
}
