// Reachabilities made from map entities on builder worlds: elevators.
#include <string>

#include "engine/botlib/nav_data.h"
#include "tests/engine/botlib/nav_test_env.h"

namespace
{

class BotEntityReachTest : public BotNavTest
{
  protected:
    void Compute(const nav_builder_t &b, const std::string &entities)
    {
        botfake.entityText = entities;
        ComputeWorld(b, "entities");
        ASSERT_TRUE(aasworld.initialized) << BotFake_PrintText();
    }
    // Every stored link of the kind (team marks included in the word), as from-area and record.
    static std::vector<std::pair<int, aas_reach_t>> LinksOfKind(int kind)
    {
        std::vector<std::pair<int, aas_reach_t>> found;
        for (int a = 1; a < aasworld.numareas; a++)
        {
            const aas_area_traits_t *s = &aasworld.areasettings[a];
            for (int i = 0; i < s->numreachableareas; i++)
            {
                const aas_reach_t &r = aasworld.reachability[s->firstreachablearea + i];
                if ((r.traveltype & TRAVELTYPE_MASK) == kind)
                    found.push_back({a, r});
            }
        }
        return found;
    }
};

// A lower floor (area 1), the lift shaft (2) and an upper floor 136 units up (3), side by side
// along x; the lift's model spans the shaft from the ground to the upper floor.
nav_builder_t LiftShaft()
{
    nav_builder_t b;
    b.areas.push_back(NavBox(0, 0, 24, 128, 128, 400));
    b.areas.push_back(NavBox(128, 0, 24, 256, 128, 400));
    b.areas.push_back(NavBox(256, 0, 160, 384, 128, 400));
    return b;
}

void LiftModel(int model, float *mins, float *maxs)
{
    const float lo[3] = {128, 0, 0}, hi[3] = {256, 128, 136};
    for (int i = 0; i < 3; i++)
    {
        mins[i] = model == 1 ? lo[i] : -8;
        maxs[i] = model == 1 ? hi[i] : 8;
    }
}

} // namespace

TEST_F(BotEntityReachTest, APlatformLinksTheFloorBesideItsBottomToTheFloorAtItsTop)
{
    struct
    {
        const char *keys;
        int kind, height, time;
        float startz;
    } cases[] = {
        // defaults: lip 8, height 136 - 8, speed 200: time 50 + 128 × 100 / 200
        {"", TRAVEL_ELEVATOR, 128, 50 + 64, 26},
        {"\"height\" \"100\" \"speed\" \"400\" \"bot_notteam\" \"2\"", TRAVEL_ELEVATOR | TRAVELFLAG_NOTTEAM2,
         100, 50 + 25, 54},
        {"\"lip\" \"36\" \"bot_notteam\" \"1\"", TRAVEL_ELEVATOR | TRAVELFLAG_NOTTEAM1, 100, 50 + 50, 54},
    };
    for (const auto &c : cases)
    {
        botfake.modelBounds = LiftModel;
        Compute(LiftShaft(), std::string("{\n\"classname\" \"worldspawn\"\n}\n{\n\"classname\" \"func_plat\" "
                                         "\"model\" \"*1\" ") +
                                 c.keys + "\n}\n");
        auto links = LinksOfKind(TRAVEL_ELEVATOR);
        ASSERT_EQ(links.size(), 1u) << c.keys;
        const aas_reach_t &r = links[0].second;
        EXPECT_EQ(links[0].first, 1) << c.keys;
        EXPECT_EQ(r.areanum, 3);
        EXPECT_EQ(r.traveltype, c.kind) << c.keys;
        EXPECT_EQ(r.facenum, 1); // the model
        EXPECT_EQ(r.edgenum, c.height);
        EXPECT_EQ(r.traveltime, c.time) << c.keys;
        // 24 units out from the side of the lowered platform, up onto the upper floor's edge
        EXPECT_EQ(r.start[0], 103);
        EXPECT_EQ(r.start[1], 64);
        EXPECT_EQ(r.start[2], c.startz) << c.keys;
        EXPECT_EQ(r.end[0], 261);
        EXPECT_EQ(r.end[2], 162);
    }
}

TEST_F(BotEntityReachTest, PlatformsWithoutAUsableModelAreSkipped)
{
    struct
    {
        const char *model;
        const char *message;
    } cases[] = {{"", "func_plat without model\n"},
                 {"\"model\" \"*0\"", "func_plat with invalid model number\n"}};
    for (const auto &c : cases)
    {
        Compute(LiftShaft(), std::string("{\n\"classname\" \"func_plat\" ") + c.model + "\n}\n");
        EXPECT_TRUE(BotFake_Printed(c.message)) << c.message;
        EXPECT_TRUE(LinksOfKind(TRAVEL_ELEVATOR).empty());
    }
    Compute(LiftShaft(), "{\n\"classname\" \"Func_plat\" \"model\" \"*1\"\n}\n"); // names match exactly
    EXPECT_TRUE(LinksOfKind(TRAVEL_ELEVATOR).empty());
}
