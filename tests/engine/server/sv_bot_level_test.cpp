// The sample module with "bot_enable" 1 on a dedicated server in this process: on a map that
// has its navigation file the bot library starts, loads "maps/<name>.aas", initialises it in
// its first frame, keeps it through a restart of the level and gives back all of its memory
// when the level ends.
#include <gtest/gtest.h>

#include <string>

#include "engine/core/cmd.h"
#include "engine/core/common.h"
#include "engine/core/error.h"
#include "engine/core/zone.h"
#include "tests/engine/support/game_test_env.h"
#include "tests/engine/support/nav_level.h"

namespace
{

// Bytes of the main zone's blocks that the bot library holds.
int BotZoneBytes()
{
    int bytes = 0;
    const zone_arena_t *zone = Z_MainZone();
    for (const zone_block_t *block = zone->blocklist.next; block != &zone->blocklist; block = block->next)
        if (block->tag == TAG_BOTLIB)
            bytes += block->size;
    return bytes;
}

class BotLevelTest : public GameTest
{
  protected:
    // Two rooms on a floor as maps/<name>.bsp in the engine's home folder, with their
    // navigation file when withNav; items are entity blocks after the player start.
    static void PlaceMap(const std::string &name, bool withNav, const std::string &items = "")
    {
        nav_builder_t b;
        b.areas.push_back(NavBox(15, 15, 24, 128, 113, 96));
        b.areas.push_back(NavBox(128, 15, 24, 241, 113, 96));
        b.reaches.push_back({1, 2}); // with its cluster given, loading computes nothing
        b.areas[0].cluster = b.areas[1].cluster = 1;
        b.areas[1].clusterareanum = 1;
        b.clusters.push_back({2, 1, 0, 0});
        const std::string entities =
            "{\n\"classname\" \"info_player_start\"\n\"origin\" \"64 64 40\"\n}\n" + items;
        std::string log;
        ASSERT_TRUE(NavLevel_Place(name, b, entities, withNav, &log)) << log;
    }
    void StartLevel(const std::string &name)
    {
        StartEngine("+set dedicated 1 +set bot_enable 1");
        Cbuf_AddText(("map " + name + "\n").c_str());
        com_recovery_scope_t recovery;
        Cbuf_RunBuffer();
        ASSERT_EQ(sv.state, SERVER_RUNNING) << TakeConsole();
    }
    void EndLevel()
    {
        Cbuf_AddText("killserver\n");
        com_recovery_scope_t recovery;
        Cbuf_RunBuffer();
    }
};

TEST_F(BotLevelTest, TheNavigationFileIsLoadedInitialisedAndFreed)
{
    PlaceMap("navrooms", true);
    StartLevel("navrooms");
    std::string console = TakeConsole();
    EXPECT_NE(console.find("------- BotLib Initialization -------\n"), std::string::npos) << console;
    EXPECT_NE(console.find("loaded maps/navrooms.aas\n"), std::string::npos) << console;
    EXPECT_EQ(console.find("kagame: no navigation"), std::string::npos) << console;
    EXPECT_NE(console.find("AAS initialized.\n"), std::string::npos) << console; // the start's frames
    EXPECT_GT(BotZoneBytes(), 0);
    EXPECT_EQ(Frame(100), "");

    // a restart of the level keeps the library and its map
    Cbuf_AddText("map_restart 0\n");
    {
        com_recovery_scope_t recovery;
        Cbuf_RunBuffer();
    }
    console = TakeConsole();
    EXPECT_EQ(sv.state, SERVER_RUNNING) << console;
    EXPECT_EQ(console.find("BotLib"), std::string::npos) << console;
    EXPECT_EQ(console.find("AAS shutdown."), std::string::npos) << console;

    EndLevel();
    console = TakeConsole();
    EXPECT_NE(console.find("AAS shutdown.\n"), std::string::npos) << console;
    EXPECT_EQ(BotZoneBytes(), 0);
}

// The library settles the map's items on the floor with traces that skip entity -1 ("none").
TEST_F(BotLevelTest, MapItemsAreSettledAndTheLevelRuns)
{
    PlaceMap("navitems", true,
             "{\n\"classname\" \"item_health\"\n\"origin\" \"200 64 60\"\n}\n"
             "{\n\"classname\" \"weapon_shotgun\"\n\"origin\" \"64 90 40\"\n}\n");
    StartLevel("navitems");
    std::string console = TakeConsole();
    EXPECT_NE(console.find("AAS initialized.\n"), std::string::npos) << console;
    EXPECT_NE(console.find("found 2 level items\n"), std::string::npos) << console;
    EXPECT_EQ(console.find("ERROR"), std::string::npos) << console;
    for (int i = 0; i < 10; i++)
        ASSERT_EQ(Frame(100), "") << i;
    EXPECT_EQ(sv.state, SERVER_RUNNING);
    EndLevel();
}

TEST_F(BotLevelTest, WithoutANavigationFileTheLevelRunsAndTheLibraryStillEnds)
{
    PlaceMap("bare", false);
    StartLevel("bare");
    std::string console = TakeConsole();
    EXPECT_NE(console.find("kagame: no navigation for bare\n"), std::string::npos) << console;
    EXPECT_EQ(Frame(100), "");
    EXPECT_EQ(TakeConsole().find("AAS initialized."), std::string::npos);
    EndLevel();
    EXPECT_EQ(BotZoneBytes(), 0);
}

} // namespace
