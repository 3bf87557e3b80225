// The bot library's entry point, slots, top-level routines, variables, memory and actions.
#include <cstring>
#include <filesystem>

#include "engine/botlib/ai/bl_ai.h"
#include "engine/botlib/bl_libvar.h"
#include "engine/botlib/bl_memory.h"
#include "engine/botlib/ai/ea_actions.h"
#include "engine/botlib/nav/nav_entity.h"
#include "engine/botlib/nav/nav_map_entities.h"
#include "engine/botlib/nav/nav_reach.h"
#include "engine/botlib/nav/nav_predict.h"
#include "engine/botlib/nav/nav_route.h"
#include "engine/botlib/nav/nav_sample.h"
#include "engine/botlib/nav/nav_world.h"
#include "engine/shared/botlib_records.h"
#include "tests/engine/botlib/botlib_test_env.h"

// Checks the table from BotLibGetInterface and, mostly through it, startup, variables, memory, the
// log and the clients' actions. The table exists before the library is started, so each test on
// BotLibTest decides for itself when to call Start, while BotActionTest starts with four clients.
// The fake engine records prints, commands and frees in botfake, where the tests read them back.
// Presses, moves and views collect in a client's input until EA_FetchInput copies it out, and
// EA_ClearInput prepares it for the next frame.
TEST_F(BotLibTest, EverySlotIsFilledAndTheNamedOnesAreTheirRoutines)
{
    // The whole table is read as 134 pointers in a row, which works only while it holds nothing
    // but function pointers. The count has to change along with the table.
    void *const *slots = (void *const *)bl;
    for (int i = 0; i < 134; i++)
        EXPECT_NE(slots[i], nullptr) << "slot " << i;
    // A mis-ordered table is the real risk: spot-check each group at both ends and inside.
    EXPECT_EQ(bl->aas.AAS_EntityInfo, &AAS_EntityInfo);
    EXPECT_EQ(bl->aas.AAS_PresenceTypeBoundingBox, &AAS_PresenceTypeBoundingBox);
    EXPECT_EQ(bl->aas.AAS_WorldTime, &AAS_WorldTime);
    EXPECT_EQ(bl->aas.AAS_PointAreaNum, &AAS_PointAreaNum);
    EXPECT_EQ(bl->aas.AAS_TraceAreas, &AAS_TraceAreas);
    EXPECT_EQ(bl->aas.AAS_AreaInfo, &AAS_AreaInfo);
    EXPECT_EQ(bl->aas.AAS_ContentsAtPoint, &AAS_ContentsAtPoint);
    EXPECT_EQ(bl->aas.AAS_BspEntityKeyInt, &AAS_BspEntityKeyInt);
    EXPECT_EQ(bl->aas.AAS_AreaReachability, &AAS_AreaReachability);
    EXPECT_EQ(bl->aas.AAS_ForecastClientMove, &AAS_ForecastClientMove);
    EXPECT_EQ(bl->ea.EA_SendClientCommand, &EA_SendClientCommand);
    EXPECT_EQ(bl->ea.EA_PressBit17, &EA_PressBit17);
    EXPECT_EQ(bl->ea.EA_PressCrouch, &EA_PressCrouch);
    EXPECT_EQ(bl->ea.EA_SetWeapon, &EA_SetWeapon);
    EXPECT_EQ(bl->ea.Com_NoOperation, &Com_NoOperation);
    EXPECT_EQ(bl->ea.EA_ClearInput, &EA_ClearInput);
    EXPECT_EQ(bl->ai.BotAcquireCharacter, &BotAcquireCharacter);
    EXPECT_EQ(bl->ai.BotComposeReplyChat, &BotComposeReplyChat);
    EXPECT_EQ(bl->ai.BotClearGoalState, &BotClearGoalState);
    EXPECT_EQ(bl->ai.BotSetupMapItems, &BotSetupMapItems);
    EXPECT_EQ(bl->ai.BotClearMoveState, &BotClearMoveState);
    EXPECT_EQ(bl->ai.BotPickFightWeapon, &BotPickFightWeapon);
    EXPECT_EQ(bl->ai.GeneticParentsAndChildSelection, &GeneticParentsAndChildSelection);
    EXPECT_EQ(bl->Sys_ReturnNull(1, nullptr, nullptr, nullptr), 0);
}

// The version is compared before a table is handed out, so a caller built for version 3 gets
// nothing to call by mistake.
TEST_F(BotLibTest, AnotherVersionGetsNullAndTheMismatchMessage)
{
    botlib_services_t services = BotFake_Services();
    EXPECT_EQ(BotLibGetInterface(3, &services), nullptr);
    ASSERT_FALSE(botfake.prints.empty());
    EXPECT_EQ(botfake.prints.back().level, PRT_ERROR);
    EXPECT_EQ(botfake.prints.back().text, "Mismatched BOTLIB_API_VERSION: expected 2, got 3\n");
    bl = BotLibGetInterface(2, &services); // the teardown uses the table
}

// All four calls run while the table is being filled, in the order written, so their messages are
// already recorded when the loop looks for them. Result 1 stands for a library that has not been
// started.
TEST_F(BotLibTest, CheckedRoutinesRefuseBeforeStartUpNamingThemselves)
{
    bot_entity_update_t update = {};
    const struct
    {
        const char *name;
        int result;
    } cases[] = {
        {"BotLibShutdown", bl->BotLibShutdown()},
        {"BotStartFrame", bl->BotStartFrame(1)},
        {"BotLoadMap", bl->BotLoadMap("box")},
        {"BotUpdateEntity", bl->BotUpdateEntity(0, &update)},
    };
    for (const auto &c : cases)
    {
        EXPECT_EQ(c.result, 1) << c.name;
        EXPECT_TRUE(BotFake_Printed(std::string(c.name) + ": bot library used before being setup\n"))
            << c.name;
    }
}

// With maxentities at 64 the valid numbers are 0 to 63. Both neighbours of that range are refused
// with 2, while 63 passes the check and fails one layer further down with 3.
TEST_F(BotLibTest, EntityNumbersAreCheckedAgainstTheMaximum)
{
    Start({{"maxentities", "64"}});
    bot_entity_update_t update = {};
    EXPECT_EQ(bl->BotUpdateEntity(-1, &update), 2);
    EXPECT_TRUE(BotFake_Printed("BotUpdateEntity: invalid entity number -1, [0, 63]\n"));
    EXPECT_EQ(bl->BotUpdateEntity(64, &update), 2);
    EXPECT_EQ(bl->BotUpdateEntity(63, &update), 3); // the navigation layer: no file loaded
    EXPECT_TRUE(BotFake_Printed("AAS_UpdateEntity: not loaded\n"));
}

// Shutdown has to leave nothing behind that would block a second startup in the same process.
TEST_F(BotLibTest, StartUpRunsAgainAfterShutdown)
{
    Start();
    EXPECT_TRUE(BotFake_Printed("------- BotLib Initialization -------\n"));
    EXPECT_EQ(bl->BotLibShutdown(), 0);
    EXPECT_TRUE(BotFake_Printed("AAS shutdown.\n"));
    EXPECT_EQ(bl->BotLibStartup(), 0);
}

// No fixture is needed, as the parser works on the text alone. Only digits with at most one dot
// count, and any other character makes the whole result 0, not just the rest: "1.x" gives 0 and
// not 1. A sign, a leading space or an exponent is refused in the same way, while "7." and "042"
// are plain decimals.
TEST(BotLibNumbers, LibraryNumberRule)
{
    const struct
    {
        const char *text;
        float value;
    } cases[] = {{"12.5", 12.5f}, {"-3", 0},  {"1e3", 0},   {"7.", 7}, {" 5", 0},  {"0.25", 0.25f},
                 {"1.x", 0},      {"abc", 0}, {"1.2.3", 0}, {"", 0},   {"042", 42}};
    for (const auto &c : cases)
        EXPECT_FLOAT_EQ(LibVarParseNumber(c.text), c.value) << c.text;
}

TEST_F(BotLibTest, VariablesIgnoreCaseAndReadIntoBoundedBuffers)
{
    bl->BotLibAssignVariable("Skill", "4.5");
    EXPECT_FLOAT_EQ(LibVarNumberOf("SKILL"), 4.5f);
    EXPECT_STREQ(LibVarStringOf("never"), "");
    EXPECT_EQ(LibVarFind("never"), nullptr); // reading creates nothing
    // Obtaining differs from plain reading: for an unknown name it falls back on the text passed
    // in, here "3".
    EXPECT_FLOAT_EQ(LibVarObtainNumber("never", "3"), 3);

    // Four bytes hold "4.5" and its terminator exactly. The comparison takes all four, so a
    // missing terminator would show up as the 'x' put there beforehand.
    char buffer[4];
    memset(buffer, 'x', sizeof buffer);
    bl->BotLibReadVariable("skill", buffer, sizeof buffer);
    EXPECT_EQ(std::string(buffer, 4), std::string("4.5\0", 4));
    memset(buffer, 'x', sizeof buffer);
    // A size of 1 leaves room for the terminator alone, and the 'x' behind it shows that the limit
    // was kept.
    bl->BotLibReadVariable("missing", buffer, 1);
    EXPECT_EQ(buffer[0], 0);
    EXPECT_EQ(buffer[1], 'x');
    bl->BotLibReadVariable("skill", buffer, 0); // writes nothing
    EXPECT_EQ(buffer[0], 0);
}

// The engine's allocator raises an error when it is out of memory: a variable keeps its old
// text, and one that could not be made does not exist.
TEST_F(BotLibTest, AVariableWhoseTextCannotBeAllocatedKeepsItsOldText)
{
    // The first value is stored before allocation starts to fail, so there is an old text to keep.
    bl->BotLibAssignVariable("skill", "old");
    // The throw stands for an engine error that never returns to the library. Whatever the library
    // changed before asking for memory would stay changed, so the new text must be obtained before
    // the old one is given up or a new variable is linked in.
    botfake.refuseAlloc = [](int) -> bool { throw 1; };
    EXPECT_ANY_THROW(bl->BotLibAssignVariable("skill", "a longer value"));
    EXPECT_ANY_THROW(bl->BotLibAssignVariable("fresh", "1"));
    // Allocation has to work again before the last assignment, which shows that the variable is
    // still usable after the failure.
    botfake.refuseAlloc = nullptr;
    EXPECT_STREQ(LibVarStringOf("skill"), "old");
    EXPECT_EQ(LibVarFind("fresh"), nullptr);
    bl->BotLibAssignVariable("skill", "new");
    EXPECT_STREQ(LibVarStringOf("skill"), "new");
}

// BotMemFree takes both kinds of block and tells them apart: freeing the hunk block leaves the
// engine's count at 0, and freeing the zone block raises it to 1.
TEST_F(BotLibTest, HunkBlocksAreNeverReturnedToTheEngine)
{
    void *hunk = BotMemHunkAllocCleared(100);
    void *zone = BotMemAllocCleared(100);
    ASSERT_NE(hunk, nullptr);
    // Callers may put any ordinary type in a block, so whatever the library keeps in front of it
    // must not spoil the alignment.
    EXPECT_EQ((uintptr_t)hunk % alignof(std::max_align_t), 0u);
    EXPECT_EQ((uintptr_t)zone % alignof(std::max_align_t), 0u);
    BotMemFree(hunk);
    EXPECT_EQ(botfake.zoneFrees, 0);
    BotMemFree(zone);
    EXPECT_EQ(botfake.zoneFrees, 1);
    botfake.freeBytes = 12345;
    EXPECT_EQ(BotMemAvailable(), 12345);
}

TEST_F(BotLibTest, LogIsNamedAfterTheHomeAndGameFolders)
{
    std::string home = "loghome"; // the name is cut at 63 characters: stay short and relative
    // A log left by an earlier run would satisfy the check for the file, so the folder is removed
    // first. The folders are then made again before startup, which opens the log.
    std::filesystem::remove_all(home);
    std::filesystem::create_directories(home + "/kr3gv4");
    Start({{"log", "1"}, {"homedir", home}});
    EXPECT_TRUE(BotFake_Printed("Opened log " + home + "/kr3gv4/botlib.log\n"));
    EXPECT_TRUE(std::filesystem::exists(home + "/kr3gv4/botlib.log"));
}

// With maxclients at 4 the valid clients are 0 to 3, which the tests on ignored clients rely on.
class BotActionTest : public BotLibTest
{
  protected:
    void SetUp() override
    {
        BotLibTest::SetUp();
        Start({{"maxclients", "4"}});
    }
    // The record is filled with 0xEE first, so a field that EA_FetchInput failed to write would
    // show up as garbage instead of a believable zero.
    bot_input_state_t Fetch(int client, float thinktime = 0.05f)
    {
        bot_input_state_t input;
        memset(&input, 0xEE, sizeof input);
        bl->ea.EA_FetchInput(client, thinktime, &input);
        return input;
    }
};

// The whole flag word is compared, so a press that sets its own bit and another one fails as well.
// Every case uses client 1, which is why the input is cleared before each press.
TEST_F(BotActionTest, PressesSetTheirBits)
{
    const struct
    {
        void (*press)(int);
        int bit;
    } cases[] = {
        {bl->ea.EA_PressFire, 0x1},      {bl->ea.EA_PressBit1, 0x2},
        {bl->ea.EA_PressBit3, 0x8},      {bl->ea.EA_PressUp, 0x20},
        {bl->ea.EA_PressCrouch, 0x80},   {bl->ea.EA_PressBit8, 0x100},
        {bl->ea.EA_PressForward, 0x200}, {bl->ea.EA_PressBit11, 0x800},
        {bl->ea.EA_PressBit12, 0x1000},  {bl->ea.EA_PressBit13, 0x2000},
        {bl->ea.EA_PressBit16, 0x10000}, {bl->ea.EA_PressBit17, 0x20000},
        {bl->ea.EA_PressJump, 0x10},     {bl->ea.EA_PressDelayedJump, 0x8000},
    };
    for (const auto &c : cases)
    {
        bl->ea.EA_ClearInput(1);
        bl->ea.EA_ClearInput(1); // a jump's 0x80 gone
        c.press(1);
        EXPECT_EQ(Fetch(1).actionflags, c.bit) << std::hex << c.bit;
    }
}

// Frame 0 jumps and gives 0x10, and the clear after it leaves 0x80. In frame 1 the jump is refused
// because of the one before, so only that 0x80 is fetched. The next clear removes it, and frame 2
// can jump again.
TEST_F(BotActionTest, JumpsAlternateAndClearingAfterAJumpLeavesCrouch)
{
    int flags[3];
    for (int frame = 0; frame < 3; frame++)
    {
        bl->ea.EA_PressJump(0);
        flags[frame] = Fetch(0).actionflags;
        bl->ea.EA_ClearInput(0);
        // Only the clear after frame 0 follows a jump that took effect, so only there is 0x80
        // expected.
        if (frame == 0)
        {
            EXPECT_EQ(Fetch(0).actionflags, 0x80);
        }
    }
    EXPECT_EQ(flags[0], 0x10);
    EXPECT_EQ(flags[1], 0x80); // no jump in the frame after a jump
    EXPECT_EQ(flags[2], 0x10);
}

// Speed is limited to 400 in both directions and keeps its sign: 1000 becomes 400, -500 becomes
// -400, and 250 passes unchanged.
TEST_F(BotActionTest, MoveClampsSpeedAndFetchStoresTheThinkTime)
{
    vec3_t dir = {1, 0, 0}, view = {10, 20, 30};
    const float speeds[][2] = {{1000, 400}, {-500, -400}, {250, 250}};
    for (const auto &s : speeds)
    {
        bl->ea.EA_SetMove(2, dir, s[0]);
        EXPECT_FLOAT_EQ(Fetch(2).speed, s[1]);
    }
    bl->ea.EA_SetView(2, view);
    bl->ea.EA_SetWeapon(2, 7);
    // Clearing resets what belongs to one frame, such as the speed, but a bot goes on looking the
    // same way and holding the same weapon until told otherwise.
    bl->ea.EA_ClearInput(2);
    bot_input_state_t input = Fetch(2, 0.25f);
    EXPECT_FLOAT_EQ(input.thinktime, 0.25f);
    EXPECT_FLOAT_EQ(input.speed, 0);
    EXPECT_FLOAT_EQ(input.viewangles[1], 20); // view and weapon survive the clear
    EXPECT_EQ(input.weapon, 7);
}

TEST_F(BotActionTest, ChatGoesOutAsCommandsAndClientsOutsideTheRangeAreIgnored)
{
    bl->ea.EA_ChatSay(1, "hello");
    bl->ea.EA_ChatSayTeam(1, "go");
    bl->ea.EA_SendClientCommand(3, "kill");
    bl->ea.EA_SendClientCommand(4, "kill"); // maxclients is 4
    bl->ea.EA_ChatSay(-1, "x");
    // Five calls but three commands: those for clients 4 and -1 are dropped before they reach the
    // engine.
    ASSERT_EQ(botfake.commands.size(), 3u);
    EXPECT_EQ(botfake.commands[0].second, "say hello");
    EXPECT_EQ(botfake.commands[1].second, "say_team go");
    EXPECT_EQ(botfake.commands[2].first, 3);
    vec3_t dir = {0, 0, 0};
    // These two calls use clients just outside the range, where a write would land beyond the
    // clients' inputs.
    bl->ea.EA_PressFire(4);
    bl->ea.EA_SetMove(-1, dir, 10);
    bot_input_state_t input;
    // The fill pattern shows that a fetch for an unknown client leaves the caller's record alone,
    // so a caller must not expect a cleared one.
    memset(&input, 0x5A, sizeof input);
    bl->ea.EA_FetchInput(4, 1, &input);
    EXPECT_EQ(input.actionflags, 0x5A5A5A5A); // untouched
}
