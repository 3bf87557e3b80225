// The sample kagame on levels the tests build: its spawn points, and bots that the bot
// library walks to the level's items.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>

#include "engine/core/cmd.h"
#include "engine/core/common.h"
#include "engine/core/cvar.h"
#include "tests/engine/platform/scratch_dir.h"
#include "tests/engine/support/game_test_env.h"
#include "tests/engine/support/nav_level.h"

namespace
{

std::string EntityBlock(const char *classname, const char *origin)
{
    return std::string("{\n\"classname\" \"") + classname + "\"\n\"origin\" \"" + origin + "\"\n}\n";
}

class SampleGameTest : public GameTest
{
  protected:
    // "map name" through the command buffer; the level runs afterwards.
    void StartLevel(const std::string &name)
    {
        Cbuf_AddText(("map " + name + "\n").c_str());
        com_recovery_scope_t recovery;
        Cbuf_RunBuffer();
        ASSERT_EQ(sv.state, SERVER_RUNNING) << TakeConsole();
    }
    // One console line through the command buffer; what it printed.
    std::string Console(const std::string &line)
    {
        TakeConsole();
        Cbuf_AddText((line + "\n").c_str());
        com_recovery_scope_t recovery;
        Cbuf_RunBuffer();
        return TakeConsole();
    }
};

struct bot_status_t
{
    int client = -1, area = -1;
    char name[32] = "", goal[64] = "";
    float origin[3] = {0, 0, 0};
};

// The first line "botstatus" printed, read back.
bot_status_t BotStatus(const std::string &printed)
{
    bot_status_t s;
    size_t at = printed.find("bot ");
    if (at != std::string::npos)
        sscanf(printed.c_str() + at, "bot %d %31s origin %f %f %f area %d goal %63[^\n]", &s.client, s.name,
               &s.origin[0], &s.origin[1], &s.origin[2], &s.area, s.goal);
    return s;
}

// Players start at the first spawn point of either class in entity order, or at the one
// "sample_spawn" counts to from 0; a count past the last is the first again.
TEST_F(SampleGameTest, SpawnPointsOfEitherClassInEntityOrder)
{
    const std::string entities = EntityBlock("info_player_deathmatch", "64 64 16") +
                                 EntityBlock("info_player_start", "200 64 16") +
                                 EntityBlock("info_player_deathmatch", "320 90 16");
    std::string log;
    ASSERT_TRUE(NavLevel_Place("spawns", NavChain(3), entities, false, &log)) << log;
    StartEngine("+set dedicated 1");
    const struct
    {
        const char *sampleSpawn;
        const char *point;
        const char *origin;
    } cases[] = {
        {"0", "spawn point 0, 3 in the level\n", "spawn at 64 64 16\n"},
        {"1", "spawn point 1, 3 in the level\n", "spawn at 200 64 16\n"},
        {"2", "spawn point 2, 3 in the level\n", "spawn at 320 90 16\n"},
        {"7", "spawn point 0, 3 in the level\n", "spawn at 64 64 16\n"},
    };
    for (const auto &c : cases)
    {
        Cvar_SetAsUser("sample_spawn", c.sampleSpawn);
        StartLevel("spawns");
        const std::string console = TakeConsole();
        EXPECT_NE(console.find(std::string("kagame: ") + c.point), std::string::npos) << console;
        EXPECT_NE(console.find(std::string("kagame: level ready, ") + c.origin), std::string::npos)
            << console;
    }
}

// "addbot" on a level with a navigation file and an item: the library gives the bot the item
// as its goal and walks it there through the bot's user commands; the route cache is written
// when asked.
TEST_F(SampleGameTest, AnAddedBotWalksToAnItemAndTheRouteCacheIsWritten)
{
    const std::string entities =
        EntityBlock("info_player_deathmatch", "64 64 16") + EntityBlock("item_health", "320 64 0");
    // three areas in a row; each walk ends a little inside the next area, as in compiled files
    nav_builder_t nav = NavChain(3);
    for (nav_reach_t &reach : nav.reaches)
        reach.end[0] += reach.to > reach.from ? 16.0f : -16.0f;
    std::string log;
    ASSERT_TRUE(NavLevel_Place("botitems", nav, entities, true, &log)) << log;
    StartEngine("+set dedicated 1 +set bot_enable 1 +set bot_forcewrite 1");
    StartLevel("botitems");
    ASSERT_EQ(Frame(100), "");
    std::string console = TakeConsole();
    EXPECT_NE(console.find("maps/botitems.aas written succesfully\n"), std::string::npos) << console;

    console = Console("addbot Rook 3");
    ASSERT_NE(console.find("kagame: bot Rook joins as client 0\n"), std::string::npos) << console;
    bot_status_t start = BotStatus(Console("botstatus"));
    ASSERT_EQ(start.client, 0);
    EXPECT_STREQ(start.name, "Rook");
    EXPECT_NEAR(start.origin[0], 64, 0.5f);
    EXPECT_NEAR(start.origin[1], 64, 0.5f);
    EXPECT_EQ(start.area, 1);
    EXPECT_STREQ(start.goal, "none"); // it thinks in the next frame

    ASSERT_EQ(Frame(100), "");
    bot_status_t going = BotStatus(Console("botstatus"));
    EXPECT_STREQ(going.goal, "Health");
    EXPECT_GT(going.origin[0], start.origin[0]);

    // 320 units per second: the 256 units to the item take under a second of frames
    for (int i = 0; i < 15; i++)
        ASSERT_EQ(Frame(100), "") << i;
    bot_status_t there = BotStatus(Console("botstatus"));
    EXPECT_LT(fabsf(there.origin[0] - 320), 256 - 160) << there.origin[0];
    EXPECT_NEAR(there.origin[1], 64, 16);
    EXPECT_EQ(there.area, 3);

    const std::string cache = TestScratch_Path("home") + "/kr3gv4/maps/botitems.rcd";
    EXPECT_FALSE(std::filesystem::exists(cache));
    Cvar_SetAsUser("bot_saveroutingcache", "1");
    ASSERT_EQ(Frame(100), "");
    EXPECT_TRUE(std::filesystem::exists(cache)) << TakeConsole();

    // a kicked bot leaves with its library states (its slot waits as the server's zombie)
    Console("clientkick 0");
    EXPECT_EQ(Console("botstatus"), "");
    ASSERT_EQ(Frame(100), "");
    console = Console("addbot rook");
    EXPECT_NE(console.find("kagame: bot rook joins as client 1\n"), std::string::npos) << console;
}

} // namespace
