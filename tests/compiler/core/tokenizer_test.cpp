// Script tokenizer: tokens, comments and lines from memory, includes through the search paths, limits.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "compiler/core/output.h"
#include "compiler/core/tokenizer.h"
#include "compiler/core/vfs.h"
#include "tests/compiler/support/editor_listener.h"

namespace
{

// Every token of a text with the line it ended on.
std::vector<std::string> Tokens(const std::string &text)
{
    ParseFromMemoryBuffer(text.data(), static_cast<int>(text.size()));
    std::vector<std::string> out;
    // Reading with true lets a token come from a later line, and the loop ends when the script
    // does. The line number is taken right after each read, before the next one moves it.
    while (ReadToken(true))
        out.push_back(std::string(token) + "@" + std::to_string(scriptLine));
    return out;
}

TEST(Tokenizer, TokensCommentsAndLines)
{
    struct row_t
    {
        const char *text;
        std::vector<std::string> tokens;
    };
    const row_t rows[] = {
        {"a;b", {"a@1"}},
        {"a ;b\nc", {"a@1", "c@2"}},
        {"one two\n\nthree", {"one@1", "two@1", "three@3"}},
        {"\"quoted ; // text\" next", {"quoted ; // text@1", "next@1"}},
        {"\"two\nlines\" after", {"two\nlines@1", "after@1"}},
        {"x /* a * b / c\n** */ y", {"x@1", "y@2"}},
        {"x // rest\n# hash\ny", {"x@1", "y@3"}},
        {"tail", {"tail@1"}},
        {"\"unterminated", {"unterminated@1"}},
        {"x /* never closed", {"x@1"}},
        {"", {}},
    };
    for (const row_t &row : rows)
        EXPECT_EQ(Tokens(row.text), row.tokens) << row.text;
}

TEST(Tokenizer, MoreTokensOnLineAndPushBack)
{
    const std::string text = "a b\nc // note\nd\ne";
    ParseFromMemoryBuffer(text.data(), static_cast<int>(text.size()));
    ASSERT_TRUE(ReadToken(true));
    // Looking ahead must not consume anything: the next read still returns "b".
    EXPECT_TRUE(MoreTokensOnLine());
    // With false the token has to be on the current line; the syntax error test shows that the
    // program stops otherwise.
    ASSERT_TRUE(ReadToken(false));
    EXPECT_STREQ(token, "b");
    EXPECT_FALSE(MoreTokensOnLine()); // the next line has tokens, this one has no more
    ASSERT_TRUE(ReadToken(true));
    EXPECT_STREQ(token, "c");
    EXPECT_FALSE(MoreTokensOnLine()); // only a comment follows
    ASSERT_TRUE(ReadToken(true));
    EXPECT_STREQ(token, "d");
    // The token just read is handed out once more, and the read after that goes on with "e".
    PushBackToken();
    ASSERT_TRUE(ReadToken(true));
    EXPECT_STREQ(token, "d");
    ASSERT_TRUE(ReadToken(true));
    EXPECT_STREQ(token, "e");
    // At the end ReadToken returns false and sets endOfScript, with no error for a read that may
    // cross lines.
    EXPECT_FALSE(ReadToken(true));
    EXPECT_TRUE(endOfScript);
}

TEST(Tokenizer, FloatRowsAndGrids)
{
    const std::string text = "( 1 2.5 -3 ) ( ( 1 2 ) ( 3 4 ) )";
    ParseFromMemoryBuffer(text.data(), static_cast<int>(text.size()));
    float row[3], grid[4];
    // The parentheses are read along with the numbers, so the grid that follows starts at its own
    // opening one.
    ParseFloatRow(3, row);
    EXPECT_EQ(row[0], 1);
    EXPECT_EQ(row[1], 2.5f);
    EXPECT_EQ(row[2], -3);
    ParseFloatGrid(2, 2, grid);
    // The grid is filled row by row, so index 3 is the second row's second number.
    EXPECT_EQ(grid[3], 4);
}

TEST(Tokenizer, SyntaxErrorsAreFatal)
{
    SetFatalErrorDelay(0);
    struct row_t
    {
        std::string text;
        bool crossFirst; // the first read may cross lines
        const char *message;
    };
    const std::vector<row_t> rows = {
        {"a\nb", false, "Line 1 is incomplete\n"},
        {"a // c", false, "Line 1 is incomplete\n"},
        {"a", false, "Line 1 is incomplete\n"},
        {std::string(1024, 'x'), true, "Token too large on line 1\n"},
        {"\"" + std::string(1024, 'q') + "\"", true, "Token too large on line 1\n"},
        {"(", true, "MatchToken( \"x\" ) failed at line 1 in file memory buffer"},
    };
    for (const row_t &row : rows)
    {
        child_result_t r = RunInChild(
            [&]
            {
                ParseFromMemoryBuffer(row.text.data(), static_cast<int>(row.text.size()));
                // The expected message picks the call: the one that begins with M is MatchToken's,
                // which reads "(" where "x" is wanted. The other rows go straight to the reads
                // below.
                if (row.message[0] == 'M')
                    MatchToken("x");
                // For the rows with crossFirst set this read itself must fail. For the others it
                // takes "a" and leaves the failure to the next one.
                ReadToken(true);
                if (!row.crossFirst)
                    ReadToken(false);
            });
        EXPECT_EQ(r.exitCode, 1) << row.text.substr(0, 20);
        EXPECT_NE(r.output.find(row.message), std::string::npos) << r.output.substr(0, 300);
    }
    EXPECT_EQ(Tokens(std::string(1023, 'y')).size(), 1u); // the longest token that fits
}

// Replaces a file of the same name, which the tests use to rebuild their scripts. Binary mode
// keeps the line ends as given.
void WriteFile(const std::string &path, const std::string &text)
{
    FILE *f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
}

class TokenizerIncludes : public testing::Test
{
  protected:
    // Runs once for all the tests of this class, because the search list is global and a second
    // call would offer the same folder again.
    static void SetUpTestSuite()
    {
        // The result is not looked at, since the folder may be there from an earlier run.
        mkdir("inc", 0777);
        char cwd[4096];
        ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
        testing::internal::CaptureStdout();
        AddSearchDirectory((std::string(cwd) + "/inc").c_str());
        testing::internal::GetCapturedStdout();
    }

    // Opens the script and reads it to its end (tokens as "token@line" with withLines); returns what was
    // printed.
    static std::string ReadScript(const char *path, std::vector<std::string> *seen, bool withLines = false)
    {
        testing::internal::CaptureStdout();
        // Index -1 opens the path as given, relative to the working directory. The nested include
        // test passes 0 instead and finds its script through the search folder.
        OpenScript(path, -1);
        // token is a global buffer that the next read overwrites, so each one is copied into a
        // string.
        while (ReadToken(true))
            seen->push_back(withLines ? std::string(token) + "@" + std::to_string(scriptLine)
                                      : std::string(token));
        return testing::internal::GetCapturedStdout();
    }
};

TEST_F(TokenizerIncludes, IncludedTokensComeInPlace)
{
    WriteFile("inc/main.txt", "first\n$include part.txt\nlast\n");
    WriteFile("inc/part.txt", "inner1\ninner2\n");
    std::vector<std::string> seen;
    std::string log = ReadScript("inc/main.txt", &seen, true);
    EXPECT_EQ(seen, (std::vector<std::string>{"first@1", "inner1@1", "inner2@2", "last@3"}));
    EXPECT_NE(log.find("entering inc/main.txt\n"), std::string::npos) << log;
    EXPECT_NE(log.find("entering part.txt\n"), std::string::npos) << log;
    EXPECT_NE(log.find("returning to inc/main.txt\n"), std::string::npos) << log;
}

TEST_F(TokenizerIncludes, MissingFilesAreReportedAndEndTheScript)
{
    WriteFile("inc/broken.txt", "a\n$include nothere.txt\nb\n");
    std::vector<std::string> seen;
    std::string log = ReadScript("inc/broken.txt", &seen);
    // A missing include ends the whole script: "b" on the next line is not returned.
    EXPECT_EQ(seen, std::vector<std::string>{"a"});
    EXPECT_NE(log.find("Script file nothere.txt was not found\n"), std::string::npos) << log;

    testing::internal::CaptureStdout();
    // Opening a missing script is not fatal; it prints the message and leaves a script without
    // tokens.
    OpenScript("inc/absent.txt", -1);
    EXPECT_FALSE(ReadToken(true));
    EXPECT_NE(testing::internal::GetCapturedStdout().find("Script file inc/absent.txt was not found\n"),
              std::string::npos);
}

// Scripts come from third parties: includes that leave the search path are skipped.
TEST_F(TokenizerIncludes, AbsoluteAndClimbingIncludesAreRefused)
{
    WriteFile("inc/escape.txt",
              "a\n$include ../secret.txt\nb\n$include /etc/passwd\nc\n$include sub/../../x.txt\nd\n");
    // This file lies beside the "inc" folder, exactly where ../secret.txt leads from there. Were
    // the include followed, "leaked" would turn up among the tokens.
    WriteFile("secret.txt", "leaked\n");
    std::vector<std::string> seen;
    std::string log = ReadScript("inc/escape.txt", &seen);
    // A refused include is skipped and reading goes on, unlike a missing one, which ends the
    // script.
    EXPECT_EQ(seen, (std::vector<std::string>{"a", "b", "c", "d"}));
    for (const char *name : {"../secret.txt", "/etc/passwd", "sub/../../x.txt"})
        EXPECT_NE(log.find(std::string("WARNING: $include ") + name + " refused"), std::string::npos) << log;
}

TEST_F(TokenizerIncludes, SixNestedIncludesFitTheSeventhIsFatal)
{
    SetFatalErrorDelay(0);
    // level0 includes level1 ... each level N includes level N+1; the last one holds a token
    auto build = [](int depth)
    {
        // For depth 6 the files level0 to level5 each hold an include and level6 holds the token.
        // The opened script therefore has six includes below it.
        for (int i = 0; i < depth; i++)
            WriteFile("inc/level" + std::to_string(i) + ".txt",
                      "$include level" + std::to_string(i + 1) + ".txt\n");
        WriteFile("inc/level" + std::to_string(depth) + ".txt", "deep\n");
    };
    build(6);
    testing::internal::CaptureStdout();
    OpenScript("level0.txt", 0);
    ASSERT_TRUE(ReadToken(true));
    testing::internal::GetCapturedStdout();
    EXPECT_STREQ(token, "deep");

    // Writes the chain again one file longer; level6 now includes level7, which is the seventh
    // include.
    build(7);
    child_result_t r = RunInChild(
        []
        {
            OpenScript("level0.txt", 0);
            ReadToken(true);
        });
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.output.find("script file exceeded MAX_INCLUDES"), std::string::npos) << r.output;
}

} // namespace
