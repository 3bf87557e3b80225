// The walk over sorted surfaces on the recording GL: batches by key, merged entities,
// weapon depth range, the view clears and clip planes, and stretch pictures.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/engine/renderer/back/tess_fixture.h"
#include "tests/engine/support/fake_gl.h"

#include "engine/core/cvar.h"
#include "engine/renderer/back/back_state.h"
#include "engine/renderer/back/back_view.h"
#include "engine/renderer/back/kgl.h"
#include "engine/renderer/back/render_commands.h"
#include "engine/renderer/front/world.h"
#include "engine/renderer/front/shaders.h"

#include <algorithm>
#include <cstring>

using ::testing::ElementsAre;

// Gives each test two installed shaders, two entities and four triangles to build sorted surface
// lists from. Both shaders count their draws through the same iterator, so the number of batches
// can be read from tessFixture_iteratorRuns. The GL calls are read from the recording in fake_gl.
class BackViewTest : public TessTest
{
  protected:
    void SetUp() override
    {
        TessTest::SetUp();
        shader.stageIterator = TessFixture_CountingIterator;
        // Copied after the iterator is set, so both shaders count. The merge flag is set on the
        // copy alone, which makes it the only difference the tests rely on.
        other = shader;
        other.entityMergable = 1;
        shaderIndex = Install(&shader);
        otherIndex = Install(&other);
        // The clear has to come before the entity list is hooked up, or it would wipe the pointer
        // and the count.
        memset(&rb_view, 0, sizeof(rb_view));
        memset(entities, 0, sizeof(entities));
        rb_view.refdef.entities = entities;
        rb_view.refdef.numEntities = 2;
        entities[1].e.renderfx = 8; // the weapon
        for (int i = 0; i < 4; i++)
        {
            polys[i].surfaceType = ST_POLY;
            polys[i].numVerts = 3;
            polys[i].verts = verts;
        }
    }
    // Appends the shader to the sorted list and returns its place, the number that Surf packs into
    // the sort key.
    int Install(render_shader_t *s)
    {
        int index = r_shaders.count++;
        r_shaders.sorted[index] = s;
        return index;
    }
    sorted_surf_t Surf(int index, int entity, int poly)
    {
        // The surface is passed as a pointer to its type field, which tells the walk what kind of
        // surface it has. The last two parts of the key stay 0, so keys differ by shader and
        // entity only.
        return {R_PackSortKey(index, entity, 0, 0), &polys[poly].surfaceType};
    }
    long Count(const char *call)
    {
        // Compares whole entries, so it finds only calls that are recorded by name without
        // arguments.
        return std::count(fake_gl.calls.begin(), fake_gl.calls.end(), call);
    }
    render_shader_t other;
    int shaderIndex = 0, otherIndex = 0;
    scene_entity_t entities[2];
    scene_poly_t polys[4];
    scene_poly_vert_t verts[3] = {};
};

TEST_F(BackViewTest, EqualKeysShareOneBatch)
{
    const sorted_surf_t list[] = {Surf(shaderIndex, REFENTITYNUM_WORLD, 0),
                                  Surf(shaderIndex, REFENTITYNUM_WORLD, 1),
                                  Surf(shaderIndex, REFENTITYNUM_WORLD, 2)};
    RB_WalkDrawSurfList(list, 3);
    EXPECT_EQ(tessFixture_iteratorRuns, 1);
    // Three surfaces of 3 vertices each make 9.
    EXPECT_EQ(backEnd.pc.vertexes, 9);
    EXPECT_EQ(backEnd.pc.surfaces, 3);
}

TEST_F(BackViewTest, AnEntityChangeKeepsAMergableBatchButReloadsTheMatrix)
{
    const sorted_surf_t merged[] = {Surf(otherIndex, 0, 0), Surf(otherIndex, REFENTITYNUM_WORLD, 1)};
    RB_WalkDrawSurfList(merged, 2);
    EXPECT_EQ(tessFixture_iteratorRuns, 1);
    EXPECT_EQ(Count("glLoadMatrixf"), 1 + 2 + 1); // projection, two entities, world at the end

    // Reset so that the second walk is counted alone. Its shader does not merge entities, so the
    // same change of entity now ends the batch and gives two draws.
    tessFixture_iteratorRuns = 0;
    const sorted_surf_t split[] = {Surf(shaderIndex, 0, 0), Surf(shaderIndex, REFENTITYNUM_WORLD, 1)};
    RB_WalkDrawSurfList(split, 2);
    EXPECT_EQ(tessFixture_iteratorRuns, 2);
}

TEST_F(BackViewTest, TheWeaponDrawsInTheNearDepthRange)
{
    std::vector<std::string> ranges;
    // The replacement writes each range into the common call log as text. The ".." in it lets the
    // loop below pick these entries out.
    kglDepthRange = [](GLclampd nearValue, GLclampd farValue)
    {
        char text[64];
        snprintf(text, sizeof(text), "%.1f..%.1f", nearValue, farValue);
        fake_gl.calls.push_back(text);
    };
    const sorted_surf_t list[] = {Surf(shaderIndex, 1, 0), Surf(shaderIndex, REFENTITYNUM_WORLD, 1)};
    RB_WalkDrawSurfList(list, 2);
    std::vector<std::string> seen;
    for (const std::string &call : fake_gl.calls)
        if (call.find("..") != std::string::npos)
            seen.push_back(call);
    // The full range must be back before the world surface is drawn, or the world would be
    // squeezed into the near part too.
    EXPECT_THAT(seen, ElementsAre("0.0..0.3", "0.0..1.0"));
}

TEST_F(BackViewTest, ViewClipPlanesAndCulling)
{
    rb_view.viewParms.throughPortal = 1;
    rb_view.viewParms.waterPass = WATER_PASS_REFLECTION;
    rb_view.viewParms.mirrored = 1;
    RB_BeginView();
    // The prefix matches both clip planes, 0x3000 and 0x3001. The portal view and the reflection
    // pass together turn on both, and the plain view below turns both off.
    EXPECT_THAT(FakeGL_CallsStartingWith("glEnable 0x300"),
                ElementsAre("glEnable 0x3000", "glEnable 0x3001"));
    EXPECT_THAT(FakeGL_CallsStartingWith("glCullFace"), ElementsAre("glCullFace 0x405")); // GL_BACK
    // A mirror reverses the winding of triangles, so culling front faces reaches GL as GL_BACK.
    // The tracked state keeps the engine's own name for the mode.
    EXPECT_EQ(gl_state.faceCulling, FACE_CULL_FRONT);
    // Emptied so that the checks below see only the calls of the second view.
    fake_gl.calls.clear();
    rb_view.viewParms = {};
    RB_BeginView();
    EXPECT_THAT(FakeGL_CallsStartingWith("glDisable 0x300"),
                ElementsAre("glDisable 0x3000", "glDisable 0x3001"));
    EXPECT_THAT(FakeGL_CallsStartingWith("glCullFace"), ElementsAre("glCullFace 0x404"));
}

TEST_F(BackViewTest, StretchPicturesBatchUntilTheShaderChanges)
{
    backEnd.projection2D = 1;
    const uint8_t colour[4] = {10, 20, 30, 40};
    memcpy(backEnd.color2D, colour, 4);
    stretch_pic_cmd_t cmd = {RCMD_STRETCH_PIC, &shader, 10, 20, 30, 40, 0, 0, 1, 1};
    RB_StretchPicCommand(reinterpret_cast<const uint8_t *>(&cmd));
    RB_StretchPicCommand(reinterpret_cast<const uint8_t *>(&cmd));
    EXPECT_EQ(tess.numVertexes, 8);
    // Corner 2 is the far one: x is 10 + 30 = 40 and y is 20 + 40 = 60.
    EXPECT_EQ(tess.xyz[2][0], 40);
    EXPECT_EQ(tess.xyz[2][1], 60);
    EXPECT_EQ(tess.indexes[0], 3);
    // Vertex 7 is the last corner of the second picture, and 40 is the fourth byte of the 2D
    // colour.
    EXPECT_EQ(tess.vertexColors[7][3], 40);
    cmd.shader = &other;
    RB_StretchPicCommand(reinterpret_cast<const uint8_t *>(&cmd));
    // The change of shader draws the 8 waiting vertices once, and the new picture starts a batch
    // of its own with 4.
    EXPECT_EQ(tessFixture_iteratorRuns, 1);
    EXPECT_EQ(tess.numVertexes, 4);
    cmd.shader = nullptr; // skipped
    RB_StretchPicCommand(reinterpret_cast<const uint8_t *>(&cmd));
    EXPECT_EQ(tess.numVertexes, 4);
}
