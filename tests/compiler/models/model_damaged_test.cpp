// Damaged model files: every offset, count, chunk length and index is checked against the file, so
// truncated, bit-flipped and hand-broken copies of the fixtures are refused or loaded, never overrun.
#include <gtest/gtest.h>

#include "compiler/models/vemo.h"
#include "tests/compiler/models/model_fixtures.h"

class DamagedModels : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        InstallMemoryFiles();
    }
    void TearDown() override
    {
        VemoResetHooks();
    }
};

static Bytes TextBytes(const std::string &text)
{
    return Bytes(text.begin(), text.end());
}

struct fixture_t
{
    const char *name;
    Bytes bytes;
};

static std::vector<fixture_t> Fixtures()
{
    return {
        {"quad.md3", Md3Quad()},
        {"quad.mdc", MdcQuad()},
        {"quad.md2", Md2Quad()},
        {"quad.fm", FmQuad()},
        {"quad.ms3d", Ms3dQuad()},
        {"quad.3ds", ThreeDsQuad()},
        {"quad.lwo", Lwo2Quad()},
        {"quad.ase", TextBytes(AseQuad())},
        {"quad.obj", TextBytes(ObjQuad())},
        {"h.tga", TerrainTga(3, 3, 255, false, true)},
    };
}

static void LoadAndRelease(const char *name, const Bytes &bytes)
{
    vemo_model_t *model = LoadFromBytes(name, bytes, 0);
    for (int s = 0; s < VemoModelSurfaceCount(model); s++)
    {
        const vemo_surface_t *surface = VemoModelSurfaceAt(model, s);
        for (int i = 0; i < VemoSurfaceIndexCount(surface); i++)
        {
            int index = VemoSurfaceIndexesFrom(surface, i)[0];
            ASSERT_TRUE(index >= 0 && index < VemoSurfaceVertexCount(surface)) << name << " index " << index;
        }
    }
    VemoFreeModel(model);
}

// Terrain files name their heightmap: the damaged image sits behind an intact keyword file.
static void LoadFixture(const fixture_t &f, const Bytes &bytes)
{
    if (!strcmp(f.name, "h.tga"))
    {
        PutFile("h.tga", bytes);
        LoadAndRelease("t.vemoterrain", TextBytes("vemoterrain\nshader s\nheightmap h.tga\n"));
        return;
    }
    LoadAndRelease(f.name, bytes);
}

TEST_F(DamagedModels, TruncatedCopiesAreRefusedOrLoaded)
{
    for (const fixture_t &f : Fixtures())
        for (size_t length = 0; length < f.bytes.size(); length++)
            LoadFixture(f, Bytes(f.bytes.begin(), f.bytes.begin() + static_cast<long>(length)));
}

TEST_F(DamagedModels, BitFlippedCopiesAreRefusedOrLoaded)
{
    for (const fixture_t &f : Fixtures())
        for (size_t at = 0; at < f.bytes.size(); at++)
            for (unsigned char flip : {0x01, 0x10, 0x80, 0xFF})
            {
                Bytes bytes = f.bytes;
                bytes[at] ^= flip;
                LoadFixture(f, bytes);
            }
}

static void PutU32(Bytes *bytes, size_t at, uint32_t value, bool bigEndian = false)
{
    for (int i = 0; i < 4; i++)
        (*bytes)[at + i] = static_cast<unsigned char>(bigEndian ? value >> (24 - 8 * i) : value >> (8 * i));
}

static void PutU16(Bytes *bytes, size_t at, unsigned value, bool bigEndian = false)
{
    (*bytes)[at] = static_cast<unsigned char>(bigEndian ? value >> 8 : value);
    (*bytes)[at + 1] = static_cast<unsigned char>(bigEndian ? value : value >> 8);
}

static size_t Find(const Bytes &bytes, const char *text, size_t from = 0)
{
    size_t length = strlen(text);
    for (size_t i = from; i + length <= bytes.size(); i++)
        if (!memcmp(&bytes[i], text, length))
            return i;
    return std::string::npos;
}

// Hand-broken files that name data outside themselves: each is refused with a message.
TEST_F(DamagedModels, OutOfRangeIndexesAndOffsetsAreRefused)
{
    const size_t md3Surface = 108 + 2 * 56;
    struct
    {
        const char *name;
        Bytes bytes;
    } cases[] = {
        {"index.md3", Md3Quad()},   {"offset.md3", Md3Quad()},  {"frames.md3", Md3Quad()},
        {"vertex.md2", Md2Quad()},  {"st.md2", Md2Quad()},      {"normal.md2", Md2Quad()},
        {"offset.md2", Md2Quad()},  {"group.ms3d", Ms3dQuad()}, {"face.3ds", ThreeDsQuad()},
        {"points.lwo", Lwo2Quad()}, {"ptag.lwo", Lwo2Quad()},   {"vmap.lwo", Lwo2Quad()},
        {"tag.lwo", Lwo2Quad()},
    };
    PutU32(&cases[0].bytes, md3Surface + 108 + 8, 4);      // triangle 0 corner 2 names vertex 4 of 4
    PutU32(&cases[1].bytes, md3Surface + 100, 0x7FFFFF00); // vertex offset far outside
    PutU32(&cases[2].bytes, md3Surface + 72, 1);           // the surface holds one frame, frame 1 asked
    PutU16(&cases[3].bytes, 68 + 64 + 20, 1000);           // triangle vertex 1000: was a write
    PutU16(&cases[4].bytes, 68 + 64 + 20 + 6, 77);         // texture-coordinate index 77
    cases[5].bytes[68 + 64 + 20 + 24 + 40 + 3] = 162;      // normal byte past the table
    PutU32(&cases[6].bytes, 56, 0x7FFFFFF0);               // frame offset
    PutU16(&cases[7].bytes, 16 + 4 * 15 + 2 + 2 * 70 + 2 + 35, 9); // group names triangle 9 of 2
    PutU16(&cases[8].bytes, Find(cases[8].bytes, "quad") + 5 + 6 + 6 + 2 + 48 + 6 + 2 + 32 + 6 + 2,
           40); // face 0 names vertex 40
    size_t pols = Find(cases[9].bytes, "POLS");
    PutU16(&cases[9].bytes, pols + 8 + 4 + 2, 9, true); // polygon corner names point 9 of 4
    size_t ptag = Find(cases[10].bytes, "PTAG");
    PutU16(&cases[10].bytes, ptag + 8 + 4, 5, true); // polygon 5 of 2
    size_t vmap = Find(cases[11].bytes, "VMAP");
    PutU16(&cases[11].bytes, vmap + 8 + 4 + 2 + 4, 7, true); // vertex-map entry for point 7
    PutU16(&cases[12].bytes, ptag + 8 + 4 + 2, 5, true);     // tag 5 of 1
    for (auto &c : cases)
    {
        memoryFiles.messages.clear();
        vemo_model_t *model = LoadFromBytes(c.name, c.bytes, c.name == std::string("frames.md3") ? 1 : 0);
        EXPECT_EQ(model, nullptr) << c.name;
        EXPECT_FALSE(memoryFiles.messages.empty()) << c.name;
        VemoFreeModel(model);
    }
}

// 3DS chunks shorter than their head (a negative length used to move backwards for ever), running past
// their parent, nested without end, or holding names that never end.
TEST_F(DamagedModels, ThreeDsChunkWalkerIsBounded)
{
    Bytes base = ThreeDsQuad();
    size_t editor = Find(base, "\x3D\x3D");
    Bytes shortChunk = base, negative = base, pastParent = base;
    PutU32(&shortChunk, editor + 6 + 2, 3);
    PutU32(&negative, editor + 6 + 2, 0xFFFFFFF0);
    PutU32(&pastParent, editor + 6 + 2, static_cast<uint32_t>(base.size()));

    ByteWriter deep;
    const int depth = 200;
    for (int i = 0; i < depth; i++)
    {
        deep.U16(i == 0 ? 0x4D4D : i == 1 ? 0x3D3D : 0x4100);
        deep.U32(static_cast<uint32_t>(6 * (depth - i)));
    }
    ByteWriter longName;
    longName.U16(0x4D4D);
    longName.U32(6 + 6 + 6 + 400);
    longName.U16(0x3D3D);
    longName.U32(6 + 6 + 400);
    longName.U16(0x4000);
    longName.U32(6 + 400);
    longName.Text(std::string(400, 'n'), 400);

    for (const Bytes &bytes : {shortChunk, negative, pastParent, deep.bytes, longName.bytes})
    {
        memoryFiles.messages.clear();
        EXPECT_EQ(LoadFromBytes("bad.3ds", bytes, 0), nullptr);
        EXPECT_TRUE(HasMessage("3DS file bad.3ds is damaged"));
    }
}

TEST_F(DamagedModels, TerrainRunsStopAtTheImageEnd)
{
    // One run packet claiming 128 pixels of a 2 x 2 image, then nothing.
    Bytes tga = TerrainTga(2, 2, 255);
    tga.resize(18);
    tga[2] = 10;
    for (unsigned char b : {0xFF, 1, 2, 3, 255})
        tga.push_back(b);
    PutFile("h.tga", tga);
    vemo_model_t *model = LoadFromBytes("t.vemoterrain", TextBytes("vemoterrain\nheightmap h.tga\n"), 0);
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(VemoSurfaceVertexCount(VemoModelSurfaceAt(model, 0)), 4);
    EXPECT_EQ(VemoSurfaceColorAt(VemoModelSurfaceAt(model, 0), 0, 3)[0], 255);
    VemoFreeModel(model);

    Bytes huge = TerrainTga(2, 2, 255);
    PutU16(&huge, 12, 60000); // far wider than the data and the side limit
    PutFile("h.tga", huge);
    EXPECT_EQ(LoadFromBytes("t.vemoterrain", TextBytes("vemoterrain\nheightmap h.tga\n"), 0), nullptr);
}
