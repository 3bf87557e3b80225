// Compiler entry: command lines run as a child process, the general options and the mode dispatch slices.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "compiler/core/modes.h"
#include "compiler/kr3map_modes.h"
#include "compiler/core/output.h"
#include "compiler/core/threads.h"
#include "tests/compiler/support/editor_listener.h"

namespace
{

// Runs the compiler as a child process on whole command lines and checks its exit code, its
// banners and what it streams to a listening editor. The later tests stay in the test process:
// they swap a recorder into a copy of the mode table to see which arguments a mode receives, and
// call the option parser on hand-built vectors. Those tests work through globals such as the
// recorded text, the verbosity and the subdivision count, so they set or clear them before reading
// them back.
bool Has(const std::string &text, const std::string &part)
{
    return text.find(part) != std::string::npos;
}

TEST(Kr3MapCommandLine, ExitCodesAndBanners)
{
    struct row_t
    {
        std::vector<std::string> args;
        const char *expect; // a text the output must hold
        bool started;       // the banners were printed
    };
    // The rows fix where a run stops. An option without its value or a thread count outside 1 to
    // 64 ends the run before the banners, so started is false there. A line holding nothing but
    // valid general options gets through the banners and then fails for want of a map. Both ends
    // of the range are covered: 0 and 65 are refused, 64 is accepted.
    const std::vector<row_t> rows = {
        {{}, "Usage: ", true},
        {{"-v"}, "Usage: ", true},
        {{"-threads", "2", "-v"}, "Usage: ", true},
        {{"-light", "m", "-threads"}, "-threads needs a value\nUsage: ", false},
        {{"m", "-subdivisions"}, "-subdivisions needs a value\nUsage: ", false},
        {{"-v", "-connect"}, "-connect needs a value\nUsage: ", false},
        {{"-threads", "0", "m"}, "-threads 0: the thread count must be 1 to 64", false},
        {{"-threads", "65", "m"}, "-threads 65: the thread count must be 1 to 64", false},
        {{"-threads", "-1", "m"}, "-threads -1: the thread count must be 1 to 64", false},
        {{"-threads", "many", "m"}, "-threads many: the thread count must be 1 to 64", false},
        {{"-threads", "64", "-analyze", "nosuchmap.bsp"}, "64 threads\n", true},
        {{"-info", "nosuchmap.bsp", "-threads", "3"}, "3 threads\n", true},
        {{"-threads", "3", "-vis", "nosuchmap"}, "3 threads\n", true},
        {{"-threads", "3", "-light", "nosuchmap"}, "3 threads\n", true},
        {{"-threads", "3", "-vlight", "nosuchmap"},
         "WARNING: VLight is no longer supported, defaulting to -light -fast instead\n\n",
         true},
        {{"-threads", "3", "-export", "nosuchmap"}, "3 threads\n", true},
        {{"-threads", "3", "-import", "nosuchmap"}, "3 threads\n", true},
        {{"-threads", "3", "-scale", "2", "nosuchmap"}, "3 threads\n", true},
        {{"-threads", "3", "-convert", "nosuchmap"}, "3 threads\n", true},
        {{"-threads", "3", "nosuchmap"}, "3 threads\n", true},
        {{"-threads", "3", "-unknownoption", "nosuchmap"}, "3 threads\n", true},
    };
    std::vector<std::vector<std::string>> runs;
    for (const row_t &row : rows)
        runs.push_back(row.args);
    // The batch is built in row order, so results[i] belongs to rows[i].
    std::vector<child_result_t> results = RunCompilerBatch(runs);
    for (size_t i = 0; i < rows.size(); i++)
    {
        const std::string &out = results[i].output;
        std::string line;
        for (const std::string &a : rows[i].args)
            line += a + " ";
        SCOPED_TRACE(line);
        // rfind with position 0 can match only at the very start, so this is a prefix test. The
        // line must come first even in runs that fail while reading their options.
        EXPECT_EQ(out.rfind("HB21\n", 0), 0u) << out;
        EXPECT_TRUE(Has(out, rows[i].expect)) << out;
        // command-line faults are fatal with exit code 1; a mode on a missing map fails in its own way
        bool commandLineFault = strstr(rows[i].expect, "Usage: ") || strstr(rows[i].expect, "thread count");
        if (commandLineFault)
        {
            EXPECT_EQ(results[i].exitCode, 1) << out;
            EXPECT_TRUE(Has(out, "************ ERROR ************\n")) << out;
        }
        else
            EXPECT_NE(results[i].exitCode, 0) << out;
        // The searched text begins with the end of the thread count line, so it also pins the
        // order: the count comes directly before the two banner lines. Comparing with started
        // checks absence as well as presence.
        EXPECT_EQ(Has(out, " threads\nKr3Map (pelko) - vHB21\nBased on kr3map vHB20\n"), rows[i].started)
            << out;
    }
}

TEST(Kr3MapCommandLine, GeneralOptionsCountWhereverTheyStand)
{
    // The same options stand once before the mode and once after the map name. Whole outputs are
    // compared, so an option that took effect later in one order would show up as a difference.
    std::vector<child_result_t> results = RunCompilerBatch(
        {{"-v", "-threads", "2", "-light", "mymap"}, {"-light", "mymap", "-threads", "2", "-v"}});
    EXPECT_EQ(results[0].exitCode, results[1].exitCode);
    EXPECT_EQ(results[0].output, results[1].output);
    EXPECT_TRUE(Has(results[0].output, "2 threads\n")) << results[0].output;
    EXPECT_TRUE(Has(results[0].output, "--- InitPaths ---\n")) << results[0].output; // verbose output is on
}

TEST(Kr3MapCommandLine, TheEditorGetsTheFeedbackButNeverTheFirstBanner)
{
    editor_listener_t editor;
    ASSERT_TRUE(editor.Start());
    // No mode or map is given, so the child connects, prints its banners, and ends with the usage
    // error. That one short run covers the opening, normal messages, an error and the disconnect.
    child_result_t r = RunCompiler({"-threads", "1", "-connect", editor.Address()});
    std::vector<std::string> payloads = editor.Finish();
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.output.rfind("HB21\n", 0), 0u) << r.output;
    // This has to be fatal to the test, because the checks below index the first two payloads and
    // the last one.
    ASSERT_GE(payloads.size(), 4u);
    EXPECT_EQ(payloads[0], std::string("<?xml version=\"1.0\"?><kr3map_feedback version=\"1\">") + '\0');
    std::string all;
    for (const std::string &p : payloads)
        all += p;
    // The surrounding > and < matter: the later banner also ends in HB21 and a newline, but has a
    // v in front, so it doesn't match here.
    EXPECT_FALSE(Has(all, ">HB21\n<"));
    EXPECT_TRUE(Has(payloads[1], "<message level=\"1\">1 threads\n</message>")) << payloads[1];
    EXPECT_TRUE(Has(all, "<message level=\"1\">1 threads\n</message>")) << all;
    EXPECT_TRUE(Has(all, "<message level=\"1\">Kr3Map (pelko) - vHB21\n</message>")) << all;
    EXPECT_TRUE(Has(all, "<message level=\"3\">************ ERROR ************\nUsage: ")) << all;
    EXPECT_TRUE(Has(payloads.back(), "<message level=\"1\">Disconnecting\n</message>")) << payloads.back();
}

// Records what a mode entry received.
std::string received;

// Writes the argument count and then each argument into the shared string, so {"-light", "m"}
// becomes "2: -light m". The return value 7 lets the caller check that the dispatcher hands back
// the result of the entry.
int Record(int argc, char **argv)
{
    received = std::to_string(argc) + ":";
    for (int i = 0; i < argc; i++)
        received += std::string(" ") + argv[i];
    return 7;
}

TEST(Kr3MapModes, EachModeGetsItsSliceOfTheVector)
{
    // the program's table of modes, with recorders in place of the stage entries
    std::vector<compile_mode_t> table;
    // The table ends with a row whose word is null. That row is copied before the loop stops,
    // because its entry serves command lines that name no mode and needs the recorder too.
    for (const compile_mode_t *row = kr3mapModes;; row++)
    {
        table.push_back(*row);
        table.back().entry = Record;
        if (!row->word)
            break;
    }
    struct row_t
    {
        std::vector<const char *> args;
        const char *expected;
    };
    // Most modes lose the program name but keep their own word. The exceptions are -info, which
    // loses both, and -vlight, which keeps the program name and has its word replaced by -fast.
    // Without a matching word the vector arrives whole.
    const row_t rows[] = {
        {{"kr3map", "-analyze", "-lumpswap", "a.bsp"}, "3: -analyze -lumpswap a.bsp"},
        {{"kr3map", "-info", "a.bsp", "b.bsp"}, "2: a.bsp b.bsp"},
        {{"kr3map", "-vis", "-fast", "m"}, "3: -vis -fast m"},
        {{"kr3map", "-light", "m"}, "2: -light m"},
        {{"kr3map", "-vlight", "-extra", "m"}, "4: kr3map -fast -extra m"},
        {{"kr3map", "-export", "m"}, "2: -export m"},
        {{"kr3map", "-import", "m"}, "2: -import m"},
        {{"kr3map", "-scale", "0.5", "m"}, "3: -scale 0.5 m"},
        {{"kr3map", "-convert", "-format", "ase", "m"}, "4: -convert -format ase m"},
        {{"kr3map", "-meta", "m"}, "3: kr3map -meta m"},
        {{"kr3map", "m"}, "2: kr3map m"},
        {{"kr3map", "-LIGHT", "m"}, "3: kr3map -LIGHT m"}, // words compare case-sensitively
    };
    // The capture spans all rows, so the comparison after the loop also proves that only the
    // -vlight row prints anything.
    testing::internal::CaptureStdout();
    for (const row_t &row : rows)
    {
        std::vector<char *> argv;
        for (const char *a : row.args)
            argv.push_back(const_cast<char *>(a));
        argv.push_back(nullptr);
        // Cleared so that a row whose entry is never called can't be judged on the text of the row
        // before.
        received.clear();
        EXPECT_EQ(RunCompileMode(table.data(), static_cast<int>(row.args.size()), argv.data()), 7);
        EXPECT_EQ(received, row.expected);
    }
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "WARNING: VLight is no longer supported, defaulting to -light -fast instead\n\n");
}

TEST(Kr3MapModes, GeneralOptionsAreTakenOutOfTheVector)
{
    // The last argument, -vx, begins like -v but must survive, which shows that options are
    // matched as whole words.
    const char *args[] = {"kr3map", "-light", "-v",       "m",  "-subdivisions",
                          "0",      "-force", "-threads", "48", "-vx"};
    char *argv[11];
    for (int i = 0; i < 10; i++)
        argv[i] = const_cast<char *>(args[i]);
    argv[10] = nullptr;
    verbose = force = 0;
    ParseGeneralOptions(10, argv);
    EXPECT_EQ(verbose, 1);
    EXPECT_EQ(force, 1);
    EXPECT_EQ(patchSubdivisions, 1);
    EXPECT_EQ(numThreads, 48); // taken as given, unlike an automatic count of 48
    // Options and their values are nulled in place and the rest keep their index. Here
    // -subdivisions with its 0 and -threads with its 48 take two slots each, so slots 2 and 4 to 8
    // become null.
    const bool removed[] = {false, false, true, false, true, true, true, true, true, false};
    for (int i = 0; i < 10; i++)
        EXPECT_EQ(argv[i] == nullptr, removed[i]) << i;

    // A value that starts with a minus sign is still taken as the value of the option, and -4 is
    // raised to 1 just as 0 was above. The 12 that follows passes unchanged.
    char minus4[] = "-4", sub[] = "-subdivisions", prog[] = "kr3map";
    char *again[] = {prog, sub, minus4, nullptr};
    ParseGeneralOptions(3, again);
    EXPECT_EQ(patchSubdivisions, 1);
    char twelve[] = "12";
    char *more[] = {prog, sub, twelve, nullptr};
    ParseGeneralOptions(3, more);
    EXPECT_EQ(patchSubdivisions, 12);
    // The verbosity is a global, so it is put back for tests that run later in this process.
    verbose = 0;
}

} // namespace
