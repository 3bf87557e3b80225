// Static world batches: reservations at the limit, a patch mesh's vertexes and index pattern,
// tangent frames of both windings of a unit quad and the upload through the recording GL.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/engine/core/cvar_test_env.h"
#include "tests/engine/support/fake_gl.h"
#include "tests/engine/support/renderer_fixture.h"

#include "engine/renderer/back/kgl.h"
#include "engine/renderer/front/static_batch.h"
#include "engine/renderer/front/world.h"

#include <cstring>
#include <vector>

// Before a test runs, the fixture points the global r_static at two vectors it owns, eight entries
// each, so what the renderer writes there can be read back directly. The tests then reserve
// ranges, convert a grid, compute tangents or upload, and check the vectors and the counts in
// r_static. Some fill the counts by hand instead of reserving. The vectors must not be resized
// without handing their new addresses to r_static.
class StaticBatchTest : public RendererTest
{
  protected:
    void SetUp() override
    {
        RendererTest::SetUp();
        Register();
        vertexes.assign(8, static_vertex_t{});
        indexes.assign(8, 0);
        // Zeroed counts make the first reservation of a test start at 0.
        r_static = {};
        r_static.vertexes = vertexes.data();
        r_static.indexes = indexes.data();
        r_static.capacity = 8;
        r_static.vertexRoom = r_static.indexRoom = 8;
    }
    void TearDown() override
    {
        // The vectors die with the fixture, so the global must stop pointing at them.
        r_static = {};
        RendererTest::TearDown();
    }
    std::vector<static_vertex_t> vertexes;
    std::vector<uint32_t> indexes;
};

TEST_F(StaticBatchTest, ReservationsStopOneShortOfTheCapacity)
{
    // Starting at -1 proves that the 0 expected below was written by the call.
    int firstIndex = -1, firstVertex = -1;
    // Indexes come first in the arguments, vertexes second: 3 indexes and 4 vertexes here, so the
    // next range starts at index 3 and vertex 4.
    R_ReserveStaticRange(3, 4, &firstIndex, &firstVertex);
    EXPECT_EQ(firstIndex, 0);
    R_ReserveStaticRange(4, 3, &firstIndex, &firstVertex); // 7 of each: at the limit
    EXPECT_EQ(firstIndex, 3);
    EXPECT_EQ(firstVertex, 4);
    EXPECT_EQ(r_static.numIndexes, 7);
    // One more index would make 8, equal to the capacity, and is refused although no vertex is
    // asked for. The count stays at 7 after the error.
    EXPECT_EQ(CoreTest_ErrorText(1, [&] { R_ReserveStaticRange(1, 0, &firstIndex, &firstVertex); }),
              "LoadMap: Ran out of static Verts.  Increase r_maxstaticverts.");
    EXPECT_EQ(r_static.numIndexes, 7);
}

TEST_F(StaticBatchTest, AGridBecomesTwoTrianglesACellAtAbsoluteIndexes)
{
    int firstIndex, firstVertex;
    R_ReserveStaticRange(0, 1, &firstIndex, &firstVertex); // the grid's vertexes start at 1
    // The header and its six vertexes share one allocation, with verts pointing just past the
    // header.
    std::vector<uint8_t> bytes(sizeof(grid_mesh_t) + 6 * sizeof(world_vert_t));
    grid_mesh_t *mesh = reinterpret_cast<grid_mesh_t *>(bytes.data());
    mesh->surfaceType = ST_GRID;
    mesh->width = 3;
    mesh->height = 2;
    mesh->verts = reinterpret_cast<world_vert_t *>(mesh + 1);
    for (int i = 0; i < 6; i++)
    {
        mesh->verts[i].xyz[0] = (float)i;
        mesh->verts[i].color[0] = 255;
        mesh->verts[i].color[3] = 51;
    }
    // Assigning 13 indexes can move the storage, so both pointers are taken again. 1 + 6 vertexes
    // make 7 of 8, and 12 indexes stay under 13.
    vertexes.assign(8, static_vertex_t{});
    indexes.assign(13, 0);
    r_static.vertexes = vertexes.data();
    r_static.indexes = indexes.data();
    r_static.capacity = r_static.indexRoom = 13;
    static_batch_t *batch = R_BatchFromGrid(mesh, nullptr);
    EXPECT_EQ(batch->surfaceType, ST_STATIC_BATCH);
    EXPECT_EQ(batch->mergeCount, -1);
    EXPECT_EQ(batch->firstVertex, 1);
    EXPECT_EQ(batch->numVertexes, 6);
    EXPECT_EQ(batch->numIndexes, 12);
    // The rows are vertexes 1 2 3 and 4 5 6. The first cell gives 1 4 2 and 2 4 5, the second 2 5
    // 3 and 3 5 6.
    EXPECT_THAT(std::vector<uint32_t>(indexes.begin(), indexes.begin() + 12),
                ::testing::ElementsAre(1, 4, 2, 2, 4, 5, 2, 5, 3, 3, 5, 6));
    EXPECT_FLOAT_EQ(vertexes[6].xyz[0], 5);
    EXPECT_FLOAT_EQ(vertexes[1].color[0], 1);
    // Colour bytes become fractions of 255: 51 / 255 = 0.2.
    EXPECT_FLOAT_EQ(vertexes[1].color[3], 0.2f);
}

TEST_F(StaticBatchTest, BothWindingsOfAUnitQuadGetTheSameFrame)
{
    // Texture s along +x, t along +y: the tangent follows s and the binormal points against t,
    // the frame turned to the reversed face normal whichever way the triangles wind.
    const float corners[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    for (int i = 0; i < 4; i++)
    {
        vertexes[i].xyz[0] = vertexes[i].st[0] = corners[i][0];
        vertexes[i].xyz[1] = vertexes[i].st[1] = corners[i][1];
    }
    const uint32_t windings[2][6] = {{0, 1, 2, 0, 2, 3}, {0, 2, 1, 0, 3, 2}};
    for (const uint32_t *winding : windings)
    {
        // winding is a pointer, so the size is taken from the array row: six indexes of 4 bytes.
        memcpy(indexes.data(), winding, sizeof(windings[0]));
        r_static.numVertexes = 4;
        r_static.numIndexes = 6;
        R_ComputeStaticTangents();
        for (int i = 0; i < 4; i++)
        {
            SCOPED_TRACE(std::to_string(winding[1]) + " vertex " + std::to_string(i));
            EXPECT_FLOAT_EQ(vertexes[i].tangent[0], 1);
            EXPECT_FLOAT_EQ(vertexes[i].tangent[1], 0);
            EXPECT_FLOAT_EQ(vertexes[i].binormal[1], -1);
            EXPECT_FLOAT_EQ(vertexes[i].binormal[2], 0);
        }
    }
}

TEST_F(StaticBatchTest, UploadMakesTwoBuffers)
{
    // The counts set the upload sizes: 4 vertexes of 80 bytes make 320, and 6 indexes of 4 bytes
    // make 24.
    r_static.numVertexes = 4;
    r_static.numIndexes = 6;
    // Both buffers get the name 5 from this stub, which shows that the generated name is stored in
    // each field.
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
