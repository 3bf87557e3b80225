// Box and capsule traces against built rooms, the temporary box and capsule, and moved models.
#include <cmath>

#include "common/rand15.h"
#include "engine/core/cm/cm.h"
#include "tests/engine/core/cm/cm_test_env.h"

static const int MASK_ALL = -1;

static trace_result_t Trace(const vec3_t start, const vec3_t end, const vec3_t mins, const vec3_t maxs,
                            clip_model_handle_t handle = 0, int mask = MASK_ALL, bool capsule = false)
{
    trace_result_t tr;
    CM_TraceBoxAgainstModel(&tr, start, end, mins, maxs, handle, mask, capsule);
    return tr;
}

static void ExpectNormal(const trace_result_t &tr, float x, float y, float z)
{
    EXPECT_NEAR(tr.plane.normal[0], x, 1e-6f);
    EXPECT_NEAR(tr.plane.normal[1], y, 1e-6f);
    EXPECT_NEAR(tr.plane.normal[2], z, 1e-6f);
}

static const vec3_t player_mins = {-16, -16, -24}, player_maxs = {16, 16, 32};

// Hand-computed sweeps through the room of MapBuilder_BoxRoom.
TEST_F(CmTest, BoxAndPointTracesInARoom)
{
    CmTest_Load(MapBuilder_BoxRoom());
    struct
    {
        const char *what;
        vec3_t start, end;
        bool box;
        float fraction;
        vec3_t normal;
        float dist;
    } cases[] = {
        // d1 = 64, d2 = -64: (64 - 0.125) / 128.
        {"point onto the floor", {0, 80, 64}, {0, 80, -64}, false, 63.875f / 128, {0, 0, 1}, 0},
        // Ending on the floor stops 0.125 in front of it: (d1 - 0.125) / d1.
        {"point ending on the floor", {0, 80, 64}, {0, 80, 0}, false, 63.875f / 64, {0, 0, 1}, 0},
        // The -x face of the +x wall moved out by the box's 16: d1 = 112, d2 = -88.
        {"box into the +x wall", {0, 80, 64}, {200, 80, 64}, true, 111.875f / 200, {-1, 0, 0}, -128},
        // The floor moved up by the box's 28 below its centre (z 68): d1 = 40, d2 = -88.
        {"box onto the floor", {0, 80, 64}, {0, 80, -64}, true, 39.875f / 128, {0, 0, 1}, 0},
        // The slanted face (-0.6, 0, 0.8) . p = -19.2: d1 = 23.2, d2 = -40.8.
        {"point onto the ramp",
         {100, 0, 80},
         {100, 0, 0},
         false,
         (23.2f - 0.125f) / 64,
         {-0.6f, 0, 0.8f},
         -19.2f},
        // Parallel to the +y wall at 0.1 from it: not stopped.
        {"point along a wall", {-100, 127.9f, 64}, {100, 127.9f, 64}, false, 1, {0, 0, 0}, 0},
    };
    for (const auto &c : cases)
    {
        trace_result_t tr =
            Trace(c.start, c.end, c.box ? player_mins : nullptr, c.box ? player_maxs : nullptr);
        EXPECT_NEAR(tr.fraction, c.fraction, 1e-6f) << c.what;
        ExpectNormal(tr, c.normal[0], c.normal[1], c.normal[2]);
        EXPECT_NEAR(tr.plane.dist, c.dist, 1e-5f) << c.what;
        EXPECT_FALSE(tr.startSolid) << c.what;
        EXPECT_FALSE(tr.allSolid) << c.what;
        EXPECT_EQ(tr.entityNum, 0);
        for (int i = 0; i < 3; i++)
            EXPECT_NEAR(tr.endPos[i], c.start[i] + tr.fraction * (c.end[i] - c.start[i]), 1e-4f) << c.what;
        if (c.fraction < 1)
        {
            EXPECT_EQ(tr.contents, CONTENTS_SOLID) << c.what;
            EXPECT_EQ(tr.surfaceFlags, 0x10) << c.what;
        }
    }

    // The hit stops a box 0.125 in front of the wall.
    vec3_t start = {0, 80, 64}, end = {200, 80, 64};
    trace_result_t tr = Trace(start, end, player_mins, player_maxs);
    EXPECT_FLOAT_EQ(tr.endPos[0] + player_maxs[0], 127.875f);

    int traces, brushes, patches, points;
    CM_TakeTraceCounters(&traces, &brushes, &patches, &points);
    EXPECT_EQ(traces, 7);
    EXPECT_GT(brushes, 0);
    EXPECT_EQ(patches, 0);
}

TEST_F(CmTest, ContentsMaskChoosesBrushes)
{
    CmTest_Load(MapBuilder_BoxRoom());
    vec3_t start = {-80, -80, 64}, end = {-80, -80, -64};
    trace_result_t solid = Trace(start, end, nullptr, nullptr, 0, CONTENTS_SOLID);
    EXPECT_FLOAT_EQ(solid.fraction, 63.875f / 128);
    trace_result_t water = Trace(start, end, nullptr, nullptr, 0, CONTENTS_WATER);
    EXPECT_FLOAT_EQ(water.fraction, 31.875f / 128);
    EXPECT_EQ(water.contents, CONTENTS_WATER);
    EXPECT_FLOAT_EQ(Trace(start, end, nullptr, nullptr, 0, CONTENTS_PLAYERCLIP).fraction, 1);
}

TEST_F(CmTest, StartSolidAndAllSolid)
{
    CmTest_Load(MapBuilder_BoxRoom());
    vec3_t inWall = {-136, 0, 64}, out = {0, 0, 64}, alsoInWall = {-132, 0, 64};
    trace_result_t leaving = Trace(inWall, out, nullptr, nullptr);
    EXPECT_TRUE(leaving.startSolid);
    EXPECT_FALSE(leaving.allSolid);
    EXPECT_EQ(leaving.fraction, 1);

    trace_result_t staying = Trace(inWall, alsoInWall, nullptr, nullptr);
    EXPECT_TRUE(staying.startSolid);
    EXPECT_TRUE(staying.allSolid);
    EXPECT_EQ(staying.fraction, 0);
    EXPECT_EQ(staying.contents, CONTENTS_SOLID);

    // Position tests (start = end), including the ramp's slanted side.
    struct
    {
        const char *what;
        vec3_t at;
        float half;
        bool solid;
    } cases[] = {
        {"open room", {0, 0, 128}, 16, false},
        {"box overlapping the +x wall", {120, 80, 64}, 16, true},
        {"inside the ramp", {100, 0, 20}, 4, true},
        {"over the ramp inside its bounds", {100, 0, 70}, 4, false},
    };
    for (const auto &c : cases)
    {
        vec3_t mins = {-c.half, -c.half, -c.half}, maxs = {c.half, c.half, c.half};
        trace_result_t tr = Trace(c.at, c.at, mins, maxs);
        EXPECT_EQ((bool)tr.allSolid, c.solid) << c.what;
        EXPECT_EQ((bool)tr.startSolid, c.solid) << c.what;
        EXPECT_EQ(tr.fraction, c.solid ? 0.0f : 1.0f) << c.what;
        EXPECT_EQ(tr.endPos[0], c.at[0]) << c.what;
    }
}

TEST_F(CmTest, CapsuleMeetsTheRampLaterThanABox)
{
    CmTest_Load(MapBuilder_BoxRoom());
    vec3_t start = {100, 0, 150}, end = {100, 0, 50};
    // Box: its corner (16, -16, -28) leads: dist -19.2 + 32, d1 = 50.4, d2 = -29.6.
    trace_result_t box = Trace(start, end, player_mins, player_maxs);
    EXPECT_NEAR(box.fraction, (50.4f - 0.125f) / 80, 1e-5f);
    // Capsule of radius 16 with spheres 12 from its centre: dist -19.2 + 16 from the lower
    // sphere, d1 = 56.8, d2 = -23.2.
    trace_result_t capsule = Trace(start, end, player_mins, player_maxs, 0, MASK_ALL, true);
    EXPECT_NEAR(capsule.fraction, (56.8f - 0.125f) / 80, 1e-5f);
    ExpectNormal(capsule, -0.6f, 0, 0.8f);
    EXPECT_NEAR(capsule.plane.dist, -19.2f, 1e-5f); // the brush's own plane, not moved
}

TEST_F(CmTest, TemporaryBoxAndCapsule)
{
    CmTest_Load(MapBuilder_BoxRoom());
    vec3_t mins = {-16, -16, 0}, maxs = {16, 16, 32};
    clip_model_handle_t box = CM_TempBoxHandle(mins, maxs, false);
    vec3_t start = {-100, 0, 16}, end = {100, 0, 16};
    trace_result_t tr = Trace(start, end, nullptr, nullptr, box);
    EXPECT_FLOAT_EQ(tr.fraction, 83.875f / 200);
    ExpectNormal(tr, -1, 0, 0);
    EXPECT_EQ(tr.plane.dist, 16);
    EXPECT_EQ(tr.contents, CONTENTS_BODY);

    // Capsules of radius 8: upper and lower spheres 10 apart start solid, 20 apart do not.
    vec3_t capMins = {-8, -8, -8}, capMaxs = {8, 8, 24};
    vec3_t moverMins = {-8, -8, -16}, moverMaxs = {8, 8, 16};
    for (float apart : {10.0f, 20.0f})
    {
        clip_model_handle_t capsule = CM_TempBoxHandle(capMins, capMaxs, true);
        vec3_t at = {apart, 0, 8};
        trace_result_t pos = Trace(at, at, moverMins, moverMaxs, capsule, MASK_ALL, true);
        EXPECT_EQ((bool)pos.startSolid, apart < 16) << apart;
        EXPECT_EQ((bool)pos.allSolid, apart < 16) << apart;
    }

    // A horizontal capsule sweep meets the upright cylinder of radius 16 + 1:
    // (200 - sqrt(200^2 - 4 (100^2 - 17^2))) / 2 / 200 = 83 / 200.
    clip_model_handle_t capsule = CM_TempBoxHandle(capMins, capMaxs, true);
    vec3_t from = {-100, 0, 8}, to = {100, 0, 8};
    trace_result_t sweep = Trace(from, to, moverMins, moverMaxs, capsule, MASK_ALL, true);
    EXPECT_NEAR(sweep.fraction, 0.415f, 1e-5f);
    ExpectNormal(sweep, -1, 0, 0);
    EXPECT_NEAR(sweep.plane.dist, 17, 1e-3f);
    EXPECT_EQ(sweep.contents, CONTENTS_BODY);
    EXPECT_FALSE(sweep.startSolid);
}

// A box passing over an off-centre capsule's upper sphere: the capsule (z 0 to 64) becomes
// the moving shape around the box, and the box is met once the sphere reaches it.
TEST_F(CmTest, BoxAgainstTheTemporaryCapsule)
{
    CmTest_Load(MapBuilder_BoxRoom());
    vec3_t capMins = {-16, -16, 0}, capMaxs = {16, 16, 64};
    vec3_t boxMins = {-8, -8, -8}, boxMaxs = {8, 8, 8};
    clip_model_handle_t capsule = CM_TempBoxHandle(capMins, capMaxs, true);
    vec3_t from = {-100, 0, 60}, to = {100, 0, 60};
    trace_result_t tr = Trace(from, to, boxMins, boxMaxs, capsule);
    EXPECT_FLOAT_EQ(tr.fraction, 75.875f / 200);
    ExpectNormal(tr, -1, 0, 0);
    EXPECT_EQ(tr.contents, CONTENTS_BODY);

    // Falling onto its top: stopped 0.125 above z 64.
    capsule = CM_TempBoxHandle(capMins, capMaxs, true);
    vec3_t above = {0, 0, 200}, below = {0, 0, 0};
    tr = Trace(above, below, boxMins, boxMaxs, capsule);
    EXPECT_FLOAT_EQ(tr.endPos[2] - 8, 64.125f);

    capsule = CM_TempBoxHandle(capMins, capMaxs, true);
    vec3_t inside = {0, 0, 32};
    EXPECT_TRUE(Trace(inside, inside, boxMins, boxMaxs, capsule).allSolid);
}

TEST_F(CmTest, TurnedDoorGivesAWorldNormal)
{
    CmTest_Load(MapBuilder_TwoRooms());
    // Turned by 90 degrees of yaw the door spans x in [-32, 32], y in [-8, 8].
    vec3_t origin = {0, 0, 0}, angles = {0, 90, 0};
    vec3_t start = {0, -100, 48}, end = {0, 100, 48};
    trace_result_t tr;
    CM_TraceBoxAgainstMovedModel(&tr, start, end, nullptr, nullptr, 1, MASK_ALL, origin, angles, false);
    EXPECT_NEAR(tr.fraction, 91.875f / 200, 1e-5f);
    EXPECT_NEAR(tr.plane.normal[0], 0, 1e-5f);
    EXPECT_NEAR(tr.plane.normal[1], -1, 1e-5f);
    EXPECT_NEAR(tr.plane.normal[2], 0, 1e-5f);
    EXPECT_NEAR(tr.endPos[1], -8.125f, 1e-3f);

    // Moved without turning: the door at x 300 is met by the box's face.
    vec3_t placed = {300, 0, 0}, none = {0, 0, 0};
    vec3_t from = {200, 0, 48}, to = {400, 0, 48};
    vec3_t mins = {-4, -4, -4}, maxs = {4, 4, 4};
    CM_TraceBoxAgainstMovedModel(&tr, from, to, mins, maxs, 1, MASK_ALL, placed, none, false);
    EXPECT_FLOAT_EQ(tr.fraction, 87.875f / 200);
    EXPECT_FLOAT_EQ(tr.endPos[0], 200 + 87.875f);
}

// Random boxes and sweeps, degenerate ones included, under the sanitizers: nothing is read
// outside the model's arrays and every fraction stays in [0, 1].
TEST_F(CmTest, AnyBoxStaysInsideTheArrays)
{
    rand15_t rng;
    Rand15_Seed(&rng, 1234);
    auto coord = [&] { return (float)(Rand15_Next(&rng) % 1200) - 600.0f; };
    const float specials[] = {0, -0.0f, 1e30f, -1e30f, INFINITY, -INFINITY};
    for (int map = 0; map < 2; map++)
    {
        CmTest_Load(map == 0 ? MapBuilder_BoxRoom() : MapBuilder_TwoRooms());
        for (int n = 0; n < 3000; n++)
        {
            vec3_t start, end, mins, maxs;
            for (int i = 0; i < 3; i++)
            {
                start[i] = coord();
                end[i] = n % 5 == 0 ? start[i] : coord();
                mins[i] =
                    -(float)(Rand15_Next(&rng) % 64) + (n % 7 == 0 ? 80.0f : 0.0f); // sometimes inverted
                maxs[i] = (float)(Rand15_Next(&rng) % 64);
            }
            if (n % 11 == 0)
                start[n % 3] = specials[n % 6];
            clip_model_handle_t handle = n % 3 == 0 ? 0 : n % 3 == 1 ? CM_InlineModelCount() - 1 : 0;
            if (n % 13 == 0)
                handle = CM_TempBoxHandle(mins, maxs, n % 2);
            trace_result_t tr;
            CM_TraceBoxAgainstModel(&tr, start, end, mins, maxs, handle, MASK_ALL, n % 4 == 0);
            if (!std::isnan(tr.fraction))
            {
                EXPECT_GE(tr.fraction, 0.0f);
                EXPECT_LE(tr.fraction, 1.0f);
            }
            vec3_t angles = {coord(), coord(), coord()};
            CM_TraceBoxAgainstMovedModel(&tr, start, end, mins, maxs, handle, MASK_ALL, end, angles,
                                         n % 4 == 1);
            CM_ContentsAtPoint(start, handle);
            int leaves[4];
            CM_ListLeavesInBox(start, end, leaves, 4, nullptr);
        }
    }
}
