// The shader parser over the recording GL: script bodies to shader and stage fields, and
// the warnings and failures of broken ones.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/common/support/image_fixtures.h"
#include "tests/engine/support/fake_gl.h"
#include "tests/engine/support/renderer_fixture.h"

#include "engine/core/cvar.h"
#include "engine/renderer/back/back_state.h"
#include "engine/renderer/front/images.h"
#include "engine/renderer/front/shaders.h"

#include <functional>

using ::testing::HasSubstr;

// Feeds short script bodies to R_ParseShaderText and checks its return value, the text it printed
// and the fields it left in the global r_parse. SetUp puts small images in place and then
// registers the renderer, so map and animMap lines have something to find. Parse resets r_parse
// before each body, so a test can read the fields directly afterwards without seeing the previous
// body's state. One table holds the short cases; the tests after it cover lightmap index 0, the
// limit on tcMod stages and keywords of other tools.
class ShaderParseTest : public RendererTest
{
  protected:
    void SetUp() override
    {
        RendererTest::SetUp();
        // Written with 24 bits, this image has no alpha channel; the next one has 32 bits and
        // keeps it. The blend rows need both: blendfunc blend ends as plain depth writing on
        // textures/a but as source-alpha blending on textures/alpha.
        bytes_t opaque = MakeTGA(2, 2, PatternRGBA(2, 2, true), 2, 24, false);
        bytes_t alpha = MakeTGA(2, 2, PatternRGBA(2, 2), 2, 32, false);
        // Nine images are one more than an animMap stage keeps, so the animMap row can name a
        // ninth that exists and is still left out.
        for (const char *name : {"a", "b", "c", "d", "e", "f", "g", "h", "i"})
            Put(std::string("base/kr3gv4/textures/") + name + ".tga",
                std::string(opaque.begin(), opaque.end()));
        Put("base/kr3gv4/textures/alpha.tga", std::string(alpha.begin(), alpha.end()));
        Register();
    }
    // Parses a body for a shader of the name "test" with lightmap index; what it printed.
    bool Parse(const std::string &body, std::string *printed, int lightmapIndex = -1)
    {
        // Gives the shader the name that the warnings quote and drops the last body's results.
        // Without it, counts such as numDeforms and numTexMods could carry over between rows.
        R_ClearParseShader("test", lightmapIndex);
        print_capture_t capture;
        const char *cursor = body.c_str();
        // The capture starts after the reset and before this call, so the text handed back is the
        // parser's output alone.
        bool ok = R_ParseShaderText(&cursor);
        *printed = capture.Text();
        return ok;
    }
};

TEST_F(ShaderParseTest, BodiesToFields)
{
    // Both are references into the global, so the checks see whatever the latest Parse left. st is
    // stage 0 only; the table looks at no other stage.
    const render_shader_t &s = r_parse.shader;
    const stage_def_t &st = r_parse.stages[0];
    struct
    {
        const char *body;
        bool ok;
        // Also runs for bodies that fail, so a row can pin what a rejected line leaves behind, as
        // the short skyparms row does with isSky 0.
        std::function<void()> check;
        const char *warning; // "" for none
    } cases[] = {
        {"{ }", false, [] {}, ""}, // no stage, no sky, no fog: defaulted
        {"{ surfaceparm fog }", true, [&] { EXPECT_EQ(s.contentFlags, 0x40); }, ""},
        {"{ { map textures/a } }", true,
         [&]
         {
             // Without a blendfunc the state is depth writing and nothing else. In the rows below,
             // blendfunc add alone drops GLSB_DEPTH_WRITE, while an explicit depthwrite keeps it
             // whether it stands before or after the blend line.
             EXPECT_EQ(st.stateBits, (uint32_t)GLSB_DEPTH_WRITE);
             EXPECT_EQ(st.rgbGen, CGEN_IDENTITY);
             EXPECT_EQ(st.alphaGen, AGEN_SKIP);
             EXPECT_EQ(s.fromScript, 1);
         },
         ""},
        {"{ { map textures/a\n blendfunc GL_ONE GL_ZERO } }", true,
         [&] { EXPECT_EQ(st.stateBits, (uint32_t)GLSB_DEPTH_WRITE); }, ""},
        // blend on an image without alpha and no alphaGen: GL_ONE GL_ZERO, then no blending
        {"{ { map textures/a\n blendfunc blend } }", true,
         [&] { EXPECT_EQ(st.stateBits, (uint32_t)GLSB_DEPTH_WRITE); }, ""},
        {"{ { map textures/alpha\n blendfunc blend } }", true,
         [&] { EXPECT_EQ(st.stateBits, (uint32_t)(GLSB_SRC_SRC_ALPHA | GLSB_DST_ONE_MINUS_SRC_ALPHA)); }, ""},
        {"{ { map textures/a\n depthwrite\n blendfunc add } }", true,
         [&] { EXPECT_EQ(st.stateBits, (uint32_t)(GLSB_SRC_ONE | GLSB_DST_ONE | GLSB_DEPTH_WRITE)); }, ""},
        {"{ { map textures/a\n blendfunc add\n depthwrite } }", true,
         [&] { EXPECT_EQ(st.stateBits, (uint32_t)(GLSB_SRC_ONE | GLSB_DST_ONE | GLSB_DEPTH_WRITE)); }, ""},
        {"{ { map textures/a\n blendfunc add } }", true,
         [&] { EXPECT_EQ(st.stateBits, (uint32_t)(GLSB_SRC_ONE | GLSB_DST_ONE)); }, ""},
        {"{ { map textures/a\n alphaGen entity\n rgbGen vertex } }", true,
         [&]
         {
             // An alphaGen given by the script survives a later rgbGen vertex. Without one, rgbGen
             // vertex sets the alpha source as well, which the next row checks.
             EXPECT_EQ(st.alphaGen, AGEN_ENTITY);
             EXPECT_EQ(st.rgbGen, CGEN_VERTEX);
         },
         ""},
        {"{ { map textures/a\n rgbGen vertex } }", true, [&] { EXPECT_EQ(st.alphaGen, AGEN_VERTEX); }, ""},
        {"{ { animMap 5 textures/a textures/b textures/c textures/d textures/e textures/f textures/g "
         "textures/h textures/i\n }\n}",
         true,
         [&]
         {
             // Nine names follow the speed but eight images are kept, and the row's empty warning
             // means the ninth is dropped without a message.
             EXPECT_EQ(st.bundles[0].numImageAnimations, 8);
             EXPECT_FLOAT_EQ(st.bundles[0].imageAnimationSpeed, 5);
         },
         ""},
        {"{ deformVertexes bogus\n deformVertexes autosprite\n deformVertexes wave 0 sin 1 2 3 4\n "
         "deformVertexes autosprite2\n surfaceparm fog\n}",
         true,
         [&]
         {
             // Four deforms are asked for and three slots exist. The unknown one still uses up
             // slot 0, so autosprite2 is the one that meets the limit and causes the warning.
             EXPECT_EQ(s.numDeforms, 3);
             EXPECT_EQ(s.deforms[0].kind, DEFORM_NONE);
             EXPECT_EQ(s.deforms[1].kind, DEFORM_AUTOSPRITE);
             EXPECT_EQ(s.deforms[2].kind, DEFORM_WAVE);
             // The script's spread of 0 is replaced by 100. Of the four numbers after sin, the
             // last is the frequency.
             EXPECT_FLOAT_EQ(s.deforms[2].spread, 100);
             EXPECT_FLOAT_EQ(s.deforms[2].wave.frequency, 4);
         },
         "WARNING: MAX_SHADER_DEFORMS in 'test'\n"},
        {"{ skyparms env/box 0 -\n }", true,
         [&]
         {
             EXPECT_EQ(s.isSky, 1);
             // The cloud height of 0 in the script becomes 512, and the '-' given for the inner
             // box leaves its images null.
             EXPECT_FLOAT_EQ(s.cloudHeight, 512);
             EXPECT_EQ(s.outerBox[0], r_images.defaultImage); // no such box: the default image
             EXPECT_EQ(s.innerBox[0], nullptr);
         },
         ""},
        {"{ skyparms env/box\n }", false, [&] { EXPECT_EQ(s.isSky, 0); },
         "WARNING: 'skyParms' missing parameter in shader 'test'\n"},
        {"{ cull twosided\n sort additive\n nomipmaps\n kr3map_fancywater 1 2 3 4\n ker_editorimage x\n "
         "surfaceparm fog }",
         true,
         [&]
         {
             EXPECT_EQ(s.cullType, 2);
             EXPECT_FLOAT_EQ(s.sort, SS_ADDITIVE);
             // nomipmaps turns off picmip too, though the script has no nopicmip line.
             EXPECT_EQ(s.noPicMip, 1);
             EXPECT_EQ(s.waterKind, 1);
             // The slots do not follow the argument order: of 1 2 3 4, the second argument is in
             // slot 0 and the first in slot 3. The ker_editorimage line after it must pass without
             // a warning, unlike the unknown keywords further down.
             EXPECT_FLOAT_EQ(s.waterParms[0], 2);
             EXPECT_FLOAT_EQ(s.waterParms[3], 1);
         },
         ""},
        {"{ sort 7.5\n fogparms ( 1 0.5 0 ) 300 junk\n surfaceparm fog }", true,
         [&]
         {
             EXPECT_FLOAT_EQ(s.sort, 7.5f);
             EXPECT_FLOAT_EQ(s.fogColor[1], 0.5f);
             // The extra word after the distance is ignored without a message. The parentheses are
             // not optional: the next row leaves them out and the whole shader fails.
             EXPECT_FLOAT_EQ(s.depthForOpaque, 300);
         },
         ""},
        {"{ fogparms 1 0.5 0 300 }", false, [] {}, "WARNING: missing parenthesis in shader 'test'\n"},
        {"{ { map textures/a\n tcMod scroll 1 2\n tcMod rotate\n tcMod turb 1 2 3 4\n }\n}", true,
         [&]
         {
             // The failed rotate is counted, so turb lands in slot 2 and not in slot 1.
             EXPECT_EQ(st.bundles[0].numTexMods, 3);
             EXPECT_EQ(st.bundles[0].texMods[0].kind, TMOD_SCROLL);
             EXPECT_EQ(st.bundles[0].texMods[1].kind, TMOD_NONE); // a failed modifier keeps its slot
             EXPECT_EQ(st.bundles[0].texMods[2].kind, TMOD_TURBULENT);
         },
         "WARNING: missing tcMod rotate parms in shader 'test'\n"},
        {"{ { map textures/a\n rgbGen const ( 1 0.5 0 )\n alphaGen const 0.5\n alphaFunc GE128 } }", true,
         [&]
         {
             EXPECT_EQ(st.constantColor[0], 255);
             // 0.5 times 255 is 127.5, and the fraction is cut off instead of rounding up to 128.
             // Index 3 holds the value from alphaGen const.
             EXPECT_EQ(st.constantColor[1], 127);
             EXPECT_EQ(st.constantColor[3], 127);
             // alphaGen const keeps the alpha test on an image without alpha
             EXPECT_EQ(st.stateBits & GLSB_ALPHA_BITS, (uint32_t)GLSB_ALPHA_GE_HALF);
         },
         ""},
        // Numbers no byte can hold clamp; infinities read as 0.
        {"{ { map textures/a\n rgbGen const ( 1e30 -1e30 inf )\n } }", true,
         [&]
         {
             EXPECT_EQ(st.constantColor[0], 255);
             EXPECT_EQ(st.constantColor[1], 0);
             EXPECT_EQ(st.constantColor[2], 0);
         },
         ""},
        {"{ { map textures/a\n blendfunc GL_DST_ALPHA GL_BOGUS } }", true,
         [&] { EXPECT_EQ(st.stateBits, (uint32_t)(GLSB_SRC_ONE | GLSB_DST_ONE)); },
         "WARNING: unknown blend mode 'GL_BOGUS' in shader 'test', substituting GL_ONE\n"},
        {"{ { map $lightmap } }", true,
         [&]
         {
             // Parse uses lightmap index -1 here, so the white image takes the lightmap's place
             // while the bundle is still marked as one.
             EXPECT_EQ(st.bundles[0].isLightmap, 1);
             EXPECT_EQ(st.bundles[0].images[0], r_images.whiteImage);
         },
         ""},
        // A stage naming no image is finished without reading one.
        {"{ { blendfunc blend } }", true,
         [&] { EXPECT_EQ(st.stateBits, (uint32_t)(GLSB_SRC_SRC_ALPHA | GLSB_DST_ONE_MINUS_SRC_ALPHA)); }, ""},
        {"{ { map textures/missing } }", false, [] {},
         "WARNING: R_FindImageFile could not find 'textures/missing' in shader 'test'\n"},
        {"{ { map\n } }", false, [] {}, "WARNING: missing parameter for 'map' keyword in shader 'test'\n"},
        // Unknown keywords cost a warning and their line; a brace on that line still counts.
        {"{ { nonsense 1 2 } }", true, [] {}, "WARNING: unknown parameter 'nonsense' in shader 'test'\n"},
        {"{ nonsense }", false, [] {}, "WARNING: unknown general shader parameter 'nonsense' in 'test'\n"},
        {"{ { map textures/a }", false, [] {}, "WARNING: no concluding '}' in shader test\n"},
        {"{ { map textures/a", false, [] {}, "WARNING: no matching '}' found\n"},
        {"textures/a", false, [] {}, "WARNING: expecting '{', found 'textures/a' instead in shader 'test'\n"},
        {"{ { }\n{ }\n{ }\n{ }\n{ }\n{ }\n{ }\n{ }\n{ }\n}", false, [] {},
         "WARNING: too many stages in shader test\n"},
    };
    for (auto &c : cases)
    {
        std::string printed;
        bool ok = Parse(c.body, &printed);
        EXPECT_EQ(ok, c.ok) << c.body;
        c.check();
        // A row with an empty warning demands complete silence. A row with a text only needs it
        // somewhere in the output, so further messages do not fail it.
        if (c.warning[0])
        {
            EXPECT_THAT(printed, HasSubstr(c.warning)) << c.body;
        }
        else
        {
            EXPECT_EQ(printed, "") << c.body;
        }
    }
}

TEST_F(ShaderParseTest, LightmapStagesByIndexAndAFifthTcModIsADropError)
{
    std::string printed;
    // Asking for a $lightmap stage despite nolightmap costs only a warning: with index 0 the body
    // still parses.
    ASSERT_TRUE(Parse("{ surfaceparm nolightmap\n { map $lightmap } }", &printed, 0));
    EXPECT_THAT(printed,
                HasSubstr("WARNING: conflicting use of NOLIGHTMAP and a $LIGHTMAP stage in shader 'test'\n"));
    // Four modifiers fit, so the fifth scale raises the error. Unlike the faults in the table,
    // this one is not reported by returning false, so the call has to run inside
    // CoreTest_ErrorText, which hands back the message.
    EXPECT_EQ(
        CoreTest_ErrorText(1,
                           [&]
                           {
                               Parse("{ { map textures/a\n tcMod scale 1 1\n tcMod scale 1 1\n tcMod scale 1 "
                                     "1\n tcMod scale 1 1\n tcMod scale 1 1 } }",
                                     &printed);
                           }),
        "ERROR: too many tcMod stages in shader 'test'\n");
}

// Scripts written for other tools carry editor and compiler keywords of their own, with
// arguments, quoted or not: each costs a warning and the rest of its line, never the shader.
TEST_F(ShaderParseTest, ForeignKeywordsCostTheirLineNotTheShader)
{
    std::string printed;
    // The unknown keywords stand between known ones, both inside and outside stages, so skipping
    // too little or too much would spoil a field checked below.
    ASSERT_TRUE(Parse("{\n"
                      " editor_preview textures/a_preview.tga\n"
                      " cull none\n"
                      " bake_lightscale 1.5 \"two words\" // a comment\n"
                      " {\n"
                      "  map textures/a\n"
                      "  blendfunc add\n"
                      "  editor_glow 3 0.5\n"
                      "  rgbGen identity\n"
                      " }\n"
                      " {\n"
                      "  map $lightmap\n"
                      "  bake_layer 2\n"
                      "  blendfunc filter\n"
                      " }\n"
                      " bake_bounce 2 sort\n"
                      " sort additive\n"
                      "}\n",
                      &printed, 0));
    // Compared as a whole: five unknown keywords give five warnings in script order, and nothing
    // is printed about their arguments. The word sort at the end of the bake_bounce line is such
    // an argument, so it is not read as a keyword.
    EXPECT_EQ(printed, "WARNING: unknown general shader parameter 'editor_preview' in 'test'\n"
                       "WARNING: unknown general shader parameter 'bake_lightscale' in 'test'\n"
                       "WARNING: unknown parameter 'editor_glow' in shader 'test'\n"
                       "WARNING: unknown parameter 'bake_layer' in shader 'test'\n"
                       "WARNING: unknown general shader parameter 'bake_bounce' in 'test'\n");
    const render_shader_t &s = r_parse.shader;
    EXPECT_EQ(s.cullType, 2);
    EXPECT_FLOAT_EQ(s.sort, SS_ADDITIVE); // the keyword after the skipped line is read
    EXPECT_EQ(s.fromScript, 1);
    const stage_def_t &first = r_parse.stages[0], &second = r_parse.stages[1];
    EXPECT_EQ(first.active, 1);
    // Masked to the blend bits, so depth writing and other state play no part in this check.
    EXPECT_EQ(first.stateBits & (GLSB_SRC_BITS | GLSB_DST_BITS), (uint32_t)(GLSB_SRC_ONE | GLSB_DST_ONE));
    EXPECT_EQ(first.rgbGen, CGEN_IDENTITY);
    EXPECT_EQ(second.active, 1);
    EXPECT_EQ(second.bundles[0].isLightmap, 1);
    // blendfunc filter is short for GL_DST_COLOR GL_ZERO, which multiplies the stage into what is
    // already drawn.
    EXPECT_EQ(second.stateBits & (GLSB_SRC_BITS | GLSB_DST_BITS),
              (uint32_t)(GLSB_SRC_DST_COLOR | GLSB_DST_ZERO));
}
