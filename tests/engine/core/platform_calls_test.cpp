// The core alone (an empty platform table) still prints, answers events and questions, and
// ends on a fatal error.
#include "engine/core/platform_calls.h"

#include "engine/core/print.h"
#include "engine/platform/os/sys_os.h"

#include <gtest/gtest.h>

// Kept at file scope because the clock source is a plain function that takes no arguments.
static uint32_t scriptedNow;
static uint32_t ScriptedClock()
{
    return scriptedNow;
}

class PlatformCalls : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // In this style the death test's child process runs the test binary afresh instead of
        // continuing from a fork.
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        saved = com_platform;
        com_platform = {};
        scriptedNow = 500;
        Sys_SetClockSource(ScriptedClock);
        // Restarted after the source is swapped, so that the zero is taken from the scripted
        // clock; TearDown does the same for the real one.
        Sys_RestartClock();
    }
    void TearDown() override
    {
        com_platform = saved;
        Sys_SetClockSource(nullptr);
        Sys_RestartClock();
    }
    platform_calls_t saved;
};

TEST_F(PlatformCalls, AnEmptyTablePrintsToStandardOutputAndGivesNoEvent)
{
    testing::internal::CaptureStdout();
    Com_PrintMessage("^1alone\n");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "^1alone\n");

    // The first reading fixes zero at 500, so moving to 542 stamps the event with 42.
    Sys_MsecClock(); // the clock's zero
    scriptedNow += 42;
    engine_event_t event = Com_NextPlatformEvent();
    EXPECT_EQ(event.type, 0);
    EXPECT_EQ(event.time, 42);
    EXPECT_EQ(event.data, nullptr);
    EXPECT_FALSE(Com_ConfirmWithPlatform("title", "text"));
}

TEST_F(PlatformCalls, AFatalErrorWithoutAPlatformStillEndsTheProcess)
{
    EXPECT_EXIT(Com_ShowFatalError("lost %s", "everything"), ::testing::ExitedWithCode(1), "lost everything");
}
