// Shapes of non-model entities: sprites turned and mirrored, the beam tube, rail cores,
// rail rings by length and spacing, lightning filling the batch, and the axis cross.
#include <gtest/gtest.h>

#include "tests/engine/renderer/back/tess_fixture.h"
#include "tests/engine/support/fake_gl.h"

#include "engine/core/cvar.h"
#include "engine/renderer/back/back_view.h"
#include "engine/renderer/back/effects.h"
#include "engine/renderer/back/kgl.h"
#include "engine/renderer/back/tess.h"
#include "engine/renderer/front/scene.h"
#include "engine/shared/k_math.h"
#include "engine/shared/ref_scene.h"

#include <array>
#include <cmath>
#include <cstring>
#include <vector>

// Draws single entities through RB_TessEntity and checks the resulting shapes by their
// coordinates. Geometry comes out by two routes: sprites, rails and lightning are added to the
// shared tess batch, while beams and the axis cross go straight to GL. Two vertex functions of GL
// are replaced so that the second route ends up in this vector. The fixture opens a batch before
// each test and puts the GL pointers, the current entity and the ring spacing back afterwards.
static std::vector<std::array<float, 3>> effects_glVertexes;
static void APIENTRY Effects_Vertex3fv(const GLfloat *v)
{
    effects_glVertexes.push_back({v[0], v[1], v[2]});
}
static void APIENTRY Effects_Vertex3f(GLfloat x, GLfloat y, GLfloat z)
{
    effects_glVertexes.push_back({x, y, z});
}

class EntityEffectsTest : public TessTest
{
  protected:
    void SetUp() override
    {
        TessTest::SetUp();
        shader.stageIterator = TessFixture_CountingIterator;
        memset(&entity, 0, sizeof(entity));
        const uint8_t rgba[4] = {200, 100, 40, 128};
        memcpy(entity.e.shaderRGBA, rgba, 4);
        memset(&rb_view.viewParms, 0, sizeof(rb_view.viewParms));
        Mat3Identity(rb_view.viewParms.orient.axis); // forward x, left y, up z
        rb_view.currentEntity = &entity;
        // The old pointers must be saved before they are replaced, since TearDown puts them back
        // from here.
        savedVertex3fv = kglVertex3fv;
        savedVertex3f = kglVertex3f;
        kglVertex3fv = Effects_Vertex3fv;
        kglVertex3f = Effects_Vertex3f;
        effects_glVertexes.clear();
        // The effects add to an open batch, so one has to be started with a shader before the
        // first draw.
        RB_StartTessBatch(&shader, 0);
    }
    void TearDown() override
    {
        kglVertex3fv = savedVertex3fv;
        kglVertex3f = savedVertex3f;
        // The entity is a member of the fixture and goes away with it, so the view must not keep
        // pointing at it.
        rb_view.currentEntity = &rb_view.worldEntity;
        Cvar_ForceSet("r_railSegmentLength", "32");
        TessTest::TearDown();
    }
    // Fills in the entity that SetUp made current, which is how RB_TessEntity finds it without a
    // surface. The batch is not cleared here, so repeated calls add up unless the test resets the
    // counts.
    void Draw(int type, const vec3_t origin, const vec3_t oldorigin)
    {
        entity.e.reType = type;
        Vec3Copy(origin, entity.e.origin);
        Vec3Copy(oldorigin, entity.e.oldorigin);
        RB_TessEntity(nullptr);
    }
    // Takes away the part of the offset that runs along the line and measures the rest. The
    // direction must have length 1. For p = (104, 20, 50), a = (100, 20, 0) and the direction up,
    // the offset (4, 0, 50) loses 50 along z and leaves 4.
    static float DistanceFromLine(const float *p, const vec3_t a, const vec3_t unitDir)
    {
        vec3_t d, off;
        Vec3Sub(p, a, d);
        Vec3MA(d, -Vec3Dot(d, unitDir), unitDir, off);
        return Vec3Length(off);
    }
    scene_entity_t entity;
    decltype(kglVertex3fv) savedVertex3fv;
    decltype(kglVertex3f) savedVertex3f;
};

TEST_F(EntityEffectsTest, SpritesTurnWithTheirRotationAndFlipInMirrors)
{
    struct
    {
        float rotation;
        int mirrored;
        // Without rotation, left is (0, 5, 0) and up is (0, 0, 5), which gives (10, 5, 5). At 90
        // degrees left becomes (0, 0, -5) and up (0, 5, 0), which gives (10, 5, -5). A mirror only
        // turns left around.
        vec3_t firstCorner; // origin + left + up
    } cases[] = {
        {0, 0, {10, 5, 5}},
        {90, 0, {10, 5, -5}}, // left = -(view up) r, up = view left r
        {0, 1, {10, -5, 5}},
    };
    for (const auto &c : cases)
    {
        // Emptied so that vertex 0 belongs to the sprite of this case.
        tess.numVertexes = tess.numIndexes = 0;
        entity.e.radius = 5;
        entity.e.rotation = c.rotation;
        rb_view.viewParms.mirrored = c.mirrored;
        const vec3_t origin = {10, 0, 0};
        Draw(RT_SPRITE, origin, origin);
        ASSERT_EQ(tess.numVertexes, 4);
        for (int k = 0; k < 3; k++)
            EXPECT_NEAR(tess.xyz[0][k], c.firstCorner[k], 1e-4) << c.rotation << " " << k;
        EXPECT_EQ(tess.vertexColors[0][0], 200);
    }
}

TEST_F(EntityEffectsTest, BeamsAreRedTubesBetweenTheirPointsAndNothingWhenTheyMeet)
{
    const vec3_t origin = {100, 20, 0}, same = {100, 20, 0}, far = {100, 20, 50};
    // Equal points leave the tube without a direction, so nothing may be drawn, not even an empty
    // strip.
    Draw(RT_BEAM, origin, same);
    EXPECT_TRUE(effects_glVertexes.empty());
    EXPECT_TRUE(FakeGL_CallsStartingWith("glBegin").empty());

    Draw(RT_BEAM, origin, far);
    // Six sides need 7 pairs of vertices, because the first pair is repeated at the end.
    ASSERT_EQ(effects_glVertexes.size(), 14u);
    const vec3_t up = {0, 0, 1};
    for (int i = 0; i < 14; i++)
    {
        const float *p = effects_glVertexes[i].data();
        // Even vertices lie on the ring at the start and odd ones on the ring at the far end.
        EXPECT_NEAR(p[2], i % 2 ? 50 : 0, 1e-4) << i;
        EXPECT_NEAR(DistanceFromLine(p, origin, up), 4, 1e-4) << i;
    }
    // The strip closes: its last pair repeats the first.
    for (int k = 0; k < 3; k++)
        EXPECT_FLOAT_EQ(effects_glVertexes[12][k], effects_glVertexes[0][k]);
    // Six sides 60 degrees apart: neighbours are one radius (4) apart.
    vec3_t side;
    Vec3Sub(effects_glVertexes[2].data(), effects_glVertexes[0].data(), side);
    EXPECT_NEAR(Vec3Length(side), 4, 1e-4);
    EXPECT_EQ(tess.numVertexes, 0);
}

TEST_F(EntityEffectsTest, RailCoresSpanAcrossTheViewWithAQuarterColourCorner)
{
    // Seen from the view origin, the rail runs across y; its width lies along z.
    const vec3_t origin = {100, 50, 0}, oldorigin = {100, -50, 0};
    Draw(RT_RAIL_CORE, origin, oldorigin);
    ASSERT_EQ(tess.numVertexes, 4);
    ASSERT_EQ(tess.numIndexes, 6);
    // The sign depends on the side the vertex falls on, so only the size is checked. The next
    // check puts vertex 1 the same distance on the other side, making the core 12 across.
    EXPECT_NEAR(std::fabs(tess.xyz[0][2]), 6, 1e-4); // r_railCoreWidth
    EXPECT_NEAR(tess.xyz[0][2], -tess.xyz[1][2], 1e-4);
    EXPECT_FLOAT_EQ(tess.xyz[0][1], -50); // A and B at the start: the old origin
    EXPECT_FLOAT_EQ(tess.xyz[2][1], 50);
    // A quarter of the entity's 200, 100 and 40. Only the first corner is darkened this way.
    const uint8_t quarter[3] = {50, 25, 10};
    EXPECT_EQ(0, memcmp(tess.vertexColors[0], quarter, 3));
    for (int v = 1; v < 4; v++)
        EXPECT_EQ(0, memcmp(tess.vertexColors[v], entity.e.shaderRGBA, 3)) << v;
    // The texture repeats every 256 units along the rail, and this rail is 100 long.
    EXPECT_FLOAT_EQ(tess.texCoords[2][0][0], 100 / 256.0f);
    EXPECT_FLOAT_EQ(tess.texCoords[3][0][1], 1);
    // Two triangles that share the edge between corners 1 and 2.
    const int32_t expected[6] = {0, 1, 2, 2, 1, 3};
    EXPECT_EQ(0, memcmp(tess.indexes, expected, sizeof(expected)));
}

TEST_F(EntityEffectsTest, RailRingsPlaceOneDiscPerSegmentAfterTheStart)
{
    // With length 100 and spacing 32, three whole segments fit and one disc fewer is placed, at 32
    // and 64. With spacing 1 that makes 99 discs, at 1 to 99. A rail shorter than one segment
    // still gets one disc, at its start.
    struct
    {
        float length;
        const char *spacing;
        int discs;
        float first, last; // distance of the first and last disc from the start
    } cases[] = {
        {31, "32", 1, 0, 0},      {100, "32", 2, 32, 64}, {100, "0", 99, 1, 99}, // below 1 counts as 1
        {100, "0.25", 99, 1, 99}, {100, "-5", 99, 1, 99},
    };
    const vec3_t start = {0, 0, 10}, dir = {1, 0, 0};
    for (const auto &c : cases)
    {
        Cvar_ForceSet("r_railSegmentLength", c.spacing);
        tess.numVertexes = tess.numIndexes = 0;
        tessFixture_iteratorRuns = 0;
        const vec3_t end = {c.length, 0, 10};
        Draw(RT_RAIL_RINGS, end, start);
        ASSERT_EQ(tess.numVertexes, 4 * c.discs) << c.length << " " << c.spacing;
        ASSERT_EQ(tess.numIndexes, 6 * c.discs);
        // No draw may happen in between, or the vertex count above would cover only part of the
        // discs.
        EXPECT_EQ(tessFixture_iteratorRuns, 0);
        // With a single disc both entries are 0, so the same disc is checked twice.
        const int discOf[2] = {0, c.discs - 1};
        const float at[2] = {c.first, c.last};
        for (int j = 0; j < 2; j++)
            for (int i = 0; i < 4; i++)
            {
                const float *p = tess.xyz[4 * discOf[j] + i];
                EXPECT_NEAR(p[0], at[j], 1e-3) << c.spacing;
                EXPECT_NEAR(DistanceFromLine(p, start, dir), 4, 1e-4); // r_railWidth / 4
            }
        EXPECT_EQ(tess.indexes[2], 3);
        EXPECT_FLOAT_EQ(tess.texCoords[3][0][0], 0);
    }
}

TEST_F(EntityEffectsTest, LightningIsFourSpansAroundTheBoltAndFlushesWhenTessFills)
{
    const vec3_t origin = {100, -50, 0}, oldorigin = {100, 50, 0};
    Draw(RT_LIGHTNING, origin, oldorigin);
    // Four spans of 4 corners each.
    ASSERT_EQ(tess.numVertexes, 16);
    vec3_t axes[4];
    for (int s = 0; s < 4; s++)
    {
        // The first corner of a span lies beside the origin, so the difference is the sideways
        // direction of that span with its half width of 8.
        Vec3Sub(tess.xyz[4 * s], origin, axes[s]);
        EXPECT_NEAR(Vec3Length(axes[s]), 8, 1e-4) << s;
        Vec3NormalizeInPlace(axes[s]);
    }
    // Each span is turned 45 degrees from the one before, so the angles to the first are 45, 90
    // and 135 degrees, with cosines of about 0.707, 0 and -0.707.
    EXPECT_NEAR(Vec3Dot(axes[0], axes[1]), cosf(3.1415927f / 4), 1e-4);
    EXPECT_NEAR(Vec3Dot(axes[0], axes[2]), 0, 1e-4);
    EXPECT_NEAR(Vec3Dot(axes[0], axes[3]), -cosf(3.1415927f / 4), 1e-4);

    // Many bolts merged into one batch: the batch is drawn and restarted, never overrun.
    int flushesBefore = tessFixture_iteratorRuns;
    for (int i = 0; i < 100; i++)
    {
        Draw(RT_LIGHTNING, origin, oldorigin);
        ASSERT_LT(tess.numVertexes, SHADER_MAX_VERTEXES);
        ASSERT_LT(tess.numIndexes, SHADER_MAX_INDEXES);
    }
    // The 4 spans from before count as well. After the one draw 404 - 249 = 155 spans remain, too
    // few for a second.
    EXPECT_EQ(tessFixture_iteratorRuns - flushesBefore, 1); // 404 spans; 249 fill a batch
    EXPECT_EQ(tess.shader, &shader);
    // Indexes must count from the restarted batch: the last of 155 spans ends at vertex 619, the
    // last of 620.
    EXPECT_EQ(tess.indexes[tess.numIndexes - 1], tess.numVertexes - 1);
}

TEST_F(EntityEffectsTest, ModelEntitiesWithoutAModelShowTheirAxes)
{
    const vec3_t origin = {30, 40, 50};
    Draw(RT_MODEL, origin, origin);
    ASSERT_EQ(effects_glVertexes.size(), 6u);
    const float tips[3][3] = {{16, 0, 0}, {0, 16, 0}, {0, 0, 16}};
    for (int i = 0; i < 3; i++)
        for (int k = 0; k < 3; k++)
        {
            // The lines start at 0 and not at (30, 40, 50), because they are given in the entity's
            // own space.
            EXPECT_EQ(effects_glVertexes[2 * i][k], 0); // from the entity's own origin
            EXPECT_EQ(effects_glVertexes[2 * i + 1][k], tips[i][k]);
        }
    EXPECT_EQ(FakeGL_CallsStartingWith("glLineWidth").size(), 2u);
    // The cross leaves the open batch untouched.
    EXPECT_EQ(tess.numVertexes, 0);
}
