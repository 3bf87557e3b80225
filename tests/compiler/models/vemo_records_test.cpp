// Model library records: growth and raising of counts, setters' clamping, getters' ranges, triangle
// grouping, and that releasing a model returns every block.
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>

#include "compiler/models/vemo.h"

// Checks the model library through its public calls while the fixture routes its memory through
// counting hooks. CountingAlloc records each block it hands out, CountingFree strikes it off
// again, and TearDown expects the set to be empty, so each test must release its model before it
// returns. allocsLeft lets a test make allocations fail after a chosen number of successes. The
// tests then build small models and compare counts, getters' answers and stored values.
static std::set<void *> liveBlocks;
static int allocsLeft = -1; // -1: no limit

static void *CountingAlloc(size_t size)
{
    if (allocsLeft == 0)
        return nullptr;
    // Only a positive count goes down, so -1 stays unlimited. With 2, two calls succeed and every
    // later one answers null until the value is set again.
    if (allocsLeft > 0)
        allocsLeft--;
    void *block = malloc(size);
    liveBlocks.insert(block);
    return block;
}

static void CountingFree(void *block)
{
    // erase answers 0 for a pointer that is not in the set, which covers a foreign block as well
    // as one released twice.
    EXPECT_EQ(liveBlocks.erase(block), 1u) << "released a block the library did not allocate";
    free(block);
}

class VemoRecords : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        VemoResetHooks();
        VemoHookAlloc(CountingAlloc);
        VemoHookFree(CountingFree);
        liveBlocks.clear();
        allocsLeft = -1;
    }
    void TearDown() override
    {
        // A failed ASSERT leaves the test body before VemoFreeModel, so the blocks reported here
        // can be a consequence of that earlier failure and not a leak in the library.
        EXPECT_TRUE(liveBlocks.empty()) << liveBlocks.size() << " blocks not released";
        VemoResetHooks();
    }
};

TEST_F(VemoRecords, NewModelIsEmptyWithClearedBounds)
{
    vemo_model_t *model = VemoCreateModel();
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(VemoModelSurfaceCount(model), 0);
    EXPECT_STREQ(VemoNameOf(model), "");
    EXPECT_EQ(model->numFrames, 1);
    // Empty bounds are inverted, minimum high and maximum low, so the first position stored
    // replaces both.
    EXPECT_EQ(model->mins[0], 999999.0f);
    EXPECT_EQ(model->maxs[2], -999999.0f);
    VemoFreeModel(model);
}

TEST_F(VemoRecords, SettingOneVertexRaisesEveryCount)
{
    vemo_model_t *model = VemoCreateModel();
    vemo_surface_t *surface = VemoCreateSurface(model);
    const vec3_t position = {1, 2, 3};
    // Vertex 5 on an empty surface gives 6 vertexes, one texture coordinate set, one colour set
    // and one index. The skipped vertexes 0 to 4 read as zero.
    VemoSurfaceSetPosition(surface, 5, position);
    EXPECT_EQ(VemoSurfaceVertexCount(surface), 6);
    EXPECT_EQ(surface->numTexCoordSets, 1);
    EXPECT_EQ(surface->numColorSets, 1);
    EXPECT_EQ(VemoSurfaceIndexCount(surface), 1);
    EXPECT_EQ(VemoSurfacePositionAt(surface, 0)[0], 0);
    EXPECT_EQ(VemoSurfacePositionAt(surface, 5)[2], 3);
    EXPECT_EQ(VemoSurfacePositionAt(surface, 6), nullptr);
    EXPECT_EQ(VemoSurfaceColorAt(surface, 0, 5)[3], 0);
    EXPECT_EQ(model->mins[1], 2);
    EXPECT_EQ(model->maxs[1], 2);

    // Growing past one step keeps what was stored and extends every set.
    VemoSurfaceSetTexCoord(surface, 2, 3000, position);
    // Set 2 at vertex 3000 means 3 sets and 3001 vertexes. Only a texture coordinate was written,
    // yet the colours must reach vertex 3000 too, zeroed, and the position of vertex 5 must
    // survive the move to larger storage.
    EXPECT_EQ(VemoSurfaceVertexCount(surface), 3001);
    EXPECT_EQ(surface->numTexCoordSets, 3);
    EXPECT_EQ(VemoSurfacePositionAt(surface, 5)[2], 3);
    EXPECT_EQ(VemoSurfaceColorAt(surface, 0, 3000)[0], 0);
    EXPECT_EQ(VemoSurfaceTexCoordAt(surface, 2, 3000)[1], 2);
    VemoFreeModel(model);
}

TEST_F(VemoRecords, SurfacesAreNamedByCountAndNullsAreTolerated)
{
    vemo_model_t *model = VemoCreateModel();
    VemoCreateSurface(model);
    VemoCreateSurface(model);
    // The number in the name counts the new surface itself, while positions start at 0, so with
    // three surfaces 3 is already out of range.
    EXPECT_STREQ(VemoCreateSurface(model)->name, "Unnamed_3");
    EXPECT_EQ(VemoModelSurfaceAt(model, 3), nullptr);
    EXPECT_EQ(VemoModelSurfaceAt(model, -1), nullptr);
    EXPECT_EQ(VemoModelShaderAt(model, 0), nullptr);
    VemoSurfaceSetPosition(nullptr, 0, model->mins);
    // A negative vertex number is ignored: the count stays 0.
    VemoSurfaceSetPosition(VemoModelSurfaceAt(model, 0), -1, model->mins);
    EXPECT_EQ(VemoSurfaceVertexCount(VemoModelSurfaceAt(model, 0)), 0);
    EXPECT_STREQ(VemoNameOf(static_cast<vemo_shader_t *>(nullptr)), "");
    EXPECT_EQ(VemoSurfaceIndexesFrom(nullptr, 0), nullptr);
    VemoFreeModel(model);
    VemoFreeModel(nullptr);
}

TEST_F(VemoRecords, ShaderDefaultsClampingAndLookup)
{
    vemo_model_t *model = VemoCreateModel();
    vemo_shader_t *shader = VemoCreateShader(model);
    EXPECT_EQ(shader->diffuse[0], 255);
    EXPECT_EQ(shader->diffuse[3], 1);
    VemoShaderSetName(shader, "Metal");
    struct
    {
        // Each row pairs an input with what must be stored: transparency is held to 0..1 and
        // shininess to 0..127, so 200 becomes 127 and -3 becomes 0. The last row lies inside both
        // ranges and passes unchanged.
        float transparency, storedTransparency, shininess, storedShininess;
    } cases[] = {{1.5f, 1, 200, 127}, {-0.2f, 0, -3, 0}, {0.25f, 0.25f, 64, 64}};
    for (const auto &c : cases)
    {
        VemoShaderSetTransparency(shader, c.transparency);
        VemoShaderSetShininess(shader, c.shininess);
        EXPECT_EQ(shader->transparency, c.storedTransparency);
        EXPECT_EQ(shader->shininess, c.storedShininess);
    }
    EXPECT_EQ(VemoFindShader(model, "METAL", 0), shader);
    // The shader is stored as "Metal": with 0 the search ignores case, with 1 the case must match.
    EXPECT_EQ(VemoFindShader(model, "METAL", 1), nullptr);
    EXPECT_EQ(VemoFindShader(model, nullptr, 0), nullptr);
    VemoFreeModel(model);
}

TEST_F(VemoRecords, TrianglesGroupByShaderAndKeyWithoutSharingVertexes)
{
    vemo_model_t *model = VemoCreateModel();
    vemo_shader_t *shader = VemoCreateShader(model);
    VemoShaderSetName(shader, "rock");
    const vec3_t positions[3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    const vec3_t normals[3] = {{0, 0, 1}, {0, 0, 1}, {0, 0, 1}};
    const vec2_t st[3][1] = {{{0, 0}}, {{1, 0}}, {{0, 1}}};
    const vemo_color_t colors[3][1] = {{{1, 2, 3, 4}}, {{5, 6, 7, 8}}, {{9, 10, 11, 12}}};
    // One pointer per corner, each to that corner's array of sets; the 1 before each array in the
    // call is the number of sets.
    const vec2_t *stSets[3] = {st[0], st[1], st[2]};
    const vemo_color_t *colorSets[3] = {colors[0], colors[1], colors[2]};
    const int32_t smoothing[3] = {0, 0, 0};
    VemoAddTriangle(model, positions, normals, 1, stSets, 1, colorSets, shader, smoothing, 7);
    VemoAddTriangle(model, positions, normals, 1, stSets, 1, colorSets, shader, smoothing, 7);
    ASSERT_EQ(VemoModelSurfaceCount(model), 1);
    vemo_surface_t *surface = VemoModelSurfaceAt(model, 0);
    EXPECT_STREQ(surface->name, "rock");
    EXPECT_EQ(VemoSurfaceKind(surface), VEMO_SURFACE_TRIANGLES);
    ASSERT_EQ(VemoSurfaceVertexCount(surface), 6);
    ASSERT_EQ(VemoSurfaceIndexCount(surface), 6);
    for (int i = 0; i < 6; i++)
        EXPECT_EQ(VemoSurfaceIndexesFrom(surface, 0)[i], i);
    // Vertex 4 is corner 1 of the second triangle (4 - 3), whose second colour component is 6.
    // Equal corners are stored again, so two triangles take 6 vertexes.
    EXPECT_EQ(VemoSurfaceColorAt(surface, 0, 4)[1], 6);
    EXPECT_EQ(VemoSurfaceTexCoordAt(surface, 0, 5)[1], 1);
    // The same shader with another key opens a second surface.
    VemoAddTriangle(model, positions, normals, 1, stSets, 1, colorSets, shader, smoothing, 8);
    EXPECT_EQ(VemoModelSurfaceCount(model), 2);
    VemoFreeModel(model);
}

// Every allocation in turn fails: each path answers none or 0 and leaks nothing.
TEST_F(VemoRecords, FailedAllocationsAnswerNoneAndLeakNothing)
{
    // The budget is the number of allocations that succeed: 0 fails the very first, 23 lets 23
    // through.
    for (int budget = 0; budget < 24; budget++)
    {
        allocsLeft = budget;
        vemo_model_t *model = VemoCreateModel();
        if (model)
        {
            // Any create call here may have answered null, so the setters below must accept a null
            // shader or surface.
            VemoShaderSetName(VemoCreateShader(model), "a");
            vemo_surface_t *surface = VemoCreateSurface(model);
            const vec3_t p = {1, 1, 1};
            VemoSurfaceSetPosition(surface, 2000, p);
            VemoSurfaceSetIndex(surface, 3, 1);
        }
        VemoFreeModel(model);
        EXPECT_TRUE(liveBlocks.empty()) << "budget " << budget;
    }
    allocsLeft = -1;
}
