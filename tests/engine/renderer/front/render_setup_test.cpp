// Renderer start-up over the recording GL: the binding exchange, settings, lookup tables,
// the default GL state and the cached state changes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/engine/core/cvar_test_env.h"
#include "tests/engine/support/fake_gl.h"
#include "tests/engine/support/ref_driver.h"
#include "tests/engine/support/renderer_fixture.h"

#include "engine/core/cmd.h"
#include "engine/core/cvar.h"
#include "engine/core/hunk.h"
#include "engine/renderer/back/gl_window.h"
#include "engine/renderer/back/back_state.h"
#include "engine/renderer/back/kgl.h"
#include "engine/renderer/front/ref_services.h"
#include "engine/renderer/front/render_globals.h"
#include "engine/renderer/shared/lookup_tables.h"
#include "engine/renderer/back/video_modes.h"

#include <algorithm>
#include <cmath>
#include <set>

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Drives renderer start-up against a recording GL, which stores calls as strings in fake_gl.calls,
// and compares those strings with the values the renderer keeps for itself. The two plain tests
// only bind the driver, as the version check, video modes and lookup tables need no more. The
// RenderInitTest cases call Register for the full start. Cvars and the extension string are set
// before Register because start-up reads them, and the call list is cleared between steps so that
// each expectation sees one change alone.
TEST(RenderBinding, OnlyVersionEightBinds)
{
    ASSERT_NE(RefDriver_Bind(), nullptr);
    print_capture_t capture;
    EXPECT_EQ(R_FillExportTable(7, RefDriver_Services()), nullptr);
    EXPECT_EQ(capture.Text(), "Mismatched REF_API_VERSION: expected 8, got 7\n");
}

TEST(RenderTables, VideoModesFogAndWaveforms)
{
    RefDriver_Bind();
    int width, height;
    float aspect;
    // Modes -2 and 12 lie just outside the accepted range: -1 is the custom mode and 11 is the
    // last listed one.
    EXPECT_FALSE(R_LookupVideoMode(&width, &height, &aspect, -2));
    EXPECT_FALSE(R_LookupVideoMode(&width, &height, &aspect, 12));
    ASSERT_TRUE(R_LookupVideoMode(&width, &height, &aspect, 11));
    EXPECT_EQ(width, 856);
    EXPECT_FLOAT_EQ(aspect, 856.0f / 480);
    // With mode -1 the size comes from these cvars, and the aspect is width / (height * pixel
    // aspect), here 200 / (100 * 2) = 1.
    Cvar_ForceSet("r_customwidth", "200");
    Cvar_ForceSet("r_customheight", "100");
    Cvar_ForceSet("r_custompixelAspect", "2");
    ASSERT_TRUE(R_LookupVideoMode(&width, &height, &aspect, -1));
    EXPECT_EQ(width, 200);
    EXPECT_EQ(height, 100);
    EXPECT_FLOAT_EQ(aspect, 1.0f); // the pixel aspect halves 2:1

    R_InitLookupTables();
    EXPECT_EQ(R_FogBlendWeight(0.001f, 1.0f), 0.0f);
    EXPECT_EQ(R_FogBlendWeight(0.5f, 0.01f), 0.0f);
    EXPECT_FLOAT_EQ(R_FogBlendWeight(1.0f, 1.0f), 1.0f);
    // The sine table splits the circle into 1023 steps, not 1024. Entry 256 is therefore at about
    // 90.09 degrees, a little under the peak of 1, and entry 1023 comes back round to 360 degrees
    // and zero.
    EXPECT_FLOAT_EQ(r_tables.sine[256], (float)sin(256 * 360.0 / 1023 * M_PI / 180));
    EXPECT_LT(r_tables.sine[256], 1.0f);
    EXPECT_NEAR(r_tables.sine[1023], 0.0f, 1e-6);
    // These values fit a 1024-step wave that peaks at 256: entry 384 is halfway down to the zero
    // at 512, and entry 640 is as far below it.
    EXPECT_FLOAT_EQ(r_tables.triangle[384], 0.5f);
    EXPECT_FLOAT_EQ(r_tables.triangle[640], -0.5f);
}

// TEST_F uses this name as the suite name, so the typedef gives these tests their own suite on the
// shared fixture.
typedef RendererTest RenderInitTest;

TEST_F(RenderInitTest, RegistersItsSettingsAndCommands)
{
    // One value below the floor and one above it: 100 polygons become 600, while 20000 vertexes
    // are kept. Only the copy in r_globals is raised, so the cvar's own string still reads "100"
    // further down.
    Cvar_ForceSet("r_maxpolys", "100");
    Cvar_ForceSet("r_maxpolyverts", "20000");
    std::string text = Register();
    EXPECT_THAT(text, HasSubstr("----- R_Init -----\n"));
    EXPECT_THAT(text, HasSubstr("----- finished R_Init -----\n"));
    EXPECT_EQ(r_globals.maxPolys, 600);
    EXPECT_EQ(r_globals.maxPolyVerts, 20000);
    EXPECT_EQ(r_globals.registered, 1);
    EXPECT_EQ(gl_config.maxTextureSize, 4096);
    EXPECT_EQ(r_globals.backEndFrames[1], nullptr); // no render thread, one frame
    // Every setting exists once, with its flags and ranges.
    std::set<std::string> names;
    // Walks the struct of cvar pointers as if it were an array, both ends included. This holds
    // only while the members between these two are all cvar pointers; new settings belong inside
    // the range and change the count below.
    for (cvar_record_t *const *record = &r_cvars.allowExtensions; record <= &r_cvars.GLlibCoolDownMsec;
         record++)
    {
        ASSERT_NE(*record, nullptr);
        names.insert((*record)->name);
    }
    // The set drops repeated names, so two members sharing one cvar would make the count fall
    // short.
    EXPECT_EQ(names.size(), 117u);
    EXPECT_TRUE(r_cvars.picmip->hasRange && r_cvars.picmip->integral);
    EXPECT_EQ(r_cvars.picmip->rangeMax, 1.0f);
    EXPECT_FLOAT_EQ(r_cvars.dofblend->rangeMin, 0.001f);
    EXPECT_EQ(r_cvars.logFile->flags & CVAR_CHEAT, (unsigned)CVAR_CHEAT);
    // Comparing with both bits fails if either is absent, where a plain non-zero test would pass
    // on one.
    EXPECT_EQ(r_cvars.smp->flags & (CVAR_ARCHIVE | CVAR_LATCH), (unsigned)(CVAR_ARCHIVE | CVAR_LATCH));
    EXPECT_STREQ(r_cvars.maxpolys->string, "100");
    print_capture_t capture;
    Cmd_RunLine("modelist");
    EXPECT_THAT(capture.Text(), HasSubstr("\nMode  0: 320x240\n"));
}

TEST_F(RenderInitTest, DefaultStateGoesThroughTheCache)
{
    Cvar_ForceSet("r_lastValidRenderer", "Test Renderer");
    fake_gl.extensions = "GL_ARB_multitexture";
    Register();
    // The calls of the default state, after the context start-up's own queries.
    std::vector<std::string> calls = fake_gl.calls;
    // glClearDepth marks where the default state begins. The length is checked before the copy
    // because taking 20 entries from a shorter list would run past its end.
    auto first = std::find(calls.begin(), calls.end(), "glClearDepth");
    ASSERT_NE(first, calls.end());
    ASSERT_GE(calls.end() - first, 20);
    std::vector<std::string> state(first, first + 20);
    // Unit 1 (0x84c1) is set up and its texturing turned off before unit 0 (0x84c0), which leaves
    // unit 0 selected and textured at the end.
    EXPECT_THAT(state,
                ElementsAre("glClearDepth", "glCullFace 0x404", "glColor4f", "glActiveTextureARB 0x84c1",
                            "glClientActiveTextureARB 0x84c1", "glTexEnvf 0x2300 0x2200 0x2100",
                            "glDisable 0xde1", "glActiveTextureARB 0x84c0", "glClientActiveTextureARB 0x84c0",
                            "glEnable 0xde1", "glTexEnvf 0x2300 0x2200 0x2100", "glShadeModel",
                            "glDepthFunc 0x203", "glEnableClientState", "glPolygonMode 0x408 0x1b02",
                            "glDepthMask 1", "glDisable 0xb71", "glEnable 0xc11", "glDisable 0xb44",
                            "glDisable 0xbe2"));
    // The cached word must agree with what GL was just told, or a later GL_State would skip a
    // change that is needed.
    EXPECT_EQ(gl_state.stateBits, (uint32_t)GLSB_DEFAULT);
}

TEST_F(RenderInitTest, StateChangesAreSentOnlyWhenTheyChange)
{
    Register();
    fake_gl.calls.clear();
    // From the default state this turns on blending with source alpha and one minus source alpha,
    // and stops depth writes. Depth testing is already off, so no call is sent for it.
    GL_State(0x10065);
    EXPECT_THAT(fake_gl.calls, ElementsAre("glEnable 0xbe2", "glBlendFunc 0x302 0x303", "glDepthMask 0"));
    fake_gl.calls.clear();
    GL_State(0x10065);
    EXPECT_TRUE(fake_gl.calls.empty());
    GL_State(0x100);
    EXPECT_THAT(fake_gl.calls, ElementsAre("glDisable 0xbe2", "glDepthMask 1", "glEnable 0xb71"));
    fake_gl.calls.clear();
    // Bit 0x100 is unchanged, so no depth mask call appears; just the three added bits reach GL.
    GL_State(0x100 | GLSB_DEPTH_EQUAL | GLSB_POLY_LINE | GLSB_ALPHA_GE_HALF);
    EXPECT_THAT(fake_gl.calls, ElementsAre("glDepthFunc 0x202", "glPolygonMode 0x408 0x1b01",
                                           "glEnable 0xbc0", "glAlphaFunc 0x206 0.5"));
    fake_gl.calls.clear();
    // Each call is made twice, and the second of each pair must add nothing to the list.
    GL_BindTexnum(5);
    GL_BindTexnum(5);
    GL_SetFaceCulling(FACE_CULL_BACK);
    GL_SetFaceCulling(FACE_CULL_BACK);
    EXPECT_THAT(fake_gl.calls, ElementsAre("glBindTexture 0xde1 5", "glEnable 0xb44", "glCullFace 0x405"));
}

TEST_F(RenderInitTest, BadStateWordsAndUnitsAreDropErrors)
{
    fake_gl.extensions = "GL_ARB_multitexture";
    Register();
    // The source factor is in the low four bits and the destination in the next four. 0x0A fails
    // on its source; 0x05 has a good source but a destination of zero, which is refused once
    // blending is asked for.
    EXPECT_EQ(CoreTest_ErrorText(1, [] { GL_State(0x0A); }), "GL_State: invalid src blend state bits\n");
    EXPECT_EQ(CoreTest_ErrorText(1, [] { GL_State(0x05); }), "GL_State: invalid dst blend state bits\n");
    EXPECT_EQ(CoreTest_ErrorText(1, [] { GL_TexEnv(0x1234); }), "GL_TexEnv: invalid env '4660' passed\n");
    fake_gl.calls.clear();
    EXPECT_EQ(CoreTest_ErrorText(1, [] { GL_SelectTexture(12); }), "");
    // Unit 12 exists as an image unit on this driver but has no texture coordinates.
    EXPECT_THAT(fake_gl.calls, ElementsAre("glActiveTextureARB 0x84cc"));
    EXPECT_EQ(CoreTest_ErrorText(1, [] { GL_SelectTexture(13); }), "GL_SelectTexture: unit = 13");
}
