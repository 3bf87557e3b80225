// MD3 and MD4 writers for tests, laid out from the formats' field tables.
#include "tests/engine/support/model_writer.h"

#include <cstring>

namespace
{
// Only appends, so Size is also the file offset of the next byte, which the writers use to record
// where things start. Numbers come out little-endian on any host.
struct byte_writer_t
{
    std::string bytes;
    int Size() const
    {
        return (int)bytes.size();
    }
    void Int(int32_t v)
    {
        uint32_t u = (uint32_t)v;
        for (int i = 0; i < 4; i++)
            bytes.push_back((char)((u >> (8 * i)) & 0xFF));
    }
    void Short(int16_t v)
    {
        bytes.push_back((char)(v & 0xFF));
        bytes.push_back((char)(((uint16_t)v >> 8) & 0xFF));
    }
    void Float(float f)
    {
        // Copies the bit pattern without converting the value, so Int can give it the file's byte
        // order.
        int32_t v;
        memcpy(&v, &f, 4);
        Int(v);
    }
    // A fixed-width field padded with zeros. Text that fills the whole width is stored without a
    // terminator.
    void Name(const std::string &text, int size)
    {
        std::string field = text.substr(0, (size_t)size);
        field.resize((size_t)size, '\0');
        bytes += field;
    }
    void Ident(const char *magic)
    {
        bytes.append(magic, 4);
    }
    // Corner k of triangle t is vertex (t + k) mod numVerts: four vertices give 0 1 2, then 1 2 3,
    // then 2 3 0. Without vertices it writes zeros, which avoids a division by zero.
    void Triangles(int count, int numVerts)
    {
        for (int t = 0; t < count; t++)
            for (int k = 0; k < 3; k++)
                Int(numVerts ? (t + k) % numVerts : 0);
    }
};
} // namespace

// Overwrites four bytes in place and never grows the file, so offset + 4 must lie within it. The
// writers use it to fill in lengths known only at the end.
void TestModel_PutInt(std::string *file, int offset, int32_t value)
{
    uint32_t u = (uint32_t)value;
    for (int i = 0; i < 4; i++)
        (*file)[(size_t)offset + i] = (char)((u >> (8 * i)) & 0xFF);
}

int32_t TestModel_GetInt(const std::string &file, int offset)
{
    uint32_t u = 0;
    // The cast to uint8_t is needed where char is signed: a byte of 0xFF would otherwise widen to
    // all ones and spoil the higher bytes.
    for (int i = 0; i < 4; i++)
        u |= (uint32_t)(uint8_t)file[(size_t)offset + i] << (8 * i);
    return (int32_t)u;
}

// Header 108 bytes: ident, version, name, flags, frames, tags, surfaces, skins, four offsets.
std::string TestModel_WriteMD3(const test_md3_t &model, test_model_layout_t *layout)
{
    test_model_layout_t local;
    test_model_layout_t &l = layout ? *layout : local;
    // Clears a layout the caller may have used before, since the offset lists below are only
    // appended to.
    l = test_model_layout_t();
    // The first frame's list sets the tag count, so the list of each later frame needs at least as
    // many entries.
    int numTags = model.tags.empty() ? 0 : (int)model.tags[0].size();
    byte_writer_t w;
    w.Ident("XMD3");
    w.Int(model.version);
    w.Name("test", 64);
    w.Int(0);
    w.Int(model.numFrames);
    w.Int(numTags);
    w.Int((int)model.surfaces.size());
    w.Int(0);
    // A negative frame count still goes into the headers as given, but is laid out as no frames.
    int frameCount = model.numFrames > 0 ? model.numFrames : 0;
    l.ofsFrames = 108;
    // A frame takes 56 bytes, ten floats and a 16-byte name; a tag takes 112, a 64-byte name and
    // twelve floats. With two frames and one tag, the tags start at 220 and the surfaces at 444.
    l.ofsTags = l.ofsFrames + frameCount * 56;
    int ofsSurfaces = l.ofsTags + frameCount * numTags * 112;
    w.Int(l.ofsFrames);
    w.Int(l.ofsTags);
    w.Int(ofsSurfaces);
    w.Int(0); // ofsEnd, patched below
    for (int f = 0; f < frameCount; f++)
    {
        // Writes the lower corner, then the upper. The box grows with the frame number: a half
        // size of 8 gives -16 to 16 in frame 1.
        for (int side = 0; side < 2; side++)
            for (float half : model.halfSize)
                w.Float((side ? 1.0f : -1.0f) * (1 + f) * half);
        for (int i = 0; i < 3; i++)
            w.Float(0);
        w.Float(model.halfSize[2] * (1 + f));
        w.Name("frame", 16);
    }
    for (int f = 0; f < frameCount; f++)
        for (int t = 0; t < numTags; t++)
        {
            // Frames beyond the given tag lists reuse those of frame 0. With no lists at all
            // numTags is 0 and this line is not reached.
            const test_md3_tag_t &tag = model.tags[(size_t)f < model.tags.size() ? f : 0][(size_t)t];
            w.Name(tag.name, 64);
            for (float v : tag.origin)
                w.Float(v);
            for (const auto &axis : tag.axis)
                for (float v : axis)
                    w.Float(v);
        }
    // Surface: header 108 bytes, then shaders (68 each), triangles (12), texture
    // coordinates (8 per vertex) and frame vertices (8 per vertex per frame).
    for (const test_md3_surface_t &s : model.surfaces)
    {
        int start = w.Size();
        l.surfaceOffsets.push_back(start);
        // Offsets inside a surface count from its own start, while the layout records absolute
        // ones. One shader, two triangles, four vertices and one frame give triangles at 176,
        // texture coordinates at 200, vertices at 232 and the end at 264.
        int ofsShaders = 108;
        int ofsTriangles = ofsShaders + 68 * (int)s.shaders.size();
        int ofsSt = ofsTriangles + 12 * s.numTriangles;
        int ofsXyz = ofsSt + 8 * s.numVerts;
        int ofsEnd = ofsXyz + 8 * s.numVerts * frameCount;
        l.triangleOffsets.push_back(start + ofsTriangles);
        w.Ident("XMD3");
        w.Name(s.name, 64);
        w.Int(0);
        w.Int(model.numFrames);
        w.Int((int)s.shaders.size());
        w.Int(s.numVerts);
        w.Int(s.numTriangles);
        w.Int(ofsTriangles);
        w.Int(ofsShaders);
        w.Int(ofsSt);
        w.Int(ofsXyz);
        w.Int(ofsEnd);
        for (const std::string &shader : s.shaders)
        {
            w.Name(shader, 64);
            w.Int(0);
        }
        // Fills in triangles only when none are given. A given list must hold numTriangles
        // entries, or the offsets computed above no longer fit.
        if (s.triangles.empty())
            w.Triangles(s.numTriangles, s.numVerts);
        for (const std::array<int, 3> &triangle : s.triangles)
            for (int index : triangle)
                w.Int(index);
        for (int v = 0; v < s.numVerts; v++)
        {
            // Gives a repeating pattern of 0 or 1 in the first coordinate and 0, 0.5 or 1 in the
            // second: vertex 5 gets (1, 1).
            w.Float((float)(v % 2));
            w.Float((float)(v % 3) * 0.5f);
        }
        for (int f = 0; f < frameCount; f++)
            for (int v = 0; v < s.numVerts; v++)
            {
                if (s.xyz.empty())
                {
                    // Positions are stored in 1/64 units. The vertices form rows of 100, and each
                    // frame moves them by 1 in x and 0.5 in z: vertex 150 in frame 2 is at (52, 1,
                    // 1), stored as 3328, 64, 64.
                    w.Short((int16_t)((v % 100) * 64 + f * 64));
                    w.Short((int16_t)(v / 100 * 64));
                    w.Short((int16_t)(f * 32));
                }
                else
                    for (float c : s.xyz[(size_t)v])
                        w.Short((int16_t)(c * 64));
                w.Short(0);
            }
    }
    // Byte 104 is the last word of the 108-byte header.
    TestModel_PutInt(&w.bytes, 104, w.Size());
    return w.bytes;
}

// Header 100 bytes: ident, version, name, frames, bones, an unread word, ofsFrames, LOD
// count, ofsLODs, ofsEnd.
std::string TestModel_WriteMD4(const test_md4_t &model, test_model_layout_t *layout)
{
    test_model_layout_t local;
    test_model_layout_t &l = layout ? *layout : local;
    l = test_model_layout_t();
    byte_writer_t w;
    w.Ident("XMD4");
    w.Int(model.version);
    w.Name("test", 64);
    w.Int(model.numFrames);
    w.Int(model.numBones);
    w.Int(0);
    int frameCount = model.numFrames > 0 ? model.numFrames : 0;
    l.ofsFrames = 100;
    // A frame is ten floats and then twelve per bone. Two frames of three bones take 184 bytes
    // each, so the levels start at 468.
    int ofsLods = l.ofsFrames + frameCount * (40 + 48 * model.numBones);
    w.Int(l.ofsFrames);
    w.Int((int)model.lods.size());
    w.Int(ofsLods);
    w.Int(0); // ofsEnd, patched below
    for (int f = 0; f < frameCount; f++)
    {
        for (int i = 0; i < 6; i++)
            w.Float(i < 3 ? -8.0f : 8.0f);
        for (int i = 0; i < 3; i++)
            w.Float(0);
        // The radius covers the corners of the box from -8 to 8, which lie about 13.86 from the
        // centre.
        w.Float(14);
        // Bone b moves by (b + f) along x; the rotation is the identity.
        for (int b = 0; b < model.numBones; b++)
            for (int row = 0; row < 3; row++)
                for (int col = 0; col < 4; col++)
                    w.Float(col == row ? 1.0f : (col == 3 && row == 0 ? (float)(b + f) : 0.0f));
    }
    for (const std::vector<test_md4_surface_t> &lod : model.lods)
    {
        int lodStart = w.Size();
        l.lodOffsets.push_back(lodStart);
        w.Int((int)lod.size());
        // Surfaces follow directly after this 12-byte level header; the offset counts from the
        // level's start.
        w.Int(12);
        w.Int(0); // the level's ofsEnd, patched below
        for (const test_md4_surface_t &s : lod)
        {
            int start = w.Size();
            l.surfaceOffsets.push_back(start);
            // The surface header is 168 bytes. A vertex takes 24 bytes and 20 more per weight, so
            // three vertices with two weights fill 192 and the triangles start at 360.
            int ofsVerts = 168;
            int ofsTriangles = ofsVerts + s.numVerts * (24 + 20 * s.weightsPerVertex);
            int ofsEnd = ofsTriangles + 12 * s.numTriangles;
            l.triangleOffsets.push_back(start + ofsTriangles);
            w.Ident("XMD4");
            w.Name(s.name, 64);
            w.Name(s.shader, 64);
            w.Int(0);
            // Leads from the surface back to the start of the file, hence the negated position.
            w.Int(-start);
            w.Int(s.numVerts);
            w.Int(ofsVerts);
            w.Int(s.numTriangles);
            w.Int(ofsTriangles);
            w.Int(0);
            w.Int(0);
            w.Int(ofsEnd);
            for (int v = 0; v < s.numVerts; v++)
            {
                w.Float(0);
                w.Float(0);
                w.Float(1);
                w.Float(0);
                w.Float(0);
                w.Int(s.weightsPerVertex);
                // The weights are equal and sum to 1, and the bones repeat when there are fewer of
                // them than weights. With two bones and two weights, vertex v in frame 0 blends v
                // and v + 1 into x = v + 0.5.
                for (int k = 0; k < s.weightsPerVertex; k++)
                {
                    w.Int(model.numBones ? k % model.numBones : 0);
                    w.Float(1.0f / (float)s.weightsPerVertex);
                    w.Float((float)v);
                    w.Float(0);
                    w.Float(0);
                }
            }
            w.Triangles(s.numTriangles, s.numVerts);
        }
        // The level's length, header included, so adding it to the level's start gives the next
        // level.
        TestModel_PutInt(&w.bytes, lodStart + 8, w.Size() - lodStart);
    }
    // Byte 96 is the last word of the 100-byte header.
    TestModel_PutInt(&w.bytes, 96, w.Size());
    return w.bytes;
}
