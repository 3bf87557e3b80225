// Shade calculations on tess: noise tables against the generator's formula, waves, deforms,
// lighting generators, fog coordinates and texture-coordinate modifiers.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/engine/core/cvar_test_env.h"
#include "tests/engine/renderer/back/tess_fixture.h"

#include "engine/renderer/back/tess.h"
#include "engine/renderer/front/ref_services.h"
#include "engine/renderer/shared/lookup_tables.h"

#include <cmath>
#include <cstring>

// Runs one shade calculation at a time on the global tess batch and checks the arrays it leaves.
// The geometry tests keep one order: set up the shader, open the batch with RB_StartTessBatch,
// fill vertexes by AddTriangle or by hand, then calculate. Light, view and fog come from the
// rb_shade global and time from tess.shaderTime, so a test sets those it depends on.
// Texture-coordinate functions write to an array passed in. Expected values are worked from the
// lookup tables or from small numbers.
TEST_F(TessTest, NoiseTablesFollowTheSeededGenerator)
{
    uint32_t x = 1001;
    auto draw = [&x]
    {
        x = x * 214013u + 2531011u;
        return (int)((x >> 16) & 0x7FFF);
    };
    for (int i = 0; i < 256; i++)
    {
        // The value is drawn before the permutation, two draws per entry; the other order would
        // shift the whole sequence. Values span -1 to 1, and permutations are truncated to 0 to
        // 255.
        float value = (float)draw() / 32767 * 2.0f - 1.0f;
        int perm = (int)((float)draw() / 32767 * 255);
        ASSERT_FLOAT_EQ(rb_noise.values[i], value) << i;
        ASSERT_EQ(rb_noise.perm[i], perm) << i;
    }
    EXPECT_EQ(rb_noise.perm[0], 147);
    // Whole coordinates read one table value; halfway blends two.
    float a =
        rb_noise
            .values[rb_noise.perm
                        [(0 + rb_noise.perm[(0 + rb_noise.perm[(0 + rb_noise.perm[0]) & 255]) & 255]) & 255]];
    EXPECT_FLOAT_EQ(R_Noise4(0, 0, 0, 0), a);
    // The first coordinate is added last, so stepping it from 0 to 1 changes just the outermost
    // sum; & 255 wraps each sum into the table.
    float b =
        rb_noise
            .values[rb_noise.perm
                        [(1 + rb_noise.perm[(0 + rb_noise.perm[(0 + rb_noise.perm[0]) & 255]) & 255]) & 255]];
    EXPECT_FLOAT_EQ(R_Noise4(0.5f, 0, 0, 0), (a + b) / 2);
}

TEST_F(TessTest, WavesReadTheirTablesAtTheNearestStep)
{
    tess.shader = &shader;
    tess.shaderTime = 0;
    wave_form_t wave = {GF_SIN, 1, 2, 0.25f, 0};
    // Phase 0.25 of 1024 steps is entry 256, near the sine's peak: about 1 × 2 + 1 = 3, which the
    // clamped form cuts to 1. The table entry is compared because it is not exactly 1.
    EXPECT_FLOAT_EQ(R_WaveValue(&wave), r_tables.sine[256] * 2 + 1);
    EXPECT_FLOAT_EQ(R_WaveValueClamped(&wave), 1);
    wave = {GF_SQUARE, 0, 1, 0, 1};
    tess.shaderTime = 0.75f;
    // 0.75 s at one cycle a second is three quarters through the period, in the square's low half.
    EXPECT_FLOAT_EQ(R_WaveValue(&wave), -1);
    wave.func = GF_NOISE;
    // Noise has no table to look up; the error names the shader, which is why tess.shader is set
    // above.
    EXPECT_EQ(CoreTest_ErrorText(1, [&] { R_WaveValue(&wave); }),
              "TableForFunc called with invalid function '6' in shader 'test/shader'\n");
}

TEST_F(TessTest, WaveDeformWithoutFrequencyMovesEveryVertexAlike)
{
    shader.numDeforms = 1;
    shader.deforms[0].kind = DEFORM_WAVE;
    shader.deforms[0].wave = {GF_SIN, 1, 4, 0.25f, 0};
    // With a frequency of 0 the spread must be ignored; otherwise each vertex's position would
    // shift its phase.
    shader.deforms[0].spread = 0.1f;
    RB_StartTessBatch(&shader, 0);
    AddTriangle();
    for (int i = 0; i < 3; i++)
        tess.normal[i][2] = 1;
    RB_DeformGeometry();
    for (int i = 0; i < 3; i++)
        EXPECT_FLOAT_EQ(tess.xyz[i][2], r_tables.sine[256] * 4 + 1);
}

TEST_F(TessTest, TexCoordModifiersByTheirEdgeCases)
{
    RB_StartTessBatch(&shader, 0);
    AddTriangle();
    tess_tex_pair_t st[3] = {{0, 0}, {1, 0}, {0.5f, 0.5f}};

    tess.shaderTime = 1; // rotate 90 degrees a second: index -256, sn -1, cs 0
    tess_tex_pair_t rotated[3];
    memcpy(rotated, st, sizeof(st));
    RB_RotateTexCoords(90, rotated);
    // s' = t and t' = 1 - s, to the precision of a table whose period closes at 1023
    EXPECT_NEAR(rotated[1][0], 0, 1e-4);
    EXPECT_NEAR(rotated[1][1], 0, 1e-4);
    EXPECT_NEAR(rotated[0][1], 1, 1e-4);
    EXPECT_NEAR(rotated[2][0], 0.5f, 1e-4);

    tess.shaderTime = 3;
    tess_tex_pair_t scrolled[3];
    memcpy(scrolled, st, sizeof(st));
    const float speed[2] = {0.5f, 0};
    RB_ScrollTexCoords(speed, scrolled);
    // 3 s × 0.5 = 1.5, and the whole part is dropped.
    EXPECT_FLOAT_EQ(scrolled[0][0], 0.5f);
    EXPECT_FLOAT_EQ(scrolled[1][1], 0);

    tess.shaderTime = 0;
    wave_form_t wave = {GF_SIN, 2, 0, 0, 0}; // a stretch of 2 halves the coordinates about the centre
    tess_tex_pair_t stretched[3];
    memcpy(stretched, st, sizeof(st));
    RB_StretchTexCoords(&wave, stretched);
    // s' = s / 2 + 0.25: 0 gives 0.25, 1 gives 0.75 and the centre stays at 0.5.
    EXPECT_FLOAT_EQ(stretched[0][0], 0.25f);
    EXPECT_FLOAT_EQ(stretched[1][0], 0.75f);
    EXPECT_FLOAT_EQ(stretched[2][1], 0.5f);
}

TEST_F(TessTest, DiffuseLightClampsAndGivesAmbientToBackFaces)
{
    RB_StartTessBatch(&shader, 0);
    AddTriangle();
    const float normals[3][3] = {{0, 0, 1}, {0, 0, -1}, {0, 0.6f, 0.8f}};
    for (int i = 0; i < 3; i++)
        memcpy(tess.normal[i], normals[i], sizeof(normals[i]));
    rb_shade_entity_t &ent = rb_shade.entity;
    const float dir[3] = {0, 0, 1}, ambient[3] = {20, 40, 60}, directed[3] = {300, 100, 10};
    memcpy(ent.lightDir, dir, sizeof(dir));
    memcpy(ent.ambientLight, ambient, sizeof(ambient));
    memcpy(ent.directedLight, directed, sizeof(directed));
    // Alpha 77 differs from the 255 that lit vertexes get, so it shows that a vertex facing away
    // copies the packed bytes whole.
    const uint8_t packed[4] = {20, 40, 60, 77};
    memcpy(ent.ambientLightBytes, packed, 4);
    RB_DiffuseColors(tess.svars.colors);
    EXPECT_EQ(tess.svars.colors[0][0], 255); // 320 clamps
    EXPECT_EQ(tess.svars.colors[0][1], 140);
    EXPECT_EQ(tess.svars.colors[0][3], 255);
    EXPECT_EQ(0, memcmp(tess.svars.colors[1], packed, 4)); // alpha included
    EXPECT_EQ(tess.svars.colors[2][2], 68);                // 60 + 0.8 × 10
}

TEST_F(TessTest, SpecularIsZeroWhenTheReflectionPointsAway)
{
    RB_StartTessBatch(&shader, 0);
    AddTriangle();
    // The light is up and at -x, +y; the viewer straight below a floor facing up sees nothing.
    for (int i = 0; i < 3; i++)
        tess.normal[i][2] = 1;
    const float below[3] = {0, 0, -500};
    memcpy(rb_shade.orient.viewOrigin, below, sizeof(below));
    RB_SpecularAlphas(tess.svars.colors);
    EXPECT_EQ(tess.svars.colors[0][3], 0);
    // Seen along the mirror direction of the light it is bright.
    const float mirror[3] = {960, -1980, 96};
    // The light is the calculation's own fixed point, as the test sets none; its mirror direction
    // over a +z normal negates x and y and keeps z.
    memcpy(rb_shade.orient.viewOrigin, mirror, sizeof(mirror));
    RB_SpecularAlphas(tess.svars.colors);
    EXPECT_GT(tess.svars.colors[0][3], 250);
}

TEST_F(TessTest, TextDeformDrawsOneGlyphQuadPerCharacter)
{
    shader.numDeforms = 1;
    shader.deforms[0].kind = DEFORM_TEXT0;
    rb_shade.text[0] = "A B";
    RB_StartTessBatch(&shader, 0);
    // A 16 × 8 quad facing -y, in the plane y = 0.
    const float corners[4][3] = {{-8, 0, 4}, {8, 0, 4}, {8, 0, -4}, {-8, 0, -4}};
    for (int i = 0; i < 4; i++)
    {
        memcpy(tess.xyz[i], corners[i], sizeof(corners[i]));
        tess.normal[i][1] = -1;
    }
    tess.numVertexes = 4;
    const int32_t quad[6] = {0, 1, 3, 3, 1, 2};
    memcpy(tess.indexes, quad, sizeof(quad));
    tess.numIndexes = 6;
    RB_DeformGeometry();
    // The glyph quads replace the original one: 2 letters × 4 vertexes here, and × 6 indexes
    // below.
    ASSERT_EQ(tess.numVertexes, 8); // the blank adds no quad
    ASSERT_EQ(tess.numIndexes, 12);
    // width = (0,-1,0) × (0,0,-1) = (1,0,0), × -0.75 h with h = 4: (-3,0,0); origin + 2 width.
    float centreA = (tess.xyz[0][0] + tess.xyz[2][0]) / 2, centreB = (tess.xyz[4][0] + tess.xyz[6][0]) / 2;
    // Each character steps by -2 width, which is +6 in x: A at -6, the blank at 0, B at 6.
    EXPECT_FLOAT_EQ(centreA, -6);
    EXPECT_FLOAT_EQ(centreB, 6);
    // The font is a 16 × 16 grid indexed by character code: 65 = 4 × 16 + 1 is column 1, row 4.
    EXPECT_FLOAT_EQ(tess.texCoords[0][0][0], (65 & 15) / 16.0f);
    EXPECT_FLOAT_EQ(tess.texCoords[0][0][1], (65 >> 4) / 16.0f);
    EXPECT_FLOAT_EQ(tess.texCoords[4][0][0], (66 & 15) / 16.0f);
    EXPECT_EQ(tess.vertexColors[5][3], 255);
}

TEST_F(TessTest, AutospriteWithAnOddCountWarnsAndRebuildsTheWholeQuad)
{
    shader.numDeforms = 1;
    shader.deforms[0].kind = DEFORM_AUTOSPRITE;
    RB_StartTessBatch(&shader, 0);
    const float corners[4][3] = {{10, 2, 2}, {10, -2, 2}, {10, -2, -2}, {10, 2, -2}};
    for (int i = 0; i < 4; i++)
        memcpy(tess.xyz[i], corners[i], sizeof(corners[i]));
    // Neither 6 vertexes nor 7 indexes make whole quads of 4 and 6, so both warnings appear and
    // just the first quad is rebuilt.
    tess.numVertexes = 6;
    tess.numIndexes = 7;
    const float axes[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    memcpy(rb_shade.viewAxis, axes, sizeof(axes));
    print_capture_t capture;
    RB_DeformGeometry();
    std::string text = capture.Text();
    EXPECT_NE(text.find("Autosprite shader test/shader had odd vertex count"), std::string::npos);
    EXPECT_NE(text.find("Autosprite shader test/shader had odd index count"), std::string::npos);
    ASSERT_EQ(tess.numVertexes, 4);
    // Centre to corner is sqrt(2² + 2²) = 2.83; × 0.707 gives the half side of about 2. The quad
    // spans view axes 1 and 2, so x stays 10.
    float radius = sqrtf(8) * 0.707f;
    EXPECT_NEAR(tess.xyz[0][1], radius, 1e-5);
    EXPECT_NEAR(tess.xyz[0][2], radius, 1e-5);
    EXPECT_FLOAT_EQ(tess.xyz[0][0], 10);
}

TEST_F(TessTest, FogCoordinatesOfAVertexAboveTheSurfaceSeenFromBelow)
{
    RB_StartTessBatch(&shader, 1);
    AddTriangle();
    rb_shade.numFogs = 2;
    rb_fog_t &fog = rb_shade.fogs[1];
    fog.tcScale = 1.0f / 8;
    fog.hasSurface = 1;
    const float surface[4] = {0, 0, 1, 100}; // the fog's top at z = 100
    memcpy(fog.surface, surface, sizeof(surface));
    const float axes[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    memcpy(rb_shade.orient.axis, axes, sizeof(axes));
    memcpy(rb_shade.viewAxis, axes, sizeof(axes));
    rb_shade.orient.viewOrigin[2] = 150; // eyeT = 150 - 100 = 50: not outside
    tess.xyz[0][2] = 120;
    tess.xyz[1][2] = 50;
    tess_tex_pair_t st[3];
    RB_FogTexCoords(st);
    // With eyeT at or above 0 there are just two results here: t = 20 is past the plane and gives
    // 31/32, t = -50 gives 1/32.
    EXPECT_FLOAT_EQ(st[0][1], 31.0f / 32);
    EXPECT_FLOAT_EQ(st[1][1], 1.0f / 32);
    // eyeT below 0 (outside) and a vertex past the plane: the cut formula.
    rb_shade.orient.viewOrigin[2] = 60; // eyeT = -40
    RB_FogTexCoords(st);
    float t = 20;
    // 20 / (20 + 40) is the share of the sight line beyond the plane: 1/32 + 30/32 × 1/3 = 11/32.
    EXPECT_FLOAT_EQ(st[0][1], 1.0f / 32 + 30.0f / 32 * t / (t + 40));
    EXPECT_FLOAT_EQ(st[1][1], 1.0f / 32);
}
