// Grapple-hook links and the marking of weapon-jump targets on builder worlds.
#include <cmath>
#include <cstring>
#include <string>

#include "engine/botlib/nav/nav_data.h"
#include "tests/engine/botlib/nav/nav_test_env.h"

namespace
{

// A room (area 1) and beside it a ledge 126 units up under a ceiling at 320 (area 2): too high
// to climb, near enough to hook onto the ceiling (in a line that clears the ledge's lip) and
// drop onto the ledge.
nav_builder_t LedgeUnderACeiling()
{
    nav_builder_t b;
    b.areas.push_back(NavBox(0, 0, 24, 128, 128, 320));
    b.areas.push_back(NavBox(128, 0, 150, 256, 128, 320));
    return b;
}

class BotWeaponReachTest : public BotNavTest
{
  protected:
    // Engine traces against solid (mask 1, the hook's) hit 5 units in with the surface flags
    // given; every other trace runs free.
    void HookSurface(int surfaceFlags)
    {
        botfake.trace = [surfaceFlags](bot_trace_result_t *r, const float *start, const float *,
                                       const float *, const float *end, int, int mask)
        {
            memset(r, 0, sizeof *r);
            r->fraction = mask == 1 ? 0.01f : 1.0f;
            for (int i = 0; i < 3; i++)
                r->endPos[i] = start[i] + r->fraction * (end[i] - start[i]);
            r->surface.flags = mask == 1 ? surfaceFlags : 0;
        };
    }
    void Compute(const nav_builder_t &b, const char *grapple)
    {
        bl->BotLibAssignVariable("grapplereach", grapple);
        ComputeWorld(b, "weapon");
        ASSERT_TRUE(aasworld.initialized) << BotFake_PrintText();
    }
    static int CountKind(int from, int kind, aas_reach_t *found = nullptr)
    {
        const aas_area_traits_t *s = &aasworld.areasettings[from];
        int n = 0;
        for (int i = 0; i < s->numreachableareas; i++)
        {
            const aas_reach_t &r = aasworld.reachability[s->firstreachablearea + i];
            if ((r.traveltype & TRAVELTYPE_MASK) != kind)
                continue;
            n++;
            if (found)
                *found = r;
        }
        return n;
    }
};

} // namespace

TEST_F(BotWeaponReachTest, AHookOntoTheCeilingDropsOntoTheLedge)
{
    HookSurface(0);
    Compute(LedgeUnderACeiling(), "1");
    aas_reach_t r;
    ASSERT_EQ(CountKind(1, TRAVEL_GRAPPLEHOOK, &r), 1) << BotFake_PrintText();
    EXPECT_EQ(r.areanum, 2);
    EXPECT_EQ(r.traveltype, TRAVEL_GRAPPLEHOOK);
    EXPECT_EQ(r.edgenum, 0);
    // from the room's floor below its centre to just behind the ledge ceiling's midpoint
    EXPECT_EQ(r.start[0], 64);
    EXPECT_NEAR(r.start[2], 24, 0.5);
    EXPECT_FLOAT_EQ(r.end[0], 192);
    EXPECT_NEAR(r.end[2], 325, 0.01);
    float length = std::sqrt(128.0f * 128 + 301.0f * 301);
    EXPECT_NEAR(r.traveltime, (int)(500 + length * 0.25f), 1);
    int entry = r.facenum < 0 ? -r.facenum : r.facenum;
    EXPECT_TRUE(aasworld.faces[entry].faceflags & FACE_SOLID);
    EXPECT_EQ(CountKind(2, TRAVEL_GRAPPLEHOOK), 0); // nothing above the ledge to hook onto
}

TEST_F(BotWeaponReachTest, NoHookWithoutTheSettingOrIntoTheSky)
{
    HookSurface(0x4);
    Compute(LedgeUnderACeiling(), "1");
    EXPECT_EQ(CountKind(1, TRAVEL_GRAPPLEHOOK), 0);
    HookSurface(0);
    Compute(LedgeUnderACeiling(), "0");
    EXPECT_EQ(CountKind(1, TRAVEL_GRAPPLEHOOK), 0);
}

TEST_F(BotWeaponReachTest, ItemSpotsAndJumpPadsAreWeaponJumpTargets)
{
    nav_builder_t b = LedgeUnderACeiling();
    nav_box_area_t pad = NavBox(0, 128, 24, 128, 256, 320);
    pad.contents = AREACONTENTS_JUMPPAD;
    b.areas.push_back(pad);
    // a rail gun floating above the ledge, kept where it stands; a health item is no target
    botfake.entityText =
        "{\n\"classname\" \"weapon_railgun\" \"origin\" \"192 64 230\" \"spawnflags\" \"1\"\n}\n"
        "{\n\"classname\" \"item_health\" \"origin\" \"64 64 40\"\n}\n";
    Compute(b, "0");
    EXPECT_TRUE(aasworld.areasettings[2].areaflags & AREA_WEAPONJUMP);
    EXPECT_TRUE(aasworld.areasettings[3].areaflags & AREA_WEAPONJUMP);
    EXPECT_FALSE(aasworld.areasettings[1].areaflags & AREA_WEAPONJUMP);
    EXPECT_TRUE(BotFake_Printed("2 weapon jump areas\n")) << BotFake_PrintText();
}
