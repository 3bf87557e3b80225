// The two programs meet at the compiled map: kr3map compiles the bundled sample level and the
// engine's collision model loads it and answers for its rooms, walls and doorways.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/core/cm/cm.h"
#include "tests/engine/core/cm/cm_test_env.h"
#include "tests/engine/core/cvar_test_env.h"
#include "tests/sample_compile.h"
#include "engine/shared/surface_flags.h"

namespace
{

class CompiledSampleTest : public CmTest
{
  protected:
    static std::vector<uint8_t> CompileSample()
    {
        sample_compile_t run = CompileSampleMap("sample");
        EXPECT_EQ(run.exitCode, 0) << run.output;
        std::ifstream in(run.bspPath, std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
    }

    void LoadSample()
    {
        std::vector<uint8_t> bytes = CompileSample();
        ASSERT_FALSE(bytes.empty());
        ASSERT_EQ(CmTest_LoadError(bytes), "");
    }

    static float TraceFraction(vec3_t start, vec3_t end)
    {
        trace_result_t tr;
        CM_TraceBoxAgainstModel(&tr, start, end, nullptr, nullptr, 0, CONTENTS_SOLID, false);
        EXPECT_FALSE(tr.startSolid);
        return tr.fraction;
    }
};

TEST_F(CompiledSampleTest, RoomsAreOpenAndWallsSolid)
{
    LoadSample();
    struct
    {
        float x, y, z;
        int contents;
    } points[] = {
        {0, 0, 40, 0},                  // first room, where the player starts
        {768, 0, 200, 0},               // second room, under its light
        {384, 0, 64, 0},                // the corridor
        {0, 0, -8, CONTENTS_SOLID},     // first room's floor
        {0, 264, 128, CONTENTS_SOLID},  // its north wall
        {264, 128, 64, CONTENTS_SOLID}, // the east wall beside the doorway
        {384, 72, 64, CONTENTS_SOLID},  // a corridor wall
    };
    for (const auto &p : points)
    {
        vec3_t at = {p.x, p.y, p.z};
        EXPECT_EQ(CM_ContentsAtPoint(at, 0) & CONTENTS_SOLID, p.contents) << p.x << " " << p.y << " " << p.z;
    }
    EXPECT_GE(CM_ClusterCount(), 2);
}

TEST_F(CompiledSampleTest, TracesStopAtWallsAndPassTheDoorways)
{
    LoadSample();
    // through both doorways and the corridor into the second room
    vec3_t start = {0, 0, 64}, far = {768, 0, 64};
    EXPECT_FLOAT_EQ(TraceFraction(start, far), 1.0f);
    // beside the doorway the first room's east wall (x = 256) stops the trace
    vec3_t side = {0, 128, 64}, beyond = {512, 128, 64};
    float fraction = TraceFraction(side, beyond);
    EXPECT_NEAR(fraction * 512.0f, 256.0f, 0.5f);
    // straight down onto the floor (z = 0)
    vec3_t high = {100, 100, 200}, low = {100, 100, -100};
    EXPECT_NEAR(TraceFraction(high, low) * 300.0f, 200.0f, 0.5f);
}

} // namespace
