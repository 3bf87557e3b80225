// Reachabilities checked by predicted moves on builder worlds: jumps across gaps, teleporters,
// jump pads and rocket jumps.
#include <cmath>
#include <cstring>
#include <string>

#include "engine/botlib/nav/nav_data.h"
#include "engine/botlib/nav/nav_reach.h"
#include "tests/engine/botlib/nav/nav_test_env.h"

namespace
{

class BotJumpReachTest : public BotNavTest
{
  protected:
    void Compute(const nav_builder_t &b, const std::string &entities = "")
    {
        botfake.entityText = entities;
        ComputeWorld(b, "jumps");
        ASSERT_TRUE(aasworld.initialized) << BotFake_PrintText();
    }
    // The first stored link of the kind from one area to another; null when none.
    static const aas_reach_t *Link(int from, int to, int kind)
    {
        const aas_area_traits_t *s = &aasworld.areasettings[from];
        for (int i = 0; i < s->numreachableareas; i++)
        {
            const aas_reach_t *r = &aasworld.reachability[s->firstreachablearea + i];
            if (r->areanum == to && (r->traveltype & TRAVELTYPE_MASK) == kind)
                return r;
        }
        return nullptr;
    }
    static int CountKind(int kind)
    {
        int n = 0;
        for (int i = 0; i < aasworld.reachabilitysize; i++)
            n += (aasworld.reachability[i].traveltype & TRAVELTYPE_MASK) == kind;
        return n;
    }
};

// A floor (1), a pit `width` wide whose bottom lies `depth` below (2), and a floor beyond it
// `drop` lower (3), along x.
nav_builder_t Gap(float width, float depth, float drop)
{
    nav_builder_t b;
    b.areas.push_back(NavBox(0, 0, 24, 128, 128, 300));
    b.areas.push_back(NavBox(128, 0, 24 - depth, 128 + width, 128, 300));
    b.areas.push_back(NavBox(128 + width, 0, 24 - drop, 256 + width, 128, 300));
    return b;
}

// Every inline model is a trigger 32 units deep over the floor of area 1.
void TriggerOverArea1(int, float *mins, float *maxs)
{
    const float lo[3] = {0, 0, 24}, hi[3] = {128, 128, 56};
    for (int i = 0; i < 3; i++)
    {
        mins[i] = lo[i];
        maxs[i] = hi[i];
    }
}

} // namespace

TEST_F(BotJumpReachTest, GapsGetARunOffTheEdgeOrAJumpThatLandsBeyondThem)
{
    struct
    {
        float width, depth, drop;
        int kind;
        float time; // 0: no link
    } cases[] = {
        // 40 units at one height: run across at 400 without jumping
        {40, 400, 0, TRAVEL_WALKOFFLEDGE, 300 + 40 * 240 / 320.f},
        // 120 units onto a floor 40 lower: too far to fall across, a jump
        {120, 400, 40, TRAVEL_JUMP, 300 + std::sqrt(120.f * 120 + 40 * 40) * 240 / 320},
        // ground 30 under the path: a walk, not a jump
        {40, 30, 0, 0, 0},
    };
    for (const auto &c : cases)
    {
        SCOPED_TRACE(c.width);
        Compute(Gap(c.width, c.depth, c.drop));
        const aas_reach_t *r = Link(1, 3, c.kind ? c.kind : TRAVEL_JUMP);
        if (!c.kind)
        {
            EXPECT_EQ(r, nullptr);
            EXPECT_EQ(Link(1, 3, TRAVEL_WALKOFFLEDGE), nullptr);
            continue;
        }
        ASSERT_NE(r, nullptr) << BotFake_PrintText();
        EXPECT_EQ(r->traveltime, (int)c.time);
        EXPECT_EQ(r->facenum, 0);
        EXPECT_NEAR(r->start[0], 128, 1e-3);
        EXPECT_NEAR(r->end[0], 128 + c.width, 1e-3);
        EXPECT_NEAR(r->end[2] - r->start[2], -c.drop, 1e-3);
    }
}

TEST_F(BotJumpReachTest, ATeleporterLinksToWhereThePushOutOfItsDestinationLands)
{
    nav_builder_t b;
    nav_box_area_t tele = NavBox(0, 0, 24, 128, 128, 300);
    tele.contents = AREACONTENTS_TELEPORTER;
    b.areas.push_back(tele);
    b.areas.push_back(NavBox(128, 0, 24, 512, 512, 300));
    botfake.modelBounds = TriggerOverArea1;
    // facing along +y: 400 units per second sideways while falling 36 units to the floor
    Compute(
        b,
        "{\n\"classname\" \"trigger_teleport\" \"model\" \"*1\" \"target\" \"d1\" \"bot_notteam\" \"1\"\n}\n"
        "{\n\"classname\" \"misc_teleporter_dest\" \"targetname\" \"d1\" \"origin\" \"300 64 60\" "
        "\"angle\" \"90\"\n}\n");
    const aas_reach_t *r = Link(1, 2, TRAVEL_TELEPORT);
    ASSERT_NE(r, nullptr) << BotFake_PrintText();
    EXPECT_EQ(r->traveltype, TRAVEL_TELEPORT | TRAVELFLAG_NOTTEAM1);
    EXPECT_EQ(r->traveltime, 50);
    EXPECT_FLOAT_EQ(r->start[0], 64);
    EXPECT_FLOAT_EQ(r->start[2], 40);
    EXPECT_NEAR(r->end[0], 300, 1e-3);
    // three frames of 40 along y and the slide after the landing
    EXPECT_GT(r->end[1], 64 + 3 * 40);
    EXPECT_LT(r->end[1], 64 + 4 * 40);
    EXPECT_NEAR(r->end[2], 24, 0.3);

    // a trigger_multiple without a target is reported at its model's origin
    Compute(b, "{\n\"classname\" \"trigger_multiple\" \"model\" \"*1\"\n}\n");
    EXPECT_TRUE(BotFake_Printed("trigger_multiple at 0 0 0 without target\n")) << BotFake_PrintText();
    EXPECT_EQ(CountKind(TRAVEL_TELEPORT), 0);
}

TEST_F(BotJumpReachTest, AJumpPadLinksToWhereItsThrowLandsAndAnswersForBoxesThere)
{
    nav_builder_t b;
    nav_box_area_t pad = NavBox(0, 0, 24, 128, 128, 700);
    pad.contents = AREACONTENTS_JUMPPAD;
    b.areas.push_back(pad);
    b.areas.push_back(NavBox(128, 0, 24, 2048, 128, 700));
    botfake.modelBounds = TriggerOverArea1;
    Compute(b, "{\n\"classname\" \"trigger_push\" \"model\" \"*1\" \"target\" \"t1\"\n}\n"
               "{\n\"classname\" \"target_position\" \"targetname\" \"t1\" \"origin\" \"600 64 240\"\n}\n");
    vec3_t start, absmins, absmaxs, velocity;
    ASSERT_EQ(AAS_JumpPadLaunch(1, start, absmins, absmaxs, velocity), 1);
    // thrown far past the target along +x: one link, and none steered in the air (over 100 on x)
    EXPECT_EQ(CountKind(TRAVEL_JUMPPAD), 1);
    const aas_reach_t *r = Link(1, 2, TRAVEL_JUMPPAD);
    ASSERT_NE(r, nullptr) << BotFake_PrintText();
    EXPECT_EQ(r->traveltime, 250);
    EXPECT_EQ(r->facenum, (int)velocity[2]);
    EXPECT_EQ(r->edgenum, (int)std::sqrt(velocity[0] * velocity[0] + velocity[1] * velocity[1]));
    EXPECT_GT(r->end[0], 600);
    EXPECT_NEAR(r->end[2], 24, 0.3);
    EXPECT_NE(BotFake_PrintText().find("found a trigger_push with velocity"), std::string::npos);

    // the pad whose throw passes through a box
    const vec3_t boxmins = {-16, -16, -16}, boxmaxs = {16, 16, 16};
    const vec3_t onpath = {r->end[0], 64, 40}, aside = {r->end[0], 64, 650};
    EXPECT_EQ(AAS_BestJumpPadArea(onpath, boxmins, boxmaxs), 1);
    EXPECT_EQ(AAS_BestJumpPadArea(aside, boxmins, boxmaxs), 0);
}

TEST_F(BotJumpReachTest, ARocketJumpNeedsTheBlastToCarryItOntoTheTarget)
{
    // a room (1) beside a ledge 126 up (2) that holds a rail gun
    nav_builder_t b;
    b.areas.push_back(NavBox(0, 0, 24, 128, 128, 400));
    b.areas.push_back(NavBox(128, 0, 150, 256, 128, 400));
    const std::string items =
        "{\n\"classname\" \"weapon_railgun\" \"origin\" \"192 64 170\" \"spawnflags\" \"1\"\n}\n";
    for (int floor : {1, 0})
    {
        SCOPED_TRACE(floor);
        // engine traces hit a floor at z 0 (the blast's ground) or run free
        botfake.trace = nullptr;
        if (floor)
            BotFake_EngineFloorAtZero();
        bl->BotLibAssignVariable("grapplereach", "0");
        Compute(b, items);
        ASSERT_TRUE(aasworld.areasettings[2].areaflags & AREA_WEAPONJUMP);
        const aas_reach_t *r = Link(1, 2, TRAVEL_ROCKETJUMP);
        if (!floor)
        {
            // a plain jump's 270 cannot reach 126 up
            EXPECT_EQ(r, nullptr);
            continue;
        }
        ASSERT_NE(r, nullptr) << BotFake_PrintText();
        EXPECT_EQ(r->traveltime, 500);
        EXPECT_NEAR(r->start[2], 24, 0.3);
        EXPECT_FLOAT_EQ(r->end[0], 192);
        EXPECT_FLOAT_EQ(r->end[2], 150);
    }
}
