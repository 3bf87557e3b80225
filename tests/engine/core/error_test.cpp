// The error path inside a recovery scope: kinds, escalation to fatal, the fatal end.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/app/app.h"
#include "engine/core/common.h"
#include "engine/core/cvar.h"
#include "engine/core/error.h"
#include "engine/core/events.h"
#include "tests/engine/core/cvar_test_env.h"
#include "tests/engine/platform/frame_test_env.h"
#include "tests/engine/platform/test_host.h"

// Raises errors of several kinds and checks what is printed, which kind unwinds and when the
// process ends instead. RaiseInScope opens a recovery scope and turns the caught unwind into its
// kind. Errors that end the process run under EXPECT_EXIT in a child process, so the test itself
// goes on with its own state unchanged. The spacing of errors is set by moving test_host.now, not
// by waiting.
class ErrorPath : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        FrameTest_BringUpCore();
    }
};

// Raises one error inside a recovery scope and returns the kind that unwound.
static int RaiseInScope(int kind, const char *text)
{
    com_recovery_scope_t recovery;
    try
    {
        Com_RaiseError(kind, "%s", text);
    }
    catch (const com_unwind_t &unwind)
    {
        return unwind.kind;
    }
    // Reached only if raising the error returned normally; callers compare against the kind, so -1
    // fails their check.
    return -1;
}

TEST_F(ErrorPath, DropPrintsItsBannerAndUnwinds)
{
    print_capture_t capture;
    EXPECT_EQ(RaiseInScope(ERR_DROP, "map is broken"), ERR_DROP);
    EXPECT_EQ(capture.Text(), "********************\nERROR: map is broken\n********************\n");
    EXPECT_STREQ(Cvar_StringValue("com_errorMessage"), "map is broken");
    EXPECT_FALSE(Com_ErrorEntered());
}

TEST_F(ErrorPath, QuietDisconnectsPrintNothing)
{
    print_capture_t capture;
    EXPECT_EQ(RaiseInScope(ERR_SERVERDISCONNECT, "server went away"), ERR_SERVERDISCONNECT);
    test_host.now += 200;
    EXPECT_EQ(RaiseInScope(ERR_DISCONNECT, "bye"), ERR_DISCONNECT);
    EXPECT_EQ(capture.Text(), "");
    EXPECT_STREQ(Cvar_StringValue("com_errorMessage"), "server went away"); // kind 3 leaves it
}

TEST_F(ErrorPath, ErrorsAHundredMillisecondsApartNeverEscalate)
{
    print_capture_t quiet;
    for (int i = 0; i < 10; i++)
    {
        EXPECT_EQ(RaiseInScope(ERR_DROP, "again"), ERR_DROP);
        test_host.now += 100;
    }
}

TEST_F(ErrorPath, FifthDropWithinAHundredMillisecondsIsFatal)
{
    print_capture_t quiet;
    for (int i = 0; i < 4; i++)
    {
        EXPECT_EQ(RaiseInScope(ERR_DROP, "again"), ERR_DROP) << i;
        // The gap that counts is between neighbouring errors: the fifth comes 396 ms after the
        // first but only 99 ms after the fourth, and still escalates.
        test_host.now += 99;
    }
    EXPECT_EXIT(RaiseInScope(ERR_DROP, "fifth"), ::testing::ExitedWithCode(1), "fifth");
}

TEST_F(ErrorPath, FatalErrorEndsTheProcessWithItsText)
{
    EXPECT_EXIT(RaiseInScope(ERR_FATAL, "Testing fatal error"), ::testing::ExitedWithCode(1),
                "Testing fatal error");
    // A kind that is none of the known ones ends the process just as ERR_FATAL does.
    EXPECT_EXIT(RaiseInScope(42, "odd kind"), ::testing::ExitedWithCode(1), "odd kind");
}

TEST_F(ErrorPath, BuildScriptMakesEveryErrorFatal)
{
    Cvar_ForceSet("com_buildScript", "1");
    EXPECT_EXIT(RaiseInScope(ERR_DROP, "scripted"), ::testing::ExitedWithCode(1), "scripted");
    Cvar_ForceSet("com_buildScript", "0");
}

TEST_F(ErrorPath, OutsideAScopeAnErrorOnlyUnwinds)
{
    print_capture_t capture;
    // With no recovery scope open, even ERR_FATAL reaches the caller as an exception and no banner
    // is printed.
    EXPECT_THROW(Com_RaiseError(ERR_FATAL, "alone %d", 7), com_unwind_t);
    EXPECT_STREQ(Com_LastErrorText(), "alone 7");
    EXPECT_EQ(capture.Text(), "");
}

TEST_F(ErrorPath, ErrorWhileHandlingOneIsRecursive)
{
    // Closing the journal fails while the fatal path runs: the file system is down.
    com_journalFile = 5;
    EXPECT_EXIT(RaiseInScope(ERR_FATAL, "first failure"), ::testing::ExitedWithCode(1),
                "recursive error after: first failure");
    // The child process failed on the handle, but this process still holds the 5 and has to clear
    // it.
    com_journalFile = 0;
}

TEST_F(ErrorPath, QuitEndsWithCodeZero)
{
    EXPECT_EXIT(Com_ShutdownAndQuit(), ::testing::ExitedWithCode(0), "");
}
