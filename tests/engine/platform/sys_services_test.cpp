// Platform services and start-up: rounding, clipboard, user name, memory test, the CPU
// table, the platform cvars, the command line copy and the main-loop sleep rule.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/core/cvar.h"
#include "engine/core/platform_calls.h"
#include "engine/core/print.h"
#include "engine/core/zone.h"
#include "engine/platform/sys_host.h"
#include "engine/platform/sys_public.h"
#include "tests/engine/core/cvar_test_env.h"
#include "tests/engine/platform/frame_test_env.h"
#include "tests/engine/platform/test_host.h"

#include <string>
#include <unistd.h>

// Checks the small platform services against the scripted host, whose fields each test sets before
// calling the service. SetUp brings the core up anew, and the tests then read results from return
// values, cvars, captured prints or the host's records. Text returned by the clipboard service is
// zone memory that the test must free.
class SysServices : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        FrameTest_BringUpCore();
    }
};

// The core and the services under it reach the installed host: its console, its question,
// its clock.
TEST_F(SysServices, InstallingAHostBindsTheLayersBelow)
{
    EXPECT_NE(com_platform.ConsoleOutput, nullptr);
    EXPECT_NE(com_platform.NextEvent, nullptr);
    EXPECT_NE(com_platform.ShowFatalError, nullptr);
    Com_PrintMessage("to the host\n");
    EXPECT_EQ(test_host.console, "to the host\n");
    test_host.confirmAnswer = true;
    EXPECT_TRUE(Com_ConfirmWithPlatform("title", "text"));
    EXPECT_EQ(test_host.confirms, 1);
    // Only the difference is compared, so the test does not depend on where the clock's zero lies.
    int before = Sys_MsecClock();
    test_host.now += 250;
    EXPECT_EQ(Sys_MsecClock() - before, 250);
}

TEST_F(SysServices, RoundVectorTiesToEven)
{
    // Halves go to the even neighbour: 0.5 to 0, 1.5 to 2 and -2.5 to -2. Rounding halves away
    // from zero would give 1, 2 and -3.
    float v[3] = {0.5f, 1.5f, -2.5f};
    Sys_RoundVector(v);
    EXPECT_EQ(v[0], 0.0f);
    EXPECT_EQ(v[1], 2.0f);
    EXPECT_EQ(v[2], -2.0f);
    float w[3] = {2.6f, -0.4f, 7.0f};
    Sys_RoundVector(w);
    EXPECT_EQ(w[0], 3.0f);
    // A negative zero would pass too, since it compares equal to 0.0f.
    EXPECT_EQ(w[1], 0.0f);
    EXPECT_EQ(w[2], 7.0f);
}

TEST_F(SysServices, ClipboardGivesItsFirstLine)
{
    EXPECT_EQ(Sys_ReadClipboardText(), nullptr);
    for (const char *text : {"connect 127.0.0.1\nsecond line", "one\rtwo", "bs\bx"})
    {
        test_host.clipboard = text;
        char *copy = Sys_ReadClipboardText();
        ASSERT_NE(copy, nullptr);
        // The expected text ends before the first line feed, carriage return or backspace, so
        // "one\rtwo" gives "one" and "bs\bx" gives "bs".
        EXPECT_EQ(std::string(copy), std::string(text).substr(0, strcspn(text, "\n\r\b")));
        Z_Free(copy);
    }
}

TEST_F(SysServices, UserNameFallsBackToPlayer)
{
    EXPECT_STREQ(Sys_UserName(), "tester");
    // With an empty name the host's user name call reports failure.
    test_host.userName = "";
    EXPECT_STREQ(Sys_UserName(), "player");
}

TEST_F(SysServices, MemoryIsLowAtNinetySixMegabytes)
{
    // 0x6000000 is 96 * 1048576 bytes. The limit itself counts as low, and one byte more does not.
    test_host.memory = 0x6000000;
    EXPECT_TRUE(Sys_IsMemoryLow());
    test_host.memory = 0x6000001;
    EXPECT_FALSE(Sys_IsMemoryLow());
}

TEST_F(SysServices, CpuTable)
{
    struct row_t
    {
        int type;
        const char *description;
    } rows[] = {{0, "generic"},
                {16, "RISC (non-x86)"},
                {32, "x86 (pre-586)"},
                {33, "x86 (586/686, non-MMX)"},
                {34, "x86 (586/686, MMX)"},
                {35, "x86 with SSE"},
                {48, "x86 with 3D vector extension"}};
    for (const row_t &row : rows)
        EXPECT_STREQ(Sys_CpuTypeDescription(row.type), row.description) << row.type;
    // A number between two known types gives null, not the nearest description.
    EXPECT_EQ(Sys_CpuTypeDescription(17), nullptr);

    // The names come in mixed case, and one that is not known gives -1.
    struct forced_t
    {
        const char *value;
        int type;
    } forced[] = {{"generic", 0}, {"RISC", 16},  {"x87", 33}, {"MMX", 34},
                  {"sse", 35},    {"Vec3D", 48}, {"ppc", -1}};
    for (const forced_t &f : forced)
        EXPECT_EQ(Sys_CpuTypeForString(f.value), f.type) << f.value;
    // The detected type depends on the machine, so the test asks only that the table can describe
    // it.
    EXPECT_NE(Sys_CpuTypeDescription(Sys_DetectCpuType()), nullptr);
}

TEST_F(SysServices, PlatformInitSetsItsCvars)
{
    // The cvar is set before the init call, which reads it to decide between forcing and
    // detecting.
    Cvar_Get("sys_cpustring", "MMX", 0);
    {
        print_capture_t capture;
        Sys_PlatformInit();
        EXPECT_EQ(capture.Text(), "...forcing CPU type to MMX\n");
    }
    EXPECT_STREQ(Cvar_StringValue("sys_cpustring"), "MMX"); // kept as typed
    EXPECT_EQ(Cvar_IntValue("sys_cpuid"), 34);
    EXPECT_STREQ(Cvar_StringValue("arch"), "testos");
    EXPECT_STREQ(Cvar_StringValue("username"), "tester");

    Cvar_ForceSet("sys_cpustring", "pentium9");
    {
        print_capture_t capture;
        Sys_PlatformInit();
        // The warning lands in the middle of the message because the first half is printed before
        // the name is looked up. EndsWith allows other output ahead of it.
        EXPECT_THAT(capture.Text(),
                    ::testing::EndsWith(
                        "...forcing CPU type to WARNING: unknown sys_cpustring 'pentium9'\npentium9\n"));
    }
    // An unknown name ends as type 0, generic, and the -1 of the lookup does not reach the cvar.
    EXPECT_EQ(Cvar_IntValue("sys_cpuid"), 0);

    // This word starts detection in any letter case. Unlike a forced name it is then replaced, by
    // the description of the type found.
    Cvar_ForceSet("sys_cpustring", "DeTeCt");
    Sys_PlatformInit();
    int detected = Sys_DetectCpuType();
    EXPECT_STREQ(Cvar_StringValue("sys_cpustring"), Sys_CpuTypeDescription(detected));
    EXPECT_EQ(Cvar_IntValue("sys_cpuid"), detected);
}

TEST_F(SysServices, CommandLineIsCutAt1023Characters)
{
    std::string longWord(1030, 'x');
    char program[] = "gravlund", set[] = "+set", *argv[] = {program, set, longWord.data()};
    char line[MAX_SYS_CMDLINE];
    Sys_JoinCommandLine(3, argv, line, sizeof(line));
    // The program name is left out. "+set " takes 5 characters, so 1018 of the 1030 letters fit
    // before the terminator.
    EXPECT_EQ(strlen(line), 1023u);
    EXPECT_EQ(std::string(line, 6), "+set x");
}

TEST_F(SysServices, MainLoopSleepsOnlyWhenMinimisedOrDedicated)
{
    // Each clock reading now moves host time on by 1 ms, so time passes during a pass without the
    // test's help.
    test_host.autoAdvance = 1;
    Sys_MainLoopPass();
    EXPECT_TRUE(test_host.sleeps.empty());
    EXPECT_EQ(test_host.inputPolls, 1);

    test_host.minimised = true;
    Sys_MainLoopPass();
    EXPECT_EQ(test_host.sleeps, std::vector<int>{5});

    test_host.minimised = false;
    Cvar_ForceSet("dedicated", "1");
    Sys_MainLoopPass();
    // The list keeps the sleep of the minimised pass, so the second 5 is the one added by the
    // dedicated pass.
    EXPECT_EQ(test_host.sleeps, (std::vector<int>{5, 5}));
    Cvar_ForceSet("dedicated", "0");
}
