// Test fixtures of the model library: format byte builders and the in-memory file hook.
#include "tests/compiler/models/model_fixtures.h"

#include <algorithm>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

// Builds one quad as the bytes of each model format and feeds the result to the model library from
// memory. The builders append through ByteWriter: formats with offsets work out the whole layout
// first and write the parts in that same order, while lengths known only at the end are written as
// zero and patched. The hooks, PutFile and HasMessage share the global memoryFiles, so
// InstallMemoryFiles has to run before a test loads anything. ModelTriangles turns a loaded model
// into a sorted list, which lets models from different formats be compared directly.
const float quadPositions[4][3] = {{0, 0, 0}, {64, 0, 0}, {64, 64, 0}, {0, 64, 0}};
const float quadTexCoords[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
const int quadTriangles[2][3] = {{0, 1, 2}, {0, 2, 3}};

// Keeps the low 8 bits only, so callers may pass a wider value: U16 hands over value >> 8 without
// a mask.
void ByteWriter::U8(unsigned value)
{
    bytes.push_back(static_cast<unsigned char>(value));
}

// Bits above the low 16 are lost. 0x1234 becomes 12 34 in big-endian order and 34 12 otherwise.
void ByteWriter::U16(unsigned value)
{
    if (bigEndian)
    {
        U8(value >> 8);
        U8(value & 0xFF);
    }
    else
    {
        U8(value & 0xFF);
        U8(value >> 8);
    }
}

void ByteWriter::U32(uint32_t value)
{
    // The shift runs 24, 16, 8, 0 for big-endian output and 0, 8, 16, 24 for little-endian.
    for (int i = 0; i < 4; i++)
        U8(bigEndian ? (value >> (24 - 8 * i)) & 0xFF : (value >> (8 * i)) & 0xFF);
}

void ByteWriter::F32(float value)
{
    // Copies the bit pattern instead of converting the number, then goes through U32 so that
    // floats follow the same byte order as integers. 1.0f is 0x3F800000, written 00 00 80 3F in
    // little-endian order.
    uint32_t bits;
    memcpy(&bits, &value, 4);
    U32(bits);
}

// Writes exactly fieldSize bytes. Longer text is cut and text that fills the field gets no NUL,
// which is what four-letter tags such as "XMD3" need. An empty text gives a block of zeros, used
// below as filler for whole records.
void ByteWriter::Text(const std::string &text, size_t fieldSize)
{
    for (size_t i = 0; i < fieldSize; i++)
        U8(i < text.size() ? static_cast<unsigned char>(text[i]) : 0);
}

void ByteWriter::Raw(const std::string &text)
{
    for (char c : text)
        U8(static_cast<unsigned char>(c));
    U8(0);
}

// Overwrites four bytes that must already have been written; the range is not checked. bigEndian
// must be the same as when the placeholder was written.
void ByteWriter::PatchU32(size_t at, uint32_t value)
{
    for (int i = 0; i < 4; i++)
        bytes[at + i] = static_cast<unsigned char>(bigEndian ? (value >> (24 - 8 * i)) & 0xFF
                                                             : (value >> (8 * i)) & 0xFF);
}

// Only the height changes between frames: vertex 2 is (64, 64, 0) in frame 0 and (64, 64, 32) in
// frame 1.
static float FramePosition(int frame, int vertex, int axis)
{
    return quadPositions[vertex][axis] + (axis == 2 ? frame * QUAD_FRAME_RISE : 0);
}

Bytes Md3Quad(int numFrames, int version)
{
    ByteWriter w;
    w.Text("XMD3", 4);
    w.U32(static_cast<uint32_t>(version));
    w.Text("quad", 64);
    w.U32(0);                                // flags
    w.U32(static_cast<uint32_t>(numFrames)); // frames
    w.U32(0);                                // tags
    w.U32(1);                                // surfaces
    w.U32(0);                                // skins
    w.U32(108);                              // frame offset
    // With no tags the tag block is empty, so tags and surfaces share one offset: 108 + 56 * 2 =
    // 220 for two frames.
    w.U32(108 + 56 * numFrames);             // tag offset
    w.U32(108 + 56 * numFrames);             // surface offset
    // The file's end offset, at byte 104, is the last header field. It depends on the surface
    // size, so a zero holds its place until the surface has been laid out.
    size_t endAt = w.Size();
    w.U32(0);
    for (int f = 0; f < numFrames; f++)
        w.Text("", 56);
    size_t surface = w.Size();
    // Offsets count from the start of the surface, not of the file. The surface head is 4 + 64 +
    // 10 * 4 = 108 bytes, then come triangles at 108, the shader at 132, coordinates at 200 and
    // vertices at 232. Two frames of 32 bytes end the surface at 296, and the file at 220 + 296 =
    // 516.
    uint32_t ofsTris = 108, ofsShaders = ofsTris + 24, ofsSt = ofsShaders + 68, ofsXyz = ofsSt + 32;
    uint32_t ofsEnd = ofsXyz + 32 * static_cast<uint32_t>(numFrames);
    w.Text("XMD3", 4);
    w.Text("quad_surface", 64);
    // The damaged-file tests patch these fields by distance from the surface start: the frame
    // count at 72 and the vertex offset at 100. Changing the order here breaks those tests.
    for (uint32_t v :
         {0u, static_cast<uint32_t>(numFrames), 1u, 4u, 2u, ofsTris, ofsShaders, ofsSt, ofsXyz, ofsEnd})
        w.U32(v);
    for (const auto &t : quadTriangles)
        for (int k : t)
            w.U32(static_cast<uint32_t>(k));
    // The stored path has single backslashes, whereas the MDC and MD2 builders store forward
    // slashes.
    w.Text("models\\quad\\skin.tga", 64);
    w.U32(0);
    for (const auto &st : quadTexCoords)
    {
        w.F32(st[0]);
        w.F32(st[1]);
    }
    for (int f = 0; f < numFrames; f++)
        for (int v = 0; v < 4; v++)
        {
            // Positions are 16-bit fixed point in steps of 1/64: 64 becomes 4096 and the rise of
            // 32 becomes 2048. The cast through int makes a negative coordinate wrap to its two's
            // complement form, as converting a negative float straight to unsigned is undefined.
            // Coordinates must stay within -512 and just under 512.
            for (int k = 0; k < 3; k++)
                w.U16(static_cast<unsigned>(static_cast<int>(FramePosition(f, v, k) * 64)) & 0xFFFF);
            w.U16(0); // straight up
        }
    w.PatchU32(endAt, static_cast<uint32_t>(surface + ofsEnd));
    return w.bytes;
}

Bytes MdcQuad()
{
    ByteWriter w;
    w.Text("XMDC", 4);
    w.U32(2);
    w.Text("quad", 64);
    // The head is 112 bytes and the two frame records take another 112. There are no tags, so tag
    // names, tags and surfaces all start at 224.
    for (uint32_t v : {0u, 2u, 0u, 1u, 0u, 112u, 112u + 112, 112u + 112, 112u + 112})
        w.U32(v); // flags, frames, tags, surfaces, skins, frame, tag name, tag and surface offsets
    size_t endAt = w.Size();
    w.U32(0);
    w.Text("", 2 * 56);
    size_t surface = w.Size();
    // The surface head is 4 + 64 + 14 * 4 = 124 bytes. Triangles follow at 124, the shader at 148,
    // coordinates at 216, base vertices at 248, compressed vertices at 280 and the two frame
    // tables at 296 and 300, ending at 304. The writes below must keep this order.
    uint32_t ofsTris = 124, ofsShaders = ofsTris + 24, ofsSt = ofsShaders + 68, ofsBase = ofsSt + 32;
    uint32_t ofsComp = ofsBase + 32, ofsBaseTable = ofsComp + 16, ofsCompTable = ofsBaseTable + 4;
    uint32_t ofsEnd = ofsCompTable + 4;
    w.Text("XMDC", 4);
    w.Text("quad_surface", 64);
    for (uint32_t v : {0u, 1u, 1u, 1u, 4u, 2u, ofsTris, ofsShaders, ofsSt, ofsBase, ofsComp, ofsBaseTable,
                       ofsCompTable, ofsEnd})
        w.U32(v);
    for (const auto &t : quadTriangles)
        for (int k : t)
            w.U32(static_cast<uint32_t>(k));
    w.Text("models/quad/skin.jpg", 64);
    w.U32(0);
    for (const auto &st : quadTexCoords)
    {
        w.F32(st[0]);
        w.F32(st[1]);
    }
    for (int v = 0; v < 4; v++)
    {
        for (int k = 0; k < 3; k++)
            w.U16(static_cast<unsigned>(static_cast<int>(quadPositions[v][k] * 64)) & 0xFFFF);
        w.U16(0);
    }
    // One 4-byte record for each vertex. All four are alike, so the compressed frame moves the
    // quad as a whole without bending it.
    for (int v = 0; v < 4; v++)
    {
        w.U8(137);
        w.U8(127);
        w.U8(117);
        w.U8(1);
    }
    w.U16(0); // base frames of model frames 0 and 1
    w.U16(0);
    // 0xFFFF is -1 as a signed 16-bit number, so it cannot be mistaken for compressed frame 0,
    // which the second entry names.
    w.U16(0xFFFF); // compressed frames: none, then 0
    w.U16(0);
    w.PatchU32(endAt, static_cast<uint32_t>(surface + ofsEnd));
    return w.bytes;
}

// The MD2 mesh part both MD2 and FM share: skins, coordinates, triangles and frames.
struct md2_parts_t
{
    Bytes skin, st, tris, frames;
    // Counts for the callers' headers. numSt is 5 whatever triangles are given, so coordinate
    // indexes 0 to 4 are valid.
    int numSt, numTris;
};

// Each given triangle is three vertex indexes followed by three coordinate indexes, 12 bytes once
// written. Indexes are not checked, so a test can pass one that is out of range.
static md2_parts_t Md2Parts(const std::vector<std::array<int, 6>> &given)
{
    std::vector<std::array<int, 6>> triangles = given;
    // By default each corner uses the coordinate with its vertex's number: the second triangle
    // becomes 0, 2, 3, 0, 2, 3.
    if (triangles.empty())
        for (const auto &t : quadTriangles)
            triangles.push_back({t[0], t[1], t[2], t[0], t[1], t[2]});
    md2_parts_t p;
    ByteWriter skin, st, tris, frames;
    skin.Text("models/quad/skin.pcx", 64);
    // Texel coordinates on a 64 x 64 skin: the quad's four, then a fifth at (32, 32).
    const int texels[5][2] = {{0, 0}, {64, 0}, {64, 64}, {0, 64}, {32, 32}};
    for (const auto &t : texels)
    {
        st.U16(static_cast<unsigned>(t[0]));
        st.U16(static_cast<unsigned>(t[1]));
    }
    for (const auto &t : triangles)
        for (int k : t)
            tris.U16(static_cast<unsigned>(k));
    // A frame is scale (three floats), translation (three floats), a 16-byte name and four packed
    // vertices.
    for (int f = 0; f < 2; f++)
    {
        for (int k = 0; k < 3; k++)
            frames.F32(1);
        frames.F32(0);
        frames.F32(0);
        // The rise sits in the translation, so the packed vertices are the same in both frames:
        // height byte 0 * 1 + 32 = 32 in frame 1.
        frames.F32(f * QUAD_FRAME_RISE);
        frames.Text(f ? "frame1" : "frame0", 16);
        for (int v = 0; v < 4; v++)
        {
            // The coordinates can be stored unscaled because the scale is 1 and 0 to 64 fits in a
            // byte.
            for (int k = 0; k < 3; k++)
                frames.U8(static_cast<unsigned>(quadPositions[v][k]));
            frames.U8(0);
        }
    }
    p.skin = skin.bytes;
    p.st = st.bytes;
    p.tris = tris.bytes;
    p.frames = frames.bytes;
    p.numSt = 5;
    p.numTris = static_cast<int>(triangles.size());
    return p;
}

// 12 bytes of scale, 12 of translation and 16 of name, then four vertices of 4 bytes: 56. It has
// to match what Md2Parts writes for each frame.
constexpr int QUAD_FRAME_SIZE = 40 + 4 * 4;

Bytes Md2Quad(const std::vector<std::array<int, 6>> &triangles)
{
    md2_parts_t p = Md2Parts(triangles);
    ByteWriter w;
    w.Text("XMD2", 4);
    // The head is 4 + 16 * 4 = 68 bytes. With the default triangles the skin is at 68, coordinates
    // at 132, triangles at 152, frames at 176, GL commands at 288 and the end at 296. The
    // damaged-file tests patch by these positions.
    uint32_t ofsSkins = 68, ofsSt = ofsSkins + 64, ofsTris = ofsSt + static_cast<uint32_t>(p.st.size());
    uint32_t ofsFrames = ofsTris + static_cast<uint32_t>(p.tris.size());
    uint32_t ofsGlCommands = ofsFrames + static_cast<uint32_t>(p.frames.size());
    uint32_t ofsEnd = ofsGlCommands + 8;
    for (uint32_t v : {8u, 64u, 64u, static_cast<uint32_t>(QUAD_FRAME_SIZE), 1u, 4u,
                       static_cast<uint32_t>(p.numSt), static_cast<uint32_t>(p.numTris), 1u, 2u, ofsSkins,
                       ofsSt, ofsTris, ofsFrames, ofsGlCommands, ofsEnd})
        w.U32(v);
    // The parts must be appended in the order in which the offsets were computed.
    for (const Bytes *part : {&p.skin, &p.st, &p.tris, &p.frames})
        w.bytes.insert(w.bytes.end(), part->begin(), part->end());
    w.U32(0); // one empty GL command list, then padding (readers differ on whether a part may end the file)
    w.U32(0);
    return w.bytes;
}

// The size field counts the data alone, without the 40-byte chunk head, and no padding follows.
static void FmChunk(ByteWriter *w, const char *name, int version, const Bytes &data)
{
    w->Text(name, 32);
    w->U32(static_cast<uint32_t>(version));
    w->U32(static_cast<uint32_t>(data.size()));
    w->bytes.insert(w->bytes.end(), data.begin(), data.end());
}

// Wraps the MD2 parts in named chunks, so the header has no offsets, and its GL command count is 0
// because no such chunk is written. secondChunk renames only the chunk with the skin data, and
// headerVersion affects only the header chunk, so a test can spoil one of them and leave the rest
// intact.
Bytes FmQuad(const char *secondChunk, int headerVersion)
{
    md2_parts_t p = Md2Parts({});
    ByteWriter header;
    for (uint32_t v : {64u, 64u, static_cast<uint32_t>(QUAD_FRAME_SIZE), 1u, 4u,
                       static_cast<uint32_t>(p.numSt), static_cast<uint32_t>(p.numTris), 0u, 2u})
        header.U32(v);
    ByteWriter w;
    FmChunk(&w, "header", headerVersion, header.bytes);
    FmChunk(&w, secondChunk, 1, p.skin);
    FmChunk(&w, "st coord", 1, p.st);
    FmChunk(&w, "tris", 1, p.tris);
    FmChunk(&w, "frames", 1, p.frames);
    return w.bytes;
}

// A group takes 36 + 2 * count bytes and lists consecutive triangles starting at firstTriangle.
static void Ms3dGroup(ByteWriter *w, int flags, const char *name, int firstTriangle, int count, int material)
{
    w->U8(static_cast<unsigned>(flags));
    w->Text(name, 32);
    w->U16(static_cast<unsigned>(count));
    for (int i = 0; i < count; i++)
        w->U16(static_cast<unsigned>(firstTriangle + i));
    w->U8(static_cast<unsigned>(material));
}

Bytes Ms3dQuad(int skippedGroupsBefore, int version, int extraGroupsAfter)
{
    ByteWriter w;
    w.Text("MS3D000000", 10);
    w.U32(static_cast<uint32_t>(version));
    w.U16(4);
    // A vertex is 15 bytes: a flag byte, three floats and two more bytes. The four start at byte
    // 16 and end at 76, where the triangle count follows.
    for (const auto &p : quadPositions)
    {
        w.U8(0);
        for (float c : p)
            w.F32(c);
        w.U8(0xFF);
        w.U8(1);
    }
    w.U16(2);
    for (const auto &t : quadTriangles)
    {
        w.U16(0);
        for (int k : t)
            w.U16(static_cast<unsigned>(k));
        for (int k = 0; k < 3; k++)
        {
            w.F32(0);
            w.F32(0);
            w.F32(1);
        }
        // All three s values come first, then all three t values, not pairs. The first triangle
        // gives 0, 1, 1 and then 0, 0, 1. Each triangle takes 70 bytes in total.
        for (int k : t)
            w.F32(quadTexCoords[k][0]);
        for (int k : t)
            w.F32(quadTexCoords[k][1]);
        w.U8(1);
        w.U8(0);
    }
    // The count has to cover all three kinds of group written below: one skipped and two extra
    // groups give 1 + 1 + 2 = 4.
    w.U16(static_cast<unsigned>(skippedGroupsBefore + 1 + extraGroupsAfter));
    // Skipped groups come first and name triangle 0, which the quad group also holds. A reader
    // that ignored flag 2 would therefore return that triangle twice.
    for (int g = 0; g < skippedGroupsBefore; g++)
        Ms3dGroup(&w, 2, "skipped", 0, 1, 255);
    Ms3dGroup(&w, 0, "quad", 0, 2, 0);
    for (int g = 0; g < extraGroupsAfter; g++)
        Ms3dGroup(&w, 0, "extra", 0, 1, 255);
    w.U16(1);
    // The name is stored with a space on each side, so it equals "metal" only after trimming.
    w.Text(" metal ", 32);
    const float colors[4][4] = {{0.5f, 0.5f, 0.5f, 1}, {1, 0.25f, 0, 1}, {0, 0, 0, 1}, {0, 0, 0, 1}};
    for (const auto &c : colors)
        for (float v : c)
            w.F32(v);
    w.F32(200); // shininess, clamped to 127
    w.F32(0.5f);
    w.U8(0);
    w.Text("textures/metal.tga", 128);
    w.Text("", 128);
    w.F32(24); // animation speed, current time, frame count and no joints: the format's tail, not read
    w.F32(0);
    w.U32(1);
    w.U16(0);
    return w.bytes;
}

// A 3DS chunk: identifier and a length patched in when it is closed.
struct chunk_t
{
    // Position of the identifier, not of the data, since a 3DS length includes the 6-byte chunk
    // head.
    size_t start;
};

// The returned start must be passed to CloseChunk once all data and inner chunks are written;
// until then the length is zero.
static chunk_t OpenChunk(ByteWriter *w, unsigned id)
{
    chunk_t c = {w->Size()};
    w->U16(id);
    w->U32(0);
    return c;
}

// The length sits 2 bytes after the start, behind the identifier. It covers everything written so
// far, so inner chunks must be closed before their parent. The chunk holding "Wood" gets 6 + 5 =
// 11.
static void CloseChunk(ByteWriter *w, chunk_t c)
{
    w->PatchU32(c.start + 2, static_cast<uint32_t>(w->Size() - c.start));
}

Bytes ThreeDsQuad(int version)
{
    ByteWriter w;
    chunk_t main = OpenChunk(&w, 0x4D4D);
    chunk_t ver = OpenChunk(&w, 0x0002);
    w.U32(static_cast<uint32_t>(version));
    CloseChunk(&w, ver);
    chunk_t editor = OpenChunk(&w, 0x3D3D);
    chunk_t material = OpenChunk(&w, 0xAFFF);
    chunk_t name = OpenChunk(&w, 0xA000);
    w.Raw("Wood");
    CloseChunk(&w, name);
    chunk_t diffuse = OpenChunk(&w, 0xA020);
    chunk_t rgb = OpenChunk(&w, 0x0011);
    w.U8(10);
    w.U8(20);
    w.U8(30);
    CloseChunk(&w, rgb);
    CloseChunk(&w, diffuse);
    chunk_t map = OpenChunk(&w, 0xA200);
    chunk_t file = OpenChunk(&w, 0xA300);
    w.Raw("wood.tga");
    CloseChunk(&w, file);
    CloseChunk(&w, map);
    CloseChunk(&w, material);
    // The object's name stands between its head and its first inner chunk, so a reader has to step
    // over 5 bytes of "quad" and NUL before looking for chunks. The damaged-file test finds this
    // name and counts fixed distances from it to face 0, so vertices, coordinates and faces must
    // keep their order and sizes.
    chunk_t object = OpenChunk(&w, 0x4000);
    w.Raw("quad");
    chunk_t mesh = OpenChunk(&w, 0x4100);
    chunk_t vertexes = OpenChunk(&w, 0x4110);
    w.U16(4);
    for (const auto &p : quadPositions)
        for (float c : p)
            w.F32(c);
    CloseChunk(&w, vertexes);
    chunk_t uvs = OpenChunk(&w, 0x4140);
    w.U16(4);
    for (const auto &st : quadTexCoords)
    {
        w.F32(st[0]);
        w.F32(st[1]);
    }
    CloseChunk(&w, uvs);
    chunk_t faces = OpenChunk(&w, 0x4120);
    w.U16(2);
    // Each face is four 16-bit words: three corners and a flags word.
    for (const auto &t : quadTriangles)
    {
        for (int k : t)
            w.U16(static_cast<unsigned>(k));
        w.U16(7);
    }
    // This chunk is nested in the face chunk, after the count and the face array (2 + 2 * 8 = 18
    // bytes). It assigns faces 0 and 1 to a name that differs from the "Wood" defined above, so an
    // exact lookup finds no match.
    chunk_t faceMaterial = OpenChunk(&w, 0x4130);
    w.Raw("Wood Dark");
    w.U16(2);
    w.U16(0);
    w.U16(1);
    CloseChunk(&w, faceMaterial);
    CloseChunk(&w, faces);
    CloseChunk(&w, mesh);
    CloseChunk(&w, object);
    CloseChunk(&w, editor);
    CloseChunk(&w, main);
    return w.bytes;
}

// Vertices and texture coordinates have separate face lists, though both use the same numbers
// here. The fourth coordinate is (0.25, 0.25), not the (0, 1) of quadTexCoords, so expected values
// cannot be taken from that table.
std::string AseQuad()
{
    return "*3DSMAX_ASCIIEXPORT\t200\n"
           "*COMMENT \"quad fixture\"\n"
           "*MATERIAL_LIST {\n"
           "\t*MATERIAL_COUNT 1\n"
           "\t*MATERIAL 0 {\n"
           "\t\t*MATERIAL_NAME \"stone\"\n"
           "\t\t*MATERIAL_CLASS \"Standard\"\n"
           "\t\t*MATERIAL_AMBIENT 0.1 0.2 0.3\n"
           "\t\t*MATERIAL_DIFFUSE 1.0 0.5 0.25\n"
           "\t\t*MATERIAL_SPECULAR 0.9 0.9 0.9\n"
           "\t\t*MATERIAL_SHINE 0.25\n"
           "\t\t*MATERIAL_TRANSPARENCY 0.5\n"
           "\t\t*MAP_DIFFUSE {\n"
           "\t\t\t*MAP_NAME \"Map #1\"\n"
           "\t\t\t*BITMAP \"C:\\games\\kravo3\\basekr3\\textures\\base\\wall.tga\"\n"
           "\t\t}\n"
           "\t}\n"
           "}\n"
           "*GEOMOBJECT {\n"
           "\t*NODE_NAME \"quad\"\n"
           "\t*MESH {\n"
           "\t\t*TIMEVALUE 0\n"
           "\t\t*MESH_NUMVERTEX 4\n"
           "\t\t*MESH_NUMFACES 2\n"
           "\t\t*MESH_VERTEX_LIST {\n"
           "\t\t\t*MESH_VERTEX 0 0.0 0.0 0.0\n"
           "\t\t\t*MESH_VERTEX 1 64.0 0.0 0.0\n"
           "\t\t\t*MESH_VERTEX 2 64.0 64.0 0.0\n"
           "\t\t\t*MESH_VERTEX 3 0.0 64.0 0.0\n"
           "\t\t}\n"
           "\t\t*MESH_FACE_LIST {\n"
           "\t\t\t*MESH_FACE 0: A: 0 B: 1 C: 2 AB: 1 BC: 1 CA: 0 *MESH_SMOOTHING 1 *MESH_MTLID 0\n"
           "\t\t\t*MESH_FACE 1: A: 0 B: 2 C: 3 AB: 1 BC: 1 CA: 0 *MESH_SMOOTHING 1 *MESH_MTLID 0\n"
           "\t\t}\n"
           "\t\t*MESH_NUMTVERTEX 4\n"
           "\t\t*MESH_TVERTLIST {\n"
           "\t\t\t*MESH_TVERT 0 0.0 0.0 0.0\n"
           "\t\t\t*MESH_TVERT 1 1.0 0.0 0.0\n"
           "\t\t\t*MESH_TVERT 2 1.0 1.0 0.0\n"
           "\t\t\t*MESH_TVERT 3 0.25 0.25 0.0\n"
           "\t\t}\n"
           "\t\t*MESH_NUMTVFACES 2\n"
           "\t\t*MESH_TFACELIST {\n"
           "\t\t\t*MESH_TFACE 0 0 1 2\n"
           "\t\t\t*MESH_TFACE 1 0 2 3\n"
           "\t\t}\n"
           "\t}\n"
           "\t*MATERIAL_REF 0\n"
           "}\n";
}

// OBJ indexes start at 1, and each corner is position/coordinate/normal, with one normal shared by
// all corners. The fourth coordinate is (0.25, 0.75), which again differs from quadTexCoords.
std::string ObjQuad()
{
    return "# quad fixture\n"
           "v 0 0 0\nv 64 0 0\nv 64 64 0\nv 0 64 0\n"
           "vt 0 0\nvt 1 0\nvt 1 1\nvt 0.25 0.75\n"
           "vn 0 0 1\n"
           "g quad\n"
           "f 1/1/1 2/2/1 3/3/1\n"
           "f 1/1/1 3/3/1 4/4/1\n";
}

// The head is 18 bytes with the width at byte 12; the terrain test cuts and patches the image at
// these positions.
Bytes TerrainTga(int width, int height, unsigned char alpha, bool topLeftOrigin, bool runLength)
{
    ByteWriter w;
    w.U8(0);
    w.U8(0);
    w.U8(runLength ? 10 : 2);
    w.Text("", 9);
    w.U16(static_cast<unsigned>(width));
    w.U16(static_cast<unsigned>(height));
    w.U8(32);
    // Bit 0x20 marks rows stored from the top, and the low bits give 8 alpha bits per pixel.
    w.U8(topLeftOrigin ? 0x28 : 0x08);
    for (int row = 0; row < height; row++)
    {
        // Without the top-left flag the bottom row is stored first: with height 3 the first row
        // written is y = 2. The picture is the same for both origins.
        int y = topLeftOrigin ? row : height - 1 - row; // picture row from the top
        for (int x = 0; x < width; x++)
        {
            // The high bit marks a run and the low seven bits hold its length minus one. Each
            // pixel gets its own packet, so a run-length image takes 5 bytes per pixel.
            if (runLength)
                w.U8(0x80);                            // a run of one pixel
            w.U8(0);                                   // blue
            w.U8(0);                                   // green
            // U8 keeps the low byte, so red wraps once x + y reaches 26: 260 is stored as 4.
            w.U8(static_cast<unsigned>(10 * (x + y))); // red
            w.U8(alpha);
        }
    }
    return w.bytes;
}

static void LwoChunk(ByteWriter *w, const char *id, const Bytes &data)
{
    w->Text(id, 4);
    w->U32(static_cast<uint32_t>(data.size()));
    w->bytes.insert(w->bytes.end(), data.begin(), data.end());
    // IFF chunks start at even positions. The pad byte is not counted in the size: 5 bytes of data
    // say 5 but take 6.
    if (data.size() & 1)
        w->U8(0);
}

static void LwoString(ByteWriter *w, const std::string &text)
{
    w->Raw(text);
    // Text and NUL together are padded to an even length: "quad_surf" takes 10 bytes without
    // padding, "layer1" takes 8 and an empty string takes 2.
    if ((text.size() + 1) & 1)
        w->U8(0);
}

Bytes Lwo2Quad(bool quads, bool withColor)
{
    ByteWriter tags, layer, points, polygons, ptags, surface, vmap;
    // ByteWriter starts out little-endian, while LWO2 is big-endian throughout, so each writer is
    // switched before its first number.
    for (ByteWriter *b : {&tags, &layer, &points, &polygons, &ptags, &surface, &vmap})
        b->bigEndian = true;
    LwoString(&tags, "quad_surf");
    layer.U16(0);
    layer.U16(0);
    for (int k = 0; k < 3; k++)
        layer.F32(0);
    LwoString(&layer, "layer1");
    for (const auto &p : quadPositions)
    {
        points.F32(p[0]); // LightWave x, y (up), z: the model's x, z, y
        points.F32(p[2]);
        points.F32(p[1]);
    }
    polygons.Text("FACE", 4);
    if (quads)
    {
        polygons.U16(4);
        for (int k = 0; k < 4; k++)
            polygons.U16(static_cast<unsigned>(k));
    }
    else
        for (const auto &t : quadTriangles)
        {
            polygons.U16(3);
            for (int k : t)
                polygons.U16(static_cast<unsigned>(k));
        }
    ptags.Text("SURF", 4);
    // One pair of polygon number and tag number for each polygon. Tag 0 is the "quad_surf" written
    // to the tag list.
    for (int i = 0; i < (quads ? 1 : 2); i++)
    {
        ptags.U16(static_cast<unsigned>(i));
        ptags.U16(0);
    }
    LwoString(&surface, "quad_surf");
    // An empty source name: the surface inherits from no other.
    LwoString(&surface, "");
    if (withColor)
    {
        surface.Text("COLR", 4);
        // Sub-chunks inside a surface have 16-bit lengths, unlike the 32-bit ones outside. Three
        // floats and a 16-bit envelope index make 14; DIFF has one float and an index, 6.
        surface.U16(14);
        surface.F32(1);
        surface.F32(0.5f);
        surface.F32(0.25f);
        surface.U16(0);
        surface.Text("DIFF", 4);
        surface.U16(6);
        surface.F32(0.8f);
        surface.U16(0);
    }
    vmap.Text("TXUV", 4);
    // Two values per entry, so each entry below is a point number and two floats, 10 bytes.
    vmap.U16(2);
    LwoString(&vmap, "uv");
    for (int i = 0; i < 4; i++)
    {
        vmap.U16(static_cast<unsigned>(i));
        vmap.F32(quadTexCoords[i][0]);
        vmap.F32(quadTexCoords[i][1]);
    }
    ByteWriter body;
    body.bigEndian = true;
    body.Text("LWO2", 4);
    // Order matters in LWO2: VMAP and POLS refer to the points before them, and PTAG to the
    // polygons before it.
    LwoChunk(&body, "TAGS", tags.bytes);
    LwoChunk(&body, "LAYR", layer.bytes);
    LwoChunk(&body, "PNTS", points.bytes);
    LwoChunk(&body, "VMAP", vmap.bytes);
    LwoChunk(&body, "POLS", polygons.bytes);
    LwoChunk(&body, "PTAG", ptags.bytes);
    LwoChunk(&body, "SURF", surface.bytes);
    ByteWriter w;
    w.bigEndian = true;
    w.Text("FORM", 4);
    // The FORM size counts all that follows it, including the "LWO2" tag.
    w.U32(static_cast<uint32_t>(body.Size()));
    w.bytes.insert(w.bytes.end(), body.bytes.begin(), body.bytes.end());
    return w.bytes;
}

// Global because the hook functions receive no context argument through which to reach a test's
// own state.
MemoryFiles memoryFiles;

static void MemoryLoad(const char *name, unsigned char **buffer, int *size)
{
    // Counted before the lookup, so a request for a missing file also adds to loads, although it
    // hands out no buffer and reports size -1.
    memoryFiles.loads++;
    auto found = memoryFiles.files.find(name);
    if (found == memoryFiles.files.end())
    {
        *size = -1;
        return;
    }
    // The buffer is one byte longer than the reported size and ends in a zero, so text can be read
    // as a C string. The extra byte also means an empty file still asks for a non-empty
    // allocation.
    const Bytes &bytes = found->second;
    *buffer = static_cast<unsigned char *>(malloc(bytes.size() + 1));
    // An empty vector may return a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (!bytes.empty())
        memcpy(*buffer, bytes.data(), bytes.size());
    (*buffer)[bytes.size()] = 0;
    *size = static_cast<int>(bytes.size());
}

// Pairs with the malloc in MemoryLoad; the count lets tests compare releases with loads.
static void MemoryFree(void *buffer)
{
    memoryFiles.frees++;
    free(buffer);
}

// Stores the level as its number in front of the text; HasMessage looks for a substring, so tests
// can leave the prefix out.
static void CaptureMessage(vemo_print_level_t level, const char *text)
{
    memoryFiles.messages.push_back(std::to_string(level) + ": " + text);
}

void InstallMemoryFiles()
{
    // Assigning a fresh object drops files, counts and messages left by an earlier test. The hook
    // reset then has to come before the three installs, or it would undo them.
    memoryFiles = MemoryFiles();
    VemoResetHooks();
    VemoHookLoadFile(MemoryLoad);
    VemoHookFreeFile(MemoryFree);
    VemoHookPrint(CaptureMessage);
}

// Replaces a file already stored under the name, which lets a test load many damaged copies in
// turn. Names must match exactly, including case.
void PutFile(const std::string &name, const Bytes &bytes)
{
    memoryFiles.files[name] = bytes;
}

void PutFile(const std::string &name, const std::string &text)
{
    memoryFiles.files[name] = Bytes(text.begin(), text.end());
}

// Searches everything captured since the last install or clear, so a test that loads several files
// clears the messages between them.
bool HasMessage(const std::string &part)
{
    for (const std::string &m : memoryFiles.messages)
        if (m.find(part) != std::string::npos)
            return true;
    return false;
}

// The bytes stay stored under the name after the load. The result may be null when the file is
// refused; otherwise the caller releases it with VemoFreeModel.
vemo_model_t *LoadFromBytes(const std::string &name, const Bytes &bytes, int frame)
{
    PutFile(name, bytes);
    return VemoLoadModel(name.c_str(), frame);
}

std::vector<Triangle> ModelTriangles(const vemo_model_t *model)
{
    std::vector<Triangle> triangles;
    for (int s = 0; s < VemoModelSurfaceCount(model); s++)
    {
        const vemo_surface_t *surface = VemoModelSurfaceAt(model, s);
        int count = VemoSurfaceIndexCount(surface);
        // Indexes left over at the end that do not make a full triangle are ignored: a count of 7
        // gives two triangles.
        for (int i = 0; i + 2 < count; i += 3)
        {
            const int32_t *index = VemoSurfaceIndexesFrom(surface, i);
            Triangle t;
            for (int k = 0; k < 3; k++)
            {
                const float *p = VemoSurfacePositionAt(surface, index[k]);
                t[k] = {p[0], p[1], p[2]};
            }
            // Compares positions, not indexes, and drops a triangle only when all three corners
            // coincide. One with just two equal corners stays in the list.
            if (t[0] == t[1] && t[1] == t[2])
                continue; // the degenerate triangles of vertex 0 some modules leave in unused slots
            // Sorting the corners by x, then y, then z removes the starting corner and the
            // winding, so this list cannot show a flipped triangle. Corners 0, 2, 3 come out as
            // (0,0,0), (0,64,0), (64,64,0).
            std::sort(t.begin(), t.end());
            triangles.push_back(t);
        }
    }
    // Removes the order of surfaces and triangles as well, so two lists can be compared with ==.
    // Coordinates are compared exactly, without a tolerance.
    std::sort(triangles.begin(), triangles.end());
    return triangles;
}

// Can be lower than the index count divided by three, as collapsed triangles are left out.
int ModelTriangleCount(const vemo_model_t *model)
{
    return static_cast<int>(ModelTriangles(model).size());
}
