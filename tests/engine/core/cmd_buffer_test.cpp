// Command buffer and command table: tokenising, line splitting, wait, limits, dispatch and
// the built-in commands that need no files.
#include "engine/core/cmd.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/core/cvar.h"
#include "tests/engine/core/cvar_test_env.h"

// Drives the command code with text and compares what reaches a recording command, or what is
// printed, with exact expectations. Text goes in through Cbuf_AddText, Cbuf_InsertText or
// Cbuf_ExecuteText and is split into lines when the buffer runs; Cmd_RunLine and the tokenizer
// calls skip the buffer. The test command t_rec appends its arguments to this shared list, so a
// test that checks several runs clears it in between.
static std::vector<std::vector<std::string>> recorded;

// "t_rec": records its arguments after the name.
static void RecordArgs_f()
{
    std::vector<std::string> args;
    for (int i = 1; i < Cmd_ArgCount(); i++)
        args.push_back(Cmd_ArgAt(i));
    recorded.push_back(args);
}

// Copies the whole argument table, the name at index 0 included, whereas RecordArgs_f leaves the
// name out.
static std::vector<std::string> Tokens()
{
    std::vector<std::string> out;
    for (int i = 0; i < Cmd_ArgCount(); i++)
        out.push_back(Cmd_ArgAt(i));
    return out;
}

class CmdTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        CoreTest_ResetCommandsAndCvars();
        Cmd_AddCommand("t_rec", RecordArgs_f);
        // The list is static and outlives a test, so leftovers would otherwise show up in the next
        // comparison.
        recorded.clear();
    }
    void TearDown() override
    {
        Cmd_UnregisterCommand("t_rec");
    }
};

TEST_F(CmdTest, TokenizerCases)
{
    using V = std::vector<std::string>;
    // Honoured quotes vanish, may hold blanks and comment marks, and make an empty argument from
    // an empty pair. Kept quotes are ordinary characters, so blanks and comments inside them still
    // count: \"a // b\" c gives two arguments in the first mode but only the opening quote and a
    // in the second.
    struct
    {
        const char *text;
        V honoured; // Cmd_Tokenize
        V kept;     // Cmd_TokenizeKeepQuotes
    } cases[] = {
        {"set a \"b c\"", {"set", "a", "b c"}, {"set", "a", "\"b", "c\""}},
        {"a//comment", {"a"}, {"a"}},
        {"a // comment", {"a"}, {"a"}},
        {"a /* x */ b", {"a", "b"}, {"a", "b"}},
        {"a/* x */b", {"a", "b"}, {"a", "b"}},
        {"a /* unterminated", {"a"}, {"a"}},
        {"\"open quote", {"open quote"}, {"\"open", "quote"}},
        {"a\"b\"c", {"a", "b", "c"}, {"a\"b\"c"}},
        {"\"\" x", {"", "x"}, {"\"\"", "x"}},
        {"\"a // b\" c", {"a // b", "c"}, {"\"a"}},
        {"a/b \t\x01 c", {"a/b", "c"}, {"a/b", "c"}},
        {"x\x80y z", {"x\x80y", "z"}, {"x\x80y", "z"}}, // high bytes are not blanks
        {"   ", {}, {}},
        {"", {}, {}},
    };
    for (const auto &c : cases)
    {
        Cmd_Tokenize(c.text);
        EXPECT_EQ(Tokens(), c.honoured) << c.text;
        // The whole line stays as it was given, with the quotes and comments that the arguments
        // have lost.
        EXPECT_STREQ(Cmd_WholeLine(), c.text);
        Cmd_TokenizeKeepQuotes(c.text);
        EXPECT_EQ(Tokens(), c.kept) << c.text;
    }
    Cmd_Tokenize(nullptr);
    EXPECT_EQ(Cmd_ArgCount(), 0);
}

TEST_F(CmdTest, ArgumentAccessAndJoins)
{
    Cmd_Tokenize("cmd one two three");
    // With four arguments the valid indexes are 0 to 3. Either side of them the answer is an empty
    // string and not null, so it can be used as text unchecked.
    EXPECT_STREQ(Cmd_ArgAt(-1), "");
    EXPECT_STREQ(Cmd_ArgAt(4), "");
    EXPECT_STREQ(Cmd_ArgsAfterName(), "one two three");
    EXPECT_STREQ(Cmd_JoinArgsFrom(2), "two three");
    // A negative start counts as 0, so the join includes the command name.
    EXPECT_STREQ(Cmd_JoinArgsFrom(-5), "cmd one two three");
    EXPECT_STREQ(Cmd_JoinArgsFrom(4), "");
    char small[4];
    // Four bytes hold three characters and the terminator, so copies are cut instead of
    // overrunning.
    Cmd_CopyArg(3, small, sizeof(small));
    EXPECT_STREQ(small, "thr");
    Cmd_CopyArgsAfterName(small, sizeof(small));
    EXPECT_STREQ(small, "one");
}

TEST_F(CmdTest, TokenizerLimits)
{
    // at most 1024 arguments
    std::string many;
    for (int i = 0; i < 1100; i++)
        many += "a ";
    Cmd_Tokenize(many.c_str());
    EXPECT_EQ(Cmd_ArgCount(), MAX_STRING_TOKENS);

    // the token area holds 9216 bytes with terminators; a partial argument is dropped
    std::string two = std::string(5000, 'x') + " " + std::string(5000, 'y');
    Cmd_Tokenize(two.c_str());
    ASSERT_EQ(Cmd_ArgCount(), 1);
    EXPECT_EQ(std::string(Cmd_ArgAt(0)), std::string(5000, 'x'));
    EXPECT_EQ(std::string(Cmd_WholeLine()).size(), (size_t)MAX_WHOLE_LINE - 1);

    // joins are cut at 8191 characters
    std::string wide = "c";
    for (int i = 0; i < 5; i++)
        wide += " " + std::string(1700, 'a' + i);
    // The arguments take 2 + 5 * 1701 = 8507 bytes and all fit the token area. Joined they make 5
    // * 1700 + 4 blanks = 8504 characters, so only the join's own limit is met here.
    Cmd_Tokenize(wide.c_str());
    EXPECT_EQ(std::string(Cmd_ArgsAfterName()).size(), (size_t)MAX_WHOLE_LINE - 1);
}

TEST_F(CmdTest, BufferSplitsLines)
{
    using R = std::vector<std::vector<std::string>>;
    // Lines are split before they are tokenised: a ';' outside quotes ends the line even within a
    // // comment, so the command after it still runs. The end of the buffer ends a line too, and
    // empty lines run nothing.
    struct
    {
        const char *text;
        R expected;
    } cases[] = {
        {"t_rec a;t_rec b", {{"a"}, {"b"}}},
        {"t_rec \"a;b\"", {{"a;b"}}},
        {"t_rec \"x ; y\" ; t_rec z", {{"x ; y"}, {"z"}}}, // a bind's quoted ';' stays in its line
        {"t_rec a\nt_rec b\rt_rec c", {{"a"}, {"b"}, {"c"}}},
        {"t_rec last", {{"last"}}}, // no terminator
        {";;\n\nt_rec x;", {{"x"}}},
        {"T_REC upper", {{"upper"}}},             // dispatch ignores case
        {"t_rec a // x;t_rec b", {{"a"}, {"b"}}}, // a comment ends its line, not the buffer
        {"t_rec a /* x */ b\nt_rec c", {{"a", "b"}, {"c"}}},
    };
    for (const auto &c : cases)
    {
        recorded.clear();
        Cbuf_AddText(c.text);
        Cbuf_RunBuffer();
        EXPECT_EQ(recorded, c.expected) << c.text;
    }
}

TEST_F(CmdTest, WaitHoldsTheBufferBack)
{
    Cbuf_AddText("wait;t_rec a\n");
    // The run that meets the wait stops there and keeps the rest for the next run.
    Cbuf_RunBuffer();
    EXPECT_TRUE(recorded.empty());
    Cbuf_RunBuffer();
    EXPECT_EQ(recorded.size(), 1u);

    recorded.clear();
    Cbuf_AddText("wait 3;t_rec b\n");
    // The run that reads the wait is the first of the three held back, so t_rec runs on the
    // fourth.
    for (int frame = 0; frame < 3; frame++)
    {
        Cbuf_RunBuffer();
        EXPECT_TRUE(recorded.empty()) << frame;
    }
    Cbuf_RunBuffer();
    EXPECT_EQ(recorded.size(), 1u);
}

TEST_F(CmdTest, OverLongLineIsCutAndItsRestDiscarded)
{
    // The rest of a cut line must not run: here it would hold a command that sat in quotes.
    std::string line = "t_rec \"" + std::string(1030, 'x') + ";t_rec injected\"\nt_rec after";
    print_capture_t capture;
    Cbuf_AddText(line.c_str());
    Cbuf_RunBuffer();
    std::string printed = capture.Text();
    ASSERT_EQ(recorded.size(), 2u);
    // The line is 7 + 1030 + 16 = 1053 characters long. The cut keeps 1023, of which 7 are the
    // name, the blank and the opening quote, leaving 1016 of the x's. The quote is never closed,
    // and the argument simply ends at the cut.
    EXPECT_EQ(recorded[0][0], std::string(MAX_CMD_LINE - 1 - 7, 'x'));
    EXPECT_EQ(recorded[1], std::vector<std::string>{"after"});
    EXPECT_NE(printed.find("WARNING: command line of 1053 characters cut to 1023, the rest discarded\n"),
              std::string::npos)
        << printed;

    // exactly 1022 characters still run whole
    recorded.clear();
    std::string fits = "t_rec " + std::string(1016, 'y');
    Cbuf_AddText(fits.c_str());
    Cbuf_RunBuffer();
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_EQ(recorded[0][0].size(), 1016u);
}

TEST_F(CmdTest, BufferOverflowDropsTheWholeText)
{
    std::string big(CMD_BUFFER_SIZE - 16, ' '); // one blank line; room for 15 more
    Cbuf_AddText(big.c_str());
    {
        print_capture_t capture;
        // These 16 characters would bring 65520 up to the full 65536, which appending refuses.
        // Nothing is added, not even a part, as the final record shows.
        Cbuf_AddText("t_rec 1234567890");
        EXPECT_EQ(capture.Text(), "Cbuf_AddText: overflow\n");
    }
    {
        print_capture_t capture;
        // Inserting adds a line end, so the same text needs 17 bytes where 16 are left.
        Cbuf_InsertText("t_rec 1234567890");
        EXPECT_EQ(capture.Text(), "Cbuf_InsertText overflowed\n");
    }
    Cbuf_InsertText("t_rec 123456789"); // 15 with its line end fills it exactly
    print_capture_t capture;
    // The inserted line stands first and runs whole. The blanks after it form one overlong line,
    // which brings the warning but runs no command.
    Cbuf_RunBuffer();
    EXPECT_EQ(capture.Text(), "WARNING: command line of 65520 characters cut to 1023, the rest discarded\n");
    EXPECT_EQ(recorded, (std::vector<std::vector<std::string>>{{"123456789"}}));
}

TEST_F(CmdTest, ExecuteTextModes)
{
    // Three modes, three orders: the later insert goes ahead of the appended text, and EXEC_NOW
    // runs its text at once as a single line, so its ';' stays part of an argument.
    Cbuf_ExecuteText(EXEC_APPEND, "t_rec appended\n");
    Cbuf_ExecuteText(EXEC_INSERT, "t_rec inserted");
    Cbuf_ExecuteText(EXEC_NOW, "t_rec now;not split");
    EXPECT_EQ(recorded, (std::vector<std::vector<std::string>>{{"now;not", "split"}}));
    Cbuf_ExecuteText(EXEC_NOW, ""); // runs the buffer
    EXPECT_EQ(recorded,
              (std::vector<std::vector<std::string>>{{"now;not", "split"}, {"inserted"}, {"appended"}}));
    EXPECT_EQ(CoreTest_ErrorText(ERR_FATAL, [] { Cbuf_ExecuteText(7, "x"); }),
              "Cbuf_ExecuteText: bad exec_when");
}

static int secondHandlerCalls;
static void SecondHandler_f()
{
    secondHandlerCalls++;
}

TEST_F(CmdTest, RegistrationRules)
{
    {
        print_capture_t capture;
        Cmd_AddCommand("t_rec", SecondHandler_f);
        Cmd_AddCommand("t_rec", nullptr); // a module's duplicate is silent
        EXPECT_EQ(capture.Text(), "Cmd_AddCommand: t_rec already defined\n");
    }
    // The duplicate registration must leave the first handler in place: the line is recorded and
    // the second handler's count stays 0.
    Cmd_RunLine("t_rec x");
    EXPECT_EQ(secondHandlerCalls, 0);
    EXPECT_EQ(recorded.size(), 1u);

    Cmd_UnregisterCommand("T_REC"); // exact name only
    // Dispatch ignores case but removal does not, so t_rec is still there and records a second
    // line.
    Cmd_RunLine("t_rec y");
    EXPECT_EQ(recorded.size(), 2u);

    // a command without handler (a module's) falls through to the cvars
    Cmd_AddCommand("t_module", nullptr);
    Cvar_Get("t_module", "v", 0);
    print_capture_t capture;
    Cmd_RunLine("t_module");
    EXPECT_EQ(capture.Text(), "\"t_module\" is:\"v^7\" default:\"v^7\"\n");
    // TearDown removes only t_rec, so this command has to be removed here.
    Cmd_UnregisterCommand("t_module");
}

TEST_F(CmdTest, BuiltinsWithoutFiles)
{
    {
        print_capture_t capture;
        Cmd_RunLine("echo a  \"b c\" d");
        // The arguments are printed again with one blank after each, so the double blank and the
        // quotes are gone and a blank remains before the line end.
        EXPECT_EQ(capture.Text(), "a b c d \n");
    }
    {
        print_capture_t capture;
        Cmd_RunLine("cmdlist t_r");
        EXPECT_EQ(capture.Text(), "t_rec\n1 commands\n");
    }

    Cvar_Get("t_press", "t_rec pressed", 0);
    Cvar_Get("t_release", "t_rec released", 0);
    // vstr puts the cvar's text into the buffer instead of running it, so nothing is recorded
    // until Cbuf_RunBuffer.
    Cmd_RunLine("vstr t_press");
    Cmd_RunLine("vstr t_absent"); // only a line end
    Cbuf_RunBuffer();
    EXPECT_EQ(recorded, (std::vector<std::vector<std::string>>{{"pressed"}}));

    recorded.clear();
    {
        print_capture_t capture;
        Cmd_RunLine("+vstr t_press t_release"); // typed, without key number and time
        Cmd_RunLine("vstr");
        EXPECT_EQ(
            capture.Text(),
            "+vstr <variablename1> <variablename2>: execute a variable command on key press and release\n"
            "vstr <variablename> : execute a variable command\n");
    }
    Cmd_RunLine("-vstr t_press t_release 13 100"); // no press remembered: nothing
    Cbuf_RunBuffer();
    EXPECT_TRUE(recorded.empty());
    // The press for key 13 runs the first cvar's text and is remembered, so the release with the
    // same key number now runs the second one. Without that press the same kind of release did
    // nothing above.
    Cmd_RunLine("+vstr t_press t_release 13 100");
    Cbuf_RunBuffer();
    Cmd_RunLine("-vstr t_press t_release 13 120");
    Cbuf_RunBuffer();
    EXPECT_EQ(recorded, (std::vector<std::vector<std::string>>{{"pressed"}, {"released"}}));
}
