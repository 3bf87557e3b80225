// Items: the item configuration, level items from map entities, locations and camp spots, and
// the refresh from the game's item entities.
#include <cstring>
#include <string>

#include "engine/botlib/ai/ai_item.h"
#include "engine/botlib/nav/nav_data.h"
#include "tests/engine/botlib/nav/nav_test_env.h"

namespace
{

const char *const twoItems = "iteminfo \"item_health\" { name \"Health\" modelindex 1 mins {-15,-15,-15} "
                             "maxs {15,15,15} }\n"
                             "iteminfo \"item_armor\" { name \"Armour\" modelindex 2 respawntime 25 }\n";

class BotItemTest : public BotNavTest
{
  protected:
    // Restarts the library on the given item configuration.
    void Restart(const std::string &items)
    {
        BotFake_PutFile("botfiles/items.c", items);
        bl->BotLibShutdown();
        bl->BotLibAssignVariable("sv_mapChecksum", std::to_string(NAV_TEST_CHECKSUM).c_str());
        bl->BotLibAssignVariable("maxentities", "64");
        ASSERT_EQ(bl->BotLibStartup(), 0) << BotFake_PrintText();
    }
    // A room (1) and a jump pad beside it (2); the map's entities as given.
    void LoadRoom(const std::string &entities)
    {
        nav_builder_t b;
        b.areas.push_back(NavBox(0, 0, 24, 256, 256, 300));
        nav_box_area_t pad = NavBox(256, 0, 24, 512, 256, 300);
        pad.contents = AREACONTENTS_JUMPPAD;
        b.areas.push_back(pad);
        botfake.entityText = "{\n\"classname\" \"worldspawn\"\n}\n" + entities;
        BotFake_EngineFloorAtZero();
        ComputeWorld(b, "items");
        ASSERT_TRUE(aasworld.initialized) << BotFake_PrintText();
        ASSERT_NE(itemconfig, nullptr);
        bl->ai.BotSetupMapItems(); // again, now that the areas have their reachabilities
    }
    // The item entity at rest: two updates at the same origin.
    void RestItem(int ent, int model, float x, float y, float z)
    {
        bot_entity_update_t u;
        memset(&u, 0, sizeof u);
        u.type = 2;
        u.solid = 2;
        u.modelIndex = model;
        Vec3Set(u.origin, x, y, z);
        Vec3Set(u.mins, -15, -15, -15);
        Vec3Set(u.maxs, 15, 15, 15);
        for (int i = 0; i < 2; i++)
        {
            bl->BotStartFrame(aasworld.time + 0.1f);
            bl->BotUpdateEntity(ent, &u);
        }
    }
    static int CountLevelItems()
    {
        int n = 0;
        for (const bot_level_item_t *li = levelitems; li; li = li->next)
            n++;
        return n;
    }
};

} // namespace

TEST_F(BotItemTest, TheConfigurationLoadsWithinItsMaximumOrNotAtAll)
{
    struct
    {
        const char *max;
        const char *file;
        const char *printed;
        int code;
    } cases[] = {
        {"256", twoItems, "loaded items.c\n", 0},
        {"1", twoItems, "more than 1 item info defined", 10},
        {"256", "weaponinfo \"x\" { }\n", "unknown definition weaponinfo", 10},
        {"256", "", "no item info loaded\n", 0},
    };
    bl->BotLibShutdown();
    for (const auto &c : cases)
    {
        BotFake_PutFile("botfiles/items.c", c.file);
        bl->BotLibAssignVariable("max_iteminfo", c.max);
        EXPECT_EQ(bl->BotLibStartup(), c.code) << c.file;
        EXPECT_TRUE(BotFake_Printed(c.printed)) << BotFake_PrintText();
        EXPECT_EQ(BotFake_Printed("couldn't load item config\n"), c.code != 0);
        bl->BotLibShutdown();
        botfake.prints.clear();
    }
    // the shipped configuration
    BotFake_PutSampleBotFile("items.c");
    bl->BotLibAssignVariable("max_iteminfo", "256");
    EXPECT_EQ(bl->BotLibStartup(), 0);
    EXPECT_TRUE(BotFake_Printed("loaded items.c\n"));
}

TEST_F(BotItemTest, MapItemsLocationsAndCampSpotsComeFromTheEntities)
{
    Restart(twoItems);
    LoadRoom("{\n\"classname\" \"item_health\" \"origin\" \"64 64 100\"\n}\n"
             "{\n\"classname\" \"item_armor\" \"origin\" \"128 64 100\" \"notfree\" \"1\"\n}\n"
             // floating in the air with no pad throwing anything there: skipped
             "{\n\"classname\" \"item_health\" \"origin\" \"192 64 200\" \"spawnflags\" \"1\"\n}\n"
             "{\n\"classname\" \"item_health\"\n}\n"
             "{\n\"classname\" \"target_location\" \"origin\" \"32 32 40\" \"message\" \"Red Base\"\n}\n"
             "{\n\"classname\" \"info_camp\" \"origin\" \"200 200 40\" \"message\" \"corner\"\n}\n"
             "{\n\"classname\" \"info_camp\" \"origin\" \"5000 0 0\"\n}\n");
    EXPECT_TRUE(BotFake_Printed("found 2 level items\n")) << BotFake_PrintText();
    EXPECT_TRUE(BotFake_Printed("item item_health without origin\n"));
    EXPECT_TRUE(BotFake_Printed("camp spot at 5000.0 0.0 0.0 in solid\n"));

    bot_goal_record_t goal;
    int number = bl->ai.BotFindMapItemGoal(-1, "health", &goal);
    EXPECT_EQ(number, 1);
    EXPECT_EQ(goal.flags, GFL_ITEM);
    EXPECT_EQ(goal.areanum, 1);
    EXPECT_EQ(goal.mins[0], -15);
    EXPECT_LT(goal.origin[2], 100); // dropped onto the floor
    EXPECT_EQ(bl->ai.BotFindMapItemGoal(number, "health", &goal), -1);
    EXPECT_EQ(bl->ai.BotFindMapItemGoal(-1, "Armour", &goal), -1); // not in free-for-all

    char name[8] = "xxxxxxx";
    bl->ai.BotNameOfGoal(1, name, 4);
    EXPECT_STREQ(name, "Hea");
    bl->ai.BotNameOfGoal(1, name, 0); // writes nothing
    EXPECT_STREQ(name, "Hea");
    bl->ai.BotNameOfGoal(99, name, sizeof name);
    EXPECT_STREQ(name, "");

    EXPECT_EQ(bl->ai.BotLocationGoalByName("red base", &goal), 1);
    EXPECT_EQ(goal.origin[0], 32);
    EXPECT_EQ(goal.maxs[2], 8);
    EXPECT_EQ(bl->ai.BotLocationGoalByName("Blue Base", &goal), 0);
    EXPECT_EQ(bl->ai.BotCampSpotGoalByIndex(-3, &goal), 1);
    EXPECT_EQ(goal.origin[0], 200);
    EXPECT_EQ(bl->ai.BotCampSpotGoalByIndex(1, &goal), 0);
}

TEST_F(BotItemTest, GameItemsLinkAtRestAndDroppedOnesJoinUnlessOnAPad)
{
    Restart(twoItems);
    LoadRoom("{\n\"classname\" \"item_health\" \"origin\" \"64 64 40\"\n}\n");
    ASSERT_EQ(CountLevelItems(), 1);
    bot_level_item_t *map = levelitems;
    EXPECT_NEAR(map->origin[2], 15, 1); // settled on the floor

    // still moving: ignored
    bot_entity_update_t u;
    memset(&u, 0, sizeof u);
    u.type = 2;
    u.modelIndex = 1;
    Vec3Set(u.origin, 60, 60, 40);
    bl->BotStartFrame(aasworld.time + 0.1f);
    bl->BotUpdateEntity(5, &u);
    bl->ai.BotRefreshEntityItems();
    EXPECT_EQ(map->entitynum, 0);

    // at rest within 30 units: linked to the map item
    RestItem(5, 1, 60, 60, 40);
    bl->ai.BotRefreshEntityItems();
    EXPECT_EQ(map->entitynum, 5);
    EXPECT_EQ(CountLevelItems(), 1);

    // a dropped armour in the room joins with a number above the map's and a time-out
    RestItem(7, 2, 200, 64, 40);
    bl->ai.BotRefreshEntityItems();
    ASSERT_EQ(CountLevelItems(), 2);
    EXPECT_EQ(levelitems->number, 1 + 7);
    EXPECT_GT(levelitems->timeout, aasworld.time);
    bot_goal_record_t goal;
    BotGoalOfLevelItem(levelitems, &goal);
    EXPECT_EQ(goal.flags, GFL_ITEM | GFL_DROPPED);

    // one dropped on the jump pad never joins
    RestItem(8, 2, 400, 64, 40);
    bl->ai.BotRefreshEntityItems();
    EXPECT_EQ(CountLevelItems(), 2);

    // the map item's entity turns into an armour: the level item goes, a dropped one comes
    RestItem(5, 2, 60, 60, 40);
    bl->ai.BotRefreshEntityItems();
    EXPECT_EQ(CountLevelItems(), 2);
    for (const bot_level_item_t *li = levelitems; li; li = li->next)
        EXPECT_EQ(li->iteminfo, 1);

    // dropped items time out
    for (int i = 0; i < 4; i++)
        bl->BotStartFrame(aasworld.time + 10);
    bl->ai.BotRefreshEntityItems();
    EXPECT_EQ(CountLevelItems(), 0);
}
