// T-junction fixing: inserted junction vertices and ring rotation, shared edge lines, excluded surfaces,
// welding, the counters, and whole compiles with and without it.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "compiler/bsp/bsp_steps.h"
#include "compiler/bsp/draw_surfaces.h"
#include "compiler/bsp/tjunctions.h"
#include "compiler/core/bsp_file.h"
#include "compiler/core/entities.h"
#include "compiler/core/game_profile.h"
#include "compiler/core/modes.h"
#include "compiler/core/output.h"
#include "compiler/core/shaders.h"
#include "tests/compiler/bsp/compile_fixture.h"
#include "tests/compiler/bsp/map_fixture.h"
#include "tests/sample_compile.h"

namespace
{

using points_t = std::vector<std::array<float, 3>>;

// Fixture for direct calls of the T-junction code. The surfaces, edge lines, counters and verbose
// level are globals, so each test starts from cleared ones. Tests build faces with Face, run
// FixTJunctions on the entity and read the changed rings back.
class TJunctionsTest : public testing::Test
{
  protected:
    void SetUp() override
    {
        BeginDrawSurfaceTest();
        ResetTJunctionCounts();
        ClearEdgeLines();
        // A zeroed entity is enough here: the tests place their surfaces from slot 0 of the
        // surface array, and FixTJunctions reaches them through this entity.
        memset(&entity, 0, sizeof(entity));
        shader = ShaderInfoForName("textures/tj/plain");
        verbose = 0;
    }
    void TearDown() override
    {
        ClearEdgeLines();
        verbose = 0;
        EndDrawSurfaceTest();
    }

    // A face with one vertex per point, s and t = x / 256 and y / 256.
    map_draw_surf_t *Face(const points_t &points, shader_info_t *si = nullptr)
    {
        map_draw_surf_t *ds = AllocDrawSurface(SURFACE_FACE);
        ds->shader = si ? si : shader;
        ds->numVerts = (int)points.size();
        // calloc leaves the colours and the rest of each vertex at zero, so a test sets just the
        // values it checks.
        ds->verts = (bsp_draw_vert_t *)calloc(points.size(), sizeof(bsp_draw_vert_t));
        for (size_t i = 0; i < points.size(); i++)
        {
            Vec3Set(ds->verts[i].xyz, points[i][0], points[i][1], points[i][2]);
            // Texture coordinates that are linear in x and y let a test predict those of an
            // inserted vertex: at (256, 128) they must be 1.0 and 0.5.
            ds->verts[i].st[0] = points[i][0] / 256;
            ds->verts[i].st[1] = points[i][1] / 256;
            ds->verts[i].normal[2] = 1;
        }
        return ds;
    }
    // Two 128-unit squares along x = 256, beside a 256-unit square at 0..256 (made by the caller).
    void SmallNeighbours(shader_info_t *si = nullptr)
    {
        // Both squares have a corner at (256, 128), halfway along the edge x = 256 of the large
        // face. That corner is the T-junction. Their other corners on this edge, at y = 0 and y =
        // 256, coincide with corners of the large face.
        Face({{{256, 0, 0}}, {{384, 0, 0}}, {{384, 128, 0}}, {{256, 128, 0}}}, si);
        Face({{{256, 128, 0}}, {{384, 128, 0}}, {{384, 256, 0}}, {{256, 256, 0}}}, si);
    }
    static points_t Positions(const map_draw_surf_t *ds)
    {
        points_t out;
        for (int i = 0; i < ds->numVerts; i++)
            out.push_back({ds->verts[i].xyz[0], ds->verts[i].xyz[1], ds->verts[i].xyz[2]});
        return out;
    }

    map_entity_t entity;
    shader_info_t *shader = nullptr;
};

// Runs the same geometry with two starting corners. In the second case the new vertex falls
// between the last vertex and vertex 0. If the ring still began at (256, 256), a triangle fan from
// there would contain (256, 256), (256, 0), (256, 128), which is flat. Starting at (0, 256) leaves
// no flat triangle.
TEST_F(TJunctionsTest, LargeFaceGainsTheJunctionVertexInNaturalOrRotatedOrder)
{
    struct
    {
        points_t big;
        points_t expected;
        int natural, rotated;
    } cases[] = {
        // shared edge from vertex 1 to vertex 2: the ring keeps its start
        {{{{0, 0, 0}}, {{256, 0, 0}}, {{256, 256, 0}}, {{0, 256, 0}}},
         {{{0, 0, 0}}, {{256, 0, 0}}, {{256, 128, 0}}, {{256, 256, 0}}, {{0, 256, 0}}},
         3,
         0},
        // shared edge from the last vertex back to vertex 0: the ring starts at the old vertex 1
        {{{{256, 256, 0}}, {{0, 256, 0}}, {{0, 0, 0}}, {{256, 0, 0}}},
         {{{0, 256, 0}}, {{0, 0, 0}}, {{256, 0, 0}}, {{256, 128, 0}}, {{256, 256, 0}}},
         2,
         1},
    };
    for (const auto &c : cases)
    {
        // Surfaces and counters are reset for each case, so the large face is surface 0, the small
        // ones are 1 and 2, and the counts belong to one run.
        ResetDrawSurfaces();
        ResetTJunctionCounts();
        map_draw_surf_t *big = Face(c.big);
        SmallNeighbours();
        FixTJunctions(&entity);

        big = &mapDrawSurfs[0];
        EXPECT_EQ(Positions(big), c.expected);
        const bsp_draw_vert_t *mid = nullptr;
        // The corners of the large face have y = 0 or 256, so a vertex with y = 128 can only be
        // the inserted one.
        for (int i = 0; i < big->numVerts; i++)
            if (big->verts[i].xyz[1] == 128)
                mid = &big->verts[i];
        ASSERT_NE(mid, nullptr);
        EXPECT_FLOAT_EQ(mid->st[0], 1.0f);
        EXPECT_FLOAT_EQ(mid->st[1], 0.5f);
        EXPECT_EQ(mapDrawSurfs[1].numVerts, 4) << "the corners of the small faces lie at their own ends";
        EXPECT_EQ(mapDrawSurfs[2].numVerts, 4);
        EXPECT_EQ(tjunctionCounts.addedVerts, 1);
        // 13 is the 5 vertices of the enlarged face plus 4 for each small face. The natural and
        // rotated counts add up to the 3 faces: 3 + 0 in the first case, 2 + 1 in the second.
        EXPECT_EQ(tjunctionCounts.totalVerts, 13);
        EXPECT_EQ(tjunctionCounts.natural, c.natural);
        EXPECT_EQ(tjunctionCounts.rotate, c.rotated);
        EXPECT_EQ(tjunctionCounts.cant, 0);
    }
}

TEST_F(TJunctionsTest, InsertedVertexInterpolatesColoursFromItsEdge)
{
    map_draw_surf_t *big = Face({{{0, 0, 0}}, {{256, 0, 0}}, {{256, 256, 0}}, {{0, 256, 0}}});
    // The junction lies at the middle of the edge from vertex 1 to vertex 2, so 100 and 200 must
    // give 150. Entry [3][3] covers a colour slot beyond the first, at the top of the byte range.
    big->verts[1].color[0][0] = 100;
    big->verts[2].color[0][0] = 200;
    big->verts[1].color[3][3] = 255;
    big->verts[2].color[3][3] = 255;
    // The other end of the edge keeps the normal (0, 0, 1). A normal[0] of exactly 1 in the new
    // vertex therefore means the normal was copied and not averaged.
    Vec3Set(big->verts[1].normal, 1, 0, 0);
    SmallNeighbours();
    FixTJunctions(&entity);
    ASSERT_EQ(big->numVerts, 5);
    EXPECT_EQ(big->verts[2].color[0][0], 150);
    EXPECT_EQ(big->verts[2].color[3][3], 255) << "capped, not wrapped";
    EXPECT_EQ(big->verts[2].normal[0], 1) << "the normal of the edge's first vertex";
}

// Checks AddEdgeLine directly. It returns the index of the line an edge belongs to, or -1 when no
// line was used. The calls build on each other, so the expected indexes depend on their order.
TEST_F(TJunctionsTest, CollinearEdgesShareOneSortedLine)
{
    bsp_draw_vert_t v[12] = {};
    const float xyz[12][3] = {{0, 0, 0},     {64, 0, 0},       {192, 0, 0}, {128, 0, 0},
                              {96, 0.1f, 0}, {64.2f, 0.1f, 0}, {0, 1, 0},   {64, 1, 0},
                              {0, 0, 0},     {30, 40, 0},      {8, 8, 0},   {8.05f, 8, 0}};
    for (int i = 0; i < 12; i++)
        Vec3Copy(xyz[i], v[i].xyz);

    const int line = AddEdgeLine(&v[0], &v[1], false);
    EXPECT_EQ(line, 0);
    EXPECT_EQ(AddEdgeLine(&v[2], &v[3], false), line) << "a reversed edge of the same line";
    EXPECT_EQ(AddEdgeLine(&v[4], &v[5], false), line) << "within 0.25 of both planes";
    EXPECT_EQ(AddEdgeLine(&v[6], &v[7], false), 1) << "a parallel line 1 unit away";
    EXPECT_EQ(NumEdgeLines(), 2);

    std::vector<float> intercepts;
    // The points form a ring closed by the chain member of the line itself, which holds no point
    // and ends the walk. Intercepts are distances along the line, so the reversed edge 192 to 128
    // is still listed in ascending order.
    const edge_line_t *l = EdgeLine(line);
    for (const edge_point_t *p = l->chain.next; p != &l->chain; p = p->next)
        intercepts.push_back(p->intercept);
    EXPECT_EQ(intercepts, (std::vector<float>{0, 64, 96, 128, 192})) << "64.2 is 0.2 from 64 and dropped";

    // A diagonal edge waits for the second phase; created, it is a line of its own.
    EXPECT_EQ(AddEdgeLine(&v[8], &v[9], false), -1);
    EXPECT_EQ(NumOriginalEdges(), 1);
    EXPECT_EQ(AddEdgeLine(&v[8], &v[9], true), 2);

    // A unit direction whose components add up to exactly 1 counts as axial.
    bsp_draw_vert_t a = {}, b = {};
    // This edge is 96 units long, so its direction is 2/3, 2/3, -1/3, with the sum 1. It gets a
    // line at once even with false, and the number of stored edges stays at 1.
    Vec3Set(b.xyz, 64, 64, -32);
    EXPECT_EQ(AddEdgeLine(&a, &b, false), 3);
    EXPECT_EQ(NumOriginalEdges(), 1);

    EXPECT_EQ(AddEdgeLine(&v[10], &v[11], false), -1);
    // The edge is 0.05 units long. It also returns -1, but unlike a waiting diagonal it is counted
    // as degenerate.
    EXPECT_EQ(tjunctionCounts.degenerateEdges, 1);
}

// Lines of axis planes are looked up by their cells, the others in order: the oldest line wins either way.
TEST_F(TJunctionsTest, AnEdgeOnSeveralLinesJoinsTheOldest)
{
    struct
    {
        std::array<float, 3> a, b;
        bool createNonAxial;
        int line;
        const char *what;
    } cases[] = {
        {{0, 0.9f, 0}, {64, 0.9f, 0}, false, 0, "a new line"},
        {{0, 1.2f, 0}, {64, 1.2f, 0}, false, 1, "0.3 away: a line of its own, in the next cell"},
        {{8, 1.05f, 0}, {16, 1.05f, 0}, false, 0, "on both: the older"},
        {{8, 1.3f, 0}, {16, 1.3f, 0}, false, 1, "on the younger only"},
        {{100, 0, 0}, {130, 40, 0}, true, 2, "a diagonal line"},
        {{0, 20, 0}, {200, 20, 0}, false, 3, "an axial line crossing it"},
        {{115, 20, 0}, {115.2f, 20, 0}, false, 2, "a short edge on both: the older diagonal"},
        {{140, 20, 0}, {150, 20, 0}, false, 3, "off the diagonal"},
    };
    for (const auto &c : cases)
    {
        bsp_draw_vert_t a = {}, b = {};
        Vec3Copy(c.a.data(), a.xyz);
        Vec3Copy(c.b.data(), b.xyz);
        EXPECT_EQ(AddEdgeLine(&a, &b, c.createNonAxial), c.line) << c.what;
    }
    EXPECT_EQ(NumEdgeLines(), 4);

    ClearEdgeLines();
    bsp_draw_vert_t a = {}, b = {};
    Vec3Set(a.xyz, 8, 1.3f, 0);
    Vec3Set(b.xyz, 16, 1.3f, 0);
    EXPECT_EQ(AddEdgeLine(&a, &b, false), 0) << "cleared lines are not found again";
    EXPECT_EQ(NumEdgeLines(), 1);
}

TEST_F(TJunctionsTest, PatchBordersAddOnlyTheirStraightRuns)
{
    map_draw_surf_t *ds = AllocDrawSurface(SURFACE_PATCH);
    ds->shader = shader;
    ds->patchWidth = ds->patchHeight = 3;
    ds->numVerts = 9;
    ds->verts = (bsp_draw_vert_t *)calloc(9, sizeof(bsp_draw_vert_t));
    // A flat 3 by 3 grid with 64 units between points, whose middle point of the first row is
    // raised by 32. The last row and the two outer columns stay straight and give the three lines.
    for (int y = 0; y < 3; y++)
        for (int x = 0; x < 3; x++)
            Vec3Set(ds->verts[y * 3 + x].xyz, x * 64.0f, y * 64.0f, (y == 0 && x == 1) ? 32.0f : 0.0f);
    AddPatchSurfaceEdges(ds);
    EXPECT_EQ(NumEdgeLines(), 3) << "the bent first row is no edge";
}

TEST_F(TJunctionsTest, ExcludedSurfacesNeitherGiveEdgesNorGetVertices)
{
    const char *names[] = {"textures/tj/notjunc", "textures/tj/sprite", "textures/tj/nodraw"};
    shader_info_t *excluded[3];
    for (int i = 0; i < 3; i++)
        excluded[i] = ShaderInfoForName(names[i]);
    excluded[0]->notjunc = 1;
    excluded[1]->autosprite = 1;
    excluded[2]->compileFlags |= C_NODRAW;

    // Each exclusion is tried on both sides of the junction. On the large face the surface must
    // not receive a vertex; on the small faces their corners must not be offered to it. In both
    // cases the large face keeps 4 vertices.
    for (shader_info_t *si : excluded)
        for (bool onBig : {true, false})
        {
            ResetDrawSurfaces();
            map_draw_surf_t *big =
                Face({{{0, 0, 0}}, {{256, 0, 0}}, {{256, 256, 0}}, {{0, 256, 0}}}, onBig ? si : nullptr);
            SmallNeighbours(onBig ? nullptr : si);
            FixTJunctions(&entity);
            EXPECT_EQ(big->numVerts, 4)
                << si->shader << (onBig ? " on the large face" : " on the small faces");
        }
}

TEST_F(TJunctionsTest, ShortEdgesWeldAndRemoveTheFaceButTrianglesStay)
{
    // Both faces have one edge of 0.05 units, hence the two degenerate edges counted below. The
    // quad is turned into a bad surface with no vertices, while the triangle keeps its type and
    // all three vertices.
    map_draw_surf_t *quad = Face({{{0, 0, 0}}, {{64, 0, 0}}, {{64, 64, 0}}, {{64, 64.05f, 0}}});
    map_draw_surf_t *tri = Face({{{0, 100, 0}}, {{64, 100, 0}}, {{64, 100.05f, 0}}});
    verbose = 1;
    testing::internal::CaptureStdout();
    FixTJunctions(&entity);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("WARNING: Degenerate T-junction edge found, fixing...\n"), std::string::npos);
    EXPECT_EQ(quad->type, SURFACE_BAD);
    EXPECT_EQ(quad->numVerts, 0);
    EXPECT_EQ(tri->type, SURFACE_FACE);
    EXPECT_EQ(tri->numVerts, 3);
    EXPECT_EQ(tjunctionCounts.broken, 1);
    EXPECT_EQ(tjunctionCounts.degenerateEdges, 2);

    // The welding itself, vertex 0's edge wrapping round to vertex 0 included.
    map_draw_surf_t *wrap = Face({{{0, 0, 0}}, {{64, 0, 0}}, {{64, 64, 0}}, {{0, 64, 0}}, {{0, 0.05f, 0}}});
    // The short edge runs from vertex 4 at (0, 0.05, 0) to vertex 0. The welded vertex ends up
    // last, so the ring now starts at the old vertex 1, and it lies at 0 rather than at the
    // average 0.025. The result is false although four vertices remain.
    EXPECT_FALSE(RepairDegenerateEdges(wrap));
    EXPECT_EQ(Positions(wrap), (points_t{{{64, 0, 0}}, {{64, 64, 0}}, {{0, 64, 0}}, {{0, 0, 0}}}));
}

TEST_F(TJunctionsTest, RingsBeyondTheWindingLimitKeepTheirFace)
{
    // A row of n neighbours has n - 1 corners strictly inside the shared edge. 59 neighbours give
    // 4 + 58 = 62 vertices, which fit. 61 would give 64, and then the face keeps its 4 vertices
    // rather than taking some of the new ones.
    for (int count : {59, 61})
    {
        ResetDrawSurfaces();
        map_draw_surf_t *big = Face({{{0, 0, 0}}, {{256, 0, 0}}, {{256, 256, 0}}, {{0, 256, 0}}});
        const float step = 256.0f / count;
        for (int i = 0; i < count; i++)
            Face({{{256, i * step, 0}},
                  {{260, i * step, 0}},
                  {{260, (i + 1) * step, 0}},
                  {{256, (i + 1) * step, 0}}});
        FixTJunctions(&entity);
        EXPECT_EQ(big->numVerts, count == 59 ? 62 : 4) << count << " neighbours";
    }
}

TEST_F(TJunctionsTest, PrintsItsCounters)
{
    Face({{{0, 0, 0}}, {{256, 0, 0}}, {{256, 256, 0}}, {{0, 256, 0}}});
    SmallNeighbours();
    verbose = 1;
    testing::internal::CaptureStdout();
    FixTJunctions(&entity);
    std::string out = testing::internal::GetCapturedStdout();
    // The twelve edges lie on six lines: x = 0, 256 and 384, and y = 0, 128 and 256.
    EXPECT_EQ(out, "--- FixTJunctions ---\n"
                   "        6 axial edge lines\n"
                   "        0 non-axial edge lines\n"
                   "        0 degenerate edges\n"
                   "        1 verts added for T-junctions\n"
                   "       13 total verts\n"
                   "        3 naturally ordered\n"
                   "        0 rotated orders\n"
                   "        0 can't order\n"
                   "        0 broken (degenerate) surfaces removed\n");
}

// The program as a user runs it, verbose, on a copy of the bundled sample.
class TJunctionCompileTest : public testing::Test
{
  protected:
    void SetUp() override
    {
        SetFatalErrorDelay(0);
        RestoreCompileSteps();
    }
    void TearDown() override
    {
        verbose = 0;
        RestoreCompileSteps();
        ResetCompileState();
    }
};

TEST_F(TJunctionCompileTest, NotjuncOptionSkipsTheStep)
{
    RestoreCompileSteps();
    const std::string map = WorldEntity(RoomBrushes(false)) + LightEntity(0, 0, 64);
    for (bool off : {false, true})
    {
        std::string out;
        verbose = 1;
        std::vector<std::string> options;
        if (off)
            options.push_back("-notjunc");
        ASSERT_EQ(CompileMapText("tjroom.map", map, options, &out), 0) << out;
        // The heading of the step in the output is the evidence that it ran, so it must be present
        // exactly when -notjunc is not given.
        EXPECT_EQ(out.find("--- FixTJunctions ---") != std::string::npos, !off) << out;
        ClearBSPFile();
        LoadBSPFile("tjroom.bsp");
        EXPECT_EQ(CheckCompiledArrays(), "");
    }
}

TEST_F(TJunctionCompileTest, FloorEdgeBesideManyStepsStillCompiles)
{
    std::string brushes = RoomBrushes(false) + BoxBrush(-128, 0, 0, 128, 64, 8);
    // The 64 boxes are 4 units wide and together span x = -128 to 128 along the edge y = 0 of the
    // slab. Their 63 inner boundaries, added to the 4 corners of its top, would make a ring of 67
    // vertices, more than the ring tests above accept.
    for (int i = 0; i < 64; i++)
        brushes += BoxBrush(-128 + 4 * i, -4, 0, -124 + 4 * i, 0, 8);
    const std::string map = WorldEntity(brushes) + LightEntity(0, -64, 64);
    // The compile runs in a child process, so a crash or a fatal exit fails this test alone.
    // Standard output is sent to standard error, the stream a death test collects.
    EXPECT_EXIT(
        {
            dup2(2, 1);
            exit(CompileMapText("tjsteps.map", map, {}, nullptr));
        },
        testing::ExitedWithCode(0), "");
}

TEST_F(TJunctionCompileTest, BundledSampleStillCompilesAndReadsBack)
{
    sample_compile_t run = CompileSampleMap("tj_sample", {"-v"});
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find("verts added for T-junctions"), std::string::npos) << run.output;
    // The arrays are emptied first, so that the checks below judge what was read from the file and
    // not leftovers of an earlier map.
    ClearBSPFile();
    LoadBSPFile(run.bspPath.c_str());
    EXPECT_EQ(CheckCompiledArrays(), "");
    EXPECT_GT(numBSPDrawSurfaces, 0);
}

} // namespace
