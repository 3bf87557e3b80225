// Chat states through the AI slots: console queues, initial chats, construction and sending.
#include <cstring>
#include <set>
#include <string>

#include "engine/botlib/bl_random.h"
#include "engine/botlib/nav/nav_data.h"
#include "tests/engine/botlib/botlib_test_env.h"

// The cases drive a chat state by its handle: console lines are pushed, peeked and dropped by
// number, and a chat line is composed from the attached file, then taken as text or sent as a
// client command. SetUp stores the files, starts the library with room for four console messages
// and attaches the chat. Names of chats and types match without regard to case. The choice among
// lines depends on the random seed and on the clock in aasworld.time, which the tests set
// themselves.
static const char *CHAT_FILE = "chat \"other\" { type \"hello\" { \"nope\"; } }\n"
                               "chat \"rook\"\n"
                               "{\n"
                               "  type \"enter\" { \"one\"; \"two\"; \"three\"; }\n"
                               "  type \"kill\" { \"got you \", 0, \"~~ \", taunt, \"!\"; }\n"
                               "  type \"broken\" { \"so \", missing, \" there\"; }\n"
                               "  type \"vars\" { 0, 1, 2, 3, 4, 5, 6, 7; }\n"
                               "}\n";

class BotChatTest : public BotLibTest
{
  protected:
    void SetUp() override
    {
        BotLibTest::SetUp();
        // A comma joins parts and a semicolon ends an entry. The one entry of taunt is "ha"
        // followed by a draw from more, so it expands to "haha" whatever the seed.
        BotFake_PutFile("botfiles/rnd.c", "taunt = { \"ha\", more; }\nmore = { \"ha\"; }\n");
        BotFake_PutFile("botfiles/bots/rook_t.c", CHAT_FILE);
        Start({{"max_messages", "4"}});
        cs = bl->ai.BotAcquireChatState();
        ASSERT_NE(cs, 0);
        // The 3 is the client the chat is sent for; it comes back as the first half of the
        // recorded command.
        bl->ai.BotAssignChatName(cs, "Rook", 3);
        ASSERT_EQ(bl->ai.BotAttachChatFile(cs, "bots/rook_t.c", "Rook"), 0);
    }
    std::string Take()
    {
        char buffer[300] = "untouched";
        bl->ai.BotTakeChatMessage(cs, buffer, sizeof buffer);
        return buffer;
    }
    void Compose(const char *type, const char *v0 = nullptr)
    {
        bl->ai.BotComposeInitialChat(cs, type, 0, v0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                     nullptr);
    }
    int cs = 0;
};

TEST_F(BotChatTest, ConsoleQueueNumbersAndBounds)
{
    bot_console_line_t line;
    EXPECT_EQ(bl->ai.BotPeekConsoleMessage(cs, &line), 0);
    // The text has 5 + 300 = 305 characters. The queue must strip the 0x01 bytes and cut the rest
    // to 255.
    std::string evil = "a\x01v0\x01" + std::string(300, 'b');
    bl->ai.BotPushConsoleMessage(cs, 7, evil.c_str());
    bl->ai.BotPushConsoleMessage(cs, 1, "second");
    EXPECT_EQ(bl->ai.BotCountConsoleMessages(cs), 2);
    EXPECT_EQ(bl->ai.BotPeekConsoleMessage(cs, &line), 1);
    EXPECT_EQ(line.type, 7);
    EXPECT_EQ(strchr(line.message, '\x01'), nullptr);
    EXPECT_EQ(strlen(line.message), 255u);
    bl->ai.BotDropConsoleMessage(cs, 1);
    EXPECT_EQ(bl->ai.BotPeekConsoleMessage(cs, &line), 2);
    // Message 2 is still queued, so these three (numbers 3 to 5) fill the pool of four. The next
    // push is refused and uses up no number, which is why the long loop below starts at 6.
    for (int i = 0; i < 3; i++)
        bl->ai.BotPushConsoleMessage(cs, 0, "x");
    bl->ai.BotPushConsoleMessage(cs, 0, "past the pool");
    EXPECT_TRUE(BotFake_Printed("empty console message heap\n"));
    EXPECT_EQ(bl->ai.BotCountConsoleMessages(cs), 4);
    // Peek gives 0 on an empty queue, which ends the loop; message numbers therefore start at 1.
    while (int h = bl->ai.BotPeekConsoleMessage(cs, &line))
        bl->ai.BotDropConsoleMessage(cs, h);
    for (int i = 0; i < 8192 - 6; i++) // numbers 6 to 8191
    {
        bl->ai.BotPushConsoleMessage(cs, 0, "x");
        bl->ai.BotDropConsoleMessage(cs, bl->ai.BotPeekConsoleMessage(cs, &line));
    }
    // This one gets number 8192, the highest, and the next wraps to 1 instead of 0, since 0 means
    // an empty queue.
    bl->ai.BotPushConsoleMessage(cs, 0, "last");
    bl->ai.BotPushConsoleMessage(cs, 0, "wrapped");
    EXPECT_EQ(bl->ai.BotPeekConsoleMessage(cs, &line), 8192);
    bl->ai.BotDropConsoleMessage(cs, 8192);
    EXPECT_EQ(bl->ai.BotPeekConsoleMessage(cs, &line), 1);
    EXPECT_STREQ(line.message, "wrapped");
}

TEST_F(BotChatTest, InitialLinesPreferTheLeastRecentlyUsed)
{
    EXPECT_EQ(bl->ai.BotInitialChatLineCount(cs, "ENTER"), 3);
    EXPECT_EQ(bl->ai.BotInitialChatLineCount(cs, "hello"), 0); // another chat's type
    BotRandomSeed(5);
    aasworld.time = 100;
    std::set<std::string> seen;
    // A composed line is marked with the current time and passed over while others are unused, so
    // three rounds give three different lines under any seed.
    for (int i = 0; i < 3; i++)
    {
        Compose("enter");
        seen.insert(Take());
        aasworld.time += 1;
    }
    EXPECT_EQ(seen, (std::set<std::string>{"one", "two", "three"}));
    // All used within 20 s: the oldest comes again, and keeps its time.
    aasworld.time = 110;
    Compose("enter");
    std::string first = Take();
    Compose("enter");
    EXPECT_EQ(Take(), first);
    // The clock is global, so it is set back for the tests that follow.
    aasworld.time = 0;
}

TEST_F(BotChatTest, ConstructionExpandsAndSends)
{
    BotRandomSeed(1);
    Compose("kill", "Ann");
    // The pending text still has both tildes; sending turns the pair into one, as the commands
    // below show.
    EXPECT_EQ(bl->ai.BotPendingChatLength(cs), (int)strlen("got you Ann~~ haha!"));
    bl->ai.BotSendPendingChat(cs, 0, 0);
    // Four sends but only three recorded commands: a send empties the pending chat, and an empty
    // one produces no command.
    bl->ai.BotSendPendingChat(cs, 0, 0); // nothing left to send
    Compose("kill", "Ann");
    bl->ai.BotSendPendingChat(cs, 0, 1);
    Compose("kill", "Ann");
    // The last argument picks the command: 0 is say, 1 say_team, 2 tell. Client 9 matters only for
    // tell.
    bl->ai.BotSendPendingChat(cs, 9, 2);
    ASSERT_EQ(botfake.commands.size(), 3u);
    EXPECT_EQ(botfake.commands[0], (std::pair<int, std::string>{3, "say got you Ann~ haha!"}));
    EXPECT_EQ(botfake.commands[1].second, "say_team got you Ann~ haha!");
    EXPECT_EQ(botfake.commands[2].second, "tell 9 got you Ann~ haha!");

    Compose("broken");
    // An unknown random string ends the construction there: the text before it is kept and "
    // there" is lost.
    EXPECT_EQ(Take(), "so ");
    EXPECT_TRUE(BotFake_Printed("BotConstructChat: unknown random string missing\n"));
    Compose("kill", "Ann");
    char one[1] = {'x'};
    bl->ai.BotTakeChatMessage(cs, one, 1);
    EXPECT_EQ(one[0], '\0');
}

TEST_F(BotChatTest, LongVariablesStopAtTheMatchText)
{
    std::string v(100, 'v');
    // Eight variables of 100 characters make 800, far over the limit of 255; the first must still
    // arrive whole.
    bl->ai.BotComposeInitialChat(cs, "vars", 0, v.c_str(), v.c_str(), v.c_str(), v.c_str(), v.c_str(),
                                 v.c_str(), v.c_str(), v.c_str());
    std::string out = Take();
    EXPECT_LE(out.size(), 255u);
    EXPECT_EQ(out.substr(0, 100), v);
}

TEST_F(BotChatTest, ChatFilesAreCachedAndChecked)
{
    int other = bl->ai.BotAcquireChatState();
    size_t mark = botfake.prints.size();
    EXPECT_EQ(bl->ai.BotAttachChatFile(other, "bots/rook_t.c", "Rook"), 0);
    EXPECT_EQ(botfake.prints.size(), mark); // served from the cache
    // The other state was attached from the cache, so releasing this one must not free the chat
    // file they share. The last checks of the test rely on cs being released here.
    bl->ai.BotReleaseChatState(cs);
    EXPECT_EQ(bl->ai.BotInitialChatLineCount(other, "enter"), 3);
    // A chat missing from a good file and a file that does not parse both give error 8; only the
    // prints tell them apart.
    EXPECT_EQ(bl->ai.BotAttachChatFile(other, "bots/rook_t.c", "nobody"), 8);
    EXPECT_TRUE(BotFake_Printed("couldn't find chat nobody in bots/rook_t.c\n"));
    BotFake_PutFile("botfiles/bad.c", "chat \"x\" { kind \"a\" { } }");
    EXPECT_EQ(bl->ai.BotAttachChatFile(other, "bad.c", "x"), 8);
    EXPECT_TRUE(BotFake_Printed("expected type found kind"));
    EXPECT_EQ(bl->ai.BotCountConsoleMessages(65), 0);
    EXPECT_TRUE(BotFake_Printed("chat state handle 65 out of range\n"));
    EXPECT_EQ(bl->ai.BotCountConsoleMessages(cs), 0);
    EXPECT_TRUE(BotFake_Printed("invalid chat state " + std::to_string(cs) + "\n"));
}

TEST_F(BotChatTest, ShippedChatFilesLoad)
{
    for (const char *name : {"rnd.c", "bots/rook_t.c"})
        ASSERT_TRUE(BotFake_PutSampleBotFile(name)) << name;
    bl->BotLibShutdown(); // start again on the shipped random strings
    // BotLibShutdown was called directly, so the fixture's flag has to be cleared by hand before
    // Start.
    started = false;
    Start();
    // The handle from SetUp belonged to the library that was shut down, so a new one is needed.
    cs = bl->ai.BotAcquireChatState();
    ASSERT_EQ(bl->ai.BotAttachChatFile(cs, "bots/rook_t.c", "rook"), 0);
    EXPECT_EQ(bl->ai.BotInitialChatLineCount(cs, "kill_insult"), 2);
    // The checks hold for either of the two lines, so neither seed nor clock needs setting.
    for (int i = 0; i < 4; i++)
    {
        Compose("kill_insult", "Ann");
        std::string out = Take();
        EXPECT_NE(out.find("Ann"), std::string::npos) << out;
        EXPECT_EQ(out.find('\x01'), std::string::npos) << out;
    }
}
