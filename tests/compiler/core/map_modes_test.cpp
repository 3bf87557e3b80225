// The "-info", "-scale" and "-analyze" modes run as the built program on small compiled maps, and every
// mode that reads a compiled map on one whose magic another tool wrote.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "compiler/core/bsp_file.h"
#include "compiler/core/entities.h"
#include "tests/common/support/bsp_builder.h"
#include "tests/compiler/support/editor_listener.h"
#include "tests/compiler/support/scratch_folder.h"

namespace fs = std::filesystem;

namespace
{

// The match is exact, including spaces and newlines, so a newline in `part` also pins where a line
// ends.
bool Has(const std::string &text, const std::string &part)
{
    return text.find(part) != std::string::npos;
}

// Formats with a single %d may still be given two values, because printf ignores surplus
// arguments. Lines over 255 characters would be cut.
std::string Format(const char *format, int a, int b)
{
    char line[256];
    snprintf(line, sizeof(line), format, a, b);
    return line;
}

// Binary mode keeps newline bytes untranslated. The stream closes on return, so a program started
// afterwards sees the whole file; an empty vector leaves an empty file.
void WriteBytes(const fs::path &path, const std::vector<uint8_t> &bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char *>(bytes.data()), (std::streamsize)bytes.size());
}

// Google Test builds a new fixture for each test and calls SetUp first, so the files of a test go
// into the folder prepared for it.
struct map_modes_test : testing::Test
{
    fs::path folder;
    void SetUp() override
    {
        folder = FreshTestFolder("map_modes_");
        fs::create_directories(folder);
    }
    // Returned as a string because the same text serves as a command-line argument and as part of
    // the expected output.
    std::string Path(const char *name) const
    {
        return (folder / name).string();
    }
};

TEST_F(map_modes_test, InfoPrintsTheSizeTableOfEachMap)
{
    test_bsp_t a = TestBSP_TwoBoxes();
    test_bsp_t b = TestBSP_TwoBoxes();
    b.entities += "{\n\"classname\" \"info_null\"\n}\n"; // one entity more than the first map
    std::vector<uint8_t> aBytes = TestBSP_WriteXBSP(&a), bBytes = TestBSP_WriteXBSP(&b);
    WriteBytes(Path("a.bsp"), aBytes);
    WriteBytes(Path("b.bsp"), bBytes);

    // ".map" is replaced by ".bsp", a missing extension gets ".bsp"
    child_result_t r = RunCompiler({"-info", Path("a.map"), Path("b")});
    ASSERT_EQ(r.exitCode, 0) << r.output; // success, not the number of files
    const std::string &out = r.output;
    // The output is split at the second map's heading, so that a row of one table cannot satisfy a
    // check meant for the other.
    size_t second = out.find(Path("b.bsp") + "\n");
    ASSERT_NE(second, std::string::npos) << out;
    std::string first = out.substr(0, second), rest = out.substr(second);
    EXPECT_TRUE(Has(first, "---------------------------------\n" + Path("a.bsp") + "\n")) << out;

    // Each row holds a count and a size in bytes, such as 12 brush sides at 12 bytes each = 144.
    // The entity text counts one byte more than its string, for the terminating zero. The total is
    // the size of the whole file, with KB and MB rounded down.
    const std::vector<std::string> lines = {
        "Abstracted BSP file components (*actual sizes may differ)\n",
        Format("%9d models        %9d\n", 1, 40),
        Format("%9d shaders       %9d\n", (int)a.shaders.size(), (int)a.shaders.size() * 72),
        Format("%9d brushes       %9d\n", 2, 24),
        Format("%9d brushsides    %9d *\n", 12, 144),
        Format("%9d fogs          %9d\n", 1, 72),
        Format("%9d planes        %9d\n", (int)a.planes.size(), (int)a.planes.size() * 16),
        Format("%9d entdata       %9d\n", 2, (int)a.entities.size() + 1),
        "\n",
        Format("%9d nodes         %9d\n", 1, 36),
        Format("%9d leafs         %9d\n", 2, 96),
        Format("%9d leafsurfaces  %9d\n", 12, 48),
        Format("%9d leafbrushes   %9d\n", 2, 8),
        "\n",
        Format("%9d drawsurfaces  %9d *\n", 12, 12 * 148),
        Format("%9d drawverts     %9d *\n", 48, 48 * 80),
        Format("%9d drawindexes   %9d\n", 72, 72 * 4),
        "\n",
        Format("%9d lightmaps     %9d\n", 1, 128 * 128 * 3),
        Format("%9d lightgrid     %9d *\n", (int)a.gridPoints.size(), (int)a.gridPoints.size() * 30),
        Format("          visibility    %9d\n", (int)a.visBytes.size(), 0),
        "\n",
        Format("          total         %9d\n", (int)aBytes.size(), 0),
        Format("                        %9d KB\n", (int)aBytes.size() / 1024, 0),
        Format("                        %9d MB\n", 0, 0),
        "---------------------------------\n",
    };
    // Joining the rows into one string makes the check demand all of them, in this order and with
    // nothing in between.
    std::string table;
    for (const std::string &line : lines)
        table += line;
    EXPECT_TRUE(Has(first, table)) << first;
    // the second map's entity count is its own, not the first map's table
    EXPECT_TRUE(Has(rest, Format("%9d entdata       %9d\n", 3, (int)b.entities.size() + 1))) << rest;

    // Results come back in the order of the commands. The missing map is named with the ".bsp"
    // that was added to the argument.
    std::vector<child_result_t> errors = RunCompilerBatch({{"-info"}, {"-info", Path("missing")}});
    EXPECT_NE(errors[0].exitCode, 0);
    EXPECT_TRUE(Has(errors[0].output, "No files to dump info for.\n")) << errors[0].output;
    EXPECT_EQ(errors[1].exitCode, 1);
    EXPECT_TRUE(Has(errors[1].output, Path("missing.bsp"))) << errors[1].output;
}

TEST_F(map_modes_test, ScaleScalesGeometryAndEntitiesIntoACopy)
{
    test_bsp_t source = TestBSP_TwoBoxes();
    // The worldspawn has no "gridsize", the light's origin sums to zero and the door carries a
    // "lip": three cases that the entity checks below rely on.
    source.entities = "{\n\"classname\" \"worldspawn\"\n}\n"
                      "{\n\"origin\" \"64 -64 0\"\n\"classname\" \"light\"\n}\n"
                      "{\n\"lip\" \"8\"\n\"origin\" \"16 16 48\"\n\"classname\" \"func_door\"\n}\n";
    source.nodes[0].mins[0] = -33; // odd integer bounds are truncated toward zero
    source.leafs[0].maxs[1] = 33;
    WriteBytes(Path("m.bsp"), TestBSP_WriteXBSP(&source));
    WriteBytes(Path("h.bsp"), TestBSP_WriteXBSP(&source));
    // Copied after the bounds were changed, this map differs from the others only in its entity
    // text, which sets its own grid size.
    test_bsp_t grid = source;
    grid.entities = "{\n\"gridsize\" \"32 32 64\"\n\"classname\" \"worldspawn\"\n}\n";
    WriteBytes(Path("g.bsp"), TestBSP_WriteXBSP(&grid));

    // The three arguments name the map with ".map", with no extension and with ".bsp"; each run
    // writes its copy under the name with "_s" added. Only the first asks for -v, and its output
    // is the one inspected.
    std::vector<child_result_t> runs = RunCompilerBatch(
        {{"-v", "-scale", "2", Path("m.map")}, {"-scale", "0.5", Path("h")}, {"-scale", "2", Path("g.bsp")}});
    for (const child_result_t &r : runs)
        ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_TRUE(Has(runs[0].output, "Loading " + Path("m.bsp") + "\n--- ScaleBSP ---\n        3 entities\n"))
        << runs[0].output;
    EXPECT_TRUE(Has(runs[0].output, "Writing " + Path("m_s.bsp") + "\n")) << runs[0].output;

    // Loads a scaled copy into the global BSP arrays and compares it with `source`, which
    // therefore must not change after being written. The arrays and the parsed entities stay
    // loaded, so the checks after each call read that same map.
    auto checkGeometry = [&](const char *name, double factor)
    {
        SCOPED_TRACE(name);
        LoadBSPFile(Path(name).c_str());
        // Checked first and fatally, because the loop below uses the loaded count to index the
        // source's vertices. ASSERT leaves only the lambda, not the test.
        ASSERT_EQ(numBSPDrawVerts, (int)source.drawVerts.size());
        for (int i = 0; i < numBSPDrawVerts; i++)
            for (int k = 0; k < 3; k++)
                EXPECT_FLOAT_EQ(bspDrawVerts[i].xyz[k], source.drawVerts[i].xyz[k] * factor);
        // Uniform scaling moves a plane along its normal but does not turn it, so the distance
        // changes and the normal stays.
        for (int i = 0; i < numBSPPlanes; i++)
        {
            EXPECT_FLOAT_EQ(bspPlanes[i].dist, source.planes[i].dist * factor);
            EXPECT_FLOAT_EQ(bspPlanes[i].normal[0], source.planes[i].normal[0]);
        }
        // Model bounds are floats and scale exactly here, while node and leaf bounds are integers
        // and lose their fraction.
        for (int k = 0; k < 3; k++)
        {
            EXPECT_FLOAT_EQ(bspModels[0].mins[k], source.models[0].mins[k] * factor);
            EXPECT_FLOAT_EQ(bspModels[0].maxs[k], source.models[0].maxs[k] * factor);
            EXPECT_EQ(bspNodes[0].maxs[k], (int)std::trunc(source.nodes[0].maxs[k] * factor));
            EXPECT_EQ(bspLeafs[0].mins[k], (int)std::trunc(source.leafs[0].mins[k] * factor));
        }
        // what the mode leaves alone
        EXPECT_FLOAT_EQ(bspDrawSurfaces[0].lightmapOrigin[0], source.drawSurfaces[0].lightmapOrigin[0]);
        EXPECT_EQ(numBSPBrushes, (int)source.brushes.size());
        EXPECT_EQ(0, memcmp(bspGridPoints, source.gridPoints.data(),
                            sizeof(bsp_grid_point_t) * source.gridPoints.size()));
        EXPECT_EQ(numBSPVisBytes, (int)source.visBytes.size());
        // Fills `entities` from the loaded text; without it the entity checks after the call would
        // see the previous map's values.
        ParseEntityText();
    };

    checkGeometry("m_s.bsp", 2);
    ASSERT_EQ(numEntities, 3);
    // The map names no grid size, so 64 64 128 is assumed, doubled and written out as a key.
    EXPECT_STREQ(EntityKeyValue(&entities[0], "gridsize"), "128.000000 128.000000 256.000000"); // the default
    EXPECT_STREQ(EntityKeyValue(&entities[1], "origin"),
                 "128.000000 -128.000000 0.000000"); // sums to 0, still moves
    EXPECT_STREQ(EntityKeyValue(&entities[2], "origin"), "32.000000 32.000000 96.000000");
    EXPECT_STREQ(EntityKeyValue(&entities[2], "lip"), "16.000000");

    checkGeometry("h_s.bsp", 0.5);
    // -33 * 0.5 = -16.5 becomes -16, where rounding down would give -17; likewise 16.5 becomes 16.
    EXPECT_EQ(bspNodes[0].mins[0], -16);
    EXPECT_EQ(bspLeafs[0].maxs[1], 16);
    EXPECT_STREQ(EntityKeyValue(&entities[1], "origin"), "32.000000 -32.000000 0.000000");
    EXPECT_STREQ(EntityKeyValue(&entities[2], "lip"), "4.000000");

    LoadBSPFile(Path("g_s.bsp").c_str());
    ParseEntityText();
    // The map's own 32 32 64 is doubled. Had the default been used instead, the result would be
    // 128 128 256.
    EXPECT_STREQ(EntityKeyValue(&entities[0], "gridsize"), "64.000000 64.000000 128.000000");
    // The loaded map lives in globals, so it is cleared to keep it from reaching later tests in
    // the same process.
    ClearEntities();
    ClearBSPFile();
}

// The search resumes one character after each hit, so overlapping matches count too: "aa" occurs
// twice in "aaa".
size_t Occurrences(const std::string &text, const std::string &part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        n++;
    return n;
}

TEST_F(map_modes_test, EveryModeReadsAMapWithAnotherMagicByItsLayout)
{
    test_bsp_t source = TestBSP_TwoBoxes();
    // Position 2 is just past the opening "{\n", which puts the key inside the first entity.
    source.entities.insert(2, "\"_keepLights\" \"1\"\n"); // the light stage needs no source then
    std::vector<uint8_t> bytes = TestBSP_WriteXBSP(&source);
    // The magic is the first four bytes of the file. The length 4 leaves out the literal's
    // terminating zero, and the escape ends before P because P is not a hex digit.
    memcpy(bytes.data(), "QB\x01P", 4);
    // a map of its own for each mode: some write theirs back
    struct mode_run_t
    {
        // The mode and its options come first, since the loop below appends the map as the last
        // argument.
        std::vector<std::string> args; // the map's path follows
        const char *map;
        // False means only that the exit code is not checked; the warning is still required.
        bool succeeds;
    };
    // Import works on the same map as export and needs the files export wrote, so it sits in a
    // second batch that starts after the first has returned.
    const std::vector<mode_run_t> batches[] = {
        {{{"-info"}, "info", true},
         {{"-convert", "-format", "map"}, "convert", true},
         {{"-scale", "2"}, "scale", true},
         {{"-export"}, "lightmaps", true},
         {{"-vis"}, "vis", false}, // which has no portal file to go on with
         {{"-light"}, "light", true}},
        {{{"-import"}, "lightmaps", true}}, // reads what -export wrote
    };
    for (const char *map : {"info", "convert", "scale", "lightmaps", "vis", "light"})
        WriteBytes(Path(map) + ".bsp", bytes);
    for (const auto &batch : batches)
    {
        std::vector<std::vector<std::string>> runs;
        for (const mode_run_t &run : batch)
        {
            runs.push_back(run.args);
            runs.back().push_back(Path(run.map) + ".bsp");
        }
        std::vector<child_result_t> results = RunCompilerBatch(runs);
        for (size_t i = 0; i < results.size(); i++)
        {
            SCOPED_TRACE(batch[i].args[0]);
            // The byte 1 is expected as the four visible characters \x01, not as a raw control
            // character.
            const std::string warning =
                "WARNING: " + Path(batch[i].map) + ".bsp has magic \"QB\\x01P\", not \"XBSP\"";
            // Exactly one warning is wanted: none would hide the foreign magic, and more would
            // mean the header was reported repeatedly in one run.
            EXPECT_EQ(Occurrences(results[i].output, warning), 1u) << results[i].output;
            // This text would show that the map was turned away rather than read with a warning.
            EXPECT_FALSE(Has(results[i].output, "is not a")) << results[i].output;
            if (batch[i].succeeds)
            {
                EXPECT_EQ(results[i].exitCode, 0) << results[i].output;
            }
        }
    }
    // what the modes write carries the profile's magic
    for (const char *written : {"scale_s.bsp", "light.bsp", "lightmaps.bsp"})
    {
        // -scale writes a separate "_s" copy, while the other two names are input maps that were
        // written back in place. The zeroed buffer makes a short read fail the comparison.
        std::ifstream in(Path(written), std::ios::binary);
        char magic[4] = {};
        in.read(magic, 4);
        // The length is given because the four bytes have no terminating zero.
        EXPECT_EQ(std::string(magic, 4), "XBSP") << written;
    }
    EXPECT_TRUE(fs::exists(Path("convert_converted.map")));
}

// Each run must exit with an error and print the text at the same index in `expected`.
TEST_F(map_modes_test, ScaleRefusesBadCommandLines)
{
    // The cases are no value, zero, a word that is not a number, and a map that does not exist.
    // The word "x" gets the same non-zero message as 0.
    std::vector<child_result_t> runs = RunCompilerBatch(
        {{"-scale"}, {"-scale", "0", Path("m")}, {"-scale", "x", Path("m")}, {"-scale", "2", Path("none")}});
    const char *expected[] = {"Usage: kr3map -scale <value> [-v] <mapname>\n",
                              "Usage: kr3map -scale <value> [-v] <mapname>\nNon-zero scale value required.\n",
                              "Non-zero scale value required.\n", "none.bsp"};
    for (size_t i = 0; i < runs.size(); i++)
    {
        EXPECT_NE(runs[i].exitCode, 0) << runs[i].output;
        EXPECT_TRUE(Has(runs[i].output, expected[i])) << runs[i].output;
    }
    // A map that cannot be loaded must not leave an output file behind.
    EXPECT_FALSE(fs::exists(Path("none_s.bsp")));
}

TEST_F(map_modes_test, AnalyzeDumpsTheLumpDirectory)
{
    test_bsp_t map = TestBSP_TwoBoxes();
    std::vector<uint8_t> bytes = TestBSP_WriteXBSP(&map);
    WriteBytes(Path("m.bsp"), bytes);
    // The header is read back so that the expected offsets and lengths come from the written file
    // instead of being fixed here.
    bsp_header_t header = {};
    ASSERT_EQ(BSP_ReadHeader(bytes.data(), bytes.size(), BSP_XBSP_LUMPS, &header, nullptr, 0), 1);

    // 100 bytes: lump 0 is the first to reach the end; lump 1 would point far outside
    std::vector<uint8_t> small(100, 0);
    // Sets the four magic bytes; the x's are overwritten by the version on the next line.
    memcpy(small.data(), "ABCDxxxx", 8);
    BSP_PutInt(&small[4], 7);
    BSP_PutInt(&small[8], 98); // offset: the last two bytes, "As int" reads past the end
    BSP_PutInt(&small[12], 2);
    // Offset and length are each near the largest int, so their sum would overflow 32 bits if this
    // entry were used.
    BSP_PutInt(&small[16], 0x7FFFFFF0);
    BSP_PutInt(&small[20], 0x7FFFFFF0);
    small[98] = 'h';
    small[99] = 'i';
    WriteBytes(Path("small.bin"), small);
    // the directory itself is cut short after the first pair
    std::vector<uint8_t> cut(small.begin(), small.begin() + 22);
    // The 22 bytes hold the 8-byte start, the whole first pair and 6 of the second pair's 8 bytes.
    // Lump 0 now ends at byte 12, short of the file's end, so only the cut entry can stop the
    // walk.
    BSP_PutInt(&cut[8], 8);
    BSP_PutInt(&cut[12], 4);
    WriteBytes(Path("cut.bin"), cut);
    // Two bytes are fewer than the magic alone, so neither a version nor a directory can be read.
    WriteBytes(Path("tiny.bin"), {'X', 'B'});
    WriteBytes(Path("empty.bin"), {});

    std::vector<child_result_t> runs = RunCompilerBatch({{"-analyze", Path("m.bsp")},
                                                         {"-analyze", "-lumpswap", Path("m.bsp")},
                                                         {"-analyze", Path("small.bin")},
                                                         {"-analyze", Path("cut.bin")},
                                                         {"-analyze", Path("tiny.bin")}});
    for (const child_result_t &r : runs)
        ASSERT_EQ(r.exitCode, 0) << r.output;

    const std::string &plain = runs[0].output;
    const std::string separator = "---------------------------------------\n";
    EXPECT_TRUE(Has(plain, "Loading " + Path("m.bsp") + "\nIdentity:      XBSP\nVersion:       46\n" +
                               separator + "Lump:          0\nOffset:        144 bytes\n"))
        << plain;
    EXPECT_TRUE(Has(plain, "As string:     {\n\"message\" \"two boxes\"\n")) << plain;
    EXPECT_TRUE(Has(plain, "Type guess:    XBSP LUMP_ENTITIES\n" + separator + "Lump:          1\n"))
        << plain;
    EXPECT_TRUE(Has(plain, "As string:     textures/base/wall\nType guess:    XBSP LUMP_SHADERS\n")) << plain;
    // A plane takes 16 bytes, so the length must divide into the number of planes the builder
    // made; the type guess below prints that count and size.
    int planeBytes = header.lumps[LUMP_PLANES].length;
    ASSERT_EQ(planeBytes, 16 * (int)map.planes.size());
    EXPECT_TRUE(Has(plain, Format("Lump:          2\nOffset:        %d bytes\nLength:        %d bytes\n",
                                  header.lumps[LUMP_PLANES].offset, planeBytes)))
        << plain;
    EXPECT_TRUE(Has(plain, Format("Type guess:    XBSP LUMP_PLANES (%d x %d)\n", planeBytes / 16, 16)))
        << plain;
    EXPECT_TRUE(Has(plain, Format("Type guess:    XBSP LUMP_BRUSHES (%d x %d)\n", planeBytes / 12, 12)))
        << plain;
    // One lightmap is 128 * 128 * 3 = 49152 bytes.
    EXPECT_TRUE(Has(plain, "Type guess:    XBSP LUMP_LIGHTMAPS (1 x 49152)\n")) << plain;
    EXPECT_TRUE(Has(plain, separator + "Lump count:    18\n" +
                               Format("File size:     %d bytes\n", (int)bytes.size(), 0)))
        << plain;

    // With -lumpswap the first number of each pair is taken as the length, so lump 0 shows its
    // real length as the offset and its real offset as the length.
    const std::string &swapped = runs[1].output;
    EXPECT_TRUE(Has(swapped, "Swapped lump structs enabled\n")) << swapped;
    EXPECT_TRUE(Has(swapped, Format("Lump:          0\nOffset:        %d bytes\nLength:        %d bytes\n",
                                    header.lumps[0].length, header.lumps[0].offset)))
        << swapped;

    // The two bytes 0x68 and 0x69 are read in little-endian order and the bytes beyond the file
    // count as zero: 0x00006968 = 26984.
    EXPECT_TRUE(Has(runs[2].output, "Identity:      ABCD\nVersion:       7\n" + separator +
                                        "Lump:          0\nOffset:        98 bytes\nLength:        2 bytes\n"
                                        "As hex:        00006968\nAs int:        26984\n"))
        << runs[2].output;
    EXPECT_TRUE(Has(runs[2].output, "As string:     hi\n")) << runs[2].output;
    // Lump 0 ends at 98 + 2 = 100, the file size, which ends the walk after one lump.
    EXPECT_TRUE(Has(runs[2].output, separator + "Lump count:    1\nFile size:     100 bytes\n"))
        << runs[2].output;
    EXPECT_FALSE(Has(runs[2].output, "Lump:          1\n")) << runs[2].output;

    // the directory entry cut by the file's end is not read
    EXPECT_TRUE(Has(runs[3].output, "Lump:          1\n") == false) << runs[3].output;
    EXPECT_TRUE(Has(runs[3].output, "Lump count:    1\nFile size:     22 bytes\n")) << runs[3].output;
    // The two available characters are printed as the identity, and the version falls back to 0.
    EXPECT_TRUE(
        Has(runs[4].output, "Identity:      XB\nVersion:       0\n" + separator + "Lump count:    0\n"))
        << runs[4].output;

    // An empty file gets the same message as a missing one, and all three runs must exit with an
    // error.
    std::vector<child_result_t> errors =
        RunCompilerBatch({{"-analyze"}, {"-analyze", Path("missing.bsp")}, {"-analyze", Path("empty.bin")}});
    EXPECT_TRUE(Has(errors[0].output, "Usage: kr3map -analyze [-lumpswap] [-v] <mapname>\n"))
        << errors[0].output;
    EXPECT_TRUE(Has(errors[1].output, "Unable to load " + Path("missing.bsp") + ".\n")) << errors[1].output;
    EXPECT_TRUE(Has(errors[2].output, "Unable to load " + Path("empty.bin") + ".\n")) << errors[2].output;
    for (const child_result_t &r : errors)
        EXPECT_NE(r.exitCode, 0) << r.output;
}

} // namespace
