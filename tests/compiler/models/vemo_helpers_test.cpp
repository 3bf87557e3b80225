// Model library helpers: text and path rules, the whitespace parser, the memory stream and reallocation.
#include <gtest/gtest.h>

#include <string>

#include "compiler/models/vemo.h"

// The helpers that strip and cut work in place on a writable buffer, which is why the text is
// copied in anew before each call.
TEST(VemoText, HelpersOnTheirEdgeCases)
{
    char text[32];
    strcpy(text, "  ab");
    VemoStripLeadingSpace(text);
    EXPECT_STREQ(text, "ab");
    strcpy(text, " \t ");
    VemoStripTrailingSpace(text);
    EXPECT_STREQ(text, "");
    strcpy(text, "Wood Dark");
    VemoCutAtSpace(text);
    EXPECT_STREQ(text, "Wood");
    EXPECT_EQ(VemoCountChar("1/2/3", '/'), 2);
    // A match in the first place is not counted: "/a" gives 0, while both slashes of "1/2/3"
    // count.
    EXPECT_EQ(VemoCountChar("/a", '/'), 0);
    EXPECT_EQ(VemoCountChar("", '/'), 0);
    const char *path = "Models/Tree.OBJ";
    // The search ignores case and returns a pointer into the text it was given, here to the dot at
    // offset 11, so the result lives no longer than that text.
    EXPECT_EQ(VemoFindText(path, ".obj"), path + 11);
    EXPECT_EQ(VemoFindText(path, ".wf"), nullptr);
    // A separator at the very end stays with the name before it, so "a/b/" gives "b/". A path
    // whose only separator is its last character gives an empty name, as null does.
    EXPECT_STREQ(VemoFileNameOf("a/b/"), "b/");
    EXPECT_STREQ(VemoFileNameOf("a\\b.md3"), "b.md3");
    EXPECT_STREQ(VemoFileNameOf("plain"), "plain");
    EXPECT_STREQ(VemoFileNameOf("a/"), "");
    EXPECT_STREQ(VemoFileNameOf(nullptr), "");
}

TEST(VemoText, SetExtensionAndRemapNames)
{
    // Only a dot after the last separator starts an extension, so the one in "dir.v2/model" is
    // left alone. The new extension is given without a dot, and a bare name gets none added:
    // "model" becomes "modelremap".
    struct
    {
        const char *path, *extension, *result;
    } cases[] = {
        {"a/b.md3", "remap", "a/b.remap"},
        {"models/props/crate.md3", "remap", "models/props/crate.remap"},
        {"a/b.md3", "", "a/b"},
        {"model", "remap", "modelremap"},
        {"a/b.", "remap", "a/b."},
        {"b.", "remap", "b.remap"},
        {"dir.v2/model", "remap", "dir.v2/model"},
        {"", "remap", ""},
    };
    for (const auto &c : cases)
    {
        // The result is written back into the same buffer and may be longer than the path, so the
        // array must have room to spare.
        char path[64];
        strcpy(path, c.path);
        VemoSetExtension(path, c.extension);
        EXPECT_STREQ(path, c.result) << c.path;
    }
    // Remap files always end in ".remap", so a model without an extension never reads itself as one.
    struct
    {
        const char *model, *remap;
    } remaps[] = {
        {"models/props/crate.md3", "models/props/crate.remap"},
        {"models/props/crate", "models/props/crate.remap"},
        {"dir.v2/crate", "dir.v2/crate.remap"},
        {"crate.", "crate.remap"},
    };
    for (const auto &r : remaps)
    {
        // The name is a new allocation that belongs to the caller and goes back through VemoFree.
        char *name = VemoRemapNameOf(r.model);
        EXPECT_STREQ(name, r.remap);
        VemoFree(name);
    }
}

TEST(VemoText, FloatToByteKeepsLowBitsWithoutUndefinedConversion)
{
    // The fraction is dropped towards zero and the low 8 bits are kept: 128.9 gives 128, -1 gives
    // 255 and 256.5 gives 256, whose low byte is 0. In C++, converting 1e30 or NaN straight to an
    // integer is undefined, so both must be caught first and give 0.
    EXPECT_EQ(VemoFloatToByte(128.9), 128);
    EXPECT_EQ(VemoFloatToByte(-1), 255);
    EXPECT_EQ(VemoFloatToByte(256.5), 0);
    EXPECT_EQ(VemoFloatToByte(-0.5), 0);
    EXPECT_EQ(VemoFloatToByte(1e30), 0);
    EXPECT_EQ(VemoFloatToByte(std::nan("")), 0);
}

// Collects tokens until a read fails. With allowLineBreaks false that is at the first line end,
// not at the end of the text. Each token is copied into a string, because the parser reuses its
// token buffer.
static std::vector<std::string> Tokens(const std::string &text, bool allowLineBreaks, int handleQuotes = 1)
{
    vemo_parser_t *parser = VemoParserCreate(text.data(), static_cast<int>(text.size()));
    std::vector<std::string> tokens;
    while (VemoParserReadToken(parser, allowLineBreaks, handleQuotes))
        tokens.push_back(parser->token);
    VemoParserFree(parser);
    return tokens;
}

TEST(VemoParser, TokensQuotesLinesAndHighBytes)
{
    // Byte C8 separates words like a space. It is negative where char is signed, so it compares as
    // below the space character.
    EXPECT_EQ(Tokens("x\xC8y", true), (std::vector<std::string>{"x", "y"}));
    EXPECT_EQ(Tokens("\"say \\\"hi\\\"\" next", true), (std::vector<std::string>{"say \"hi\"", "next"}));
    // An empty quoted text counts as a token. The end of the text must therefore be judged by the
    // return value, not by an empty token.
    EXPECT_EQ(Tokens("\"\"", true), (std::vector<std::string>{""}));
    EXPECT_EQ(Tokens("a b\nc", false), (std::vector<std::string>{"a", "b"}));

    std::string text = "a\n b";
    vemo_parser_t *parser = VemoParserCreate(text.data(), static_cast<int>(text.size()));
    EXPECT_STREQ(VemoParserGetToken(parser, 0), "a");
    // Refusing to cross the line end loses nothing: the next call, which may cross it, still finds
    // "b". The line number is 2, so the line break was counted once over both calls.
    EXPECT_EQ(VemoParserGetToken(parser, 0), nullptr);
    EXPECT_STREQ(VemoParserGetToken(parser, 1), "b");
    EXPECT_EQ(parser->line, 2);
    VemoParserFree(parser);
    EXPECT_EQ(VemoParserCreate(text.data(), 0), nullptr);
}

TEST(VemoParser, OverlongTokenIsCutNotOverrun)
{
    std::string text(5000, 'z');
    text += " tail";
    std::vector<std::string> tokens = Tokens(text, true);
    ASSERT_EQ(tokens.size(), 2u);
    // One place of the buffer is kept for the closing zero. The rest of the long word is thrown
    // away, so the following token is "tail" and not the remainder.
    EXPECT_EQ(tokens[0].size(), static_cast<size_t>(VEMO_TOKEN_SIZE - 1));
    EXPECT_EQ(tokens[1], "tail");
    // Quoted text is collected under its own rules, so the limit is checked there as well.
    std::string quoted = "\"" + std::string(3000, 'q') + "\"";
    EXPECT_EQ(Tokens(quoted, true)[0].size(), static_cast<size_t>(VEMO_TOKEN_SIZE - 1));
}

TEST(VemoParser, TypedReadsStayOnTheLineAndBlocksNest)
{
    std::string text = "1 2.5 3\n4 5\n{ a { b } c } d";
    vemo_parser_t *parser = VemoParserCreate(text.data(), static_cast<int>(text.size()));
    vec3_t v;
    EXPECT_EQ(VemoParserGetVec3(parser, v), 1);
    EXPECT_EQ(v[1], 2.5f);
    // Steps over the line end, which leaves only "5" on the current line for the next vector.
    VemoParserNextToken(parser); // "4"
    EXPECT_EQ(VemoParserGetVec3(parser, v), 0);
    // A failed vector read leaves 0 here, neither the 1 of the previous vector nor the 5 that was
    // on the line.
    EXPECT_EQ(v[0], 0);
    // The inner pair of braces must not end the block: the skip goes on to the brace that matches
    // the first one, so the next token is "d".
    EXPECT_EQ(VemoParserSkipBlock(parser), 1);
    EXPECT_STREQ(VemoParserNextToken(parser), "d");
    VemoParserFree(parser);
}

TEST(VemoStream, ReadsSeeksAndTheStickyOverrun)
{
    const unsigned char data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    vemo_stream_t *stream = VemoStreamCreate(data, 8);
    unsigned char out[8];
    EXPECT_EQ(VemoStreamRead(stream, out, 4), 1);
    // The rows build on each other; the first starts at position 4, after the read above. Origin 0
    // counts from the start, 1 from the current position and 2 backwards from the end. A target
    // outside the data is clamped and the answer is the distance really moved: from 4, a step of
    // 10 stops at 8 and answers 4. A full move answers 0, and an unknown origin answers -1 without
    // moving.
    struct
    {
        int offset, origin, answer, position;
    } seeks[] = {
        {10, 1, 4, 8}, {2, 0, 0, 2}, {3, 2, 0, 5}, {20, 2, 8, 0}, {9, 0, 8, 8}, {1, 7, -1, 8},
    };
    for (const auto &s : seeks)
    {
        EXPECT_EQ(VemoStreamSeek(stream, s.offset, s.origin), s.answer) << s.offset << "/" << s.origin;
        EXPECT_EQ(VemoStreamTell(stream), s.position);
    }
    EXPECT_EQ(VemoStreamGetByte(stream), -1);
    VemoStreamSeek(stream, 6, 0);
    // Only two bytes are left after position 6. The read reports failure but still delivers them,
    // so out[1] is the last byte, 8.
    EXPECT_EQ(VemoStreamRead(stream, out, 4), 0);
    EXPECT_EQ(out[1], 8);
    EXPECT_TRUE(stream->flags & VEMO_STREAM_OVERRUN);
    // Neither the seek nor the good read after it clears the flag, so a caller can read a whole
    // structure and test for an overrun once at the end.
    VemoStreamSeek(stream, 0, 0);
    EXPECT_EQ(VemoStreamRead(stream, out, 1), 1);
    EXPECT_TRUE(stream->flags & VEMO_STREAM_OVERRUN); // sticky
    VemoStreamFree(stream);
}

TEST(VemoMemory, ReallocKeepsSmallerBlocksAndZeroFillsGrowth)
{
    void *block = VemoAlloc(8);
    memset(block, 7, 8);
    // Shrinking leaves the block where it is. The pointer is passed by address so that a growing
    // call can replace it, and the old pointer must not be used after that.
    void *same = VemoRealloc(&block, 8, 4);
    EXPECT_EQ(same, block);
    VemoRealloc(&block, 8, 16);
    EXPECT_EQ(static_cast<unsigned char *>(block)[7], 7);
    EXPECT_EQ(static_cast<unsigned char *>(block)[15], 0);
    VemoFree(block);
    EXPECT_EQ(VemoAlloc(0), nullptr);
    // The product does not fit in size_t, so the call must fail instead of allocating the wrapped
    // size.
    EXPECT_EQ(VemoAllocArray(SIZE_MAX, 16), nullptr);
}
