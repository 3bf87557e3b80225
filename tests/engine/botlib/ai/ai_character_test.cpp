// Bot characters through the AI slots: skill levels, blending, fallbacks, cache and getters.
#include <string>

#include "tests/engine/botlib/botlib_test_env.h"

// These cases put small character files into the fake file store, acquire a character for a skill
// and read its characteristics back through the returned handle. The fixture supplies a default
// file and a bot file; the bot's values win, and the default fills the indexes the bot leaves out.
// Each test calls Start itself, which lets it replace files beforehand. Refused calls give a
// neutral result and print a message, so many checks look at both.
static const char *DEFAULT_FILE = "skill 1 { 0 \"d1\" 3 \"dstr1\" 4 11 }\n"
                                  "skill 4 { 0 \"d4\" 3 \"dstr4\" 4 44 }\n"
                                  "skill 5 { 0 \"d5\" 3 \"dstr5\" 4 55 }\n";
// Index 0 is in both files and must come from here; indexes 3 and 4 are only in the default. HALF
// checks that a define is expanded before the value is read.
static const char *BOT_FILE = "#define HALF 0.5\n"
                              "skill 1 { 0 \"one\" 1 1 2 1.0 5 HALF }\n"
                              "skill 4 { 0 \"four\" 1 4 2 4.0 5 2.5 }\n"
                              "skill 5 { 0 \"five\" 1 5 2 5.0 5 3.5 }\n";

class BotCharacterTest : public BotLibTest
{
  protected:
    void SetUp() override
    {
        BotLibTest::SetUp();
        BotFake_PutFile("botfiles/bots/default_c.c", DEFAULT_FILE);
        BotFake_PutFile("botfiles/bots/bot_c.c", BOT_FILE);
    }
    // The "untouched" text survives only if the getter writes nothing, which tells a refused call
    // from an empty string. The size may not exceed the 64 bytes of the buffer.
    std::string String(int handle, int index, int size = 64)
    {
        char buffer[64] = "untouched";
        bl->ai.BotCharacteristicAsString(handle, index, buffer, size);
        return buffer;
    }
    // The prints from the mark on, joined.
    std::string PrintsSince(size_t mark)
    {
        std::string out;
        for (size_t i = mark; i < botfake.prints.size(); i++)
            out += botfake.prints[i].text;
        return out;
    }
};

TEST_F(BotCharacterTest, SkillsLoadOrBlendLevels)
{
    Start();
    // Floats are interpolated between the two levels around the skill, while integers and strings
    // come from the lower one. Skill 2.5 is (2.5 - 1) / (4 - 1) = 0.5 of the way from level 1 to
    // 4, so characteristic 5 is 0.5 + 0.5 * (2.5 - 0.5) = 1.5. Skills 7 and -3 are clamped to 5
    // and 1.
    struct
    {
        float skill;
        const char *name;
        int integer;
        float blended; // characteristic 2, float in every level
        float half;    // characteristic 5, written as a define at level 1
        const char *fromDefault;
    } cases[] = {
        {1.0f, "one", 1, 1.0f, 0.5f, "dstr1"},  {2.5f, "one", 1, 2.5f, 1.5f, "dstr1"},
        {4.5f, "four", 4, 4.5f, 3.0f, "dstr4"}, {7.0f, "five", 5, 5.0f, 3.5f, "dstr5"},
        {-3.0f, "one", 1, 1.0f, 0.5f, "dstr1"},
    };
    for (const auto &c : cases)
    {
        SCOPED_TRACE(c.skill);
        int h = bl->ai.BotAcquireCharacter("bots/bot_c.c", c.skill);
        ASSERT_NE(h, 0);
        EXPECT_EQ(String(h, 0), c.name);
        EXPECT_EQ(bl->ai.BotCharacteristicAsInt(h, 1), c.integer);
        EXPECT_FLOAT_EQ(bl->ai.BotCharacteristicAsFloat(h, 2), c.blended);
        EXPECT_FLOAT_EQ(bl->ai.BotCharacteristicAsFloat(h, 5), c.half);
        EXPECT_EQ(String(h, 3), c.fromDefault);
    }
}

TEST_F(BotCharacterTest, GettersConvertBoundAndRefuse)
{
    Start();
    int h = bl->ai.BotAcquireCharacter("bots/bot_c.c", 4);
    ASSERT_NE(h, 0);
    EXPECT_FLOAT_EQ(bl->ai.BotCharacteristicAsFloat(h, 1), 4.0f);
    EXPECT_EQ(bl->ai.BotCharacteristicAsInt(h, 5), 2); // truncated
    // The stored 4.0 is above the range and comes back as the upper bound; the integer 4 below is
    // raised to the lower bound 5. With the bounds swapped there is no valid range, and the result
    // is 0.
    EXPECT_FLOAT_EQ(bl->ai.BotCharacteristicBoundedFloat(h, 2, 0.0f, 1.0f), 1.0f);
    EXPECT_EQ(bl->ai.BotCharacteristicBoundedInt(h, 1, 5, 9), 5);
    EXPECT_EQ(bl->ai.BotCharacteristicBoundedInt(h, 1, 9, 5), 0);
    EXPECT_TRUE(BotFake_Printed("cannot bound characteristic 1 between 9 and 5\n"));
    // The size includes the terminator: 1 leaves room for no character, 3 for two, and with 0 not
    // even the terminator is written.
    EXPECT_EQ(String(h, 0, 1), "");
    EXPECT_EQ(String(h, 0, 3), "fo");
    EXPECT_EQ(String(h, 0, 0), "untouched");
    EXPECT_EQ(String(h, 1), "untouched");
    EXPECT_TRUE(BotFake_Printed("characteristic 1 is not a string\n"));
    EXPECT_EQ(bl->ai.BotCharacteristicAsInt(h, 0), 0);
    EXPECT_TRUE(BotFake_Printed("characteristic 0 is not a integer\n"));
    // Index 80 is refused as outside the table, while 9 is a valid index that neither file sets.
    // The two have separate messages.
    EXPECT_EQ(bl->ai.BotCharacteristicAsFloat(h, 80), 0);
    EXPECT_TRUE(BotFake_Printed("characteristic 80 does not exist\n"));
    EXPECT_EQ(bl->ai.BotCharacteristicAsFloat(h, 9), 0);
    EXPECT_TRUE(BotFake_Printed("characteristic 9 is not initialized\n"));
    // Likewise for handles: 65 is outside the range, 63 is inside it but holds no character.
    EXPECT_EQ(bl->ai.BotCharacteristicAsInt(65, 1), 0);
    EXPECT_TRUE(BotFake_Printed("character handle 65 out of range\n"));
    EXPECT_EQ(bl->ai.BotCharacteristicAsInt(63, 1), 0);
    EXPECT_TRUE(BotFake_Printed("invalid character 63\n"));
}

TEST_F(BotCharacterTest, CacheSharesUnlessReloading)
{
    Start();
    int a = bl->ai.BotAcquireCharacter("bots/bot_c.c", 2.5f);
    int b = bl->ai.BotAcquireCharacter("bots/bot_c.c", 2.5f);
    EXPECT_EQ(a, b);
    bl->ai.BotReleaseCharacter(a);
    EXPECT_EQ(bl->ai.BotCharacteristicAsInt(a, 1), 1); // release keeps it cached
    bl->BotLibAssignVariable("bot_reloadcharacters", "1");
    int c = bl->ai.BotAcquireCharacter("bots/bot_c.c", 5);
    // Same file and skill, yet two handles: with reloading on, each acquire builds its own
    // character. Releasing one then really frees it, so d is invalid afterwards.
    int d = bl->ai.BotAcquireCharacter("bots/bot_c.c", 5);
    EXPECT_NE(c, d);
    bl->ai.BotReleaseCharacter(d);
    EXPECT_EQ(bl->ai.BotCharacteristicAsInt(d, 1), 0);
    EXPECT_TRUE(BotFake_Printed("invalid character " + std::to_string(d) + "\n"));
}

TEST_F(BotCharacterTest, MissingLevelsFallBackInOrder)
{
    BotFake_PutFile("botfiles/bots/default_c.c", "skill 4 { 3 \"dstr4\" }\n");
    BotFake_PutFile("botfiles/bots/five_c.c", "skill 5 { 0 \"five\" }\n");
    Start();
    // The mark is taken after Start, so the exact comparison below sees only the prints of the
    // acquire.
    size_t mark = botfake.prints.size();
    int h = bl->ai.BotAcquireCharacter("bots/five_c.c", 1);
    ASSERT_NE(h, 0);
    // The default is loaded before the bot's own file. In each, the exact skill is tried first and
    // then whatever block the file has, so a request for skill 1 ends with level 4 of the default
    // and level 5 of the bot.
    EXPECT_EQ(PrintsSince(mark), "couldn't find skill 1 in bots/default_c.c\n"
                                 "loaded skill 4.000000 from bots/default_c.c\n"
                                 "couldn't find skill 1 in bots/five_c.c\n"
                                 "loaded skill 5.000000 from bots/five_c.c\n");
    EXPECT_EQ(String(h, 0), "five");
    EXPECT_EQ(String(h, 3), "dstr4");

    // The default's level, once cached, comes before the file's first block.
    mark = botfake.prints.size();
    int other = bl->ai.BotAcquireCharacter("bots/five_c.c", 4);
    EXPECT_EQ(PrintsSince(mark), "loaded cached skill 4.000000 from bots/default_c.c\n"
                                 "couldn't find skill 4 in bots/five_c.c\n"
                                 "loaded cached default skill 4 from bots/five_c.c\n");
    EXPECT_EQ(String(other, 3), "dstr4");

    mark = botfake.prints.size();
    // The default was loaded just before the bot's file in the first acquire, so its handle is one
    // below h.
    EXPECT_EQ(bl->ai.BotAcquireCharacter("bots/none_c.c", 1), h - 1); // the cached default, any skill
    EXPECT_NE(PrintsSince(mark).find("counldn't load bots/none_c.c\n"), std::string::npos);
}

TEST_F(BotCharacterTest, MalformedFilesFailWhole)
{
    Start();
    // Each text breaks one rule. The minus sign is a token of its own, so -5 is not read as a
    // number, and a repeated index is an error rather than an override.
    struct
    {
        const char *text;
        const char *message;
    } cases[] = {
        {"skill 1 { 0 -5 }", "expected integer, float or string, found -"},
        {"skill 1 { 1.5 2 }", "expected integer index, found 1.5"},
        {"skill 1 { 81 2 }", "characteristic index out of range [0, 80]"},
        {"skill 1 { 2 2 2 3 }", "characteristic 2 already initialized"},
        {"level 1 { 2 2 }", "unknown definition level"},
    };
    for (const auto &c : cases)
    {
        SCOPED_TRACE(c.text);
        BotFake_PutFile("botfiles/bots/bad_c.c", c.text);
        BotFake_PutFile("botfiles/bots/default_c.c", c.text); // no fallback can rescue it
        EXPECT_EQ(bl->ai.BotAcquireCharacter("bots/bad_c.c", 1), 0);
        EXPECT_TRUE(BotFake_Printed(c.message));
        EXPECT_TRUE(BotFake_Printed("couldn't load any skill from bots/bad_c.c\n"));
    }
}

TEST_F(BotCharacterTest, ShippedSampleBotLoadsOverTheDefault)
{
    // The shipped default goes under the same name as the fixture's small one and must be in place
    // before the acquire.
    for (const char *name : {"bots/default_c.c", "bots/rook_c.c"})
        ASSERT_TRUE(BotFake_PutSampleBotFile(name)) << name;
    Start();
    int h = bl->ai.BotAcquireCharacter("bots/rook_c.c", 3);
    ASSERT_NE(h, 0);
    EXPECT_EQ(String(h, 0), "Rook");
    // The file decides the type of a characteristic: index 1 is a string here and an integer in
    // the fixture's bot file.
    EXPECT_EQ(String(h, 1), "male");
    // Skill 3 lies (3 - 1) / (4 - 1), two thirds of the way, between those levels.
    EXPECT_GT(bl->ai.BotCharacteristicAsFloat(h, 6), 0.5f); // blended between levels 1 and 4
    EXPECT_LT(bl->ai.BotCharacteristicAsFloat(h, 6), 2.0f);
}
