// The area a bot moves from and the mover kinds of the map's inline models.
#include <string>

#include "engine/botlib/ai/bl_ai.h"
#include "engine/botlib/nav/nav_data.h"
#include "tests/engine/botlib/nav/nav_test_env.h"

namespace
{

// Loads two adjoining rooms with the entity text given, then asks for the mover kind of inline
// models and for the area at a point. Room sets the text before ComputeWorld, and no later call in
// the tests sets up the mover kinds again.
class BotMoveAreaTest : public BotNavTest
{
  protected:
    void Room(const std::string &entities)
    {
        nav_builder_t b;
        b.areas.push_back(NavBox(0, 0, 24, 128, 128, 300));
        b.areas.push_back(NavBox(128, 0, 24, 256, 128, 300));
        botfake.entityText = entities;
        ComputeWorld(b, "moveareas");
        ASSERT_TRUE(aasworld.initialized) << BotFake_PrintText();
    }
};

} // namespace

TEST_F(BotMoveAreaTest, MoverKindsFollowTheClassOfEachInlineModel)
{
    // Model 255 is the highest number accepted. 256 is reported and keeps kind 0, the same answer
    // as for model 5, whose class is no mover.
    Room("{\n\"classname\" \"func_plat\" \"model\" \"*255\"\n}\n"
         "{\n\"classname\" \"func_bobbing\" \"model\" \"*256\"\n}\n"
         "{\n\"classname\" \"func_door\" \"model\" \"*3\"\n}\n"
         "{\n\"classname\" \"func_static\" \"model\" \"*4\"\n}\n"
         "{\n\"classname\" \"trigger_push\" \"model\" \"*5\"\n}\n");
    EXPECT_EQ(BotMoverModelType(255), 1);
    EXPECT_EQ(BotMoverModelType(256), 0);
    EXPECT_TRUE(BotFake_Printed("entity func_bobbing model number out of range\n"));
    EXPECT_EQ(BotMoverModelType(3), 3);
    EXPECT_EQ(BotMoverModelType(4), 4);
    EXPECT_EQ(BotMoverModelType(5), 0);
}

TEST_F(BotMoveAreaTest, APointFindsTheNearestAreaWithReachabilities)
{
    Room("");
    struct
    {
        float p[3];
        int area;
    } cases[] = {
        {{64, 64, 30}, 1},   {{200, 64, 30}, 2}, {{64, 64, 20}, 1}, // just under the floor: found 12 units up
        {{64, 64, 200}, 1},                                         // in the room's air
        {{64, 64, -500}, 0},                                        // deep in solid
    };
    for (auto &c : cases)
        EXPECT_EQ(bl->ai.BotReachAreaAtOrigin(c.p, 0), c.area) << c.p[2];
}
