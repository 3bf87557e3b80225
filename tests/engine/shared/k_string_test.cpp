// Bounded strings, comparisons, paths, colour codes and wildcard patterns.
#include "engine/shared/k_string.h"

#include "engine/core/common.h"
#include "engine/core/error.h"

#include <gtest/gtest.h>

#include <string>

// Runs f and returns the text of the fatal error it raised ("" when none).
template <typename F> static std::string FatalText(F f)
{
    Com_ResetErrorState(); // each case stands alone: no escalation, no recursion
    try
    {
        f();
    }
    catch (const com_unwind_t &e)
    {
        // Other exception types are not caught here and reach the test framework.
        EXPECT_EQ(e.kind, ERR_FATAL);
        return Com_LastErrorText();
    }
    // A call that raises nothing gives "", so a comparison with an expected message fails.
    return "";
}

TEST(KString, BoundedCopyAndAppend)
{
    char buf[8];
    // The size counts the terminator: 8 leaves seven characters, and 1 leaves an empty string.
    K_strncpyz(buf, "abcdefghij", sizeof(buf));
    EXPECT_STREQ(buf, "abcdefg");
    K_strncpyz(buf, "xyz", 1);
    EXPECT_STREQ(buf, "");

    char cat[8] = "ab";
    // The size is that of the whole buffer, not the room left, so "ab" gains five characters.
    K_strcat(cat, sizeof(cat), "cdefghij");
    EXPECT_STREQ(cat, "abcdefg");

    EXPECT_EQ(FatalText([&] { K_strncpyz(nullptr, "a", 4); }), "K_strncpyz: NULL dest");
    EXPECT_EQ(FatalText([&] { K_strncpyz(buf, nullptr, 4); }), "K_strncpyz: NULL src");
    EXPECT_EQ(FatalText([&] { K_strncpyz(buf, "a", 0); }), "K_strncpyz: destsize < 1");

    // a destination already holding size characters, terminated or not, is never read past
    char full[4] = {'a', 'b', 'c', 'd'};
    EXPECT_EQ(FatalText([&] { K_strcat(full, sizeof(full), "x"); }), "K_strcat: already overflowed");
}

TEST(KString, FormatBoundsAndRotation)
{
    char small[6];
    // The return value counts what was stored, 5, not the 7 characters that "12-3456" would need.
    EXPECT_EQ(Com_sprintf(small, sizeof(small), "%d-%s", 12, "3456"), 5);
    EXPECT_STREQ(small, "12-34");

    // Text too long for the destination is merely cut, but text too long for the function's
    // internal buffer is a fatal error.
    std::string big(40000, 'x');
    char out[16];
    EXPECT_EQ(FatalText([&] { Com_sprintf(out, sizeof(out), "%s", big.c_str()); }),
              "Com_sprintf: overflowed bigbuffer");

    // Results come from a ring of FORMAT_TEMP_COUNT buffers. The ninth call reuses the first one
    // and overwrites its text, so a result needed for longer must be copied.
    char *first = Com_FormatTemp("%d", 1);
    for (int i = 2; i <= FORMAT_TEMP_COUNT; i++)
        Com_FormatTemp("%d", i);
    EXPECT_STREQ(first, "1"); // eight results live at once
    EXPECT_EQ(Com_FormatTemp("%d", 9), first);
    // Overlong text is cut here without an error, unlike in Com_sprintf.
    EXPECT_EQ(strlen(Com_FormatTemp("%s", big.c_str())), (size_t)FORMAT_TEMP_SIZE - 1);

    char shown[TRUNCATE_DISPLAY_SIZE];
    // The first 28 and last 29 characters stay, joined by " ... ", which turns 77 characters into
    // 62. The display buffer must hold these and the terminator.
    std::string longText = std::string(28, 'a') + std::string(20, 'm') + std::string(29, 'z');
    K_TruncateForDisplay(shown, longText.c_str());
    EXPECT_EQ(std::string(shown), std::string(28, 'a') + " ... " + std::string(29, 'z'));
    K_TruncateForDisplay(shown, "short");
    EXPECT_STREQ(shown, "short");
}

TEST(KString, Comparisons)
{
    // Results are -1, 0 or 1, and a null string sorts before a real one. "abc" against "ABC" gives
    // 1 with case because 'a' has the higher code. '[' and '{' are 32 apart, just like the two
    // cases of a letter, so folding by that bit alone would make them equal.
    struct
    {
        const char *a, *b;
        int n, nocaseN, caseN;
    } cases[] = {
        {"abc", "ABC", 99, 0, 1},  {"abc", "abd", 99, -1, -1},  {"abd", "abc", 2, 0, 0},
        {"ab", "abc", 99, -1, -1}, {"[", "{", 99, -1, -1}, // only a-z fold: '[' and '{' stay apart
        {nullptr, "a", 9, -1, -1}, {nullptr, nullptr, 9, 0, 0}, {"a", nullptr, 9, 1, 1},
    };
    for (const auto &c : cases)
    {
        EXPECT_EQ(K_CompareNoCaseN(c.a, c.b, c.n), c.nocaseN)
            << (c.a ? c.a : "null") << " " << (c.b ? c.b : "null");
        EXPECT_EQ(K_CompareN(c.a, c.b, c.n), c.caseN) << (c.a ? c.a : "null");
    }
    // Without a count, two null strings do not compare equal, whereas K_CompareNoCaseN gives 0 for
    // them.
    EXPECT_EQ(K_CompareNoCase(nullptr, nullptr), -1);
    EXPECT_EQ(K_CompareNoCase("MaPs", "maps"), 0);

    const char *text = "Hello World";
    EXPECT_EQ(K_FindNoCase(text, "WORLD"), text + 6);
    // Empty search text matches at the start.
    EXPECT_EQ(K_FindNoCase(text, ""), text);
    EXPECT_EQ(K_FindNoCase(text, "worlds"), nullptr);
    EXPECT_EQ(Com_FindText(text, "world", true), nullptr);
    EXPECT_EQ(Com_FindText(text, "world", false), text + 6);
    // '[' directly follows 'Z' in ASCII, so a range test that went one too far would change it.
    char lower[] = "MiXeD[]";
    EXPECT_STREQ(K_ToLower(lower), "mixed[]");
}

TEST(KString, CharactersAndColours)
{
    const char *t = "a/b/c";
    EXPECT_EQ(K_FindLastChar(t, '/'), t + 3);
    // Searching for 0 finds the terminator at offset 5, as strrchr does.
    EXPECT_EQ(K_FindLastChar(t, 0), t + 5);
    EXPECT_EQ(K_FindLastChar(t, 'x'), nullptr);
    // Occurrences count from 1, and the search from the end counts the last slash as the first.
    EXPECT_EQ(K_FindNthChar(t, '/', 2), t + 3);
    EXPECT_EQ(K_FindNthChar(t, '/', 3), nullptr);
    EXPECT_EQ(K_FindNthCharFromEnd(t, '/', 2), t + 1);
    EXPECT_EQ(K_FindNthCharFromEnd((const char *)nullptr, '/', 1), nullptr);

    EXPECT_TRUE(Com_CharInSet(',', " ,"));
    // The terminator is not a member of the set; a skipping loop that took it as one would run off
    // the end of the string.
    EXPECT_FALSE(Com_CharInSet(0, " ,"));
    const char *s = " , x";
    EXPECT_EQ(Com_SkipCharSet(s, " ,"), s + 3);
    const char *tokens = "one  two three";
    // The two blanks after "one" count as a single separator.
    EXPECT_STREQ(Com_SkipTokens(tokens, 2, " "), "three");
    EXPECT_EQ(Com_SkipTokens(tokens, 3, " "), tokens); // ends before a third separator
    const char *tail = "abc";
    // When too few separators follow, the start comes back and not the end, so a caller can detect
    // this by comparing pointers.
    EXPECT_EQ(Com_SkipTokens(tail, 1, " "), tail);

    // Three characters of "red", five of " and " and the two carets make 10.
    EXPECT_EQ(K_PrintableLength("^1red^7 and ^^"), 10); // "^^" and a final "^" are no codes
    EXPECT_EQ(K_PrintableLength(nullptr), 0);
    // The literal is split because a hex escape takes all hex digits that follow, and 'e' and 'd'
    // are hex digits. The control character 1 is stripped, while the newline stays.
    char colored[] = "^1r\x01"
                     "ed\n^";
    EXPECT_STREQ(K_StripColors(colored), "red\n^");

    EXPECT_EQ(ByteSwap16(0x1234), 0x3412);
    EXPECT_EQ(ByteSwap32(0x12345678u), 0x78563412u);
    // h = 'a' * 119 + 'b' * 120 = 23303; 23303 ^ (23303 >> 10) ^ (23303 >> 20)
    EXPECT_EQ(Com_StringKey("abc", 2), 23303 ^ 22);
    // signed 8-bit characters with arithmetic shifts: -1 * 119 = -119
    EXPECT_EQ(Com_StringKey("\xff", 5), -119 ^ (-119 >> 10) ^ (-119 >> 20));
}

TEST(KString, Paths)
{
    // A dot starts an extension if it comes after the last slash and is not the first character of
    // the file name. "name." has an empty extension but still loses its dot, so an empty extension
    // does not mean that dropping it changes nothing.
    struct
    {
        const char *path, *ext, *dropped;
    } cases[] = {
        {"maps/arena1.bsp", "bsp", "maps/arena1"},
        {".cfg", "", ".cfg"},
        {"dir.d/file", "", "dir.d/file"},
        {"a/b.c.d", "d", "a/b.c"},
        {"name.", "", "name"},
        {"", "", ""},
        {"dir/.hidden", "", "dir/.hidden"},
    };
    for (const auto &c : cases)
    {
        EXPECT_STREQ(Com_ExtensionOf(c.path), c.ext) << c.path;
        char out[64];
        Com_DropExtension(c.path, out, sizeof(out));
        EXPECT_STREQ(out, c.dropped) << c.path;
    }
    EXPECT_STREQ(Com_FileNamePart("a/b/c.txt"), "c.txt");
    EXPECT_STREQ(Com_FileNamePart("c.txt"), "c.txt");

    char cfg[64] = "autoexec";
    // The extension is passed with its dot, while Com_ExtensionOf returns it without. A name that
    // already has a different extension is left alone.
    Com_EnsureExtension(cfg, sizeof(cfg), ".cfg");
    EXPECT_STREQ(cfg, "autoexec.cfg");
    char has[64] = "demo.dm_68";
    Com_EnsureExtension(has, sizeof(has), ".cfg");
    EXPECT_STREQ(has, "demo.dm_68");
    char dotdir[64] = "base.d/readme";
    Com_EnsureExtension(dotdir, sizeof(dotdir), ".txt");
    EXPECT_STREQ(dotdir, "base.d/readme.txt");
}

TEST(KString, Patterns)
{
    // The filter comes first, then the name. After '*' the following literal text is searched for
    // in the rest of the name, which is how "*a*b" gets through "xxaxxb".
    struct
    {
        const char *filter, *name;
        bool caseSensitive, match;
    } cases[] = {
        {"*.pk3", "PAK0.PK3", false, true},
        {"*.pk3", "PAK0.PK3", true, false},
        {"[a-c]x", "bx", true, true},
        {"[a-c]x", "dx", true, false},
        {"[A-C]x", "bx", false, true},
        {"map", "maps/dm1.bsp", true, true}, // the filter used up: a prefix matches
        {"maps/*.bsp", "maps/dm1.bsp", true, true},
        {"maps/*.bsp", "maps/dm1.aas", true, false},
        {"?", "", true, false}, // '?' never matches the end
        {"a?c", "abc", true, true},
        {"a?", "a", true, false},
        {"*a*b", "xxaxxb", true, true},
        {"*", "", true, true},
        {"[xyz]", "", true, false},
        {"[]]]", "]", true, true}, // "]]" stands for ']'
        {"[a]]b]", "b", true, true},
        {"[a-]", "-", true, true}, // '-' before ']' is ordinary
        {"[[x", "[x", true, true}, // "[[" is an escaped '['
        {"[[x", "ax", true, false},
        {"[abc", "b", true, true}, // an unterminated set ends with the filter
        {"[abc", "d", true, false},
        {"*abc", "ab", true, false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(Com_MatchPattern(c.filter, c.name, c.caseSensitive), c.match) << c.filter << " " << c.name;

    // Slash and backslash count as the same character here.
    EXPECT_TRUE(Com_MatchPathPattern("maps/*.bsp", "maps\\dm1.bsp", true));
    EXPECT_TRUE(Com_MatchPathPattern("c:/x*", "c:\\x1", true));
    // The two paths differ in character 64 and still match, because no more than the first 63
    // characters are compared.
    std::string longPath = std::string(63, 'a') + "b";
    EXPECT_TRUE(Com_MatchPathPattern((std::string(63, 'a') + "c").c_str(), longPath.c_str(), true));
}
