// Com_Startup in-process with the test host: the order of its steps and what they leave.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/core/cmd.h"
#include "engine/client/client.h"
#include "engine/app/app.h"
#include "engine/core/common.h"
#include "engine/core/cvar.h"
#include "engine/core/error.h"
#include "tests/engine/platform/scratch_dir.h"
#include "tests/engine/platform/test_host.h"

#include <cstring>
#include <set>
#include <string>
#include <vector>

// Runs Com_Startup once in this process and checks what it leaves: the order of steps, the console
// text, cvars and command names. SetUpTestSuite installs the test host, sets an observer that
// records the steps, starts up and then gathers the command names. The suite's tests only read
// that state, so they can run in any order. A separate death test uses the observer to raise an
// error midway and expects the process to end.
static std::vector<std::string> startupSteps;
static std::set<std::string> commandNames;

static void RecordStep(const char *step)
{
    startupSteps.push_back(step);
}

static void RecordCommand(const char *name)
{
    commandNames.insert(name);
}

class CommonStartup : public ::testing::Test
{
  protected:
    static void SetUpTestSuite()
    {
        TestHost_Install();
        test_host.autoAdvance = 1;
        cl_startDisabled = 1; // the client's own start-up is tested with the client
        com_startupObserver = RecordStep;
        // sv_hostname is set here because default.cfg sets it as well, which shows whose value
        // wins. The line holds nothing but +set entries, and the intro test depends on that.
        std::string line = "+set fs_basepath " KR_SOURCE_DIR "/samples/base +set fs_homepath " +
                           TestScratch_Path("home") + " +set sv_hostname fromcmdline +set developer 1";
        Com_Startup(line.c_str());
        // The observer is removed so that startupSteps holds the steps of this one call only.
        com_startupObserver = nullptr;
        // The names are gathered after start-up because the commands are registered during it.
        Cmd_VisitNames(RecordCommand);
    }
};

TEST_F(CommonStartup, StepsRunInTheirFixedOrder)
{
    // The startup sets are applied twice: before FS_Initialize, so that fs_basepath and
    // fs_homepath are known when the file system starts, and after the config files, so that the
    // command line overrides what those have set.
    const std::vector<std::string> expected = {
        "Com_ClearPushedEvents",
        "memory, cvars, command line, command buffer, commands",
        "Com_ApplyStartupSets",
        "Key_RegisterCommands",
        "FS_Initialize",
        "Com_OpenJournal",
        "config files",
        "Com_ApplyStartupSets again",
        "dedicated",
        "Hunk_Setup",
        "cvar_changedFlags",
        "common cvars",
        "commands",
        "Sys_PlatformInit",
        "Netchan_Startup",
        "VM_Setup",
        "SV_Initialize",
        "CL_Initialize",
        "frame clock",
        "Com_QueueStartupCommands",
        "CL_EnsureModulesStarted",
        "fully initialised",
        "Com_CheckVectorUnit",
    };
    EXPECT_EQ(startupSteps, expected);
    EXPECT_TRUE(com_fullyInitialised);
}

TEST_F(CommonStartup, PrintsTheBannerFirstAndTheCompletionLast)
{
    EXPECT_THAT(test_host.console, ::testing::StartsWith("Oxb3 1.35gvl linux-x86_64 Jun 12 2010\n"));
    EXPECT_THAT(test_host.console, ::testing::EndsWith("--- Common Initialization Complete ---\n"));
    EXPECT_THAT(test_host.console, ::testing::HasSubstr("default.cfg executed"));
    EXPECT_STREQ(Cvar_StringValue("version"), "Oxb3 1.35gvl linux-x86_64 Jun 12 2010");
    // Comparing with the whole mask demands both bits; a plain non-zero test would pass with one
    // of them.
    EXPECT_EQ(Cvar_FlagsOf("version") & 0x44, 0x44);
}

TEST_F(CommonStartup, CommandLineSetsOverrideTheConfigFiles)
{
    EXPECT_STREQ(Cvar_StringValue("sv_hostname"), "fromcmdline"); // default.cfg sets it too
}

TEST_F(CommonStartup, CommandsAndCvarsAreRegistered)
{
    for (const char *name :
         {"quit", "writeconfig", "changeVectors", "error", "crash", "freeze", "in_restart", "net_restart"})
        EXPECT_EQ(commandNames.count(name), 1u) << name;
    EXPECT_STREQ(Cvar_StringValue("com_maxfps"), "85");
    EXPECT_STREQ(Cvar_StringValue("viewlog"), "0");        // only a dedicated server forces it on
    EXPECT_STREQ(Cvar_StringValue("com_vectorUnit"), "0"); // the platform reports none
    EXPECT_STREQ(Cvar_StringValue("arch"), "testos");
    EXPECT_FALSE(com_dedicated->modified);
    // What the channel start-up and the journal register shows that they ran.
    for (const char *name :
         {"net_kport", "showpackets", "showdrop", "journal", "cl_packetdelay", "sv_packetdelay"})
        EXPECT_NE(Cvar_FlagsOf(name), -1) << name;
}

TEST_F(CommonStartup, OnlySetLinesQueueTheIntro)
{
    // No command but +set was given, so start-up marks the intro as played and leaves its
    // cinematic in nextmap.
    EXPECT_STREQ(Cvar_StringValue("com_introplayed"), "1");
    EXPECT_STREQ(Cvar_StringValue("nextmap"), "cinematic intro.RoQ");
    EXPECT_STREQ(Cvar_StringValue("r_uiFullScreen"), "1");
    EXPECT_STREQ(Cvar_StringValue("ui_singlePlayerActive"), "0");
}

// A non-fatal error on the way up still ends the process: start-up has no frame to abandon.
static void DropAtTheFileSystem(const char *step)
{
    // The observer is called from inside Com_Startup, so the error is raised in the middle of
    // start-up; other steps pass through untouched.
    if (!strcmp(step, "FS_Initialize"))
        Com_RaiseError(ERR_DROP, "broken on the way up");
}

TEST(CommonStartupError, AnyErrorDuringStartupIsFatal)
{
    // The threadsafe style runs the test program anew for the child, so its start-up does not
    // begin on top of the one that CommonStartup may already have done in this process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            TestHost_Install();
            com_startupObserver = DropAtTheFileSystem;
            Com_Startup("+set fs_basepath " KR_SOURCE_DIR "/samples/base");
        },
        ::testing::ExitedWithCode(1), "Error during initialization");
}
