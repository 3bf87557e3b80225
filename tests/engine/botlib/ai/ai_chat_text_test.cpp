// Chat vocabulary: match templates, synonym contexts and substitution, and the text routines.
#include <cstring>
#include <string>

#include "engine/botlib/ai/ai_chat_text.h"
#include "engine/botlib/bl_random.h"
#include "tests/engine/botlib/botlib_test_env.h"

// The cases load match templates and synonym lists, then check how a message is recognised, how
// its variable parts are cut out and how words in it are replaced. SetUp loads both vocabularies
// after Start; the calls that use them take a context number instead of a handle, and it selects
// the blocks that apply. Matching leaves offsets and lengths in a bot_chat_match_t, which
// BotMatchVariable turns into text. The remaining cases cover the plain text routines and the
// messages for malformed files.
static const char *MATCH = "1 {\n"
                           "  \"hello \", 0 = (1, 0);\n"
                           "  0, \" kills \", 1 = (2, 3);\n"
                           "  \"the \" | \"\", \"end\" = (3, 0);\n"
                           "}\n"
                           "2 { \"secret\" = (9, 9); }\n";

// The first entry of a bracketed list is the standard form that replaces the others, and the
// number after each is its weight in the weighted draw. Nested blocks combine their bits: 1 { 4 {
// } } gives context 5, and a list applies when it shares a bit with the requested context.
static const char *SYNONYMS = "1 { [(\"rocket launcher\", 1), (\"rl\", 1), (\"launcher\", 1)] }\n"
                              "1 { 4 { [(\"hi\", 0), (\"hello\", 1)] } }\n"
                              "1 { 3 { } [(\"yes\", 1), (\"yep\", 1)] }\n";

class BotChatTextTest : public BotLibTest
{
  protected:
    void SetUp() override
    {
        BotLibTest::SetUp();
        BotFake_PutFile("botfiles/match.c", MATCH);
        BotFake_PutFile("botfiles/syn.c", SYNONYMS);
        Start();
        ASSERT_EQ(BotLoadMatchTemplates("match.c"), 1);
        ASSERT_EQ(BotLoadSynonyms("syn.c"), 1);
    }
    // A size below 256 tests the limit while the real buffer stays large enough; "untouched" shows
    // that nothing was written.
    std::string Variable(bot_chat_match_t *m, int v, int size = 256)
    {
        char buffer[256] = "untouched";
        bl->ai.BotMatchVariable(m, v, buffer, size);
        return buffer;
    }
    std::string Substituted(const std::string &text, int context, int size = MAX_CHAT_MESSAGE)
    {
        char buffer[MAX_CHAT_MESSAGE];
        snprintf(buffer, sizeof buffer, "%s", text.c_str());
        BotSubstituteSynonymsIn(buffer, size, context);
        return buffer;
    }
};

TEST_F(BotChatTextTest, TemplatesMatchAndCutVariables)
{
    // Letter case is ignored and a final newline is dropped. A template has to account for the
    // whole text, so "the end now" fails, while the alternative "the " or "" makes "the" optional.
    // "secret" exists only in context 2.
    struct
    {
        const char *text;
        int context, matched, type, subtype;
        const char *var0, *var1;
    } cases[] = {
        {"hello there you\n", 1, 1, 1, 0, "there you", ""},
        {"Bob KILLS Ann", 1, 1, 2, 3, "Bob", "Ann"},
        {"the end", 1, 1, 3, 0, "", ""},
        {"end", 1, 1, 3, 0, "", ""},
        {"the end now", 1, 0, 0, 0, "", ""},
        {"secret", 1, 0, 0, 0, "", ""},
        {"secret", 2, 1, 9, 9, "", ""},
    };
    for (const auto &c : cases)
    {
        SCOPED_TRACE(c.text);
        bot_chat_match_t m = {};
        ASSERT_EQ(bl->ai.BotMatchMessage(c.text, &m, c.context), c.matched);
        if (!c.matched)
            continue;
        EXPECT_EQ(m.type, c.type);
        EXPECT_EQ(m.subtype, c.subtype);
        EXPECT_EQ(Variable(&m, 0), c.var0);
        EXPECT_EQ(Variable(&m, 1), c.var1);
    }
}

TEST_F(BotChatTextTest, MatchVariableBoundsItsBuffers)
{
    bot_chat_match_t m = {};
    ASSERT_EQ(bl->ai.BotMatchMessage("hello there", &m, 1), 1);
    // The size counts the terminator, so 4 leaves "the", and 0 writes nothing at all.
    EXPECT_EQ(Variable(&m, 0, 1), "");
    EXPECT_EQ(Variable(&m, 0, 4), "the");
    EXPECT_EQ(Variable(&m, 0, 0), "untouched");
    // Variables are numbered 0 to 7; others give an empty string and a message.
    EXPECT_EQ(Variable(&m, 8), "");
    EXPECT_EQ(Variable(&m, -1), "");
    EXPECT_TRUE(BotFake_Printed("BotMatchVariable: variable out of range\n"));
    m.variables[0].length = 100000; // a record the module filled in itself
    // The false length is cut to the end of the stored text, so nothing past it is copied.
    EXPECT_EQ(Variable(&m, 0), "there");

    std::string longText = "hello " + std::string(400, 'x');
    ASSERT_EQ(bl->ai.BotMatchMessage(longText.c_str(), &m, 1), 1);
    EXPECT_EQ(Variable(&m, 0).size(), 249u); // 255 kept, less "hello "
}

TEST_F(BotChatTextTest, SynonymContextsFollowBlockNesting)
{
    // Only whole words are replaced: "shello" stays while "hello" before a punctuation mark
    // changes. Contexts 5, 4 and 1 each share a bit with the nested block 5, but 2 shares none
    // with block 1.
    struct
    {
        const char *text;
        int context;
        const char *expected;
    } cases[] = {
        {"got the rl and a launcher", 1, "got the rocket launcher and a rocket launcher"},
        {"my rocket launcher", 1, "my rocket launcher"}, // the short form inside the standard one stays
        {"got the RL", 2, "got the RL"},
        {"hello there", 5, "hi there"},
        {"hello there", 4, "hi there"},
        {"hello there", 1, "hi there"},
        {"yep yes", 1, "yep yes"}, // closing inner block 3 cleared bit 1 as well: context 0
        {"shello, hello!", 4, "shello, hi!"},
    };
    for (const auto &c : cases)
    {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Substituted(c.text, c.context), c.expected);
    }
}

TEST_F(BotChatTextTest, SubstitutionSkipsWhatDoesNotFit)
{
    // The first replacement gives "rocket launcher rl", 18 characters, which fits in 20 with the
    // terminator. The second would need 31, so that word is left as it is.
    EXPECT_EQ(Substituted("rl rl", 1, 20), "rocket launcher rl");
    // With " rl" added the text is MAX_CHAT_MESSAGE - 1 characters, so with its terminator it
    // fills the buffer exactly and leaves no room for the 13 more that the replacement needs.
    std::string full(MAX_CHAT_MESSAGE - 4, 'a');
    full += " rl";
    char buffer[MAX_CHAT_MESSAGE];
    memcpy(buffer, full.c_str(), full.size() + 1);
    bl->ai.BotSubstituteSynonyms(buffer, 1); // the module's buffer is taken as a chat buffer
    EXPECT_EQ(std::string(buffer), full);
}

TEST_F(BotChatTextTest, WeightedAndReplySubstitution)
{
    BotRandomSeed(1);
    char buffer[MAX_CHAT_MESSAGE];
    int hi = 0, hello = 0;
    for (int i = 0; i < 40; i++)
    {
        // The buffer is refilled each round because the draw rewrites it in place.
        strcpy(buffer, "hello");
        BotSubstituteWeightedSynonyms(buffer, sizeof buffer, 4);
        hi += !strcmp(buffer, "hi");
        hello += !strcmp(buffer, "hello");
    }
    EXPECT_EQ(hi, 0); // weight 0 is never drawn
    EXPECT_EQ(hello, 40);

    // The tab ends a word as a space does and is kept. Text just put in is not searched again, or
    // the "launcher" in it would be expanded once more.
    strcpy(buffer, "the rl\tlauncher rl");
    BotSubstituteReplySynonyms(buffer, sizeof buffer, 1);
    EXPECT_STREQ(buffer, "the rocket launcher\trocket launcher rocket launcher");
}

TEST_F(BotChatTextTest, TextRoutines)
{
    // The last argument asks for case to count: 0 finds the word at offset 6, 1 does not.
    EXPECT_EQ(bl->ai.BotSubstringIndex("Hello World", "WORLD", 0), 6);
    EXPECT_EQ(bl->ai.BotSubstringIndex("Hello World", "WORLD", 1), -1);
    EXPECT_EQ(bl->ai.BotSubstringIndex(nullptr, "a", 0), -1);
    // The result points into the text at the first whole word; the comma after it counts as a word
    // end.
    EXPECT_STREQ(BotFindWord("a cat, cat", "cat", 0), "cat, cat");
    EXPECT_EQ(BotFindWord("concat", "cat", 0), nullptr);
    EXPECT_EQ(BotFindWord("ca", "cat", 0), nullptr);
    // Runs of blanks become one space and those at the ends go. An asterisk is treated like a
    // blank, while brackets and question marks stay.
    struct
    {
        const char *in, *out;
    } collapse[] = {
        {"  a  \t b  ", "a b"}, {"a**b", "a b"}, {"(x) y?", "(x) y?"}, {"", ""}, {"***", ""},
    };
    for (const auto &c : collapse)
    {
        char buffer[32];
        strcpy(buffer, c.in);
        bl->ai.BotCollapseWhitespace(buffer);
        EXPECT_STREQ(buffer, c.out) << c.in;
    }
}

TEST_F(BotChatTextTest, MalformedVocabularyFails)
{
    // The file name also selects the loader below. In the adjacent variables case the alternative
    // "" could match nothing, which would leave no text to tell where variable 0 ends and 1
    // begins.
    struct
    {
        const char *file, *text, *message;
    } cases[] = {
        {"syn.c", "1 { [(\"a\", 1)] }", "synonym must have at least two entries"},
        {"syn.c", "1 { [(\"\", 1), (\"b\", 1)] }", "empty string"},
        {"syn.c", "1 { word }", "unexpected word"},
        {"syn.c", "}", "too many }"},
        {"syn.c", "1 { [(\"a\", 1), (\"b\", 1)]", "missing }"},
        {"match.c", "x { }", "expected integer, found x"},
        {"match.c", "1 { 8 = (1, 1); }", "can't have more than 8 match variables"},
        {"match.c", "1 { 0, \"\" | \"a\", 1 = (1, 1); }", "not allowed to have adjacent variables"},
        {"match.c", "1 { 0, ; }", "invalid token ;"},
    };
    for (const auto &c : cases)
    {
        SCOPED_TRACE(c.text);
        // The prefix keeps the fixture's good files from being overwritten.
        BotFake_PutFile(std::string("botfiles/bad_") + c.file, c.text);
        std::string name = std::string("bad_") + c.file;
        int ok =
            !strcmp(c.file, "syn.c") ? BotLoadSynonyms(name.c_str()) : BotLoadMatchTemplates(name.c_str());
        EXPECT_EQ(ok, 0);
        EXPECT_TRUE(BotFake_Printed(c.message));
    }
    // These 32 blocks are opened and never closed; the depth message has to come rather than the
    // one about a missing bracket.
    std::string levels;
    for (int i = 0; i < 32; i++)
        levels += "1 { ";
    BotFake_PutFile("botfiles/deep.c", levels);
    EXPECT_EQ(BotLoadSynonyms("deep.c"), 0);
    EXPECT_TRUE(BotFake_Printed("more than 32 context levels"));
    // A file that does not exist gives 0 as well, with a message of its own.
    EXPECT_EQ(BotLoadSynonyms("none.c"), 0);
    EXPECT_TRUE(BotFake_Printed("counldn't load none.c\n"));
}

TEST_F(BotChatTextTest, ShippedVocabularyLoadsAndMatches)
{
    for (const char *name : {"syn.c", "match.c"})
        ASSERT_TRUE(BotFake_PutSampleBotFile(name)) << name;
    ASSERT_EQ(BotLoadSynonyms("syn.c"), 1);
    ASSERT_EQ(BotLoadMatchTemplates("match.c"), 1);
    // Context 7 sets the three lowest bits, so lists from different contexts apply in one pass.
    EXPECT_EQ(Substituted("yo, got a rl!", 7), "hello, got a rocket launcher!");
    bot_chat_match_t m = {};
    ASSERT_EQ(bl->ai.BotMatchMessage("where is the railgun?", &m, 1), 1);
    EXPECT_EQ(m.type, 3);
    // The question mark belongs to the template and is not part of the variable.
    EXPECT_EQ(Variable(&m, 0), "the railgun");
    ASSERT_EQ(bl->ai.BotMatchMessage("Kim is at the bridge", &m, 2), 1);
    EXPECT_EQ(Variable(&m, 0) + "|" + Variable(&m, 1), "Kim|the bridge");
}
