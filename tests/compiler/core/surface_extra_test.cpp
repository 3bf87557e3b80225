// Surface extra records and their ".srf" file: golden blocks, write and read back, growth, and bad files.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "compiler/bsp/draw_surfaces.h"
#include "compiler/core/shaders.h"
#include "compiler/core/surface_extra.h"
#include "tests/compiler/support/fatal_test.h"

namespace
{

// Stores draw surfaces in the surface extra table, writes the table as text, and compares either
// the text or the values read back. StoreSurfaceExtra fills the table by surface number,
// WriteSurfaceExtraFile and ReadSurfaceExtraFile swap the map name's ending for ".srf", and the
// accessors then answer per surface number. The table and the default sample size belong to the
// whole process, so the fixture resets them around each test. Malformed files must end in a fatal
// error, which is why their write and read calls sit in small functions that EXPECT_FATAL can run.
// The files are written to the working directory.
std::string ReadAll(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void WriteText(const std::string &path, const std::string &text)
{
    std::ofstream(path, std::ios::binary) << text;
}

class SurfaceExtraTest : public testing::Test
{
  protected:
    void SetUp() override
    {
        ClearSurfaceExtras();
        // The read-back test changes this process-wide default to 32, so it is set again for each
        // test; the golden text depends on 16.
        SetDefaultSurfaceSampleSize(16);
        memset(surfaces, 0, sizeof(surfaces));
        for (map_draw_surf_t &ds : surfaces)
        {
            // These values equal the default block, so a field that a test leaves alone produces
            // no line in that surface's own block. The third golden block is empty for this
            // reason.
            ds.castShadows = ds.recvShadows = 1;
            ds.sampleSize = 16;
            ds.outputNum = -1;
        }
    }
    void TearDown() override
    {
        ClearSurfaceExtras();
        ShutdownShaders();
    }
    map_draw_surf_t surfaces[4];
};

TEST_F(SurfaceExtraTest, GoldenBlocks)
{
    map_draw_surf_t &plain = surfaces[0];
    plain.type = SURFACE_FACE;
    plain.numVerts = 4;
    plain.numIndexes = 6;
    plain.planar = 1;
    plain.shader = ShaderInfoForName("textures/base/floor");
    map_draw_surf_t &curved = surfaces[1];
    curved.type = SURFACE_PATCH;
    curved.numVerts = 9;
    curved.parent = &plain;
    // The file names a parent by its outputNum, not by its place in the array. It is -1 after
    // SetUp, so it must be set before the child is stored for "parent 0" to come out.
    plain.outputNum = 0;
    curved.entityNum = 2;
    curved.recvShadows = 0;
    curved.sampleSize = 8;
    curved.longestCurve = 286.5f;
    Vec3Set(curved.lightmapAxis, 0, 0, 1);
    map_draw_surf_t &nearlyDefault = surfaces[2];
    nearlyDefault.type = SURFACE_TRIANGLES;
    Vec3Set(nearlyDefault.lightmapAxis, 0, 0, 0.0005f); // within 0.001 of the default axis
    for (int i = 0; i < 3; i++)
        ASSERT_TRUE(StoreSurfaceExtra(&surfaces[i], i));
    WriteSurfaceExtraFile("golden.bsp");
    // A surface's block lists just what differs from the default block. The second surface keeps
    // castShadows 1 and so has no such line, while its receiveShadows 0 and sampleSize 8 are
    // written. The space after "I: 0" stays when "planar" is absent.
    EXPECT_EQ(
        ReadAll("golden.srf"),
        "default\n{\n\tcastShadows 1\n\treceiveShadows 1\n\tsampleSize 16\n\tlongestCurve 0.000000\n}\n\n"
        "0 // SURFACE_FACE V: 4 I: 6 planar\n{\n\tshader textures/base/floor\n}\n\n"
        "1 // SURFACE_PATCH V: 9 I: 0 \n{\n\tparent 0\n\tentity 2\n\treceiveShadows 0\n\tsampleSize 8\n"
        "\tlongestCurve 286.500000\n\tlightmapAxis ( 0.000000 0.000000 1.000000 )\n}\n\n"
        "2 // SURFACE_TRIANGLES V: 0 I: 0 \n{\n}\n\n");
}

TEST_F(SurfaceExtraTest, WrittenFileReadsBack)
{
    shader_info_t *floor = ShaderInfoForName("textures/base/floor");
    shader_info_t *pipe = ShaderInfoForName("textures/base/pipe");
    // The first row is all defaults apart from its shader, and the other two move the remaining
    // fields away from them. The last has no shader, so a missing shader line must read back as
    // null.
    struct row_t
    {
        shader_info_t *shader;
        int parent, entity, cast, receive, sample;
        float curve;
        float axis[3];
    } rows[] = {{floor, -1, 0, 1, 1, 16, 0, {0, 0, 0}},
                {pipe, 0, 5, 0, 1, 4, 123.25f, {-1, 0, 0}},
                {nullptr, 1, 7, 2, 0, 64, 0.5f, {0, 1, 0}}};
    for (int i = 0; i < 3; i++)
    {
        map_draw_surf_t &ds = surfaces[i];
        ds.shader = rows[i].shader;
        ds.parent = rows[i].parent >= 0 ? &surfaces[rows[i].parent] : nullptr;
        // A parent stands earlier in the rows than its child, so its number is already set when
        // the child is stored.
        surfaces[i].outputNum = i;
        ds.entityNum = rows[i].entity;
        ds.castShadows = rows[i].cast;
        ds.recvShadows = rows[i].receive;
        ds.sampleSize = rows[i].sample;
        ds.longestCurve = rows[i].curve;
        Vec3Copy(rows[i].axis, ds.lightmapAxis);
        StoreSurfaceExtra(&ds, i);
    }
    // The default changes between storing and writing. The first row's 16 now differs from the
    // default 32, so it has to be written out to come back as 16.
    SetDefaultSurfaceSampleSize(32);
    WriteSurfaceExtraFile("round.bsp");

    ClearSurfaceExtras();
    ReadSurfaceExtraFile("round.bsp");
    ASSERT_EQ(NumSurfaceExtras(), 3);
    EXPECT_EQ(SurfaceExtraSampleSize(-1), 32); // the default block was read too
    for (int i = 0; i < 3; i++)
    {
        const row_t &r = rows[i];
        // A record read from a file has no draw surface behind it, just the stored values.
        EXPECT_EQ(GetSurfaceExtra(i)->mds, nullptr);
        EXPECT_EQ(SurfaceExtraShader(i), r.shader) << i;
        EXPECT_EQ(SurfaceExtraParent(i), r.parent) << i;
        EXPECT_EQ(SurfaceExtraEntity(i), r.entity) << i;
        EXPECT_EQ(SurfaceExtraCastShadows(i), r.cast) << i;
        EXPECT_EQ(SurfaceExtraReceiveShadows(i), r.receive) << i;
        EXPECT_EQ(SurfaceExtraSampleSize(i), r.sample) << i;
        EXPECT_FLOAT_EQ(SurfaceExtraLongestCurve(i), r.curve) << i;
        vec3_t axis;
        SurfaceExtraLightmapAxis(i, axis);
        EXPECT_TRUE(Vec3Compare(axis, r.axis)) << i;
    }
    // Past the table: the default record.
    EXPECT_EQ(SurfaceExtraSampleSize(3), 32);
    EXPECT_EQ(SurfaceExtraParent(99), -1);
}

TEST_F(SurfaceExtraTest, LaterSurfaceGrowsTheTable)
{
    // Surface 5 in an empty table makes six records, 0 to 4 holding defaults. The text also has
    // words after a value, an unknown key and a key in capitals; none of them may upset the keys
    // that follow.
    WriteText("grow.srf", "// comment\n5 // SURFACE_FACE V: 4 I: 6 planar\n{\n\tentity 3 trailing words\n"
                          "\tunknownKey 9\n\tSAMPLESIZE 2\n}\n");
    ReadSurfaceExtraFile("grow.map");
    ASSERT_EQ(NumSurfaceExtras(), 6);
    for (int i = 0; i < 5; i++)
        EXPECT_EQ(SurfaceExtraEntity(i), 0) << i;
    EXPECT_EQ(SurfaceExtraEntity(5), 3);
    EXPECT_EQ(SurfaceExtraSampleSize(5), 2);
    EXPECT_EQ(SurfaceExtraSampleSize(4), 16);
}

TEST_F(SurfaceExtraTest, MissingFileUsesDefaults)
{
    testing::internal::CaptureStdout();
    ReadSurfaceExtraFile("nothing.bsp");
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("WARNING: Unable to find surface file nothing.srf, using defaults.\n"),
              std::string::npos)
        << out;
    // With an empty table each lookup falls back to the default record, so surface 0 still casts
    // shadows.
    EXPECT_EQ(NumSurfaceExtras(), 0);
    EXPECT_EQ(SurfaceExtraCastShadows(0), 1);
    // A null surface or a negative number is refused with a null result instead of a fatal error.
    EXPECT_EQ(StoreSurfaceExtra(nullptr, 0), nullptr);
    EXPECT_EQ(StoreSurfaceExtra(&surfaces[0], -1), nullptr);
}

void ReadFileWith(const char *text)
{
    WriteText("bad.srf", text);
    ReadSurfaceExtraFile("bad.bsp");
}

TEST_F(SurfaceExtraTest, BadFilesAreFatal)
{
    EXPECT_FATAL(ReadFileWith("-1\n{\n}\n"),
                 "ReadSurfaceExtraFile\\(\\): bad.srf, line 1: bogus surface num -1");
    // One past the last compiled surface number is refused too.
    EXPECT_FATAL(ReadFileWith("\n131072\n{\n}\n"),
                 "ReadSurfaceExtraFile\\(\\): bad.srf, line 2: bogus surface num 131072");
    EXPECT_FATAL(ReadFileWith("3\nshader x\n"), "ReadSurfaceExtraFile\\(\\): bad.srf, line 2: \\{ not found");
    // 131071 is the highest number accepted, and it grows the table to 131072 records.
    ReadFileWith("131071\n{\n}\n");
    EXPECT_EQ(NumSurfaceExtras(), 131072);
}

void WriteInto(const char *path)
{
    WriteSurfaceExtraFile(path);
}

TEST_F(SurfaceExtraTest, UnwritableFileIsFatal)
{
    // The folders do not exist and are not created, so opening the file fails. The message names
    // the ".srf" path, not the map path passed in.
    EXPECT_FATAL(WriteInto("no/such/dir/map.bsp"), "Error opening no/such/dir/map.srf for writing");
}

} // namespace
