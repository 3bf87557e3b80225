// Entity lump text: parsing into key/value lists, typed reads, and the rebuilt text.
#include "compiler/core/entities.h"

#include <csetjmp>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "compiler/core/bsp_file.h"
#include "compiler/core/output.h"
#include "tests/compiler/support/fatal_test.h"

namespace
{

// Puts text where ParseEntityText reads it. The size counts the terminating zero, so "{ }" gives
// 4, and the strict limit keeps room for that zero.
void SetText(const std::string &text)
{
    ASSERT_LT(text.size(), (size_t)MAX_MAP_ENTSTRING);
    memcpy(bspEntData, text.c_str(), text.size() + 1);
    bspEntDataSize = (int)text.size() + 1;
}

// Rebuilds the global text from the entity table and returns a copy. The text also stays in
// bspEntData, so a test can call ParseEntityText again straight away for a second round.
std::string Rebuilt()
{
    BuildEntityText();
    EXPECT_EQ(bspEntDataSize, (int)strlen(bspEntData) + 1);
    return bspEntData;
}

// The entity table, its counts and the text are globals shared by the tests, so each test has to
// leave them empty for the next.
class EntitiesTest : public testing::Test
{
  protected:
    void TearDown() override
    {
        ClearEntities();
        numBSPEntities = 0;
    }
};

TEST_F(EntitiesTest, ParseAndRebuildReverseThePairsOfEachEntity)
{
    SetText("{\n\"classname\" \"worldspawn\"\n\"message\" \"hi\"\n}\n"
            "{ \"origin  \" \"8 16 \" \"classname\" \"light\" }");
    ParseEntityText();
    ASSERT_EQ(numEntities, 2);
    EXPECT_EQ(numBSPEntities, 2);
    // A newly read pair goes to the head of its entity's list, so the pair read last comes first.
    // The rebuild walks from the head, which is why one round reverses the pairs and two restore
    // them.
    EXPECT_STREQ(entities[0].epairs->key, "message");
    EXPECT_STREQ(EntityKeyValue(&entities[1], "ORIGIN"), "8 16"); // trailing spaces stripped
    EXPECT_EQ(Rebuilt(), "{\n\"message\" \"hi\"\n\"classname\" \"worldspawn\"\n}\n"
                         "{\n\"classname\" \"light\"\n\"origin\" \"8 16\"\n}\n");
    // A second round restores the original order.
    ParseEntityText();
    EXPECT_EQ(Rebuilt(), "{\n\"classname\" \"worldspawn\"\n\"message\" \"hi\"\n}\n"
                         "{\n\"origin\" \"8 16\"\n\"classname\" \"light\"\n}\n");
}

TEST_F(EntitiesTest, DuplicateKeysAndConsumedEntities)
{
    SetText("{ \"a\" \"first\" \"A\" \"second\" }\n"
            "{ \"classname\" \"MISC_MODEL\" \"model\" \"x.md3\" }\n"
            "{ }\n"
            "{ \"classname\" \"_decal\" }\n{ \"classname\" \"_Skybox\" }\n"
            "{ \"classname\" \"info_null\" \"targetname\" \"Door\" }\n");
    ParseEntityText();
    ASSERT_EQ(numEntities, 6);
    EXPECT_STREQ(EntityKeyValue(&entities[0], "a"), "second"); // the most recently added wins
    // The replacement takes the first match from the head, "A" "second", and keeps that key's
    // spelling. The older "a" "first" stays behind it, as the rebuilt text below shows.
    SetEntityKey(&entities[0], "a", "third");
    EXPECT_STREQ(EntityKeyValue(&entities[0], "A"), "third");
    // A key that isn't there yet is added at the head, like a parsed pair.
    SetEntityKey(&entities[0], "b", "new");
    EXPECT_STREQ(entities[0].epairs->key, "b");
    // Entities 1 to 4 are missing from the text: the model, the decal and the skybox are dropped
    // by classname whatever its case, and the third has no pairs.
    EXPECT_EQ(Rebuilt(), "{\n\"b\" \"new\"\n\"A\" \"third\"\n\"a\" \"first\"\n}\n"
                         "{\n\"targetname\" \"Door\"\n\"classname\" \"info_null\"\n}\n");
    // Entities left out of the text keep their slots in the table, so the door is still number 5.
    // Unlike keys, targetname values are compared with their case.
    EXPECT_EQ(FindEntityByTargetname("Door"), &entities[5]);
    EXPECT_EQ(FindEntityByTargetname("door"), nullptr);

    // Only the written count is rebuilt.
    numBSPEntities = 1;
    EXPECT_EQ(Rebuilt(), "{\n\"b\" \"new\"\n\"A\" \"third\"\n\"a\" \"first\"\n}\n");
}

TEST_F(EntitiesTest, TypedReads)
{
    SetText("{ \"v\" \"8 16\" \"f\" \"1.5e1\" \"i\" \"-12x\" \"bad\" \"nan\" \"_cs\" \"2\" }\n"
            "{ \"_castShadows\" \"\" \"_receiveShadows\" \"5\" }\n");
    ParseEntityText();
    // The nines show that all three components are written: "8 16" has no third number, and v[2]
    // must become 0 instead of keeping 9.
    vec3_t v = {9, 9, 9};
    EntityKeyVector(&entities[0], "v", v);
    EXPECT_EQ(v[0], 8.0f);
    EXPECT_EQ(v[1], 16.0f);
    EXPECT_EQ(v[2], 0.0f);
    EXPECT_EQ(EntityKeyFloat(&entities[0], "f"), 15.0f);
    EXPECT_EQ(EntityKeyFloat(&entities[0], "bad"), 0.0f);
    EXPECT_EQ(EntityKeyInt(&entities[0], "i"), -12);
    // A null entity reads like one without the key: an empty string, or 0 as a number.
    EXPECT_STREQ(EntityKeyValue(nullptr, "v"), "");
    EXPECT_EQ(EntityKeyInt(nullptr, "v"), 0);
    EXPECT_EQ(EntityKeyInt(&entities[0], "missing"), 0);

    int cast = -1, receive = -1;
    // Entity 1 has an empty _castShadows, which counts as not set, so the value comes from entity
    // 0. Its own _receiveShadows of 5 needs no fallback.
    ReadShadowKeys(&entities[1], &entities[0], &cast, &receive);
    EXPECT_EQ(cast, 2);    // from the fallback's short key
    EXPECT_EQ(receive, 5); // from the entity itself
    cast = receive = -1;
    // Both the fallback entity and an output the caller doesn't want may be null.
    ReadShadowKeys(&entities[1], nullptr, &cast, nullptr);
    EXPECT_EQ(cast, -1); // no value anywhere: left alone
}

TEST_F(EntitiesTest, ParseLimitsAndErrors)
{
    // 30 and 1022 characters are the longest key and value accepted. The first two cases below add
    // one character to each and must fail.
    const std::string key30(30, 'k'), value1022(1022, 'v');
    SetText("{ \"" + key30 + "\" \"" + value1022 + "\" }");
    ParseEntityText();
    EXPECT_EQ(strlen(EntityKeyValue(&entities[0], key30.c_str())), 1022u);

    struct
    {
        std::string text;
        // The patterns are regular expressions, so a literal brace has to be escaped.
        const char *pattern;
    } cases[] = {
        {"{ \"" + std::string(31, 'k') + "\" \"v\" }", "ParseEPair: token too long"},
        {"{ \"k\" \"" + std::string(1023, 'v') + "\" }", "ParseEpar: token too long"},
        {"{ \"k\" \"v\"\n", "ParseEntity: EOF without closing brace"},
        {"\"k\" \"v\"", "ParseEntity: \\{ not found"},
        {"{ \"k\"\n\"v\" }", "Line 1 is incomplete"},
    };
    for (const auto &c : cases)
    {
        SetText(c.text);
        EXPECT_FATAL(ParseEntityText(), c.pattern) << c.pattern;
    }
    std::string many;
    // The loop runs up to and including MAX_MAP_ENTITIES, giving one entity more than the table
    // may hold.
    for (int i = 0; i <= MAX_MAP_ENTITIES; i++)
        many += "{\n}\n";
    SetText(many);
    EXPECT_FATAL(ParseEntityText(), "numEntities == MAX_MAP_ENTITIES");
}

// The jump target and the message live at file scope because the hook receives nothing but the
// message.
jmp_buf fatalJump;
std::string fatalMessage;

// Must not return to its caller. The message is copied first; longjmp then makes setjmp return 1
// and runs no destructors on the way, so anything the parser still held on the heap would leak.
void JumpOutOfFatal(const char *message)
{
    fatalMessage = message;
    longjmp(fatalJump, 1);
}

// A fatal error in a pair's value, taken by the hook that harnesses use to go on, leaves no memory
// behind (the leak checker watches) and hands the hook the message.
TEST_F(EntitiesTest, AFatalValueHoldsNoMemoryAndReachesTheHook)
{
    // One text fails on a value missing from the key's line, the other on a value too long by one
    // character. VALUE is a marker that is swapped for the 1023 characters below.
    const char *texts[] = {"{ \"k\"\n\"v\" }", "{ \"k\" \"VALUE\" }"};
    const std::string longValue(1023, 'v');
    fatalErrorHook = JumpOutOfFatal;
    for (const char *text : texts)
    {
        std::string t = text;
        size_t at = t.find("VALUE");
        if (at != std::string::npos)
            t.replace(at, 5, longValue);
        SetText(t);
        fatalMessage.clear();
        // The direct call of setjmp gives 0 and starts the parse. After the hook's jump it gives
        // 1, so the parse is skipped and the loop goes on with the next text.
        if (setjmp(fatalJump) == 0)
            ParseEntityText();
        EXPECT_NE(fatalMessage, "") << t.substr(0, 20);
    }
    // The hook must be removed again, or a fatal error in a later test would jump into a function
    // that has already returned.
    fatalErrorHook = nullptr;
    // A pair that fails is not linked into its entity, so no half-built pair can be reached from
    // the table.
    EXPECT_EQ(entities[0].epairs, nullptr);
}

TEST_F(EntitiesTest, RebuiltTextStaysParseableAndWithinItsBuffer)
{
    SetText("{ \"classname\" \"worldspawn\" }");
    ParseEntityText();
    // SetEntityKey stores the 2000 characters whole. The cut to 1022, the longest value the parser
    // takes, happens in the rebuild and is reported there.
    SetEntityKey(&entities[0], "message", std::string(2000, 'm').c_str());
    testing::internal::CaptureStdout();
    std::string text = Rebuilt();
    EXPECT_NE(testing::internal::GetCapturedStdout().find("WARNING: BuildEntityText: value of entity 0 cut"),
              std::string::npos);
    ParseEntityText();
    EXPECT_EQ(strlen(EntityKeyValue(&entities[0], "message")), 1022u);

    // 600 entities of a full value each pass the 524288-byte text.
    ClearEntities();
    // Each value is below the cutting limit, so nothing gets shortened: the values alone make 600
    // * 1000 = 600000 bytes.
    for (int i = 0; i < 600; i++)
        SetEntityKey(&entities[i], "message", std::string(1000, 'm').c_str());
    // No parse has run on these entities, so both counts are set by hand; the rebuild goes by
    // numBSPEntities.
    numEntities = numBSPEntities = 600;
    EXPECT_FATAL(BuildEntityText(), "Entity text too long");
}

} // namespace
