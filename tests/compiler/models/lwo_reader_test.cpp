// LightWave reader: big-endian primitives with the sticky error, LWO2 and LWOB objects, layers, surface
// links and normals.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "compiler/models/lwo_reader.h"
#include "tests/compiler/models/model_fixtures.h"

// Feeds the LightWave reader byte sequences built in memory and checks the objects it returns.
// lwo_bytes_t serves the test of the single read functions, which share a stream and a counter.
// The other tests go through Read, which opens a stream, reads an object and closes the stream
// again. Chunk, Form and ImageBlock nest pieces written by ByteWriter into complete files,
// innermost first because a chunk's length is needed before its content. Objects that load are
// released with LwoFreeObject.
struct lwo_bytes_t
{
    Bytes bytes;
    vemo_stream_t *stream;
    lwo_input_t in;

    explicit lwo_bytes_t(const Bytes &b) : bytes(b)
    {
        // The stream is opened on the member's copy, not on the argument, which may be a
        // temporary. The destructor closes it while that copy still exists.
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
    // The bytes are read in order: FF 01 02 03 is the four-byte form of an index, 00 05 the
    // two-byte form, 80 03 a word with flags, 00 00 an empty string, then "abc" with its zero. The
    // final 01 is left over for the failing read.
    lwo_bytes_t b({0xFF, 0x01, 0x02, 0x03, 0x00, 0x05, 0x80, 0x03, 0x00, 0x00, 'a', 'b', 'c', 0x00, 0x01});
    EXPECT_EQ(LwoGetVx(&b.in), 0x010203);
    EXPECT_EQ(LwoGetVx(&b.in), 5);
    // The word packs two values: the low ten bits hold 3 and the top six bits hold flags, here
    // 0x8000.
    int word = LwoGetU2(&b.in);
    EXPECT_EQ(word & 0x3FF, 3);
    EXPECT_EQ(word & 0xFC00, 0x8000);
    EXPECT_EQ(LwoGetS0(&b.in), nullptr); // the empty string
    EXPECT_EQ(b.in.counter, 10u);        // and it took two bytes
    char *text = LwoGetS0(&b.in);
    EXPECT_STREQ(text, "abc");
    // The string was allocated by the reader and belongs to the caller.
    VemoFree(text);
    EXPECT_EQ(b.in.counter, 14u);
    // The counter carries the error as well as the number of bytes read. After this failure, reads
    // return 0 even where data is available, so a caller can do several reads and check once with
    // LwoFailed.
    EXPECT_EQ(LwoGetU4(&b.in), 0u); // one byte left: the read fails
    EXPECT_TRUE(LwoFailed(&b.in));
    // Going back to the start puts good bytes under the stream again, which shows that the 0 below
    // comes from the error and not from the end of the data.
    VemoStreamSeek(b.stream, 0, 0);
    EXPECT_EQ(LwoGetU2(&b.in), 0); // sticky until the counter is reset
    b.in.counter = 0;
    EXPECT_EQ(LwoGetU2(&b.in), 0xFF01);
}

// Gives null when the file is refused, with the id of the chunk in failedId if the caller asks for
// it. The stream is closed before the object is returned, so the tests also show that the object
// does not need it any more.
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
    // The polygon's tag has been resolved to a pointer to the very surface the object owns, not to
    // a copy.
    EXPECT_EQ(layer->polygons[0].surface, object->surfaces[0]);
    EXPECT_FLOAT_EQ(object->surfaces[0]->diffuse, 0.8f);
    // Box from the points (no BBOX chunk): LightWave y is the quad's z, so flat.
    EXPECT_EQ(layer->maxs[0], 64);
    EXPECT_EQ(layer->maxs[1], 0);
    // Smoothing angle 0: every corner keeps the face normal, (p1 - p0) x (pn - p0).
    for (int k = 0; k < 3; k++)
    {
        const float *n = layer->polygons[0].vertexes[k].normal;
        // The absolute value accepts either side of the flat quad; the winding direction is not
        // what is checked here.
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
    // Lengths are worked out by hand in this test: 9 floats of 4 bytes are 36.
    body.U32(36);
    for (float v : {0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f})
        body.F32(v);
    body.Text("SRFS", 4);
    body.U32(6);
    body.Raw("skin"); // 5 bytes and a pad
    body.U8(0);
    body.Text("POLS", 4);
    // A count, three point numbers, the surface and the detail count are six 16-bit values, 12
    // bytes.
    body.U32(12);
    body.U16(3);
    for (unsigned p : {0u, 1u, 2u})
        body.U16(p);
    // Surface numbers in LWOB start at 1 and a minus sign marks detail polygons, so -1 means the
    // first surface, which is index 0 in surfaceTag below.
    body.U16(0xFFFF); // surface -1: a detail polygon; its 16-bit detail count follows
    body.U16(0);
    body.Text("SURF", 4);
    // The padded name takes 6 bytes, the COLR header 6 (its length has two bytes) and the colour
    // 4.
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
    // The type "LWOB" is already part of body, so nothing is added to the size here, unlike in
    // Form.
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
    // Colour bytes become fractions of 255: 51 / 255 = 0.2.
    EXPECT_FLOAT_EQ(polygon->surface->color[2], 0.2f);
    LwoFreeObject(object);
}

TEST(LwoReader, FailuresNameTheChunk)
{
    Bytes bytes = Lwo2Quad();
    uint32_t failed = 0;
    size_t at = 0;
    // Searches for the chunk by name, so the test does not depend on where the fixture puts it.
    while (memcmp(&bytes[at], "PTAG", 4))
        at++;
    // Skips the id and length (8), the tag type (4), the polygon number (2) and the high byte of
    // the tag, to change its low byte.
    bytes[at + 8 + 4 + 2 + 1] = 5; // the first polygon's tag: 5 of 1
    EXPECT_EQ(Read(bytes, &failed), nullptr);
    EXPECT_EQ(failed, LwoId('S', 'U', 'R', 'F')); // the last chunk read; linking failed after it
    Bytes shortForm = Lwo2Quad();
    shortForm.resize(shortForm.size() - 3); // the last chunk runs past the end
    EXPECT_EQ(Read(shortForm, &failed), nullptr);
    EXPECT_EQ(failed, LwoId('S', 'U', 'R', 'F'));
}

// Appends one chunk: id, length, content and a zero byte if the content is odd. The length leaves
// out that zero, so 5 bytes of content are written as length 5 but take 6. Top-level chunks use a
// 4-byte length, chunks inside them the 2-byte one chosen by shortLength.
static void Chunk(ByteWriter *w, const char *id, const ByteWriter &body, bool shortLength = false)
{
    w->Text(id, 4);
    if (shortLength)
        w->U16(static_cast<unsigned>(body.Size()));
    else
        w->U32(static_cast<uint32_t>(body.Size()));
    w->bytes.insert(w->bytes.end(), body.bytes.begin(), body.bytes.end());
    if (body.Size() & 1)
        w->U8(0);
}

static ByteWriter Big()
{
    ByteWriter w;
    w.bigEndian = true;
    return w;
}

// Wraps the chunks in the outer FORM. Its length counts the 4 bytes of the type but not the 8
// bytes of "FORM" and the length itself.
static Bytes Form(const char *type, const ByteWriter &body)
{
    ByteWriter w = Big();
    w.Text("FORM", 4);
    w.U32(static_cast<uint32_t>(body.Size() + 4));
    w.Text(type, 4);
    w.bytes.insert(w.bytes.end(), body.bytes.begin(), body.bytes.end());
    return w.bytes;
}

// An image block of the colour channel with the given ordinal, mapped around (1, 2, 3) and using clip 1.
static ByteWriter ImageBlock(const char *ordinal)
{
    ByteWriter header = Big(), chan = Big(), block = Big(), tmap = Big(), center = Big(), imag = Big();
    header.Raw(ordinal);
    // The string is written with its closing zero, so an odd number of characters gives an even
    // size. For an even number a pad byte is needed before the next chunk.
    if (!(strlen(ordinal) & 1))
        header.U8(0);
    chan.Text("COLR", 4);
    Chunk(&header, "CHAN", chan, true);
    for (float v : {1.0f, 2.0f, 3.0f})
        center.F32(v);
    // The vector is followed by an envelope number; 0 means it is not animated.
    center.U16(0);
    Chunk(&tmap, "CNTR", center, true);
    imag.U16(1);
    // The ordinal and channel are in the block's header, which comes before the other parts.
    Chunk(&block, "IMAP", header, true);
    Chunk(&block, "TMAP", tmap, true);
    Chunk(&block, "IMAG", imag, true);
    return block;
}

TEST(LwoReader, ClipsEnvelopesAndTextureBlocksInOrdinalOrder)
{
    ByteWriter body = Big(), clip = Big(), still = Big(), envelope = Big(), key = Big(), span = Big();
    ByteWriter tags = Big(), points = Big(), polygons = Big(), surface = Big();
    clip.U32(1);
    still.Raw("images/wood.tga");
    Chunk(&clip, "STIL", still, true);
    envelope.U16(1);
    // One key at time 0.5 with the value 2.
    key.F32(0.5f);
    key.F32(2);
    Chunk(&envelope, "KEY ", key, true);
    // A span describes the key written before it, so it has to follow that key. Its three numbers
    // become params, the last being 0.3.
    span.Text("TCB ", 4);
    for (float v : {0.1f, 0.2f, 0.3f})
        span.F32(v);
    Chunk(&envelope, "SPAN", span, true);
    tags.Raw("wood");
    tags.U8(0);
    // Nine floats make the three points used by the polygon.
    for (int i = 0; i < 9; i++)
        points.F32(static_cast<float>(i % 2));
    polygons.Text("FACE", 4);
    polygons.U16(3);
    for (unsigned p : {0u, 1u, 2u})
        polygons.U16(p);
    surface.Raw("wood");
    surface.U8(0);
    surface.U16(0); // no source name
    // The block with the higher ordinal is written first, so a reader that kept file order would
    // fail the check below.
    Chunk(&surface, "BLOK", ImageBlock("\x90"), true);
    Chunk(&surface, "BLOK", ImageBlock("\x80"), true);
    Chunk(&body, "CLIP", clip);
    Chunk(&body, "ENVL", envelope);
    Chunk(&body, "TAGS", tags);
    Chunk(&body, "PNTS", points);
    Chunk(&body, "POLS", polygons);
    Chunk(&body, "SURF", surface);

    lwo_object_t *object = Read(Form("LWO2", body));
    ASSERT_NE(object, nullptr);
    ASSERT_EQ(object->numClips, 1);
    EXPECT_EQ(object->clips[0].kind, LWO_CLIP_STILL);
    EXPECT_STREQ(object->clips[0].name, "images/wood.tga");
    ASSERT_EQ(object->numEnvelopes, 1);
    ASSERT_EQ(object->envelopes[0].numKeys, 1);
    EXPECT_EQ(object->envelopes[0].keys[0].shape, LwoId('T', 'C', 'B', ' '));
    EXPECT_FLOAT_EQ(object->envelopes[0].keys[0].params[2], 0.3f);
    ASSERT_EQ(object->numSurfaces, 1);
    const lwo_surface_t *s = object->surfaces[0];
    // Index 0 is the colour channel, which both blocks name in their headers.
    ASSERT_EQ(s->numTextures[0], 2);
    EXPECT_STREQ(s->textures[0][0]->ordinal, "\x80"); // kept in ordinal order, not file order
    EXPECT_EQ(s->textures[0][1]->clip, 1);
    EXPECT_EQ(s->textures[0][1]->center.value[2], 3);
    LwoFreeObject(object);
}

TEST(LwoReader, LwobTexturesBecomeClipsAndPositionEnvelopes)
{
    ByteWriter body = Big(), srfs = Big(), surface = Big(), ctex = Big(), timg = Big(), tvel = Big(),
               tctr = Big();
    srfs.Raw("skin");
    srfs.U8(0);
    surface.Raw("skin");
    surface.U8(0);
    // This chunk starts a texture, and the texture chunks after it describe that one. The old
    // format gives its type as a phrase, from which the reader takes both the image type and the
    // projection.
    ctex.Raw("Planar Image Map");
    ctex.U8(0);
    Chunk(&surface, "CTEX", ctex, true);
    for (float v : {10.0f, 0.0f, 0.0f})
        tctr.F32(v);
    Chunk(&surface, "TCTR", tctr, true);
    // Velocity has no field of its own in the result. It becomes one envelope per axis, with a
    // second key of centre plus velocity: 10 + 1 = 11 for x and 0 + 2 = 2 for y.
    for (float v : {1.0f, 2.0f, 0.0f})
        tvel.F32(v);
    Chunk(&surface, "TVEL", tvel, true);
    // The ending "(sequence)" decides the kind of clip and is then removed from its name.
    timg.Raw("images/frame (sequence)");
    Chunk(&surface, "TIMG", timg, true);
    Chunk(&body, "SRFS", srfs);
    Chunk(&body, "SURF", surface);

    lwo_object_t *object = Read(Form("LWOB", body));
    ASSERT_NE(object, nullptr);
    const lwo_texture_t *t = object->surfaces[0]->textures[0][0];
    EXPECT_EQ(t->type, LwoId('I', 'M', 'A', 'P'));
    EXPECT_EQ(t->projection, 0); // "Planar"
    ASSERT_EQ(object->numClips, 1);
    EXPECT_EQ(object->clips[0].kind, LWO_CLIP_SEQUENCE);
    EXPECT_STREQ(object->clips[0].name, "images/frame");
    ASSERT_EQ(object->numEnvelopes, 3);
    EXPECT_STREQ(object->envelopes[1].name, "Position.Y");
    EXPECT_EQ(object->envelopes[0].keys[1].value, 11);
    EXPECT_EQ(object->envelopes[1].keys[1].value, 2);
    LwoFreeObject(object);
}
