// Shadows: silhouette edges of a closed cube, the batch and stencil limits, the edge cap per
// vertex, the culling order in mirrors, the darkening pass and the ground-plane flattening.
#include <gtest/gtest.h>

#include "tests/engine/renderer/back/tess_fixture.h"
#include "tests/engine/support/fake_gl.h"

#include "engine/core/cvar.h"
#include "engine/renderer/back/back_state.h"
#include "engine/renderer/back/back_view.h"
#include "engine/renderer/back/effects.h"
#include "engine/renderer/back/kgl.h"
#include "engine/renderer/front/ref_services.h"
#include "engine/renderer/front/scene.h"
#include "engine/shared/k_math.h"

#include <array>
#include <cstring>
#include <vector>

// Runs the shadow passes on small meshes written straight into tess and checks what reaches the
// recording GL. The light comes from a scene entity that SetUp installs as rb_view.currentEntity,
// and kglVertex3fv is swapped for a recorder so that the volume's positions can be read. Counted
// glBegin calls stand for strips or quads. The GL pointer, the stencil bits and the current entity
// are global, so TearDown puts them back before the base class finishes.
static std::vector<std::array<float, 3>> shadows_glVertexes;
// Copies the floats, as the caller's pointer need not stay valid after the call.
static void APIENTRY Shadows_Vertex3fv(const GLfloat *v)
{
    shadows_glVertexes.push_back({v[0], v[1], v[2]});
}

class ShadowsTest : public TessTest
{
  protected:
    void SetUp() override
    {
        TessTest::SetUp();
        memset(&entity, 0, sizeof(entity));
        Vec3Set(entity.lightDir, 0, 0, 1);
        rb_view.currentEntity = &entity;
        memset(&rb_view.orient, 0, sizeof(rb_view.orient));
        Mat3Identity(rb_view.orient.axis);
        savedStencilBits = gl_config.stencilBits;
        gl_config.stencilBits = 8;
        savedVertex3fv = kglVertex3fv;
        kglVertex3fv = Shadows_Vertex3fv;
        shadows_glVertexes.clear();
        tess.numVertexes = tess.numIndexes = 0;
    }
    void TearDown() override
    {
        kglVertex3fv = savedVertex3fv;
        gl_config.stencilBits = savedStencilBits;
        backEnd.viewMirrored = 0;
        // The entity is a member of the fixture, so the global pointer must not keep it after the
        // test.
        rb_view.currentEntity = &rb_view.worldEntity;
        Cvar_ForceSet("cg_shadows", "1");
        TessTest::TearDown();
    }
    // A unit cube of 8 shared corners and 12 outward-wound triangles.
    void AddCube()
    {
        // Bits 0, 1 and 2 of the index are x, y and z: corner 5 is (1, 0, 1).
        for (int i = 0; i < 8; i++)
            Vec3Set(tess.xyz[i], (float)(i & 1), (float)((i >> 1) & 1), (float)((i >> 2) & 1));
        const int32_t faces[6][4] = {
            {0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5},
        };
        for (const auto &q : faces)
        {
            // The two triangles run along the shared diagonal in opposite directions, so that edge
            // cancels and leaves no silhouette.
            const int32_t tri[6] = {q[0], q[1], q[2], q[0], q[2], q[3]};
            memcpy(&tess.indexes[tess.numIndexes], tri, sizeof(tri));
            tess.numIndexes += 6;
        }
        tess.numVertexes = 8;
    }
    static size_t Strips()
    {
        return FakeGL_CallsStartingWith("glBegin").size();
    }
    scene_entity_t entity;
    int savedStencilBits;
    decltype(kglVertex3fv) savedVertex3fv;
};

TEST_F(ShadowsTest, ACubeLitFromAboveCastsItsFourTopEdges)
{
    // The top face alone counts as lit, since the sides are edge-on to the light: 4 edges × 2
    // passes = 8 strips. A batch of 500 vertexes, or a stencil of 2 bits, draws nothing.
    const struct
    {
        int vertexes, stencilBits;
        size_t strips; // both passes
    } cases[] = {
        {8, 8, 8}, {499, 8, 8}, {500, 8, 0}, {8, 4, 8}, {8, 2, 0}, {8, 0, 0},
    };
    for (const auto &c : cases)
    {
        tess.numVertexes = tess.numIndexes = 0;
        AddCube();
        tess.numVertexes = c.vertexes; // the rest are unused vertexes of a larger batch
        gl_config.stencilBits = c.stencilBits;
        fake_gl.calls.clear();
        shadows_glVertexes.clear();
        RB_StencilShadowVolume();
        ASSERT_EQ(Strips(), c.strips) << c.vertexes << " " << c.stencilBits;
    }
    // Each strip runs from a top corner to its copy 512 units away from the light.
    gl_config.stencilBits = 8;
    tess.numVertexes = tess.numIndexes = 0;
    AddCube();
    shadows_glVertexes.clear();
    RB_StencilShadowVolume();
    // 8 strips of 4 vertexes, each corner followed by its copy, which is why the loop steps by 2.
    ASSERT_EQ(shadows_glVertexes.size(), 32u);
    for (size_t i = 0; i < shadows_glVertexes.size(); i += 2)
    {
        EXPECT_EQ(shadows_glVertexes[i][2], 1);
        EXPECT_EQ(shadows_glVertexes[i + 1][2], 1 - 512);
        EXPECT_EQ(shadows_glVertexes[i + 1][0], shadows_glVertexes[i][0]);
    }
}

TEST_F(ShadowsTest, MirrorsSwapTheCulledSidesOfTheTwoPasses)
{
    const struct
    {
        int mirrored;
        const char *first, *second;
    } cases[] = {
        {0, "glCullFace 0x405", "glCullFace 0x404"}, // back, then front
        {1, "glCullFace 0x404", "glCullFace 0x405"},
    };
    for (const auto &c : cases)
    {
        tess.numVertexes = tess.numIndexes = 0;
        AddCube();
        backEnd.viewMirrored = c.mirrored;
        // No real culling value matches -1, so the cached state cannot swallow the first
        // glCullFace.
        gl_state.faceCulling = -1;
        fake_gl.calls.clear();
        RB_StencilShadowVolume();
        std::vector<std::string> culls = FakeGL_CallsStartingWith("glCullFace");
        ASSERT_EQ(culls.size(), 2u);
        EXPECT_EQ(culls[0], c.first);
        EXPECT_EQ(culls[1], c.second);
        EXPECT_EQ(FakeGL_CallsStartingWith("glColorMask").size(), 2u); // off, then restored
    }
}

TEST_F(ShadowsTest, AVertexRecordsOnly32Edges)
{
    // A flat lit fan of 40 triangles around vertex 0: 40 rim edges, the open side 0-1, and the
    // 9 spokes 33..41 whose edges from 0 went unrecorded, so nothing cancels them.
    for (int i = 0; i <= 41; i++)
        Vec3Set(tess.xyz[i], i ? (float)i : 0, i ? 10 : 0, 0);
    // Triangle k records the edge 0 to k at vertex 0. Edges to 1 through 32 fill its 32 places,
    // those to 33 through 40 are dropped, and their partners from k back to 0 then look like open
    // edges.
    for (int k = 1; k <= 40; k++)
    {
        const int32_t tri[3] = {0, k, k + 1};
        memcpy(&tess.indexes[tess.numIndexes], tri, sizeof(tri));
        tess.numIndexes += 3;
    }
    tess.numVertexes = 42;
    Vec3Set(entity.lightDir, 0, 0, -1); // the fan winds clockwise seen from above
    fake_gl.calls.clear();
    RB_StencilShadowVolume();
    // 50 edges in each of the two passes make 100 strips.
    EXPECT_EQ(Strips(), 2u * (40 + 1 + 9));
}

TEST_F(ShadowsTest, DarkeningNeedsCgShadows2AndAStencilBuffer)
{
    // The value 2 darkens but 3 does not, so this is no minimum level; 4 stencil bits are enough
    // and 2 are not.
    const struct
    {
        const char *cgShadows;
        int stencilBits;
        size_t quads;
    } cases[] = {{"2", 8, 1}, {"2", 4, 1}, {"2", 2, 0}, {"2", 0, 0}, {"1", 8, 0}, {"3", 8, 0}};
    for (const auto &c : cases)
    {
        Cvar_ForceSet("cg_shadows", c.cgShadows);
        gl_config.stencilBits = c.stencilBits;
        fake_gl.calls.clear();
        RB_DarkenStencilShadows();
        EXPECT_EQ(Strips(), c.quads) << c.cgShadows << " " << c.stencilBits;
        EXPECT_EQ(FakeGL_CallsStartingWith("glDisable 0xb90").size(), c.quads); // stencil test off after
    }
}

TEST_F(ShadowsTest, ProjectedShadowsLieOnTheGroundPlane)
{
    const struct
    {
        vec3_t light, vertex, flattened;
    } cases[] = {
        {{0, 0, 1}, {5, 5, 10}, {5, 5, -20}},
        {{1, 0, 0.2f}, {0, 0, 10}, {-60, 0, -20}}, // bent up to d = 0.5 first
    };
    // The height above the plane is 10 + 20 = 30. The slanted light has d = 0.2, so 0.3 is added
    // to its z: (1, 0, 0.5). Moving 30 / 0.5 = 60 times against it gives x = -60 and z = 10 - 30 =
    // -20.
    entity.e.shadowPlane = -20; // orientation origin at z 0
    for (const auto &c : cases)
    {
        Vec3Copy(c.light, entity.lightDir);
        Vec3Copy(c.vertex, tess.xyz[0]);
        tess.numVertexes = 1;
        RB_FlattenToShadowPlane();
        for (int k = 0; k < 3; k++)
            EXPECT_NEAR(tess.xyz[0][k], c.flattened[k], 1e-4) << k;
    }
    // tess is shared, so the vertex is cleared for later tests.
    tess.xyz[0][0] = tess.xyz[0][1] = tess.xyz[0][2] = 0;
}
