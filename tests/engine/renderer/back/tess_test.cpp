// The tessellation buffer and the stage iterators over the recording GL: batches and their
// flush, strips, animated images, the dynamic-light clip table and texture-coordinate stops.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/engine/core/cvar_test_env.h"
#include "tests/engine/support/fake_gl.h"
#include "tests/engine/renderer/back/tess_fixture.h"

#include "engine/core/cvar.h"
#include "engine/renderer/back/back_state.h"
#include "engine/renderer/back/kgl.h"
#include "engine/renderer/back/tess.h"
#include "engine/renderer/front/images.h"
#include "engine/renderer/front/render_globals.h"

#include <algorithm>
#include <cstring>

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// Drives the tessellation buffer by hand: a test starts a batch, adds a triangle or raw arrays,
// runs RB_EndSurface or a single helper, then reads tess, the back-end counters or the calls
// recorded in fake_gl. Batch tests plug in the counting iterator, while the light and one-pass
// tests run the generic one. The strip test collects its output in the vector below, because the
// element callback is a plain function without a context argument.
static std::vector<int> tessTest_elements;
static void TessTest_Element(int i)
{
    tessTest_elements.push_back(i);
}

TEST_F(TessTest, StripsJoinTrianglesThatShareTheirLastEdge)
{
    struct strip_case_t
    {
        std::vector<int32_t> indexes;
        std::vector<int> elements;
        int strips;
    };
    // A strip goes on when the next triangle repeats an edge in the order the strip expects, which
    // flips with each triangle. After 0 1 2 the next must start 2 1, and after 2 1 3 it must start
    // 2 3, so each continuation emits a single new element. The empty list must not open a glBegin
    // at all.
    const strip_case_t cases[] = {
        {{0, 1, 2, 2, 1, 3}, {0, 1, 2, 3}, 1},
        {{0, 1, 2, 2, 1, 3, 2, 3, 4}, {0, 1, 2, 3, 4}, 1},
        {{0, 1, 2, 3, 4, 5}, {0, 1, 2, 3, 4, 5}, 2},
        {{0, 1, 2, 1, 2, 3}, {0, 1, 2, 1, 2, 3}, 2}, // wrong winding starts again
        {{}, {}, 0},
    };
    for (const strip_case_t &c : cases)
    {
        tessTest_elements.clear();
        fake_gl.calls.clear();
        R_DrawTriangleStrips((int)c.indexes.size(), c.indexes.data(), TessTest_Element);
        EXPECT_EQ(tessTest_elements, c.elements);
        EXPECT_EQ(std::count(fake_gl.calls.begin(), fake_gl.calls.end(), "glBegin"), c.strips);
        EXPECT_EQ(std::count(fake_gl.calls.begin(), fake_gl.calls.end(), "glEnd"), c.strips);
    }
}

TEST_F(TessTest, AnimatedBundlesPickTheFrameOfTheShaderTime)
{
    stage_texture_t bundle = {};
    bundle.numImageAnimations = 4;
    bundle.imageAnimationSpeed = 2;
    EXPECT_EQ(R_BundleAnimationFrame(&bundle, 1.3f), 2); // 2662.4 -> 2662 >> 10
    EXPECT_EQ(R_BundleAnimationFrame(&bundle, 2.0f), 0); // frame 4 wraps
    // At speed 2, time -5 is frame -10, and the C++ remainder by 4 would be -2, an index before
    // the array. Negative frames therefore have to come out as 0.
    EXPECT_EQ(R_BundleAnimationFrame(&bundle, -5.0f), 0);
    bundle.numImageAnimations = 1;
    EXPECT_EQ(R_BundleAnimationFrame(&bundle, 1.3f), 0);
}

TEST_F(TessTest, AnEmptyBatchDrawsAndLogsNothing)
{
    shader.stageIterator = TessFixture_CountingIterator;
    RB_StartTessBatch(&shader, 0);
    RB_EndSurface();
    EXPECT_EQ(tessFixture_iteratorRuns, 0);
    // SetUp cleared the call list, so even one GL call made for the empty batch fails here.
    EXPECT_TRUE(fake_gl.calls.empty());
}

TEST_F(TessTest, BatchesTakeTheRemapAndTheClampedTime)
{
    render_shader_t target = shader;
    // The offset and the clamp are read from the remap target: 10 - 1 = 9, cut to 2. The original
    // shader has both at zero and would give 10.
    target.clampTime = 2;
    target.timeOffset = 1;
    shader.remappedShader = &target;
    rb_shade.floatTime = 10;
    RB_StartTessBatch(&shader, 3);
    EXPECT_EQ(tess.shader, &target);
    EXPECT_EQ(tess.fogNum, 3);
    EXPECT_FLOAT_EQ(tess.shaderTime, 2);
    // A clampTime of 0 means no limit, so 10 - 1 = 9 comes through uncut.
    target.clampTime = 0;
    RB_StartTessBatch(&shader, 0);
    EXPECT_FLOAT_EQ(tess.shaderTime, 9);
}

TEST_F(TessTest, DebugSortSkipsLaterShadersWithoutEmptyingTheBatch)
{
    shader.stageIterator = TessFixture_CountingIterator;
    // SS_BLEND0 sorts after 3, so the first RB_EndSurface returns without running the iterator and
    // keeps the three indexes. Once the cvar is 0, the same batch is drawn and emptied.
    shader.sort = SS_BLEND0;
    Cvar_ForceSet("r_debugSort", "3");
    RB_StartTessBatch(&shader, 0);
    AddTriangle();
    RB_EndSurface();
    EXPECT_EQ(tessFixture_iteratorRuns, 0);
    EXPECT_EQ(tess.numIndexes, 3);
    Cvar_ForceSet("r_debugSort", "0");
    RB_EndSurface();
    EXPECT_EQ(tessFixture_iteratorRuns, 1);
    EXPECT_EQ(tess.numIndexes, 0);
}

TEST_F(TessTest, SentinelsRaiseTheLimitErrors)
{
    shader.stageIterator = TessFixture_CountingIterator;
    RB_StartTessBatch(&shader, 0);
    AddTriangle();
    // The last slot of each array acts as a sentinel: a nonzero value there means that writing
    // reached the end. Setting it directly spares the test from filling the whole batch.
    tess.indexes[SHADER_MAX_INDEXES - 1] = 7;
    EXPECT_EQ(CoreTest_ErrorText(1, [] { RB_EndSurface(); }), "RB_EndSurface() - SHADER_MAX_INDEXES hit");
    // Cleared so that the next error can come from the vertex sentinel alone.
    tess.indexes[SHADER_MAX_INDEXES - 1] = 0;
    tess.xyz[SHADER_MAX_VERTEXES - 1][0] = 1;
    EXPECT_EQ(CoreTest_ErrorText(1, [] { RB_EndSurface(); }), "RB_EndSurface() - SHADER_MAX_VERTEXES hit");
    tess.xyz[SHADER_MAX_VERTEXES - 1][0] = 0;
}

TEST_F(TessTest, DynamicLightClipBitsAndIntensity)
{
    struct clip_case_t
    {
        float d[3];
        float normal[3];
        uint8_t bits;
        float intensity;
    };
    // With backs off, a vertex whose normal points against d gets all six bits, 1 + 2 + 4 + 8 + 16
    // + 32 = 63, and no intensity.
    Cvar_ForceSet("r_dlightBacks", "0");
    const float r = 100;
    // Bits 1 and 2 mark x beyond the low and high side, 4 and 8 do so for y, 16 and 32 for z. The
    // box reaches less far sideways than along z: at radius 100, an x of 60 is outside, while a z
    // of 75 is inside and fades to 2 (100 - 75) / 100 = 0.5.
    const clip_case_t cases[] = {
        {{0, 0, 10}, {0, 0, -1}, 63, 0},   // the surface faces away from the light
        {{0, 0, 10}, {0, 0, 1}, 0, 1},     // near: full intensity
        {{0, 0, 50}, {0, 0, 1}, 0, 1},     // exactly half the radius: 2 (r - r/2) / r
        {{0, 0, 75}, {0, 0, 1}, 0, 0.5f},  // falls off linearly
        {{0, 0, 120}, {0, 0, 1}, 16, 0},   // above the light's box
        {{0, 0, -120}, {0, 0, -1}, 32, 0}, // below
        {{-60, 70, 0}, {0, 0, 1}, 1 | 8, 1}, {{60, -70, 0}, {0, 0, 1}, 2 | 4, 1},
    };
    for (const clip_case_t &c : cases)
    {
        // Starts at a value that no case expects, so a call that leaves it unwritten fails even
        // where 0 is right.
        float intensity = -1;
        EXPECT_EQ(RB_DlightVertexClip(c.d, c.normal, r, &intensity), c.bits) << c.d[0] << " " << c.d[2];
        EXPECT_FLOAT_EQ(intensity, c.intensity) << c.d[0] << " " << c.d[2];
    }
    Cvar_ForceSet("r_dlightBacks", "1");
    float intensity;
    const float d[3] = {0, 0, 10}, away[3] = {0, 0, -1};
    // The same back-facing vertex as in the first case, which now gets no clip bits.
    EXPECT_EQ(RB_DlightVertexClip(d, away, r, &intensity), 0);
}

TEST_F(TessTest, ALightBehindEveryCornerDrawsNoTriangle)
{
    shader.stageIterator = RB_StageIteratorGeneric;
    RB_StartTessBatch(&shader, 0);
    AddTriangle();
    for (int i = 0; i < 3; i++)
        tess.normal[i][2] = 1;
    rb_shade.numDlights = 2;
    rb_shade.dlights[0] = {{0, 0, -10}, {1, 1, 1}, 100, {0, 0, -10}, 0}; // under the surface
    rb_shade.dlights[1] = {{0, 0, 10}, {1, 0, 0}, 100, {0, 0, 10}, 1};
    // One bit per light, so 1 selects light 0 only. It lies 10 below the corners while their
    // normals point up, so all three share the back-facing bits and the triangle is dropped. The
    // vertexes are still counted, because clipping has to visit them first.
    tess.dlightBits = 1;
    Cvar_ForceSet("r_primitives", "2");
    Cvar_ForceSet("r_dlightBacks", "0");
    RB_EndSurface();
    EXPECT_EQ(backEnd.pc.dlightIndexes, 0);
    EXPECT_EQ(backEnd.pc.dlightVertexes, 3);

    RB_StartTessBatch(&shader, 0);
    AddTriangle();
    for (int i = 0; i < 3; i++)
        tess.normal[i][2] = 1;
    // Selects light 1, which lies above the surface. The corners share no clip bit now, so all
    // three indexes are drawn.
    tess.dlightBits = 2;
    fake_gl.calls.clear();
    RB_EndSurface();
    EXPECT_EQ(backEnd.pc.dlightIndexes, 3);
    // One draw for the stage, one for the additive light.
    EXPECT_EQ(std::count(fake_gl.calls.begin(), fake_gl.calls.end(), "glDrawElements"), 2);
    // The light's last field is 1, which makes it additive: GL_ONE, GL_ONE.
    EXPECT_THAT(FakeGL_CallsStartingWith("glBlendFunc"), ElementsAre("glBlendFunc 0x1 0x1"));
    Cvar_ForceSet("r_primitives", "0");
}

TEST_F(TessTest, TexCoordGenerationStopsAtAnEmptyGenerator)
{
    RB_StartTessBatch(&shader, 0);
    AddTriangle();
    for (int i = 0; i < 3; i++)
    {
        tess.texCoords[i][0][0] = 0.25f * i;
        tess.texCoords[i][1][1] = 0.5f;
    }
    stage_def_t s = stage;
    s.bundles[1].tcGen = TCGEN_LIGHTMAP;
    // No generator in this test writes -7. Its survival shows that TCGEN_BAD in bundle 0 ends the
    // whole fill, not just the work on that bundle.
    tess.svars.texcoords[1][0][1] = -7;
    s.bundles[0].tcGen = TCGEN_BAD;
    RB_FillStageTexCoords(&s);
    EXPECT_EQ(tess.svars.texcoords[1][0][1], -7); // bundle 1 untouched
    s.bundles[0].tcGen = TCGEN_TEXTURE;
    RB_FillStageTexCoords(&s);
    // Vertex 2 has 0.25 × 2 = 0.5 in its first coordinate set; the lightmap generator below reads
    // the second set.
    EXPECT_EQ(tess.svars.texcoords[0][2][0], 0.5f);
    EXPECT_EQ(tess.svars.texcoords[1][0][1], 0.5f);
    tc_mod_t mods[1] = {};
    mods[0].kind = 42;
    s.bundles[0].texMods = mods;
    s.bundles[0].numTexMods = 1;
    EXPECT_EQ(CoreTest_ErrorText(1, [&] { RB_FillStageTexCoords(&s); }),
              "ERROR: unknown texmod '42' in shader 'test/shader'\n");
}

TEST_F(TessTest, StageColoursByGenerator)
{
    RB_StartTessBatch(&shader, 0);
    AddTriangle();
    for (int i = 0; i < 3; i++)
    {
        const uint8_t c[4] = {200, 100, 50, 128};
        memcpy(tess.vertexColors[i], c, 4);
    }
    struct colour_case_t
    {
        int rgbGen, alphaGen;
        uint8_t expected[4];
    };
    // AGEN_IDENTITY writes 255 after CGEN_EXACT_VERTEX but leaves the vertex alpha of 128 after
    // CGEN_VERTEX. The one-minus row subtracts from 255, giving 255 - 200 = 55 and 255 - 128 =
    // 127.
    const colour_case_t cases[] = {
        {CGEN_IDENTITY, AGEN_IDENTITY, {255, 255, 255, 255}},
        {CGEN_EXACT_VERTEX, AGEN_IDENTITY, {200, 100, 50, 255}},
        {CGEN_VERTEX, AGEN_IDENTITY, {200, 100, 50, 128}}, // identity light 1: alpha kept
        {CGEN_ONE_MINUS_VERTEX, AGEN_ONE_MINUS_VERTEX, {55, 155, 205, 127}},
        {CGEN_CONST, AGEN_CONST, {1, 2, 3, 4}},
        {CGEN_EXACT_VERTEX, AGEN_VERTEX, {200, 100, 50, 128}},
    };
    // The CGEN_VERTEX row holds only at this value.
    ASSERT_EQ(r_images.identityLight, 1.0f);
    for (const colour_case_t &c : cases)
    {
        stage_def_t s = stage;
        s.rgbGen = c.rgbGen;
        s.alphaGen = c.alphaGen;
        const uint8_t constant[4] = {1, 2, 3, 4};
        memcpy(s.constantColor, constant, 4);
        RB_FillStageColors(&s);
        EXPECT_THAT(std::vector<uint8_t>(tess.svars.colors[2], tess.svars.colors[2] + 4),
                    ElementsAreArray(c.expected))
            << c.rgbGen << " " << c.alphaGen;
    }
    Cvar_ForceSet("r_greyscale", "1");
    stage_def_t s = stage;
    s.rgbGen = CGEN_EXACT_VERTEX;
    RB_FillStageColors(&s);
    // The plain mean of the three channels, cut to a whole number: (200 + 100 + 50) / 3 = 116.67
    // becomes 116.
    EXPECT_EQ(tess.svars.colors[0][0], 116);
    EXPECT_EQ(tess.svars.colors[0][2], 116);
    Cvar_ForceSet("r_greyscale", "0");
}

TEST_F(TessTest, TheGenericIteratorSetsArraysOnceForOnePass)
{
    shader.stageIterator = RB_StageIteratorGeneric;
    shader.name[0] = 'x';
    RB_StartTessBatch(&shader, 0);
    AddTriangle();
    Cvar_ForceSet("r_primitives", "2");
    RB_EndSurface();
    // With no fog and no lights, the single stage is the only pass, so one colour array and one
    // draw suffice.
    EXPECT_EQ(std::count(fake_gl.calls.begin(), fake_gl.calls.end(), "glColorPointer"), 1);
    EXPECT_EQ(std::count(fake_gl.calls.begin(), fake_gl.calls.end(), "glDrawElements"), 1);
    Cvar_ForceSet("r_primitives", "9"); // nothing at all is drawn
    fake_gl.calls.clear();
    // The previous RB_EndSurface emptied the batch, so it needs a new triangle; otherwise nothing
    // would be drawn whatever r_primitives says.
    RB_StartTessBatch(&shader, 0);
    AddTriangle();
    RB_EndSurface();
    EXPECT_EQ(std::count(fake_gl.calls.begin(), fake_gl.calls.end(), "glDrawElements"), 0);
    EXPECT_EQ(std::count(fake_gl.calls.begin(), fake_gl.calls.end(), "glBegin"), 0);
    Cvar_ForceSet("r_primitives", "0");
}
