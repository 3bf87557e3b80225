// The engine program run as a subprocess: a dedicated start, commands, errors, exit codes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/engine/platform/scratch_dir.h"

#include <cstdio>
#include <string>
#include <sys/wait.h>

// Each case starts the engine binary through a shell and judges the run by its exit code and its
// console text alone. RunEngine builds the command line, collects both output streams into one
// string and fills a run_result_t; the tests differ in the folder name and the startup commands
// they add. Text echoed after an error shows whether the process went on.
struct run_result_t
{
    std::string output;
    int exitCode;
};

// Runs gravlund on the bundled base folder, from an absolute scratch folder that also holds
// its home path, so that nothing lands where the tests were started.
static run_result_t RunEngine(const std::string &home, const std::string &arguments)
{
    std::string where = TestScratch_Path(home);
    // The && chain stops the engine from starting in the wrong folder when mkdir or cd fails.
    // Standard input is /dev/null, so a read finds the end at once and cannot wait for a terminal.
    std::string command = "mkdir -p '" + where + "' && cd '" + where +
                          "' && " KR_BINARY_DIR "/bin/gravlund +set fs_basepath " KR_SOURCE_DIR
                          "/samples/base +set fs_homepath '" +
                          where + "/home' +set net_noudp 1 " + arguments + " 2>&1 < /dev/null";
    // The -1 remains if popen fails, so such a run cannot pass as exit code 0 or 1.
    run_result_t result{"", -1};
    FILE *pipe = popen(command.c_str(), "r");
    if (!pipe)
        return result;
    char chunk[4096];
    size_t got;
    // The pipe is drained before pclose, which would otherwise close it under a child still
    // writing.
    while ((got = fread(chunk, 1, sizeof(chunk), pipe)) > 0)
        result.output.append(chunk, got);
    int status = pclose(pipe);
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

TEST(Gravlund, DedicatedStartRunsAndQuits)
{
    run_result_t run = RunEngine("home-start", "+set dedicated 1 +set developer 1 +quit");
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_THAT(run.output, ::testing::StartsWith("Oxb3 1.35gvl linux-x86_64 Jun 12 2010\n"));
    EXPECT_THAT(run.output, ::testing::HasSubstr("default.cfg executed"));
    EXPECT_THAT(run.output, ::testing::HasSubstr("...detecting CPU, found "));
    EXPECT_THAT(run.output, ::testing::Not(::testing::HasSubstr("Unknown command"))); // clean configs
    EXPECT_THAT(run.output, ::testing::HasSubstr("--- Common Initialization Complete ---\n"));
    EXPECT_THAT(run.output,
                ::testing::HasSubstr("Working directory: " + TestScratch_Path("home-start") + "\n"));
}

TEST(Gravlund, UnknownCommandDoesNotStopTheEngine)
{
    run_result_t run = RunEngine("home-unknown", "+set dedicated 1 +nosuchcommand +echo still-running +quit");
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_THAT(run.output, ::testing::HasSubstr("Unknown command \"nosuchcommand\"\n"));
    EXPECT_THAT(run.output, ::testing::HasSubstr("still-running"));
}

TEST(Gravlund, DropErrorAbandonsOnlyItsFrame)
{
    run_result_t run =
        RunEngine("home-drop", "+set dedicated 1 +set developer 1 +error drop +echo after-drop +quit");
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_THAT(run.output, ::testing::HasSubstr("ERROR: Testing drop error\n"));
    EXPECT_THAT(run.output, ::testing::HasSubstr("after-drop"));
}

TEST(Gravlund, FatalErrorEndsWithExitCodeOne)
{
    // There is no +quit here: the error itself has to end the run, before the echo.
    run_result_t run = RunEngine("home-fatal", "+set dedicated 1 +set developer 1 +error +echo never");
    EXPECT_EQ(run.exitCode, 1) << run.output;
    EXPECT_THAT(run.output, ::testing::HasSubstr("Testing fatal error"));
    EXPECT_THAT(run.output, ::testing::Not(::testing::HasSubstr("never")));
}

TEST(Gravlund, DeveloperCommandsNeedDeveloper)
{
    // The same +error ends the run with code 1 when developer is set; here +quit is reached.
    run_result_t run = RunEngine("home-nodev", "+set dedicated 1 +error +quit");
    EXPECT_EQ(run.exitCode, 0) << run.output;
}
