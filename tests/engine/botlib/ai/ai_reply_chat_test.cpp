// Reply chats through AI slot 15: keys, priorities, resting lines, variables, and the loader's
// warnings and refusals.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "engine/botlib/bl_random.h"
#include "engine/botlib/nav/nav_data.h"
#include "tests/engine/botlib/botlib_test_env.h"

// Blocks are held newest first, so they are tried from the bottom of the file up.
static const char *RCHAT_FILE =
    // Tried last: the 5.9 block below sets the best to 5, and 5.5 still beats that.
    "[\"weather\"] = 5.5 { \"from the 5.5 block\"; }\n"
    "[\"weather\"] = 5.9 { \"from the 5.9 block\"; }\n"
    "[&\"rain\", !\"snow\"] = 9 { \"never chosen\"; }\n"
    "[(\"hi \", 0)] = 3 { \"hello \", 0, \" from \", 1; }\n"
    "[name, !\"go away\"] = 2 { \"you called\"; }\n"
    "[&<\"Ann\", \"Rook\">, \"party\"] = 1 { \"count me in\"; }\n"
    "[&it, \"robot\"] = 1 { \"I am no robot\"; }\n"
    "[&female, \"robot\"] = 1 { \"she is no robot\"; }\n"
    "[\"once\"] = 8 { \"only once\"; }\n"
    "[\"once\"] = 4 { \"the fallback\"; }\n";

class BotReplyChatTest : public BotLibTest
{
  protected:
    void Load(const std::string &file, const std::map<std::string, std::string> &settings = {})
    {
        BotFake_PutFile("botfiles/rchat.c", file);
        Start(settings);
        cs = bl->ai.BotAcquireChatState();
        ASSERT_NE(cs, 0);
        bl->ai.BotAssignChatName(cs, "Rook", 3);
    }
    // The reply to a message, or "<none>".
    std::string Reply(const char *message, const char *v1 = nullptr)
    {
        if (!bl->ai.BotComposeReplyChat(cs, message, 0, 0, nullptr, v1, nullptr, nullptr, nullptr, nullptr,
                                        nullptr, nullptr))
            return "<none>";
        char buffer[300];
        bl->ai.BotTakeChatMessage(cs, buffer, sizeof buffer);
        return buffer;
    }
    int cs = 0;
};

TEST_F(BotReplyChatTest, KeysAndPrioritiesChooseTheBlock)
{
    Load(RCHAT_FILE);
    aasworld.time = 100;
    struct
    {
        const char *message, *reply;
    } cases[] = {
        {"nice weather today", "from the 5.5 block"},
        {"rain all day", "<none>"},           // only prefixed keys: never chosen
        {"hi Bob", "hello Bob from Ann"},     // template variable, then the caller's variable 1
        {"ROOK, come here", "you called"},    // the bot's name, any case
        {"rook go away", "<none>"},           // refused by the ! key
        {"a party tonight", "count me in"},   // Rook is in the name list
        {"is that a robot", "I am no robot"}, // gender never set: neuter
        {"weatherman", "<none>"},             // string keys are whole words
    };
    for (const auto &c : cases)
    {
        EXPECT_EQ(Reply(c.message, "Ann"), c.reply) << c.message;
        aasworld.time += 30; // every line rested again
    }
    bl->ai.BotAssignChatGender(cs, 1);
    EXPECT_EQ(Reply("is that a robot"), "she is no robot");
    EXPECT_TRUE(BotFake_Printed("all keys have a & or ! prefix\n"));
    aasworld.time = 0;
}

TEST_F(BotReplyChatTest, UsedLinesRestAndALowerBlockAnswers)
{
    Load(RCHAT_FILE);
    aasworld.time = 100;
    EXPECT_EQ(Reply("just once"), "only once");
    aasworld.time = 119;
    EXPECT_EQ(Reply("just once"), "the fallback");
    aasworld.time = 120; // rested for 20 seconds
    EXPECT_EQ(Reply("just once"), "only once");
    aasworld.time = 0;
}

TEST_F(BotReplyChatTest, TestModePrintsEveryLineAndUsesNone)
{
    Load("[\"hey\"] = 1 { \"one ~x\"; \"two\"; }\n", {{"bot_testrchat", "1"}});
    aasworld.time = 100;
    ASSERT_EQ(bl->ai.BotComposeReplyChat(cs, "hey", 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr,
                                         nullptr, nullptr, nullptr),
              1);
    EXPECT_TRUE(BotFake_Printed("one x\n"));
    EXPECT_TRUE(BotFake_Printed("two\n"));
    aasworld.time = 0;
}

TEST_F(BotReplyChatTest, LoaderWarnsAndRefuses)
{
    // Each file, what its load prints, and its reply to "a b okay".
    struct
    {
        const char *file, *printed, *reply;
    } cases[] = {
        {"[&\"car\", (\"hello\")] = 1 { \"x\"; }", "does not leave space for the key car with the & prefix",
         "<none>"},
        {"[!\"ok\", \"okay\"] = 1 { \"x\"; }", "the key ok with prefix ! is inside the key okay", "x"},
        {"[!\"ok\", (\"a \", 0)] = 1 { \"x\"; }", "", "x"},
        {"[!\"b\", (\"a b \", 0)] = 1 { \"x\"; }",
         "the key b with prefix ! is inside the match template string a b", "<none>"},
        {"[(\"a \", 0), \"b\"] = 1 { \"x\", 0; }", "variables from the match template(s) could be invalid",
         "xb okay"},
        {"", "no rchats\n", "<none>"},
        {"\"hey\" = 1 { \"x\"; }", "expected [, found \"hey\"", "<none>"},
        {"[\"a\"] = 1 { \"x\"; } [\"b\"] = 1 { \"y\" }", "", "<none>"}, // a bad second block drops all
    };
    for (const auto &c : cases)
    {
        Load(c.file);
        EXPECT_TRUE(BotFake_Printed(c.printed)) << c.file;
        EXPECT_EQ(Reply("a b okay"), c.reply) << c.file;
        bl->BotLibShutdown();
        started = false;
    }
}

TEST_F(BotReplyChatTest, NochatLoadsNoReplies)
{
    Load("[\"hey\"] = 1 { \"x\"; }", {{"nochat", "1"}});
    EXPECT_EQ(Reply("hey"), "<none>");
}

TEST_F(BotReplyChatTest, DeveloperModeLogsMissingRandomListsOnce)
{
    std::string home = "rchatloghome"; // short and relative: the log name is cut at 63 characters
    std::filesystem::remove_all(home);
    std::filesystem::create_directories(home + "/kr3gv4");
    Load("[\"a\"] = 1 { \"x \", nolist; \"y \", nolist; }",
         {{"bot_developer", "1"}, {"log", "1"}, {"homedir", home}});
    bl->BotLibShutdown(); // closes the log
    started = false;
    std::ifstream in(home + "/kr3gv4/botlib.log", std::ios::binary);
    std::string log((std::istreambuf_iterator<char>(in)), {});
    const std::string line = "nolist = {\"nolist\"} //MISSING RANDOM\r\n";
    ASSERT_NE(log.find(line), std::string::npos) << log;
    EXPECT_EQ(log.find(line, log.find(line) + 1), std::string::npos);
}

TEST_F(BotReplyChatTest, ShippedReplyChatsLoadCleanlyAndAnswer)
{
    ASSERT_TRUE(BotFake_PutSampleBotFile("rchat.c"));
    Start();
    cs = bl->ai.BotAcquireChatState();
    bl->ai.BotAssignChatName(cs, "Rook", 3);
    EXPECT_TRUE(BotFake_Printed("loaded rchat.c\n"));
    for (const botlib_fake_print_t &p : botfake.prints)
        EXPECT_NE(p.level, PRT_WARNING) << p.text;
    aasworld.time = 100;
    EXPECT_EQ(Reply("where is the armour"), "no idea where the armour is");
    std::string hello = Reply("hey rook");
    EXPECT_TRUE(hello == "hi there" || hello == "hello yourself") << hello;
    EXPECT_EQ(Reply("thanks"), "<none>"); // the & key: only when the bot is named
    aasworld.time = 0;
}
