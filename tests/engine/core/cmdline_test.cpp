// The command line: splitting at '+', safe mode, early "set" lines and queued commands.
#include "engine/core/cmdline.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/core/cmd.h"
#include "engine/core/cvar.h"
#include "engine/core/zone.h"
#include "tests/engine/core/cvar_test_env.h"

// The text must outlive the split lines, so each test keeps its own copy here.
static std::string commandLineText;

static std::vector<std::string> Split(const std::string &text)
{
    commandLineText = text;
    Com_SplitCommandLine(commandLineText.data());
    std::vector<std::string> lines;
    for (int i = 0; i < Com_CommandLineCount(); i++)
        lines.push_back(Com_CommandLineAt(i));
    return lines;
}

class CmdlineTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        CoreTest_ResetCommandsAndCvars();
    }
};

TEST_F(CmdlineTest, SplitCases)
{
    using V = std::vector<std::string>;
    EXPECT_EQ(Split("+set fs_game mod +map arena"), (V{"", "set fs_game mod ", "map arena"}));
    EXPECT_EQ(Split("pre+say \"a+b\" +x"), (V{"pre", "say \"a+b\" ", "x"}));
    EXPECT_EQ(Split("a\nb\rc"), (V{"a", "b", "c"}));
    EXPECT_EQ(Split(""), (V{""}));

    std::string many;
    for (int i = 0; i < 40; i++)
        many += "+c" + std::to_string(i);
    V lines = Split(many);
    ASSERT_EQ(lines.size(), (size_t)MAX_CONSOLE_LINES);
    EXPECT_EQ(lines[30], "c29");
    EXPECT_EQ(lines[31], many.substr(many.find("c30"))); // the rest, separators included
}

TEST_F(CmdlineTest, SafeModeBlanksItsWord)
{
    Split("+set a 1 +SAFE +map x");
    EXPECT_EQ(Com_SafeMode(), 1);
    EXPECT_STREQ(Com_CommandLineAt(2), "");
    Split("+cvar_restart");
    EXPECT_EQ(Com_SafeMode(), 1);
    Split("+set safe 1 +map safe");
    EXPECT_EQ(Com_SafeMode(), 0);
}

TEST_F(CmdlineTest, StartupSetsApplyOnlySetLines)
{
    Split("+set t_a 1 2 +seta t_b 1 +Set t_c 1 +set t_d \"x y\" +map q");
    Com_ApplyStartupSets(nullptr);
    EXPECT_STREQ(Cvar_StringValue("t_a"), "1"); // further arguments ignored
    EXPECT_EQ(Cvar_FindRecord("t_b"), nullptr);
    EXPECT_EQ(Cvar_FindRecord("t_c"), nullptr);
    EXPECT_STREQ(Cvar_StringValue("t_d"), "x y");
    EXPECT_EQ(Cvar_FlagsOf("t_a"), (int)CVAR_USER_CREATED);

    // only the named cvar; one that an owner registered does not become the user's
    Cvar_Get("t_owned", "0", CVAR_ARCHIVE);
    Split("+set t_owned 5 +set t_other 1");
    Com_ApplyStartupSets("t_owned");
    EXPECT_STREQ(Cvar_StringValue("t_owned"), "5");
    EXPECT_EQ(Cvar_FlagsOf("t_owned"), (int)CVAR_ARCHIVE);
    EXPECT_EQ(Cvar_FindRecord("t_other"), nullptr);
}

TEST_F(CmdlineTest, ZoneSizeFromCommandLineTakesEffect)
{
    // The main zone registers com_zoneMegs (archive, latched) before the common start-up
    // applies the set lines; applying its line first makes the command line's size count.
    Split("+set com_zoneMegs 64 +map x");
    Com_ApplyStartupSets("com_zoneMegs");
    Z_SetupMainZone();
    EXPECT_EQ(Z_MainZone()->size, 64 * 1024 * 1024);
    cvar_record_t *var = Cvar_FindRecord("com_zoneMegs");
    ASSERT_NE(var, nullptr);
    EXPECT_EQ(var->integer, 64);
    EXPECT_EQ(var->latchedString, nullptr);
    EXPECT_EQ(var->flags, (unsigned)(CVAR_ARCHIVE | CVAR_LATCH));
    EXPECT_STREQ(var->defaultString, "24");

    // a config script's set comes too late: it is latched, the zone keeps its size
    print_capture_t quiet;
    Cmd_RunLine("seta com_zoneMegs 32");
    EXPECT_EQ(var->integer, 64);
    Cvar_ForceSet("com_zoneMegs", "24");
    Z_SetupMainZone();
}

TEST_F(CmdlineTest, QueuedCommands)
{
    Split("+set t_q 1 +set t_r 2");
    EXPECT_EQ(Com_QueueStartupCommands(), 0);
    Split("+set t_q 3 +echo hi");
    print_capture_t capture;
    EXPECT_EQ(Com_QueueStartupCommands(), 1);
    Cbuf_RunBuffer();
    EXPECT_EQ(capture.Text(), "hi \n");
    EXPECT_STREQ(Cvar_StringValue("t_q"), "3"); // set lines run from the buffer too
}
