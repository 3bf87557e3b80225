// Common library: path rules, case-folding comparison, whole-file reads, the generator and fatal failures.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "compiler/core/common_lib.h"
#include "compiler/core/output.h"

namespace
{

// Returns the working directory with a slash at its end. That is the form GetWorkingDirectory has
// to give, and the prefix that MakeAbsolutePath has to put before a relative name.
std::string Cwd()
{
    char buffer[MAX_OS_PATH];
    EXPECT_NE(getcwd(buffer, sizeof(buffer)), nullptr);
    return std::string(buffer) + "/";
}

TEST(CommonLibPaths, EditsFollowTheirRules)
{
    struct row_t
    {
        const char *routine, *in, *out;
    };
    // "remove" cuts at the last dot ("a.b.c" gives "a.b") and "base" at the first dot of the file
    // name ("room.final.map" gives "room"). "ext" pays no heed to separators, so a dot in a folder
    // name counts: "dir.x/file" gives "x/file".
    const row_t rows[] = {
        {"append", "maps/test", "maps/test.bsp"},
        {"append", "maps/test.map", "maps/test.map"},
        {"append", "maps.old/test", "maps.old/test.bsp"},
        {"append", ".hidden", ".hidden.bsp"}, // the first character is never the extension's dot
        {"append", "", ".bsp"},
        {"remove", "maps.old/test", "maps.old/test"},
        {"remove", "a.b.c", "a.b"},
        {"remove", "x", "x"},
        {"remove", "dir\\file.map", "dir\\file"},
        {"base", "maps/sub/room.final.map", "room"},
        {"base", "c:\\maps\\hall.bsp", "hall"},
        {"ext", "dir.x/file", "x/file"},
        {"ext", "maps/a.bsp", "bsp"},
        {"ext", "noext", ""},
    };
    for (const row_t &row : rows)
    {
        char buffer[256];
        // The append and remove routines edit their argument in place, so they need a writable
        // copy. The other two read row.in and write their result over this copy.
        strcpy(buffer, row.in);
        if (!strcmp(row.routine, "append"))
            AppendExtensionIfNone(buffer, ".bsp");
        else if (!strcmp(row.routine, "remove"))
            RemoveExtension(buffer);
        else if (!strcmp(row.routine, "base"))
            CopyBaseName(row.in, buffer);
        else
            CopyExtension(row.in, buffer);
        EXPECT_STREQ(buffer, row.out) << row.routine << " " << row.in;
    }
}

TEST(CommonLibPaths, AbsolutePathsAndScriptBase)
{
    EXPECT_STREQ(MakeAbsolutePath("C:\\maps\\a.map"), "C:\\maps\\a.map");
    EXPECT_STREQ(MakeAbsolutePath("/maps/a.map"), "/maps/a.map");
    // Drive letters and leading slashes mark a path as absolute and leave it as it is; a bare name
    // gets the working directory in front.
    EXPECT_EQ(std::string(MakeAbsolutePath("a.map")), Cwd() + "a.map");
    char cwd[MAX_OS_PATH];
    GetWorkingDirectory(cwd);
    EXPECT_EQ(std::string(cwd), Cwd());
    EXPECT_STREQ(PrefixBasePath("scripts/a.shader"), "scripts/a.shader");
    EXPECT_STREQ(PrefixBasePath("\\x"), "\\x");
}

TEST(CommonLibStrings, CaseFoldingComparison)
{
    EXPECT_EQ(StrCaseCompare("Textures/A", "textures/a"), 0);
    EXPECT_EQ(StrCaseCompare("abc", "abd"), -1);
    EXPECT_EQ(StrCaseCompare("abd", "abc"), -1); // no ordering
    EXPECT_EQ(StrCaseCompare("ab", "abc"), -1);
    // The limit of 5 ends the comparison after "hello", before 'w' meets 'T'.
    EXPECT_EQ(StrNCaseCompare("HELLOworld", "helloThere", 5), 0);
    // '[' and '{' are 32 apart in ASCII, just like 'A' and 'a', so folding by a plain offset or
    // bit mask would wrongly call them equal.
    EXPECT_EQ(StrNCaseCompare("[", "{", 1), -1); // only letters fold
    char *copy = CopyString("copy me");
    EXPECT_STREQ(copy, "copy me");
    free(copy);
}

TEST(CommonLibNumbers, ReadLikeAtofInTheCLocale)
{
    EXPECT_DOUBLE_EQ(ParseNumber("1.5"), 1.5);
    // Leading blanks are skipped and reading stops at the first character that can't belong to the
    // number.
    EXPECT_DOUBLE_EQ(ParseNumber("  -2.25xyz"), -2.25);
    EXPECT_DOUBLE_EQ(ParseNumber("abc"), 0.0);
    // Here ParseNumber departs from the C library, whose atof turns these words into a NaN and an
    // infinity. Both must read as 0.
    EXPECT_DOUBLE_EQ(ParseNumber("nan"), 0.0);
    EXPECT_DOUBLE_EQ(ParseNumber("-inf"), 0.0);
}

TEST(CommonLibFiles, WholeFileReadsAndLengths)
{
    FILE *f = OpenFileForWriting("empty.bin");
    fclose(f);
    void *buffer = nullptr;
    // An empty file still yields a buffer with a terminating zero, so a caller can treat it as
    // text and must free it even when the length is 0.
    EXPECT_EQ(LoadWholeFile("empty.bin", &buffer), 0);
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(static_cast<char *>(buffer)[0], 0);
    free(buffer);

    f = OpenFileForWriting("five.bin");
    WriteFileChecked(f, "abcde", 5);
    fclose(f);
    EXPECT_EQ(LoadWholeFile("five.bin", &buffer), 5);
    // The string comparison relies on the zero stored after the five bytes; the returned length
    // leaves that zero out.
    EXPECT_STREQ(static_cast<char *>(buffer), "abcde");
    free(buffer);

    f = OpenFileForReading("five.bin");
    // The position is moved off the start to show that FileLength gives the whole size, 5, and
    // puts the position back to 2.
    fseek(f, 2, SEEK_SET);
    EXPECT_EQ(FileLength(f), 5);
    EXPECT_EQ(ftell(f), 2);
    fclose(f);

    EXPECT_EQ(CanOpenFile("five.bin"), 1);
    EXPECT_EQ(CanOpenFile("missing.bin"), 0);
    MakeDirectory("made");
    MakeDirectory("made"); // existing is fine
    // The system resolves this path only if "made" really is a directory, so the check covers
    // MakeDirectory as well.
    EXPECT_EQ(CanOpenFile("made/../five.bin"), 1);
}

TEST(CommonLibFiles, FailuresAreFatal)
{
    SetFatalErrorDelay(0);
    // Each EXPECT_EXIT runs its call in a child process, so the exit with code 1 doesn't end the
    // test program.
    EXPECT_EXIT(OpenFileForReading("missing.bin"), testing::ExitedWithCode(1), "");
    void *b;
    EXPECT_EXIT(LoadWholeFile("missing.bin", &b), testing::ExitedWithCode(1), "");
    fclose(OpenFileForWriting("short.bin"));
    FILE *f = OpenFileForReading("short.bin");
    char four[4];
    // The file is empty, so a request for 4 bytes comes up short, which counts as fatal and not as
    // a partial read.
    EXPECT_EXIT(ReadFileChecked(f, four, 4), testing::ExitedWithCode(1), "");
    fclose(f);
    EXPECT_EXIT(MakeDirectory("missing/deeper"), testing::ExitedWithCode(1), "");
}

TEST(CommonLibFiles, FailureTextsNameTheProblem)
{
    SetFatalErrorDelay(0);
    // The capture has to start before the fork: the child then inherits the redirected output, and
    // its text lands where the parent reads it.
    testing::internal::CaptureStdout();
    pid_t pid = fork();
    if (pid == 0)
        OpenFileForReading("missing.bin");
    int status;
    // Waiting first makes sure the child has written all its text before the capture is read, and
    // it supplies the exit status.
    waitpid(pid, &status, 0);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_NE(
        out.find("************ ERROR ************\nError opening missing.bin: No such file or directory\n"),
        std::string::npos);
}

TEST(CommonLibChance, UnitFloatsAreReproducibleAndInRange)
{
    SeedRandom(0);
    float first[8];
    for (float &f : first)
    {
        f = RandomUnitFloat();
        EXPECT_GE(f, 0.0f);
        // The upper bound is inclusive, because the divisor is 32767 and a draw of 32767 gives
        // exactly 1.
        EXPECT_LE(f, 1.0f);
    }
    EXPECT_FLOAT_EQ(first[0], 38.0f / 32767.0f); // first value of the classic sequence from seed 0
    SeedRandom(0);
    // Exact comparison is right here: the same seed must replay the same draws through the same
    // arithmetic.
    for (float f : first)
        EXPECT_EQ(RandomUnitFloat(), f);
}

TEST(CommonLibByteOrder, ConversionsAndSwaps)
{
    // These three expect the value back unchanged, which holds on a little-endian host. The
    // ByteSwap calls below reverse the bytes whatever the host: 0x12 0x34 becomes 0x34 0x12.
    EXPECT_EQ(LittleEndianInt(0x12345678), 0x12345678);
    EXPECT_EQ(LittleEndianShort(0x1234), 0x1234);
    EXPECT_EQ(LittleEndianFloat(1.5f), 1.5f);
    EXPECT_EQ(ByteSwap16(0x1234), 0x3412);
    EXPECT_EQ(ByteSwap32(0x12345678u), 0x78563412u);
}

} // namespace
