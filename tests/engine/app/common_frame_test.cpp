// Frame time: the adjustment table and the frame's wait for its minimum time.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/app/app.h"
#include "engine/core/common.h"
#include "engine/core/cvar.h"
#include "engine/platform/sys_host.h"
#include "engine/platform/sys_public.h"
#include "tests/engine/core/cvar_test_env.h"
#include "tests/engine/platform/frame_test_env.h"
#include "tests/engine/platform/test_host.h"

class CommonFrame : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        FrameTest_BringUpCore();
    }
};

TEST_F(CommonFrame, AdjustFrameMsecTable)
{
    struct row_t
    {
        const char *fixedtime, *timescale, *cameraMode, *dedicated, *svRunning;
        int raw, expected;
    } rows[] = {
        {"0", "1", "0", "0", "0", 15, 15},
        {"50", "1", "0", "0", "0", 3, 50},  // fixedtime ignores the clock
        {"0", "0.5", "0", "0", "0", 15, 7}, // truncated
        {"0", "0.5", "0", "0", "0", 1, 1},  // at least 1 while time runs
        {"0", "0", "0", "0", "0", 15, 15},  // timescale 0: raw
        {"0", "0", "1", "0", "0", 15, 0},   // camera mode freezes time
        {"0", "0", "0", "0", "0", 0, 0},
        {"0", "1", "0", "0", "1", 900, 200}, // a listen server steps at most 200 ms
        {"0", "1", "0", "0", "0", 9000, 5000},
        {"0", "1", "0", "1", "1", 900, 900}, // a dedicated server up to 5000 ms
        {"0", "1", "0", "1", "1", 9000, 5000},
    };
    for (const row_t &row : rows)
    {
        Cvar_ForceSet("fixedtime", row.fixedtime);
        Cvar_ForceSet("timescale", row.timescale);
        Cvar_ForceSet("com_cameraMode", row.cameraMode);
        Cvar_ForceSet("dedicated", row.dedicated);
        Cvar_ForceSet("sv_running", row.svRunning);
        print_capture_t quiet;
        EXPECT_EQ(Com_AdjustFrameMsec(row.raw), row.expected)
            << row.fixedtime << " " << row.timescale << " " << row.cameraMode << " " << row.dedicated << " "
            << row.raw;
    }
}

TEST_F(CommonFrame, HitchWarningOnlyForARunningDedicatedServer)
{
    Cvar_ForceSet("dedicated", "1");
    Cvar_ForceSet("sv_running", "1");
    {
        print_capture_t capture;
        Com_AdjustFrameMsec(500);
        Com_AdjustFrameMsec(501);
        EXPECT_EQ(capture.Text(), "Hitch warning: 501 msec frame time\n");
    }
    Cvar_ForceSet("sv_running", "0");
    print_capture_t capture;
    Com_AdjustFrameMsec(3000);
    Cvar_ForceSet("dedicated", "0");
    Cvar_ForceSet("sv_running", "1");
    Com_AdjustFrameMsec(3000);
    EXPECT_EQ(capture.Text(), "");
}

TEST_F(CommonFrame, FrameWaitsForItsMinimumTime)
{
    Cvar_ForceSet("com_maxfps", "50"); // 20 ms frames
    test_host.autoAdvance = 1;
    com_lastFrameTime = 0;
    Com_RunFrame();
    int first = com_frameClock;
    int frames = com_frameNumber;
    Com_RunFrame();
    EXPECT_GE(com_frameClock - first, 20);
    EXPECT_EQ(com_frameMsec, com_frameClock - first);
    EXPECT_EQ(com_frameNumber, frames + 1);

    Cvar_ForceSet("com_maxfps", "0"); // back to back: 1 ms minimum
    int before = com_frameClock;
    Com_RunFrame();
    EXPECT_GE(com_frameClock - before, 1);
    EXPECT_LT(com_frameClock - before, 20);
}

TEST_F(CommonFrame, ClockGoingBackwardsGivesNoNegativeFrame)
{
    test_host.autoAdvance = 1;
    com_lastFrameTime = 1000000; // later than any event time here
    Com_RunFrame();
    EXPECT_GE(com_frameMsec, 1);
    EXPECT_LT(com_frameMsec, 1000);
}

// "dedicated" is latched: a change waits for the end of the next frame's server part.
TEST_F(CommonFrame, DedicatedChangesBetweenFrames)
{
    test_host.autoAdvance = 1;
    Sys_ShowConsole(0, false);
    {
        print_capture_t quiet;
        Cvar_SetAsUser("dedicated", "1");
    }
    EXPECT_EQ(com_dedicated->integer, 0);
    Com_RunFrame();
    EXPECT_EQ(com_dedicated->integer, 1);
    EXPECT_FALSE(com_dedicated->modified);
    EXPECT_EQ(Sys_ConsoleLevel(), 1); // a server without a client shows its console

    {
        print_capture_t quiet;
        Cvar_SetAsUser("dedicated", "0");
    }
    Com_RunFrame();
    EXPECT_EQ(com_dedicated->integer, 0);
    EXPECT_EQ(Sys_ConsoleLevel(), 0); // back to viewlog's level with the client
}
