// The script-text reader and squeezer.
#include "engine/shared/script_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// Every token of text read with line breaks allowed.
static std::vector<std::string> AllTokens(const char *text)
{
    std::vector<std::string> out;
    const char *p = text;
    while (p)
    {
        std::string t = Com_ReadTokenAnyLine(&p);
        // An empty token with a live cursor was a quoted "" and is kept; one with a null cursor
        // marks the end of the text and is dropped.
        if (p || !t.empty())
            out.push_back(t);
    }
    return out;
}

TEST(ScriptText, Tokens)
{
    using v = std::vector<std::string>;
    // Comment marks and quotes have their meaning at the start of a token; inside a word they are
    // ordinary characters.
    EXPECT_EQ(AllTokens("a//b c"), (v{"a//b", "c"}));
    EXPECT_EQ(AllTokens("x // note\n y /* z \n */ w"), (v{"x", "y", "w"}));
    EXPECT_EQ(AllTokens("\"two words\" \"\" after"), (v{"two words", "", "after"}));
    EXPECT_EQ(AllTokens("key\"q\"x"), (v{"key\"q\"x"}));
    // Character 1 is skipped like a blank, but 0x7f belongs to the token.
    EXPECT_EQ(AllTokens("\x01\x7f tok"), (v{"\x7f", "tok"}));

    // An unclosed quote runs to the end of the text. The cursor is still set afterwards, and the
    // next read is what turns it null.
    const char *p = "\"open ended";
    EXPECT_STREQ(Com_ReadTokenAnyLine(&p), "open ended");
    ASSERT_NE(p, nullptr);
    EXPECT_STREQ(Com_ReadTokenAnyLine(&p), "");
    EXPECT_EQ(p, nullptr);
    EXPECT_STREQ(Com_ReadTokenAnyLine(&p), ""); // a null cursor stays null

    p = "x\ny";
    EXPECT_STREQ(Com_ReadToken(&p, false), "x");
    EXPECT_STREQ(Com_ReadToken(&p, false), ""); // the next line is not consumed
    EXPECT_STREQ(Com_ReadToken(&p, true), "y");

    // The token is cut to fit its buffer. Were the remaining characters left in place, the next
    // read would return them as a second token.
    std::string huge(2000, 'k');
    p = huge.c_str();
    EXPECT_EQ(strlen(Com_ReadTokenAnyLine(&p)), (size_t)MAX_TOKEN_CHARS - 1);
    EXPECT_EQ(*p, 0); // the rest of the token was skipped
}

TEST(ScriptText, BlocksAndLines)
{
    // Braces are counted, so the depth goes 1, 2, 1, 0 and the inner block does not end the skip.
    const char *p = "{ a { b } c } next";
    Com_SkipBlock(&p);
    EXPECT_STREQ(Com_ReadTokenAnyLine(&p), "next");

    p = "} after";
    Com_SkipBlock(&p); // not a block: only the first token is read
    EXPECT_STREQ(Com_ReadTokenAnyLine(&p), "after");

    // Without a closing brace the skip uses up all the text and leaves a null cursor, which
    // callers must test for.
    p = "{ never closed";
    Com_SkipBlock(&p);
    EXPECT_EQ(p, nullptr);

    p = "rest of line\nnext";
    Com_SkipToLineEnd(&p);
    EXPECT_STREQ(p, "next");
    // With no newline the cursor stops at the terminator and does not become null.
    p = "no end";
    Com_SkipToLineEnd(&p);
    EXPECT_STREQ(p, "");
}

TEST(ScriptText, Squeeze)
{
    // A blank or line end is held back until something follows it, so "a\n\n\n" keeps two of its
    // three line ends.
    struct
    {
        const char *in, *out;
    } cases[] = {
        {"a  b // c \n\n d", "a b\n\nd"},
        {"a\r\nb\rc", "a\nb\nc"},
        {"a/* x */b", "a b"},
        {"a /* 1\n2\n */ b", "a\n\nb"}, // line ends inside a comment are kept
        {"\"keep  // this\"  x", "\"keep  // this\" x"},
        {"a \n", "a"}, // a pending blank or line end is dropped
        {"a\n\n\n", "a\n\n"},
        {" \tlead", " lead"},
        {"\"open  end", "\"open  end"},
        {"x /* open", "x"},
    };
    for (const auto &c : cases)
    {
        std::string buf = c.in;
        // The text shrinks in place while buf keeps its old size(), so the checks go by the
        // terminator.
        int len = Com_SqueezeText(buf.data());
        EXPECT_STREQ(buf.c_str(), c.out) << c.in;
        EXPECT_EQ(len, (int)strlen(c.out)) << c.in;
    }
}

#include "common/rand15.h"
#include "engine/shared/k_string.h"

#include <memory>

// Exactly sized copies, so that ASan sees any read past a terminator.
static std::unique_ptr<char[]> Exact(const std::string &s)
{
    // A std::string may keep short text inside itself with spare bytes behind it, where a read
    // past the end would go unnoticed.
    std::unique_ptr<char[]> p(new char[s.size() + 1]);
    memcpy(p.get(), s.c_str(), s.size() + 1);
    return p;
}

TEST(ScriptText, RandomTextStaysInBounds)
{
    rand15_t gen;
    // The fixed seed repeats the same texts on each run, so a failure can be reproduced.
    Rand15_Seed(&gen, 7);
    const char alphabet[] = "ab/*\"\n\r \t{}[]-?^";
    for (int round = 0; round < 3000; round++)
    {
        std::string text;
        int len = Rand15_Next(&gen) % 24;
        for (int i = 0; i < len; i++)
            text += alphabet[Rand15_Next(&gen) % (sizeof(alphabet) - 1)];

        auto t = Exact(text);
        const char *p = t.get();
        // With line breaks refused, a read can return "" without passing the line end, so the
        // cursor may not reach null; the guard ends the loop.
        for (int guard = 0; p && guard < 100; guard++)
            Com_ReadToken(&p, (round & 1) != 0);
        p = t.get();
        Com_SkipBlock(&p);

        // Squeezing changes its text, so it gets its own copy and t stays whole for the later
        // calls.
        auto s = Exact(text);
        ASSERT_LE(Com_SqueezeText(s.get()), len);

        auto name = Exact(text.substr(0, text.size() / 2));
        auto filter = Exact(text.substr(text.size() / 2));
        Com_MatchPattern(filter.get(), name.get(), round & 1);
        Com_SkipTokens(t.get(), 2, " ");
        K_PrintableLength(t.get());
        K_StripColors(s.get());
    }
}
