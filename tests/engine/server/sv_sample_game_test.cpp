// The sample kagame on levels the tests build: its spawn points, and bots that the bot
// library walks to the level's items.
#include <gtest/gtest.h>

#include <string>

#include "engine/core/cmd.h"
#include "engine/core/common.h"
#include "engine/core/cvar.h"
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
};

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

} // namespace
