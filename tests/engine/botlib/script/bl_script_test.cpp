// Script lexer and precompiler, read through the source handles the modules use.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tests/engine/botlib/botlib_test_env.h"

// Feeds short script texts to the lexer and precompiler and compares the tokens that come back.
// Each text is stored as a fake file, opened as a source handle, read until a read gives 0, and
// released again, which matters because only 63 handles can be open at once. Tokens turns the
// whole stream into one string, while First returns just the first token with its values. The end
// of the text and a failed read both give 0, so the tests on errors also look for the printed
// message.
class BotScriptTest : public BotLibTest
{
  protected:
    // Opens a source on text written as name; 0 when it cannot be opened.
    int Open(const std::string &text, const std::string &name = "script.c")
    {
        BotFake_PutFile(name, text);
        return bl->PC_AcquireSourceHandle(name.c_str());
    }
    // Every token of the text, each as "type:text", separated by blanks; "!" marks a failed read.
    std::string Tokens(const std::string &text)
    {
        int handle = Open(text);
        EXPECT_NE(handle, 0);
        std::string out;
        pc_handle_token_t token;
        while (true)
        {
            int ok = bl->PC_TokenFromHandle(handle, &token);
            if (!ok)
                break;
            if (!out.empty())
                out += " ";
            out += std::to_string(token.type) + ":" + token.text;
        }
        bl->PC_ReleaseSourceHandle(handle);
        return out;
    }
    pc_handle_token_t First(const std::string &text)
    {
        int handle = Open(text);
        pc_handle_token_t token;
        // Gives the token known contents even if the read fails without writing to it.
        memset(&token, 0, sizeof token);
        bl->PC_TokenFromHandle(handle, &token);
        bl->PC_ReleaseSourceHandle(handle);
        return token;
    }
};

TEST_F(BotScriptTest, TokensOfTheLexer)
{
    const struct
    {
        const char *text;
        // For numbers the subtype is a set of flag bits. For names and strings it is a length,
        // with a string's quotes counted: name_1 gives 6, and a, tab and b in quotes give 5.
        int type, subtype;
        // Held in signed 32 bits, so 4294967295 reads as -1. The whole part of 4294967296.5 stops
        // at that same largest unsigned value.
        int32_t intvalue;
        // Integers fill this value too: 0x1F gives 31 in both.
        float floatvalue;
        // The suffixes u and lu are left out of the text. Strings lose their quotes and have their
        // escapes resolved, while a character in single quotes keeps its quotes.
        const char *tokentext;
    } cases[] = {
        {">>=", 5, 1, 0, 0, ">>="},
        {"0x1F", 3, 0x100 | 0x1000, 31, 31, "0x1F"},
        {"017", 3, 0x200 | 0x1000, 15, 15, "017"},
        {"019", 3, 0x8 | 0x1000, 19, 19, "019"},
        {"0b101", 3, 0x400 | 0x1000, 5, 5, "0b101"},
        {"10u", 3, 0x8 | 0x4000 | 0x1000, 10, 10, "10"},
        {"1.5f", 3, 0x8 | 0x800, 1, 1.5f, "1.5"},
        {"0.5", 3, 0x200 | 0x800, 0, 0.5f, "0.5"},
        {"1.", 3, 0x8 | 0x800, 1, 1, "1."},
        {"4294967295", 3, 0x8 | 0x1000, -1, 4294967295.0f, "4294967295"},
        {"10lu", 3, 0x8 | 0x2000 | 0x4000 | 0x1000, 10, 10, "10"},
        {"name_1", 4, 6, 0, 0, "name_1"},
        {"4294967296.5", 3, 0x8 | 0x800, -1, 4294967296.5f, "4294967296.5"}, // saturates
        {"'a'", 2, 3, 0, 0, "'a'"},
        {"\"a\\tb\"", 1, 5, 0, 0, "a\tb"},
        {"\"\\x41\\101\"", 1, 4, 0, 0, "Ae"}, // \101 is decimal
    };
    for (const auto &c : cases)
    {
        pc_handle_token_t t = First(c.text);
        EXPECT_EQ(t.type, c.type) << c.text;
        EXPECT_EQ(t.subtype, c.subtype) << c.text;
        EXPECT_EQ(t.intValue, c.intvalue) << c.text;
        EXPECT_FLOAT_EQ(t.floatValue, c.floatvalue) << c.text;
        EXPECT_STREQ(t.text, c.tokentext) << c.text;
    }
}

TEST_F(BotScriptTest, TokenStreams)
{
    const struct
    {
        // The sign in -5 is a token of its own, and the f after 1.5 is read as a name, not as a
        // suffix. The byte 0xE9 ends the name before it and gives no token. A blank inside >>=
        // splits it in two.
        const char *text;
        const char *tokens;
    } cases[] = {
        {">> =", "5:>> 5:="},
        {"-5", "5:- 3:5"},
        {"1.5f", "3:1.5 4:f"},
        {"a\xE9"
         "b",
         "4:a 4:b"},
        {"\"one\" /* c */\n\"two\"", "1:onetwo"}, // joined strings
        {"a // comment\nb", "4:a 4:b"},
        {"x.y", "4:x 5:. 4:y"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(Tokens(c.text), c.tokens) << c.text;
}

TEST_F(BotScriptTest, LexerErrorsEndTheRead)
{
    const struct
    {
        const char *text;
        const char *message;
    } cases[] = {
        {"\"abc", "missing trailing quote"},
        {"\"ab\ncd\"", "newline inside string \"ab"},
        {"@", "can't read token"},
        {"\"a\\qb\"", "unknown escape char"},
        {"\"\\x1FFFFFFFFFFFFF\"", "too large value in escape character"},
    };
    for (const auto &c : cases)
    {
        // Prints pile up in the fake, so without this a message from an earlier case could satisfy
        // the check.
        botfake.prints.clear();
        Tokens(c.text);
        EXPECT_TRUE(BotFake_Printed(c.message)) << c.text << "\n" << BotFake_PrintText();
        EXPECT_TRUE(BotFake_Printed("file script.c, line ")) << c.text;
    }
    // After an unknown escape the string reads on with a zero byte and the letter.
    int handle = Open("\"a\\qb\"");
    pc_handle_token_t t;
    // The message about the escape does not fail this read: the string still comes back as a
    // token.
    EXPECT_EQ(bl->PC_TokenFromHandle(handle, &t), 1);
    // This comparison ends at the zero byte and sees only the a, which is why the next check
    // searches the raw bytes.
    EXPECT_STREQ(t.text, "a");
    EXPECT_NE(memmem(t.text, 8, "qb", 2), nullptr); // the zero byte, then the letter read again
    bl->PC_ReleaseSourceHandle(handle);
}

// Values of the precompiler's evaluation: #eval pushes the result (a "-" first when negative).
TEST_F(BotScriptTest, EvaluationValues)
{
    const struct
    {
        // Integers wrap in 32 bits, so dividing the smallest value by -1 gives that value again.
        // Its size, 2147483648, is pushed after the minus. Strings join across a directive between
        // them, but a string in a skipped block takes no part.
        const char *directive;
        // #evalfloat and $evalfloat write two decimals, so 7 / 2 gives 3.50. The $ forms stand
        // inside a line, and the tokens after them are read on as usual.
        const char *tokens;
    } cases[] = {
        {"#eval 7 / 2", "3:3"},
        {"#evalfloat 7 / 2", "3:3.50"},
        {"#eval 2 - 5", "5:- 3:3"},
        {"#eval 1 ? 2 : 3", "3:2"},
        {"#eval 0 ? 2 : 3", "3:3"},
        {"#eval (1 + 2) * 3", "3:9"},
        {"#eval 1 + 2 * 3", "3:7"},
        {"#eval !0 + ~0", "3:0"},
        {"#eval 1 << 4 | 1", "3:17"},
        {"#eval -2147483647 - 1", "5:- 3:2147483648"},
        {"#eval (-2147483647 - 1) / -1", "5:- 3:2147483648"}, // no trap
        {"#eval (-2147483647 - 1) % -1", "3:0"},
        {"#eval 2147483647 + 1", "5:- 3:2147483648"}, // wraps in 32 bits
        {"#eval 10 % 3 == 1 && 2 > 1", "3:1"},
        {"#define A 4\n#eval A * A", "3:16"},
        {"#define A\n#eval defined A && !defined(B)", "3:1"},
        {"$evalint(3 * (2 + 1)) x", "3:9 4:x"},
        {"$evalfloat(1 / 4)", "3:0.25"},
        {"#if 1 ? 2 : 3\na\n#endif", "4:a"},
        {"#if 0\na\n#elif 1\nb\n#else\nc\n#endif", "4:b"},
        {"#ifdef X\na\n#else\nb\n#endif", "4:b"},
        {"#if 0\n#if 1\na\n#endif\n#else\nc\n#endif", "4:c"},
        {"#if 0\n\"a\"\n#endif\n\"b\"", "1:b"},
        {"\"a\"\n#define E\n\"b\"", "1:ab"},
        {"#define S \"s\"\nS S S x", "1:sss 4:x"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(Tokens(c.directive), c.tokens) << c.directive << "\n" << BotFake_PrintText();
}

TEST_F(BotScriptTest, EvaluationErrors)
{
    const struct
    {
        // #error is reported even inside a block that #if 0 skips. #ifdef needs its name on the
        // same line, so the word on a later line does not serve as one.
        const char *directive;
        // The messages are matched in the library's own spelling, so a change to one has to be
        // made in both places.
        const char *message;
    } cases[] = {
        {"#if 1 / 0\n#endif", "divide by zero in #if/#elif"},
        {"#if 2 ++ 3\n#endif", "++ or -- used in #if/#elif"},
        {"#if 1 +\n#endif", "trailing operator in #if/#elif"},
        {"#if (1\n#endif", "too many ( in #if/#elif"},
        {"#if 1)\n#endif", "too many ) in #if/#elsif"},
        {"#if 1 = 1\n#endif", "invalid operator = in #if/#elif"},
        {"#evalfloat 1 % 2", "illigal operator % on floating point operands"},
        {"#if 1 2\n#endif", "syntax error in #if/#elif"},
        {"#if 1 * / 2\n#endif", "operator / after operator in #if/#elif"},
        {"#if 1 !\n#endif", "! or ~ after value in #if/#elif"},
        {"#if\n#endif", "no value after #if/#elif"},
        {"#if X\n#endif", "can't evaluate X, not defined"},
        {"#if 1 : 2\n#endif", ": without ? in #if/#elif"},
        {"#if 0\n#error stop\n#endif", "#error directive: stop"},
        {"#else", "misplaced #else"},
        {"#endif", "misplaced #endif"},
        {"#line 3", "#line directive not supported"},
        {"#foo", "unknown precompiler directive foo"},
        {"#define 5", "expected name after #define, found 5"},
        {"#undef \"u\"", "expected name, found \"u\""},
        {"#ifdef\n", "#ifdef without name"},
        {"#define A(#define A\n", "invalid define parameter"}, // never runs the inner directive
    };
    for (const auto &c : cases)
    {
        botfake.prints.clear();
        // The word after the directive must not come back: a directive that fails ends the stream.
        EXPECT_EQ(Tokens(std::string(c.directive) + "\nafter"), "") << c.directive;
        EXPECT_TRUE(BotFake_Printed(c.message)) << c.directive << "\n" << BotFake_PrintText();
    }
}

// The integer part agrees with the GNU C preprocessor where both are defined.
TEST_F(BotScriptTest, IntegerResultsAgreeWithGnuCpp)
{
    const char *expressions[] = {"7 / 2",      "-7 / 2",        "-7 % 3",      "1 << 30 >> 29",
                                 "3 > 2 == 1", "5 & 3 ^ 6 | 8", "!5 + ~5 * 2", "(2 + 3) * -4",
                                 "0 ? 5 : 6",  "100 - 3 - 2"};
    // Where the two differ on purpose: nested "?" fails here, cpp computes in 64 bits.
    for (const char *e : expressions)
    {
        // the library's result as text, sign in front
        std::string tokens = Tokens(std::string("#eval ") + e);
        // The shortest good result is "3:" and one digit. Anything shorter would make the cutting
        // below fail or give an empty value.
        ASSERT_GE(tokens.size(), 3u) << e << BotFake_PrintText();
        std::string value =
            tokens.rfind("5:- ", 0) == 0 ? std::string("-").append(tokens.substr(6)) : tokens.substr(2);
        // Both sides stand in parentheses, so an expression with a weak operator such as ?: or |
        // is still compared as a whole.
        std::string program = std::string("#if (") + e + ") == (" + value + ")\nyes\n#else\nno\n#endif\n";
        // The single quotes keep the shell from acting on characters such as * and <, so an
        // expression must not hold a single quote itself. The '%s' keeps a % in it from being
        // taken as a format. Errors of cpp go into the same output and show up in the failure
        // text.
        FILE *pipe = popen(("printf '%s' '" + program + "' | cpp -P - 2>&1").c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        // Zero-filled and read one byte short, so the text is terminated whatever cpp prints.
        char out[256] = {};
        fread(out, 1, sizeof out - 1, pipe);
        pclose(pipe);
        EXPECT_NE(std::string(out).find("yes"), std::string::npos) << e << " gave " << value << ": " << out;
    }
}

TEST_F(BotScriptTest, Macros)
{
    const struct
    {
        // A comma inside inner parentheses does not split an argument. # joins the tokens without
        // their blanks, so a + b becomes "a+b". A macro that names itself drops that name, which
        // leaves only b of "A b". A blank before the parenthesis still makes a call.
        const char *text;
        const char *tokens;
    } cases[] = {
        {"#define F(x) [x]\nF((a, b))", "5:[ 5:( 4:a 5:, 4:b 5:) 5:]"},
        {"#define S(x) #x\nS(a + b)", "1:a+b"},
        {"#define P(a, b) a ## b\nP(foo, 12)", "4:foo12"},
        {"#define P(a, b) a ## b\nP(\"x\", \"y\")", "1:xy"},
        {"#define A 1\n#define A 2\nA", "3:2"},
        {"#define A 1\n#undef A\nA", "4:A"},
        {"#define E\nE x", "4:x"},
        {"#define A A b\nA", "4:b"},
        {"#define F(x) x\nF (1)", "3:1"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(Tokens(c.text), c.tokens) << c.text << "\n" << BotFake_PrintText();
    botfake.prints.clear();
    // The later definition wins, as the table above shows, but it is also reported.
    Tokens("#define A 1\n#define A 2\n");
    EXPECT_TRUE(BotFake_Printed("redefinition of A"));
}

TEST_F(BotScriptTest, ALongRunOfJoinedStringsReadsWithoutDeepRecursion)
{
    std::string text = "#define S \"\"\n";
    // Each S expands to an empty string that joins the one before it. A reader that called itself
    // once per string would go 200000 levels deep. The result is a single string token with no
    // text.
    for (int i = 0; i < 200000; i++)
        text += "S ";
    EXPECT_EQ(Tokens(text), "1:");
}

TEST_F(BotScriptTest, StringsHoldingZeroBytesJoinByTheirLength)
{
    pc_handle_token_t t = First("#define Z \"\\0\"\nZ Z \"x\"");
    EXPECT_EQ(t.type, 1);
    EXPECT_EQ(t.subtype, 5); // quote, two zero bytes, x, quote
    // Compared by length, since a plain string comparison would stop at the first byte. The fourth
    // byte is the terminator.
    EXPECT_EQ(std::string(t.text, 4), std::string("\0\0x\0", 4));
}

TEST_F(BotScriptTest, EndlessMacroExpansionFailsTheRead)
{
    // These cycles pass through other names, unlike a macro that names itself, and would go on for
    // ever. The second also doubles its tokens at each step. The third shows that a skipped block
    // before the cycle does not hide it.
    const char *cases[] = {"#define a b\n#define b a\na", "#define a b b\n#define b a a\na",
                           "#if 0\n#endif\n#define x y\n#define y z\n#define z x\nx"};
    for (const char *text : cases)
    {
        botfake.prints.clear();
        EXPECT_EQ(Tokens(text), "") << text;
        EXPECT_TRUE(BotFake_Printed("recursive expansion of define")) << text << BotFake_PrintText();
    }
}

TEST_F(BotScriptTest, Includes)
{
    // The #ifdef is left open on purpose. The end of the included file closes it with a message,
    // and reading goes on in the file that included it.
    BotFake_PutFile("inc/part.h", "#ifdef Q\nfrominclude\n");
    BotFake_PutFile("inc/self.h", "#include \"inc/self.h\"\nself");
    BotFake_PutFile("secret.txt", "secret");
    EXPECT_EQ(Tokens("#define Q\n#include \"inc/part.h\"\nafter"), "4:frominclude 4:after");
    EXPECT_TRUE(BotFake_Printed("missing #endif"));
    // Q was defined in the source before and is unknown to this one, so the part is skipped. The
    // open block does not swallow the word after the include.
    EXPECT_EQ(Tokens("#include <inc/part.h>\nafter"), "4:after");
    botfake.prints.clear();
    // The inner include is dropped with a message and the rest of the file is read once; the
    // source does not fail.
    EXPECT_EQ(Tokens("#include \"inc/self.h\"\nafter"), "4:self 4:after");
    EXPECT_TRUE(BotFake_Printed("inc/self.h recursively included"));

    // Climbing with .. is refused with either slash and also from inside a folder, as are paths
    // from the root or a drive. The backslash is doubled twice because the script's own string
    // rules halve it again.
    const char *refused[] = {"#include \"../secret.txt\"", "#include \"inc/../../secret.txt\"",
                             "#include \"..\\\\secret.txt\"", "#include \"/etc/passwd\"",
                             "#include \"c:/x\""};
    for (const char *text : refused)
    {
        botfake.prints.clear();
        EXPECT_EQ(Tokens(text), "") << text;
        EXPECT_TRUE(BotFake_Printed("refused")) << text << BotFake_PrintText();
    }
    botfake.prints.clear();
    // A file that is not found ends the stream like a refused path, but with its own message.
    EXPECT_EQ(Tokens("#include \"nothere.h\""), "");
    EXPECT_TRUE(BotFake_Printed("file nothere.h not found"));
}

TEST_F(BotScriptTest, GlobalDefinesReachLaterSources)
{
    // Registered before any source is opened, so the source that Tokens opens later already knows
    // it. A text that does not begin with a name is turned down with 0.
    EXPECT_EQ(bl->PC_RegisterGlobalDefine("G(x) x x"), 1);
    EXPECT_EQ(bl->PC_RegisterGlobalDefine("(bad"), 0);
    EXPECT_EQ(Tokens("G(3)"), "3:3 3:3");
}

TEST_F(BotScriptTest, SixtyThreeHandlesAndPositions)
{
    BotFake_PutFile("h.c", "a\nb");
    std::vector<int> handles;
    // Handles are numbered from 1 to 63, which leaves 0 free to mean failure.
    for (int i = 0; i < 63; i++)
        handles.push_back(bl->PC_AcquireSourceHandle("h.c"));
    EXPECT_EQ(handles.front(), 1);
    EXPECT_EQ(handles.back(), 63);
    EXPECT_EQ(bl->PC_AcquireSourceHandle("h.c"), 0);
    EXPECT_EQ(bl->PC_AcquireSourceHandle("missing.c"), 0);

    pc_handle_token_t t;
    bl->PC_TokenFromHandle(5, &t);
    bl->PC_TokenFromHandle(5, &t);
    char name[80];
    memset(name, 'x', sizeof name);
    int line = 0;
    EXPECT_EQ(bl->PC_PositionOfHandle(5, name, &line), 1);
    EXPECT_STREQ(name, "h.c");
    EXPECT_EQ(line, 2);
    // 0 and 64 lie just outside the handle numbers and are refused by each call.
    EXPECT_EQ(bl->PC_PositionOfHandle(0, name, &line), 0);
    EXPECT_EQ(bl->PC_PositionOfHandle(64, name, &line), 0);
    EXPECT_EQ(bl->PC_TokenFromHandle(64, &t), 0);
    EXPECT_EQ(bl->PC_ReleaseSourceHandle(0), 0);
    EXPECT_EQ(bl->PC_ReleaseSourceHandle(7), 1);
    // The handle was released by the call before, so there is nothing left to release.
    EXPECT_EQ(bl->PC_ReleaseSourceHandle(7), 0);
}

TEST_F(BotScriptTest, APositionNameIsCutAtSixtyFourBytes)
{
    std::string longname(63, 'n'); // the longest path a script file may have
    BotFake_PutFile(longname, "a");
    int handle = bl->PC_AcquireSourceHandle(longname.c_str());
    ASSERT_NE(handle, 0);
    char name[80];
    memset(name, 'x', sizeof name);
    int line;
    bl->PC_PositionOfHandle(handle, name, &line);
    EXPECT_EQ(strlen(name), 63u);
    // 63 characters and the closing zero fill 64 bytes. The larger buffer with its x marks shows
    // that nothing is written behind them.
    EXPECT_EQ(name[64], 'x');
}
