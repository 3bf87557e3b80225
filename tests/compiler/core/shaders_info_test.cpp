// Shader info lookups, their images and colours, finishing, colour modifiers, texture matrices and the sample
// scripts.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "compiler/core/game_profile.h"
#include "compiler/core/images.h"
#include "compiler/core/output.h"
#include "compiler/core/shaders.h"
#include "compiler/core/vfs.h"
#include "tests/common/support/image_fixtures.h"
#include "tests/compiler/support/shader_fixture.h"

namespace
{

using ShaderInfo = ShaderScriptTest;

// Turns generated image bytes into the strings that the fixture stores as files. Most tests here
// store images, parse a script, and then ask for a shader by name, which finds its images and
// finishes the record. They compare the returned records, and sometimes the printed warnings, with
// values worked out by hand. Colour modifiers, texture matrices and custom shader names are tested
// directly on small inputs, without files.
std::string Bytes(const bytes_t &b)
{
    return std::string(b.begin(), b.end());
}

TEST_F(ShaderInfo, LookupsIgnoreCaseAndExtensionAndMakeDefaultRecords)
{
    Put("textures/base/wall.tga", Bytes(MakeTGA(2, 2, PatternRGBA(2, 2, true), 2, 24, false)));
    Parse("textures/base/wall\n{\n\tsurfaceparm nomarks\n}\n");

    // One capture covers all five lookups, so the checks below can tell which of them warned and
    // which stayed silent.
    testing::internal::CaptureStdout();
    shader_info_t *a = ShaderInfoForName("textures/base/wall.tga");
    shader_info_t *b = ShaderInfoForName("TEXTURES/BASE/WALL");
    shader_info_t *missing = ShaderInfoForName("textures/none/here");
    shader_info_t *empty = ShaderInfoForName("");
    shader_info_t *noshader = ShaderInfoForName("noshader");
    std::string out = testing::internal::GetCapturedStdout();

    EXPECT_EQ(a, b);
    // The lookup must return the record made by parsing the script, not add a second one.
    EXPECT_EQ(a, &shaderInfo[0]);
    EXPECT_EQ(a->finished, 1);
    EXPECT_EQ(a->shaderWidth, 2);
    EXPECT_STREQ(a->shaderImage->name, "textures/base/wall");

    EXPECT_STREQ(missing->shader, "textures/none/here");
    EXPECT_EQ(missing->compileFlags, static_cast<int>(C_SOLID));
    EXPECT_STREQ(missing->shaderImage->name, "*default");
    EXPECT_EQ(missing->shaderWidth, 64);
    EXPECT_STREQ(empty->shader, "missing");
    // A null name and an empty one share a single record, called "missing".
    EXPECT_EQ(ShaderInfoForName(nullptr), empty);
    EXPECT_NE(out.find("WARNING: Couldn't find image for shader textures/none/here\n"), std::string::npos)
        << out;
    EXPECT_NE(out.find("WARNING: Null or empty shader name\n"), std::string::npos);
    // The name noshader gets the default image like any unknown name, but without a warning.
    EXPECT_EQ(out.find("image for shader noshader"), std::string::npos);
    EXPECT_STREQ(noshader->shaderImage->name, "*default");

    // Once image warnings are off (the map's shader file is prepared), a missing image is silent.
    warnImage = false;
    testing::internal::CaptureStdout();
    // A name not used above, so the silence can't come from a record that was already complete.
    ShaderInfoForName("textures/none/either");
    out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.find("WARNING"), std::string::npos) << out;
}

TEST_F(ShaderInfo, ImagesAreFoundInOrderAndGiveTheColours)
{
    // 2 x 1: red and blue.
    bytes_t redBlue = {255, 0, 0, 255, 0, 0, 255, 255};
    bytes_t grey = {60, 60, 60, 255};
    Put("textures/ed.tga", Bytes(MakeTGA(2, 1, redBlue, 2, 32, false)));
    Put("textures/own.tga", Bytes(MakeTGA(1, 1, grey, 2, 32, false)));
    Put("textures/light.tga", Bytes(MakeTGA(1, 1, bytes_t{0, 200, 100, 255}, 2, 32, false)));
    Put("textures/nm.tga", Bytes(MakeTGA(1, 1, grey, 2, 32, false)));
    // Each shader leaves out something different: own names all three images, plain has only a
    // light image, rgb gives its light colour as numbers, and invisible is nodraw.
    Parse("textures/own\n{\n\tker_editorImage textures/ed\n\tkr3map_lightImage textures/light\n"
          "\tkr3map_normalImage textures/nm\n}\n"
          "textures/plain\n{\n\tkr3map_lightImage textures/own\n}\n"
          "textures/rgb\n{\n\tker_editorImage textures/ed\n\tkr3map_lightRGB 0 0 3\n}\n"
          "textures/invisible\n{\n\tsurfaceparm nodraw\n\tker_editorImage textures/ed\n}\n");

    // The line about the normal image is checked below and needs verbose output.
    verbose = 1;
    testing::internal::CaptureStdout();
    shader_info_t *own = ShaderInfoForName("textures/own");
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_STREQ(own->shaderImage->name, "textures/ed"); // the editor image first
    EXPECT_STREQ(own->lightImage->name, "textures/light");
    EXPECT_STREQ(own->normalImage->name, "textures/nm");
    EXPECT_NE(out.find("Shader textures/own has\n    NM textures/nm.tga\n"), std::string::npos) << out;
    EXPECT_NEAR(own->color[0], 0.0f, 1e-6);
    // The colour comes from the light image and is scaled so that its largest part is 1: (0, 200,
    // 100) becomes (0, 1, 0.5). The average colour keeps the unscaled 200.
    EXPECT_NEAR(own->color[1], 1.0f, 1e-6);
    EXPECT_NEAR(own->color[2], 0.5f, 1e-6);
    EXPECT_NEAR(own->averageColor[1], 200.0f, 1e-4);

    // No editor image and none of its own name: the light image serves as the shader image too.
    shader_info_t *plain = ShaderInfoForName("textures/plain");
    EXPECT_STREQ(plain->shaderImage->name, "textures/own");
    EXPECT_STREQ(plain->lightImage->name, "textures/own");
    EXPECT_NEAR(plain->averageColor[0], 60.0f, 1e-4);

    shader_info_t *rgb = ShaderInfoForName("textures/rgb");
    // Without a light image of its own, the shader uses its shader image as the light image.
    EXPECT_STREQ(rgb->lightImage->name, "textures/ed");
    // The given 0 0 3 is scaled by its largest part to 0 0 1.
    EXPECT_NEAR(rgb->color[2], 1.0f, 1e-6);
    EXPECT_NEAR(rgb->averageColor[2], 1.0f, 1e-6); // the given colour, not the image's

    shader_info_t *invisible = ShaderInfoForName("textures/invisible");
    // A nodraw shader gets the default image even though its editor image exists. The reference
    // count below confirms it, since this shader adds nothing to it.
    EXPECT_STREQ(invisible->shaderImage->name, "*default");
    EXPECT_NEAR(invisible->averageColor[0], 255.0f, 1e-4);
    EXPECT_EQ(ImageFind("textures/ed")->refCount, 3); // own, rgb as shader image, rgb as light image
}

TEST_F(ShaderInfo, FinishShaderFindsTheTexelNearestTheAverage)
{
    // Top row: black, white; bottom row: 200 grey, 10 grey. Average 116.25: 200 is nearest.
    bytes_t pixels = {0, 0, 0, 255, 255, 255, 255, 255, 200, 200, 200, 255, 10, 10, 10, 255};
    Put("textures/flat.tga", Bytes(MakeTGA(2, 2, pixels, 2, 32, true)));
    Put("textures/ter.tga", Bytes(MakeTGA(2, 2, pixels, 2, 32, false)));
    Parse("textures/flat\n{\n}\ntextures/ter\n{\n\tkr3map_terrain\n\tkr3map_textureSize 64 32\n}\n");
    shader_info_t *flat = ShaderInfoForName("textures/flat");
    // The grey 200 is 83.75 away from the average, and the next best, 10, is 106.25 away. It sits
    // in column 0 of row 1, and dividing by the size of 2 gives (0, 0.5).
    EXPECT_FLOAT_EQ(flat->stFlat[0], 0.0f);
    EXPECT_FLOAT_EQ(flat->stFlat[1], 0.5f);

    shader_info_t *ter = ShaderInfoForName("textures/ter");
    EXPECT_EQ(ter->shaderWidth, 64); // its own size is kept
    EXPECT_EQ(ter->tcGen, 1);
    // The terrain projection divides by half the texture size: 64 gives 1/32 and 32 gives 1/16.
    // The size from the script counts here, not the 2 x 2 of the image.
    EXPECT_FLOAT_EQ(ter->vecs[0][0], 1.0f / 32.0f);
    EXPECT_FLOAT_EQ(ter->vecs[1][1], 1.0f / 16.0f);
    EXPECT_EQ(ter->vecs[0][1], 0.0f);
}

// Colours are 100 + 40 * set + 10 * channel, so set 2, channel 1 holds 190. Neighbouring sets and
// channels differ, which exposes a modifier that touches the wrong one.
bsp_draw_vert_t Vertex(float nx, float ny, float nz)
{
    bsp_draw_vert_t v = {};
    v.normal[0] = nx;
    v.normal[1] = ny;
    v.normal[2] = nz;
    for (int set = 0; set < BSP_LIGHT_STYLES; set++)
        for (int c = 0; c < 4; c++)
            v.color[set][c] = static_cast<uint8_t>(100 + set * 40 + c * 10);
    return v;
}

TEST(ApplyVertexColorMods, EveryKindOnEveryColourSet)
{
    struct row_t
    {
        int type;
        float a, b, c;
        float normal[3];
        // Expected colour of set s, channel ch from its old value v.
        int (*expect)(int v, int ch);
    };
    // The dot product kinds multiply by the product of a, b, c and the normal. A negative product
    // clamps to 0, while the second forms square it, so -0.5 gives a quarter. Results are cut off,
    // not rounded: 110 / 4 is stored as 27. Setting alpha to 0.2 stores 0.2 * 255 = 51.
    const row_t rows[] = {
        {CM_ALPHA_SCALE, 0.5f, 0, 0, {0, 0, 1}, [](int v, int ch) { return ch == 3 ? v / 2 : v; }},
        {CM_COLOR_SET, 1, 0, 0, {0, 0, 1}, [](int v, int ch) { return ch == 0   ? 255
                                                                      : ch == 3 ? v
                                                                                : 0; }},
        {CM_ALPHA_SET, 0.2f, 0, 0, {0, 0, 1}, [](int v, int ch) { return ch == 3 ? 51 : v; }},
        {CM_COLOR_SCALE,
         2,
         0.5f,
         1,
         {0, 0, 1},
         [](int v, int ch) { return ch == 0   ? std::min(255, v * 2)
                                    : ch == 1 ? v / 2
                                              : v; }},
        {CM_COLOR_DOT_PRODUCT, 0, 0, 0.5f, {0, 0, 1}, [](int v, int ch) { return ch < 3 ? v / 2 : v; }},
        {CM_ALPHA_DOT_PRODUCT, 0, 0, -1, {0, 0, 1}, [](int v, int ch) { return ch == 3 ? 0 : v; }},
        {CM_COLOR_DOT_PRODUCT_2, 0, 0, -0.5f, {0, 0, 1}, [](int v, int ch) { return ch < 3 ? v / 4 : v; }},
        {CM_ALPHA_DOT_PRODUCT_2, 0.5f, 0, 0, {1, 0, 0}, [](int v, int ch) { return ch == 3 ? v / 4 : v; }},
        {CM_VOLUME, 0, 0, 0, {0, 0, 1}, [](int v, int) { return v; }},
        {CM_NONE, 9, 9, 9, {0, 0, 1}, [](int v, int) { return v; }},
    };
    for (const row_t &row : rows)
    {
        color_mod_t cm = {};
        cm.type = row.type;
        cm.data[0] = row.a;
        cm.data[1] = row.b;
        cm.data[2] = row.c;
        // Two equal vertices show that the whole array is processed, not just its first element.
        bsp_draw_vert_t verts[2] = {Vertex(row.normal[0], row.normal[1], row.normal[2]),
                                    Vertex(row.normal[0], row.normal[1], row.normal[2])};
        // The modifiers work in place, so the old colours must be saved first.
        const bsp_draw_vert_t before = verts[0];
        ApplyVertexColorMods(&cm, verts, 2);
        for (const bsp_draw_vert_t &v : verts)
            for (int set = 0; set < BSP_LIGHT_STYLES; set++)
                for (int ch = 0; ch < 4; ch++)
                    EXPECT_EQ(v.color[set][ch], row.expect(before.color[set][ch], ch))
                        << "kind " << row.type << " set " << set << " channel " << ch;
    }

    // A product that is not a number (an infinite scale times a zero colour) stores 0.
    color_mod_t huge = {};
    huge.type = CM_COLOR_DOT_PRODUCT_2;
    // Squaring 1e38 overflows a float to infinity. Infinity times the zero channel is not a number
    // and is stored as 0, while the next channel, 110, becomes infinite and clamps to 255.
    huge.data[2] = 1e38f;
    bsp_draw_vert_t dark = Vertex(0, 0, 1);
    dark.color[0][0] = 0;
    ApplyVertexColorMods(&huge, &dark, 1);
    EXPECT_EQ(dark.color[0][0], 0);
    EXPECT_EQ(dark.color[0][1], 255);

    // Modifiers apply in list order: set the colour, then halve it.
    color_mod_t half = {};
    half.type = CM_COLOR_SCALE;
    half.data[0] = half.data[1] = half.data[2] = 0.5f;
    color_mod_t set = {};
    set.type = CM_COLOR_SET;
    set.data[0] = set.data[1] = set.data[2] = 1.0f;
    // The order can be seen in the result: 255 halved is 127.5, stored as 127. Halving first and
    // setting afterwards would leave 255.
    set.next = &half;
    bsp_draw_vert_t v = Vertex(0, 0, 1);
    ApplyVertexColorMods(&set, &v, 1);
    EXPECT_EQ(v.color[2][1], 127);
}

TEST(TexMatrix, HelpersComposeAsRowMajorMatrices)
{
    float m[3][3];
    TexMatrixIdentity(m);
    TexMatrixScale(m, 2, 4);
    // The offset is added after the scale and is not scaled itself: 1 * 2 + 0.5 = 2.5 and 1 * 4 -
    // 1 = 3. The other order would give 3 and 0.
    TexMatrixTranslate(m, 0.5f, -1);
    float st[2] = {1, 1}, out[2];
    TransformTexCoord(m, st, out);
    EXPECT_FLOAT_EQ(out[0], 2.5f);
    EXPECT_FLOAT_EQ(out[1], 3.0f);

    TexMatrixIdentity(m);
    // The angle is in degrees, and a quarter turn takes (1, 0) to (0, 1). The checks allow a small
    // error because the cosine of 90 degrees doesn't come out as exactly 0 in floating point.
    TexMatrixRotate(m, 90);
    st[0] = 1;
    st[1] = 0;
    TransformTexCoord(m, st, out);
    EXPECT_NEAR(out[0], 0.0f, 1e-6);
    EXPECT_NEAR(out[1], 1.0f, 1e-6);
    EXPECT_FLOAT_EQ(m[0][1], -1.0f);

    const float a[3][3] = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}};
    const float b[3][3] = {{0, 1, 0}, {1, 0, 0}, {0, 0, 2}};
    float ab[3][3];
    TexMatrixMultiply(a, b, ab);
    // This is a times b: the first row is 1 * 0 + 2 * 1 + 3 * 0 = 2, then 1, then 3 * 2 = 6. The
    // product b times a would start with 4 5 6. Small whole numbers are exact in floats, so
    // comparing bytes works.
    const float expected[3][3] = {{2, 1, 6}, {5, 4, 12}, {8, 7, 18}};
    EXPECT_EQ(0, memcmp(ab, expected, sizeof(ab)));
}

TEST(CustomShaderName, MapNameSlashAndUpperCaseDigest)
{
    char name[MAX_SHADER_NAME];
    CustomShaderName("tower", "", name); // the digest of no bytes
    EXPECT_STREQ(name, "tower/D41D8CD98F00B204E9800998ECF8427E");
    // The digest is the MD5 of the text, written as 32 upper-case hex digits. With the map name
    // and slash that makes 38 characters here, plus the terminating zero.
    CustomShaderName("tower", "abc", name);
    EXPECT_STREQ(name, "tower/900150983CD24FB0D6963F7D28E17F72");
}

// The shipped sample content parses, and every one of its shaders finds its image.
TEST_F(ShaderInfo, BundledSampleScriptsParseWithoutWarnings)
{
    // Drops the search directories set up so far, so that scripts and images can come only from
    // the sample directory added next.
    ShutdownVFS();
    AddSearchDirectory(KR_SOURCE_DIR "/samples/base/kr3gv4");
    testing::internal::CaptureStdout();
    LoadShaderScripts();
    for (const char *name : {"textures/sample/floor", "textures/sample/wall", "textures/sample/ceiling"})
    {
        shader_info_t *si = ShaderInfoForName(name);
        EXPECT_STRNE(si->shaderImage->name, "*default") << name;
        EXPECT_NE(si->shaderText, nullptr);
    }
    std::string out = testing::internal::GetCapturedStdout();
    // Counted after the lookups on purpose: a name without a script would have added a default
    // record and raised the number above 3.
    EXPECT_EQ(numShaderInfo, 3);
    EXPECT_EQ(out.find("WARNING"), std::string::npos) << out;
    EXPECT_EQ(ShaderInfoForName("textures/sample/ceiling")->compileFlags & C_NOMARKS, C_NOMARKS);
    EXPECT_EQ(ShaderInfoForName("textures/sample/wall")->hasPasses, 1);
    EXPECT_STREQ(ShaderInfoForName("textures/sample/wall")->lightImagePath, "textures/sample/wall.tga");
}

} // namespace
