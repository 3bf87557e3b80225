// Shader script keywords: every compiler keyword and warning, stages, kept text and its MD5 names, parse
// errors.
#include <gtest/gtest.h>

#include <cmath>
#include <csetjmp>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "compiler/core/game_profile.h"
#include "compiler/core/output.h"
#include "compiler/core/shaders.h"
#include "compiler/core/shaders_local.h"
#include "compiler/core/vfs.h"
#include "tests/compiler/support/fatal_test.h"
#include "tests/compiler/support/shader_fixture.h"

namespace fs = std::filesystem;

namespace
{

using ShaderKeywords = ShaderScriptTest;

// Compares a vector component by component within 1e-5, since directions and colours come out of
// trigonometry and square roots. The do/while(0) makes the three checks one statement, so the
// macro can stand with a semicolon under an if. The vector argument is expanded three times, so
// pass an expression without side effects.
#define EXPECT_VEC3(v, x, y, z)                                                                              \
    do                                                                                                       \
    {                                                                                                        \
        EXPECT_NEAR((v)[0], (x), 1e-5);                                                                      \
        EXPECT_NEAR((v)[1], (y), 1e-5);                                                                      \
        EXPECT_NEAR((v)[2], (z), 1e-5);                                                                      \
    } while (0)

// One table entry: the script text to parse, the output it must give and a check on the resulting
// record.
struct keyword_row_t
{
    // May hold several keywords separated by line feeds. RunRows adds the final line feed and the
    // closing brace, so the text must not end the shader itself.
    const char *body;    // lines inside the shader's braces
    // Searched for as a substring of the output, so it need not be the whole of it. Null is the
    // stricter case: the word WARNING must not appear at all.
    const char *warning; // printed text expected, or null for none
    // Called for each row without a test for emptiness, and calling an empty std::function throws.
    // Rows that care only about the warning therefore pass a lambda with an empty body.
    std::function<void(const shader_info_t *)> check;
};

// Each row is one shader "textures/k<row>" in one script; its warning (or none) is checked from
// that shader's own parse.
void RunRows(ShaderScriptTest &fixture, const std::vector<keyword_row_t> &rows,
             const char *profile = "kravo3")
{
    // The profile must be chosen before the first row is parsed, because keywords are looked up in
    // it: "kr3map_material rock" is unknown under "kravo3" but sets surface flags under "vygv".
    game = GetGameProfile(profile);
    for (size_t i = 0; i < rows.size(); i++)
    {
        // The index makes shader and script names unique, so the lookup below finds this row's own
        // record. It also makes row order matter: the "implicitMap -" row is the fourteenth of its
        // table and expects an image called textures/k13.tga, so a row inserted before it changes
        // that expectation.
        std::string name = std::string("textures/k").append(std::to_string(i));
        SCOPED_TRACE(rows[i].body);
        std::string out = fixture.Parse(name + "\n{\n" + rows[i].body + "\n}\n",
                                        std::string("k").append(std::to_string(i)).append(".shader"));
        if (rows[i].warning)
            EXPECT_NE(out.find(rows[i].warning), std::string::npos) << out;
        else
            EXPECT_EQ(out.find("WARNING"), std::string::npos) << out;
        // Runs after the output check even when that failed, as the EXPECT macros don't return. A
        // row can so report a wrong message and a wrong field together.
        rows[i].check(ShaderScriptTest::Find(name.c_str()));
    }
}

TEST_F(ShaderKeywords, RecordDefaults)
{
    // Allocates a record without parsing anything, so these are the starting values that the
    // keyword rows build on. For example, a refused lightmap size leaves the 128 by 128 seen here.
    shader_info_t *si = AllocShaderInfo();
    EXPECT_EQ(si->contentFlags, 0x1); // "default": solid
    EXPECT_EQ(si->surfaceFlags, 0);
    EXPECT_EQ(si->compileFlags, static_cast<int>(C_SOLID));
    EXPECT_FLOAT_EQ(si->backsplashFraction, 0.05f);
    EXPECT_FLOAT_EQ(si->backsplashDistance, 23.0f);
    EXPECT_FLOAT_EQ(si->lightmapSampleOffset, 1.0f);
    EXPECT_FLOAT_EQ(si->bounceScale, 1.0f);
    EXPECT_FLOAT_EQ(si->vertexScale, 1.0f);
    EXPECT_EQ(si->vertexShadows, 1);
    EXPECT_EQ(si->lmCustomWidth, 128);
    EXPECT_EQ(si->lmCustomHeight, 128);
    // The texture matrix starts as identity so that the tcMod keywords have something to modify.
    // memcmp demands the exact float bytes, so even a negative zero would fail.
    const float identity[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    EXPECT_EQ(0, memcmp(si->mod, identity, sizeof(identity)));
    EXPECT_EQ(si->shadeAngleDegrees, 0.0f);
}

// Keywords shared with the engine, of which the compiler takes only what it needs. The last row
// covers those it passes over: they must neither warn nor alter the compile flags.
TEST_F(ShaderKeywords, EngineKeywordsTheCompilerReads)
{
    RunRows(
        *this,
        {
            {"surfaceparm nomarks", nullptr,
             [](const shader_info_t *si)
             {
                 // The surface flags hold just the parameter's bit, while the compile flags still
                 // have C_SOLID from the defaults: surfaceparm adds bits to the record and does
                 // not replace what is there.
                 EXPECT_EQ(si->surfaceFlags, 0x20);
                 EXPECT_EQ(si->compileFlags, static_cast<int>(C_SOLID | C_NOMARKS));
             }},
            {"surfaceparm bogus", "WARNING: Unknown surfaceparm: \"bogus\"\n", [](const shader_info_t *) {}},
            {"fogparms ( 0.5 0.5 0.5 ) 512\npolygonoffset", nullptr,
             [](const shader_info_t *si)
             {
                 EXPECT_EQ(si->fogParms, 1);
                 EXPECT_EQ(si->polygonOffset, 1);
             }},
            {"tessSize 64", nullptr, [](const shader_info_t *si) { EXPECT_EQ(si->subdivisions, 64.0f); }},
            {"kr3map_tessSize 32", nullptr,
             [](const shader_info_t *si) { EXPECT_EQ(si->subdivisions, 32.0f); }},
            {"cull none", nullptr, [](const shader_info_t *si) { EXPECT_EQ(si->twoSided, 1); }},
            {"cull Disable", nullptr, [](const shader_info_t *si) { EXPECT_EQ(si->twoSided, 1); }},
            {"cull twosided", nullptr, [](const shader_info_t *si) { EXPECT_EQ(si->twoSided, 1); }},
            {"cull back", nullptr, [](const shader_info_t *si) { EXPECT_EQ(si->twoSided, 0); }},
            {"deformVertexes autoSprite2", nullptr,
             [](const shader_info_t *si)
             {
                 // One autosprite deform sets several fields at once, clipping and T-junction
                 // exemptions among them. The detail bits are tested through a mask because the
                 // default solid bits remain beside them.
                 EXPECT_EQ(si->autosprite, 1);
                 EXPECT_EQ(si->noClip, 1);
                 EXPECT_EQ(si->notjunc, 1);
                 EXPECT_EQ(si->contentFlags & 0x8000000, 0x8000000); // detail
                 EXPECT_EQ(si->compileFlags & C_DETAIL, C_DETAIL);
             }},
            {"deformVertexes move 0 0 4 sin 1 2 0.5\ndeformVertexes move 2 0 0 square 0 1 0", nullptr,
             [](const shader_info_t *si)
             {
                 // Each move adds its vector times the wave's base to mins, and times base plus
                 // amplitude to maxs. The first line gives z from 4*1 = 4 to 4*(1+2) = 12, the
                 // second x from 2*0 = 0 to 2*(0+1) = 2. The ranges are summed, not merged as
                 // boxes, or the lower z would drop to 0.
                 EXPECT_VEC3(si->mins, 0, 0, 4);
                 EXPECT_VEC3(si->maxs, 2, 0, 12);
                 EXPECT_EQ(si->autosprite, 0);
             }},
            {"light 1", nullptr,
             [](const shader_info_t *si) { EXPECT_STREQ(si->flareShader, "flareshader"); }},
            {"damageShader textures/hurt 100", nullptr,
             [](const shader_info_t *si) { EXPECT_STREQ(si->damageShader, "textures/hurt"); }},
            {"implicitMap -", nullptr,
             [](const shader_info_t *si)
             {
                 // A dash stands for the shader's own name with .tga added, here row 13's name.
                 EXPECT_EQ(si->implicitMap, IM_OPAQUE);
                 EXPECT_STREQ(si->implicitImagePath, "textures/k13.tga");
             }},
            {"implicitMask textures/m.tga", nullptr,
             [](const shader_info_t *si)
             {
                 EXPECT_EQ(si->implicitMap, IM_MASKED);
                 EXPECT_STREQ(si->implicitImagePath, "textures/m.tga");
             }},
            {"implicitBlend textures/b", nullptr,
             [](const shader_info_t *si)
             {
                 EXPECT_EQ(si->implicitMap, IM_BLEND);
                 // An explicit path is stored as written. No extension is added here, unlike in
                 // the image keywords of the next row.
                 EXPECT_STREQ(si->implicitImagePath, "textures/b");
             }},
            {"ker_editorImage textures/e\nkr3map_normalImage textures/n.png\nkr3map_lightImage textures/l",
             nullptr,
             [](const shader_info_t *si)
             {
                 // A path with no extension gets .tga, while one that has its own, such as .png,
                 // keeps it.
                 EXPECT_STREQ(si->editorImagePath, "textures/e.tga");
                 EXPECT_STREQ(si->normalImagePath, "textures/n.png");
                 EXPECT_STREQ(si->lightImagePath, "textures/l.tga");
             }},
            {"skyParms env/dusk 512 -", nullptr,
             [](const shader_info_t *si)
             {
                 // The sky's light image is derived from the base name plus "_up.tga". The next
                 // row shows that a light image already named by the script is not overwritten by
                 // this.
                 EXPECT_STREQ(si->skyParmsImageBase, "env/dusk");
                 EXPECT_STREQ(si->lightImagePath, "env/dusk_up.tga");
             }},
            {"kr3map_lightImage textures/own\nskyParms env/dusk 512 -", nullptr,
             [](const shader_info_t *si) { EXPECT_STREQ(si->lightImagePath, "textures/own.tga"); }},
            {"skyParms full 512 -", nullptr,
             [](const shader_info_t *si)
             {
                 // "full" is a placeholder and not an image base, so both strings stay empty and
                 // no path such as full_up.tga is made up.
                 EXPECT_STREQ(si->skyParmsImageBase, "");
                 EXPECT_STREQ(si->lightImagePath, "");
             }},
            {"nopicmip\nsort opaque 1 2\nkr3map_madeUp 5", nullptr,
             [](const shader_info_t *si)
             {
                 EXPECT_EQ(si->compileFlags, static_cast<int>(C_SOLID)); // ignored
             }},
        });
}

TEST_F(ShaderKeywords, Suns)
{
    RunRows(*this,
            {
                {"sun 1 1 1 100 0 90", nullptr,
                 [](const shader_info_t *si)
                 {
                     // ASSERT returns from the lambda only, so a missing sun ends this row's check
                     // without stopping the rows after it.
                     ASSERT_NE(si->sun, nullptr);
                     // The last two values are compass angle and elevation in degrees. An
                     // elevation of 90 points straight up whatever the angle is.
                     EXPECT_VEC3(si->sun->direction, 0, 0, 1);
                     // The colour is scaled to unit length: 1 1 1 has length 1.73205, so each part
                     // becomes 0.57735. This differs from kr3map_lightRGB, which divides by the
                     // largest part.
                     EXPECT_VEC3(si->sun->color, 0.57735f, 0.57735f, 0.57735f);
                     EXPECT_EQ(si->sun->photons, 100.0f);
                     EXPECT_EQ(si->sun->numSamples, 1);
                     EXPECT_EQ(si->sun->deviance, 0.0f);
                     // Giving a shader a sun also marks it as sky, in the compile flags and in the
                     // surface flags, with no surfaceparm in the script.
                     EXPECT_EQ(si->compileFlags & C_SKY, C_SKY);
                     EXPECT_EQ(si->surfaceFlags & 0x4, 0x4);
                 }},
                {"kr3map_lightStyle 3\nkr3map_lightmapFilterRadius 0 7\nkr3map_sunExt 0 2 0 50 90 0 3 16\n"
                 "kr3map_sun 1 0 0 10 180 45 9 9",
                 nullptr,
                 [](const shader_info_t *si)
                 {
                     // The newest sun is at the head; only the extended form reads deviance and samples.
                     const sun_spec_t *second = si->sun, *first = second->next;
                     ASSERT_NE(first, nullptr);
                     // Angle 90 at elevation 0 gives (cos 90, sin 90, 0) = (0, 1, 0). The colour 0
                     // 2 0 is again brought to length 1.
                     EXPECT_VEC3(first->direction, 0, 1, 0);
                     EXPECT_VEC3(first->color, 0, 1, 0);
                     // The script states deviance in degrees and the record keeps radians: 3
                     // degrees is about 0.05236.
                     EXPECT_NEAR(first->deviance, 3 * 3.1415927f / 180, 1e-6);
                     EXPECT_EQ(first->numSamples, 16);
                     // The sun takes the style and the filter radius from keywords of its own
                     // shader. Of the two radii in "0 7" it is the second that reaches the light,
                     // not the lightmap's own.
                     EXPECT_EQ(first->style, 3);
                     EXPECT_EQ(first->filterRadius, 7.0f);
                     // Angle 180 at elevation 45: x is cos 180 * cos 45 = -0.7071 and z is sin 45
                     // = 0.7071.
                     EXPECT_VEC3(second->direction, -0.70710677f, 0, 0.70710677f);
                     EXPECT_EQ(second->deviance, 0.0f);
                     EXPECT_EQ(second->numSamples, 1);
                     EXPECT_EQ(second->next, first);
                 }},
            });
}

// Besides plain storage, the rows cover limits and shared fields. A light style of 300 becomes 255
// and -5 becomes 0; a lightmap brightness of -1 leaves 1; kr3map_lightmapGamma writes the same
// field as kr3map_lightmapBrightness.
TEST_F(ShaderKeywords, CompilerKeywords)
{
    RunRows(
        *this,
        {
            {"kr3map_surfacemodel models/rock.md3 64 0.5 1 2 0 360 1\nkr3map_surfacemodel models/b.md3 1 1 1 "
             "1 1 1 0",
             nullptr,
             [](const shader_info_t *si)
             {
                 // New models go in at the head, as suns do, so the script's second line is met
                 // first. Colour modifiers are kept the other way round, in script order.
                 const surface_model_t *m = si->surfaceModel;
                 ASSERT_NE(m, nullptr);
                 EXPECT_STREQ(m->model, "models/b.md3");
                 EXPECT_EQ(m->oriented, 0);
                 m = m->next;
                 ASSERT_NE(m, nullptr);
                 EXPECT_STREQ(m->model, "models/rock.md3");
                 EXPECT_EQ(m->density, 64.0f);
                 EXPECT_EQ(m->odds, 0.5f);
                 EXPECT_EQ(m->minScale, 1.0f);
                 EXPECT_EQ(m->maxScale, 2.0f);
                 EXPECT_EQ(m->minAngle, 0.0f);
                 EXPECT_EQ(m->maxAngle, 360.0f);
                 EXPECT_EQ(m->oriented, 1);
             }},
            {"kr3map_foliage models/grass.md3 1.5 32 0.25 1", nullptr,
             [](const shader_info_t *si)
             {
                 ASSERT_NE(si->foliage, nullptr);
                 EXPECT_STREQ(si->foliage->model, "models/grass.md3");
                 EXPECT_EQ(si->foliage->scale, 1.5f);
                 EXPECT_EQ(si->foliage->density, 32.0f);
                 EXPECT_EQ(si->foliage->odds, 0.25f);
                 EXPECT_EQ(si->foliage->inverseAlpha, 1);
             }},
            {"kr3map_bounce 2", nullptr, [](const shader_info_t *si) { EXPECT_EQ(si->bounceScale, 2.0f); }},
            {"kr3map_bounceScale 0.5", nullptr,
             [](const shader_info_t *si) { EXPECT_EQ(si->bounceScale, 0.5f); }},
            {"kr3map_skyLight -5 1", nullptr,
             [](const shader_info_t *si)
             {
                 // Both values have a floor: an intensity of -5 becomes 0 and one iteration
                 // becomes 2. The row after this one shows values above the floors going through
                 // unchanged.
                 EXPECT_EQ(si->skyLightValue, 0.0f);
                 EXPECT_EQ(si->skyLightIterations, 2);
             }},
            {"kr3map_skyLight 300 4", nullptr,
             [](const shader_info_t *si)
             {
                 EXPECT_EQ(si->skyLightValue, 300.0f);
                 EXPECT_EQ(si->skyLightIterations, 4);
             }},
            {"kr3map_surfacelight 1000", nullptr,
             [](const shader_info_t *si) { EXPECT_EQ(si->value, 1000.0f); }},
            {"kr3map_lightStyle 300", nullptr,
             [](const shader_info_t *si) { EXPECT_EQ(si->lightStyle, 255); }},
            {"kr3map_lightStyle -5", nullptr, [](const shader_info_t *si) { EXPECT_EQ(si->lightStyle, 0); }},
            {"kr3map_lightRGB 2 1 0", nullptr,
             [](const shader_info_t *si) { EXPECT_VEC3(si->color, 1, 0.5f, 0); }},
            {"kr3map_lightSubdivide 128", nullptr,
             [](const shader_info_t *si) { EXPECT_EQ(si->lightSubdivide, 128.0f); }},
            {"kr3map_backsplash 10 16", nullptr,
             [](const shader_info_t *si)
             {
                 // The script gives a percentage and the record holds a fraction, so 10 becomes
                 // 0.1. That has no exact float form, hence the tolerant comparison; the distance
                 // is stored as it is and compared exactly.
                 EXPECT_FLOAT_EQ(si->backsplashFraction, 0.1f);
                 EXPECT_EQ(si->backsplashDistance, 16.0f);
             }},
            {"kr3map_lightmapSampleSize 8\nkr3map_lightmapSampleOffset 2.5\nkr3map_lightmapFilterRadius 1 2",
             nullptr,
             [](const shader_info_t *si)
             {
                 EXPECT_EQ(si->lightmapSampleSize, 8);
                 EXPECT_EQ(si->lightmapSampleOffset, 2.5f);
                 // The first radius belongs to the lightmap and the second to light cast by the
                 // surface. Distinct values show that the two are not swapped.
                 EXPECT_EQ(si->lmFilterRadius, 1.0f);
                 EXPECT_EQ(si->lightFilterRadius, 2.0f);
             }},
            {"kr3map_lightmapAxis z", nullptr,
             [](const shader_info_t *si) { EXPECT_VEC3(si->lightmapAxis, 0, 0, 1); }},
            {"kr3map_lightmapAxis Y", nullptr,
             [](const shader_info_t *si) { EXPECT_VEC3(si->lightmapAxis, 0, 1, 0); }},
            {"kr3map_lightmapAxis w", "WARNING: Unknown value for lightmap axis: w\n",
             [](const shader_info_t *si) { EXPECT_VEC3(si->lightmapAxis, 0, 0, 0); }},
            {"kr3map_lightmapSize 100 128", "WARNING: Non power-of-two lightmap size specified (100, 128)\n",
             [](const shader_info_t *si)
             {
                 // 100 is not a power of two, so it is refused with a warning and the width keeps
                 // its default of 128.
                 EXPECT_EQ(si->lmCustomWidth, 128);
                 EXPECT_EQ(si->lmCustomHeight, 128);
             }},
            {"kr3map_lightmapSize 256 64", nullptr,
             [](const shader_info_t *si)
             {
                 // Width and height need not be equal, as long as both are powers of two.
                 EXPECT_EQ(si->lmCustomWidth, 256);
                 EXPECT_EQ(si->lmCustomHeight, 64);
             }},
            {"kr3map_lightmapBrightness -1", nullptr,
             [](const shader_info_t *si) { EXPECT_EQ(si->lmBrightness, 1.0f); }},
            {"kr3map_lightmapGamma 2", nullptr,
             [](const shader_info_t *si) { EXPECT_EQ(si->lmBrightness, 2.0f); }},
            {"kr3map_vertexScale 0.5\nkr3map_noVertexLight", nullptr,
             [](const shader_info_t *si)
             {
                 EXPECT_EQ(si->vertexScale, 0.5f);
                 EXPECT_EQ(si->noVertexLight, 1);
             }},
            {"kr3map_flare flares/a\nkr3map_backShader textures/back\nkr3map_cloneShader textures/clone\n"
             "kr3map_remapShader textures/remap",
             nullptr,
             [](const shader_info_t *si)
             {
                 EXPECT_STREQ(si->flareShader, "flares/a");
                 EXPECT_STREQ(si->backShader, "textures/back");
                 EXPECT_STREQ(si->cloneShader, "textures/clone");
                 EXPECT_STREQ(si->remapShader, "textures/remap");
             }},
            {"kr3map_flareShader flares/b", nullptr,
             [](const shader_info_t *si) { EXPECT_STREQ(si->flareShader, "flares/b"); }},
            {"kr3map_offset -2\nkr3map_fur 3 1.5 0.2", nullptr,
             [](const shader_info_t *si)
             {
                 // A negative offset is kept, with no lower limit applied.
                 EXPECT_EQ(si->offset, -2.0f);
                 EXPECT_EQ(si->furNumLayers, 3);
                 EXPECT_EQ(si->furOffset, 1.5f);
                 EXPECT_EQ(si->furFade, 0.2f);
             }},
            {"kr3map_terrain", nullptr,
             [](const shader_info_t *si)
             {
                 // The single terrain keyword stands for a group of settings, including a shade
                 // angle of 179 degrees.
                 EXPECT_EQ(si->legacyTerrain, 1);
                 EXPECT_EQ(si->shadeAngleDegrees, 179.0f);
                 // With flags of 0 or 1, a sum of 5 means that all five were set. A failure shows
                 // how many are missing but not which.
                 EXPECT_EQ(si->noClip + si->notjunc + si->indexed + si->nonplanar + si->forceMeta, 5);
             }},
            {"kr3map_forceMeta\nkr3map_shadeAngle 45\nkr3map_textureSize 256 128", nullptr,
             [](const shader_info_t *si)
             {
                 EXPECT_EQ(si->forceMeta, 1);
                 EXPECT_EQ(si->shadeAngleDegrees, 45.0f);
                 EXPECT_EQ(si->shaderWidth, 256);
                 EXPECT_EQ(si->shaderHeight, 128);
             }},
            {"kr3map_tcGen vector ( 0.5 0 0 ) ( 0 0.25 1 )", nullptr,
             [](const shader_info_t *si)
             {
                 EXPECT_EQ(si->tcGen, 1);
                 // "vector" stores its two rows as given. Compare "ivector" below, which stores
                 // reciprocals.
                 EXPECT_VEC3(si->vecs[0], 0.5f, 0, 0);
                 EXPECT_VEC3(si->vecs[1], 0, 0.25f, 1);
             }},
            {"kr3map_tcGen ivector ( 64 0 0 ) ( 0 32 0 )", nullptr,
             [](const shader_info_t *si)
             {
                 EXPECT_EQ(si->tcGen, 1);
                 // Texture units per repeat are turned into repeats per unit: 1/64 = 0.015625 and
                 // 1/32 = 0.03125. Zero components must stay 0, as their reciprocal would be
                 // infinite.
                 EXPECT_VEC3(si->vecs[0], 0.015625f, 0, 0);
                 EXPECT_VEC3(si->vecs[1], 0, 0.03125f, 0);
             }},
            {"kr3map_tcGen spiral", "WARNING: Unknown kr3map_tcGen method: spiral\n",
             [](const shader_info_t *si)
             {
                 // An unknown method still leaves tcGen on, with both vectors at zero. Code that
                 // reads tcGen can't take it as proof that usable vectors were given.
                 EXPECT_EQ(si->tcGen, 1);
                 EXPECT_VEC3(si->vecs[0], 0, 0, 0);
             }},
            {"kr3map_tcMod translate 0.5 0.25\nkr3map_tcMod scale 2 3", nullptr,
             [](const shader_info_t *si)
             {
                 // Translation sits in the third column and scaling changes the diagonal only. The
                 // offset set first stays 0.5, 0.25 and is not scaled to 1, 0.75. These values are
                 // exact in binary, so comparing bytes works.
                 const float m[3][3] = {{2, 0, 0.5f}, {0, 3, 0.25f}, {0, 0, 1}};
                 EXPECT_EQ(0, memcmp(si->mod, m, sizeof(m)));
             }},
            {"kr3map_tcMod rotate 90\nkr3map_tcMod shift 1 0\nkr3map_tcMod offset 0 1", nullptr,
             [](const shader_info_t *si)
             {
                 // Rotating (1, 0) by 90 degrees gives (0, 1); shift then adds 1 to s and offset
                 // adds 1 to t, which makes (1, 2). Both words act as "translate" does. The
                 // tolerance is for the cosine of 90 degrees, which isn't exactly 0 in floats.
                 float st[2] = {1, 0}, out[2];
                 TransformTexCoord(si->mod, st, out);
                 EXPECT_NEAR(out[0], 1.0f, 1e-6);
                 EXPECT_NEAR(out[1], 2.0f, 1e-6);
             }},
            {"kr3map_tcMod stretch 1", "WARNING: Unknown kr3map_tcMod method: stretch\n",
             [](const shader_info_t *) {}},
            {"kr3map_fogDir ( 0 0 -2 )", nullptr,
             [](const shader_info_t *si) { EXPECT_VEC3(si->fogDir, 0, 0, -1); }},
            {"kr3map_globaltexture\nkr3map_nonplanar\nkr3map_noclip\nkr3map_notjunc\nkr3map_nofog\nkr3map_"
             "indexed\n"
             "kr3map_invert\nkr3map_lightmapMergable\nkr3map_noFast\nkr3map_patchShadows\nkr3map_splotchfix\n"
             "kr3map_forceSunlight\nkr3map_clipmodel\nKR3MAP_NOCLIP",
             nullptr,
             [](const shader_info_t *si)
             {
                 // Fourteen lines give thirteen flags, because the last line repeats noclip in
                 // capitals. Flags are set and not counted up, so the repeat leaves the sum at 13.
                 EXPECT_EQ(si->globalTexture + si->nonplanar + si->noClip + si->notjunc + si->noFog +
                               si->indexed + si->invert + si->lmMergable + si->noFast + si->patchShadows +
                               si->splotchFix + si->forceSunlight + si->clipModel,
                           13);
             }},
            {"kr3map_noVertexShadows", nullptr,
             [](const shader_info_t *si) { EXPECT_EQ(si->vertexShadows, 0); }},
            {"kr3map_noVertexShadows\nkr3map_vertexShadows", nullptr,
             [](const shader_info_t *si) { EXPECT_EQ(si->vertexShadows, 1); }},
            {"kr3map_inhibitRadius 4", nullptr,
             [](const shader_info_t *si) { EXPECT_EQ(si->inhibitRadius, 4.0f); }},
            {"kr3map_noshadow 6", nullptr,
             [](const shader_info_t *si) { EXPECT_EQ(si->inhibitRadius, 6.0f); }},
            {"kr3map_onlyVertexLighting", nullptr,
             [](const shader_info_t *si)
             {
                 // The keyword works through flags and has no field of its own checked here: two
                 // surface bits plus C_VERTEXLIT.
                 EXPECT_EQ(si->surfaceFlags, 0xc00);
                 EXPECT_EQ(si->compileFlags & C_VERTEXLIT, C_VERTEXLIT);
             }},
            {"kr3map_material rock", "WARNING: Unknown material \"rock\"\n", [](const shader_info_t *) {}},
            {"kr3map_styleMarker", nullptr, [](const shader_info_t *si) { EXPECT_EQ(si->styleMarker, 1); }},
            {"kr3map_styleMarker2", nullptr, [](const shader_info_t *si) { EXPECT_EQ(si->styleMarker, 2); }},
        });
}

TEST_F(ShaderKeywords, MaterialsOfAProfileThatHasThem)
{
    // The same script line that warns under "kravo3" must be silent here. The material occupies
    // the top twelve bits, where "rock" is 9 << 20 = 0x900000. The cast to unsigned keeps the
    // mask, which doesn't fit a positive int, free of sign trouble.
    RunRows(*this,
            {{"kr3map_material rock", nullptr,
              [](const shader_info_t *si)
              { EXPECT_EQ(static_cast<uint32_t>(si->surfaceFlags) & 0xfff00000, 0x900000u); }}},
            "vygv");
}

// The Mod and Gen spellings feed one list: rgbGen, colorGen and rgbMod give colour entries just as
// colorMod does, and alphaGen gives alpha entries like alphaMod.
TEST_F(ShaderKeywords, ColourModifiers)
{
    RunRows(
        *this,
        {
            {"kr3map_colorMod set ( 1 0 0 )\nkr3map_alphaMod scale 0.5\nkr3map_rgbGen dotProduct ( 0 0 1 )\n"
             "kr3map_alphaGen dotProduct2 ( 1 0 0 )\nkr3map_rgbMod volume\nkr3map_colorGen scale ( 1 2 3 )\n"
             "kr3map_alphaGen const 0.25\nkr3map_colorMod dotProduct2 ( 0 1 0 )\nkr3map_alphaMod dotProduct "
             "( 0 0 2 )",
             nullptr,
             [](const shader_info_t *si)
             {
                 // Parts that a modifier doesn't use are expected to be zero. A scalar form such
                 // as "scale 0.5" fills only the first.
                 struct expect_t
                 {
                     int type;
                     float a, b, c;
                 };
                 // "const" yields the same type as "set", and "volume" takes no values, so its
                 // data stays zero. The order must match the script lines, since the loop below
                 // walks both lists in step.
                 const expect_t expected[] = {
                     {CM_COLOR_SET, 1, 0, 0},
                     {CM_ALPHA_SCALE, 0.5f, 0, 0},
                     {CM_COLOR_DOT_PRODUCT, 0, 0, 1},
                     {CM_ALPHA_DOT_PRODUCT_2, 1, 0, 0},
                     {CM_VOLUME, 0, 0, 0},
                     {CM_COLOR_SCALE, 1, 2, 3},
                     {CM_ALPHA_SET, 0.25f, 0, 0},
                     {CM_COLOR_DOT_PRODUCT_2, 0, 1, 0},
                     {CM_ALPHA_DOT_PRODUCT, 0, 0, 2},
                 };
                 const color_mod_t *cm = si->colorMod;
                 for (const expect_t &e : expected) // appended at the tail, in script order
                 {
                     ASSERT_NE(cm, nullptr);
                     EXPECT_EQ(cm->type, e.type);
                     EXPECT_VEC3(cm->data, e.a, e.b, e.c);
                     cm = cm->next;
                 }
                 // After the nine expected entries the list must end, so a duplicated or stray
                 // entry fails here.
                 EXPECT_EQ(cm, nullptr);
             }},
            {"kr3map_colorMod twist 1", "WARNING: Unknown colorMod method: twist\n",
             [](const shader_info_t *si)
             {
                 // The entry is linked in before its method is known, so a misspelt method leaves
                 // one of type CM_NONE. Code that walks the list has to cope with such entries.
                 ASSERT_NE(si->colorMod, nullptr);
                 EXPECT_EQ(si->colorMod->type, CM_NONE);
             }},
        });
}

TEST_F(ShaderKeywords, StagesGiveTheLightImageFromTheFirstUsableMap)
{
    Parse("textures/s1\n{\n\t{\n\t\tmap $lightmap\n\t}\n\t{\n\t\tmap textures/x/y\n\t}\n\t{\n\t\tmap "
          "textures/z.jpg\n\t}\n}\n"
          "textures/s2\n{\n\t{\n\t\tanimMap 10 textures/anim1 textures/anim2\n\t}\n}\n"
          "textures/s3\n{\n\tker_editorImage textures/ed\n\t{\n\t\tmap textures/x/y\n\t}\n}\n"
          "textures/s4\n{\n\t{\n\t\tclampMap *white\n\t}\n}\n"
          "textures/s5\n{\n\tsurfaceparm nodraw\n}\n");
    // $lightmap is passed over, the next map supplies the path with .tga added, and the later
    // z.jpg doesn't replace it.
    EXPECT_STREQ(Find("textures/s1")->lightImagePath, "textures/x/y.tga");
    EXPECT_EQ(Find("textures/s1")->hasPasses, 1);
    // The number after animMap is not an image, so the path comes from the first frame that
    // follows it.
    EXPECT_STREQ(Find("textures/s2")->lightImagePath, "textures/anim1.tga");
    // An editor image is already named, so the stage's map is not taken up as light image. The
    // field stays empty here.
    EXPECT_STREQ(Find("textures/s3")->lightImagePath, "");
    // A name starting with an asterisk, like one starting with a dollar sign, is no image file and
    // gives no path.
    EXPECT_STREQ(Find("textures/s4")->lightImagePath, "");
    // Braces of the shader itself don't count as a pass. Only a nested stage sets hasPasses.
    EXPECT_EQ(Find("textures/s5")->hasPasses, 0);
}

TEST_F(ShaderKeywords, NamesLoseTheirSuffixAndExtensionAndALongNameIsCut)
{
    // 9 characters plus 70 make 79, which is well over the 63 that fit beside the terminating
    // zero.
    std::string longName = "textures/" + std::string(70, 'a');
    std::string out = Parse("textures/a:kr3map\n{\n}\ntextures/b.tga\n{\n}\n" + longName + "\n{\n}\n");
    EXPECT_STREQ(shaderInfo[0].shader, "textures/a");
    EXPECT_STREQ(shaderInfo[1].shader, "textures/b");
    EXPECT_EQ(strlen(shaderInfo[2].shader), static_cast<size_t>(MAX_SHADER_NAME - 1));
    // The message quotes the full name and not the cut one, so that the script's author can find
    // it.
    EXPECT_NE(out.find("WARNING: Shader name \"" + longName + "\" cut to 63 characters\n"),
              std::string::npos);
}

TEST_F(ShaderKeywords, AClosingBraceAfterAKeywordStillEndsTheShader)
{
    // Skipping the rest of a line after a keyword must not swallow the brace. If it did, the
    // second shader's text would be read as part of the first.
    Parse("textures/c1\n{\n\tsurfaceparm nomarks }\ntextures/c2\n{\n\tcull none\n}\n");
    ASSERT_EQ(numShaderInfo, 2);
    EXPECT_STREQ(shaderInfo[1].shader, "textures/c2");
    EXPECT_EQ(shaderInfo[1].twoSided, 1);
    // Shows that "cull none" landed in the second shader only, so the first had really ended.
    EXPECT_EQ(shaderInfo[0].twoSided, 0);
}

// A lone carriage return is no line end to the tokenizer, so stages can follow each other on one line.
TEST_F(ShaderKeywords, AStageClosingBraceEndsOnlyTheStage)
{
    // If the parser dropped the rest of the line after a stage's brace, the second stage and its
    // map would be lost. If it took that brace for the shader's end, "cull none" would be read
    // outside. The checks below cover both mistakes, with a carriage return in d1 and with plain
    // spaces in d2.
    Parse("textures/d1\n{\n\t{\n\t\tmap $lightmap\n\t}\r\t{\n\t\tmap textures/d/one\n\t}\n"
          "\tcull none\n}\n"
          "textures/d2\n{\n\t{ map $lightmap } { map textures/d/two } surfaceparm nodraw\n\tcull none\n}\n"
          "textures/d3\n{\n}\n");
    // A wrongly matched brace would change the number of shaders, and the lookups below rely on
    // the records being there.
    ASSERT_EQ(numShaderInfo, 3);
    EXPECT_STREQ(Find("textures/d1")->lightImagePath, "textures/d/one.tga");
    EXPECT_EQ(Find("textures/d1")->twoSided, 1);
    EXPECT_STREQ(Find("textures/d2")->lightImagePath, "textures/d/two.tga");
    EXPECT_EQ(Find("textures/d2")->twoSided, 1);
    EXPECT_STREQ(shaderInfo[2].shader, "textures/d3");
}

// Kept text: space on the same line, else a line feed and one tab per open brace; quotes and
// comments dropped; the name not kept. The digests were taken with md5sum on the exact bytes.
TEST_F(ShaderKeywords, KeptTextAndItsCustomNames)
{
    // The three scripts differ in layout on purpose: a has quotes, a trailing comment and nested
    // stages; b has its braces on the lines of other words; c has odd indentation and repeated
    // spaces.
    Parse("// golden shaders\n"
          "textures/gold/a\n"
          "{\n"
          "\tsurfaceparm nomarks // trailing\n"
          "\tkr3map_lightImage \"textures/gold/a_light\"\n"
          "\t{\n"
          "\t\tmap $lightmap\n"
          "\t\trgbGen identity\n"
          "\t}\n"
          "\t{\n"
          "\t\tmap textures/gold/a.tga\n"
          "\t\tblendFunc GL_DST_COLOR GL_ZERO\n"
          "\t}\n"
          "}\n"
          "textures/gold/b:kr3map { cull none\n"
          "\tkr3map_styleMarker }\n"
          "textures/gold/c\n"
          "{\n"
          "    kr3map_tcGen ivector ( 64 0 0 )   ( 0 32 0 )\n"
          "  kr3map_colorMod dotProduct ( 0 0 1 )\n"
          "}\n");
    struct golden_t
    {
        const char *name, *text, *custom;
    };
    // The text starts with a line feed and the brace even for b, whose brace follows the name on
    // the same line. In c the indents of four and two spaces each become one tab, and three spaces
    // between words become one. The custom name is a digest of these bytes, so any change in
    // spacing renames the shader.
    const golden_t golden[] = {
        {"textures/gold/a",
         "\n{\n\tsurfaceparm nomarks\n\tkr3map_lightImage textures/gold/a_light\n\t{\n\t\tmap "
         "$lightmap\n\t\trgbGen "
         "identity\n\t}\n\t{\n\t\tmap textures/gold/a.tga\n\t\tblendFunc GL_DST_COLOR GL_ZERO\n\t}\n}\n",
         "gold/BA8F7E1237E23B5405364AA3C43CBEF8"},
        {"textures/gold/b", "\n{ cull none\n\tkr3map_styleMarker }\n",
         "gold/AD8CF9737B4218E5B29C91A01C091E75"},
        {"textures/gold/c",
         "\n{\n\tkr3map_tcGen ivector ( 64 0 0 ) ( 0 32 0 )\n\tkr3map_colorMod dotProduct ( 0 0 1 )\n}\n",
         "gold/D4593F9353441273E8C23FFDC8473BC4"},
    };
    for (const golden_t &g : golden)
    {
        const shader_info_t *si = Find(g.name);
        // The text is handed to the digest next, so a null must end the test here.
        ASSERT_NE(si->shaderText, nullptr) << g.name;
        EXPECT_STREQ(si->shaderText, g.text);
        // The buffer has the size of a shader name. "gold/" plus 32 hexadecimal digits needs 37
        // characters and the terminating zero, which fits.
        char name[MAX_SHADER_NAME];
        CustomShaderName("gold", si->shaderText, name);
        EXPECT_STREQ(name, g.custom);
    }
}

TEST_F(ShaderKeywords, BaseShaderIsCopiedDeeply)
{
    // The base comes first in the script and has one entry in each list. The derived shader then
    // adds to both lists and replaces a string, so anything shared between the two records would
    // show up as a change in the base.
    Parse("textures/base\n{\n\tsurfaceparm nomarks\n\tkr3map_colorMod scale ( 0.5 0.5 0.5 )\n"
          "\tkr3map_sun 1 1 1 10 0 45\n\tkr3map_backShader textures/back\n\tkr3map_textureSize 32 32\n}\n"
          "textures/derived\n{\n\tkr3map_baseShader textures/base\n\tkr3map_colorMod set ( 1 1 1 )\n"
          "\tkr3map_backShader textures/other\n\tkr3map_sun 0 1 0 5 0 0\n}\n");
    shader_info_t *base = Find("textures/base");
    shader_info_t *derived = Find("textures/derived");
    EXPECT_EQ(derived->surfaceFlags, base->surfaceFlags);
    EXPECT_EQ(derived->shaderWidth, 0); // sizes and finishing are its own
    EXPECT_EQ(derived->finished, 0);
    EXPECT_EQ(base->finished, 1); // the lookup finished the base

    ASSERT_NE(base->colorMod, nullptr);
    EXPECT_EQ(base->colorMod->next, nullptr); // the derived shader's modifier is not the base's
    ASSERT_NE(derived->colorMod, nullptr);
    EXPECT_NE(derived->colorMod, base->colorMod);
    // The derived list holds a copy of the base's scale followed by its own set. As new modifiers
    // go on the tail, a shared first node would have made the base's list grow too.
    ASSERT_NE(derived->colorMod->next, nullptr);
    EXPECT_EQ(derived->colorMod->next->type, CM_COLOR_SET);

    // Replacing the derived string must leave the base's as it was, which a shared and overwritten
    // buffer would not.
    EXPECT_STREQ(base->backShader, "textures/back");
    EXPECT_STREQ(derived->backShader, "textures/other");
    ASSERT_NE(base->sun, nullptr);
    EXPECT_EQ(base->sun->next, nullptr);
    // Suns go in at the head, so the derived shader's own sun comes first and the copy of the
    // base's sun second. It must be equal in role but a different node.
    ASSERT_NE(derived->sun->next, nullptr);
    EXPECT_NE(derived->sun->next, base->sun);
    // Kept text is what the shader's own script says, so the base's text is not inherited.
    EXPECT_STRNE(derived->shaderText, base->shaderText);
}

TEST_F(ShaderKeywords, ShaderListsAreMergedAndEveryListedScriptParsed)
{
    fs::path second = root / "game";
    fs::create_directories(second / "scripts");
    // The temporary stream closes at the end of the statement, so the file is fully written before
    // the loader opens it. This list repeats "one" and adds "two", which the other list doesn't
    // name.
    std::ofstream(second / "scripts/shaderlist.txt") << "two\none\n";
    std::ofstream(second / "scripts/two.shader") << "textures/two\n{\n}\n";
    AddSearchDirectory(second.string().c_str());
    // Covers a name repeated within one list and a script that doesn't exist.
    Put("scripts/shaderlist.txt", "one one\nthree // missing script\n");
    Put("scripts/one.shader", "textures/one\n{\n}\n");
    Put("scripts/two.shader", "textures/two_first\n{\n}\n"); // the first match wins

    verbose = 1;
    testing::internal::CaptureStdout();
    LoadShaderScripts();
    std::string out = testing::internal::GetCapturedStdout();
    // Four mentions of existing scripts and one missing script come down to two shaders: repeats
    // are parsed once and the missing file is skipped. "two" is named only in the second
    // directory's list, yet its text comes from the first directory.
    ASSERT_EQ(numShaderInfo, 2);
    EXPECT_STREQ(shaderInfo[0].shader, "textures/one");
    EXPECT_STREQ(shaderInfo[1].shader, "textures/two_first");
    EXPECT_NE(out.find("        2 shaderInfo\n"), std::string::npos) << out;
}

// Counts matches, overlapping ones included, because the search resumes one character further on:
// "aa" occurs twice in "aaa".
size_t Occurrences(const std::string &text, const std::string &part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        n++;
    return n;
}

// For the light stage each keyword that neither the compiler nor the engine reads is reported once per
// script (at the default level); editor, engine and stage keywords are not.
TEST_F(ShaderKeywords, UnknownKeywordsAreReportedOncePerScriptWhenAsked)
{
    // The first unknown keyword occurs in both shaders and in two spellings, and must still give
    // one message. kr3map_fancywater looks like a compiler keyword but is a known one, whereas
    // kr3map_surfacelite is reported.
    const std::string script =
        "textures/a\n{\n"
        "othertool_surfacelight 300\n"
        "OtherTool_SurfaceLight 200\n" // the same keyword, whatever its case
        "sort opaque\nnopicmip\nentityMergable\nker_trans 0.5\nkr3map_fancywater 1 2 3 4\n"
        "{\nmap $lightmap\nblendFunc filter\n}\n"
        "}\n"
        "textures/b\n{\nothertool_surfacelight 100\nkr3map_surfacelite 100\n}\n";
    // A global switch, so it stays on for every parse until it is cleared below.
    warnUnknownShaderKeywords = true;
    // The same text under a second file name must be reported afresh, which shows that the memory
    // of reported keywords doesn't outlast a script.
    for (const char *file : {"one.shader", "two.shader"})
    {
        SCOPED_TRACE(file);
        std::string out = Parse(script, file);
        // The message names the shader where the keyword was first met, so textures/a although
        // textures/b uses it too.
        EXPECT_EQ(
            Occurrences(out, std::string("WARNING: unknown shader keyword \"othertool_surfacelight\" in "
                                         "scripts/") +
                                 file + " (shader textures/a first), ignored\n"),
            1u)
            << out;
        EXPECT_EQ(Occurrences(
                      out, std::string("WARNING: unknown shader keyword \"kr3map_surfacelite\" in scripts/") +
                               file + " (shader textures/b first), ignored\n"),
                  1u)
            << out;
        // Both expected messages are already counted, so a total of two means that none of the
        // other keywords was reported.
        EXPECT_EQ(Occurrences(out, "WARNING"), 2u) << out;
    }
    warnUnknownShaderKeywords = false; // the other stages read shaders for other things
    EXPECT_EQ(Parse(script, "three.shader").find("WARNING"), std::string::npos);
}

TEST_F(ShaderKeywords, CustomInfoParmsAddSurfaceParameters)
{
    // The first block defines content flags and the second surface flags. Values are hexadecimal
    // with or without the 0x, so "goo 20" is 0x20 and not twenty.
    Put("scripts/custinfoparms.txt", "// custom\n{\n\tslick 0x40000\n\tgoo 20\n}\n{\n\tsparkly 800\n}\n");
    Put("scripts/shaderlist.txt", "c\n");
    Put("scripts/c.shader", "textures/c\n{\n\tsurfaceparm goo\n\tsurfaceparm sparkly\n}\n");
    // Set before loading, as the custom parameters have to be in place when c.shader is parsed.
    // Otherwise goo and sparkly would be unknown and warn.
    useCustomInfoParms = true;
    testing::internal::CaptureStdout();
    LoadShaderScripts();
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.find("WARNING"), std::string::npos) << out;
    // Both blocks share one table: content entries at 0 and 1, the surface entry at 2. Each entry
    // fills one kind of flag.
    ASSERT_EQ(numCustSurfaceParms, 3);
    EXPECT_STREQ(custSurfaceParms[0].name, "slick");
    EXPECT_EQ(custSurfaceParms[0].contentFlags, 0x40000u);
    EXPECT_EQ(custSurfaceParms[2].surfaceFlags, 0x800u);
    EXPECT_EQ(custSurfaceParms[2].contentFlags, 0u);
    // goo's 0x20 is added to the default solid bit 0x1, just as a built-in parameter would be.
    EXPECT_EQ(Find("textures/c")->contentFlags, 0x1 | 0x20);
    EXPECT_EQ(Find("textures/c")->surfaceFlags, 0x800);

    // The section is opened but the text ends before its closing brace, which gives a warning and
    // not a fatal error.
    Put("scripts/custinfoparms.txt", "{\n\tslick 40000\n");
    testing::internal::CaptureStdout();
    LoadCustomInfoParms();
    out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("WARNING: Couldn't find valid custom contentsflag section\n"), std::string::npos)
        << out;
}

// Static storage lets the hook reach the jump target, since its only argument is a message.
jmp_buf fatalJump;
// Not a local, because an ordinary local changed between setjmp and longjmp has no defined value
// afterwards.
bool fatalSeen;

// Leaves the parser by a jump instead of returning to the point of failure. The jump runs no
// destructors, so what the parser had allocated at that moment must be reachable by other means.
void JumpOutOfFatal(const char *)
{
    fatalSeen = true;
    longjmp(fatalJump, 1);
}

// A script cut inside a keyword's values is fatal; taken by the hook harnesses use to go on, it
// leaves no half-read record allocated (the leak checker watches).
TEST_F(ShaderKeywords, AFatalValueLeavesNoRecordBehind)
{
    game = GetGameProfile("kravo3");
    // Each keyword stops short of its last values, and all four build a linked record: a sun, an
    // extended sun, a surface model and a foliage entry.
    const char *lines[] = {"kr3map_sun 1 1", "kr3map_sunExt 1 1 1", "kr3map_surfacemodel m 1",
                           "kr3map_foliage m 1"};
    // Stays installed for the whole loop and is removed at the end. Left in place, it would jump
    // into a function that has already returned.
    fatalErrorHook = JumpOutOfFatal;
    for (const char *line : lines)
    {
        SCOPED_TRACE(line);
        // No line feed and no closing brace follow, so the buffer ends while the keyword still
        // expects values. The string is built before setjmp and is therefore unaffected by the
        // jump.
        std::string text = std::string("textures/cut\n{\n\t") + line;
        fatalSeen = false;
        testing::internal::CaptureStdout();
        // setjmp returns 0 at first and the parse runs. The hook makes it return 1, which skips
        // the parse and goes on below. A parse that ends normally gets there too, but with
        // fatalSeen still false.
        if (setjmp(fatalJump) == 0)
            ParseShaderBuffer("cut.shader", text.data(), static_cast<int>(text.size()));
        // The text is not needed, but the capture has to be ended before the next pass starts
        // another.
        testing::internal::GetCapturedStdout();
        EXPECT_TRUE(fatalSeen);
        // Frees what the shader code still holds, so that only a record it lost track of remains
        // for the leak checker.
        ShutdownShaders();
    }
    fatalErrorHook = nullptr;
}

TEST_F(ShaderKeywords, ParseErrorsAreFatal)
{
    Put("scripts/a.shader", "textures/x\nsurfaceparm nomarks\n");
    EXPECT_FATAL(
        ParseShaderFile("scripts/a.shader"),
        "ParseShaderFile\\(\\): scripts/a\\.shader, line 2: \\{ not found!\nFound instead: surfaceparm\n"
        "Last known shader: textures/x");
    Put("scripts/b.shader", "textures/x\n{\n\tkr3map_fogDir 0 0 1\n}\n");
    EXPECT_FATAL(ParseShaderFile("scripts/b.shader"), "Parse1DMatrixAppend\\(\\): line 3: \\( not found!");
    Put("scripts/c.shader", "textures/x\n{\n\tkr3map_fogDir ( 0 0\n}\n");
    EXPECT_FATAL(ParseShaderFile("scripts/c.shader"), "Parse1DMatrixAppend\\(\\): line 3: Number not found!");
    // Three numbers are read, so the fourth is found where the closing bracket should be.
    Put("scripts/d.shader", "textures/x\n{\n\tkr3map_fogDir ( 0 0 1 2\n}\n");
    EXPECT_FATAL(ParseShaderFile("scripts/d.shader"), "Parse1DMatrixAppend\\(\\): line 3: \\) not found!");

    // One name more than the limit, s0 to s1024. None of these scripts is written to disk, so the
    // limit applies to names in the list and not to files found.
    std::string list;
    for (int i = 0; i <= MAX_SHADER_FILES; i++)
        list.append("s").append(std::to_string(i)).append("\n");
    Put("scripts/shaderlist.txt", list);
    EXPECT_FATAL(LoadShaderScripts(), "MAX_SHADER_FILES \\(1024\\) reached, trim your shaderlist\\.txt!");

    // The loop makes one more allocation than MAX_SHADER_INFO, so that the limit is passed
    // whatever number of records existed before.
    EXPECT_FATAL(
        {
            for (int i = 0; i <= MAX_SHADER_INFO; i++)
                AllocShaderInfo();
        },
        "MAX_SHADER_INFO exceeded\\. Remove some PK3 files or shader scripts from shaderlist\\.txt and try "
        "again\\.");
}

} // namespace
