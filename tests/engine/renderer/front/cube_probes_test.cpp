// Cube-map probes: placement over synthetic entities and clusters, the nearest-probe rule, the
// lightness alpha, the batch assignment, the face axes and a bake through the recording GL.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/engine/core/cvar_test_env.h"
#include "tests/engine/renderer/front/world_test_env.h"
#include "tests/engine/support/fake_gl.h"

#include "engine/core/cvar.h"
#include "engine/renderer/front/cube_probes.h"
#include "engine/renderer/front/images.h"
#include "engine/renderer/front/render_globals.h"
#include "engine/renderer/front/static_batch.h"
#include "engine/renderer/front/world.h"

#include <cmath>
#include <string>
#include <vector>

using ::testing::HasSubstr;
using ::testing::Not;

// A world of one leaf per cluster, each a small box round its centre and seeing only itself.
struct probe_world_t
{
    // Points into the vectors below, so a copied probe_world_t would still refer to the vectors of
    // the first one.
    world_t world = {};
    std::vector<world_node_t> nodes;
    std::vector<uint8_t> vis;
    std::string entities;

    // Puts cluster c in node c + 1, as a cube of 16 units whose middle is the given centre, so a
    // probe placed at the middle of the bounds lands on that centre.
    explicit probe_world_t(const std::vector<std::vector<float>> &clusterCentres)
    {
        int clusters = (int)clusterCentres.size();
        nodes.assign(clusters + 1, world_node_t{});
        nodes[0].contents = -1; // a decision node: cluster 0, bounds that must not count
        for (int k = 0; k < 3; k++)
        {
            nodes[0].mins[k] = -100000;
            nodes[0].maxs[k] = 100000;
        }
        nodes[0].cluster = -1;
        for (int c = 0; c < clusters; c++)
        {
            world_node_t &leaf = nodes[c + 1];
            leaf.cluster = c;
            for (int k = 0; k < 3; k++)
            {
                leaf.mins[k] = clusterCentres[c][k] - 8;
                leaf.maxs[k] = clusterCentres[c][k] + 8;
            }
        }
        world.numNodes = (int)nodes.size();
        world.nodes = nodes.data();
        world.numClusters = clusters;
        // One bit per cluster, rounded up to whole bytes: 8 clusters take 1 byte a row, 9 take 2.
        world.clusterBytes = (clusters + 7) / 8;
        vis.assign((size_t)clusters * world.clusterBytes + 1, 0);
        // Row c gets only bit c. With 10 clusters, row 9 starts at byte 18 and has bit 1 of byte
        // 19 set.
        for (int c = 0; c < clusters; c++)
            vis[c * world.clusterBytes + c / 8] |= (uint8_t)(1 << (c % 8));
        // Without clusters the pointer is null, which stands for a map without visibility data.
        world.vis = clusters ? vis.data() : nullptr;
    }
    // The origin is pasted in as raw text, so a test can also pass one with too few numbers.
    void AddEntityProbe(const std::string &origin)
    {
        entities += "{\n\"classname\" \"cubemap_probe\"\n\"origin\" \"" + origin + "\"\n}\n";
    }
};

// Kept at file scope because the contents callback receives only a point. Each point gets the same
// answer.
static int probe_test_contents;
static int ProbeTest_Contents(const float *)
{
    return probe_test_contents;
}

class CubeProbePlacement : public ::testing::Test
{
  protected:
    void TearDown() override
    {
        // The string belongs to a probe_world_t local to the test body, which is gone by now, so
        // the global must not keep pointing at it.
        r_worldData.entityString = nullptr;
        probe_test_contents = 0;
    }
    // Hands the entity text over through the global world data, or null when there is none, and
    // places into the fixture's table. The table isn't cleared between calls, so R_PlaceCubeProbes
    // has to reset the count itself.
    int Place(probe_world_t *w)
    {
        r_worldData.entityString = w->entities.empty() ? nullptr : w->entities.data();
        R_PlaceCubeProbes(&table, &w->world, ProbeTest_Contents);
        return table.numProbes;
    }
    cube_probe_table_t table = {};
};

TEST_F(CubeProbePlacement, WithoutEntitiesOrVisibilityOneProbeStandsAtTheOrigin)
{
    probe_world_t w({});
    // A stale count, as an earlier map would leave; placement must start over instead of adding to
    // it.
    table.numProbes = 5;
    EXPECT_EQ(Place(&w), 1);
    EXPECT_EQ(table.probes[0].origin[0], 0);
    EXPECT_EQ(table.probes[0].origin[1], 0);
    EXPECT_EQ(table.probes[0].origin[2], 0);
    EXPECT_EQ(table.probes[0].image, nullptr);
}

TEST_F(CubeProbePlacement, EntityProbesStopAt127AndTheClustersMayAddOneMore)
{
    // The clusters lie at least 50000 away from the entity probes, which run along x, so spacing
    // rejects neither of them and only the table's limits decide.
    probe_world_t w({{0, 50000, 0}, {0, 60000, 0}});
    for (int i = 0; i < 130; i++)
        w.AddEntityProbe(std::to_string(i * 1000) + " 0 8");
    EXPECT_EQ(Place(&w), 128);
    // Entity probes fill slots 0 to 126, so the last one kept has x = 126 × 1000; the remaining
    // three are dropped.
    EXPECT_EQ(table.probes[126].origin[0], 126000);
    EXPECT_EQ(table.probes[126].origin[2], 8);
    EXPECT_EQ(table.probes[127].origin[1], 50000); // the first cluster; the table is then full
}

TEST_F(CubeProbePlacement, AnOriginWithTooFewNumbersKeepsZeroes)
{
    probe_world_t w({});
    w.AddEntityProbe("5 6");
    ASSERT_EQ(Place(&w), 1);
    // The two numbers present are used and the probe is kept; only the missing z stays 0.
    EXPECT_EQ(table.probes[0].origin[0], 5);
    EXPECT_EQ(table.probes[0].origin[1], 6);
    EXPECT_EQ(table.probes[0].origin[2], 0);
}

TEST_F(CubeProbePlacement, ClusterProbesKeepTheirSpacingAndAvoidSolid)
{
    struct spacing_case_t
    {
        float apart;
        int contents;
        int expected;
    };
    // A distance of exactly 512 is enough, 511.9 is not. Contents of 1 reject both clusters, so
    // the count of 1 there is the fallback probe at the origin, which the check of x = 0 confirms.
    // Adding 0x20 to the 1 makes the spots acceptable again.
    const spacing_case_t cases[] = {
        {511.9f, 0, 1}, {512, 0, 2}, {2000, 1, 1}, {2000, 1 | 0x20, 2}, {2000, 0x20, 2},
    };
    for (const spacing_case_t &c : cases)
    {
        probe_world_t w({{100, 0, 0}, {100 + c.apart, 0, 0}});
        probe_test_contents = c.contents;
        EXPECT_EQ(Place(&w), c.expected) << c.apart << " apart, contents " << c.contents;
        EXPECT_FLOAT_EQ(table.probes[0].origin[0], c.contents == 1 ? 0 : 100) << c.apart;
    }
}

TEST(CubeProbes, NearestProbeTruncatesDistancesAndTiesKeepTheEarlier)
{
    cube_probe_table_t table = {};
    table.numProbes = 8;
    // Moves the other probes out past 1000, so only 3 and 7 compete.
    for (int i = 0; i < 8; i++)
        table.probes[i].origin[0] = 1000.0f + i;
    table.probes[3].origin[0] = 10.9f; // 10.9 and 10.1 both truncate to 10
    table.probes[7].origin[0] = -10.1f;
    const float point[3] = {0, 0, 0};
    EXPECT_EQ(R_NearestCubeProbe(&table, point), 3);
    // 9.9 truncates to 9, which beats the 10 of probe 3, so the later probe wins.
    table.probes[7].origin[0] = -9.9f;
    EXPECT_EQ(R_NearestCubeProbe(&table, point), 7);
}

TEST(CubeProbes, NearestProbeOfAPointAtInfinityOrNaNIsTheFirst)
{
    cube_probe_table_t table = {};
    table.numProbes = 2;
    table.probes[1].origin[0] = 5;
    // The last point is finite, but 3e38 squared is about 9e76, far past the float range.
    // Converting an infinite or NaN distance to an integer is undefined in C++, so such points
    // need a settled answer: index 0.
    const float far[][3] = {{INFINITY, 0, 0}, {NAN, 0, 0}, {-3e38f, 3e38f, 0}};
    for (const float *point : far)
        EXPECT_EQ(R_NearestCubeProbe(&table, point), 0) << point[0];
    // An ordinary point still finds the nearer probe: 1 away from the second, 4 from the first.
    const float nearSecond[3] = {4, 0, 0};
    EXPECT_EQ(R_NearestCubeProbe(&table, nearSecond), 1);
}

TEST(CubeProbes, AlphaIsTheLightnessOfTheColour)
{
    struct alpha_case_t
    {
        uint8_t rgb[3];
        uint8_t alpha;
    };
    // Alpha is the mean of the largest and smallest channel, rounded down: (200 + 50) / 2 = 125
    // and (255 + 254) / 2 = 254. The last case tells it from a mean of all three, which would be
    // 88 and not 127.
    const alpha_case_t cases[] = {
        {{200, 100, 50}, 125}, {{255, 255, 254}, 254}, {{0, 0, 0}, 0}, {{1, 0, 0}, 0}, {{10, 255, 0}, 127},
    };
    // No case expects an alpha of 77, so a pixel that is skipped shows up.
    std::vector<uint8_t> pixels(std::size(cases) * 4, 77);
    for (size_t i = 0; i < std::size(cases); i++)
        std::copy(cases[i].rgb, cases[i].rgb + 3, pixels.begin() + (ptrdiff_t)(i * 4));
    R_SetProbeFaceAlpha(pixels.data(), (int)std::size(cases));
    for (size_t i = 0; i < std::size(cases); i++)
    {
        EXPECT_EQ(pixels[i * 4 + 3], cases[i].alpha) << i;
        EXPECT_EQ(pixels[i * 4], cases[i].rgb[0]) << i;
    }
}

TEST(CubeProbes, BatchesWithGeometryAndNoCubeTakeTheNearestProbe)
{
    texture_image_t near = {}, far = {}, earlier = {};
    cube_probe_table_t table = {};
    table.numProbes = 2;
    table.probes[0] = {{0, 0, 0}, &near};
    table.probes[1] = {{1000, 0, 0}, &far};

    static_batch_t batches[4] = {};
    // Vertex and index counts. A batch needs both to be nonzero, so the last two get no probe.
    const int counts[4][2] = {{4, 6}, {4, 6}, {0, 6}, {4, 0}};
    for (int i = 0; i < 4; i++)
    {
        batches[i].surfaceType = ST_STATIC_BATCH;
        batches[i].numVertexes = counts[i][0];
        batches[i].numIndexes = counts[i][1];
        // 900 from the first probe but only 100 from the second, so the second probe's cube is the
        // right one.
        batches[i].center[0] = 900;
    }
    batches[1].probe = &earlier;
    // A bare tag with no batch behind it: the assignment must check the surface type before it
    // treats the data as a static batch.
    surface_tag_t face = ST_FACE;
    world_surface_t surfaces[5] = {};
    world_surface_t *marks[5];
    for (int i = 0; i < 4; i++)
        surfaces[i].data = reinterpret_cast<surface_tag_t *>(&batches[i].surfaceType);
    surfaces[4].data = &face;
    for (int i = 0; i < 5; i++)
        marks[i] = &surfaces[i];
    world_node_t nodes[2] = {};
    nodes[1].firstMarkSurface = marks;
    nodes[1].numMarkSurfaces = 5;
    world_t world = {};
    world.nodes = nodes;
    world.numNodes = 2;

    R_AssignBatchProbes(&table, &world);
    EXPECT_EQ(batches[0].probe, &far);
    EXPECT_EQ(batches[1].probe, &earlier); // a cube once given is kept
    EXPECT_EQ(batches[2].probe, nullptr);  // merged away: no geometry
    EXPECT_EQ(batches[3].probe, nullptr);
}

TEST(CubeProbes, FaceAxesAreRightHandedFrames)
{
    for (int f = 0; f < 6; f++)
    {
        const float(*a)[3] = r_cubeFaceAxes[f];
        // The cross product of the first two rows must equal the third. A mirrored face would give
        // it with the opposite sign.
        const float cross[3] = {a[0][1] * a[1][2] - a[0][2] * a[1][1], a[0][2] * a[1][0] - a[0][0] * a[1][2],
                                a[0][0] * a[1][1] - a[0][1] * a[1][0]};
        for (int k = 0; k < 3; k++)
            EXPECT_EQ(cross[k], a[2][k]) << "face " << f;
        float dot = 0;
        for (int k = 0; k < 3; k++)
            dot += a[0][k] * a[1][k];
        EXPECT_EQ(dot, 0) << "face " << f;
    }
    // The six view directions are the six axis directions, once each.
    int seen = 0;
    // Each axis takes two bits, the higher one for the negative direction, so -y sets bit 3. If
    // two faces looked the same way, one of the six bits would stay clear and the result would
    // miss 0x3F.
    for (int f = 0; f < 6; f++)
        for (int k = 0; k < 3; k++)
            if (r_cubeFaceAxes[f][0][k] != 0)
                seen |= 1 << (k * 2 + (r_cubeFaceAxes[f][0][k] < 0));
    EXPECT_EQ(seen, 0x3F);
}

// The bake at map load on the recording GL: six captured frames per probe, no swap, one cube.
TEST_F(RendererWorldTest, LoadingAMapBakesItsProbes)
{
    struct bake_case_t
    {
        const char *simpleShaders;
        bool baked;
    };
    const bake_case_t cases[] = {{"0", true}, {"1", false}};
    for (const bake_case_t &c : cases)
    {
        Cvar_ForceSet("r_simpleshaders", c.simpleShaders);
        r_cvars.simpleshaders->integer = atoi(c.simpleShaders);
        // Each case loads the map anew, so the loaded flag and the probes of the previous case are
        // cleared; otherwise the unbaked case would start with the cubes of the baked one.
        r_worldGlobals.worldMapLoaded = 0;
        r_cubeProbes = {};
        test_bsp_t bsp = WorldTest_TwoBoxes();
        PutMap(TestBSP_WriteXBSP(&bsp));
        fake_gl.calls.clear();
        FakeGL_ClearHostCalls();
        std::string printed;
        ASSERT_EQ(Load(&printed), "") << c.simpleShaders;
        size_t reads = FakeGL_CallsStartingWith("glReadPixels").size();
        if (!c.baked)
        {
            EXPECT_THAT(printed, Not(HasSubstr("Cube ProbeCount")));
            EXPECT_EQ(reads, 0u);
            continue;
        }
        // The number depends on how the map's clusters fall, so the test asks for at least one and
        // derives the other expectations from it.
        int count = r_cubeProbes.numProbes;
        ASSERT_GE(count, 1);
        EXPECT_THAT(printed, HasSubstr("R_VBO Cube ProbeCount: " + std::to_string(count) + "\n"));
        // One read per cube face.
        EXPECT_EQ(reads, (size_t)count * 6);
        for (const std::string &call : fake_gl.host)
            EXPECT_NE(call, "swap");
        for (int i = 0; i < count; i++)
        {
            ASSERT_NE(r_cubeProbes.probes[i].image, nullptr);
            EXPECT_STREQ(r_cubeProbes.probes[i].image->name, "*testcube");
            EXPECT_TRUE(r_cubeProbes.probes[i].image->isCube);
        }
        // The capture settings must not outlast the bake, or later frames would still aim at a
        // probe and never be swapped to the screen.
        EXPECT_EQ(r_globals.refdef.probeTarget, nullptr);
        EXPECT_EQ(r_globals.refdef.rdflags & REFDEF_NO_SWAP, 0);
        EXPECT_EQ(r_globals.refdef.rdflags & 0x18, 0x18);
    }
}
