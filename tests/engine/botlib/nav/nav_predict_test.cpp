// Movement prediction on builder worlds: falls, jumps, friction, landings, stop events, the
// box clip and the jump speeds.
#include <cmath>

#include "engine/botlib/nav/nav_data.h"
#include "engine/botlib/nav/nav_jump.h"
#include "engine/botlib/nav/nav_move_settings.h"
#include "engine/botlib/nav/nav_predict.h"
#include "tests/engine/botlib/nav/nav_test_env.h"

namespace
{

const vec3_t zero = {0, 0, 0};

class BotPredictTest : public BotNavTest
{
  protected:
    void Use(const nav_builder_t &b)
    {
        ComputeWorld(b, "predict");
        ASSERT_TRUE(aasworld.initialized) << BotFake_PrintText();
    }
    // A prediction of the standing box with no command and frames of 0.1 s.
    static aas_predicted_move_t Drift(const vec3_t origin, const vec3_t velocity, int onground, int frames,
                                      int stops, int stoparea = 0)
    {
        aas_predicted_move_t m;
        EXPECT_EQ(PredictMovement(&m, -1, origin, PRESENCE_NORMAL, onground, velocity, zero, 0, frames, 0.1f,
                                  stops, stoparea, zero, zero, 0),
                  1);
        return m;
    }
};

// One tall room whose floor (for the standing box's origin) is at z 24.
nav_builder_t Room()
{
    nav_builder_t b;
    b.areas.push_back(NavBox(0, 0, 24, 1024, 256, 600));
    return b;
}

} // namespace

TEST_F(BotPredictTest, FallsJumpsAndTheFrameTimeAndCountLimits)
{
    Use(Room());
    // falling from 176.25 above the floor, 8 more units down each frame: after the 6th frame
    // (168 down) the floor lies within the 10 units that count as standing
    const vec3_t high = {100, 100, 200};
    aas_predicted_move_t m = Drift(high, zero, 0, 30, STOP_HIT_GROUND);
    EXPECT_EQ(m.stopevent, STOP_HIT_GROUND);
    EXPECT_EQ(m.frames, 5);
    EXPECT_NEAR(m.time, 0.5f, 1e-5);
    EXPECT_NEAR(m.endpos[2], 200.25f - 168, 1e-3);
    EXPECT_EQ(m.endarea, 1);
    // a frame time of 0 runs as 0.1
    aas_predicted_move_t zeroTime;
    PredictMovement(&zeroTime, -1, high, PRESENCE_NORMAL, 0, zero, zero, 0, 30, 0, STOP_HIT_GROUND, 0, zero,
                    zero, 0);
    EXPECT_EQ(zeroTime.frames, 5);
    EXPECT_EQ(zeroTime.endpos[2], m.endpos[2]);
    // no frames: the raised start and no event
    m = Drift(high, zero, 0, 0, STOP_HIT_GROUND);
    EXPECT_EQ(m.stopevent, 0);
    EXPECT_EQ(m.frames, 0);
    EXPECT_EQ(m.endpos[2], 200.25f);

    // a jump from the floor rises 24, 16 and 8 units, hangs one frame and comes back down
    const vec3_t floor = {100, 100, 24}, jump = {0, 0, 270};
    aas_predicted_move_t apex;
    PredictMovement(&apex, -1, floor, PRESENCE_NORMAL, 1, zero, jump, 1, 3, 0.1f, 0, 0, zero, zero, 0);
    EXPECT_EQ(apex.stopevent, 0);
    EXPECT_EQ(apex.frames, 3);
    EXPECT_NEAR(apex.endpos[2], 24.25f + 48, 1e-3);
    aas_predicted_move_t land;
    PredictMovement(&land, -1, floor, PRESENCE_NORMAL, 1, zero, jump, 1, 30, 0.1f,
                    STOP_HIT_GROUND | STOP_LEAVE_GROUND, 0, zero, zero, 0);
    EXPECT_EQ(land.stopevent, STOP_LEAVE_GROUND);
    EXPECT_EQ(land.frames, 0);
    PredictMovement(&land, -1, floor, PRESENCE_NORMAL, 1, zero, jump, 1, 30, 0.1f, STOP_HIT_GROUND, 0, zero,
                    zero, 0);
    EXPECT_EQ(land.stopevent, STOP_HIT_GROUND);
    EXPECT_EQ(land.frames, 6);
}

TEST_F(BotPredictTest, GroundFrictionSlowsTheHorizontalSpeedEachFrame)
{
    Use(Room());
    struct
    {
        float speed;
        int frames;
        float after;
    } cases[] = {
        {200, 1, 180}, // control is the speed: 200 - 0.1 × 200
        {200, 2, 162}, // and again from 180
        {50, 1, 40},   // below the stop speed the control is 100
        {5, 1, 0},     // never below 0
        {0, 1, 0},     // nothing to slow
    };
    const vec3_t floor = {100, 100, 24};
    for (const auto &c : cases)
    {
        SCOPED_TRACE(c.speed);
        const vec3_t v = {c.speed, 0, 0};
        aas_predicted_move_t m = Drift(floor, v, 1, c.frames, 0);
        EXPECT_NEAR(m.velocity[0], c.after, 1e-3);
        EXPECT_NEAR(m.velocity[2], 0, 1e-3); // the floor took the fall
    }
}

TEST_F(BotPredictTest, ALandingHurtsPastSixtyThreePointTwoFourFiveSixUnitsPerFrame)
{
    Use(Room());
    // 6 units above the floor falling at 560 or 550 units per second: the first frame moves
    // 64 or 63 units down and lands on the floor
    struct
    {
        float fall;
        int liquid;
        int event;
    } cases[] = {
        {-560, 0, STOP_HIT_GROUND_DAMAGE},
        {-550, 0, STOP_HIT_GROUND},
        {-560, 1, STOP_HIT_GROUND}, // in liquid nothing hurts
    };
    for (const auto &c : cases)
    {
        SCOPED_TRACE(c.fall);
        if (c.liquid)
            botfake.contents = [](const float *) { return 0x20; };
        const vec3_t start = {100, 100, 30}, v = {0, 0, c.fall};
        aas_predicted_move_t m = Drift(start, v, 0, 30, STOP_HIT_GROUND | STOP_HIT_GROUND_DAMAGE);
        EXPECT_EQ(m.stopevent, c.event);
        EXPECT_EQ(m.frames, 0);
        botfake.contents = nullptr;
    }
    // water under the feet is an event of its own, with the engine contents
    botfake.contents = [](const float *) { return 0x20; };
    const vec3_t start = {100, 100, 24};
    aas_predicted_move_t m = Drift(start, zero, 1, 30, STOP_ENTER_WATER | STOP_ENTER_LAVA);
    EXPECT_EQ(m.stopevent, STOP_ENTER_WATER);
    EXPECT_EQ(m.endcontents, 0x20);
}

TEST_F(BotPredictTest, AreaEventsStopWhereTheMoveEntersTheArea)
{
    // a floor (1) beside a jump pad (2) beside another floor (3), along x
    nav_builder_t b;
    b.areas.push_back(NavBox(0, 0, 24, 256, 256, 300));
    nav_box_area_t pad = NavBox(256, 0, 24, 512, 256, 300);
    pad.contents = AREACONTENTS_JUMPPAD;
    b.areas.push_back(pad);
    b.areas.push_back(NavBox(512, 0, 24, 768, 256, 300));
    Use(b);
    // starting on the pad and leaving it: the pad's own frame 0 is no event
    const vec3_t onpad = {400, 100, 24}, toward1 = {-1500, 0, 0};
    aas_predicted_move_t m = Drift(onpad, toward1, 0, 30, STOP_TOUCH_JUMPPAD | STOP_ENTER_AREA, 1);
    EXPECT_EQ(m.stopevent, STOP_ENTER_AREA);
    EXPECT_EQ(m.endarea, 1);
    EXPECT_NEAR(m.endpos[0], 256, 1);
    // running onto it from the first floor: frame 0 crosses it unnoticed, frame 1 starts on it
    const vec3_t on1 = {200, 100, 24}, toward3 = {1000, 0, 0};
    m = Drift(on1, toward3, 0, 30, STOP_TOUCH_JUMPPAD);
    EXPECT_EQ(m.stopevent, STOP_TOUCH_JUMPPAD);
    EXPECT_EQ(m.frames, 1);
    EXPECT_EQ(m.endarea, 2);
    // the ground inside a given area
    const vec3_t above3 = {600, 100, 100}, slow = {0, 0, 0};
    m = Drift(above3, slow, 0, 30, STOP_HIT_GROUND_AREA, 3);
    EXPECT_EQ(m.stopevent, STOP_HIT_GROUND_AREA);
    EXPECT_EQ(m.endarea, 3);
    EXPECT_NEAR(m.endpos[2], 24, 0.3);
}

TEST_F(BotPredictTest, AGapStopsAtTheStartOfTheFrameThatLeavesTheGround)
{
    // a floor (1) ending at x 256 over a deep pit (2)
    nav_builder_t b;
    b.areas.push_back(NavBox(0, 0, 24, 256, 256, 300));
    b.areas.push_back(NavBox(256, 0, -400, 512, 256, 300));
    Use(b);
    const vec3_t start = {100, 100, 24}, run = {400, 0, 0};
    aas_predicted_move_t m = Drift(start, run, 1, 30, STOP_GAP);
    EXPECT_EQ(m.stopevent, STOP_GAP);
    // the box (15 wide each side) still stood on the edge at the frame's start
    EXPECT_LE(m.endpos[0], 256 + 15);
    EXPECT_GT(m.endpos[0], 256 + 15 - 40);
    EXPECT_NEAR(m.endpos[2], 24.25f, 0.2);
}

TEST_F(BotPredictTest, TheBoxClipHitsOnlySegmentsThatReachTheGrownBox)
{
    Use(Room());
    // the box grown by the standing box: x 85..135, y -25..25, z -42..34
    const vec3_t mins = {100, -10, -10}, maxs = {120, 10, 10};
    struct
    {
        vec3_t start, end;
        int hit;
        float fraction;
    } cases[] = {
        {{0, 0, 0}, {200, 0, 0}, 1, 0.425f},
        {{0, 0, 0}, {200, 40, 0}, 1, 0.425f},    // y 17 where it crosses x 85
        {{0, 0, 0}, {80, 0, 0}, 0, 0},           // wholly before it on x
        {{0, 30, 0}, {200, 30, 0}, 0, 0},        // wholly beside it on y
        {{200, 0, 0}, {0, 0, 0}, 1, 65 / 200.f}, // from the far side: the high plane
        {{0, 0, 0}, {200, 200, 0}, 0, 0},        // crosses x 85 at y 85, the y plane outside x
    };
    for (const auto &c : cases)
    {
        aas_box_trace_t t = {};
        EXPECT_EQ(AAS_ClipMoveToBox(c.start, c.end, PRESENCE_NORMAL, mins, maxs, &t), c.hit)
            << c.end[0] << " " << c.end[1];
        if (c.hit)
        {
            EXPECT_NEAR(t.fraction, c.fraction, 1e-5);
        }
    }
    // slot 21 has no box: the event tests a zero box at the world origin
    nav_builder_t b;
    b.areas.push_back(NavBox(-512, -128, -100, 512, 128, 300));
    Use(b);
    aas_predicted_move_t m;
    float origin[3] = {-100, 0, 0}, velocity[3] = {1000, 0, 0}, cmd[3] = {0, 0, 0};
    EXPECT_EQ(bl->aas.AAS_ForecastClientMove(&m, -1, origin, PRESENCE_NORMAL, 0, velocity, cmd, 0, 5, 0.1f,
                                             STOP_HIT_BOX, 0, 0),
              1);
    EXPECT_EQ(m.stopevent, STOP_HIT_BOX);
    EXPECT_NEAR(m.endpos[0], -15, 1e-3);
}

TEST(BotJumpSpeed, TheRunSpeedThatCarriesAJumpFromStartToEnd)
{
    aassettings.phys_gravity = 800;
    aassettings.phys_maxvelocity = 320;
    struct
    {
        float up;
        vec3_t end;
        int possible;
        float speed;
    } cases[] = {
        {270, {100, 0, 0}, 1, 100 / 0.675f}, // 0.3375 s up, 0.3375 s down
        {270, {0, 0, 50}, 0, 320},           // above the apex of 45.5625
        {270, {500, 0, 0}, 0, 320},          // needs more than the maximum velocity
        {0, {100, 0, 0}, 0, 320},            // no time in the air
        {0, {100, 0, -100}, 1, 100 / 0.5f},  // a 0.5 s fall
    };
    const vec3_t start = {0, 0, 0};
    for (const auto &c : cases)
    {
        float speed = -1;
        EXPECT_EQ(AAS_JumpRunSpeed(c.up, start, c.end, &speed), c.possible) << c.up << " " << c.end[2];
        EXPECT_NEAR(speed, c.speed, 1e-2);
    }
}
