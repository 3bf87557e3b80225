// Curved-patch collision: facets built from control grids, sweeps, position tests, limits and
// debug drawing, on patches placed in the room of MapBuilder_BoxRoom.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/core/cm/cm.h"
#include "engine/core/cm/cm_patch.h"
#include "engine/core/cvar.h"
#include "engine/core/zone.h"
#include "tests/engine/core/cm/cm_test_env.h"
#include "tests/engine/core/cvar_test_env.h"
#include "tests/sample_compile.h"

static const int MASK_ALL = -1;
static const vec3_t player_mins = {-16, -16, -24}, player_maxs = {16, 16, 32};

struct point_t
{
    float x, y, z;
};

// The room with one patch of the given control points (row after row) in both of its leaves.
static test_map_t PatchRoom(int width, int height, const std::vector<point_t> &points, int flags = 0x40)
{
    test_map_t map = MapBuilder_BoxRoom();
    int shader = MapBuilder_AddShader(&map, "textures/curve", flags, CONTENTS_SOLID);
    int surface = MapBuilder_AddPatch(&map, width, height, shader);
    for (int k = 0; k < width * height; k++)
    {
        float *xyz = map.drawVerts[map.drawSurfaces[surface].firstVert + k].xyz;
        xyz[0] = points[k].x;
        xyz[1] = points[k].y;
        xyz[2] = points[k].z;
    }
    for (bsp_leaf_t &leaf : map.leafs)
    {
        leaf.firstLeafSurface = (int)map.leafSurfaces.size();
        leaf.numLeafSurfaces = 1;
        map.leafSurfaces.push_back(surface);
    }
    return map;
}

// A 3 x 3 grid with rows along y at -64, 0, 64 and columns at x -64, 0, 64; z per column
// (above the room's ramp, which reaches z 96).
static std::vector<point_t> Grid3(float z0, float z1, float z2)
{
    std::vector<point_t> points;
    for (float y : {-64.0f, 0.0f, 64.0f})
    {
        points.push_back({-64, y, z0});
        points.push_back({0, y, z1});
        points.push_back({64, y, z2});
    }
    return points;
}

static trace_result_t Trace(const vec3_t start, const vec3_t end, bool box, int mask = MASK_ALL)
{
    trace_result_t tr;
    CM_TraceBoxAgainstModel(&tr, start, end, box ? player_mins : nullptr, box ? player_maxs : nullptr, 0,
                            mask, false);
    return tr;
}

static patch_collision_t *Generate(int width, int height, const std::vector<point_t> &points)
{
    std::vector<float> xyz;
    for (const point_t &p : points)
        xyz.insert(xyz.end(), {p.x, p.y, p.z});
    return CM_GeneratePatchFacets(width, height, (const vec3_t *)xyz.data());
}

// The floor: middle row and column are needless, so one cell makes one facet with four edges,
// no bevels (its edges are axial and the axial planes are its own) and the back side.
TEST_F(CmTest, FlatPatchIsOneFacetThatStopsTraces)
{
    patch_collision_t *pc = Generate(3, 3, Grid3(164, 164, 164));
    ASSERT_EQ(pc->numFacets, 1);
    EXPECT_EQ(pc->facets[0].numBorders, 5);
    EXPECT_EQ(pc->facets[0].borderPlanes[4], pc->facets[0].surfacePlane);
    EXPECT_FLOAT_EQ(pc->bounds[0][0], -65);
    EXPECT_FLOAT_EQ(pc->bounds[1][2], 165);

    CmTest_Load(PatchRoom(3, 3, Grid3(164, 164, 164)));
    struct
    {
        const char *what;
        vec3_t start, end;
        bool box;
        float fraction;
    } cases[] = {
        // d1 = 64, d2 = -64 against z = 164.
        {"point down", {10, 20, 228}, {10, 20, 100}, false, 63.875f / 128},
        // The surface plane moved up by the 28 below the box's centre: d1 = 32, d2 = -96.
        {"box down", {10, 20, 220}, {10, 20, 92}, true, 31.875f / 128},
        {"point up from behind", {10, 20, 110}, {10, 20, 220}, false, 1},
        {"box up from behind", {10, 20, 130}, {10, 20, 210}, true, 1},
        {"point down beside it", {-100, 100, 228}, {-100, 100, 120}, false, 1},
        // Slanted past the +x edge: it crosses z 164 at x 65.
        {"point past the edge", {60, 0, 228}, {70, 0, 100}, false, 1},
        {"point inside the edge", {58, 0, 228}, {68, 0, 100}, false, 63.875f / 128},
    };
    int traces, brushes, patches, points;
    CM_TakeTraceCounters(&traces, &brushes, &patches, &points);
    for (const auto &c : cases)
    {
        trace_result_t tr = Trace(c.start, c.end, c.box);
        EXPECT_NEAR(tr.fraction, c.fraction, 1e-6f) << c.what;
        EXPECT_FALSE(tr.startSolid) << c.what;
        if (c.fraction < 1)
        {
            EXPECT_FLOAT_EQ(tr.plane.normal[2], 1) << c.what;
            EXPECT_EQ(tr.contents, CONTENTS_SOLID) << c.what;
            EXPECT_EQ(tr.surfaceFlags, 0x40) << c.what;
        }
    }
    CM_TakeTraceCounters(&traces, &brushes, &patches, &points);
    EXPECT_EQ(traces, 7);
    EXPECT_GE(patches, 7);

    // Switches: no curves at all, or no curves for point traces.
    const vec3_t from = {10, 20, 220}, to = {10, 20, 100};
    Cvar_ForceSet("cm_playerCurveClip", "0");
    EXPECT_EQ(Trace(from, to, false).fraction, 1);
    EXPECT_LT(Trace(from, to, true).fraction, 1);
    Cvar_ForceSet("cm_playerCurveClip", "1");
    Cvar_ForceSet("cm_noCurves", "1");
    EXPECT_EQ(Trace(from, to, true).fraction, 1);
    Cvar_ForceSet("cm_noCurves", "0");
    // A mask without the patch's contents.
    EXPECT_EQ(Trace(from, to, true, CONTENTS_WATER).fraction, 1);
}

// A hump over x: z = 100 + 256 t (1 - t) for x = -64 + 128 t, peaking at 164.
static float HumpHeight(float x)
{
    float t = (x + 64) / 128;
    return 100 + 256 * t * (1 - t);
}

TEST_F(CmTest, CurvedPatchFollowsTheCurveWithinTheSubdivisionDistance)
{
    patch_collision_t *pc = Generate(3, 3, Grid3(100, 228, 100));
    EXPECT_GT(pc->numFacets, 2);
    EXPECT_NEAR(pc->bounds[1][2], 165, 1e-4f);

    CmTest_Load(PatchRoom(3, 3, Grid3(100, 228, 100)));
    // Straight down onto the hump: the chords lie below the curve, by less than 16.
    for (float x = -60; x <= 60; x += 7.5f)
    {
        const vec3_t start = {x, 8, 220}, end = {x, 8, 101};
        trace_result_t tr = Trace(start, end, false);
        ASSERT_LT(tr.fraction, 1) << x;
        EXPECT_LE(tr.endPos[2], HumpHeight(x) + 0.2f) << x;
        EXPECT_GT(tr.endPos[2], HumpHeight(x) - 16) << x;
    }

    // Across at z 132: stopped on the way up the hump (the curve is at x -45.25 there; the
    // box's feet at z 108 meet it at x -59.9).
    const vec3_t low0 = {-120, 8, 132}, low1 = {120, 8, 132};
    for (bool box : {false, true})
    {
        trace_result_t tr = Trace(low0, low1, box);
        ASSERT_LT(tr.fraction, 1) << box;
        EXPECT_LT(tr.plane.normal[0], 0) << box;
        EXPECT_GT(tr.endPos[0], box ? -64 - 16 - 2 : -64) << box;
        EXPECT_LT(tr.endPos[0], box ? -59.9f - 16 + 16 : -45.25f + 16) << box; // chords lie inside
    }
    // Above the top: free (the box's feet at 176).
    const vec3_t high0 = {-100, 8, 200}, high1 = {100, 8, 200};
    EXPECT_EQ(Trace(high0, high1, false).fraction, 1);
    EXPECT_EQ(Trace(high0, high1, true).fraction, 1);
    // Under the hump, from behind its surface: free.
    const vec3_t under0 = {-30, 8, 108}, under1 = {30, 8, 108};
    EXPECT_EQ(Trace(under0, under1, false).fraction, 1);
}

// A box sweeping along the crest line where facets meet slides on, its feet on the crest.
TEST_F(CmTest, BoxSlidesAlongFacetEdges)
{
    CmTest_Load(PatchRoom(3, 3, Grid3(100, 228, 100)));
    const vec3_t start = {0, -100, 164 + 24 + 0.5f}, end = {0, 100, 164 + 24 + 0.5f};
    EXPECT_EQ(Trace(start, end, true).fraction, 1);
}

TEST_F(CmTest, PositionTestsAgainstFacets)
{
    CmTest_Load(PatchRoom(3, 3, Grid3(164, 164, 164)));
    struct
    {
        const char *what;
        vec3_t at;
        bool box;
        bool solid;
    } cases[] = {
        {"box across the floor", {0, 0, 174}, true, true},
        {"box touching it from above", {0, 0, 188.5f}, true, false},
        {"box below it", {0, 0, 131}, true, false},
        {"box beside it", {-100, 100, 174}, true, false},
        {"point above it", {0, 0, 165}, false, false},
        {"point below it", {0, 0, 163}, false, false},
    };
    for (const auto &c : cases)
    {
        trace_result_t tr = Trace(c.at, c.at, c.box);
        EXPECT_EQ(tr.startSolid != 0, c.solid) << c.what;
        EXPECT_EQ(tr.allSolid != 0, c.solid) << c.what;
        if (c.solid)
        {
            EXPECT_EQ(tr.fraction, 0) << c.what;
            EXPECT_EQ(tr.contents, CONTENTS_SOLID) << c.what;
        }
    }
    Cvar_ForceSet("cm_noCurves", "1");
    const vec3_t at = {0, 0, 174};
    EXPECT_FALSE(Trace(at, at, true).startSolid);
    Cvar_ForceSet("cm_noCurves", "0");
}

TEST_F(CmTest, PatchSizesAndLimits)
{
    auto sized = [](int width, int height)
    {
        std::vector<point_t> points;
        for (int j = 0; j < height; j++)
            for (int i = 0; i < width; i++)
                points.push_back({8.0f * i, 8.0f * j, (i & 1) ? 1000.0f : 0.0f});
        return points;
    };
    struct
    {
        int width, height;
        const char *error;
    } cases[] = {
        {2, 3, "CM_GeneratePatchFacets: bad parameters: (2, 3, "},
        {3, 1, "CM_GeneratePatchFacets: bad parameters: (3, 1, "},
        {4, 3, "CM_GeneratePatchFacets: even sizes are invalid for quadratic meshes"},
        {3, 6, "CM_GeneratePatchFacets: even sizes are invalid for quadratic meshes"},
        {131, 3, "CM_GeneratePatchFacets: source is > MAX_GRID_SIZE"},
        {3, 131, "CM_GeneratePatchFacets: source is > MAX_GRID_SIZE"},
        // A zigzag that wants splitting everywhere stops at the grid's limit.
        {127, 3, ""},
        {129, 3, ""},
    };
    for (const auto &c : cases)
    {
        std::vector<point_t> points = sized(c.width, c.height);
        std::string error = CoreTest_ErrorText(ERR_DROP, [&] { Generate(c.width, c.height, points); });
        EXPECT_EQ(error.substr(0, strlen(c.error)), c.error) << c.width << " x " << c.height;
        if (!c.error[0])
        {
            EXPECT_EQ(error, "");
        }
    }
    // A bumpy 33 x 33 patch splits into more facets than the tables hold; the windings held
    // while building go back to the zone.
    std::vector<point_t> bumps;
    for (int j = 0; j < 33; j++)
        for (int i = 0; i < 33; i++)
            bumps.push_back({16.0f * i, 16.0f * j, ((i | j) & 1) ? (((i + j) & 2) ? 60.0f : -60.0f) : 0.0f});
    int freeBefore = Z_FreeBytes();
    std::string full = CoreTest_ErrorText(ERR_DROP, [&] { Generate(33, 33, bumps); });
    EXPECT_EQ(full, "MAX_FACETS");
    EXPECT_EQ(Z_FreeBytes(), freeBefore);

    std::string error = CoreTest_ErrorText(ERR_DROP, [] { CM_GeneratePatchFacets(3, 3, nullptr); });
    EXPECT_EQ(error.substr(0, 43), "CM_GeneratePatchFacets: bad parameters: (3,");

    // The loader hands every patch on, so a bad one refuses the map.
    test_map_t map = PatchRoom(3, 3, Grid3(164, 164, 164));
    map.drawSurfaces.back().patchWidth = 1;
    map.drawSurfaces.back().patchHeight = 9;
    EXPECT_EQ(CmTest_LoadError(MapBuilder_Write(map)).substr(0, 44),
              "CM_GeneratePatchFacets: bad parameters: (1, ");

    // The loader no longer leaves patches out.
    Cvar_Get("developer", "1", 0);
    std::vector<uint8_t> bytes = MapBuilder_Write(PatchRoom(3, 3, Grid3(164, 164, 164)));
    print_capture_t capture;
    ASSERT_EQ(CmTest_LoadError(bytes), "");
    EXPECT_EQ(capture.Text().find("left out of the collision world"), std::string::npos);
}

// The engine's windings: zone blocks without the allocation limit, a square of half size 65535, and
// limits as drop errors that leave the zone as it was.
TEST_F(CmTest, EngineWindingsComeFromTheZoneAndDropOnLimits)
{
    int freeBefore = Z_FreeBytes();
    const vec3_t up = {0, 0, 1};
    winding_t *w = BaseWindingForPlane(up, 0);
    EXPECT_FLOAT_EQ(w->p[0][0], 65535);
    FreeWinding(w);
    winding_t *big = AllocWinding(100);
    for (int i = 0; i < 65; i++)
        Vec3Set(big->p[big->numpoints++], 100 * cosf(i * 6.2831853f / 65), 100 * sinf(i * 6.2831853f / 65),
                0);
    const vec3_t x = {1, 0, 0};
    EXPECT_EQ(CoreTest_ErrorText(ERR_DROP, [&] { ClipWinding(&big, x, 0, 0.1f); }),
              "ClipWinding: MAX_POINTS_ON_WINDING");
    FreeWinding(big);
    EXPECT_EQ(Z_FreeBytes(), freeBefore);
}

// A ring: nine columns around a square loop whose first and last columns coincide. The
// traces along the axes meet it exactly on edges shared by two facets (one the seam).
TEST_F(CmTest, WrappedPatchStopsTracesAllAround)
{
    std::vector<point_t> points;
    const float ring[9][2] = {{64, 0},    {64, 64}, {0, 64},   {-64, 64}, {-64, 0},
                              {-64, -64}, {0, -64}, {64, -64}, {64, 0}};
    for (float z : {100.0f, 164.0f, 228.0f})
        for (const auto &p : ring)
            points.push_back({p[0], p[1], z});
    CmTest_Load(PatchRoom(9, 3, points));
    // The curve passes 0.707 of the way to the corners: x = y = 48 on the diagonals.
    for (int a = 0; a < 8; a++)
    {
        float angle = a * 0.785398163f;
        const vec3_t outside = {120 * cosf(angle), 120 * sinf(angle), 164}, centre = {0, 0, 164};
        trace_result_t in = Trace(outside, centre, false);
        trace_result_t out = Trace(centre, outside, false);
        EXPECT_LT(in.fraction, 1) << a;
        float reach = sqrtf(in.endPos[0] * in.endPos[0] + in.endPos[1] * in.endPos[1]);
        EXPECT_GT(reach, 47.0f) << a;
        EXPECT_LT(reach, 68.5f) << a;
        EXPECT_EQ(out.fraction, 1) << a; // from inside, behind the surface
    }
}

static std::vector<int> drawn_colours;
static void RecordPoly(int colour, int numPoints, float *)
{
    if (numPoints >= 3)
        drawn_colours.push_back(colour);
}

TEST_F(CmTest, DebugDrawingShowsTheFacetsOfTheLastPatchHit)
{
    CmTest_Load(PatchRoom(3, 3, Grid3(164, 164, 164)));
    drawn_colours.clear();
    Cvar_Get("r_debugSurface", "0", 0);
    Cvar_ForceSet("r_debugSurface", "1");
    CM_DrawDebugFacets(RecordPoly);
    EXPECT_TRUE(drawn_colours.empty()); // nothing hit yet

    const vec3_t start = {0, 0, 220}, end = {0, 0, 100};
    ASSERT_LT(Trace(start, end, true).fraction, 1);
    int facet = -1;
    ASSERT_NE(CM_DebugPatch(&facet), nullptr);
    EXPECT_EQ(facet, 0);
    CM_DrawDebugFacets(RecordPoly);
    ASSERT_FALSE(drawn_colours.empty());
    for (int colour : drawn_colours)
        EXPECT_EQ(colour, 4);

    drawn_colours.clear();
    Cvar_ForceSet("r_debugSurface", "0");
    CM_DrawDebugFacets(RecordPoly);
    EXPECT_TRUE(drawn_colours.empty());
    CmTest_Load(MapBuilder_BoxRoom());
    EXPECT_EQ(CM_DebugPatch(nullptr), nullptr);
}

// The two programs meet on a patch: kr3map compiles the sample level with a hump added in
// its first room, and the collision model stops traces on it.
TEST_F(CmTest, CompiledPatchStopsTraces)
{
    std::string text = SampleMapText();
    const std::string anchor = "\"message\" \"Two rooms\"\n";
    size_t at = text.find(anchor);
    ASSERT_NE(at, std::string::npos);
    // Rows along x at z 32, 160, 32 (the hump peaks at 96), facing up.
    std::string patch = "{\npatchDef2\n{\nsample/floor\n( 3 3 0 0 0 )\n(\n";
    for (int row = 0; row < 3; row++)
    {
        patch += "( ";
        for (int column = 0; column < 3; column++)
        {
            char point[96];
            snprintf(point, sizeof(point), "( %d %d %d 0 0 ) ", -64 + 64 * row, -64 + 64 * column,
                     row == 1 ? 160 : 32);
            patch += point;
        }
        patch += ")\n";
    }
    patch += ")\n}\n}\n";
    text.insert(at + anchor.size(), patch);
    sample_compile_t run = CompileSampleMap("patched", {}, text);
    ASSERT_EQ(run.exitCode, 0) << run.output;
    std::ifstream bsp(run.bspPath, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(bsp)), {});
    ASSERT_EQ(CmTest_LoadError(bytes), "");

    const vec3_t above = {0, 0, 240}, below = {0, 0, 8};
    trace_result_t tr = Trace(above, below, false, CONTENTS_SOLID);
    EXPECT_LT(tr.fraction, 1);
    EXPECT_NEAR(tr.endPos[2], 96, 16);
    Cvar_ForceSet("cm_noCurves", "1");
    EXPECT_EQ(Trace(above, below, false, CONTENTS_SOLID).fraction, 1);
}

// Two facets of the floor z = 0 whose borders along x = 0 leave a gap from -gap to gap, as
// rounding leaves between neighbouring facets. A point trace straight down it runs parallel
// to both border planes: the edge slack (0.01) must catch it as it does at a slanted border,
// and no further.
TEST_F(CmTest, PointTraceDownAHairlineGapBetweenFacetsHits)
{
    cm_playerCurveClip = Cvar_Get("cm_playerCurveClip", "1", 0);
    struct
    {
        float gap, x;
        bool hits;
    } cases[] = {
        {0.004f, 0, true}, {0.004f, -0.013f, true}, {0.004f, 0.013f, true},
        {0.03f, 0, false}, {0.03f, -0.025f, true},  {0.03f, 0.045f, true},
    };
    for (const auto &c : cases)
    {
        patch_plane_t planes[3] = {
            {{0, 0, 1, 0}, 0},      // the floor
            {{1, 0, 0, -c.gap}, 0}, // facet A lies behind it
            {{1, 0, 0, c.gap}, 0},  // facet B lies in front of it
        };
        patch_facet_t facets[2] = {};
        facets[0].numBorders = facets[1].numBorders = 1;
        facets[0].borderPlanes[0] = 1;
        facets[1].borderPlanes[0] = 2;
        facets[1].borderInward[0] = true;
        patch_collision_t pc = {{{-64, -64, -1}, {64, 64, 1}}, 3, planes, 2, facets};

        trace_work_t tw = {};
        tw.isPoint = true;
        Vec3Set(tw.start, c.x, 0, 10);
        Vec3Set(tw.end, c.x, 0, -10);
        Vec3Set(tw.bounds[0], c.x - 1, -1, -11);
        Vec3Set(tw.bounds[1], c.x + 1, 1, 11);
        tw.trace.fraction = 1;
        CM_TraceThroughFacets(&tw, &pc);
        float expected = c.hits ? (10 - 0.125f) / 20 : 1;
        EXPECT_FLOAT_EQ(tw.trace.fraction, expected) << c.gap << " " << c.x;
    }
    cm_playerCurveClip = nullptr; // a map load registers it again
}
