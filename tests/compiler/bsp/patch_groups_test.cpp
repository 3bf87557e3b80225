// Map patches: "patchDef2" reading and its size checks, curve measures, degenerate grids and level-of-detail
// groups.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "compiler/bsp/draw_surfaces.h"
#include "compiler/bsp/map_patches.h"
#include "compiler/bsp/planes.h"
#include "compiler/core/entities.h"
#include "compiler/core/modes.h"
#include "compiler/core/output.h"
#include "compiler/core/shaders.h"
#include "compiler/core/tokenizer.h"
#include "tests/compiler/bsp/compile_fixture.h"
#include "tests/compiler/support/fatal_test.h"

namespace
{

// Feeds map text or hand-built control points through the patch code and checks the stored grid,
// its curve measures and the draw surfaces made from it. The fixture's entity heads a linked list
// that ParsePatch and MakeMapPatch push new patches onto, so the newest comes first. SetUp clears
// that list head before a test adds to it, and TearDown releases what is left on it. The token
// reader, the draw surface table and the verbosity are global state, so tests set them up before
// the call they check.
class PatchGroupsTest : public testing::Test
{
  protected:
    void SetUp() override
    {
        BeginDrawSurfaceTest();
        memset(&entity, 0, sizeof(entity));
        patchSubdivisions = 8;
    }
    void TearDown() override
    {
        // The next pointer is read before the release, since p must not be touched afterwards.
        // With no patches made, the zeroed head ends the loop at once.
        for (map_patch_t *p = entity.patches, *next; p; p = next)
        {
            next = p->next;
            ReleaseMapPatch(p);
        }
        EndDrawSurfaceTest();
        // A global outlives the fixture, so the level raised by the level-of-detail test would
        // carry over into later tests.
        verbose = 0;
    }
    map_entity_t entity;
};

// The block after "patchDef2" for a grid whose list x holds column x (points x*32, y*32, z).
std::string PatchText(int width, int height, const char *extra = "")
{
    std::string text =
        "{\ntest/curve\n( " + std::to_string(width) + " " + std::to_string(height) + " 0 0 0 )\n(\n";
    for (int x = 0; x < width; x++)
    {
        // One outer list is one column, so y runs inside x. Column 2, row 4 is written as ( 64 128
        // 8 2 4 ): position, then texture coordinates.
        text += "( ";
        for (int y = 0; y < height; y++)
            text += "( " + std::to_string(x * 32) + " " + std::to_string(y * 32) + " " +
                    std::to_string(x * y) + " " + std::to_string(x) + " " + std::to_string(y) + " ) ";
        text += ")\n";
    }
    text += ")\n";
    // Extra text lands after the point lists and before the closing braces, where newer maps may
    // hold key/value pairs.
    text += extra;
    // Two braces close but one was opened here: the second ends the enclosing brush, whose opening
    // brace comes before this text.
    text += "}\n}\n";
    return text;
}

void ParseText(const std::string &text, map_entity_t *entity, bool oldFormat)
{
    ParseFromMemoryBuffer(text.c_str(), (int)text.size());
    // The brush number 7 is arbitrary but must match the one expected in ReadsColumnListsIntoRows.
    // The final false keeps the patch.
    ParsePatch(entity, 7, oldFormat, false);
}

TEST_F(PatchGroupsTest, ReadsColumnListsIntoRows)
{
    ParseText(PatchText(3, 5), &entity, true);
    ASSERT_TRUE(entity.patches);
    const map_patch_t *p = entity.patches;
    EXPECT_EQ(p->mesh.width, 3);
    EXPECT_EQ(p->mesh.height, 5);
    EXPECT_EQ(p->brushNum, 7);
    EXPECT_STREQ(p->shader->shader, "textures/test/curve");
    // The text lists columns, but the mesh is stored row by row, so the index is row * width +
    // column = 14.
    const bsp_draw_vert_t *v = &p->mesh.verts[4 * 3 + 2]; // column 2, row 4
    EXPECT_FLOAT_EQ(v->xyz[0], 64.0f);
    EXPECT_FLOAT_EQ(v->xyz[1], 128.0f);
    EXPECT_FLOAT_EQ(v->xyz[2], 8.0f);
    EXPECT_FLOAT_EQ(v->st[0], 2.0f);
    EXPECT_FLOAT_EQ(v->st[1], 4.0f);
    // The text carries no colours, so 255 has to be filled in by the parser.
    EXPECT_EQ(v->color[3][3], 255);
    EXPECT_EQ(v->color[0][0], 255);
}

TEST_F(PatchGroupsTest, KeyValuePairAfterThePointsInNewerMaps)
{
    ParseText(PatchText(3, 3, "\"_some\" \"value\"\n"), &entity, false);
    ASSERT_TRUE(entity.patches);
    ParseText(PatchText(3, 3), &entity, false); // a "}" is pushed back
    // A second entry shows that the first patch stayed linked when the second was added.
    ASSERT_TRUE(entity.patches->next);
}

TEST_F(PatchGroupsTest, DiscardedPatchesAreReadButNotKept)
{
    // The trailing word shows where reading stops: a discarded patch must still be consumed
    // through both closing braces, or the next token would be a leftover of it.
    const std::string text = PatchText(3, 3) + "after";
    ParseFromMemoryBuffer(text.c_str(), (int)text.size());
    ParsePatch(&entity, 0, true, true);
    EXPECT_EQ(entity.patches, nullptr);
    ASSERT_TRUE(ReadToken(true));
    EXPECT_STREQ(token, "after");
}

void ParseSized(int width, int height)
{
    // A local entity keeps whatever a stopped parse leaves behind out of the fixture's list.
    map_entity_t e = {};
    ParseText(PatchText(width, height), &e, true);
}

TEST_F(PatchGroupsTest, BadSizesAreFatal)
{
    // Even and too small sizes would make the curve routines read past the grid.
    const int sizes[][2] = {{33, 3}, {3, 33}, {2, 3}, {4, 3}, {3, 1}, {0, 3}, {-1, 3}};
    // 33 is odd, so those two entries fail on the upper limit alone, and 1 and -1 fail on the
    // lower one though they are odd too. Widths 0 and -1 produce no point lists at all.
    for (const auto &size : sizes)
        EXPECT_FATAL(ParseSized(size[0], size[1]), "ParsePatch: bad size") << size[0] << "x" << size[1];
}

bsp_draw_vert_t Point(float x, float y, float z)
{
    bsp_draw_vert_t v;
    // Clearing the whole vertex gives the texture coordinates, normal and colours defined values,
    // as just the position is set.
    memset(&v, 0, sizeof(v));
    Vec3Set(v.xyz, x, y, z);
    return v;
}

TEST_F(PatchGroupsTest, CurveMeasures)
{
    bsp_draw_vert_t flat[9];
    for (int i = 0; i < 9; i++)
        flat[i] = Point((i % 3) * 64.0f, (i / 3) * 64.0f, 0);
    map_patch_t *p = MakeMapPatch(&entity, 0, "test/flat", 3, 3, flat);
    ASSERT_TRUE(p);
    // Evenly spaced control points on straight lines have no bend, so both measures stay at zero.
    EXPECT_FLOAT_EQ(p->longestCurve, 0.0f);
    EXPECT_EQ(p->maxIterations, 0);

    // A quarter circle of radius 128 (control point at the corner), straight along y.
    bsp_draw_vert_t arc[9];
    for (int y = 0; y < 3; y++)
    {
        arc[y * 3 + 0] = Point(128, y * 64.0f, 0);
        arc[y * 3 + 1] = Point(128, y * 64.0f, 128);
        arc[y * 3 + 2] = Point(0, y * 64.0f, 128);
    }
    // Reusing p loses nothing, because the flat patch is still linked in the entity.
    p = MakeMapPatch(&entity, 0, "test/arc", 3, 3, arc);
    ASSERT_TRUE(p);
    // The walk goes from the end to the control point, then in seven steps of (-16, 0, -16) towards the other
    // end.
    EXPECT_NEAR(p->longestCurve, 128.0f + 7.0f * 16.0f * sqrtf(2.0f), 0.01f);
    EXPECT_GT(p->maxIterations, 0);

    // A finer subdivision setting asks for more iterations.
    int coarse = 0, fine = 0;
    GrowCurveIterations(&coarse, 16.0f, arc[0].xyz, arc[1].xyz, arc[2].xyz);
    GrowCurveIterations(&fine, 1.0f, arc[0].xyz, arc[1].xyz, arc[2].xyz);
    EXPECT_GT(fine, coarse);
}

TEST_F(PatchGroupsTest, DegenerateGridsAreReportedAndDropped)
{
    bsp_draw_vert_t same[9], line[9];
    for (int i = 0; i < 9; i++)
    {
        same[i] = Point(5, 5, 5);
        line[i] = Point(i * 8.0f - 16.0f, 0, 0); // through point 0, both directions
    }
    EXPECT_TRUE(PatchIsDegenerate(9, same));
    EXPECT_TRUE(PatchIsDegenerate(9, line));
    testing::internal::CaptureStdout();
    EXPECT_EQ(MakeMapPatch(&entity, 3, "test/x", 3, 3, same), nullptr);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("degenerate patch"), std::string::npos) << out;
    EXPECT_EQ(entity.patches, nullptr);
    // Moving the middle point one unit sideways is enough to give the grid an area.
    line[4].xyz[1] = 1;
    EXPECT_FALSE(PatchIsDegenerate(9, line));
}

// A flat 3 x 3 patch covering x from x0 to x0 + 64 and y from 0 to 64.
map_patch_t *Tile(map_entity_t *entity, float x0, float curve, int iterations)
{
    bsp_draw_vert_t v[9];
    for (int i = 0; i < 9; i++)
        v[i] = Point(x0 + (i % 3) * 32.0f, (i / 3) * 32.0f, 0);
    map_patch_t *p = MakeMapPatch(entity, 0, "test/tile", 3, 3, v);
    // The measures computed from this flat grid would be zero, so they are overwritten with chosen
    // values that can be traced through the grouping.
    p->longestCurve = curve;
    p->maxIterations = iterations;
    return p;
}

TEST_F(PatchGroupsTest, TouchIsWithinOneUnitOnEveryAxis)
{
    // The first tile ends at x = 64. A gap of 0.99 touches and a gap of exactly 1 does not, so the
    // comparison is strict. The second and third tiles overlap.
    map_patch_t *a = Tile(&entity, 0, 0, 0);
    map_patch_t *b = Tile(&entity, 64.99f, 0, 0);
    map_patch_t *c = Tile(&entity, 65.0f, 0, 0);
    EXPECT_TRUE(PatchesTouch(a, b));
    EXPECT_FALSE(PatchesTouch(a, c));
    EXPECT_TRUE(PatchesTouch(b, c));
}

TEST_F(PatchGroupsTest, TouchingPatchesShareTheirLevelOfDetail)
{
    Tile(&entity, 500, 10, 1); // alone
    Tile(&entity, 64, 0, 2);   // shares an edge with the first tile
    Tile(&entity, 0, 50, 0);
    verbose = 1;
    testing::internal::CaptureStdout();
    PatchMapDrawSurfs(&entity);
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_EQ(numMapDrawSurfs, 3);
    // List order: the last made patch (x from 0) first.
    const map_draw_surf_t *first = &mapDrawSurfs[0], *second = &mapDrawSurfs[1], *alone = &mapDrawSurfs[2];
    for (const map_draw_surf_t *ds : {first, second})
    {
        // The group takes the largest of each measure separately: curve 50 comes from the tile at
        // 0, iterations 2 from the tile at 64. The bounds are the union, x from 0 to 128.
        EXPECT_FLOAT_EQ(ds->longestCurve, 50.0f);
        EXPECT_EQ(ds->maxIterations, 2);
        EXPECT_FLOAT_EQ(ds->bounds[0][0], 0.0f);
        EXPECT_FLOAT_EQ(ds->bounds[1][0], 128.0f);
        EXPECT_FLOAT_EQ(ds->bounds[1][1], 64.0f);
    }
    // The gap from 128 to 500 keeps this tile in a group of its own, so its values are unchanged.
    EXPECT_FLOAT_EQ(alone->longestCurve, 10.0f);
    EXPECT_EQ(alone->maxIterations, 1);
    EXPECT_FLOAT_EQ(alone->bounds[0][0], 500.0f);
    EXPECT_FLOAT_EQ(alone->bounds[1][0], 564.0f);
    EXPECT_NE(out.find("--- PatchMapDrawSurfs ---\n"), std::string::npos);
    EXPECT_NE(out.find("        3 patches\n"), std::string::npos) << out;
    EXPECT_NE(out.find("        2 patch LOD groups\n"), std::string::npos) << out;
}

} // namespace
