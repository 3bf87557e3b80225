// Reachabilities made from map entities on builder worlds: elevators, bobbing platforms and
// the launch data of jump pads.
#include <cmath>
#include <string>

#include "engine/botlib/nav/nav_data.h"
#include "engine/botlib/nav/nav_map_entities.h"
#include "engine/botlib/nav/nav_reach.h"
#include "tests/engine/botlib/nav/nav_test_env.h"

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

namespace
{

// Two floors (areas 1 and 3) on either side of a pit (area 2), all at negative x.
nav_builder_t FloorsAcrossAPit()
{
    nav_builder_t b;
    b.areas.push_back(NavBox(-600, 0, 24, -472, 128, 400));
    nav_box_area_t pit = NavBox(-472, 0, -200, -216, 128, 400);
    pit.areaflags = 0;
    b.areas.push_back(pit);
    b.areas.push_back(NavBox(-216, 0, 24, -88, 128, 400));
    return b;
}

// Model 1: a 64-unit platform over the middle of the pit; model 2: one spanning the pit.
void BobberModels(int model, float *mins, float *maxs)
{
    const float lo[2][3] = {{-376, 32, -16}, {-472, 32, -16}}, hi[2][3] = {{-312, 96, 0}, {-216, 96, 0}};
    for (int i = 0; i < 3; i++)
    {
        mins[i] = lo[model == 2][i];
        maxs[i] = hi[model == 2][i];
    }
}

int Packed(int from, int to)
{
    return (int)(((uint32_t)from << 16) | ((uint32_t)to & 0xffff));
}

} // namespace

TEST_F(BotEntityReachTest, BobbingPlatformsLinkBothWaysAlongXAndUpOnlyAlongZ)
{
    struct link_t
    {
        int from, to, edge;
        float startx, endx; // 16 units back on the floor; the edge of the floor stepped onto
    };
    const int alongx = Packed(-440, -248), back = Packed(-248, -440), up = Packed(-40, 24);
    struct
    {
        const char *keys;
        int face;
        std::vector<link_t> links;
    } cases[] = {
        // along x, 96 each way from the middle at -344: it carries a bot from -440 to -248
        {"\"model\" \"*1\" \"spawnflags\" \"1\" \"height\" \"96\"",
         (1 << 16) | 1,
         {{1, 3, alongx, -488, -216}, {3, 1, back, -200, -472}}},
        // along z by the default 32 from its middle at -8, spanning the pit: ridden up only,
        // from either floor onto either floor
        {"\"model\" \"*2\"",
         2,
         {{1, 1, up, -488, -472}, {1, 3, up, -488, -216}, {3, 1, up, -200, -472}, {3, 3, up, -200, -216}}},
    };
    for (const auto &c : cases)
    {
        botfake.modelBounds = BobberModels;
        Compute(FloorsAcrossAPit(), std::string("{\n\"classname\" \"func_bobbing\" ") + c.keys + "\n}\n");
        auto links = LinksOfKind(TRAVEL_FUNCBOB);
        ASSERT_EQ(links.size(), c.links.size()) << c.keys;
        for (size_t i = 0; i < links.size(); i++)
        {
            const aas_reach_t &r = links[i].second;
            const link_t &want = c.links[i];
            EXPECT_EQ(links[i].first, want.from) << c.keys << " " << i;
            EXPECT_EQ(r.areanum, want.to) << c.keys << " " << i;
            EXPECT_EQ(r.facenum, c.face) << c.keys;
            EXPECT_EQ(r.edgenum, want.edge) << c.keys << " " << i;
            EXPECT_EQ(r.traveltime, 300);
            EXPECT_EQ(r.start[0], want.startx) << c.keys << " " << i;
            EXPECT_EQ(r.end[0], want.endx) << c.keys << " " << i;
        }
    }
    Compute(FloorsAcrossAPit(), "{\n\"classname\" \"func_bobbing\" \"model\" \"*0\"\n}\n");
    EXPECT_TRUE(BotFake_Printed("func_bobbing with invalid model number\n"));
}

TEST_F(BotEntityReachTest, AJumpPadLaunchesTowardATargetAboveIt)
{
    struct
    {
        const char *target;
        int result;
        const char *message;
    } cases[] = {
        {"\"targetname\" \"t1\" \"origin\" \"364 64 240\"", 1, nullptr},
        {"\"targetname\" \"t1\" \"origin\" \"364 64 40.125\"", 0, "trigger_push without time\n"}, // level
        {"\"targetname\" \"t1\" \"origin\" \"364 64 -100\"", 0, "trigger_push without time\n"},   // below
        {"\"targetname\" \"t9\" \"origin\" \"364 64 240\"", 0, "trigger_push without target entity t1\n"},
    };
    nav_builder_t b;
    nav_box_area_t pad = NavBox(0, 0, 24, 128, 128, 400);
    pad.contents = AREACONTENTS_JUMPPAD;
    b.areas.push_back(pad);
    for (const auto &c : cases)
    {
        botfake.modelBounds = [](int, float *mins, float *maxs)
        {
            const float lo[3] = {0, 0, 24}, hi[3] = {128, 128, 56};
            for (int i = 0; i < 3; i++)
            {
                mins[i] = lo[i];
                maxs[i] = hi[i];
            }
        };
        Compute(b, std::string("{\n\"classname\" \"trigger_push\" \"model\" \"*1\" \"target\" \"t1\"\n}\n"
                               "{\n\"classname\" \"target_position\" ") +
                       c.target + "\n}\n");
        int ent = AAS_BspEntityNext(0);
        while (ent && !AAS_EntityClassIs(ent, "trigger_push"))
            ent = AAS_BspEntityNext(ent);
        ASSERT_NE(ent, 0);
        vec3_t start, mins, maxs, velocity = {0, 0, 0};
        botfake.prints.clear();
        EXPECT_EQ(AAS_JumpPadLaunch(ent, start, mins, maxs, velocity), c.result) << c.target;
        EXPECT_EQ(start[2], 40.125f); // the box's centre, a little above it
        EXPECT_EQ(maxs[2], 56);
        if (c.message)
        {
            EXPECT_TRUE(BotFake_Printed(c.message)) << c.target << ": " << BotFake_PrintText();
            EXPECT_FALSE(std::isnan(velocity[0]) || std::isnan(velocity[2]));
            continue;
        }
        // the throw peaks at the target's height, 10% past it horizontally by then
        const float g = 800, height = 240 - 40.125f;
        EXPECT_NEAR(velocity[2] * velocity[2] / (2 * g), height, 0.05);
        EXPECT_NEAR(velocity[0] * (velocity[2] / g), 1.1f * 300, 0.05);
        EXPECT_EQ(velocity[1], 0);
    }
}
