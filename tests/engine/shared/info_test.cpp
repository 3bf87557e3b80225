// Info strings: reading, removing, setting (normal and big) and printing pairs.
#include "engine/shared/info.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tests/engine/core/cvar_test_env.h"

// The text ends in a backslash, so "empty" has a separator but nothing after it. An absent key, a
// null string and a null key give "" as well, so the result cannot tell an empty value from a
// missing one.
TEST(Info, ValueForKeyIgnoresCaseAndHandlesMissingParts)
{
    const char *info = "\\Name\\player\\rate\\25000\\empty\\";
    EXPECT_STREQ(Info_ValueForKey(info, "name"), "player");
    EXPECT_STREQ(Info_ValueForKey(info, "RATE"), "25000");
    EXPECT_STREQ(Info_ValueForKey(info, "empty"), "");
    EXPECT_STREQ(Info_ValueForKey(info, "absent"), "");
    EXPECT_STREQ(Info_ValueForKey(nullptr, "name"), "");
    EXPECT_STREQ(Info_ValueForKey(info, nullptr), "");
    // the first backslash may be missing
    EXPECT_STREQ(Info_ValueForKey("a\\1\\b\\2", "b"), "2");

    // two results stay valid together
    const char *a = Info_ValueForKey(info, "name");
    // This lookup has to run before the first result is compared: with one shared buffer, a would
    // now read "25000".
    const char *b = Info_ValueForKey(info, "rate");
    EXPECT_STREQ(a, "player");
    EXPECT_STREQ(b, "25000");

    // A length equal to BIG_INFO_STRING is already refused, since the terminator would no longer
    // fit.
    std::string big(BIG_INFO_STRING, 'x');
    EXPECT_EQ(CoreTest_ErrorText(ERR_DROP, [&] { Info_ValueForKey(big.c_str(), "x"); }),
              "Info_ValueForKey: oversize infostring");
}

TEST(Info, TakePairWalksTheString)
{
    // The text is \a\1\b\\c: a has the value 1, b has an empty value between two backslashes, and
    // c ends the string with no value at all.
    const char *cursor = "\\a\\1\\b\\\\c";
    char key[BIG_INFO_KEY], value[BIG_INFO_VALUE];
    Info_TakePair(&cursor, key, value);
    EXPECT_STREQ(key, "a");
    EXPECT_STREQ(value, "1");
    // The cursor rests on the backslash that opens the next pair, and the next call skips it.
    EXPECT_EQ(*cursor, '\\');
    Info_TakePair(&cursor, key, value);
    EXPECT_STREQ(key, "b");
    EXPECT_STREQ(value, "");
    Info_TakePair(&cursor, key, value);
    EXPECT_STREQ(key, "c");
    EXPECT_STREQ(value, "");
    // At the end the cursor points at the terminator and is not null, so a loop over pairs tests
    // *cursor.
    EXPECT_EQ(*cursor, 0);
}

TEST(Info, RemoveKeyIsCaseSensitive)
{
    // Two keys that differ just in case can stand side by side. Removal matches exactly, unlike
    // lookup, so once "name" is gone a lookup of "name" would find "Name".
    char info[MAX_INFO_STRING] = "\\Name\\a\\name\\b\\rate\\c";
    Info_RemoveKey(info, "name");
    EXPECT_STREQ(info, "\\Name\\a\\rate\\c");
    Info_RemoveKey(info, "na\\me"); // a key with a backslash does nothing
    EXPECT_STREQ(info, "\\Name\\a\\rate\\c");
    Info_RemoveKey(info, "Name");
    EXPECT_STREQ(info, "\\rate\\c");

    std::string over(MAX_INFO_STRING, 'x');
    EXPECT_EQ(CoreTest_ErrorText(ERR_DROP, [&] { Info_RemoveKey(over.data(), "x"); }),
              "Info_RemoveKey: oversize infostring");
    std::string bigOver(BIG_INFO_STRING, 'x');
    EXPECT_EQ(CoreTest_ErrorText(ERR_DROP, [&] { Info_RemoveKey_Big(bigOver.data(), "x"); }),
              "Info_RemoveKey_Big: oversize infostring");
}

TEST(Info, SettersPlaceChangedPairFrontOrBack)
{
    // Setting a present key drops its old pair and adds a new one, here at the front: \b\2\a\1
    // becomes \a\3\b\2.
    char info[MAX_INFO_STRING] = "";
    EXPECT_TRUE(Info_SetValueForKey(info, "a", "1"));
    EXPECT_TRUE(Info_SetValueForKey(info, "b", "2"));
    EXPECT_TRUE(Info_SetValueForKey(info, "a", "3"));
    EXPECT_STREQ(info, "\\a\\3\\b\\2");
    EXPECT_TRUE(Info_SetValueForKey(info, "b", "")); // an empty value removes the key
    EXPECT_STREQ(info, "\\a\\3");

    // The big setter appends instead: \a\1\b\2 loses \a\1 and gains \a\3 at the end.
    char big[BIG_INFO_STRING] = "";
    Info_SetValueForKey_Big(big, "a", "1");
    Info_SetValueForKey_Big(big, "b", "2");
    Info_SetValueForKey_Big(big, "a", "3");
    EXPECT_STREQ(big, "\\b\\2\\a\\3");
}

TEST(Info, RefusedCharactersLeaveTheStringUnchanged)
{
    struct
    {
        const char *key, *value, *message;
    } cases[] = {
        {"k", "a;b", "^3Can't use keys or values with a ';': k = a;b\n"},
        {"k\\", "v", "^3Can't use keys or values with a '\\': k\\ = v\n"},
        {"k", "say \"hi\"", "^3Can't use keys or values with a '\"': k = say \"hi\"\n"},
        // backslash is tested before the semicolon, whichever of key and value holds it
        {"a;", "b\\", "^3Can't use keys or values with a '\\': a; = b\\\n"},
    };
    for (const auto &c : cases)
    {
        // Both strings already hold a pair for k, so a setter that removed the old pair before
        // testing the characters would be caught.
        char info[MAX_INFO_STRING] = "\\k\\old";
        char big[BIG_INFO_STRING] = "\\k\\old";
        print_capture_t capture;
        EXPECT_FALSE(Info_SetValueForKey(info, c.key, c.value));
        EXPECT_FALSE(Info_SetValueForKey_Big(big, c.key, c.value));
        // Both setters print the same text, hence the message twice.
        EXPECT_EQ(capture.Text(), std::string(c.message) + c.message);
        EXPECT_STREQ(info, "\\k\\old");
        EXPECT_STREQ(big, "\\k\\old");
    }
}

// The whole string is "\k\" + value of the given total length.
static std::string PairOfLength(const char *key, size_t total)
{
    // For key "r" and total 1000 this is three characters of key and backslashes plus 997 of
    // value. The total must be at least the key length plus 2, or the unsigned subtraction wraps.
    return std::string("\\") + key + "\\" + std::string(total - strlen(key) - 2, 'v');
}

TEST(Info, LengthLimitsAndRefusalKeepsOldPair)
{
    // normal: the new total must stay below 1024
    {
        char info[MAX_INFO_STRING];
        std::string rest = PairOfLength("r", 1000);
        strcpy(info, (rest + "\\k\\old").c_str());
        print_capture_t capture;
        // Without the old pair the string has 1000 characters; "\k\" and 30 more would make 1033,
        // so the call is refused.
        EXPECT_FALSE(Info_SetValueForKey(info, "k", std::string(30, 'n').c_str()));
        EXPECT_EQ(capture.Text(), "Info string length exceeded\n");
        // the old pair of that key is still there
        EXPECT_TRUE(std::string(info) == rest + "\\k\\old");
    }
    {
        char info[MAX_INFO_STRING];
        strcpy(info, PairOfLength("r", 1000).c_str());
        // The value has 20 characters, and with "\k\" the total is exactly 1023, the longest that
        // is accepted.
        EXPECT_TRUE(Info_SetValueForKey(info, "k", std::string(1023 - 1000 - 3, 'n').c_str()));
        EXPECT_EQ(strlen(info), 1023u);
        EXPECT_FALSE(Info_SetValueForKey(info, "z", "1")); // one more would reach 1024
        EXPECT_EQ(strlen(info), 1023u);
        std::string over(MAX_INFO_STRING, 'x');
        // One element larger than a normal info buffer, because it must hold MAX_INFO_STRING
        // characters and their terminator.
        char full[MAX_INFO_STRING + 1];
        strcpy(full, over.c_str());
        EXPECT_EQ(CoreTest_ErrorText(ERR_DROP, [&] { Info_SetValueForKey(full, "a", "b"); }),
                  "Info_SetValueForKey: oversize infostring");
    }
    // big: at most 8191 characters
    {
        char big[BIG_INFO_STRING];
        strcpy(big, PairOfLength("r", 8000).c_str());
        EXPECT_TRUE(Info_SetValueForKey_Big(big, "k", std::string(8191 - 8000 - 3, 'n').c_str()));
        EXPECT_EQ(strlen(big), 8191u);
        std::string before = big;
        print_capture_t capture;
        // The limit applies to the string as it would be after the replacement: 8000 + 3 + 189 =
        // 8192, one too many, although the old pair would have gone.
        EXPECT_FALSE(Info_SetValueForKey_Big(big, "k", std::string(8191 - 8000 - 2, 'n').c_str()));
        EXPECT_EQ(capture.Text(), "BIG Info string length exceeded\n");
        EXPECT_TRUE(std::string(big) == before);
    }
}

TEST(Info, PrintPairsPadsKeys)
{
    print_capture_t capture;
    // Keys are padded to 20 columns. The long key has 24 characters, so its value follows with no
    // blank between them.
    Info_PrintPairs("\\name\\player\\averyveryverylongkeyname\\1\\last");
    EXPECT_EQ(capture.Text(), "name                player\n"
                              "averyveryverylongkeyname1\n"
                              "last                MISSING VALUE\n");
}
