// The KGL binding over the recording GL: loading, and the "gl.log" switch and its lines.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/engine/core/cvar_test_env.h"
#include "tests/engine/support/fake_gl.h"
#include "tests/engine/support/ref_driver.h"

#include "engine/core/cvar.h"
#include "engine/renderer/back/kgl.h"

#include <fstream>
#include <sstream>
#include <unistd.h>

using ::testing::HasSubstr;

// Each test loads the driver, calls GL through the kgl function pointers, and checks what reached
// the fake driver and what was written to the log. Setup points fs_basepath at the working
// directory and deletes any old gl.log there, so a test reads only its own lines.
// KGL_SetCallLogging stands for the end of a frame: it takes the current r_logFile value and
// switches the pointers between the driver's entries and logging versions. The driver must be
// loaded before any kgl call, and the log is read once logging has stopped.
class KglTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        RefDriver_Bind();
        FakeGL_Install();
        char cwd[1024];
        ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
        logPath = std::string(cwd) + "/gl.log";
        unlink(logPath.c_str());
        Cvar_Get("fs_basepath", cwd, 0);
        // Forced as well, because an earlier test may have left the variable on another folder.
        Cvar_ForceSet("fs_basepath", cwd);
        Cvar_Get("r_logFile", "0", CVAR_CHEAT);
    }
    void TearDown() override
    {
        KGL_UnloadDriver();
        if (kgl_logFile)
            fclose(kgl_logFile);
        // Cleared so that the next test cannot inherit a closed FILE.
        kgl_logFile = nullptr;
        FakeGL_Remove();
    }
    std::string Log()
    {
        // A missing file reads as an empty string. Text still in the writer's buffer would not
        // show, so call this after the log is closed.
        std::ifstream in(logPath);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    std::string logPath;
};

TEST_F(KglTest, LoadBindsEveryEntryPointAndUnloadClearsThem)
{
    print_capture_t capture;
    ASSERT_TRUE(KGL_LoadDriver("libGL"));
    for (int i = 0; i < KGL_ENTRY_COUNT; i++)
        EXPECT_NE(KGL_DriverEntry(static_cast<kgl_entry_t>(i)), nullptr)
            << KGL_EntryName(static_cast<kgl_entry_t>(i));
    // With logging off the pointer is the driver's own entry, with no wrapper between.
    EXPECT_EQ(reinterpret_cast<void *>(kglViewport), KGL_DriverEntry(KGL_Viewport));
    kglCullFace(GL_FRONT);
    EXPECT_EQ(fake_gl.calls.back(), "glCullFace 0x404");
    KGL_UnloadDriver();
    EXPECT_EQ(kglCullFace, nullptr);
    EXPECT_EQ(KGL_DriverEntry(KGL_Accum), nullptr);
    EXPECT_THAT(capture.Text(), HasSubstr("...initializing KGL\n"));
}

TEST_F(KglTest, OneFrameIsLoggedThenTheLogCloses)
{
    print_capture_t quiet;
    ASSERT_TRUE(KGL_LoadDriver("libGL"));
    Cvar_ForceSet("r_logFile", "1");
    KGL_SetCallLogging(1); // end of the frame that set it: logging starts
    ASSERT_TRUE(KGL_IsLogging());
    kglCullFace(GL_FRONT_AND_BACK);
    kglClear(0);
    kglClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    // Neither GL_FALSE (0) nor GL_TRUE (1), to reach the out-of-range text.
    kglDepthMask(2);
    kglBlendFunc(GL_SRC_ALPHA, GL_SRC_COLOR);
    kglEnable(0x1234);
    kglAccum(GL_LOAD, 1.0f);
    kglDrawElements(GL_TRIANGLES, 6, GL_UNSIGNED_INT, nullptr);
    EXPECT_EQ(fake_gl.calls.back(), "glDrawElements"); // the driver still ran
    KGL_SetCallLogging(Cvar_IntValue("r_logFile"));    // the logged frame ends
    EXPECT_FALSE(KGL_IsLogging());
    EXPECT_EQ(Cvar_IntValue("r_logFile"), 0);
    EXPECT_EQ(reinterpret_cast<void *>(kglCullFace), KGL_DriverEntry(KGL_CullFace));
    std::string log = Log();
    // One unbroken match, so order counts and no other line may come between. 0x4100 is the colour
    // bit 0x4000 plus the depth bit 0x100; 0x300 is GL_SRC_COLOR, printed as a number in the
    // destination place.
    EXPECT_THAT(log, HasSubstr("\n\nglCullFace( GL_BACK )\n"
                               "glClear( 0x0 = )\n"
                               "glClear( 0x4100 = GL_COLOR_BUFFER_BIT GL_DEPTH_BUFFER_BIT )\n"
                               "glDepthMask( OUT OF RANGE FOR BOOLEAN )\n"
                               "glBlendFunc( GL_SRC_ALPHA, 0x300 )\n"
                               "glEnable( 0x1234 )\n"
                               "glAccum\n"
                               "glDrawElements( GL_TRIANGLES, 6, GL_UNSIGNED_INT, MEM )\n"
                               "*** CLOSING LOG ***\n"));
}

TEST_F(KglTest, NegativeCountKeepsLoggingUntilSetToZero)
{
    print_capture_t quiet;
    ASSERT_TRUE(KGL_LoadDriver("libGL"));
    Cvar_ForceSet("r_logFile", "-1");
    KGL_SetCallLogging(-1);
    for (int frame = 0; frame < 3; frame++)
        KGL_SetCallLogging(Cvar_IntValue("r_logFile"));
    EXPECT_TRUE(KGL_IsLogging());
    // Four calls lower the value by three, from -1 to -4; being below zero, it moves away from the
    // 0 that ends logging.
    EXPECT_EQ(Cvar_IntValue("r_logFile"), -4);
    Cvar_ForceSet("r_logFile", "0");
    KGL_SetCallLogging(0);
    EXPECT_FALSE(KGL_IsLogging());
    EXPECT_THAT(Log(), HasSubstr("*** CLOSING LOG ***\n"));
}

TEST_F(KglTest, UnopenableLogWarnsAndLeavesLoggingOff)
{
    // Replaces the folder from setup; opening a file for writing does not create missing folders,
    // so the open fails.
    Cvar_ForceSet("fs_basepath", "/nonexistent/folder");
    print_capture_t capture;
    ASSERT_TRUE(KGL_LoadDriver("libGL"));
    Cvar_ForceSet("r_logFile", "2");
    KGL_SetCallLogging(2);
    EXPECT_FALSE(KGL_IsLogging());
    // The requested count of 2 is dropped.
    EXPECT_EQ(Cvar_IntValue("r_logFile"), 0);
    EXPECT_EQ(reinterpret_cast<void *>(kglClear), KGL_DriverEntry(KGL_Clear));
    kglClear(0); // reaches the driver, no null file written
    EXPECT_EQ(fake_gl.calls.back(), "glClear");
    EXPECT_THAT(capture.Text(),
                HasSubstr("WARNING: couldn't open '/nonexistent/folder/gl.log' for the GL log\n"));
}
