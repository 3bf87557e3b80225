// GLSL twins over the recording GL: which shaders get a twin, iterator and program under the
// GLSL cvars, twin reuse, the implicit _n/_b maps, a hash-colliding pair and a long name.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/common/support/image_fixtures.h"
#include "tests/engine/core/cvar_test_env.h"
#include "tests/engine/support/renderer_fixture.h"

#include "engine/core/cvar.h"
#include "engine/renderer/back/back_state.h"
#include "engine/renderer/back/glsl_programs.h"
#include "engine/renderer/back/kgl.h"
#include "engine/renderer/back/tess.h"
#include "engine/renderer/front/glsl_twins.h"
#include "engine/renderer/front/images.h"
#include "engine/renderer/front/render_globals.h"
#include "engine/renderer/front/shader_scripts.h"
#include "engine/renderer/front/shaders.h"

#include <string>

using ::testing::HasSubstr;

// Builds shaders in memory, offers them to R_OfferShaderToGLSL and checks the answer: either the
// same shader, sometimes set up in place for water, or a stored twin with the suffix _GLSL and
// stages of its own. twin_fixture_shader_t makes one of the shapes below, while the test fixture
// supplies textures, the world's lightmap and the cvars that steer the choice. Twins stay in the
// shader registry and are found again by name, so a test that wants a new one has to use a new
// name.
enum twin_shape_t
{
    SHAPE_LIGHTMAPPED,   // one collapsed texture-and-lightmap stage
    SHAPE_SCROLLING,     // the same with a tcMod scroll
    SHAPE_VERTEX_LIT,    // one stage, generic, vertex lit
    SHAPE_TERRAIN,       // three stages, the last the world's lightmap
    SHAPE_FANCY_WATER,   // water kind 1
    SHAPE_TWO_STAGE_LIT, // texture stage, then a lightmap stage
};

// A shader built in memory the way the registry leaves it.
struct twin_fixture_shader_t
{
    // The shader points at the stages and the scroll beside it, so the object has to stay where it
    // was built: a copy would still point into the first one.
    render_shader_t shader = {};
    stage_def_t stages[3] = {};
    tc_mod_t scroll = {};

    twin_fixture_shader_t(const char *name, twin_shape_t shape, texture_image_t *texture,
                          texture_image_t *lightmap)
    {
        snprintf(shader.name, sizeof(shader.name), "%s", name);
        shader.nameHash = R_ShaderNameHash(name);
        shader.sort = SS_OPAQUE;
        shader.lightmapIndex = 0;
        // The starting point is the plain lightmapped shape, told by this iterator: bundle 1 stays
        // empty although the stage stands for a collapsed pair. The switch then changes what
        // differs in the other shapes.
        shader.stageIterator = RB_StageIteratorLightmappedMultitexture;
        int count = 1;
        for (stage_def_t &stage : stages)
        {
            stage.rgbGen = CGEN_IDENTITY;
            stage.bundles[0].tcGen = TCGEN_TEXTURE;
            stage.bundles[0].images[0] = texture;
            stage.stateBits = GLSB_DEPTH_WRITE;
        }
        switch (shape)
        {
        case SHAPE_SCROLLING:
            scroll.kind = TMOD_SCROLL;
            stages[0].bundles[0].texMods = &scroll;
            stages[0].bundles[0].numTexMods = 1;
            break;
        case SHAPE_VERTEX_LIT:
            shader.lightmapIndex = LIGHTMAP_BY_VERTEX;
            shader.stageIterator = RB_StageIteratorGeneric;
            break;
        case SHAPE_TERRAIN:
            shader.stageIterator = RB_StageIteratorGeneric;
            stages[1].alphaGen = AGEN_VERTEX;
            // The lightmap argument is used here alone: the last terrain stage carries the world's
            // lightmap image itself as well as the isLightmap mark.
            stages[2].bundles[0].images[0] = lightmap;
            stages[2].bundles[0].isLightmap = 1;
            count = 3;
            break;
        case SHAPE_FANCY_WATER:
            shader.waterKind = 1;
            break;
        case SHAPE_TWO_STAGE_LIT:
            shader.stageIterator = RB_StageIteratorGeneric;
            stages[1].bundles[0].isLightmap = 1;
            // Differs from the CGEN_IDENTITY of the texture stage, so a test can see which stage's
            // colours the twin took.
            stages[1].rgbGen = CGEN_IDENTITY_LIGHTING;
            count = 2;
            break;
        default:
            break;
        }
        for (int i = 0; i < count; i++)
        {
            stages[i].active = 1;
            shader.stages[i] = &stages[i];
        }
        shader.numUnfoggedPasses = count;
    }
};

class GLSLTwinTest : public RendererTest
{
  protected:
    void SetUp() override
    {
        RendererTest::SetUp();
        bytes_t tga = MakeTGA(4, 4, PatternRGBA(4, 4, true), 2, 32, false);
        std::string bytes(tga.begin(), tga.end());
        // wall has both maps, rock a bump map but no normal map, and plain neither, so the three
        // textures cover the outcomes of the implicit map search tested below.
        for (const char *name : {"textures/a/wall", "textures/a/wall_n", "textures/a/wall_b",
                                 "textures/a/rock", "textures/a/rock_b", "textures/a/plain"})
            Put(std::string("base/kr3gv4/") + name + ".tga", bytes);
        Register();
        // The pixels begin after the 18-byte TGA header; the image is 4 x 4 with four bytes per
        // pixel.
        r_worldLightmap = R_CreateImage("*fatmap", (const uint8_t *)bytes.data() + 18, 4, 4, false, false,
                                        GL_CLAMP_TO_EDGE, false, false);
        // Has no _n or _b file beside it, so the lightmapped twins made from it take the cheap
        // program.
        plain = R_FindImageFile("textures/a/plain.tga", true, true, GL_REPEAT, false, false);
        ASSERT_NE(plain, nullptr);
        SetCvars(1, 0, 1);
        // Both flags are forced on, whatever the recording GL reports; the table test turns
        // shaderObjects off again for one row.
        gl_extensions.shaderObjects = gl_extensions.vertexBufferObjects = 1;
        r_cvars.autobump->integer = 0;
        Cvar_ForceSet("developer", "1");
    }
    void TearDown() override
    {
        // Cleared before the base teardown, so that the global does not outlive the image it
        // points at.
        r_worldLightmap = nullptr;
        RendererTest::TearDown();
    }
    void SetCvars(int vertexShader, int simpleShaders, int fancyWater)
    {
        // Writes the integers directly, so the cvars' strings keep their old values. The cvars
        // must exist by now, which is why SetUp calls this after Register.
        r_cvars.ext_vertex_shader->integer = vertexShader;
        r_cvars.simpleshaders->integer = simpleShaders;
        r_cvars.fancywater->integer = fancyWater;
    }
    template <typename F> std::string CapturePrints(F run)
    {
        print_capture_t capture;
        run();
        return capture.Text();
    }
    texture_image_t *plain = nullptr;
};

TEST_F(GLSLTwinTest, OffersGiveTheIteratorAndProgramOfTheShape)
{
    struct twin_case_t
    {
        // Different in each row: a repeated name could be answered with the twin stored for an
        // earlier row.
        const char *name;
        twin_shape_t shape;
        int vertexShader, simpleShaders, fancyWater; // vertexShader -1: on, but the GL has no shaders
        bool twin;                                   // a stored copy, not the shader itself
        stage_iterator_t iterator;
        // Water rows can have a program and still no twin: the offered shader is changed in place,
        // except under r_simpleshaders.
        int program; // -1: none
    };
    const stage_iterator_t LIT_GLSL = RB_StageIteratorLightmappedMultitexture_GLSL;
    const twin_case_t cases[] = {
        {"t/off", SHAPE_LIGHTMAPPED, 0, 0, 1, false, RB_StageIteratorLightmappedMultitexture, -1},
        {"t/noshaders", SHAPE_LIGHTMAPPED, -1, 0, 1, false, RB_StageIteratorLightmappedMultitexture, -1},
        {"t/lit", SHAPE_LIGHTMAPPED, 1, 0, 1, true, LIT_GLSL, GLSL_WORLD_CHEAP},
        {"t/simple", SHAPE_LIGHTMAPPED, 1, 1, 1, true, LIT_GLSL, GLSL_WORLD_CHEAP},
        {"t/scroll", SHAPE_SCROLLING, 1, 0, 1, false, RB_StageIteratorLightmappedMultitexture, -1},
        {"t/scrollsimple", SHAPE_SCROLLING, 1, 1, 1, false, RB_StageIteratorLightmappedMultitexture, -1},
        {"t/vertex", SHAPE_VERTEX_LIT, 1, 0, 1, true, LIT_GLSL, GLSL_VERTEX_LIGHT_CHEAP},
        {"t/vertexsimple", SHAPE_VERTEX_LIT, 1, 1, 1, true, LIT_GLSL, GLSL_VERTEX_LIGHT_CHEAP},
        {"t/terrain", SHAPE_TERRAIN, 1, 0, 1, true, RB_StageIteratorTerrainAlpha_GLSL,
         GLSL_TERRAIN_ALPHA_CHEAP},
        {"t/twostage", SHAPE_TWO_STAGE_LIT, 1, 0, 1, true, LIT_GLSL, GLSL_WORLD_CHEAP},
        {"t/water", SHAPE_FANCY_WATER, 1, 0, 1, false, RB_StageIteratorWater, GLSL_WATER},
        {"t/cheapwater", SHAPE_FANCY_WATER, 1, 0, 2, false, RB_StageIteratorCheapFancyWater_GLSL,
         GLSL_WATER_CHEAP},
        // With r_simpleshaders water is one more lightmapped surface.
        {"t/simplewater", SHAPE_FANCY_WATER, 1, 1, 2, true, LIT_GLSL, GLSL_WORLD_CHEAP},
    };
    for (const twin_case_t &c : cases)
    {
        SCOPED_TRACE(c.name);
        // Built anew for each row, since an offer writes to the water shapes.
        twin_fixture_shader_t made(c.name, c.shape, plain, r_worldLightmap);
        SetCvars(c.vertexShader < 0 ? 1 : c.vertexShader, c.simpleShaders, c.fancyWater);
        // Assigned in each round, so the row without shader support does not switch it off for the
        // rows after it.
        gl_extensions.shaderObjects = c.vertexShader >= 0;
        render_shader_t *got = R_OfferShaderToGLSL(&made.shader);
        ASSERT_NE(got, nullptr);
        EXPECT_EQ(got != &made.shader, c.twin);
        EXPECT_EQ(got->stageIterator, c.iterator);
        const void *program = c.program < 0 ? nullptr : &rb_glslPrograms[c.program];
        EXPECT_EQ(got->stages[0]->glslProgram, program);
        // The flag goes with a program, not with a copy: for t/water it is set on the offered
        // shader itself.
        EXPECT_EQ(got->glslTwinFlags[1], c.program >= 0);
        if (c.twin)
        {
            EXPECT_EQ(std::string(got->name), std::string(c.name) + "_GLSL");
            EXPECT_STREQ(made.shader.name, c.name); // the original keeps its name and stages
            EXPECT_EQ(made.shader.stages[0]->glslProgram, nullptr);
        }
    }
}

TEST_F(GLSLTwinTest, WaterAndTerrainStatesAndTheTwoStageColours)
{
    twin_fixture_shader_t cheap("t/cheapwater", SHAPE_FANCY_WATER, plain, r_worldLightmap);
    SetCvars(1, 0, 2);
    R_OfferShaderToGLSL(&cheap.shader);
    // Water gets no twin here, so the result is read from the offered shader's own stage. It gains
    // the renderer's water normal map and alpha blending, and keeps its depth write.
    EXPECT_EQ(cheap.stages[0].normalMap, r_images.waterNormalImage);
    EXPECT_EQ(cheap.stages[0].stateBits,
              GLSB_DEPTH_WRITE | GLSB_SRC_SRC_ALPHA | GLSB_DST_ONE_MINUS_SRC_ALPHA);

    SetCvars(1, 0, 1);
    twin_fixture_shader_t terrain("t/terrain", SHAPE_TERRAIN, plain, r_worldLightmap);
    // The extra blend bit is there to be dropped: the twin's first stage comes back with depth
    // write alone, while the original keeps both bits.
    terrain.stages[0].stateBits = GLSB_DEPTH_WRITE | GLSB_SRC_ONE;
    render_shader_t *twin = R_OfferShaderToGLSL(&terrain.shader);
    EXPECT_EQ(twin->stages[0]->stateBits, GLSB_DEPTH_WRITE);
    EXPECT_EQ(terrain.stages[0].stateBits, GLSB_DEPTH_WRITE | GLSB_SRC_ONE);

    // The texture stage takes the lightmap stage's colours, unless it has vertex colours.
    twin_fixture_shader_t lit("t/twostage", SHAPE_TWO_STAGE_LIT, plain, r_worldLightmap);
    EXPECT_EQ(R_OfferShaderToGLSL(&lit.shader)->stages[0]->rgbGen, CGEN_IDENTITY_LIGHTING);
    twin_fixture_shader_t vertex("t/twostagevertex", SHAPE_TWO_STAGE_LIT, plain, r_worldLightmap);
    vertex.stages[0].rgbGen = CGEN_VERTEX;
    EXPECT_EQ(R_OfferShaderToGLSL(&vertex.shader)->stages[0]->rgbGen, CGEN_VERTEX);
}

TEST_F(GLSLTwinTest, AShaderThatCannotBeReproducedSaysSo)
{
    twin_fixture_shader_t scroll("t/scroll", SHAPE_SCROLLING, plain, r_worldLightmap);
    // The expectation runs inside the capture, so one offer gives both the returned pointer and
    // the message.
    std::string printed =
        CapturePrints([&] { EXPECT_EQ(R_OfferShaderToGLSL(&scroll.shader), &scroll.shader); });
    EXPECT_THAT(printed, HasSubstr("Shader t/scroll is unable to be optimized!\n"));
}

TEST_F(GLSLTwinTest, EverySurfaceOfAShaderSharesOneTwin)
{
    twin_fixture_shader_t made("t/shared", SHAPE_LIGHTMAPPED, plain, r_worldLightmap);
    int before = r_shaders.count;
    render_shader_t *first = R_OfferShaderToGLSL(&made.shader);
    EXPECT_EQ(R_OfferShaderToGLSL(&made.shader), first);
    // Two offers add one shader to the registry: the second finds the twin stored by the first.
    EXPECT_EQ(r_shaders.count, before + 1);
}

TEST_F(GLSLTwinTest, NamesWhoseHashesCollideGetTwoTwins)
{
    // Characters four places apart share a shift in the name hash: swapped, the hash is the same.
    const char *a = "t/wxyzabcd", *b = "t/axyzwbcd";
    // w and a change places at positions 2 and 6. Should the hash function change so that the
    // names no longer collide, the test stops here, because it would no longer exercise the
    // collision.
    ASSERT_EQ(R_ShaderNameHash((std::string(a) + "_GLSL").c_str()),
              R_ShaderNameHash((std::string(b) + "_GLSL").c_str()));
    twin_fixture_shader_t first(a, SHAPE_LIGHTMAPPED, plain, r_worldLightmap);
    twin_fixture_shader_t second(b, SHAPE_LIGHTMAPPED, plain, r_worldLightmap);
    render_shader_t *twinA = R_OfferShaderToGLSL(&first.shader);
    render_shader_t *twinB = R_OfferShaderToGLSL(&second.shader);
    // A lookup by hash alone would hand the second shader the first one's twin; the names have to
    // be compared too.
    EXPECT_NE(twinA, twinB);
    EXPECT_EQ(std::string(twinB->name), std::string(b) + "_GLSL");
}

TEST_F(GLSLTwinTest, ANameTooLongForTheSuffixGetsNoTwin)
{
    struct length_case_t
    {
        int length;
        bool twinned;
    };
    // The suffix adds 5 characters: 58 becomes 63, the longest name accepted here, and 59 would
    // become 64. The 2 subtracted below is the length of "t/".
    for (length_case_t c : {length_case_t{58, true}, length_case_t{59, false}, length_case_t{60, false}})
    {
        std::string name = "t/" + std::string(c.length - 2, 'x');
        twin_fixture_shader_t made(name.c_str(), SHAPE_LIGHTMAPPED, plain, r_worldLightmap);
        EXPECT_EQ(R_MakeGLSLTwin(&made.shader) != nullptr, c.twinned) << c.length;
        // Without a twin the offer falls back to the shader it was given.
        EXPECT_EQ(R_OfferShaderToGLSL(&made.shader) != &made.shader, c.twinned) << c.length;
    }
}

TEST_F(GLSLTwinTest, ImplicitMapsAreFoundByTheTextureName)
{
    // Loaded under the file name that the map names are derived from: wall.tga leads to wall_n.tga
    // and wall_b.tga.
    texture_image_t *wall = R_FindImageFile("textures/a/wall.tga", true, true, GL_REPEAT, false, false);
    texture_image_t *rock = R_FindImageFile("textures/a/rock.tga", true, true, GL_REPEAT, false, false);
    ASSERT_NE(wall, nullptr);
    ASSERT_NE(rock, nullptr);

    twin_fixture_shader_t both("t/wall", SHAPE_LIGHTMAPPED, wall, r_worldLightmap);
    render_shader_t *twin = R_OfferShaderToGLSL(&both.shader);
    ASSERT_NE(twin->stages[0]->normalMap, nullptr);
    EXPECT_STREQ(twin->stages[0]->normalMap->name, "textures/a/wall_n.tga");
    ASSERT_NE(twin->stages[0]->bumpMap, nullptr);
    EXPECT_STREQ(twin->stages[0]->bumpMap->name, "textures/a/wall_b.tga");
    EXPECT_TRUE(twin->hasOffsetMapping);
    EXPECT_EQ(twin->stages[0]->glslProgram, &rb_glslPrograms[GLSL_RADBUMP_OFFSET]);
    EXPECT_EQ(both.stages[0].normalMap, nullptr); // the maps belong to the twin

    // A bump map alone: the normal map is made from it, and the program is the plain radbump.
    twin_fixture_shader_t bumpOnly("t/rock", SHAPE_LIGHTMAPPED, rock, r_worldLightmap);
    std::string printed;
    printed = CapturePrints([&] { twin = R_OfferShaderToGLSL(&bumpOnly.shader); });
    EXPECT_NE(twin->stages[0]->normalMap, nullptr);
    EXPECT_FALSE(twin->hasOffsetMapping);
    EXPECT_EQ(twin->stages[0]->glslProgram, &rb_glslPrograms[GLSL_RADBUMP]);
    EXPECT_THAT(printed, HasSubstr("No implict *_n normal map for shader textures/a/rock_n.tga\n"));

    // Neither: both messages, the cheap program; the simple variant never looks.
    twin_fixture_shader_t none("t/plain", SHAPE_LIGHTMAPPED, plain, r_worldLightmap);
    printed = CapturePrints([&] { twin = R_OfferShaderToGLSL(&none.shader); });
    EXPECT_EQ(twin->stages[0]->normalMap, nullptr);
    EXPECT_THAT(printed, HasSubstr("No implict *_b bump/offset map for shader textures/a/plain_b.tga\n"));
    EXPECT_EQ(twin->stages[0]->glslProgram, &rb_glslPrograms[GLSL_WORLD_CHEAP]);
    SetCvars(1, 1, 1);
    // wall has both map files, so a null normal map shows that the search was skipped. The new
    // name matters too: t/wall would find the stored twin that already has its maps.
    twin_fixture_shader_t simple("t/wallsimple", SHAPE_LIGHTMAPPED, wall, r_worldLightmap);
    EXPECT_EQ(R_OfferShaderToGLSL(&simple.shader)->stages[0]->normalMap, nullptr);
}
