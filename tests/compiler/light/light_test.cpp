// Light stage: evaluation formulas, the shadow-ray tree against brute force, and whole -light runs of kr3map
// on fixture maps and the bundled sample.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "compiler/core/bsp_file.h"
#include "compiler/core/entities.h"
#include "compiler/core/shaders.h"
#include "compiler/core/surface_extra.h"
#include "compiler/light/light_local.h"
#include "tests/common/support/bsp_builder.h"
#include "tests/common/support/image_fixtures.h"
#include "tests/compiler/bsp/map_fixture.h"
#include "tests/compiler/models/model_fixtures.h"
#include "tests/compiler/support/fatal_test.h"
#include "tests/compiler/support/editor_listener.h"

namespace
{

// Checks the light stage on three levels: formulas called directly, lists and trees built in this
// process from small maps, and complete runs of the compiler on generated maps. Settings, the
// light list and the loaded map are process globals, so a test saves or resets what it changes.
// For whole runs the LightRun fixture compiles a map through its three stages in child processes,
// then loads the result, and helpers look up single luxels or grid points by world position.
// Expected brightness is worked out by hand from distance, angle and light strength. Tests that
// map luxels or trace rays themselves must parse the entities, set the defaults and point lightRun
// at the vertices first.
TEST(LightEvaluation, ColorToLightBytesAppliesGammaExposureAndCompensation)
{
    struct row_t
    {
        float gamma, exposure, compensate;
        float in[3];
        int out[3];
    };
    const row_t rows[] = {
        {1, 1, 1, {510, 255, 0}, {255, 127, 0}},    // scaled down by the largest channel
        {2, 1, 1, {63.75f, 0, -5}, {127, 0, 0}},    // 255 * (63.75 / 255)^(1/2), negatives are 0
        {1, 1.5f, 1, {300, 0, 0}, {254, 0, 0}},     // 255 * (1 - e^-200) / 300 * 300, truncated
        {1, 1, 0.5f, {200, 100, 0}, {255, 200, 0}}, // a compensation below 1 is clamped at 255
        {1, 0, 1, {100, 50, 25}, {100, 50, 25}},    // exposure 0 counts as 1
    };
    light_settings_t saved = lightSettings;
    for (const row_t &r : rows)
    {
        lightSettings.gamma = r.gamma;
        lightSettings.exposure = r.exposure;
        lightSettings.compensate = r.compensate;
        uint8_t bytes[3];
        ColorToLightBytes(r.in, bytes, 1.0f);
        for (int k = 0; k < 3; k++)
            EXPECT_NEAR(bytes[k], r.out[k], 1)
                << "gamma " << r.gamma << " exposure " << r.exposure << " channel " << k;
    }
    lightSettings = saved;
}

// Lists the corners counter-clockwise as seen from above, for x0 < x1 and y0 < y1. The caller
// frees the winding.
winding_t *Square(float x0, float y0, float x1, float y1, float z)
{
    winding_t *w = AllocWinding(4);
    w->numpoints = 4;
    Vec3Set(w->p[0], x0, y0, z);
    Vec3Set(w->p[1], x1, y0, z);
    Vec3Set(w->p[2], x1, y1, z);
    Vec3Set(w->p[3], x0, y1, z);
    return w;
}

TEST(LightEvaluation, FormFactorIsAdditiveAndChangesSignBehindThePolygon)
{
    // The two halves meet at x = 0. The edge they share is walked in opposite directions, so its
    // parts cancel and the halves must add up to the whole.
    winding_t *whole = Square(-32, -32, 32, 32, 64), *left = Square(-32, -32, 0, 32, 64),
              *right = Square(0, -32, 32, 32, 64);
    const vec3_t up = {0, 0, 1}, down = {0, 0, -1};
    // One point straight below, one low and to the side, and one far off below; the polygon lies
    // at height 64, above all three.
    const vec3_t points[] = {{0, 0, 0}, {40, -10, 10}, {-100, 50, -20}};
    for (const auto &p : points)
    {
        float f = WindingFormFactor(p, up, whole);
        EXPECT_NEAR(f, WindingFormFactor(p, up, left) + WindingFormFactor(p, up, right), 1e-4f);
        EXPECT_NEAR(WindingFormFactor(p, down, whole), -f, 1e-5f);
        // Without this, a function that returned 0 everywhere would pass the two checks above.
        EXPECT_NE(f, 0.0f);
    }
    FreeWinding(whole);
    FreeWinding(left);
    FreeWinding(right);
}

// The triangle lies in the plane z = 0. Its s grows along +x and its t along -y, so the raw pair
// would give s x t = -z, against the face. The basis must turn t round to +y. The second half
// feeds such a basis to RadbumpBend for the four passes.
TEST(LightEvaluation, TangentBasisIsRightHandedAndRadbumpBendsByPass)
{
    bsp_draw_vert_t a = {}, b = {}, c = {};
    Vec3Set(b.xyz, 64, 0, 0);
    Vec3Set(c.xyz, 0, 64, 0);
    b.st[0] = 1;
    c.st[1] = -1; // t grows towards -y
    const bsp_draw_vert_t *v[3] = {&a, &b, &c};
    vec3_t s, t, cross;
    TangentBasisForTriangle(v, s, t);
    EXPECT_NEAR(s[0], 1, 1e-5f);
    Vec3Cross(s, t, cross);
    EXPECT_GT(cross[2], 0.99f) << "t is flipped so that s x t is the face normal";

    light_settings_t saved = lightSettings;
    lightSettings.radbump = true;
    const vec3_t up = {0, 0, 1}, sx = {1, 0, 0}, ty = {0, 1, 0};
    // The middle two rows are not of unit length: their squares add up to about 1.47. They are
    // normalised below before they are compared. The fourth pass leaves the normal unbent.
    const float expected[4][3] = {{0.70711f, 0, 0.70711f},
                                  {-0.42994f, -0.73950f, 0.85989f},
                                  {-0.42994f, 0.73950f, 0.85989f},
                                  {0, 0, 1}};
    for (int pass = 0; pass < 4; pass++)
    {
        // RadbumpBend takes the pass from this global and not from an argument, so it is set
        // before each call and put back to 0 at the end.
        lightRun.radbumpPass = pass;
        vec3_t out;
        RadbumpBend(out, up, sx, ty);
        vec3_t e = {expected[pass][0], expected[pass][1], expected[pass][2]};
        Vec3NormalizeInPlace(e);
        for (int k = 0; k < 3; k++)
            EXPECT_NEAR(out[k], e[k], 1e-4f) << "pass " << pass << " axis " << k;
    }
    lightRun.radbumpPass = 0;
    lightSettings = saved;
}

// Places three one-vertex surfaces at a single point, with normals along x, y and z, and smooths
// them with a limit just below and just above their 90 degrees. At 89 the normals stay; at 91 they
// all become their average direction, 1/sqrt(3) = 0.577 on each axis.
TEST(LightIllumination, SmoothNormalsJoinsEdgesBelowTheShadeAngle)
{
    // a cube corner: three faces meeting at one point with normals 90 degrees apart
    ClearBSPFile();
    AllocBSPDrawVerts(3);
    AllocBSPDrawSurfaces(3);
    lit_surface_t surfaces[3] = {};
    shader_info_t *si = ShaderInfoForName("smooth/corner");
    for (int i = 0; i < 3; i++)
    {
        bspDrawSurfaces[i].surfaceType = MST_PLANAR;
        bspDrawSurfaces[i].firstVert = i;
        bspDrawSurfaces[i].numVerts = 1;
        surfaces[i].si = si;
    }
    // Points the global at an array on this function's stack, so it has to be cleared before the
    // test returns.
    litSurfaces = surfaces;
    for (float angle : {89.0f, 91.0f})
    {
        std::vector<bsp_draw_vert_t> verts(3);
        for (int i = 0; i < 3; i++)
        {
            Vec3Set(verts[i].xyz, 16, 16, 16);
            verts[i].normal[i] = 1;
        }
        lightRun.lightVerts = verts.data();
        LightDefaultSettings();
        // Set after the defaults, which would otherwise overwrite the angle.
        lightSettings.shadeAngle = angle;
        SmoothNormals();
        for (int i = 0; i < 3; i++)
            for (int k = 0; k < 3; k++)
                EXPECT_NEAR(verts[i].normal[k], angle < 90 ? (i == k ? 1.0f : 0.0f) : 1 / sqrtf(3.0f), 1e-5f)
                    << "angle " << angle << " vertex " << i;
    }
    lightRun.lightVerts = nullptr;
    litSurfaces = nullptr;
    ClearBSPFile();
    ShutdownShaders();
}

TEST(LightTrace, ShadowGroupsAndTheTriangleAcceptanceRule)
{
    struct group_t
    {
        int cast, receive;
        bool blocks;
    };
    // A receiver of group 2 is shadowed by casters 1, 2 and -2, but not by 3 or 0. With receiver
    // -2 a caster of group 2 still blocks and caster 1 no longer does. A receiver of 0 is not
    // shadowed, even by caster 1.
    const group_t groups[] = {{1, 1, true},  {2, 1, false}, {1, 2, true},  {2, 2, true},   {-2, 2, true},
                              {3, 2, false}, {0, 2, false}, {2, -2, true}, {1, -2, false}, {1, 0, false}};
    for (const group_t &g : groups)
        EXPECT_EQ(ShadowGroupBlocks(g.cast, g.receive), g.blocks) << g.cast << " on " << g.receive;

    // The triangle has its corner at the origin and two edges of 64 units, and the ray drops
    // straight down from height 10, so a hit lies at distance 10. A negative result means a miss.
    const vec3_t a = {0, 0, 0}, e1 = {64, 0, 0}, e2 = {0, 64, 0}, dir = {0, 0, -1};
    float u, v;
    // The last point is half a unit past the corner: 64.5 / 64 = 1.008, which still falls within
    // the 0.01 allowed. The middle one, at 80 / 64 = 1.25, does not.
    const vec3_t above = {16, 16, 10}, outside = {80, 16, 10}, edge = {64.5f, 0, 10};
    EXPECT_NEAR(RayTriangleDistance(above, dir, a, e1, e2, 0, 100, &u, &v), 10, 1e-4f);
    EXPECT_LT(RayTriangleDistance(outside, dir, a, e1, e2, 0, 100, &u, &v), 0);
    EXPECT_GT(RayTriangleDistance(edge, dir, a, e1, e2, 0, 100, &u, &v), 0) << "the 0.01 edge tolerance";
    EXPECT_LT(RayTriangleDistance(above, dir, a, e1, e2, 10, 100, &u, &v), 0)
        << "a hit at the inhibit radius";
    EXPECT_LT(RayTriangleDistance(above, dir, a, e1, e2, 0, 9.5f, &u, &v), 0) << "beyond the segment";
}

// A damaged map whose node tree reaches a node twice (here the root is its own front child) is refused
// instead of copied without end.
TEST(LightTrace, ANodeTreeReachingANodeTwiceIsRefused)
{
    test_bsp_t bsp = TestBSP_TwoBoxes();
    bsp.nodes[0].children[0] = 0;
    std::vector<uint8_t> bytes = TestBSP_WriteXBSP(&bsp);
    // The stream is a temporary that closes at the end of the statement, so the file is complete
    // before it is loaded.
    std::ofstream("cycle.bsp", std::ios::binary)
        .write(reinterpret_cast<const char *>(bytes.data()), (std::streamsize)bytes.size());
    ClearBSPFile();
    LoadBSPFile("cycle.bsp");
    ParseEntityText();
    LightDefaultSettings();
    lightRun = light_run_t();
    // The trace tree takes its vertex positions from here, so this comes before SetupTraceNodes.
    lightRun.lightVerts = bspDrawVerts;
    EXPECT_FATAL(SetupTraceNodes(), "Node 0 is reached twice: the map's tree is damaged");
    lightRun.lightVerts = nullptr;
    ClearEntities();
    ClearBSPFile();
}

// A map without models after one with a world in the same run: the trace tree takes no surface from
// the earlier map's model record.
TEST(LightTrace, AMapWithoutModelsTakesNoSurfaceFromAnEarlierMap)
{
    test_bsp_t world = TestBSP_TwoBoxes(), empty = world;
    empty.models.clear();
    empty.drawSurfaces.clear();
    empty.leafSurfaces.clear();
    // The leaves must stop referring to the surface list that was just emptied.
    for (bsp_leaf_t &leaf : empty.leafs)
        leaf.firstLeafSurface = leaf.numLeafSurfaces = 0;
    WriteBytes("world.bsp", TestBSP_WriteXBSP(&world));
    WriteBytes("empty.bsp", TestBSP_WriteXBSP(&empty));
    ClearBSPFile();
    LoadBSPFile("world.bsp");
    // Makes sure the first map has surfaces in its world model; otherwise nothing could be carried
    // over and the test would prove nothing.
    ASSERT_GT(bspModels[0].numSurfaces, 0);
    ClearBSPFile();
    LoadBSPFile("empty.bsp");
    ASSERT_EQ(numBSPModels, 0);
    ParseEntityText();
    LightDefaultSettings();
    lightRun = light_run_t();
    lightRun.lightVerts = bspDrawVerts;
    SetupTraceNodes(); // reading the earlier world's surfaces overruns this map's arrays
    lightRun.lightVerts = nullptr;
    ClearEntities();
    ClearBSPFile();
}

TEST(LightFiles, TgaHeaderAndRowOrder)
{
    const uint8_t rgb[2 * 2 * 3] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}; // memory rows 0 and 1
    WriteTGA24("plain.tga", rgb, 2, 2, false);
    // The last argument picks which memory row is written first, so the two files hold the same
    // pixels with their rows swapped.
    WriteTGA24("flipped.tga", rgb, 2, 2, true);
    for (const char *name : {"plain.tga", "flipped.tga"})
    {
        std::ifstream in(name, std::ios::binary);
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // 18 header bytes and 2 x 2 pixels of 3 bytes each.
        ASSERT_EQ(bytes.size(), 18u + 12u);
        const uint8_t header[18] = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 2, 0, 24, 0};
        EXPECT_EQ(memcmp(bytes.data(), header, 18), 0);
        bool flipped = name[0] == 'f';
        // the file's first row is the bottom row: memory row 0 unless flipped; pixels are BGR
        const uint8_t first[3] = {static_cast<uint8_t>(flipped ? 9 : 3),
                                  static_cast<uint8_t>(flipped ? 8 : 2),
                                  static_cast<uint8_t>(flipped ? 7 : 1)};
        EXPECT_EQ(memcmp(bytes.data() + 18, first, 3), 0) << name;
    }
}

// Entity lights from the entity text: the lights of the list, oldest first.
std::vector<light_emitter_t> LightsFromEntities(const std::string &text)
{
    LightDefaultSettings();
    snprintf(bspEntData, sizeof(bspEntData), "%s", text.c_str());
    // The size counts the zero that ends the text.
    bspEntDataSize = static_cast<int>(text.size()) + 1;
    ParseEntityText();
    lightRun.compiledEntities = numEntities;
    // Lights left over from an earlier call would be counted as well.
    FreeLightList();
    EmitEntityLights();
    std::vector<light_emitter_t> out;
    // Each light is copied by value and put in front, which turns the newest-first list round. The
    // copies' next pointers refer to lights freed just below and must not be followed.
    for (light_emitter_t *l = lights; l; l = l->next)
        out.insert(out.begin(), *l);
    FreeLightList();
    ClearEntities();
    return out;
}

TEST(LightSources, EntityKeysGiveTypeFlagsPhotonsAndCopies)
{
    struct row_t
    {
        const char *keys;
        size_t count;
        int type, flags;
        float photons, radiusByDist;
    };
    // A light without keys has strength 300, which point lights multiply by 7500. Spawnflags 18 is
    // 2 + 16 and takes two flags away. With four samples each of the four lights carries a
    // quarter, 562500. A sun keeps the bare 300. A target name that no entity has leaves a plain
    // point light.
    const row_t rows[] = {
        {"", 1, EMIT_POINT, 0x136, 300 * 7500, 0},
        {"\"spawnflags\" \"1\"\n\"light\" \"200\"", 1, EMIT_POINT, 0x135, 200 * 7500, 0},
        {"\"spawnflags\" \"18\"", 1, EMIT_POINT, 0x124, 300 * 7500, 0}, // no angle, no grid
        {"\"_samples\" \"4\"\n\"_deviance\" \"8\"", 4, EMIT_POINT, 0x136, 300 * 7500 / 4, 0},
        {"\"target\" \"t\"", 1, EMIT_SPOT, 0x136, 300 * 7500, (64 + 16) / 64.0f}, // target at its own origin
        {"\"target\" \"t\"\n\"_sun\" \"1\"", 1, EMIT_SUN, 0x32, 300, 0},
        {"\"target\" \"nowhere\"", 1, EMIT_POINT, 0x136, 300 * 7500, 0},
    };
    for (const row_t &r : rows)
    {
        // The light and its possible target share one origin, so their distance is 0. The expected
        // radius ratio then uses 64 in its place: (64 + 16) / 64 = 1.25.
        std::string text =
            "{\n\"classname\" \"worldspawn\"\n}\n{\n\"classname\" \"light\"\n\"origin\" \"8 16 32\"\n" +
            std::string(r.keys) +
            "\n}\n{\n\"classname\" \"info_null\"\n\"targetname\" \"t\"\n"
            "\"origin\" \"8 16 32\"\n}\n";
        std::vector<light_emitter_t> got = LightsFromEntities(text);
        ASSERT_EQ(got.size(), r.count) << r.keys;
        EXPECT_EQ(got[0].type, r.type) << r.keys;
        EXPECT_EQ(got[0].flags, r.flags) << r.keys;
        EXPECT_FLOAT_EQ(got[0].photons, r.photons) << r.keys;
        EXPECT_FLOAT_EQ(got[0].radiusByDist, r.radiusByDist) << r.keys;
        // A sun's origin is a far point in its direction and not the entity's place, so the
        // position checks leave it out.
        if (r.type != EMIT_SUN)
        {
            EXPECT_EQ(got[0].origin[0], 8) << "the first light keeps the exact origin: " << r.keys;
            // With several samples each copy may be shifted by up to the deviance of 8; a single
            // light may not move at all.
            for (const light_emitter_t &l : got)
                EXPECT_LE(fabsf(l.origin[0] - 8), r.count > 1 ? 8.0f : 0.0f) << r.keys;
        }
        EXPECT_EQ(got[0].color[0], 1.0f);
    }
}

TEST(LightSources, SkyDomeSunsAndInvalidStyles)
{
    LightDefaultSettings();
    FreeLightList();
    const vec3_t white = {1, 1, 1};
    // Three iterations give two rings of 2 x 4 suns and one overhead, 17 in all. The strength of
    // 100 is shared evenly, about 5.88 each, so more iterations do not brighten the sky.
    EmitSkyDome(white, 100, 3, 0, 0);
    int suns = 0;
    for (light_emitter_t *l = lights; l; l = l->next, suns++)
    {
        EXPECT_EQ(l->type, EMIT_SUN);
        EXPECT_NEAR(l->photons, 100.0f / 17, 1e-4f);
        EXPECT_NEAR(Vec3Length(l->origin), SUN_DISTANCE, 1.0f);
        EXPECT_GE(l->origin[2], 0) << "every sun is above the horizon";
    }
    EXPECT_EQ(suns, 17) << "2 rings of 8 and one overhead";
    FreeLightList();
    EmitSkyDome(white, 100, 1000, 0, 0);
    suns = 0;
    for (light_emitter_t *l = lights; l; l = l->next)
        suns++;
    // With n iterations there are 4 * (n - 1) * (n - 1) + 1 suns. 1000 asked for gives the 15877
    // of n = 64.
    EXPECT_EQ(suns, 4 * 63 * 63 + 1) << "iterations are capped";
    FreeLightList();

    EXPECT_EXIT(
        {
            dup2(2, 1);
            LightsFromEntities("{\n\"classname\" \"light\"\n\"style\" \"255\"\n}\n");
        },
        testing::ExitedWithCode(1), "Invalid lightstyle \\(255\\) on entity 0");
}

TEST(LightOptions, ValuesAreClampedAndAnnounced)
{
    struct row_t
    {
        std::vector<const char *> args;
        const char *printed;
        bool (*check)();
    };
    // Each row holds the options, a piece of the text they must print, and a check of the
    // settings. A lightmap size of 100 or 2 falls back to 128; 256 is taken and moves the
    // lightmaps out of the map. Super-sampling by 3 means 3 x 3 = 9 samples. The bounce options
    // appear in both orders, because the grid message depends on a bounce count already being
    // known.
    const row_t rows[] = {
        {{"-lightmapsize", "100"},
         "power of 2",
         [] { return lightSettings.lightmapSize == 128 && !lightSettings.external; }},
        {{"-lightmapsize", "256"},
         "Storing all lightmaps externally",
         [] { return lightSettings.lightmapSize == 256 && lightSettings.external; }},
        {{"-lightmapsize", "2"}, "outside", [] { return lightSettings.lightmapSize == 128; }},
        {{"-dirtdepth", "0", "-filter"},
         "Lightmap filtering enabled",
         [] { return lightSettings.dirtDepth == 128 && lightSettings.filter; }},
        {{"-super", "0"}, "", [] { return lightSettings.superSample == 1; }},
        {{"-super", "3"}, "with 9 sample(s)", [] { return lightSettings.superSample == 3; }},
        {{"-bouncegrid", "-bounce", "1"}, "1 bounce(s)", [] { return lightSettings.bounceGrid; }},
        {{"-bounce", "1", "-bouncegrid"},
         "Grid lighting with radiosity enabled",
         [] { return lightSettings.bounceGrid; }},
        {{"-exposure", "0"}, "exposure set to 0", [] { return lightSettings.exposure == 1.0f; }},
        {{"-fast"},
         "Fast mode enabled",
         []
         {
             return lightSettings.fast && lightSettings.fastGrid && lightSettings.fastBounce &&
                    !lightSettings.faster;
         }},
        {{"-nonsense"}, "Unknown argument \"-nonsense\"", [] { return true; }},
    };
    for (const row_t &r : rows)
    {
        // Built like the real command line: the stage name first and the map name last, with the
        // options between them.
        std::vector<char *> argv = {const_cast<char *>("-light")};
        for (const char *a : r.args)
            argv.push_back(const_cast<char *>(a));
        argv.push_back(const_cast<char *>("map"));
        // Options change just what they name, so each row must start from the defaults.
        LightDefaultSettings();
        testing::internal::CaptureStdout();
        ParseLightOptions(static_cast<int>(argv.size()), argv.data());
        std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_NE(printed.find(r.printed), std::string::npos) << r.args[0] << ": " << printed;
        EXPECT_TRUE(r.check()) << r.args[0];
    }
    LightDefaultSettings();
    testing::internal::CaptureStdout();
    std::vector<char *> argv = {const_cast<char *>("-light"), const_cast<char *>("-bouncegrid"),
                                const_cast<char *>("map")};
    ParseLightOptions(3, argv.data());
    EXPECT_EQ(testing::internal::GetCapturedStdout().find("Grid lighting"), std::string::npos)
        << "before any bounce count it prints nothing";
}

TEST(LightStore, PlacementNeedsFreeCoverageInsideThePage)
{
    std::vector<uint8_t> coverage(8 * 8, 0);
    for (int y = 0; y < 4; y++)
        for (int x = 0; x < 4; x++)
            coverage[y * 8 + x] = 1; // the top-left quarter is taken
    struct row_t
    {
        int x, y, w, h;
        bool fits;
    };
    // In the row at 3, 0 the block's first column is taken. At 5, 0 it would reach column 9 of 8,
    // and at 0, 5 it would reach row 9 of 8. The last row is a single cell in the corner of the
    // taken quarter.
    const row_t rows[] = {{4, 0, 4, 4, true},  {0, 4, 8, 4, true},   {3, 0, 4, 4, false},
                          {5, 0, 4, 4, false}, {-1, 4, 2, 2, false}, {0, 5, 8, 4, false},
                          {4, 4, 4, 4, true},  {3, 3, 1, 1, false}};
    for (const row_t &r : rows)
        EXPECT_EQ(OutputLightmapFits(coverage.data(), 8, 8, r.x, r.y, r.w, r.h), r.fits) << r.x << "," << r.y;
}

// Rows of a lightmap over a surface's extent; bounds read from a damaged map fit no lightmap instead of
// converting out of range.
TEST(LightMapping, ExtentCountsAndBoundsNoLightmapHolds)
{
    struct row_t
    {
        float mins, maxs;
        int ss, count;
    };
    // One more than the largest size allowed, the answer for bounds that no lightmap can hold.
    const int none = MAX_CUSTOM_LIGHTMAP_SIZE + 1;
    const row_t rows[] = {{0, 64, 16, 5},
                          {-8, 8, 16, 3},
                          {5, 5, 16, 2},
                          {32, 32, 16, 1},
                          {0, 5.0706e30f, 16, none},
                          {-5.0706e30f, 0, 16, none},
                          {64, 0, 16, none},
                          {0, NAN, 16, none},
                          {-INFINITY, 0, 16, none}};
    for (const row_t &r : rows)
        EXPECT_EQ(LightmapCountForExtent(r.mins, r.maxs, r.ss), r.count) << r.mins << ".." << r.maxs;
}

// The packer's fast first fit lands where a scan of every position with the coverage test does, as blocks
// of random sizes fill a page until most no longer fit.
TEST(LightStore, FirstFitFindsWhatTheFullScanFinds)
{
    const int ow = 40, oh = 24;
    std::vector<uint8_t> coverage(ow * oh, 0);
    // runs holds, for each cell, how many free cells follow to the right including itself, and
    // widest the longest such run in each row. On an empty 40-wide page column x starts with 40 -
    // x.
    std::vector<int> runs(ow * oh), widest(oh, ow);
    for (int y = 0; y < oh; y++)
        for (int x = 0; x < ow; x++)
            runs[y * ow + x] = ow - x;
    // A fixed seed and plain remainders give the same blocks on each run, so a failure can be
    // repeated by its block number.
    std::mt19937 random(5);
    int placed = 0, refused = 0;
    for (int n = 0; n < 300; n++)
    {
        int w = 1 + (int)(random() % 9), h = 1 + (int)(random() % 7);
        int sx = -1, sy = -1;
        // The reference scan goes row by row from the left and stops at the first place that fits.
        // The fast search must pick this same place, not merely some free one.
        for (int y = 0; y + h <= oh && sx < 0; y++)
            for (int x = 0; x + w <= ow && sx < 0; x++)
                if (OutputLightmapFits(coverage.data(), ow, oh, x, y, w, h))
                {
                    sx = x;
                    sy = y;
                }
        int fx = -1, fy = -1;
        bool found = FirstLightmapFit(runs.data(), widest.data(), ow, oh, w, h, &fx, &fy);
        ASSERT_EQ(found, sx >= 0) << "block " << n;
        if (!found)
        {
            refused++;
            continue;
        }
        ASSERT_EQ(fx, sx) << "block " << n;
        ASSERT_EQ(fy, sy) << "block " << n;
        // Updates the coverage and both search tables together; if they drifted apart, the two
        // searches would disagree on a later block.
        CoverLightmapBlock(coverage.data(), runs.data(), widest.data(), ow, fx, fy, w, h);
        for (int y = fy; y < fy + h; y++)
            ASSERT_EQ(widest[y], *std::max_element(&runs[y * ow], &runs[y * ow] + ow)) << "row " << y;
        placed++;
    }
    // Both outcomes must be common: enough blocks placed to break up the page, and enough refused
    // to test the search when nothing fits.
    EXPECT_GT(placed, 40);
    EXPECT_GT(refused, 100);
}

TEST(LightSources, FloodlightKeyOfTheWorld)
{
    struct row_t
    {
        const char *value;
        bool on;
        float intensity;
        float color[3];
    };
    // One over the length of the default colour (240 240 255), about 424.5, so the expected
    // channels are 0.565, 0.565 and 0.601.
    const float grey = 1 / sqrtf(240 * 240 * 2 + 255 * 255);
    // The first three numbers are the colour and the fifth is the intensity. A 0 there becomes
    // 128, and a black colour becomes the default one. Without the key the light stays off, yet
    // the default colour is still set.
    const row_t rows[] = {
        {"0 0 0 0 0", true, 128, {240 * grey, 240 * grey, 255 * grey}}, // defaults for zero fields
        {"255 0 0 2048 300", true, 300, {1, 0, 0}},
        {nullptr, false, 0, {240 * grey, 240 * grey, 255 * grey}},
    };
    for (const row_t &r : rows)
    {
        LightDefaultSettings();
        std::string text = "{\n\"classname\" \"worldspawn\"\n";
        if (r.value)
            text += std::string("\"_floodlight\" \"") + r.value + "\"\n";
        text += "}\n";
        snprintf(bspEntData, sizeof(bspEntData), "%s", text.c_str());
        bspEntDataSize = static_cast<int>(text.size()) + 1;
        ParseEntityText();
        testing::internal::CaptureStdout();
        SetupFloodLight();
        std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_EQ(lightSettings.floodlight, r.on) << (r.value ? r.value : "no key");
        if (r.on)
        {
            EXPECT_EQ(floodlightIntensity, r.intensity) << r.value;
            EXPECT_NE(printed.find("FloodLighting enabled via worldspawn _floodlight key."),
                      std::string::npos);
        }
        for (int k = 0; k < 3; k++)
            EXPECT_NEAR(floodlightColor[k], r.color[k], 1e-5f) << (r.value ? r.value : "no key");
        ClearEntities();
    }
}

// ---- whole runs -----------------------------------------------------------------------------------

child_result_t Kr3Map(const std::vector<std::string> &words, const std::string &map,
                      const std::string &base = KR_SOURCE_DIR "/samples/base")
{
    // The file system options come first, then the stage and its options, and the map name last.
    std::vector<std::string> args = {"-fs_basepath", base, "-fs_game", "kr3gv4"};
    args.insert(args.end(), words.begin(), words.end());
    args.push_back(map);
    return RunCompiler(args);
}

std::vector<uint8_t> FileBytes(const std::string &path)
{
    // A file that cannot be opened gives no bytes, so a test that compares two files must also
    // check that they are not empty.
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The file without the build signature (it carries the time of writing).
std::vector<uint8_t> MapBytes(const std::string &path)
{
    std::vector<uint8_t> bytes = FileBytes(path);
    // Two runs of the same map would otherwise differ in this one place and could not be compared
    // byte for byte.
    BlankBuildSignature(bytes);
    return bytes;
}

// A room 512 wide whose floor top is at z = -1 (so a luxel lifted off it lies at the origin), a pillar at
// x 100..116, and one point light 64 units above the floor's centre.
std::string FloorMap(const std::string &lightKeys, const char *floor = "sample/floor")
{
    std::string b;
    // The floor, the ceiling and four walls close the room on all sides. Tests cut or replace the
    // floor by searching for this exact brush text.
    b += BoxBrush(-272, -272, -17, 272, 272, -1, floor);
    b += BoxBrush(-272, -272, 192, 272, 272, 208, "sample/wall");
    b += BoxBrush(-272, -272, -1, -256, 272, 192, "sample/wall");
    b += BoxBrush(256, -272, -1, 272, 272, 192, "sample/wall");
    b += BoxBrush(-256, -272, -1, 256, -256, 192, "sample/wall");
    b += BoxBrush(-256, 256, -1, 256, 272, 192, "sample/wall");
    b += BoxBrush(100, -64, -1, 116, 64, 128, "sample/wall");
    // The keys are inserted as they are, so each must end in a line break. The light is at height
    // 63: 64 above the floor, but 63 above a luxel that is lifted one unit off it.
    return WorldEntity(b) + "{\n\"classname\" \"light\"\n\"origin\" \"0 0 63\"\n" + lightKeys + "}\n";
}

// Runs the compiler on a generated map inside a fresh "maps" folder and leaves the lit map loaded
// in the process globals for the test to inspect. Compile does the three stages in order and keeps
// the light stage's text in output. The static helpers read luxels and grid points of whichever
// map was loaded last, so values needed after another Compile have to be saved first.
class LightRun : public testing::Test
{
  protected:
    // Maps live in "maps" with "scripts" beside it, where the light stage writes the map's generated shaders.
    void SetUp() override
    {
        std::filesystem::remove_all("maps"); // a clean start: runs leave their files behind
        std::filesystem::create_directories("maps");
        std::filesystem::create_directories("scripts");
        ASSERT_EQ(chdir("maps"), 0);
    }
    void TearDown() override
    {
        // Each test enters "maps" by a relative name, so the next one would nest inside it if this
        // step were left out.
        EXPECT_EQ(chdir(".."), 0);
    }
    // An ASSERT in here ends this function but not the calling test, which then goes on with
    // whatever is loaded. A call without words builds the map, -vis needs its result, and -light
    // comes last.
    void Compile(const std::string &name, const std::string &map,
                 const std::vector<std::string> &lightOptions,
                 const std::string &base = KR_SOURCE_DIR "/samples/base")
    {
        WriteTextFile((name + ".map").c_str(), map);
        child_result_t r = Kr3Map({}, name + ".map", base);
        ASSERT_EQ(r.exitCode, 0) << r.output;
        r = Kr3Map({"-vis"}, name + ".map", base);
        ASSERT_EQ(r.exitCode, 0) << r.output;
        std::vector<std::string> words = {"-light"};
        words.insert(words.end(), lightOptions.begin(), lightOptions.end());
        r = Kr3Map(words, name + ".map", base);
        ASSERT_EQ(r.exitCode, 0) << r.output;
        // Just the light stage's text is kept; that of the first two stages is shown when they
        // fail.
        output = r.output;
        ClearBSPFile();
        LoadBSPFile((name + ".bsp").c_str());
    }
    // The stored luxel of the upward floor face at height z under (x, y), or -1 when no lightmapped floor
    // holds it.
    static int FloorLuxel(float x, float y, int channel = 0, float z = -1)
    {
        // The page size of lightmaps stored in the map by default. After a run that changes it
        // this lookup does not apply.
        const int L = 128;
        for (int s = 0; s < numBSPDrawSurfaces; s++)
        {
            const bsp_draw_surface_t *ds = &bspDrawSurfaces[s];
            // Skips surfaces without a stored lightmap and those whose lightmap normal does not
            // point up.
            if (ds->lightmapNum[0] < 0 || ds->lightmapVecs[2][2] < 0.9f || ds->numVerts == 0)
                continue;
            const bsp_draw_vert_t *v = &bspDrawVerts[ds->firstVert];
            float mins[2] = {1e9f, 1e9f}, maxs[2] = {-1e9f, -1e9f};
            for (int i = 0; i < ds->numVerts; i++)
                for (int k = 0; k < 2; k++)
                {
                    mins[k] = fminf(mins[k], v[i].xyz[k]);
                    maxs[k] = fmaxf(maxs[k], v[i].xyz[k]);
                }
            // Compares with the face's bounding box, and the first face whose box holds the point
            // is used.
            if (fabsf(v[0].xyz[2] - z) > 0.01f || x < mins[0] || x > maxs[0] || y < mins[1] || y > maxs[1])
                continue;
            // One luxel covers 16 units, and the step is counted from the first vertex. If that
            // vertex is at x = -256 with coordinate 0.5 / 128, then x = 0 gives 0.5 + 16 = 16.5,
            // which is luxel 16.
            int px = static_cast<int>(floorf(v[0].lightmap[0][0] * L + (x - v[0].xyz[0]) / 16));
            int py = static_cast<int>(floorf(v[0].lightmap[0][1] * L + (y - v[0].xyz[1]) / 16));
            size_t at =
                (static_cast<size_t>(ds->lightmapNum[0]) * L * L + static_cast<size_t>(py) * L + px) * 3;
            // A place past the stored bytes reads as no luxel.
            if (at + 3 > static_cast<size_t>(numBSPLightBytes))
                return -1;
            return bspLightBytes[at + channel];
        }
        return -1;
    }
    // Stored floor luxels of the room on its 16-unit lattice (centres at -256 + 16k), 31 x 31 row by row.
    static std::vector<int> FloorLuxels()
    {
        std::vector<int> luxels;
        // Rows of y with x running fastest, so column cx and row cy are found at cy * 31 + cx. The
        // first entry is the point (-240, -240).
        for (int y = -240; y <= 240; y += 16)
            for (int x = -240; x <= 240; x += 16)
                luxels.push_back(FloorLuxel(static_cast<float>(x), static_cast<float>(y)));
        return luxels;
    }
    static const bsp_grid_point_t *GridPointAt(const std::string &gridsize, const vec3_t mins, float x,
                                               float y, float z)
    {
        (void)gridsize;
        float size[3] = {64, 64, 128};
        int counts[3], at[3];
        // The grid starts at the first multiple of the spacing inside the bounds and ends at the
        // last one. Bounds of -272 and 272 with spacing 64 give -256 to 256, which is 9 points,
        // and x = 0 is then number 4.
        const float origin[3] = {size[0] * ceilf(mins[0] / size[0]), size[1] * ceilf(mins[1] / size[1]),
                                 size[2] * ceilf(mins[2] / size[2])};
        const float maxs[3] = {bspModels[0].maxs[0], bspModels[0].maxs[1], bspModels[0].maxs[2]};
        const float p[3] = {x, y, z};
        for (int k = 0; k < 3; k++)
        {
            counts[k] = static_cast<int>((size[k] * floorf(maxs[k] / size[k]) - origin[k]) / size[k] + 1);
            at[k] = static_cast<int>(lroundf((p[k] - origin[k]) / size[k]));
        }
        // If the counts do not multiply up to the stored number, the stage used another spacing
        // and the index below would pick a wrong point.
        if (counts[0] * counts[1] * counts[2] != numBSPGridPoints)
            return nullptr;
        // Points are stored with x running fastest, then y, then z.
        return &bspGridPoints[(at[2] * counts[1] + at[1]) * counts[0] + at[0]];
    }
    std::string output;
};

TEST_F(LightRun, PointLightFalloffTheWallsShadowAndTheGridFollowTheFormulas)
{
    Compile("floor", FloorMap("\"light\" \"80\"\n"), {"-threads", "4"});
    // photons 80 * 7500; a luxel lifted to the origin is 63 units below the light
    EXPECT_NEAR(FloorLuxel(0, 0), 600000.0f / (63 * 63), 1) << output;
    EXPECT_EQ(FloorLuxel(0, 0, 1), FloorLuxel(0, 0)) << "a luxel at the origin is lit like any other, white";
    // Away from the centre the light falls with the square of the distance and with the cosine of
    // its angle, 63 / d. At 96 units aside that gives 45.5 * 0.549 = 25, and at 160 units about
    // 7.4.
    const float d96 = sqrtf(96 * 96 + 63 * 63), d160 = sqrtf(160 * 160 + 63 * 63);
    EXPECT_NEAR(FloorLuxel(-96, 0), 600000.0f / (d96 * d96) * (63 / d96), 1);
    EXPECT_NEAR(FloorLuxel(-160, 0), 600000.0f / (d160 * d160) * (63 / d160), 1);
    // The pillar starts at x = 100 and is 128 high, taller than the light's 63, so the straight
    // line to this luxel goes through it.
    EXPECT_EQ(FloorLuxel(160, 0), 0) << "behind the pillar";

    ASSERT_GT(numBSPGridPoints, 0);
    const bsp_grid_point_t *below = GridPointAt("", bspModels[0].mins, 0, 0, 0);
    ASSERT_NE(below, nullptr);
    EXPECT_EQ(below->latLong[0], 0) << "the light is straight above";
    EXPECT_GE(below->directed[0][0], below->ambient[0][0]);
    EXPECT_GT(below->directed[0][0], 0);
    // This point is behind the pillar as well, so the light's direct share must be weaker here
    // than below the light.
    const bsp_grid_point_t *shadowed = GridPointAt("", bspModels[0].mins, 192, 0, 0);
    ASSERT_NE(shadowed, nullptr);
    EXPECT_GT(below->directed[0][0], shadowed->directed[0][0]);
}

TEST_F(LightRun, KeepLightsTakesTheLightsFromTheCompiledMapOnly)
{
    // the BSP stage keeps the light entities in the compiled map; the source is not read for them again
    std::string map = FloorMap("\"light\" \"80\"\n");
    // The searched text is 12 characters long, so the key lands on its own line right after the
    // world's classname. Other tests insert keys and brushes the same way.
    map.insert(map.find("worldspawn\"\n") + 12, "\"_keepLights\" \"1\"\n");
    Compile("kept", map, {"-threads", "2"});
    EXPECT_EQ(output.find("kept.map\n"), std::string::npos) << "the map source is not read";
    EXPECT_NE(output.find("        1 point lights"), std::string::npos) << output;
    EXPECT_NEAR(FloorLuxel(0, 0), 600000.0f / (63 * 63), 1);
}

TEST_F(LightRun, ANoGridLightStillLightsSurfaces)
{
    // Spawnflag 16 is the bit that takes a light out of the grid; the luxel below keeps its full
    // value.
    Compile("nogrid", FloorMap("\"light\" \"80\"\n\"spawnflags\" \"16\"\n"), {"-threads", "2"});
    EXPECT_NEAR(FloorLuxel(0, 0), 600000.0f / (63 * 63), 1) << output;
    const bsp_grid_point_t *below = GridPointAt("", bspModels[0].mins, 0, 0, 0);
    ASSERT_NE(below, nullptr);
    EXPECT_EQ(below->directed[0][0], 0) << "the grid does not see it";
}

TEST_F(LightRun, OneAndManyThreadsAgreeAndExportThenImportKeepsTheMap)
{
    Compile("one", FloorMap("\"light\" \"120\"\n"), {"-threads", "1"});
    Compile("many", FloorMap("\"light\" \"120\"\n"), {"-threads", "8"});
    // Work is shared out differently with one thread and with eight, and the result must not
    // depend on that. The byte arrays are compared as a bool so that a failure does not print
    // them.
    std::vector<uint8_t> one = MapBytes("one.bsp"), many = MapBytes("many.bsp");
    ASSERT_FALSE(one.empty());
    EXPECT_TRUE(one == many);

    child_result_t r = Kr3Map({"-export"}, "one.map");
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(FileBytes("one/lightmap_0000.tga").size(), 18u + 128u * 128u * 3u);
    r = Kr3Map({"-import"}, "one.map");
    ASSERT_EQ(r.exitCode, 0) << r.output;
    // An export followed by an import must give the same bytes back; any rounding or swapped rows
    // or channels would show here.
    EXPECT_TRUE(MapBytes("one.bsp") == one);

    // an image of another size leaves its lightmap as it was
    const uint8_t small[4 * 4 * 3] = {};
    WriteTGA24("one/lightmap_0000.tga", small, 4, 4, false);
    r = Kr3Map({"-import"}, "one.map");
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("is not the right size (4, 4) != (128, 128)"), std::string::npos) << r.output;
    EXPECT_TRUE(MapBytes("one.bsp") == one);
}

TEST_F(LightRun, TheBundledSampleIsLitWithLightmapsAndAGrid)
{
    std::vector<std::string> lines = ReadTextLines(KR_SOURCE_DIR "/samples/maps/sample.map");
    std::string text;
    for (const std::string &l : lines)
        text += l + "\n";
    // The sample goes through the same three stages as the generated maps, copied into the test's
    // own folder.
    Compile("sample", text, {"-threads", "4"});
    EXPECT_NE(output.find("BSP lightmaps"), std::string::npos);
    ASSERT_GT(numBSPLightBytes, 0);
    ASSERT_GT(numBSPGridPoints, 0);
    int litGrid = 0;
    for (int i = 0; i < numBSPGridPoints; i++)
        litGrid += bspGridPoints[i].directed[0][0] > 0;
    EXPECT_GT(litGrid, 0);
    // the first room's light hangs at (0 0 200) over its floor at height 0
    int below = FloorLuxel(0, 0, 0, 0), corner = FloorLuxel(-240, -240, 0, 0);
    ASSERT_GE(corner, 0);
    // plus the corridor light of 200 at (384 0 100), which sees this spot through the doorway
    const float d = sqrtf(384 * 384 + 99 * 99);
    EXPECT_NEAR(below, 400 * 7500 / (199.0f * 199.0f) + 200 * 7500 / (d * d) * (99 / d), 1);
    EXPECT_GT(below, corner + 20);
}

// A base folder of light-emitting shaders; other shader names fall back to plain opaque ones.
std::string WriteLightShaders()
{
    // Relative to the working directory, which is "maps" during a test, so the next test's clean
    // start removes this folder too.
    std::filesystem::create_directories("lightbase/kr3gv4/scripts");
    WriteTextFile("lightbase/kr3gv4/scripts/shaderlist.txt", "light\n");
    // The sky holds a sun of strength 200 at 60 degrees above the horizon. The lamp is the one
    // shader here that gives off light from its surface.
    WriteTextFile("lightbase/kr3gv4/scripts/light.shader",
                  "textures/fx/sky\n{\n\tsurfaceparm sky\n\tsurfaceparm noimpact\n\tsurfaceparm nolightmap\n"
                  "\tkr3map_sun 1 1 1 200 0 60\n}\n"
                  "textures/fx/lamp\n{\n\tkr3map_surfacelight 2000\n\tkr3map_backsplash 0 0\n}\n");
    char cwd[4096];
    EXPECT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
    // The path is returned in full, so it does not depend on the folder the compiler is started
    // in.
    return std::string(cwd) + "/lightbase";
}

// A room 512 wide, floor top at z = -1, walls to z = 192, the roof shader given.
std::string RoofedRoom(const char *roof, const std::string &extra)
{
    std::string b;
    b += BoxBrush(-272, -272, -17, 272, 272, -1, "fx/floor");
    b += BoxBrush(-272, -272, 192, 272, 272, 208, roof);
    b += BoxBrush(-272, -272, -1, -256, 272, 192, "fx/wall");
    b += BoxBrush(256, -272, -1, 272, 272, 192, "fx/wall");
    b += BoxBrush(-256, -272, -1, 256, -256, 192, "fx/wall");
    b += BoxBrush(-256, 256, -1, 256, 272, 192, "fx/wall");
    // There is no light entity, so what reaches the floor comes from the roof's shader or from the
    // extra brush.
    return WorldEntity(b + extra) + "{\n\"classname\" \"info_player_start\"\n\"origin\" \"0 0 64\"\n}\n";
}

TEST_F(LightRun, ShaderSunsAndSurfaceLightsFollowTheirFormulas)
{
    std::string base = WriteLightShaders();
    // a sun keyword of another tool: the stage says it lights nothing, once
    std::ofstream("lightbase/kr3gv4/scripts/light.shader", std::ios::app)
        << "textures/fx/othersky\n{\n\tothertool_sun 1 1 1 200 0 60\n\tothertool_sun 1 1 1 100 0 60\n}\n";
    Compile("court", RoofedRoom("fx/sky", ""), {"-threads", "4"}, base);
    const std::string warning = "WARNING: unknown shader keyword \"othertool_sun\" in scripts/light.shader";
    EXPECT_NE(output.find(warning), std::string::npos) << output;
    // The first and the last place of the warning are the same, so it was printed once for both
    // uses.
    EXPECT_EQ(output.find(warning), output.rfind(warning)) << output;
    // a unit-length white sun of 200 at 60 degrees: 200 / sqrt(3) * sin(60)
    EXPECT_NEAR(FloorLuxel(0, 0), 200.0f / sqrtf(3.0f) * sinf(60 * 3.14159265f / 180), 1) << output;
    // The wall at x = 256 rises 192 above the lifted luxels. With the sun at 60 degrees its shadow
    // reaches 192 / 1.732 = 111 units into the room, and this luxel is 32 units from the wall.
    EXPECT_EQ(FloorLuxel(224, 0), 0) << "in the shadow of the wall towards the sun";

    Compile("lamp", RoofedRoom("fx/wall", BoxBrush(-32, -32, 176, 32, 32, 192, "fx/lamp")), {"-threads", "4"},
            base);
    // a 64-unit square 176 units above, facing down: its form factor times 2000 * 3 * 0.25
    const float x = 32.0f / 176, r = x / sqrtf(1 + x * x);
    // The square is split into four quarters around the point below its centre. Each contributes r
    // * atan(r) / pi, since both its sides give the same term. Here r is 0.179, the sum is 0.0403,
    // and the floor gets about 60.
    const float formFactor = 4 / 3.14159265f * r * atanf(r);
    EXPECT_NEAR(FloorLuxel(0, 0), formFactor * 1500, 1) << output;
    EXPECT_GT(FloorLuxel(0, 0), FloorLuxel(-224, -224) + 20);
}

std::string FileText(const std::string &path)
{
    std::vector<uint8_t> bytes = FileBytes(path);
    return std::string(bytes.begin(), bytes.end());
}

int CountOf(const std::string &text, const std::string &word)
{
    int n = 0;
    // The search moves on by one character after a match, so overlapping matches would count too.
    for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1))
        n++;
    return n;
}

TEST_F(LightRun, StyledLightsKeepTheirOwnLightmapsAndStages)
{
    std::string base = WriteLightShaders();
    // Reads the script and writes it back with the new shader at its end.
    WriteTextFile("lightbase/kr3gv4/scripts/light.shader",
                  FileText("lightbase/kr3gv4/scripts/light.shader") +
                      "textures/fx/stylefloor\n{\n\t{\n\t\tmap $lightmap\n\t}\n\tkr3map_styleMarker\n}\n");
    // a switchable light of style 1 beside the steady one; its rgbGen key tries to close the stage
    std::string map = FloorMap("\"light\" \"80\"\n", "fx/stylefloor");
    // The closing brace inside the value would end the shader stage early and spoil the generated
    // script, so the value must be refused and the default wave used.
    map.insert(map.find("worldspawn\"\n") + 12, "\"_style1rgbgen\" \"wave sin 0 1 0 1 }\"\n");
    map += "{\n\"classname\" \"light\"\n\"origin\" \"-128 0 63\"\n\"light\" \"80\"\n\"style\" \"1\"\n}\n";
    Compile("styled", map, {"-threads", "4"}, base);
    EXPECT_NE(output.find("WARNING: _style1rgbgen holds a line end or brace, using the default"),
              std::string::npos);
    int styled = 0;
    // Matches names that begin with the map's own folder, which marks a generated shader.
    for (int i = 0; i < numBSPDrawSurfaces; i++)
        styled += std::string(bspShaders[bspDrawSurfaces[i].shaderNum].name).find("styled/") == 0;
    EXPECT_GT(styled, 0) << "the floor's surfaces take the generated light-style shader";
    // the style's luxels sit in the same page at their own place: the stage shifts the coordinates there
    std::string script = FileText("../scripts/kr3map_styled.shader");
    // The stage draws the same page again, adds it on top, and moves the coordinates to where the
    // style's luxels lie. How far depends on the packing, so the expected text stops before the
    // last two numbers.
    EXPECT_NE(script.find("\n\t// kr3map custom lightstyle stage(s)\n\t{\n\t\tmap $lightmap\n"
                          "\t\tblendFunc GL_SRC_ALPHA GL_ONE\n\t\trgbGen wave noise 0.5 1 0 5.37 // style 1\n"
                          "\t\ttcGen lightmap\n\t\ttcMod transform 1 0 0 1 "),
              std::string::npos)
        << script;
    EXPECT_EQ(script.find("wave sin"), std::string::npos);
}

TEST_F(LightRun, ExternalLightmapsRadbumpAndBouncesWriteTheirFiles)
{
    const std::string map = FloorMap("\"light\" \"80\"\n");
    Compile("external", map, {"-threads", "4", "-lightmapsize", "256"});
    // A size of 256 moves the lightmaps into images, and the map itself keeps no light bytes.
    EXPECT_EQ(numBSPLightBytes, 0) << "every lightmap is an image";
    std::vector<uint8_t> image = FileBytes("external/lm_0000.tga");
    EXPECT_EQ(image.size(), 18u + 256u * 256u * 3u);
    EXPECT_EQ(FileText("../scripts/kr3map_external.shader").find("lm_0000"), std::string::npos)
        << "no shader is generated for the size";

    Compile("radbump", map, {"-threads", "4", "-radbump"});
    EXPECT_EQ(CountOf(output, "--- RADBUMP PASS "), 4);
    ASSERT_GT(numBSPLightBytes, 0);
    // The companion file holds the light bytes of all four passes, so it is four times the size of
    // the map's own.
    EXPECT_EQ(FileBytes("radbump.rad").size(), 4u * static_cast<size_t>(numBSPLightBytes));
    // a run whose companion file cannot be written fails instead of passing without it
    std::filesystem::remove("radbump.rad");
    // A folder of the same name stands in the way, so the file cannot be opened for writing.
    std::filesystem::create_directories("radbump.rad");
    child_result_t failed = Kr3Map({"-light", "-radbump"}, "radbump.map");
    EXPECT_EQ(failed.exitCode, 1);
    EXPECT_NE(failed.output.find("radbump.rad"), std::string::npos) << failed.output;

    Compile("plain", map, {"-threads", "4"});
    // Saved before the next Compile, which replaces the loaded map.
    int shadowed = FloorLuxel(160, 0);
    Compile("bounced", map, {"-threads", "4", "-bounce", "2"});
    // The map is written twice for two bounces, each time before one starts, and once when the
    // last is done.
    EXPECT_EQ(CountOf(output, "Writing "), 3) << "before each bounce and at the end";
    EXPECT_EQ(CountOf(output, "--- Radiosity (bounce "), 2);
    EXPECT_GT(FloorLuxel(160, 0), shadowed) << "light bounced into the pillar's shadow";
}

TEST_F(LightRun, ACustomLightmapSizeBecomesAnImageWithAGeneratedShader)
{
    std::string base = WriteLightShaders();
    WriteTextFile(
        "lightbase/kr3gv4/scripts/light.shader",
        FileText("lightbase/kr3gv4/scripts/light.shader") +
            "textures/fx/bigfloor\n{\n\tkr3map_lightmapSize 256 256\n\t{\n\t\tmap $lightmap\n\t}\n}\n");
    std::string map = FloorMap("\"light\" \"80\"\n", "fx/bigfloor");
    Compile("custom", map, {"-threads", "4"}, base);
    // 256 x 256 is larger than the pages of 128 kept in the map, so this one shader's lightmap has
    // to become an image although the run's own size is unchanged.
    EXPECT_TRUE(std::filesystem::exists("custom/lm_0000.tga"));
    bool custom = false;
    for (int i = 0; i < numBSPDrawSurfaces; i++)
        custom = custom || std::string(bspShaders[bspDrawSurfaces[i].shaderNum].name).find("custom/") == 0;
    EXPECT_TRUE(custom);
    // The generated shader must draw the image in place of the built-in lightmap name.
    EXPECT_NE(FileText("../scripts/kr3map_custom.shader").find("map maps/custom/lm_0000.tga"),
              std::string::npos);
}

TEST_F(LightRun, ApproximationTurnsEvenLightmapsIntoVertexColours)
{
    const std::string map = FloorMap("\"light\" \"80\"\n");
    Compile("approx", map, {"-threads", "4", "-approx", "255"});
    // With a tolerance of 255 any two bytes count as equal, so each lightmap can be given up for
    // vertex colours. A tolerance of 1, below, must keep the floor's lightmap.
    EXPECT_EQ(numBSPLightBytes, 0) << "within a tolerance of every byte nothing needs a lightmap";
    for (int i = 0; i < numBSPDrawSurfaces; i++)
        EXPECT_EQ(bspDrawSurfaces[i].lightmapNum[0], LIGHTMAP_BY_VERTEX);
    EXPECT_NE(output.find("vertex approximated surfaces"), std::string::npos);

    Compile("exact", map, {"-threads", "4", "-approx", "1"});
    EXPECT_GT(FloorLuxel(0, 0), 100) << "the floor under the light changes too fast for its vertices";
}

// The number before a summary line's label ("%9d raw lightmaps\n"), or -1 when the line is missing.
int SummaryCount(const std::string &output, const char *label)
{
    // The leading space keeps "planar surfaces lightmapped" from matching the line that says
    // "non-planar". The first line that ends in the label is used, so a short label depends on its
    // line being printed before the longer ones.
    size_t at = output.find(std::string(" ") + label + "\n");
    if (at == std::string::npos)
        return -1;
    // If no line break comes before it, rfind gives npos, and adding one wraps round to 0, the
    // start of the text.
    size_t start = output.rfind('\n', at) + 1;
    return atoi(output.c_str() + start);
}

TEST_F(LightRun, APatchGetsALightmapOfItsOwn)
{
    // a flat 3 x 3 patch 8 units above the floor, centred under the light
    std::string patch = "{\npatchDef2\n{\nsample/floor\n( 3 3 0 0 0 )\n(\n";
    for (int x = -1; x <= 1; x++)
    {
        patch += "( ";
        for (int y = -1; y <= 1; y++)
        {
            // The control points are 64 units apart at height 7, and their texture coordinates run
            // from 0 to 1 in steps of a half.
            char point[128];
            snprintf(point, sizeof(point), "( %d %d 7 %g %g ) ", x * 64, y * 64, (x + 1) * 0.5,
                     (y + 1) * 0.5);
            patch += point;
        }
        patch += ")\n";
    }
    patch += ")\n}\n}\n";
    std::string map = FloorMap("\"light\" \"80\"\n");
    map.insert(map.find("worldspawn\"\n") + 12, patch);
    Compile("patch", map, {"-threads", "4", "-v"});
    EXPECT_EQ(SummaryCount(output, "patches lightmapped"), 1) << output;
    EXPECT_EQ(SummaryCount(output, "non-planar surfaces lightmapped"), 0);
    // The total counts the patch and the planar line does not, so they differ by exactly one.
    EXPECT_EQ(SummaryCount(output, "planar surfaces lightmapped"),
              SummaryCount(output, "surfaces lightmapped") - 1)
        << "the patch counts once, as a patch";
    int patches = 0;
    for (int i = 0; i < numBSPDrawSurfaces; i++)
    {
        const bsp_draw_surface_t *ds = &bspDrawSurfaces[i];
        if (ds->surfaceType != MST_PATCH)
            continue;
        patches++;
        ASSERT_GE(ds->lightmapNum[0], 0) << output;
        // the centre control point lies 56 units under the light, a corner much farther
        const bsp_draw_vert_t *centre = &bspDrawVerts[ds->firstVert + 4],
                              *corner = &bspDrawVerts[ds->firstVert];
        auto luxel = [&](const bsp_draw_vert_t *v)
        {
            int px = static_cast<int>(v->lightmap[0][0] * 128),
                py = static_cast<int>(v->lightmap[0][1] * 128);
            return bspLightBytes[(static_cast<size_t>(ds->lightmapNum[0]) * 128 * 128 + py * 128 + px) * 3];
        };
        // The light is at 63 and the patch at 7; a luxel lifted one unit is 55 away, which gives
        // 600000 / 3025 = 198.
        EXPECT_NEAR(luxel(centre), 600000.0f / (55 * 55), 2);
        EXPECT_GT(luxel(centre), luxel(corner) + 50);
    }
    EXPECT_EQ(patches, 1);
}

// Makes a light by hand with the fields the culling reads, so a test can choose position, strength
// and style freely. The light belongs to the global list and is released by FreeLightList.
light_emitter_t *AddPointLight(float x, float y, float z, float photons, int flags, int style)
{
    light_emitter_t *l = NewLight();
    l->type = EMIT_POINT;
    l->flags = flags;
    Vec3Set(l->origin, x, y, z);
    l->photons = photons;
    l->fade = 1;
    l->style = style;
    l->falloffTolerance = FALLOFF_TOLERANCE;
    Vec3Set(l->color, 1, 1, 1);
    return l;
}

// Envelopes, clusters, dirt and the grid's sizing on the compiled floor map, in this process.
TEST_F(LightRun, EnvelopesClustersDirtAndGridSizingOnTheCompiledFloor)
{
    Compile("cull", FloorMap("\"light\" \"80\"\n"), {"-threads", "2"});
    // The tree and the clusters need the entities, the default settings, the brushes and the
    // vertex array, in this order, before SetupTraceNodes can build them.
    ParseEntityText();
    LightDefaultSettings();
    SetupBrushes();
    lightRun = light_run_t();
    lightRun.lightVerts = bspDrawVerts;
    SetupTraceNodes();

    // The pillar fills x 100 to 116, so the second point is inside it. The third is far above the
    // ceiling.
    const vec3_t open = {0, 0, 32}, inPillar = {108, 0, 32}, outside = {0, 0, 500};
    EXPECT_GE(ClusterForSample(open, 0), 0);
    EXPECT_EQ(ClusterForSample(inPillar, 0), -1) << "a structural brush's inside is a solid leaf";
    EXPECT_EQ(ClusterForSample(outside, 0), -1);

    FreeLightList();
    // The light with a style is made first, so its place at the end of the sorted list comes from
    // the style. The two lights that will be culled are not kept in variables, since they are gone
    // after SetupEnvelopes.
    light_emitter_t *styled = AddPointLight(-64, 0, 32, 7500, LIGHT_Q3A_DEFAULT, 3);
    light_emitter_t *plain = AddPointLight(-32, 0, 32, 7500, LIGHT_Q3A_DEFAULT, 0);
    light_emitter_t *nudged =
        AddPointLight(101, 0, 32, 7500, LIGHT_Q3A_DEFAULT, 0); // 1 unit inside the pillar
    AddPointLight(108, 0, 32, 7500, LIGHT_Q3A_DEFAULT, 0);     // deep inside: culled
    AddPointLight(0, 32, 32, 7500, LIGHT_WOLF_DEFAULT, 0);     // linear: 7500 / 8000 - 1 < 0, culled
    testing::internal::CaptureStdout();
    SetupEnvelopes(false, false);
    testing::internal::GetCapturedStdout();
    std::vector<light_emitter_t *> order;
    for (light_emitter_t *l = lights; l; l = l->next)
        order.push_back(l);
    ASSERT_EQ(order.size(), 3u);
    EXPECT_EQ(order.back(), styled) << "style 0 first, list order kept within a style";
    EXPECT_EQ(order[0], nudged);
    EXPECT_EQ(order[1], plain);
    // The envelope is the distance at which the light has faded to 1: 7500 / 86.6^2 = 1. Beyond it
    // the light can be skipped.
    EXPECT_NEAR(plain->envelope, sqrtf(7500), 0.01f);
    EXPECT_LT(nudged->origin[0], 100) << "moved out of the pillar in 2-unit steps";
    EXPECT_GE(nudged->cluster, 0);
    FreeLightList();

    lightSettings.dirty = true;
    testing::internal::CaptureStdout();
    SetupDirt();
    testing::internal::GetCapturedStdout();
    shadow_ray_t ray;
    // Fields not named below start at zero.
    memset(&ray, 0, sizeof(ray));
    ray.testOcclusion = 1;
    ray.recvShadows = 1;
    Vec3Set(ray.normal, 0, 0, 1);
    Vec3Set(ray.origin, -128, 0, 0);
    ray.cluster = ClusterForSample(ray.origin, 0);
    // The point is 128 units from the nearest wall, which is also the default dirt depth.
    EXPECT_EQ(DirtAtSample(&ray), 1.0f) << "no dirt ray reaches a wall";
    // Now 6 units from two walls. The cluster found for the first point is kept, because all that
    // matters here is that it is not negative.
    Vec3Set(ray.origin, -250, -250, 0);
    float corner = DirtAtSample(&ray);
    EXPECT_LT(corner, 0.9f);
    EXPECT_GT(corner, 0.0f);
    lightSettings.dirtScale = 20;
    EXPECT_EQ(DirtAtSample(&ray), 0.0f) << "an occlusion past 1 is fully dark";
    // A point without a cluster counts as fully dark, before any ray is considered.
    ray.cluster = -1;
    EXPECT_EQ(DirtAtSample(&ray), 0.0f);
    FreeTraceNodes();
    lightRun.lightVerts = nullptr;

    struct grid_t
    {
        float mins, maxs;
        const char *gridsize;
        int counts[3];
        const char *stored;
    };
    // In the first row a spacing of 64 64 128 gives 129 x 129 x 65 = 1081665 points. Raising x to
    // 80 leaves 103 columns and 863655 points, which is accepted. The second row asks for less
    // than the smallest spacing of 8, so 512 / 8 + 1 = 65 points per axis.
    const grid_t grids[] = {
        {-4096, 4096, "", {103, 129, 65}, "80 64 128"}, // 129 x 129 x 65 is too many: x grows first
        {0, 512, "4 4 4", {65, 65, 65}, "8 8 8"},
        {0, 512, "64 64 128", {9, 9, 5}, "64 64 128"},
    };
    for (const grid_t &g : grids)
    {
        ClearEntities();
        if (g.gridsize[0])
            snprintf(bspEntData, sizeof(bspEntData),
                     "{\n\"classname\" \"worldspawn\"\n\"gridsize\" \"%s\"\n}\n", g.gridsize);
        else
            snprintf(bspEntData, sizeof(bspEntData), "{\n\"classname\" \"worldspawn\"\n}\n");
        bspEntDataSize = static_cast<int>(strlen(bspEntData)) + 1;
        ParseEntityText();
        Vec3Set(bspModels[0].mins, g.mins, g.mins, g.mins);
        Vec3Set(bspModels[0].maxs, g.maxs, g.maxs, g.maxs);
        testing::internal::CaptureStdout();
        SetupGrid();
        testing::internal::GetCapturedStdout();
        int counts[3];
        GridCounts(counts);
        for (int k = 0; k < 3; k++)
            EXPECT_EQ(counts[k], g.counts[k]) << g.gridsize << " axis " << k;
        // The spacing really used is written back into the world's key, so whoever reads the map
        // finds the one the points were made with.
        EXPECT_STREQ(EntityKeyValue(&entities[0], "gridsize"), g.stored);
    }
    struct refused_t
    {
        float mins, maxs;
        const char *warning;
    };
    // Reversed and undefined bounds count as empty, while huge ones pass the world's limit; 65600
    // is just beyond 65536. All four must leave no raw grid.
    const refused_t refusals[] = {
        {10, -10, "World bounds are empty"},
        {0, NAN, "World bounds are empty"},
        {-3.2e19f, 0, "World bounds pass the world's limits"}, // of a damaged map
        {0, 65600, "World bounds pass the world's limits"},
    };
    for (const refused_t &r : refusals)
    {
        // Each round starts from a good grid, so the 0 expected below cannot be left over from the
        // refusal before. The bounds are put back at the end of the loop for this purpose.
        SetupGrid(); // a grid from good bounds first
        ASSERT_GT(NumRawGridPoints(), 0);
        Vec3Set(bspModels[0].mins, r.mins, r.mins, r.mins);
        Vec3Set(bspModels[0].maxs, r.maxs, r.maxs, r.maxs);
        int before = numBSPGridPoints;
        testing::internal::CaptureStdout();
        SetupGrid();
        EXPECT_NE(testing::internal::GetCapturedStdout().find(r.warning), std::string::npos) << r.mins;
        EXPECT_EQ(NumRawGridPoints(), 0) << r.mins;
        EXPECT_EQ(numBSPGridPoints, before) << "the loaded grid stays";
        Vec3Set(bspModels[0].mins, 0, 0, 0);
        Vec3Set(bspModels[0].maxs, 512, 512, 512);
    }
    ClearEntities();
}

TEST_F(LightRun, VertexLightingAndUnsafeKeysInWholeRuns)
{
    // every surface vertex lit: the pillar's face towards the light is lit, the far face is dark
    Compile("soup", FloorMap("\"light\" \"80\"\n\"model\" \"*9999\"\n"), {"-threads", "4", "-trisoup"});
    EXPECT_NE(output.find("names brush model \"*9999\", which the map lacks"), std::string::npos);
    EXPECT_EQ(numBSPLightBytes, 0);
    int litNear = 0, litFar = 0, near = 0, far = 0;
    for (int i = 0; i < numBSPDrawVerts; i++)
    {
        const bsp_draw_vert_t *v = &bspDrawVerts[i];
        // The pillar's face at x = 100 looks towards the light and the one at x = 116 looks away.
        // The normal is checked too, because the pillar's other faces have corners at the same x.
        if (fabsf(v->xyz[0] - 100) < 0.01f && v->normal[0] < -0.9f)
        {
            near++;
            litNear += v->color[0][0] > 10;
        }
        if (fabsf(v->xyz[0] - 116) < 0.01f && v->normal[0] > 0.9f)
        {
            far++;
            litFar += v->color[0][0] > 0;
        }
    }
    // Vertices are counted on both faces first; with none found the comparisons below would hold
    // without meaning anything.
    EXPECT_GT(near, 0);
    EXPECT_EQ(litNear, near);
    EXPECT_GT(far, 0);
    EXPECT_EQ(litFar, 0);

    child_result_t r = Kr3Map({"-vlight"}, "soup.map");
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("Fast mode enabled"), std::string::npos);
}

TEST_F(LightRun, ALightFilterTintsLightAndStylesPastFourWarn)
{
    std::string base = WriteLightShaders();
    std::filesystem::create_directories("lightbase/kr3gv4/textures/fx");
    // A plain red image of 8 x 8 pixels; just the first byte of each pixel is set.
    std::vector<uint8_t> red(8 * 8 * 3, 0);
    for (size_t i = 0; i < red.size(); i += 3)
        red[i] = 255;
    WriteTGA24("lightbase/kr3gv4/textures/fx/red.tga", red.data(), 8, 8, false);
    WriteTextFile("lightbase/kr3gv4/scripts/light.shader",
                  FileText("lightbase/kr3gv4/scripts/light.shader") +
                      "textures/fx/redglass\n{\n\tsurfaceparm trans\n\tsurfaceparm lightfilter\n"
                      "\tkr3map_lightImage textures/fx/red.tga\n}\n"
                      "textures/fx/tiny\n{\n\tkr3map_lightmapSize 2 2\n}\n");
    std::string map = FloorMap("\"light\" \"80\"\n");
    // The glass hangs at height 32, between the light and the floor, and reaches 48 units to each
    // side. The light's path to x = -160 crosses that height about 74 units out and misses it.
    map.insert(map.find("worldspawn\"\n") + 12, BoxBrush(-48, -48, 32, 48, 48, 34, "fx/redglass") +
                                                    BoxBrush(-200, 150, -1, -180, 170, 20, "fx/tiny"));
    // Four styled lights and the steady one make five styles on the surfaces they all reach, one
    // more than a surface can hold.
    for (int style = 1; style <= 4; style++)
    {
        char light[256];
        snprintf(light, sizeof(light),
                 "{\n\"classname\" \"light\"\n\"origin\" \"-200 %d 100\"\n\"style\" \"%d\"\n}\n",
                 -200 + 40 * style, style);
        map += light;
    }
    Compile("filter", map, {"-threads", "4"}, base);
    // Red keeps its full 151 and green drops to 0, so the filter works on each channel by itself
    // and does not just darken.
    EXPECT_NEAR(FloorLuxel(0, 0, 0), 600000.0f / (63 * 63), 1) << "red passes the red glass";
    EXPECT_EQ(FloorLuxel(0, 0, 1), 0) << "green does not";
    EXPECT_NEAR(FloorLuxel(-160, 0, 1), FloorLuxel(-160, 0, 0), 1)
        << "beside the glass the light stays white";
    EXPECT_GT(FloorLuxel(-160, 0, 1), 0);
    EXPECT_NE(output.find("WARNING: Hit per-surface style limit (4)"), std::string::npos);
    EXPECT_NE(output.find("lightmap size 2 x 2 is outside 4-4096"), std::string::npos);
}

TEST_F(LightRun, CoplanarTouchingFacesShareARawLightmap)
{
    std::string whole = FloorMap("\"light\" \"80\"\n");
    std::string split = whole, stepped = whole;
    // Must stay the same text as the floor in FloorMap. If it is not found, replace is called with
    // an invalid position and throws.
    const std::string floor = BoxBrush(-272, -272, -17, 272, 272, -1, "sample/floor");
    split.replace(split.find(floor), floor.size(),
                  BoxBrush(-272, -272, -17, 0, 272, -1, "sample/floor") +
                      BoxBrush(0, -272, -17, 272, 272, -1, "sample/floor"));
    // The right half is one unit thicker, so its top is at 0 instead of -1 and no longer in the
    // same plane as the left half.
    stepped.replace(stepped.find(floor), floor.size(),
                    BoxBrush(-272, -272, -17, 0, 272, -1, "sample/floor") +
                        BoxBrush(0, -272, -17, 272, 272, 0, "sample/floor"));
    Compile("whole", whole, {"-v"});
    int one = SummaryCount(output, "raw lightmaps");
    Compile("split", split, {"-v"});
    // The cut adds a floor surface, but its two halves lie in one plane and touch, so the number
    // of raw lightmaps must not grow.
    EXPECT_EQ(SummaryCount(output, "raw lightmaps"), one) << "the halves join";
    Compile("stepped", stepped, {"-v"});
    EXPECT_GT(SummaryCount(output, "raw lightmaps"), one) << "a unit apart in height they do not";
    EXPECT_GT(one, 0);
}

TEST_F(LightRun, AModelFileOnAnEntityCastsAShadow)
{
    std::string base = WriteLightShaders();
    std::filesystem::create_directories("lightbase/kr3gv4/models");
    // the model library's 64-unit quad fixture, one frame, placed 32 units above the floor around the centre
    Bytes quad = Md3Quad(1);
    std::ofstream("lightbase/kr3gv4/models/block.md3", std::ios::binary)
        .write(reinterpret_cast<const char *>(quad.data()), static_cast<std::streamsize>(quad.size()));
    std::string map = FloorMap("\"light\" \"80\"\n") +
                      "{\n\"classname\" \"misc_gamemodel\"\n\"origin\" \"-32 -32 32\"\n\"model\" "
                      "\"models/block.md3\"\n\"_cs\" \"1\"\n}\n";
    Compile("model", map, {"-threads", "2"}, base);
    // The quad at height 32 covers 32 units to each side of the centre and so stands right between
    // the light and this luxel.
    EXPECT_EQ(FloorLuxel(0, 0), 0) << output;
    // On its way to this luxel the light passes the quad's height about 79 units out, well beyond
    // its edge.
    EXPECT_NEAR(FloorLuxel(-160, 0), 600000.0f / (160 * 160 + 63 * 63) * (63 / sqrtf(160 * 160 + 63 * 63)), 1)
        << "beside the model's shadow";
}

// The tree answers like testing every triangle of the map on random segments inside the room.
TEST_F(LightRun, TheTraceTreeAgreesWithBruteForceOnRandomSegments)
{
    Compile("trace", FloorMap("\"light\" \"80\"\n"), {"-threads", "2"});
    for (bool loMem : {false, true})
    {
        LightDefaultSettings();
        lightSettings.loMem = loMem; // the BSP leaves as they are, without subdivision
        // The tree is built again for both settings, in the same order of calls as in the other
        // tests on a loaded map.
        SetupBrushes();
        lightRun.lightVerts = bspDrawVerts;
        SetupTraceNodes();
        ASSERT_GT(NumTraceTriangles(), 0);
        std::mt19937 random(7);
        // The ranges keep both ends inside the room, away from the walls, the floor and the
        // ceiling. The seed is fixed, so both settings trace the same segments.
        std::uniform_real_distribution<float> xy(-250, 250), z(4, 186);
        int blocked = 0, mismatches = 0, compared = 0;
        for (int n = 0; n < 3000; n++)
        {
            shadow_ray_t ray;
            memset(&ray, 0, sizeof(ray));
            ray.testOcclusion = 1;
            ray.recvShadows = 1;
            Vec3Set(ray.origin, xy(random), xy(random), z(random));
            Vec3Set(ray.end, xy(random), xy(random), z(random));
            auto inPillar = [](const vec3_t p)
            { return p[0] > 100 && p[0] < 116 && p[1] > -64 && p[1] < 64 && p[2] < 128; };
            if (inPillar(ray.origin) || inPillar(ray.end))
                continue; // solid space, which blocks in the tree without a triangle
            // Works out the direction and the distance from the two ends; the brute-force loop
            // below uses them as well.
            PrepareRay(&ray);
            TraceShadowRay(&ray);
            bool tree = ray.opaque != 0;
            // hits within the edge tolerance outside a triangle are found only where the tree holds it: such
            // rays are left out of the comparison
            bool strict = false, loose = false;
            for (int s = 0; s < numBSPDrawSurfaces; s++)
            {
                const bsp_draw_surface_t *ds = &bspDrawSurfaces[s];
                for (int i = 0; i + 2 < ds->numIndexes; i += 3)
                {
                    // Indexes count from the surface's first vertex, so that offset is added to
                    // each.
                    const float *a = bspDrawVerts[ds->firstVert + bspDrawIndexes[ds->firstIndex + i]].xyz;
                    const float *b = bspDrawVerts[ds->firstVert + bspDrawIndexes[ds->firstIndex + i + 1]].xyz;
                    const float *c = bspDrawVerts[ds->firstVert + bspDrawIndexes[ds->firstIndex + i + 2]].xyz;
                    vec3_t e1, e2;
                    Vec3Sub(b, a, e1);
                    Vec3Sub(c, a, e2);
                    float u, v;
                    if (RayTriangleDistance(ray.origin, ray.direction, a, e1, e2, 0, ray.distance, &u, &v) >
                        0)
                    {
                        loose = true;
                        strict = strict || (u >= 0 && v >= 0 && u + v <= 1);
                    }
                }
            }
            if (strict != loose)
                continue;
            compared++;
            blocked += strict;
            mismatches += tree != strict;
        }
        FreeTraceNodes();
        lightRun.lightVerts = nullptr;
        // Checks that enough rays were left after the skipping and that many were blocked, so that
        // agreement means something.
        EXPECT_GT(compared, 2800);
        EXPECT_GT(blocked, 100);
        EXPECT_EQ(mismatches, 0) << "of " << compared << (loMem ? " with -lomem" : "");
    }
}

// Maps the loaded map's raw lightmaps in this process: the threshold as the stage hands it over (squared).
void MapLightmapsHere(const char *bsp, float squaredThreshold, int superSample, bool dark = false)
{
    ParseEntityText();
    // The defaults come first because the next lines read the sample size from them, and because
    // they would overwrite the three settings made below. The extra file is read after the default
    // sample size is set, as it may replace it.
    LightDefaultSettings();
    SetDefaultSurfaceSampleSize(lightSettings.sampleSize);
    ReadSurfaceExtraFile(bsp);
    SetupBrushes();
    lightRun = light_run_t();
    lightRun.lightVerts = bspDrawVerts;
    lightSettings.subdivideThreshold = squaredThreshold;
    lightSettings.superSample = superSample;
    lightSettings.dark = dark;
    testing::internal::CaptureStdout();
    SetupSurfaceLightmaps();
    // SetupSurfaceLightmaps lays out the raw lightmaps, then each one is mapped here in turn on
    // this one thread. They stay in memory until the caller frees them with FreeSurfaceLightmaps.
    for (int n = 0; n < numRawLightmaps; n++)
        MapRawLightmap(n);
    testing::internal::GetCapturedStdout();
}

// Super luxel cells under the vertices of a raw lightmap's surfaces.
std::vector<size_t> VertexCells(const raw_lightmap_t *lm)
{
    std::vector<size_t> cells;
    for (int k = 0; k < lm->numSurfaces; k++)
    {
        const bsp_draw_surface_t *ds = &bspDrawSurfaces[lightSurfaces[lm->firstSurface + k]];
        for (int v = 0; v < ds->numVerts; v++)
        {
            const float *st = bspDrawVerts[ds->firstVert + v].lightmap[0];
            // At this point the coordinates count super luxels and do not run from 0 to 1. A
            // vertex on the far edge would fall one cell outside, so it is held inside the
            // lightmap.
            int x = std::clamp(static_cast<int>(st[0]), 0, lm->sw - 1),
                y = std::clamp(static_cast<int>(st[1]), 0, lm->sh - 1);
            cells.push_back(LuxelIndex(lm, x, y));
        }
    }
    return cells;
}

// Whether the luxel centre lies inside a triangle of the lightmap's surfaces, a margin of luxels from its
// edges.
bool CentreDeepInside(const raw_lightmap_t *lm, int x, int y, float margin)
{
    for (int k = 0; k < lm->numSurfaces; k++)
    {
        const bsp_draw_surface_t *ds = &bspDrawSurfaces[lightSurfaces[lm->firstSurface + k]];
        const bsp_draw_vert_t *v = &bspDrawVerts[ds->firstVert];
        for (int i = 0; i + 2 < ds->numIndexes; i += 3)
        {
            const float *p[3];
            for (int c = 0; c < 3; c++)
                p[c] = v[bspDrawIndexes[ds->firstIndex + i + c]].lightmap[0];
            bool inside = true;
            // Twice the signed area of the triangle in luxels. Its sign tells which way round the
            // corners go, and a triangle of area 0 is passed over, so no edge of length 0 reaches
            // the division below.
            float area =
                (p[1][0] - p[0][0]) * (p[2][1] - p[0][1]) - (p[2][0] - p[0][0]) * (p[1][1] - p[0][1]);
            for (int e = 0; e < 3 && inside && area != 0; e++)
            {
                const float *a = p[e], *b = p[(e + 1) % 3];
                float len = hypotf(b[0] - a[0], b[1] - a[1]);
                // The signed distance of the luxel's centre from the edge's line. For an edge from
                // (0, 0) to (10, 0) and the centre (2.5, 3.5) it is 35 / 10 = 3.5, which is
                // positive on the inner side when the area is positive.
                float side = ((b[0] - a[0]) * (y + 0.5f - a[1]) - (b[1] - a[1]) * (x + 0.5f - a[0])) / len;
                inside = (area > 0 ? side : -side) >= margin;
            }
            if (inside && area != 0)
                return true;
        }
    }
    return false;
}

// Corners are mapped, then edges split at midpoints down to the threshold: with a threshold no edge passes
// only the corners' cells are mapped in the first pass and the inside of a large face stays unmapped; at the
// default threshold (1, squared 1) every luxel well inside a face is mapped, and a threshold of 0 ends too
// (the splits stop at a tenth of a luxel). Every mapped luxel sits one unit (the sample offset) off its
// plane, within its lightmap's bounds; luxels the fill passes add sit at their own places on the grid.
TEST_F(LightRun, LuxelsAreMappedAtCornersAndEdgeMidpointsDownToTheThreshold)
{
    Compile("mapping", FloorMap("\"light\" \"80\"\n"), {"-threads", "2"});
    for (float threshold : {1e12f, 1.0f, 0.0f})
    {
        MapLightmapsHere("mapping.bsp", threshold, 1);
        int planar = 0, deepUnmapped = 0, deep = 0, filled = 0;
        for (int n = 0; n < numRawLightmaps; n++)
        {
            const raw_lightmap_t *lm = &rawLightmaps[n];
            if (!lm->hasPlane)
                continue;
            planar++;
            // Worked out once per lightmap; these are the cells that the corner step alone can
            // map.
            std::vector<size_t> corners = VertexCells(lm);
            for (int y = 0; y < lm->sh; y++)
                for (int x = 0; x < lm->sw; x++)
                {
                    size_t i = LuxelIndex(lm, x, y);
                    int cluster = lm->superClusters[i];
                    // A margin of one and a half luxels leaves out cells at the edges, where walls
                    // or rounding may decide whether a luxel is mapped.
                    if (CentreDeepInside(lm, x, y, 1.5f))
                    {
                        deep++;
                        deepUnmapped += cluster == CLUSTER_UNMAPPED;
                    }
                    // Negative values mark luxels without a usable place, so there is no position
                    // to check.
                    if (cluster < 0)
                        continue;
                    const float *o = lm->superOrigins + 3 * i;
                    // The distance of the luxel from its plane.
                    EXPECT_NEAR(Vec3Dot(o, lm->plane) - lm->plane[3], 1.0f, 0.01f) << "lightmap " << n;
                    for (int k = 0; k < 3; k++)
                    {
                        EXPECT_GE(o[k], lm->mins[k] - 1 - lm->actualSampleSize);
                        EXPECT_LE(o[k], lm->maxs[k] + 1 + lm->actualSampleSize);
                    }
                    // The fourth number records how the luxel was mapped: 1 for the first pass,
                    // and 2 or more for those filled in later.
                    if (lm->superNormals[4 * i + 3] >= 2)
                    {
                        // the fill passes map at the luxel's own place on the grid, or half a luxel nudged
                        static const int sAxes[3] = {1, 0, 0}, tAxes[3] = {2, 2, 1};
                        int sa = sAxes[lm->axisNum], ta = tAxes[lm->axisNum];
                        // Turns the position back into luxel coordinates and takes the luxel's own
                        // place away, which leaves the shift. It must be 0 or half a luxel, and
                        // the checks below pick whichever of the two is nearer.
                        float ds = (o[sa] - lm->origin[sa]) / lm->vecs[0][sa] - x,
                              dt = (o[ta] - lm->origin[ta]) / lm->vecs[1][ta] - y;
                        EXPECT_NEAR(fabsf(ds), fabsf(ds) > 0.25f ? 0.5f : 0.0f, 0.01f) << x << " " << y;
                        EXPECT_NEAR(fabsf(dt), fabsf(dt) > 0.25f ? 0.5f : 0.0f, 0.01f) << x << " " << y;
                        filled++;
                    }
                    if (threshold > 1 && lm->superNormals[4 * i + 3] == 1)
                    {
                        EXPECT_TRUE(std::find(corners.begin(), corners.end(), i) != corners.end())
                            << "only corners map in the first pass: lightmap " << n << " luxel " << x << " "
                            << y;
                    }
                }
        }
        EXPECT_GT(planar, 0);
        EXPECT_GT(deep, 100);
        EXPECT_GT(filled, 0);
        // The huge threshold stops the splitting, so most of the inside stays empty. At 1 and at 0
        // no inner luxel may be missing.
        if (threshold > 1)
            EXPECT_GT(deepUnmapped, deep / 2) << "far from corners nothing maps";
        else
            EXPECT_EQ(deepUnmapped, 0);
        // Freed before the next threshold maps the same surfaces again.
        FreeSurfaceLightmaps();
    }
}

// Super luxel (x, y) lies where a vertex with lightmap coordinates (x + 0.5, y + 0.5) lies: the super-sampled
// origin shift puts luxel centres at the vertices' convention for every factor (2 and 4 here).
TEST_F(LightRun, SuperSampledLuxelCentresMatchTheVertexCoordinates)
{
    Compile("super", FloorMap("\"light\" \"80\"\n"), {"-threads", "2"});
    for (int factor : {2, 4})
    {
        MapLightmapsHere("super.bsp", 1, factor);
        int checked = 0;
        for (int n = 0; n < numRawLightmaps; n++)
        {
            const raw_lightmap_t *lm = &rawLightmaps[n];
            if (!lm->hasVecs)
                continue;
            for (int k = 0; k < lm->numSurfaces; k++)
            {
                const bsp_draw_surface_t *ds = &bspDrawSurfaces[lightSurfaces[lm->firstSurface + k]];
                for (int v = 0; v < ds->numVerts; v++, checked++)
                {
                    const bsp_draw_vert_t *dv = &bspDrawVerts[ds->firstVert + v];
                    vec3_t at;
                    // Goes from the lightmap's origin by the vertex's coordinates, less half a
                    // luxel, since the origin is the centre of luxel 0 and that centre has the
                    // coordinate 0.5.
                    Vec3MA(lm->origin, dv->lightmap[0][0] - 0.5f, lm->vecs[0], at);
                    Vec3MA(at, dv->lightmap[0][1] - 0.5f, lm->vecs[1], at);
                    for (int c = 0; c < 3; c++)
                    {
                        // The lightmap is laid out by dropping this axis, so just the other two
                        // coordinates can be compared.
                        if (c != lm->axisNum)
                        {
                            ASSERT_NEAR(at[c], dv->xyz[c], 0.01f) << "factor " << factor << " lightmap " << n;
                        }
                    }
                }
            }
        }
        EXPECT_GT(checked, 0);
        FreeSurfaceLightmaps();
    }
}

// Distance from a floor point to the pillar's shadow edges: the rays from the light over the pillar's near
// corners (|y| = 0.64 x behind it) and the pillar's own footprint.
float DistanceToShadowEdge(float x, float y)
{
    float edge = 1e9f;
    // The edge lines run from the light at x = 0 over the corners (100, 64) and (100, -64). The
    // point (200, 128) lies on one of them; (200, 0) is 128 / 1.187 = 108 units from both.
    if (x > 100)
        edge = fabsf(fabsf(y) - 0.64f * x) / sqrtf(1 + 0.64f * 0.64f);
    // Zero along an axis where the point is within the pillar's span, so a point under the pillar
    // has distance 0.
    float dx = std::max({100 - x, 0.0f, x - 116}), dy = std::max({-64 - y, 0.0f, y - 64});
    return std::min(edge, hypotf(dx, dy));
}

// -samples 4 refines only the luxels of blocks that straddle a shadow edge: every luxel that changes lies
// next to the pillar's shadow, some do change, and the fully lit and fully dark rest stays as it was.
TEST_F(LightRun, AdaptiveSamplesRefineOnlyAtShadowEdges)
{
    // A strong light makes the lit side of the shadow's edge much brighter than the dark side, so
    // that a partly lit luxel stands out.
    const std::string map = FloorMap("\"light\" \"1000\"\n");
    Compile("single", map, {"-threads", "2"});
    std::vector<int> single = FloorLuxels();
    Compile("refined", map, {"-threads", "2", "-samples", "4"});
    ASSERT_NE(output.find("Adaptive supersampling enabled with 4 sample(s) per lightmap texel"),
              std::string::npos);
    std::vector<int> refined = FloorLuxels();
    ASSERT_EQ(single.size(), refined.size());
    int changed = 0, far = 0;
    for (size_t i = 0; i < single.size(); i++)
    {
        // Undoes the order of FloorLuxels: entry 32 is column 1 of row 1, the point (-224, -224).
        float x = -240.0f + 16 * static_cast<float>(i % 31), y = -240.0f + 16 * static_cast<float>(i / 31);
        // 40 units are two and a half luxels. Further out a block of neighbouring luxels cannot
        // straddle the edge, so refining must leave the value exactly as it was.
        if (DistanceToShadowEdge(x, y) > 40)
        {
            far++;
            EXPECT_EQ(refined[i], single[i]) << "away from the shadow at " << x << " " << y;
        }
        else if (abs(refined[i] - single[i]) > 1)
            changed++;
    }
    // Most of the floor must lie away from the edges, or the equality above would have been
    // checked on too few luxels.
    EXPECT_GT(far, 500);
    EXPECT_GT(changed, 3) << "luxels across the shadow's edges take part lit, part dark samples";
}

// -filter with no filter radius on the light or the shader still filters one super luxel around each luxel:
// (centre + 0.5 * each side neighbour + 0.25 * each corner neighbour) / 4 of the unfiltered values.
TEST_F(LightRun, FilterWithoutARadiusBlursOneLuxelAround)
{
    const std::string map = FloorMap("\"light\" \"1000\"\n");
    Compile("sharp", map, {"-threads", "2"});
    std::vector<int> sharp = FloorLuxels();
    Compile("filtered", map, {"-threads", "2", "-filter"});
    std::vector<int> filtered = FloorLuxels();
    auto at = [](const std::vector<int> &luxels, int cx, int cy) { return luxels[cy * 31 + cx]; };
    int compared = 0, blurred = 0;
    // behind the pillar, where its shadow edges cross, with every neighbour clear of the pillar and walls
    for (int cy = 2; cy <= 28; cy++)
        for (int cx = 25; cx <= 28; cx++)
        {
            float expected = 0;
            for (int dy = -1; dy <= 1; dy++)
                for (int dx = -1; dx <= 1; dx++)
                    expected += (dx ? 0.5f : 1.0f) * (dy ? 0.5f : 1.0f) * at(sharp, cx + dx, cy + dy);
            expected /= 4;
            int got = at(filtered, cx, cy);
            // Both runs store whole bytes, so the average of the rounded values can differ a
            // little from the rounded average.
            EXPECT_NEAR(got, expected, 2) << "luxel " << cx << " " << cy;
            compared++;
            // Counts luxels that changed clearly; on evenly lit floor the filter gives nearly the
            // same value, which alone would not show that it ran.
            blurred += abs(got - at(sharp, cx, cy)) > 10;
        }
    EXPECT_GT(compared, 100);
    EXPECT_GT(blurred, 4) << "the shadow's edges soften";
}

// Luxels whose centres lie under the pillar and the walls are nudged half a luxel into the room; with -dark
// they are marked unusable at once, so more of them are.
TEST_F(LightRun, NudgesRescueLuxelsAtWallsUnlessDark)
{
    Compile("dark", FloorMap("\"light\" \"80\"\n"), {"-threads", "2"});
    // Indexed by the dark flag: entry 0 is the normal run, entry 1 the one with -dark.
    int occluded[2] = {0, 0}, mapped[2] = {0, 0};
    for (bool dark : {false, true})
    {
        MapLightmapsHere("dark.bsp", 1, 1, dark);
        for (int n = 0; n < numRawLightmaps; n++)
            for (int i = 0; i < rawLightmaps[n].sw * rawLightmaps[n].sh; i++)
            {
                // A luxel holds a cluster number from 0 up or a negative mark. Unmapped ones carry
                // a mark of their own and enter neither count.
                occluded[dark] += rawLightmaps[n].superClusters[i] == CLUSTER_OCCLUDED;
                mapped[dark] += rawLightmaps[n].superClusters[i] >= 0;
            }
        FreeSurfaceLightmaps();
    }
    // The luxels that the nudge would have saved move from one count to the other, so both must
    // change. The last check makes sure that -dark still leaves usable luxels.
    EXPECT_GT(occluded[1], occluded[0]);
    EXPECT_LT(mapped[1], mapped[0]);
    EXPECT_GT(mapped[1], 0);
}

} // namespace
