// The shader registry over the recording GL: lookups by name and lightmap, implicit and
// defaulted shaders, completion (collapse, sort, lightmap rules), remaps and the list.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/common/support/image_fixtures.h"
#include "tests/engine/support/fake_gl.h"
#include "tests/engine/support/renderer_fixture.h"

#include "engine/core/cmd.h"
#include "engine/core/cvar.h"
#include "engine/renderer/back/back_state.h"
#include "engine/renderer/back/kgl.h"
#include "engine/renderer/front/images.h"
#include "engine/renderer/front/shaders.h"
#include "engine/renderer/front/render_globals.h"
#include "engine/renderer/front/view.h"

using ::testing::HasSubstr;

class ShaderRegistryTest : public RendererTest
{
  protected:
    void SetUp() override
    {
        RendererTest::SetUp();
        bytes_t tga = MakeTGA(2, 2, PatternRGBA(2, 2, true), 2, 24, false);
        for (const char *name : {"textures/wall", "textures/floor", "gfx/logo"})
            Put(std::string("base/kr3gv4/") + name + ".tga", std::string(tga.begin(), tga.end()));
        Put("base/kr3gv4/scripts/test.shader",
            "textures/lit\n{\n {\n  map $lightmap\n }\n {\n  map textures/wall\n  blendfunc filter\n }\n}\n"
            "textures/glass\n{\n {\n  map textures/wall\n  blendfunc add\n }\n}\n"
            "textures/glass2\n{\n {\n  map textures/wall\n  blendfunc add\n }\n}\n"
            "textures/noimage\n{\n {\n  rgbGen identity\n }\n}\n"
            "textures/broken\n{\n bogus\n}\n"
            "textures/onlylightmap\n{\n {\n  map $lightmap\n }\n}\n"
            "sky/test\n{\n skyparms - 0 -\n}\n");
        fake_gl.extensions = "GL_ARB_multitexture";
        Register();
    }
    void TearDown() override
    {
        r_worldLightmapCount = 0;
        RendererTest::TearDown();
    }
};

TEST_F(ShaderRegistryTest, LookupsByNameAndLightmap)
{
    render_shader_t *a = R_LookupOrCreateShader("textures/wall.tga", LIGHTMAP_NONE, true);
    EXPECT_EQ(R_LookupOrCreateShader("TEXTURES/Wall", LIGHTMAP_NONE, true), a); // extension and case ignored
    EXPECT_EQ(a->stages[0]->rgbGen, CGEN_LIGHTING_DIFFUSE);
    EXPECT_EQ(a->iteratorKind, SI_VERTEX_LIT_TEXTURED);
    // Before a world is loaded every lightmap index is vertex lit.
    render_shader_t *lit = R_LookupOrCreateShader("textures/wall", 3, true);
    EXPECT_EQ(lit->lightmapIndex, LIGHTMAP_BY_VERTEX);
    EXPECT_NE(lit, a);
    r_worldLightmapCount = 4;
    render_shader_t *missing = R_LookupOrCreateShader("textures/none", 3, true);
    EXPECT_TRUE(missing->defaulted);
    EXPECT_EQ(R_LookupOrCreateShader("textures/none", LIGHTMAP_NONE, true),
              missing); // a defaulted one serves all
    print_capture_t capture;
    Cvar_ForceSet("developer", "1");
    EXPECT_EQ(RE_RegisterShaderUnmipped("gfx/missing"), 0);
    EXPECT_THAT(capture.Text(), HasSubstr("Couldn't find image file for shader gfx/missing\n"));
    int logo = RE_RegisterShaderUnmipped("gfx/logo");
    ASSERT_GT(logo, 0);
    EXPECT_EQ(R_GetShaderByHandle(logo)->stages[0]->stateBits,
              (uint32_t)(GLSB_NO_DEPTH_TEST | GLSB_SRC_SRC_ALPHA | GLSB_DST_ONE_MINUS_SRC_ALPHA));
    EXPECT_EQ(RE_RegisterShaderMipmapped(std::string(64, 'x').c_str()), 0);
    print_capture_t range;
    EXPECT_EQ(R_GetShaderByHandle(99999), r_shaders.defaultShader);
    EXPECT_EQ(range.Text(), "R_GetShaderByHandle: out of range hShader '99999'\n");
}

TEST_F(ShaderRegistryTest, CompletionCollapsesSortsAndChecks)
{
    r_worldLightmapCount = 4;
    render_shader_t *lit = R_LookupOrCreateShader("textures/lit", 0, true);
    EXPECT_EQ(lit->numUnfoggedPasses, 1); // lightmap + filter collapsed into one multitexture pass
    EXPECT_EQ(lit->multitextureEnv, GL_MODULATE);
    EXPECT_EQ(lit->stages[0]->bundles[1].isLightmap, 1); // the lightmap is the second texture
    EXPECT_FLOAT_EQ(lit->sort, SS_OPAQUE);
    EXPECT_EQ(lit->fogPass, 1);

    render_shader_t *glass = R_LookupOrCreateShader("textures/glass", LIGHTMAP_NONE, true);
    render_shader_t *glass2 = R_LookupOrCreateShader("textures/glass2", LIGHTMAP_NONE, true);
    EXPECT_FLOAT_EQ(glass->sort, SS_BLEND0);
    EXPECT_EQ(glass->stages[0]->fogAdjust, 1);
    EXPECT_LT(glass->sortedIndex, glass2->sortedIndex); // equal sorts keep creation order
    EXPECT_GT(glass->sortedIndex, lit->sortedIndex);
    EXPECT_EQ(r_shaders.sorted[glass->sortedIndex], glass);

    print_capture_t capture;
    render_shader_t *noImage = R_LookupOrCreateShader("textures/noimage", LIGHTMAP_NONE, true);
    EXPECT_THAT(capture.Text(), HasSubstr("Shader textures/noimage has a stage with no image\n"));
    EXPECT_EQ(noImage->stages[0], nullptr);
    EXPECT_TRUE(R_LookupOrCreateShader("textures/broken", LIGHTMAP_NONE, true)->defaulted);
    render_shader_t *sky = R_LookupOrCreateShader("sky/test", LIGHTMAP_NONE, true);
    EXPECT_FLOAT_EQ(sky->sort, SS_ENVIRONMENT);
    EXPECT_EQ(sky->iteratorKind, SI_SKY);
    // A $lightmap stage on a vertex-lit surface shows the white image.
    render_shader_t *vertexLit = R_LookupOrCreateShader("textures/onlylightmap", LIGHTMAP_BY_VERTEX, true);
    EXPECT_EQ(vertexLit->numUnfoggedPasses, 1);
    EXPECT_EQ(vertexLit->stages[0]->bundles[0].images[0], r_images.whiteImage);
}

TEST_F(ShaderRegistryTest, RemapsAndTheList)
{
    render_shader_t *wall = R_LookupOrCreateShader("textures/wall", 0, true);
    render_shader_t *floor = R_LookupOrCreateShader("textures/floor", 0, true);
    R_RemapShader("textures/wall", "textures/floor", "2.5");
    EXPECT_EQ(wall->remappedShader, floor);
    EXPECT_FLOAT_EQ(floor->timeOffset, 2.5f);
    R_RemapShader("textures/wall", "textures/wall", nullptr);
    EXPECT_EQ(wall->remappedShader, nullptr); // remapping to itself clears
    print_capture_t capture;
    R_RemapShader("textures/nothing", "textures/wall", nullptr);
    EXPECT_THAT(capture.Text(), HasSubstr("WARNING: R_RemapShader: shader textures/nothing not found\n"));

    print_capture_t list;
    Cmd_RunLine("shaderlist x");
    std::string text = list.Text();
    EXPECT_THAT(text, HasSubstr(std::string("1 ") + "  " + "      " + "  " + "gen " + ": <default>\n"));
    EXPECT_THAT(text, HasSubstr(": textures/wall\n"));
    EXPECT_THAT(text, HasSubstr(" total shaders\n------------------\n"));
    // In sort order the stencil shadow shader (sort 14) comes after the opaque ones.
    EXPECT_LT(text.find("textures/wall"), text.find("<stencil shadow>"));
}

// A shader that sorts in before shaders already used by queued draw surfaces moves them up one
// place: the keys in the list being filled follow, their other fields untouched.
TEST_F(ShaderRegistryTest, StoringAShaderRenumbersQueuedSortKeys)
{
    render_shader_t *glass = R_LookupOrCreateShader("textures/glass", LIGHTMAP_NONE, true);
    render_shader_t *wall = R_LookupOrCreateShader("textures/wall", LIGHTMAP_NONE, true);
    ASSERT_LT(wall->sortedIndex, glass->sortedIndex); // opaque before blended
    static sorted_surf_t surfs[2];
    surfs[0].sort = R_PackSortKey(wall->sortedIndex, 5, 3, 1);
    surfs[1].sort = R_PackSortKey(glass->sortedIndex, 1022, 0, 0);
    render_command_list_t *list = &r_globals.backEndFrames[r_globals.smpFrame]->commands;
    int used = list->used;
    R_QueueDrawSurfsCommand(surfs, 2);
    int glassBefore = glass->sortedIndex, wallBefore = wall->sortedIndex;
    // Another opaque shader sorts in after the wall, before the blended one.
    R_LookupOrCreateShader("textures/floor", LIGHTMAP_NONE, true);
    ASSERT_EQ(glass->sortedIndex, glassBefore + 1);
    ASSERT_EQ(wall->sortedIndex, wallBefore);
    EXPECT_EQ(surfs[0].sort, R_PackSortKey(wall->sortedIndex, 5, 3, 1));
    EXPECT_EQ(surfs[1].sort, R_PackSortKey(glass->sortedIndex, 1022, 0, 0));
    list->used = used; // the surfaces are keys only: nothing may draw them
}
