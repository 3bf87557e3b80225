// Static world batches: reservations at the limit, tangent frames of a unit quad and the
// upload through the recording GL.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/engine/core/cvar_test_env.h"
#include "tests/engine/support/fake_gl.h"
#include "tests/engine/support/renderer_fixture.h"

#include "engine/renderer/back/kgl.h"
#include "engine/renderer/front/static_batch.h"

#include <cstring>
#include <vector>

class StaticBatchTest : public RendererTest
{
  protected:
    void SetUp() override
    {
        RendererTest::SetUp();
        Register();
        vertexes.assign(8, static_vertex_t{});
        indexes.assign(8, 0);
        r_static = {};
        r_static.vertexes = vertexes.data();
        r_static.indexes = indexes.data();
        r_static.capacity = 8;
    }
    void TearDown() override
    {
        r_static = {};
        RendererTest::TearDown();
    }
    std::vector<static_vertex_t> vertexes;
    std::vector<uint32_t> indexes;
};

TEST_F(StaticBatchTest, ReservationsStopOneShortOfTheCapacity)
{
    int firstIndex = -1, firstVertex = -1;
    R_ReserveStaticRange(3, 4, &firstIndex, &firstVertex);
    EXPECT_EQ(firstIndex, 0);
    R_ReserveStaticRange(4, 3, &firstIndex, &firstVertex); // 7 of each: at the limit
    EXPECT_EQ(firstIndex, 3);
    EXPECT_EQ(firstVertex, 4);
    EXPECT_EQ(r_static.numIndexes, 7);
    EXPECT_EQ(CoreTest_ErrorText(1, [&] { R_ReserveStaticRange(1, 0, &firstIndex, &firstVertex); }),
              "LoadMap: Ran out of static Verts.  Increase r_maxstaticverts.");
    EXPECT_EQ(r_static.numIndexes, 7);
}

TEST_F(StaticBatchTest, AUnitQuadGetsAxisTangents)
{
    const float corners[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    for (int i = 0; i < 4; i++)
    {
        vertexes[i].xyz[0] = corners[i][0];
        vertexes[i].xyz[1] = corners[i][1];
        vertexes[i].st[0] = corners[i][0];
        vertexes[i].st[1] = corners[i][1];
    }
    const uint32_t quad[6] = {0, 1, 2, 0, 2, 3};
    memcpy(indexes.data(), quad, sizeof(quad));
    r_static.numVertexes = 4;
    r_static.numIndexes = 6;
    R_ComputeStaticTangents();
    for (int i = 0; i < 4; i++)
    {
        EXPECT_FLOAT_EQ(vertexes[i].tangent[0], 1) << i;
        EXPECT_FLOAT_EQ(vertexes[i].binormal[1], 1) << i;
        EXPECT_FLOAT_EQ(vertexes[i].tangent[2], 0) << i;
    }
}

TEST_F(StaticBatchTest, UploadMakesTwoBuffers)
{
    r_static.numVertexes = 4;
    r_static.numIndexes = 6;
    kglGenBuffersARB = [](GLsizei, GLuint *out) { *out = 5; };
    kglBindBufferARB = [](GLenum, GLuint) { fake_gl.calls.push_back("glBindBufferARB"); };
    kglBufferDataARB = [](GLenum target, GLsizeiptrARB size, const void *, GLenum)
    { fake_gl.calls.push_back("glBufferDataARB " + std::to_string(target) + " " + std::to_string(size)); };
    fake_gl.calls.clear();
    R_CreateStaticBuffers();
    EXPECT_THAT(
        FakeGL_CallsStartingWith("glBufferDataARB"),
        ::testing::ElementsAre("glBufferDataARB " + std::to_string(GL_ARRAY_BUFFER_ARB) + " 320",
                               "glBufferDataARB " + std::to_string(GL_ELEMENT_ARRAY_BUFFER_ARB) + " 24"));
    EXPECT_EQ(r_static.vertexBuffer, 5u);
    EXPECT_EQ(r_static.indexBuffer, 5u);
}
