// Surface handlers into tess: the overflow rule, quads at the limit, soups, polygon fans,
// grids at their level of detail and in strips, faces, the static-batch queue, and MD3 and
// MD4 model surfaces between two frames.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/engine/core/cvar_test_env.h"
#include "tests/engine/renderer/back/tess_fixture.h"
#include "tests/engine/support/model_writer.h"

#include "engine/core/cvar.h"
#include "engine/renderer/back/tess.h"
#include "engine/renderer/front/models.h"
#include "engine/renderer/front/ref_services.h"
#include "engine/renderer/front/static_batch.h"
#include "engine/renderer/front/world.h"
#include "engine/shared/ref_scene.h"
#include "engine/renderer/shared/lookup_tables.h"

#include <cstring>
#include <string>
#include <vector>

class SurfaceTessTest : public TessTest
{
  protected:
    void SetUp() override
    {
        TessTest::SetUp();
        shader.stageIterator = TessFixture_CountingIterator;
        RB_StartTessBatch(&shader, 0);
    }
    void Fill(int vertexes, int indexes)
    {
        tess.numVertexes = vertexes;
        tess.numIndexes = indexes;
    }
};

TEST_F(SurfaceTessTest, QuadsFitUpToTheLastFreeVertex)
{
    const float origin[3] = {0, 0, 0}, left[3] = {0, 1, 0}, up[3] = {0, 0, 1};
    const uint8_t white[4] = {255, 255, 255, 255};
    Fill(995, 6);
    RB_PushUnitQuad(origin, left, up, white);
    EXPECT_EQ(tess.numVertexes, 999);
    EXPECT_EQ(tessFixture_iteratorRuns, 0);
    EXPECT_EQ(tess.xyz[995][1], 1); // A = origin + left + up
    EXPECT_EQ(tess.xyz[997][2], -1);
    EXPECT_EQ(tess.indexes[6], 995);
    EXPECT_EQ(tess.indexes[11], 997);
    tess.xyz[995][0] = tess.xyz[996][0] = tess.xyz[997][0] = tess.xyz[998][0] = 0;
    Fill(996, 6);
    RB_PushUnitQuad(origin, left, up, white);
    EXPECT_EQ(tessFixture_iteratorRuns, 1); // flushed first
    EXPECT_EQ(tess.numVertexes, 4);
    EXPECT_EQ(tess.shader, &shader);
}

TEST_F(SurfaceTessTest, TriangleSoupsAtTheLimit)
{
    std::vector<world_vert_t> verts(1000);
    std::vector<int32_t> indexes(3, 0);
    EXPECT_EQ(CoreTest_ErrorText(1, [&] { RB_TessDrawVertexes(verts.data(), 1000, indexes.data(), 3, 0); }),
              "RB_CheckOverflow: verts > MAX (1000 > 1000)");
    RB_StartTessBatch(&shader, 0);
    Fill(10, 30);
    verts[998].xyz[2] = 5;
    verts[998].color[1] = 9;
    indexes = {0, 1, 998};
    RB_TessDrawVertexes(verts.data(), 999, indexes.data(), 3, 4);
    EXPECT_EQ(tessFixture_iteratorRuns, 1);
    EXPECT_EQ(tess.numVertexes, 999);
    EXPECT_EQ(tess.indexes[2], 998);
    EXPECT_EQ(tess.xyz[998][2], 5);
    EXPECT_EQ(tess.vertexColors[998][1], 9);
    EXPECT_EQ(tess.vertexDlightBits[998], 4);
    EXPECT_EQ(tess.dlightBits, 4);
    tess.xyz[998][2] = 0;
}

TEST_F(SurfaceTessTest, PolygonsBecomeFans)
{
    scene_poly_vert_t verts[5] = {};
    for (int i = 0; i < 5; i++)
        verts[i].xyz[0] = (float)i;
    Fill(2, 0);
    RB_TessPolygon(verts, 5);
    EXPECT_EQ(tess.numVertexes, 7);
    EXPECT_EQ(tess.numIndexes, 9);
    const int32_t fan[9] = {2, 3, 4, 2, 4, 5, 2, 5, 6};
    EXPECT_EQ(0, memcmp(tess.indexes, fan, sizeof(fan)));
    RB_TessPolygon(verts, 2); // nothing to draw
    EXPECT_EQ(tess.numVertexes, 7);
}

// A grid of w × h vertexes numbered in their first colour byte.
struct grid_fixture_t
{
    std::vector<world_vert_t> verts;
    std::vector<float> widthErrors, heightErrors;
    int width, height;
    grid_fixture_t(int w, int h, float error)
        : verts(w * h), widthErrors(w, error), heightErrors(h, error), width(w), height(h)
    {
        for (int i = 0; i < w * h; i++)
        {
            verts[i].xyz[0] = (float)(i % w);
            verts[i].xyz[1] = (float)(i / w);
        }
    }
    void Tess()
    {
        const float origin[3] = {0, 0, 0};
        RB_TessGrid(verts.data(), width, height, widthErrors.data(), heightErrors.data(), origin, 0, 0);
    }
};

TEST_F(SurfaceTessTest, GridLodKeepsBordersAndFineEnoughRows)
{
    rb_shade.viewAxis[0][0] = 1;
    rb_shade.viewOrigin[0] = -250; // distance 250: allowed error 1 with r_lodCurveError 250
    grid_fixture_t grid(5, 5, 2);
    grid.Tess();
    EXPECT_EQ(tess.numVertexes, 4); // the four corners
    EXPECT_EQ(tess.numIndexes, 6);
    EXPECT_EQ(tess.xyz[3][0], 4);
    EXPECT_EQ(tess.xyz[3][1], 4);

    RB_StartTessBatch(&shader, 0);
    grid.widthErrors[2] = 0.5f; // the middle column is needed
    grid.Tess();
    EXPECT_EQ(tess.numVertexes, 6);
    EXPECT_EQ(tess.numIndexes, 12);

    RB_StartTessBatch(&shader, 0);
    Cvar_ForceSet("r_lodCurveError", "-1"); // only errors of 0 or less
    grid.widthErrors[2] = 0;
    grid.heightErrors[1] = 0;
    grid.Tess();
    EXPECT_EQ(tess.numVertexes, 9);
}

TEST_F(SurfaceTessTest, LargeGridsSplitIntoStripsThatRepeatTheirBorderRow)
{
    Cvar_ForceSet("r_lodCurveError", "-1");
    grid_fixture_t grid(65, 65, 0);
    grid.Tess();
    // 1000 / 65 leaves room for 15 rows, strips take 14 and share one: rows 0, 13, 26, 39, 52.
    EXPECT_EQ(tessFixture_iteratorRuns, 4);
    // The batch now holds the last strip, whose first row repeats the last row of the one before.
    EXPECT_EQ(tess.xyz[0][1], 52);
    EXPECT_EQ(tess.xyz[tess.numVertexes - 1][1], 64);
    EXPECT_EQ(tess.numIndexes, (tess.numVertexes / 65 - 1) * 64 * 6);
}

TEST_F(SurfaceTessTest, FacesTakeTheirPlaneNormalWhenTheShaderWantsNormals)
{
    shader.needsNormal = 1;
    RB_StartTessBatch(&shader, 0);
    const int points = 3, numIndexes = 3;
    std::vector<uint8_t> record(R_FaceRecordSize(points, numIndexes), 0);
    world_face_t *face = reinterpret_cast<world_face_t *>(record.data());
    face->surfaceType = ST_FACE;
    face->plane.normal[2] = 1;
    face->numPoints = points;
    face->numIndices = numIndexes;
    face->ofsIndices = (int)sizeof(world_face_t) + points * WORLD_FACE_POINT_FLOATS * 4;
    face->dlightBits[0] = 2;
    for (int i = 0; i < points; i++)
    {
        float *p = R_FacePoint(face, i);
        p[0] = (float)i;
        p[5] = 0.25f; // lightmap s
        const uint8_t colour[4] = {1, 2, 3, 4};
        memcpy(&p[7], colour, 4);
        R_FaceIndexes(face)[i] = 2 - i;
    }
    Fill(1, 0);
    rb_surface_table[ST_FACE](face);
    EXPECT_EQ(tess.numVertexes, 4);
    EXPECT_EQ(tess.indexes[0], 3);
    EXPECT_EQ(tess.xyz[3][0], 2);
    EXPECT_EQ(tess.normal[2][2], 1);
    EXPECT_EQ(tess.texCoords[1][1][0], 0.25f);
    EXPECT_EQ(tess.vertexColors[3][3], 4);
    EXPECT_EQ(tess.dlightBits, 2);
}

TEST_F(SurfaceTessTest, AFullStaticQueueIsDrawnNotDropped)
{
    static static_batch_t batches[MAX_STATIC_BATCH_QUEUE];
    for (int i = 0; i < MAX_STATIC_BATCH_QUEUE - 1; i++)
        rb_surface_table[ST_STATIC_BATCH](&batches[i]);
    EXPECT_EQ(tess.numStaticBatches, MAX_STATIC_BATCH_QUEUE - 1);
    EXPECT_EQ(tessFixture_iteratorRuns, 0);
    rb_surface_table[ST_STATIC_BATCH](&batches[MAX_STATIC_BATCH_QUEUE - 1]);
    EXPECT_EQ(tessFixture_iteratorRuns, 1);
    EXPECT_EQ(tess.numStaticBatches, 1);
    EXPECT_EQ(tess.staticBatches[0], &batches[MAX_STATIC_BATCH_QUEUE - 1]);
}

TEST_F(SurfaceTessTest, BadSurfacesSayIt)
{
    int32_t bad = ST_BAD;
    print_capture_t capture;
    rb_surface_table[ST_BAD](&bad);
    EXPECT_EQ(capture.Text(), "Bad surface tesselated.\n");
    EXPECT_EQ(tess.numVertexes, 0);
}

// A model file written by the test writer, its first surface handed to the handlers in place.
struct model_surface_fixture_t
{
    std::string file;
    test_model_layout_t layout;
    uint8_t *Surface()
    {
        return reinterpret_cast<uint8_t *>(file.data()) + layout.surfaceOffsets[0];
    }
};

// Two frames of one triangle: vertex 0 goes from (1, 2, -1) facing up to (3, 0, 1) facing +x.
static model_surface_fixture_t MD3Fixture(int numVerts)
{
    test_md3_t model;
    model.numFrames = 2;
    model.surfaces[0].numVerts = numVerts;
    model_surface_fixture_t f;
    f.file = TestModel_WriteMD3(model, &f.layout);
    md3_surface_t *s = reinterpret_cast<md3_surface_t *>(f.Surface());
    md3_xyz_normal_t *v = reinterpret_cast<md3_xyz_normal_t *>(f.Surface() + s->ofsXyzNormals);
    v[0] = {{64, 128, -64}, 0};       // longitude 0: straight up
    v[numVerts] = {{192, 0, 64}, 64}; // longitude a quarter turn, latitude 0: +x
    return f;
}

static void SetEntityFrames(int frame, int oldFrame, float backlerp)
{
    rb_shade.entity.frame = frame;
    rb_shade.entity.oldFrame = oldFrame;
    rb_shade.entity.backlerp = backlerp;
}

TEST_F(SurfaceTessTest, MD3FramesBlendByTheBacklerp)
{
    R_InitLookupTables();
    model_surface_fixture_t f = MD3Fixture(3);
    const float h = 0.70710678f;
    struct
    {
        int frame, oldFrame;
        float backlerp;
        float xyz[3], normal[3];
    } cases[] = {
        {1, 0, 0, {3, 0, 1}, {1, 0, 0}},    {1, 0, 1, {1, 2, -1}, {0, 0, 1}},
        {1, 0, 0.5f, {2, 1, 0}, {h, 0, h}}, // the blended normal is rescaled to unit length
        {1, 1, 0.5f, {3, 0, 1}, {1, 0, 0}}, // one frame: no blend whatever the back-lerp
        {5, 5, 0, {1, 2, -1}, {0, 0, 1}},   // a frame this level lacks draws frame 0
    };
    for (const auto &c : cases)
    {
        SCOPED_TRACE(c.backlerp);
        RB_StartTessBatch(&shader, 0);
        SetEntityFrames(c.frame, c.oldFrame, c.backlerp);
        rb_surface_table[ST_MD3](f.Surface());
        ASSERT_EQ(tess.numVertexes, 3);
        for (int k = 0; k < 3; k++)
        {
            EXPECT_FLOAT_EQ(tess.xyz[0][k], c.xyz[k]);
            EXPECT_NEAR(tess.normal[0][k], c.normal[k], 4e-3); // table steps and the fast root
        }
    }
    EXPECT_EQ(tess.texCoords[1][0][0], 1); // the writer's pairs: (v % 2, (v % 3) / 2)
    EXPECT_EQ(tess.texCoords[2][0][1], 1);
}

TEST_F(SurfaceTessTest, MD3IndexesFollowTheVertexesAlreadyThereAndFlushWhenFull)
{
    R_InitLookupTables();
    model_surface_fixture_t f = MD3Fixture(3);
    SetEntityFrames(0, 0, 0);
    Fill(5, 6);
    rb_surface_table[ST_MD3](f.Surface());
    EXPECT_EQ(tess.numVertexes, 8);
    EXPECT_EQ(tess.numIndexes, 9);
    EXPECT_EQ(tess.indexes[6], 5);
    EXPECT_EQ(tess.indexes[8], 7);
    EXPECT_EQ(tessFixture_iteratorRuns, 0);
    Fill(997, 6);
    rb_surface_table[ST_MD3](f.Surface());
    EXPECT_EQ(tessFixture_iteratorRuns, 1);
    EXPECT_EQ(tess.numVertexes, 3);
    EXPECT_EQ(tess.indexes[2], 2);
    EXPECT_FLOAT_EQ(tess.xyz[0][1], 2);
}

TEST_F(SurfaceTessTest, MD4VertexesLandWhereTheirBoneWeightsPutThem)
{
    // The writer's bone b of frame f is the identity moved by b + f along x; vertex 0 leans
    // a quarter on bone 0 and three quarters on bone 1, at offset (0, 0, 0).
    test_md4_t model;
    model.numFrames = 2;
    model.lods[0][0].weightsPerVertex = 2;
    model_surface_fixture_t f;
    f.file = TestModel_WriteMD4(model, &f.layout);
    md4_surface_t *s = reinterpret_cast<md4_surface_t *>(f.Surface());
    md4_weight_t *w = reinterpret_cast<md4_weight_t *>(f.Surface() + s->ofsVerts + sizeof(md4_vertex_t));
    w[0].boneWeight = 0.25f;
    w[1].boneWeight = 0.75f;
    w[1].offset[2] = 2;
    struct
    {
        int frame, oldFrame;
        float backlerp, x;
    } cases[] = {
        {0, 0, 0.5f, 0.75f}, // 0.25 × 0 + 0.75 × 1
        {1, 1, 0, 1.75f},
        {1, 0, 0.5f, 1.25f}, // bones halfway between the frames
        {7, 7, 0, 0.75f},    // a frame the model lacks draws frame 0
    };
    for (const auto &c : cases)
    {
        SCOPED_TRACE(c.frame);
        RB_StartTessBatch(&shader, 0);
        Fill(2, 3);
        SetEntityFrames(c.frame, c.oldFrame, c.backlerp);
        rb_surface_table[ST_MD4](s);
        ASSERT_EQ(tess.numVertexes, 5);
        EXPECT_FLOAT_EQ(tess.xyz[2][0], c.x);
        EXPECT_FLOAT_EQ(tess.xyz[2][2], 1.5f); // 0.75 × the second weight's offset
        EXPECT_FLOAT_EQ(tess.normal[2][2], 1); // both bones keep the normal
        EXPECT_EQ(tess.indexes[3], 2);
    }
}
