// The bot glue on the running sample level: the bound library, set-up without one, bot
// slots, the reliable commands and snapshot entities a bot reads, and the debug view.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/core/cvar.h"
#include "engine/core/error.h"
#include "engine/server/server.h"
#include "engine/server/server_local.h"
#include "engine/shared/k_string.h"
#include "tests/engine/core/cvar_test_env.h"
#include "tests/engine/support/client_peer.h"
#include "tests/engine/support/fake_botlib.h"
#include "tests/engine/support/game_test_env.h"

namespace
{

// Checks the server's bot glue against a running sample level, from both ends: calls that go down
// to the bot library and state that a bot reads back from its client slot. Set-up starts the
// engine, then the level, and keeps the bound library pointer, so a test may swap in a recording
// fake or null. The fake's call list is shared by the tests and is emptied before each one.
// Tear-down puts the pointer back before the base fixture ends the engine; other globals that a
// test changes it restores itself.
class BotGlueTest : public GameTest
{
  protected:
    void SetUp() override
    {
        StartEngine();
        StartSampleLevel();
        library = botlib_export;
        fakebot_calls.clear();
    }
    void TearDown() override
    {
        botlib_export = library;
        GameTest::TearDown();
    }
    botlib_interface_t *library = nullptr;
};

TEST_F(BotGlueTest, StartUpBindsTheLibraryAndSetUpNeedsIt)
{
    EXPECT_NE(library, nullptr);
    EXPECT_EQ(Cvar_FlagsOf("bot_thinktime"), CVAR_CHEAT);
    EXPECT_STREQ(Cvar_StringValue("bot_interbreedcycle"), "20");

    botlib_export = FakeBot_Interface();
    int enabled = sv_botsEnabled;
    sv_botsEnabled = 1;
    // The fake's answer encodes the slot that was called, so these two values prove both which
    // entry was reached and that its result comes back unchanged.
    EXPECT_EQ(SV_BotLibSetup(), FAKEBOT_RESULT_BASE + FAKEBOT_TOP + 0);
    EXPECT_EQ(SV_BotLibShutdown(), FAKEBOT_RESULT_BASE + FAKEBOT_TOP + 1);
    sv_botsEnabled = 0;
    EXPECT_EQ(SV_BotLibSetup(), 0);
    // Still two calls: with bots disabled, set-up reports 0 without entering the library.
    EXPECT_EQ(fakebot_calls.size(), 2u);

    botlib_export = nullptr;
    TakeConsole();
    // Bots are still disabled here, yet the answer is -1 and not 0: a missing library is noticed
    // before the enabled flag counts.
    EXPECT_EQ(SV_BotLibSetup(), -1);
    EXPECT_EQ(SV_BotLibShutdown(), -1);
    EXPECT_NE(TakeConsole().find("Error: SV_BotLibSetup without SV_BotInitBotLib\n"), std::string::npos);
    sv_botsEnabled = enabled;
}

TEST_F(BotGlueTest, BotSlotsNeverGetMessagesOrPings)
{
    client_peer_t human;
    human.pump = [this] { Pump(); };
    ASSERT_EQ(human.Handshake("human"), 0);
    int bot = SV_AllocBotSlot();
    // The human holds slot 0, so the first free slot is 1.
    ASSERT_EQ(bot, 1);
    server_client_t *cl = &svs.clients[bot];
    EXPECT_EQ(cl->state, CS_ACTIVE);
    EXPECT_EQ(cl->netchan.remoteAddress.type, ADDR_BOT);
    EXPECT_EQ(cl->rate, 16384);
    EXPECT_EQ(cl->gentity, SV_EntityAt(bot));
    cl->gentity->r.svFlags |= SVF_BOTCLIENT; // as the module marks its bots
    // An unchanged sequence number after five frames shows that nothing was sent to the marked
    // bot.
    int sent = cl->netchan.outgoingSeq;
    for (int i = 0; i < 5; i++)
        ASSERT_EQ(Frame(100), "");
    EXPECT_EQ(cl->netchan.outgoingSeq, sent);
    EXPECT_EQ(cl->ping, 0);

    // With eight slots, 0 and 1 are taken and this loop fills 2 to 7, so the next request finds
    // none and gets -1.
    for (int i = 2; i < sv_maxclients->integer; i++)
        EXPECT_EQ(SV_AllocBotSlot(), i);
    EXPECT_EQ(SV_AllocBotSlot(), -1);

    K_strncpyz(cl->name, "botty", sizeof(cl->name));
    SV_BotFreeClient(bot);
    EXPECT_EQ(cl->state, CS_FREE);
    EXPECT_STREQ(cl->name, "");
    EXPECT_EQ(SV_EntityAt(bot)->r.svFlags & SVF_BOTCLIENT, 0);
    // Valid numbers run from 0 to sv_maxclients - 1; the first one past the end and -1 both raise
    // a drop.
    EXPECT_EQ(CoreTest_ErrorText(ERR_DROP, [] { SV_BotFreeClient(sv_maxclients->integer); }),
              "SV_BotFreeClient: bad clientNum: 8");
    EXPECT_EQ(CoreTest_ErrorText(ERR_DROP, [] { SV_BotFreeClient(-1); }),
              "SV_BotFreeClient: bad clientNum: -1");
}

// A module that leaves its bots unmarked gets their messages built and sent like anyone's:
// one long enough for fragments must leave the slot's message queue usable.
TEST_F(BotGlueTest, AnUnmarkedBotSlotSendsLongMessagesInFragments)
{
    int bot = SV_AllocBotSlot();
    ASSERT_GE(bot, 0);
    server_client_t *cl = &svs.clients[bot];
    const std::string text(1000, 'x');
    // Each command is 1008 characters long: seven before the text, the 1000 x's and the closing
    // quote.
    SV_QueueReliableCommand(cl, "print \"%s\"", text.c_str());
    SV_QueueReliableCommand(cl, "print \"%s\"", text.c_str());
    int sent = cl->netchan.outgoingSeq;
    for (int i = 0; i < 6; i++)
        ASSERT_EQ(Frame(100), "") << "frame " << i;
    EXPECT_EQ(cl->state, CS_ACTIVE);
    EXPECT_GT(cl->netchan.outgoingSeq, sent + 1); // whole messages went out in fragments
    // An empty queue has its tail pointing at the head pointer itself, so the next message is
    // linked in at the front. A tail left on a sent message would break that.
    EXPECT_EQ(cl->netchanQueueTail, &cl->netchanQueueHead);
}

TEST_F(BotGlueTest, ABotReadsItsReliableCommandsInOrder)
{
    int bot = SV_AllocBotSlot();
    ASSERT_GE(bot, 0);
    server_client_t *cl = &svs.clients[bot];
    // Counts everything queued so far as read, so that "one" is the first command the bot gets.
    cl->reliableAcknowledge = cl->reliableSequence;
    SV_QueueReliableCommand(cl, "print \"one\"");
    SV_QueueReliableCommand(cl, "print \"two\"");
    // Moves the clock on so that the lastPacketTime check can tell a fresh stamp, made by the
    // read, from an older one.
    svs.time += 5000;
    // Room for seven characters and the terminator. The cut command still counts as read: the next
    // call returns "two", not the rest of "one".
    char buffer[8];
    ASSERT_EQ(SV_BotNextReliable(bot, buffer, sizeof(buffer)), 1);
    EXPECT_STREQ(buffer, "print \""); // cut to the buffer
    EXPECT_EQ(cl->lastPacketTime, svs.time);
    char whole[64];
    ASSERT_EQ(SV_BotNextReliable(bot, whole, sizeof(whole)), 1);
    EXPECT_STREQ(whole, "print \"two\"");
    EXPECT_EQ(SV_BotNextReliable(bot, whole, sizeof(whole)), 0);
    SV_QueueReliableCommand(cl, "print \"three\"");
    EXPECT_EQ(SV_BotNextReliable(bot, nullptr, 8), 0); // a module's null buffer takes nothing
    ASSERT_EQ(SV_BotNextReliable(bot, whole, sizeof(whole)), 1);
    EXPECT_STREQ(whole, "print \"three\"");
    // Client numbers out of range give 0, the same answer as an empty queue, and raise no error.
    EXPECT_EQ(SV_BotNextReliable(-1, whole, sizeof(whole)), 0);
    EXPECT_EQ(SV_BotNextReliable(sv_maxclients->integer, whole, sizeof(whole)), 0);
}

TEST_F(BotGlueTest, SnapshotEntitiesStayInsideTheLastFrame)
{
    int bot = SV_AllocBotSlot();
    ASSERT_GE(bot, 0);
    server_client_t *cl = &svs.clients[bot];
    // The lookup uses the frame at the current outgoing sequence, so the test fills that one by
    // hand.
    snap_frame_t *frame = &cl->frames[cl->netchan.outgoingSeq & PACKET_MASK];
    frame->firstEntity = svs.numSnapshotEntities - 1; // the second entry wraps to the ring's start
    frame->numEntities = 2;
    // A ring slot holds an index into storedEntities, not an entity number. Index 0 reads the last
    // slot, then stored entity 0, giving 17; index 1 wraps to slot 0, then stored entity 1, giving
    // 23.
    svs.snapshotSlots[svs.numSnapshotEntities - 1] = 0;
    svs.snapshotSlots[0] = 1;
    svs.storedEntities[0].number = 17;
    svs.storedEntities[1].number = 23;
    struct
    {
        int client, index, expected;
    } cases[] = {
        {bot, 0, 17}, {bot, 1, 23}, {bot, 2, -1}, {bot, -1, -1}, {-1, 0, -1}, {sv_maxclients->integer, 0, -1},
    };
    for (const auto &c : cases)
        EXPECT_EQ(SV_BotSnapshotEntity(c.client, c.index), c.expected) << c.client << " " << c.index;
}

TEST_F(BotGlueTest, TheDebugViewTellsTheLibraryAboutClientZero)
{
    botlib_export = FakeBot_Interface();
    int enabled = sv_botsEnabled;
    sv_botsEnabled = 1;
    Cvar_ForceSet("bot_debug", "1");
    Cvar_ForceSet("bot_reachability", "1");
    Cvar_ForceSet("bot_highlightarea", "12");
    svs.clients[0].lastUsercmd.buttons = 1;
    SV_EntityAt(0)->r.currentOrigin[2] = 64;
    SV_BotSetupDebugPolygons(2);
    // The callback captures nothing, so its counter needs static storage; it is reset separately
    // because a static is initialised only once.
    static int drawn;
    drawn = 0;
    SV_Bot_DrawDebugPolygons([](int, int, float *) { drawn++; }, 0);
    ASSERT_EQ(fakebot_calls.size(), 2u);
    EXPECT_EQ(fakebot_calls[0].slot, FAKEBOT_TOP + 2);
    EXPECT_STREQ((const char *)fakebot_calls[0].args[0], "bot_highlightarea");
    EXPECT_STREQ((const char *)fakebot_calls[0].args[1], "12");
    EXPECT_EQ(fakebot_calls[1].slot, FAKEBOT_TOP + 12);
    EXPECT_EQ(fakebot_calls[1].args[0], 1 | 2 | 4);
    // The third argument points at client 0's origin, so element 2 is the height of 64 set above.
    EXPECT_EQ(((const float *)fakebot_calls[1].args[2])[2], 64.0f);
    // No polygon was created, so the callback has nothing to draw even though the library was
    // called.
    EXPECT_EQ(drawn, 0);

    Cvar_ForceSet("bot_debug", "0");
    fakebot_calls.clear();
    // With bot_debug off the view returns without telling the library anything.
    SV_Bot_DrawDebugPolygons([](int, int, float *) { drawn++; }, 0);
    EXPECT_TRUE(fakebot_calls.empty());
    sv_botsEnabled = enabled;
}

} // namespace
