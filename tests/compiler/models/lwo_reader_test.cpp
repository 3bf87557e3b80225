// LightWave reader: big-endian primitives with the sticky error, LWO2 and LWOB objects, layers, surface
// links and normals.
#include <gtest/gtest.h>

#include <cmath>

#include "compiler/models/lwo_reader.h"
#include "tests/compiler/models/model_fixtures.h"

struct lwo_bytes_t
{
    Bytes bytes;
    vemo_stream_t *stream;
    lwo_input_t in;

    explicit lwo_bytes_t(const Bytes &b) : bytes(b)
    {
        stream = VemoStreamCreate(bytes.data(), static_cast<int>(bytes.size()));
        in = {stream, 0};
    }
    ~lwo_bytes_t()
    {
        VemoStreamFree(stream);
    }
};

TEST(LwoReader, PrimitivesAndTheStickyError)
{
    lwo_bytes_t b({0xFF, 0x01, 0x02, 0x03, 0x00, 0x05, 0x80, 0x03, 0x00, 0x00, 'a', 'b', 'c', 0x00, 0x01});
    EXPECT_EQ(LwoGetVx(&b.in), 0x010203);
    EXPECT_EQ(LwoGetVx(&b.in), 5);
    int word = LwoGetU2(&b.in);
    EXPECT_EQ(word & 0x3FF, 3);
    EXPECT_EQ(word & 0xFC00, 0x8000);
    EXPECT_EQ(LwoGetS0(&b.in), nullptr); // the empty string
    EXPECT_EQ(b.in.counter, 10u);        // and it took two bytes
    char *text = LwoGetS0(&b.in);
    EXPECT_STREQ(text, "abc");
    VemoFree(text);
    EXPECT_EQ(b.in.counter, 14u);
    EXPECT_EQ(LwoGetU4(&b.in), 0u); // one byte left: the read fails
    EXPECT_TRUE(LwoFailed(&b.in));
    VemoStreamSeek(b.stream, 0, 0);
    EXPECT_EQ(LwoGetU2(&b.in), 0); // sticky until the counter is reset
    b.in.counter = 0;
    EXPECT_EQ(LwoGetU2(&b.in), 0xFF01);
}

static lwo_object_t *Read(const Bytes &bytes, uint32_t *failedId = nullptr)
{
    vemo_stream_t *stream = VemoStreamCreate(bytes.data(), static_cast<int>(bytes.size()));
    uint32_t id;
    int position;
    lwo_object_t *object = LwoReadObject(stream, failedId ? failedId : &id, &position);
    VemoStreamFree(stream);
    return object;
}

TEST(LwoReader, Lwo2ObjectWithSurfaceLinksAndFaceNormals)
{
    lwo_object_t *object = Read(Lwo2Quad());
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(object->numLayers, 1);
    const lwo_layer_t *layer = &object->layers[0];
    EXPECT_STREQ(layer->name, "layer1");
    EXPECT_EQ(layer->numPoints, 4);
    ASSERT_EQ(layer->numPolygons, 2);
    EXPECT_EQ(layer->polygons[1].type, LWO_FACE);
    ASSERT_EQ(object->numSurfaces, 1);
    EXPECT_EQ(layer->polygons[0].surface, object->surfaces[0]);
    EXPECT_FLOAT_EQ(object->surfaces[0]->diffuse, 0.8f);
    // Box from the points (no BBOX chunk): LightWave y is the quad's z, so flat.
    EXPECT_EQ(layer->maxs[0], 64);
    EXPECT_EQ(layer->maxs[1], 0);
    // Smoothing angle 0: every corner keeps the face normal, (p1 - p0) x (pn - p0).
    for (int k = 0; k < 3; k++)
    {
        const float *n = layer->polygons[0].vertexes[k].normal;
        EXPECT_NEAR(fabsf(n[1]), 1, 1e-5) << k;
    }
    // The TXUV map is referenced from each of its points.
    EXPECT_EQ(layer->points[2].numRefs, 1);
    EXPECT_EQ(layer->vmaps[0].type, LWO_TXUV);
    LwoFreeObject(object);
}

// A file without LAYR still has its one layer; the smallest LWOB file with a detail polygon of surface -1.
TEST(LwoReader, LwobWithoutLayerAndSignedSurfaceNumbers)
{
    ByteWriter body;
    body.bigEndian = true;
    body.Text("LWOB", 4);
    body.Text("PNTS", 4);
    body.U32(36);
    for (float v : {0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f})
        body.F32(v);
    body.Text("SRFS", 4);
    body.U32(6);
    body.Raw("skin"); // 5 bytes and a pad
    body.U8(0);
    body.Text("POLS", 4);
    body.U32(12);
    body.U16(3);
    for (unsigned p : {0u, 1u, 2u})
        body.U16(p);
    body.U16(0xFFFF); // surface -1: a detail polygon; its 16-bit detail count follows
    body.U16(0);
    body.Text("SURF", 4);
    body.U32(6 + 6 + 4);
    body.Raw("skin");
    body.U8(0);
    body.Text("COLR", 4);
    body.U16(4);
    for (unsigned c : {255u, 0u, 51u, 0u})
        body.U8(c);
    ByteWriter w;
    w.bigEndian = true;
    w.Text("FORM", 4);
    w.U32(static_cast<uint32_t>(body.Size()));
    w.bytes.insert(w.bytes.end(), body.bytes.begin(), body.bytes.end());

    lwo_object_t *object = Read(w.bytes);
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(object->numLayers, 1);
    const lwo_polygon_t *polygon = &object->layers[0].polygons[0];
    EXPECT_EQ(polygon->type, LWO_FACE);
    EXPECT_EQ(polygon->surfaceTag, 0);
    ASSERT_NE(polygon->surface, nullptr);
    EXPECT_STREQ(polygon->surface->name, "skin");
    EXPECT_FLOAT_EQ(polygon->surface->color[2], 0.2f);
    LwoFreeObject(object);
}

TEST(LwoReader, FailuresNameTheChunk)
{
    Bytes bytes = Lwo2Quad();
    uint32_t failed = 0;
    size_t at = 0;
    while (memcmp(&bytes[at], "PTAG", 4))
        at++;
    bytes[at + 8 + 4 + 2 + 1] = 5; // the first polygon's tag: 5 of 1
    EXPECT_EQ(Read(bytes, &failed), nullptr);
    EXPECT_EQ(failed, LwoId('S', 'U', 'R', 'F')); // the last chunk read; linking failed after it
    Bytes shortForm = Lwo2Quad();
    shortForm.resize(shortForm.size() - 3); // the last chunk runs past the end
    EXPECT_EQ(Read(shortForm, &failed), nullptr);
    EXPECT_EQ(failed, LwoId('S', 'U', 'R', 'F'));
}
