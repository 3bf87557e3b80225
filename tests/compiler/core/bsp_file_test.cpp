// Compiled map reading and writing in both layouts, the checks on bad files and the safe replace.
#include "compiler/core/bsp_file.h"

#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <sys/resource.h>
#include <vector>

#include <gtest/gtest.h>

#include "compiler/core/game_profile.h"
#include "compiler/core/modes.h"
#include "tests/common/support/bsp_builder.h"
#include "tests/compiler/support/fatal_test.h"

namespace fs = std::filesystem;

namespace
{

// Fills a fixed-size working array and its counter. The copy is skipped for an empty table because
// data() may then be null. The size of the target is not checked, so the records must fit.
template <class T> void CopyInto(const std::vector<T> &from, T *to, int *count)
{
    if (!from.empty())
        memcpy(to, from.data(), sizeof(T) * from.size());
    *count = (int)from.size();
}

// Sizes an allocated working array with its allocator, then copies the records into it.
template <class T> void AllocInto(const std::vector<T> &from, void (*alloc)(int), T **to)
{
    // The allocator sets the global pointer and the counter, so the target is passed as a pointer
    // to a pointer and read only after the call. Fetching its value earlier would copy to the old
    // array.
    alloc((int)from.size());
    if (!from.empty())
        memcpy(*to, from.data(), sizeof(T) * from.size());
}

// Puts a test map into the global arrays that WriteBSPFile writes from. The stored size of the
// entity text includes its terminating zero, hence the + 1.
void LoadIntoGlobals(const test_bsp_t &b)
{
    ClearBSPFile();
    memcpy(bspEntData, b.entities.c_str(), b.entities.size() + 1);
    bspEntDataSize = (int)b.entities.size() + 1;
    CopyInto(b.shaders, bspShaders, &numBSPShaders);
    CopyInto(b.planes, bspPlanes, &numBSPPlanes);
    CopyInto(b.nodes, bspNodes, &numBSPNodes);
    CopyInto(b.leafs, bspLeafs, &numBSPLeafs);
    CopyInto(b.leafSurfaces, bspLeafSurfaces, &numBSPLeafSurfaces);
    CopyInto(b.leafBrushes, bspLeafBrushes, &numBSPLeafBrushes);
    CopyInto(b.models, bspModels, &numBSPModels);
    CopyInto(b.brushes, bspBrushes, &numBSPBrushes);
    CopyInto(b.brushSides, bspBrushSides, &numBSPBrushSides);
    CopyInto(b.drawIndexes, bspDrawIndexes, &numBSPDrawIndexes);
    CopyInto(b.fogs, bspFogs, &numBSPFogs);
    CopyInto(b.visBytes, bspVisBytes, &numBSPVisBytes);
    AllocInto(b.drawVerts, AllocBSPDrawVerts, &bspDrawVerts);
    AllocInto(b.drawSurfaces, AllocBSPDrawSurfaces, &bspDrawSurfaces);
    AllocInto(b.lightBytes, AllocBSPLightBytes, &bspLightBytes);
    AllocInto(b.gridPoints, AllocBSPGridPoints, &bspGridPoints);
}

// What an XBSP file can hold of a map: one lightmap slot, colour set and grid style.
test_bsp_t XbspView(test_bsp_t b)
{
    // The map is passed by value, so the caller's copy stays complete and can still be compared
    // with a YBSP file.
    for (bsp_brush_side_t &s : b.brushSides)
        s.surfaceNum = -1;
    for (bsp_draw_vert_t &v : b.drawVerts)
    {
        for (int k = 1; k < BSP_LIGHT_STYLES; k++)
        {
            v.lightmap[k][0] = v.lightmap[k][1] = 0.0f;
            memset(v.color[k], 0, 4);
        }
    }
    for (bsp_draw_surface_t &s : b.drawSurfaces)
    {
        for (int k = 1; k < BSP_LIGHT_STYLES; k++)
        {
            s.lightmapNum[k] = -3;
            s.lightmapX[k] = s.lightmapY[k] = 0;
        }
        const uint8_t styles[4] = {0, 255, 255, 255};
        memcpy(s.lightmapStyles, styles, 4);
        memcpy(s.vertexStyles, styles, 4);
    }
    for (bsp_grid_point_t &g : b.gridPoints)
    {
        // Unlike the vertex colours, which become zero, the grid colours of the upper slots repeat
        // slot 0. Their style 255 differs from the 0 of the first slot.
        for (int k = 1; k < BSP_LIGHT_STYLES; k++)
        {
            memcpy(g.ambient[k], g.ambient[0], 3);
            memcpy(g.directed[k], g.directed[0], 3);
            g.styles[k] = 255;
        }
        g.styles[0] = 0;
    }
    return b;
}

// Compares a table byte by byte, so even a float that differs only in the sign of zero counts as a
// difference. The sizes are asserted first because the loop would otherwise read past the shorter
// table. That assertion leaves only this function, and the caller goes on to the next table.
template <class T>
void ExpectTable(const char *name, const std::vector<T> &expected, const T *actual, int count)
{
    ASSERT_EQ((int)expected.size(), count) << name;
    for (int i = 0; i < count; i++)
        EXPECT_EQ(memcmp(&expected[i], &actual[i], sizeof(T)), 0) << name << " record " << i;
}

void ExpectGlobals(const test_bsp_t &b)
{
    EXPECT_EQ(bspEntDataSize, (int)b.entities.size() + 1);
    EXPECT_STREQ(bspEntData, b.entities.c_str());
    ExpectTable("shaders", b.shaders, bspShaders, numBSPShaders);
    ExpectTable("planes", b.planes, bspPlanes, numBSPPlanes);
    ExpectTable("nodes", b.nodes, bspNodes, numBSPNodes);
    ExpectTable("leafs", b.leafs, bspLeafs, numBSPLeafs);
    // The template takes its record type from both arguments, so the index arrays are cast to
    // match the int32_t elements of the vectors.
    ExpectTable("leaf surfaces", b.leafSurfaces, (const int32_t *)bspLeafSurfaces, numBSPLeafSurfaces);
    ExpectTable("leaf brushes", b.leafBrushes, (const int32_t *)bspLeafBrushes, numBSPLeafBrushes);
    ExpectTable("models", b.models, bspModels, numBSPModels);
    ExpectTable("brushes", b.brushes, bspBrushes, numBSPBrushes);
    ExpectTable("brush sides", b.brushSides, bspBrushSides, numBSPBrushSides);
    ExpectTable("draw verts", b.drawVerts, bspDrawVerts, numBSPDrawVerts);
    ExpectTable("draw indexes", b.drawIndexes, (const int32_t *)bspDrawIndexes, numBSPDrawIndexes);
    ExpectTable("fogs", b.fogs, bspFogs, numBSPFogs);
    ExpectTable("surfaces", b.drawSurfaces, bspDrawSurfaces, numBSPDrawSurfaces);
    ExpectTable("light bytes", b.lightBytes, bspLightBytes, numBSPLightBytes);
    ExpectTable("grid", b.gridPoints, bspGridPoints, numBSPGridPoints);
    ExpectTable("visibility", b.visBytes, bspVisBytes, numBSPVisBytes);
}

// Returns the whole file, or an empty vector when it cannot be opened.
std::vector<uint8_t> ReadBytes(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void WriteBytes(const std::string &path, const std::vector<uint8_t> &bytes)
{
    // The stream is a temporary that is destroyed at the end of this statement, so the file is
    // closed and complete before the caller loads it.
    std::ofstream(path, std::ios::binary).write((const char *)bytes.data(), (std::streamsize)bytes.size());
}

// Fixture for reading and writing compiled maps. The game profile and force are globals that
// decide which files are accepted. TearDown puts the profile back as well, because a test may
// point game at a local copy that ends with it.
class BspFileTest : public testing::Test
{
  protected:
    void SetUp() override
    {
        game = &gameProfiles[0];
        force = 0;
        SetFatalErrorDelay(0);
    }
    void TearDown() override
    {
        game = &gameProfiles[0];
        force = 0;
        ClearBSPFile();
    }
};

// Writes a map, empties the arrays and loads it again, so what is compared comes from the file
// alone. The expected records go through XbspView because this layout drops the upper light slots.
// The second half reads the raw bytes, since a round trip cannot show a layout mistake made alike
// by writer and reader.
TEST_F(BspFileTest, XbspWrittenMapReadsBackRecordForRecord)
{
    test_bsp_t b = TestBSP_TwoBoxes();
    LoadIntoGlobals(b);
    WriteBSPFile("xbsp.bsp");
    ClearBSPFile();
    LoadBSPFile("xbsp.bsp");
    ExpectGlobals(XbspView(b));

    // The engine's layout: 144-byte header, version 46, the signature right behind it,
    // every lump on a multiple of 4, the entity text with its zero.
    std::vector<uint8_t> file = ReadBytes("xbsp.bsp");
    bsp_header_t h;
    ASSERT_EQ(BSP_ReadHeader(file.data(), file.size(), BSP_XBSP_LUMPS, &h, nullptr, 0), 1);
    EXPECT_EQ(memcmp(h.magic, "XBSP", 4), 0);
    EXPECT_EQ(h.version, 46);
    const char *signature = (const char *)file.data() + BSP_XBSP_HEADER_SIZE;
    EXPECT_EQ(strncmp(signature, "BUILT WITH KR3MAP HB21 on ", 26), 0) << signature;
    // The prefix has 26 characters, so the whole signature is 26 + 25 + 1 = 52 long, and strlen
    // also requires a zero after it.
    EXPECT_EQ(strlen(signature), 26u + 25u + 1u); // the date's 24 characters, its line break and ")"
    EXPECT_EQ(signature[strlen(signature) - 1], ')');
    for (int i = 0; i < BSP_XBSP_LUMPS; i++)
    {
        EXPECT_EQ(h.lumps[i].offset % 4, 0) << i;
        EXPECT_GT(h.lumps[i].offset, BSP_XBSP_HEADER_SIZE) << i; // nothing points at the signature
    }
    EXPECT_EQ(h.lumps[LUMP_ENTITIES].length, (int)b.entities.size() + 1);
    EXPECT_EQ(file[(size_t)h.lumps[LUMP_ENTITIES].offset + b.entities.size()], 0);
    // Draw vertices and surfaces are converted on the way to the file, so their lump lengths
    // follow the record sizes of the file and not the structures in memory.
    EXPECT_EQ(h.lumps[LUMP_DRAWVERTS].length, (int)b.drawVerts.size() * BSP_FILE_DRAWVERT_SIZE);
    EXPECT_EQ(h.lumps[LUMP_DRAWSURFS].length, (int)b.drawSurfaces.size() * BSP_FILE_DRAWSURF_SIZE);

    // A profile's version goes into the header.
    game = GetGameProfile("brin");
    // The arrays still hold the map loaded above, so only the profile changes between the two
    // files. The version is the integer right after the four magic bytes.
    WriteBSPFile("v47.bsp");
    file = ReadBytes("v47.bsp");
    EXPECT_EQ(BSP_GetInt(file.data() + 4), 47);
}

TEST_F(BspFileTest, YbspWrittenMapReadsBackUnchanged)
{
    game = GetGameProfile("wal2");
    test_bsp_t b = TestBSP_TwoBoxes();
    // The ninth cell repeats the third. The file then needs 8 stored points but 9 indexes, and the
    // load has to expand them to 9 grid points again.
    b.gridPoints.push_back(b.gridPoints[2]); // a repeated cell shares its stored point
    LoadIntoGlobals(b);
    WriteBSPFile("ybsp.bsp");
    ClearBSPFile();
    LoadBSPFile("ybsp.bsp");
    // The whole map is expected here, without XbspView: this layout keeps all light slots and the
    // surface numbers of the brush sides.
    ExpectGlobals(b);

    std::vector<uint8_t> file = ReadBytes("ybsp.bsp");
    bsp_header_t h;
    ASSERT_EQ(BSP_ReadHeader(file.data(), file.size(), BSP_YBSP_LUMPS, &h, nullptr, 0), 1);
    EXPECT_EQ(memcmp(h.magic, "YBSP", 4), 0);
    EXPECT_EQ(h.version, 1);
    EXPECT_EQ(strncmp((const char *)file.data() + BSP_YBSP_HEADER_SIZE, "BUILT WITH KR3MAP", 17), 0);
    EXPECT_EQ(h.lumps[LUMP_LIGHTGRID].length, 8 * BSP_GRIDPOINT_SIZE);
    EXPECT_EQ(h.lumps[LUMP_LIGHTARRAY].length, 9 * BSP_GRIDINDEX_SIZE);
    // Indexes take two bytes each, so offset 16 is the ninth one. It must be 2, the point of the
    // repeated cell.
    EXPECT_EQ(BSP_GetShort(file.data() + h.lumps[LUMP_LIGHTARRAY].offset + 16), 2);
}

// The files come from the test builder and not from WriteBSPFile, so the loaders are tested on
// bytes their own writer did not produce.
TEST_F(BspFileTest, MapsFromTheFixtureBuilderLoad)
{
    test_bsp_t b = TestBSP_TwoBoxes();
    WriteBytes("builder.bsp", TestBSP_WriteXBSP(&b));
    LoadBSPFile("builder.bsp");
    ExpectGlobals(XbspView(b));

    game = GetGameProfile("mq");
    WriteBytes("builder_y.bsp", TestBSP_WriteYBSP(&b));
    LoadBSPFile("builder_y.bsp");
    ExpectGlobals(b);
}

// One way to spoil a file. editMap changes records while they are still a structure, and editBytes
// changes the finished file, where the lump offsets are known. The pattern is a regular
// expression, which is why dots and brackets are escaped.
struct bad_file_case
{
    const char *what;
    std::function<void(test_bsp_t &)> editMap;             // before serialising
    std::function<void(std::vector<uint8_t> &)> editBytes; // after
    const char *pattern;
};

// The header holds four magic bytes and a four-byte version, followed by an offset and a length of
// four bytes for each lump. Lump 2 therefore has its offset at byte 24 and its length at byte 28.
void SetLump(std::vector<uint8_t> &f, int lump, int32_t offset, int32_t length)
{
    BSP_PutInt(f.data() + 8 + 8 * lump, offset);
    BSP_PutInt(f.data() + 12 + 8 * lump, length);
}

int32_t LumpOffset(const std::vector<uint8_t> &f, int lump)
{
    return BSP_GetInt(f.data() + 8 + 8 * lump);
}
int32_t LumpLength(const std::vector<uint8_t> &f, int lump)
{
    return BSP_GetInt(f.data() + 12 + 8 * lump);
}

TEST_F(BspFileTest, TruncatedOrLyingFilesAreRefusedNamingTheFile)
{
    // A generic lambda, because the same do-nothing step has to fit both kinds of edit.
    auto none = [](auto &) {};
    // The expected numbers follow from the edits. Four vertices from 46 end at 50 of 48. Child -3
    // means leaf 2, as -1 is leaf 0. Seven sides from side 6 end at 13 of 12. Two visibility rows
    // of one byte behind the 8-byte start end at 10 of 9.
    const bad_file_case cases[] = {
        {"shorter than the header", none, [](std::vector<uint8_t> &f) { f.resize(100); },
         "bad\\.bsp is not a valid compiled map: file is shorter than its header"},
        {"cut inside a lump", none,
         [](std::vector<uint8_t> &f) { f.resize((size_t)LumpOffset(f, LUMP_DRAWVERTS) + 10); },
         "bad\\.bsp is not a valid compiled map: lump 10 .* lies outside the file"},
        {"offset past the end", none, [](std::vector<uint8_t> &f) { SetLump(f, LUMP_PLANES, 1 << 30, 16); },
         "bad\\.bsp is not a valid compiled map: lump 2 "},
        {"negative length", none, [](std::vector<uint8_t> &f) { SetLump(f, LUMP_NODES, 144, -36); },
         "bad\\.bsp is not a valid compiled map: lump 3 "},
        {"odd table lump", none,
         [](std::vector<uint8_t> &f) { SetLump(f, LUMP_PLANES, LumpOffset(f, LUMP_PLANES), 17); },
         "CopyLump: odd lump size \\(17\\) in lump 2"},
        {"odd converted lump", none,
         [](std::vector<uint8_t> &f) { SetLump(f, LUMP_DRAWVERTS, LumpOffset(f, LUMP_DRAWVERTS), 45); },
         "GetLumpElements: odd lump size \\(45\\) in lump 10"},
        {"version", none, [](std::vector<uint8_t> &f) { BSP_PutInt(f.data() + 4, 47); },
         "bad\\.bsp is version 47, not 46"},
        {"more fogs than the table", [](test_bsp_t &b) { b.fogs.resize(31, b.fogs[0]); }, none,
         "bad\\.bsp is not a valid compiled map: lump 12 holds 31 records, more than 30"},
        {"surface vertices past the array", [](test_bsp_t &b) { b.drawSurfaces[3].firstVert = 46; }, none,
         "bad\\.bsp is not a valid compiled map: surface 3: vertices end at 50, past 48 records"},
        {"vertex index past the surface", [](test_bsp_t &b) { b.drawIndexes[7] = 4; }, none,
         "surface 1: vertex index 4 is out of range \\(4 records\\)"},
        {"node child past the leaves", [](test_bsp_t &b) { b.nodes[0].children[1] = -3; }, none,
         "node 0: child leaf 2 is out of range \\(2 records\\)"},
        {"brush sides past the table", [](test_bsp_t &b) { b.brushes[1].numSides = 7; }, none,
         "brush 1: sides end at 13, past 12 records"},
        {"side plane", [](test_bsp_t &b) { b.brushSides[2].planeNum = -1; }, none,
         "brush side 2: plane -1 is out of range"},
        {"leaf surfaces", [](test_bsp_t &b) { b.leafSurfaces[0] = 12; }, none,
         "leaf surface 0: surface 12 is out of range \\(12 records\\)"},
        {"fog brush", [](test_bsp_t &b) { b.fogs[0].brushNum = 2; }, none, "fog 0: brush 2 is out of range"},
        {"visibility rows", [](test_bsp_t &b) { b.visBytes[0] = 2; }, none,
         "visibility 0: rows end at 10, past 9 records"},
        {"leaf cluster", [](test_bsp_t &b) { b.leafs[1].cluster = 1; }, none,
         "leaf 1: cluster 1 is out of range \\(1 records\\)"},
    };
    for (const bad_file_case &c : cases)
    {
        SCOPED_TRACE(c.what);
        // Every case starts from a fresh map with a single fault, so the message must come from
        // the check that the case names.
        test_bsp_t b = TestBSP_TwoBoxes();
        c.editMap(b);
        std::vector<uint8_t> bytes = TestBSP_WriteXBSP(&b);
        c.editBytes(bytes);
        WriteBytes("bad.bsp", bytes);
        EXPECT_FATAL(LoadBSPFile("bad.bsp"), c.pattern);
    }
}

TEST_F(BspFileTest, AnotherMagicIsReadWithOneWarningNamingIt)
{
    struct magic_case
    {
        const char *magic; // four bytes
        const char *shown;
    };
    const magic_case cases[] = {
        {"QBSP", "QBSP"},
        {"\0\x7F\"\\", "\\x00\\x7F\\x22\\x5C"},
    };
    for (const magic_case &c : cases)
    {
        SCOPED_TRACE(c.shown);
        test_bsp_t b = TestBSP_TwoBoxes();
        std::vector<uint8_t> bytes = TestBSP_WriteXBSP(&b);
        // Exactly four bytes are copied with memcpy, since one of the magics starts with a zero
        // byte and a string function would stop there.
        memcpy(bytes.data(), c.magic, 4);
        WriteBytes("other.bsp", bytes);
        testing::internal::CaptureStdout();
        LoadBSPFile("other.bsp");
        std::string out = testing::internal::GetCapturedStdout();
        // The whole output is compared, so a second warning would fail too. Control characters,
        // the quote and the backslash must appear as hexadecimal escapes, which keeps the quoted
        // magic readable.
        EXPECT_EQ(out, std::string("WARNING: other.bsp has magic \"") + c.shown +
                           "\", not \"XBSP\"; read by its version and lump table\n");
        ExpectGlobals(XbspView(b));
    }
}

TEST_F(BspFileTest, YbspGridIndexMustNameAStoredPoint)
{
    game = GetGameProfile("wal2");
    test_bsp_t b = TestBSP_TwoBoxes();
    std::vector<uint8_t> bytes = TestBSP_WriteYBSP(&b);
    // Two bytes into the index lump lies the index of cell 1. The map stores 8 points, numbered 0
    // to 7, so 8 is the first value out of range.
    BSP_PutShort(bytes.data() + LumpOffset(bytes, LUMP_LIGHTARRAY) + 2, 8);
    WriteBytes("grid.bsp", bytes);
    EXPECT_FATAL(LoadBSPFile("grid.bsp"),
                 "grid\\.bsp is not a valid compiled map: grid cell 1 names light grid point 8 of 8");
}

TEST_F(BspFileTest, ForceAcceptsWrongMagicAndEmptiesOddLumps)
{
    test_bsp_t b = TestBSP_TwoBoxes();
    b.leafs[0].numLeafSurfaces = b.leafs[1].firstLeafSurface = 0; // nothing else refers to the leaf surfaces
    std::vector<uint8_t> bytes = TestBSP_WriteXBSP(&b, 47);
    memcpy(bytes.data(), "ZZZZ", 4);
    // Twelve leaf surfaces of 4 bytes take 48 bytes, and two fewer leave 46, which is no whole
    // number of records. With force on, the lump is dropped entirely instead of being rounded down
    // to 11 records, and the other lumps still load.
    SetLump(bytes, LUMP_LEAFSURFACES, LumpOffset(bytes, LUMP_LEAFSURFACES),
            LumpLength(bytes, LUMP_LEAFSURFACES) - 2);
    WriteBytes("forced.bsp", bytes);
    force = 1;
    testing::internal::CaptureStdout();
    LoadBSPFile("forced.bsp");
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("WARNING: CopyLump: odd lump size (46) in lump 5\n"), std::string::npos) << out;
    EXPECT_EQ(numBSPLeafSurfaces, 0);
    EXPECT_EQ(numBSPPlanes, (int)b.planes.size());
}

void WriteWithFileSizeLimit(const char *path, rlim_t bytes)
{
    // Exceeding the file size limit normally ends the process with this signal. Ignored, it lets
    // the write return an error, which is the path under test. The hard limit is lowered as well,
    // so an ordinary process cannot raise it again; call this only in a process that is about to
    // end.
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit;
    limit.rlim_cur = limit.rlim_max = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
    WriteBSPFile(path);
}

TEST_F(BspFileTest, OldMapStaysWhenTheWriteFails)
{
    // A failed write leaves no temporary file behind.
    auto expectNoTemporary = [](const std::string &prefix)
    {
        // The callers pass the map name with a trailing dot, so the map itself does not match
        // while a temporary name made from it does.
        for (const auto &entry : fs::directory_iterator("."))
            EXPECT_EQ(entry.path().filename().string().find(prefix), std::string::npos) << entry.path();
    };
    std::vector<uint8_t> old = {'o', 'l', 'd'};
    WriteBytes("keep.bsp", old);
    LoadIntoGlobals(TestBSP_TwoBoxes());
    // The file size limit makes the write run out of room part way through.
    EXPECT_FATAL(WriteWithFileSizeLimit("keep.bsp", 2000), "File write failure");
    EXPECT_EQ(ReadBytes("keep.bsp"), old);
    expectNoTemporary("keep.bsp.");

    // So does a path that cannot be replaced.
    fs::create_directories("occupied.bsp/inner");
    EXPECT_FATAL(WriteBSPFile("occupied.bsp"),
                 "WriteBSPFile: could not rename occupied\\.bsp\\.[0-9A-F]{8}\\.[0-9]+ to occupied\\.bsp");
    expectNoTemporary("occupied.bsp.");

    // The same map without the limit now replaces the old file, so the earlier failure came from
    // the limit and not from the data.
    WriteBSPFile("keep.bsp");
    EXPECT_GT(ReadBytes("keep.bsp").size(), 1000u);
}

TEST_F(BspFileTest, GridPointsShareAStoredPointWithinTheTolerance)
{
    bsp_grid_point_t base = {};
    for (int k = 0; k < 4; k++)
    {
        for (int c = 0; c < 3; c++)
            base.ambient[k][c] = base.directed[k][c] = 100;
        base.styles[k] = k ? 255 : 0;
    }
    base.latLong[0] = 2;
    base.latLong[1] = 128;
    // Colours may differ by up to 4 and styles not at all. Directions are bytes that wrap at 256:
    // 2 and 254 are 252 apart as numbers but only 4 round the circle, so they match. 2 and 252 are
    // 6 apart that way and do not.
    struct
    {
        const char *what;
        std::function<void(bsp_grid_point_t &)> edit;
        bool match;
    } cases[] = {
        {"same", [](bsp_grid_point_t &) {}, true},
        {"colour off by 3", [](bsp_grid_point_t &g) { g.directed[2][1] += 3; }, true},
        {"colour off by 4", [](bsp_grid_point_t &g) { g.ambient[0][0] -= 4; }, true},
        {"colour off by 5", [](bsp_grid_point_t &g) { g.ambient[3][2] += 5; }, false},
        {"direction 2 and 254", [](bsp_grid_point_t &g) { g.latLong[0] = 254; }, true},
        {"direction off by 6", [](bsp_grid_point_t &g) { g.latLong[1] += 6; }, false},
        {"direction off by 250", [](bsp_grid_point_t &g) { g.latLong[0] = 252; }, false},
        {"other style", [](bsp_grid_point_t &g) { g.styles[1] = 3; }, false},
    };
    for (auto &c : cases)
    {
        bsp_grid_point_t other = base;
        c.edit(other);
        EXPECT_EQ(GridPointsMatch(&base, &other), c.match) << c.what;
    }

    // The allocation also sets the number of grid points, which WriteYBSPGridPoints relies on, as
    // it is given only the two output arrays. Both need room for the case that no point is shared.
    AllocBSPGridPoints(3);
    bspGridPoints[0] = bspGridPoints[1] = bspGridPoints[2] = base;
    // The second point is 3 away from the first and shares index 0. The third, at 109 against 100,
    // is too far off and becomes stored point 1, so two points are written for three cells.
    bspGridPoints[1].ambient[1][1] += 3;
    bspGridPoints[2].ambient[1][1] += 9;
    bsp_grid_point_t points[3];
    uint16_t indexes[3];
    EXPECT_EQ(WriteYBSPGridPoints(points, indexes), 2);
    EXPECT_EQ(indexes[0], 0);
    EXPECT_EQ(indexes[1], 0);
    EXPECT_EQ(indexes[2], 1);
}

TEST_F(BspFileTest, DrawVertexArrayGrowsByHalfAndClearsNewVertices)
{
    ClearBSPFile();
    bsp_draw_vert_t *first = IncDrawVerts();
    EXPECT_EQ(numBSPDrawVertsBuffer, INITIAL_DRAW_VERTS);
    first->xyz[0] = 5.0f;
    // Together with the first vertex this adds one more than the initial size, which forces a
    // single growth. Filling the colours with 0xff makes the used vertices differ from the zeroes
    // expected of a new one.
    for (int i = 1; i < INITIAL_DRAW_VERTS + 1; i++)
    {
        bsp_draw_vert_t *v = IncDrawVerts();
        memset(v->color, 0xff, sizeof(v->color));
    }
    EXPECT_EQ(numBSPDrawVerts, INITIAL_DRAW_VERTS + 1);
    EXPECT_EQ(numBSPDrawVertsBuffer, INITIAL_DRAW_VERTS * 3 / 2);
    // The first vertex is read through the global array, because growing may move it and leave the
    // pointer from the first call invalid.
    EXPECT_EQ(bspDrawVerts[0].xyz[0], 5.0f);
    bsp_draw_vert_t *v = IncDrawVerts();
    const bsp_draw_vert_t zero = {};
    EXPECT_EQ(memcmp(v, &zero, sizeof(zero)), 0);

    AllocBSPDrawSurfaces(3);
    EXPECT_EQ(numBSPDrawSurfaces, 3);
    // Makes room for the maximum number of surfaces while the count stays at the 3 already in use.
    AllocBSPDrawSurfaceArray();
    EXPECT_EQ(numBSPDrawSurfaces, 3);
    EXPECT_EQ(numBSPDrawSurfacesBuffer, MAX_MAP_DRAW_SURFS);
}

TEST_F(BspFileTest, ProfilesWithoutLayoutRoutinesAreRefused)
{
    // A copy is changed so that the shared profile table stays intact. No x.bsp is created here,
    // so the load message also shows that the missing routine is reported before a missing file.
    game_profile_t noLayout = gameProfiles[0];
    noLayout.load = nullptr;
    noLayout.write = nullptr;
    game = &noLayout;
    EXPECT_FATAL(LoadBSPFile("x.bsp"), "LoadBSPFile: unsupported BSP file format");
    EXPECT_FATAL(WriteBSPFile("x.bsp"), "WriteBSPFile: unsupported BSP file format");
}

} // namespace
