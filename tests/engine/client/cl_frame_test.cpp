// Client start-up, restarts and shutdown on the fake renderer, and the auto-record name.
#include <string>

#include <gtest/gtest.h>

#include "engine/client/client.h"
#include "engine/client/client_local.h"
#include "engine/core/cmd.h"
#include "engine/core/sys_helpers.h"
#include "tests/engine/support/client_test_env.h"

// Starts, restarts and stops the client on a fake renderer and compares the whole call log, so an
// extra, missing or swapped call fails. The base fixture has already started the client when a
// test body begins, which is why the first check finds a start-up in the log. Restart, shutdown
// and module start all act on the shared cls state. The last test stands apart and only formats a
// demo name from a fixed clock.
class ClientFrame : public ClientTest
{
};

TEST_F(ClientFrame, StartAndVideoRestartDriveTheRendererInOrder)
{
    EXPECT_EQ(fakeRenderer_log, "bind 8\nprepare\nshader gfx/2d/bigchars\nshader white\nshader console\n");
    EXPECT_EQ(cls.glconfig.vidWidth, 640);
    fakeRenderer_log.clear();
    cls.state = CLS_ACTIVE;
    Cmd_RunLine("vid_restart");
    EXPECT_EQ(fakeRenderer_log, "shutdown 1\nbind 8\nprepare\nshader gfx/2d/bigchars\nshader white\nshader "
                                "console\n");
    // the level is reloaded for the new renderer: the pure list goes out last
    EXPECT_EQ(std::string(clc.reliableCommands[clc.reliableSequence & CL_RELIABLE_MASK]).rfind("cp ", 0), 0u);
    // The place of "vdr" among the waiting commands is not fixed, so all those after the last
    // acknowledged one are searched.
    bool vdr = false;
    for (int i = clc.reliableAcknowledge + 1; i <= clc.reliableSequence; i++)
        vdr = vdr || std::string(clc.reliableCommands[i & CL_RELIABLE_MASK]) == "vdr";
    EXPECT_TRUE(vdr);

    fakeRenderer_log.clear();
    CL_ShutdownSubsystems();
    EXPECT_EQ(fakeRenderer_log, "shutdown 0\n");
    EXPECT_FALSE(cls.rendererStarted);
    CL_EnsureModulesStarted();
    // The log was not cleared, so it still begins with "shutdown 0". No "bind 8" follows this
    // time, unlike after "shutdown 1".
    EXPECT_EQ(fakeRenderer_log,
              "shutdown 0\nprepare\nshader gfx/2d/bigchars\nshader white\nshader console\n");
}

TEST_F(ClientFrame, ASecondShutdownDuringShutdownOnlySaysSo)
{
    // Raising the flag by hand imitates a shutdown already under way. The notice goes to standard
    // output, hence the capture.
    cls.inShutdown = 1;
    testing::internal::CaptureStdout();
    CL_Shutdown();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "recursive shutdown\n");
    EXPECT_EQ(fakeRenderer_log.find("shutdown 1"), std::string::npos);
    cls.inShutdown = 0;
    CL_Shutdown();
    EXPECT_NE(fakeRenderer_log.find("shutdown 1"), std::string::npos);
    EXPECT_EQ(Cvar_IntValue("cl_running"), 0);
}

TEST_F(ClientFrame, AutoRecordNamesCarryOnlyFileNameCharacters)
{
    wall_clock_t when = {};
    // 1900 + 124 = 2024, and months count from 0, so month 0 is written as 01.
    when.yearsSince1900 = 124;
    when.month = 0;
    when.dayOfMonth = 2;
    when.hours = 3;
    when.minutes = 4;
    when.seconds = 5;
    char name[CL_MAX_DEMO_NAME];
    CL_AutoRecordName(name, sizeof(name), &when, "10.0.0.1:27960", "maps/test1.bsp");
    EXPECT_STREQ(name, "20240102030405-10.0.0.1.27960-test1");
    // a server's texts never reach a command line
    CL_AutoRecordName(name, sizeof(name), &when, "evil;quit", "maps/a\"b;c.bsp");
    // The ';' and '"' become '_', while the folder and the extension of the map name are cut off.
    EXPECT_STREQ(name, "20240102030405-evil_quit-a_b_c");
}
