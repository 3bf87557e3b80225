// Map source reader: syntaxes, side and brush checks, entity finishing, and every error and warning.
#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include "compiler/bsp/brushes.h"
#include "compiler/bsp/map_patches.h"
#include "compiler/bsp/map_reader.h"
#include "compiler/bsp/planes.h"
#include "compiler/core/entities.h"
#include "compiler/core/output.h"
#include "compiler/core/shaders.h"
#include "compiler/core/vfs.h"
#include "tests/compiler/bsp/map_fixture.h"
#include "tests/compiler/support/fatal_test.h"

namespace
{

// The sides of a cube from 0 to 64 in the order -x, +x, -y, +y, -z, +z, one per line and without
// the braces. Tests put sides before or after this text, or edit its first match, which is always
// the -x side.
const char *kCube = "( 0 0 64 ) ( 0 0 0 ) ( 0 64 0 ) test/wall 0 0 0 1 1\n"
                    "( 64 64 0 ) ( 64 0 0 ) ( 64 0 64 ) test/wall 0 0 0 1 1\n"
                    "( 64 0 0 ) ( 0 0 0 ) ( 0 0 64 ) test/wall 0 0 0 1 1\n"
                    "( 0 64 64 ) ( 0 64 0 ) ( 64 64 0 ) test/wall 0 0 0 1 1\n"
                    "( 0 64 0 ) ( 0 0 0 ) ( 64 0 0 ) test/wall 0 0 0 1 1\n"
                    "( 64 0 64 ) ( 0 0 64 ) ( 0 64 64 ) test/wall 0 0 0 1 1\n";

// The same six planes in the brushDef form, where a 2 x 3 texture matrix replaces shift, rotation
// and scale. Unlike kCube it brings its own braces.
const char *kPrimitiveCube =
    "{\nbrushDef\n{\n"
    "( 0 0 64 ) ( 0 0 0 ) ( 0 64 0 ) ( ( 0.0078125 0 0 ) ( 0 0.0078125 0 ) ) test/wall 0 0 0\n"
    "( 64 64 0 ) ( 64 0 0 ) ( 64 0 64 ) ( ( 0.0078125 0 0 ) ( 0 0.0078125 0 ) ) test/wall 0 0 0\n"
    "( 64 0 0 ) ( 0 0 0 ) ( 0 0 64 ) ( ( 0.0078125 0 0 ) ( 0 0.0078125 0 ) ) test/wall 0 0 0\n"
    "( 0 64 64 ) ( 0 64 0 ) ( 64 64 0 ) ( ( 0.0078125 0 0 ) ( 0 0.0078125 0 ) ) test/wall 0 0 0\n"
    "( 0 64 0 ) ( 0 0 0 ) ( 64 0 0 ) ( ( 0.0078125 0 0 ) ( 0 0.0078125 0 ) ) test/wall 0 0 0\n"
    "( 64 0 64 ) ( 0 0 64 ) ( 0 64 64 ) ( ( 0.0078125 0 0 ) ( 0 0.0078125 0 ) ) test/wall 0 0 0\n"
    "}\n}\n";

// Adds the brush braces. The argument is the complete text of the sides, not a single first side.
std::string Cube(const char *first = kCube)
{
    return std::string("{\n") + first + "}\n";
}

// Cube() with the shader on every side.
std::string CubeWithShader(const char *shader)
{
    std::string cube = Cube();
    // The search starts from the beginning each time, so the new name must not contain "test/wall"
    // itself or the loop would never end. The 9 is the length of that name.
    for (size_t at; (at = cube.find("test/wall")) != std::string::npos;)
        cube.replace(at, 9, shader);
    return cube;
}

// The reader fills global tables and obeys global switches, so each test begins with empty tables,
// the fixture shaders and all switches off. Tests then set the switches they need and look at the
// tables after Read.
class MapReaderTest : public testing::Test
{
  protected:
    void SetUp() override
    {
        // The reset comes before the shaders are loaded, because it shuts down the shaders and the
        // search path as well.
        ResetReaderState();
        LoadFixtureShaders();
        noWater = noDetail = noHint = noCurves = generateFakeMap = fullDetail = false;
    }
    void TearDown() override
    {
        ResetReaderState();
    }
    // Reads the text from a file of the test's own name; returns what was printed.
    std::string Read(const std::string &text)
    {
        std::string name = TestFileName(".map");
        WriteTextFile(name.c_str(), text);
        int oldVerbose = verbose;
        // The counters and sizes that the tests look for are printed only at the verbose level;
        // the old level is put back once the map is read.
        verbose = 1;
        testing::internal::CaptureStdout();
        // With false the whole map is read and replaces the entities of an earlier read. Tests
        // that call Read twice rely on that.
        LoadMapFile(name.c_str(), false);
        verbose = oldVerbose;
        return testing::internal::GetCapturedStdout();
    }
};

bool Has(const std::string &out, const char *text)
{
    return out.find(text) != std::string::npos;
}

TEST_F(MapReaderTest, OldFormatCubeGetsSixSidesAndNoBevels)
{
    std::string out = Read(WorldEntity(Cube()));
    ASSERT_EQ(numEntities, 1);
    map_brush_t *b = entities[0].brushes;
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->numsides, 6);
    // A brush fresh from the reader is its own original.
    EXPECT_EQ(b->original, b);
    EXPECT_FALSE(b->detail);
    EXPECT_TRUE(b->opaque);
    EXPECT_EQ(b->maxs[2], 64);
    EXPECT_TRUE(Has(out, "--- LoadMapFile ---\n"));
    EXPECT_TRUE(Has(out, "        1 total world brushes\n"));
    // An axial box already has a side in each of the six axis directions, so no bevel has to be
    // added.
    EXPECT_TRUE(Has(out, "        0 boxbevels\n"));
    EXPECT_TRUE(Has(out, "Size:     0,     0,     0 to    64,    64,    64\n"));
    // Six sound sides must pass all the plane checks silently.
    EXPECT_FALSE(Has(out, "degenerate") || Has(out, "duplicate") || Has(out, "mirrored"));
}

TEST_F(MapReaderTest, BrushPrimitivesWithEditorPairs)
{
    std::string text = kPrimitiveCube;
    // The pair goes in front of the first side, inside the brushDef braces, where the reader has
    // to skip it and still find six sides.
    text.insert(text.find("( 0 0 64 )"), "\"editor_key\" \"x\"\n");
    Read(WorldEntity(text));
    ASSERT_NE(entities[0].brushes, nullptr);
    map_brush_t *b = entities[0].brushes;
    EXPECT_EQ(b->numsides, 6);
    // 0.0078125 is 1/128, the first matrix entry in the text, so the matrix was taken over
    // unchanged.
    EXPECT_FLOAT_EQ(b->sides[0].texMat[0][0], 0.0078125f);
    EXPECT_EQ(mapBrushFormat, BRUSH_FORMAT_PRIMITIVES);
}

// One broken map for the loop below. The pattern is a regular expression matched against the fatal
// message, which is why braces and parentheses are escaped in it.
struct fatal_case_t
{
    const char *name;
    std::string text;
    const char *pattern;
};

TEST_F(MapReaderTest, SyntaxErrorsAreFatalAndNameFileAndLine)
{
    std::string sides301 = "{\n";
    // The same side is repeated 301 times. The limit is reported although all but one are
    // duplicates, so sides are counted as they are parsed, before duplicates are dropped.
    for (int i = 0; i < 301; i++)
        sides301 += "( 0 0 64 ) ( 0 0 0 ) ( 0 64 0 ) test/wall 0 0 0 1 1\n";
    sides301 += "}\n";
    std::string entities4097;
    // Even an entity without keys or brushes takes a slot in the table.
    for (int i = 0; i < 4097; i++)
        entities4097 += "{\n}\n";
    const fatal_case_t cases[] = {
        {"old after new", WorldEntity(std::string(kPrimitiveCube) + Cube()),
         "New brush format not allowed in old brush format map"},
        {"new after old", WorldEntity(Cube() + kPrimitiveCube),
         "Old brush format not allowed in new brush format map"},
        {"no brace", "{\n\"classname\" \"worldspawn\"\n}\nfoo\n",
         "syntax.map, line 4: ParseEntity: \\{ not found, found foo"},
        {"eof in entity", "{\n\"classname\" \"worldspawn\"\n",
         "syntax.map, line 3: ParseEntity: EOF without closing brace"},
        {"eof after brace", "{\n\"classname\" \"worldspawn\"\n{\n",
         "syntax.map, line 4: ParseEntity: EOF without closing brace"},
        {"no shader", WorldEntity("{\n( 0 0 64 ) ( 0 0 0 ) ( 0 64 0 )\n}\n"),
         "syntax.map, line 4: shader name missing"},
        {"bad number", WorldEntity("{\n( 0 0 x ) ( 0 0 0 ) ( 0 64 0 ) test/wall 0 0 0 1 1\n}\n"),
         "syntax.map, line 4: brush side point: \"x\" is not a number"},
        {"nan", WorldEntity("{\n( 0 0 nan ) ( 0 0 0 ) ( 0 64 0 ) test/wall 0 0 0 1 1\n}\n"),
         "is not a number"},
        {"short side", WorldEntity("{\n( 0 0 64 ) ( 0 0 0 ) ( 0 64 0 ) test/wall 0 0\n}\n"),
         "syntax.map, line 4: rotation missing"},
        {"missing paren", WorldEntity("{\n( 0 0 64 ( 0 0 0 ) ( 0 64 0 ) test/wall 0 0 0 1 1\n}\n"),
         "syntax.map, line 4: brush side point: expected \"\\)\", found \"\\(\""},
        {"key without value", "{\n\"classname\"\n}\n", "syntax.map, line 2: key \"classname\" has no value"},
        {"long shader",
         WorldEntity("{\n( 0 0 64 ) ( 0 0 0 ) ( 0 64 0 ) " + std::string(60, 'a') + " 0 0 0 1 1\n}\n"),
         "longer than 63 characters"},
        {"climbing shader too long", WorldEntity(Cube()) + "{\n\"" + std::string(40, 'k') + "\" \"v\"\n}\n",
         "ParseEPair: token too long"},
        {"301 sides", WorldEntity(sides301), "MAX_BUILD_SIDES"},
        {"4097 entities", entities4097, "numEntities == MAX_MAP_ENTITIES"},
        {"patch 2 wide",
         WorldEntity(
             "{\npatchDef2\n{\ntest/wall\n( 2 3 0 0 0 )\n(\n( ( 0 0 0 0 0 ) ( 0 1 0 0 0 ) ( 0 2 0 0 0 ) )\n"
             "( ( 1 0 0 0 0 ) ( 1 1 0 0 0 ) ( 1 2 0 0 0 ) )\n)\n}\n}\n"),
         "ParsePatch: bad size"},
        {"patch 4 high", WorldEntity("{\npatchDef2\n{\ntest/wall\n( 3 4 0 0 0 )\n(\n)\n}\n}\n"),
         "ParsePatch: bad size"},
        {"patch 33 wide", WorldEntity("{\npatchDef2\n{\ntest/wall\n( 33 3 0 0 0 )\n(\n)\n}\n}\n"),
         "ParsePatch: bad size"},
    };
    for (const fatal_case_t &c : cases)
    {
        SCOPED_TRACE(c.name);
        // The name is fixed, unlike in Read, because the patterns contain it.
        WriteTextFile("syntax.map", c.text);
        EXPECT_FATAL(LoadMapFile("syntax.map", false), c.pattern);
    }
    // A file that cannot be opened is fatal as well, and the message has to name it.
    EXPECT_FATAL(LoadMapFile("missing.map", false), "missing.map");
}

TEST_F(MapReaderTest, SideChecksDropSidesOrBrushes)
{
    // Three points on one line span no plane. The bad side comes first and the six sound ones
    // follow, so dropping it leaves a complete cube.
    std::string degenerate =
        std::string("{\n( 0 0 0 ) ( 1 1 1 ) ( 2 2 2 ) test/wall 0 0 0 1 1\n") + kCube + "}\n";
    // The seventh side repeats the first one, and losing it does no harm.
    std::string duplicate =
        std::string("{\n") + kCube + "( 0 0 64 ) ( 0 0 0 ) ( 0 64 0 ) test/wall 0 0 0 1 1\n}\n";
    // The seventh side has the points of the first one in reverse order: the same plane facing the
    // other way.
    std::string mirrored =
        std::string("{\n") + kCube + "( 0 64 0 ) ( 0 0 0 ) ( 0 0 64 ) test/wall 0 0 0 1 1\n}\n";
    std::string out = Read(WorldEntity(degenerate + duplicate + mirrored));
    EXPECT_TRUE(Has(out, "FloatPlane: bad normal\n"));
    EXPECT_TRUE(Has(out, "Entity 0, Brush 0: degenerate plane\n"));
    EXPECT_TRUE(Has(out, "Entity 0, Brush 1: duplicate plane\n"));
    EXPECT_TRUE(Has(out, "Entity 0, Brush 2: mirrored plane\n"));
    SCOPED_TRACE(out);
    // Three brushes go in and two come out. The survivors have six sides each, so the extra
    // seventh side is gone from them.
    ASSERT_EQ(CountBrushes(entities[0].brushes), 2);
    for (map_brush_t *b = entities[0].brushes; b; b = b->next)
        EXPECT_EQ(b->numsides, 6);
}

size_t Count(const std::string &text, const std::string &part)
{
    size_t n = 0;
    // The search goes on one character after each match, so overlapping matches would count as
    // well.
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        n++;
    return n;
}

// Brushes whose sides enclose no finite solid never reach the tree: each is dropped with one warning.
TEST_F(MapReaderTest, OpenBrushesAreDroppedNamingEntityAndBrush)
{
    const char *slanted = "( 0 64 0 ) ( 64 0 0 ) ( 0 0 64 ) test/wall 0 0 0 1 1\n"; // x + y + z <= 64
    std::string cube = kCube;
    // The text "( 64 0 64 )" also ends the +x side, but its last occurrence starts the top side,
    // so cutting there removes exactly the last line.
    std::string openTop = cube.substr(0, cube.rfind("( 64 0 64 )"));
    std::string apart = cube;
    // The first two sides trade places and keep their directions: the side facing -x moves to x 64
    // and the side facing +x to x 0. The lengths 31 and 34 are those of the replaced point
    // triples.
    apart.replace(apart.find("( 0 0 64 ) ( 0 0 0 ) ( 0 64 0 )"), 31, "( 64 0 64 ) ( 64 0 0 ) ( 64 64 0 )");
    apart.replace(apart.find("( 64 64 0 ) ( 64 0 0 ) ( 64 0 64 )"), 34, "( 0 64 0 ) ( 0 0 0 ) ( 0 0 64 )");
    const std::string open[] = {
        slanted,                             // one slanted side: bounds of the huge base winding
        cube.substr(0, cube.find('\n') + 1), // one axial side
        openTop,                             // a box without its top
        apart,                               // x >= 64 and x <= 0: nothing between the sides
    };
    // A sound cube comes first as brush 0, so the four open brushes are numbers 1 to 4 and the
    // tetrahedron is number 5.
    std::string brushes = Cube();
    for (const std::string &sides : open)
        brushes += "{\n" + sides + "}\n";
    // The slanted side is used again, now closed off by three axial planes through the origin.
    // That brush has to stay, so a side off the axes is no reason for dropping by itself.
    const std::string tetrahedron = std::string("( 0 0 64 ) ( 0 0 0 ) ( 0 64 0 ) test/wall 0 0 0 1 1\n"
                                                "( 64 0 0 ) ( 0 0 0 ) ( 0 0 64 ) test/wall 0 0 0 1 1\n"
                                                "( 0 64 0 ) ( 0 0 0 ) ( 64 0 0 ) test/wall 0 0 0 1 1\n") +
                                    slanted;
    brushes += "{\n" + tetrahedron + "}\n";

    std::string out = Read(WorldEntity(brushes));
    SCOPED_TRACE(out);
    for (int brush = 1; brush <= 4; brush++)
        EXPECT_EQ(Count(out, "Entity 0, Brush " + std::to_string(brush) +
                                 ": sides bound no closed volume, brush dropped\n"),
                  1u)
            << brush;
    // Four warnings in total, so neither the cube nor the tetrahedron caused one.
    EXPECT_EQ(Count(out, "sides bound no closed volume"), 4u);
    ASSERT_EQ(CountBrushes(entities[0].brushes), 2); // the cube and the tetrahedron
    // The map's size is still that of the cube: the bounds of a dropped brush must not widen it.
    EXPECT_TRUE(Has(out, "Size:     0,     0,     0 to    64,    64,    64\n"));
}

TEST_F(MapReaderTest, ContentsNumberAndShadersSetDetailTranslucentAndMixed)
{
    std::string detailByNumber = kCube;
    // The three numbers after the scale are optional, and the first holds the contents flags. Only
    // the first side gets it here, yet the whole brush becomes detail.
    detailByNumber.replace(detailByNumber.find("0 0 0 1 1\n"), 10, "0 0 0 1 1 134217728 0 0\n");
    std::string trans = CubeWithShader("test/trans"), mixed = CubeWithShader("test/mixed");
    std::string out = Read(WorldEntity(Cube(detailByNumber.c_str()) + trans + mixed));
    EXPECT_TRUE(Has(out, "Entity 0, Brush 2: Mixed detail and structural (defaulting to structural)\n"));
    // opaque brushes first, translucent ones after the last brush
    map_brush_t *b = entities[0].brushes;
    ASSERT_EQ(CountBrushes(b), 3);
    // The brushes were read as 0 (detail), 1 (translucent) and 2 (mixed) and are listed as 2, 0,
    // 1: an opaque brush is put at the front of the list, a translucent one at its end.
    EXPECT_EQ(b->brushNum, 2);
    EXPECT_FALSE(b->detail);
    EXPECT_EQ(b->next->brushNum, 0);
    EXPECT_TRUE(b->next->detail);
    EXPECT_EQ(b->next->next->brushNum, 1);
    EXPECT_TRUE(b->next->next->detail);
    EXPECT_FALSE(b->next->next->opaque);
    // lastBrush has to follow the end of the list, since translucent brushes are attached there.
    EXPECT_EQ(entities[0].lastBrush, b->next->next);
    // Brush 0 is detail by its number and brush 1 because it is translucent; the mixed one counts
    // as structural.
    EXPECT_EQ(numMapDetailBrushes, 2);
}

TEST_F(MapReaderTest, ContentsNumberBeyondSixtyFourBitsIsStructural)
{
    std::string huge = kCube;
    // 3e122 is a valid floating-point number but far above the 64-bit range (about 1.8e19), so it
    // cannot be turned into flags. The brush is kept and counts as having none.
    huge.replace(huge.find("0 0 0 1 1\n"), 10, "0 0 0 1 1 3e122 0 0\n");
    Read(WorldEntity(Cube(huge.c_str())));
    ASSERT_EQ(CountBrushes(entities[0].brushes), 1);
    EXPECT_FALSE(entities[0].brushes->detail);
}

TEST_F(MapReaderTest, ReaderSwitchesDropBrushes)
{
    std::string water = CubeWithShader("test/water"), hint = CubeWithShader("test/hint");
    std::string detail = kCube;
    detail.replace(detail.find("0 0 0 1 1\n"), 10, "0 0 0 1 1 134217728 0 0\n");
    std::string text = WorldEntity(water + hint + Cube(detail.c_str()));
    // Each switch removes one of the three brushes, so the list ends up empty.
    noWater = noHint = noDetail = true;
    Read(text);
    EXPECT_EQ(entities[0].brushes, nullptr);
    noWater = noHint = noDetail = false;
    // The same text is read again with all three brushes kept. fullDetail turns the brush marked
    // by its contents number into a structural one.
    fullDetail = true;
    Read(text);
    EXPECT_EQ(CountBrushes(entities[0].brushes), 3);
    EXPECT_EQ(numMapDetailBrushes, 1); // water is translucent, and translucent brushes stay detail
}

TEST_F(MapReaderTest, FuncGroupMergesIntoTheWorldAndGivesBackItsSlot)
{
    std::string text = WorldEntity(Cube()) + "{\n\"classname\" \"func_group\"\n" + Cube() + "}\n" +
                       "{\n\"classname\" \"group_info\"\n}\n" +
                       "{\n\"classname\" \"info_player_start\"\n\"origin\" \"8 8 8\"\n}\n";
    Read(text);
    // Four entities are read and two remain: the func_group hands its brush to the world, and both
    // it and the group_info give up their slots.
    ASSERT_EQ(numEntities, 2);
    EXPECT_EQ(CountBrushes(entities[0].brushes), 2);
    EXPECT_STREQ(EntityKeyValue(&entities[1], "classname"), "info_player_start");
    // The entity moved to slot 1 but keeps its place in the source, counted from zero over all
    // four. numMapEntities counts the same way and does not shrink.
    EXPECT_EQ(entities[1].mapEntityNum, 3);
    EXPECT_EQ(numMapEntities, 4);
}

TEST_F(MapReaderTest, LightmapScaleCelShaderAndShadows)
{
    // The first scale key is 0 and must be passed over, so that the value 2 of the underscored key
    // takes effect.
    std::string text = WorldEntity("\"_celshader\" \"test/cel\"\n" + Cube()) +
                       "{\n\"classname\" \"func_wall\"\n\"lightmapscale\" \"0\"\n\"_lightmapscale\" \"2\"\n" +
                       Cube() + "}\n";
    std::string out = Read(text);
    EXPECT_TRUE(Has(out, "Entity 1 (func_wall) has lightmap scale of 2.0000\n"));
    EXPECT_TRUE(Has(out, "Entity 0 (worldspawn) has cel shader textures/test/cel\n"));
    map_brush_t *b = entities[1].brushes;
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->lightmapScale, 2);
    ASSERT_NE(b->celShader, nullptr); // the world's cel shader serves every entity
    // Without any shadow keys a world brush casts shadows and a brush of another entity does not,
    // while the latter still receives them.
    EXPECT_EQ(b->castShadows, 0);
    EXPECT_EQ(b->recvShadows, 1);
    EXPECT_EQ(entities[0].brushes->castShadows, 1);
    EXPECT_EQ(b->entityNum, 1);
}

TEST_F(MapReaderTest, ShiftsAreReducedIntoTheImage)
{
    // test/wall is 256 x 128
    std::string first = kCube;
    // Only the first side is changed. One shift lies above the image width and the other below
    // zero, so both directions of the reduction are tried.
    first.replace(first.find("test/wall 0 0 0 1 1"), 19, "test/wall 300 -20 0 1 1");
    Read(WorldEntity(Cube(first.c_str())));
    map_brush_t *b = entities[0].brushes;
    ASSERT_NE(b, nullptr);
    // 300 - 256 = 44 on the 256 wide image.
    EXPECT_FLOAT_EQ(b->sides[0].vecs[0][3], 44);  // the -x side keeps slot 0
    // -20 + 128 = 108, so the result is never negative.
    EXPECT_FLOAT_EQ(b->sides[0].vecs[1][3], 108); // -20 on a 128 high image
}

TEST_F(MapReaderTest, OldStyleTextureVectors)
{
    vec3_t up = {0, 0, 1};
    // The lookup returns the index of the plane through the origin that faces up, adding it if it
    // is not in the table.
    const map_plane_t &floor = mapplanes[LookupMapPlane(up, 0, 0, nullptr)];
    vec3_t s, t;
    EXPECT_EQ(TextureAxisForPlane(&floor, s, t), 0);
    // The axes are divided by the scale, so 0.5 gives a length of 2. The shift is not divided and
    // arrives unchanged as 8 and 16.
    const float shift[2] = {8, 16}, scale[2] = {0.5f, 0};
    float vecs[2][4];
    OldStyleTextureVectors(&floor, shift, 90, scale, vecs);
    // 90 degrees: s axis (1, 0, 0) becomes (0, 1, 0); t axis (0, -1, 0) becomes (1, 0, 0); scale 0 counts as
    // 1
    EXPECT_FLOAT_EQ(vecs[0][1], 2);
    EXPECT_FLOAT_EQ(vecs[0][0], 0);
    EXPECT_FLOAT_EQ(vecs[1][0], 1);
    EXPECT_FLOAT_EQ(vecs[0][3], 8);
    EXPECT_FLOAT_EQ(vecs[1][3], 16);

    // The y part is larger by only 0.0001. That still counts as a tie, so the earlier row 2 wins
    // although y is the larger axis.
    vec3_t wall = {0.7071f, 0.7072f, 0}; // ties go to the earlier row
    Vec3NormalizeCopy(wall, wall);
    const map_plane_t &diagonal = mapplanes[LookupMapPlane(wall, 0, 0, nullptr)];
    EXPECT_EQ(TextureAxisForPlane(&diagonal, s, t), 2);
}

TEST_F(MapReaderTest, OriginBrushesAndAreaPortals)
{
    // The same two brushes are put into the world and into a door, since each kind is allowed in
    // only one of the two places.
    std::string origin = CubeWithShader("test/origin"), portal = CubeWithShader("test/areaportal");
    std::string text = WorldEntity(origin + portal) + "{\n\"classname\" \"func_door\"\n" + origin + portal +
                       BoxBrush(64, 0, 0, 128, 64, 64) + "}\n";
    std::string out = Read(text);
    EXPECT_TRUE(Has(out, "Entity 0, Brush 0: origin brushes not allowed in world\n"));
    EXPECT_TRUE(Has(out, "Entity 1, Brush 1: areaportals only allowed in world\n"));
    // Both area portals are counted, the refused one in the door included.
    EXPECT_EQ(numMapAreaPortals, 2);
    EXPECT_EQ(CountBrushes(entities[0].brushes), 1); // the world's area portal
    // The origin is the centre of the origin brush: a cube from 0 to 64 gives 32 on each axis.
    EXPECT_STREQ(EntityKeyValue(&entities[1], "origin"), "32 32 32");
    // the door's brush is moved so that its origin is at (0, 0, 0)
    ASSERT_EQ(CountBrushes(entities[1].brushes), 1);
    // 64 - 32 = 32: the bounds move with the brush once the origin is taken off.
    EXPECT_EQ(entities[1].brushes->mins[0], 32);
    EXPECT_EQ(entities[1].brushes->maxs[2], 32);
    EXPECT_EQ(entities[1].brushes->eMins[0], 64); // bounds as read
}

TEST_F(MapReaderTest, BoundsKeysColourVolumesAndTerrain)
{
    std::string volume = CubeWithShader("test/colorvolume");
    // The terrain block stands between two sound brushes, so the cube is found only if the reader
    // skips the block to its matching brace.
    std::string text =
        WorldEntity("\"min\" \"-8 -8 -8\"\n" + volume + "{\nterrainDef\n{\n\"x\" \"y\"\n}\n}\n" + Cube());
    std::string out = Read(text);
    EXPECT_TRUE(Has(out, "WARNING: Terrain entity parsing not supported in this build.\n"));
    ASSERT_EQ(CountBrushes(entities[0].brushes), 2);
    // A colour volume is held in this list in addition to the ordinary one, which is why two
    // brushes were counted above.
    EXPECT_NE(entities[0].colorModBrushes, nullptr);
    // The "min" key replaces the lower bounds. There is no "max" key, so the upper ones stay as
    // the brushes give them.
    EXPECT_EQ(entities[0].brushes->eMins[0], -8);
    EXPECT_EQ(entities[0].brushes->eMaxs[0], 64);
}

TEST_F(MapReaderTest, ClimbingAndAbsoluteNamesAreRefused)
{
    EXPECT_TRUE(IsSafeContentPath("textures/base/wall"));
    // Two dots inside a longer name do not climb; only a path part that consists of the dots alone
    // does.
    EXPECT_TRUE(IsSafeContentPath("a..b/c"));
    EXPECT_FALSE(IsSafeContentPath("../etc/passwd"));
    // A backslash separates path parts just like a slash.
    EXPECT_FALSE(IsSafeContentPath("textures\\..\\x"));
    EXPECT_FALSE(IsSafeContentPath("/etc/passwd"));
    // A drive letter makes a path absolute, even though it does not begin with a slash.
    EXPECT_FALSE(IsSafeContentPath("c:/x"));

    std::string first = kCube;
    // The name starts without "textures/" as map files write it, so the test covers the way from a
    // side's text to the shader lookup.
    first.replace(first.find("test/wall"), 9, "../../../etc/passwd");
    std::string text = WorldEntity("\"_celshader\" \"/etc/cel\"\n" + Cube(first.c_str())) +
                       "{\n\"classname\" \"func_static\"\n\"_indexmap\" \"../../x.tga\"\n\"_layers\" "
                       "\"2\"\n\"_shader\" \"s\"\n" +
                       Cube() + "}\n";
    std::string out = Read(text);
    EXPECT_TRUE(Has(out, "refusing shader \"../../../etc/passwd\""));
    EXPECT_TRUE(Has(out, "refusing shader \"/etc/cel\""));
    EXPECT_TRUE(Has(
        out, "WARNING: Entity with index/alpha map \"../../x.tga\" names an absolute or climbing path\n"));
    EXPECT_TRUE(Has(out, "Entity will not be textured properly. Check your keys/values.\n"));
    ASSERT_NE(entities[0].brushes, nullptr);
    // The brush stays and the side gets the shader named "missing", so a refused name costs the
    // texture but leaves the geometry in place.
    EXPECT_STREQ(entities[0].brushes->sides[0].shaderInfo->shader, "missing");
    // A refused cel shader counts as none at all, unlike the side's shader, which gets a
    // substitute.
    EXPECT_EQ(entities[0].brushes->celShader, nullptr);
    EXPECT_EQ(entities[1].indexMap, nullptr);
}

TEST_F(MapReaderTest, IndexMapKeyWarnings)
{
    // Three entities are built from this text and each stops at a different check: the first has
    // no layer count, the second has a count of 0, and the third has 3 layers under the plain key
    // name but no shader.
    std::string base = "{\n\"classname\" \"func_static\"\n\"_indexmap\" \"maps/im.pcx\"\n";
    std::string out = Read(WorldEntity(Cube()) + base + Cube() + "}\n" + base + "\"_layers\" \"0\"\n" +
                           Cube() + "}\n" + base + "\"layers\" \"3\"\n" + Cube() + "}\n");
    EXPECT_TRUE(Has(
        out,
        "WARNING: Entity with index/alpha map \"maps/im.pcx\" has missing \"_layers\" or \"layers\" key\n"));
    EXPECT_TRUE(Has(out, "WARNING: Entity with index/alpha map \"maps/im.pcx\" has < 1 layer (0)\n"));
    EXPECT_TRUE(Has(
        out,
        "WARNING: Entity with index/alpha map \"maps/im.pcx\" has missing \"_shader\" or \"shader\" key\n"));
}

TEST_F(MapReaderTest, LightsOnlyAppendsLightEntities)
{
    Read(WorldEntity(Cube()));
    ASSERT_EQ(numEntities, 1);
    WriteTextFile("lights_only.map",
                  WorldEntity(Cube()) + "{\n\"classname\" \"light\"\n\"origin\" \"1 2 3\"\n}\n" +
                      "{\n\"classname\" \"LIGHT_spot\"\n}\n{\n\"classname\" \"func_wall\"\n" + Cube() +
                      "}\n");
    testing::internal::CaptureStdout();
    // With true the entities already loaded stay, and only lights are taken from the file. Its
    // world and its func_wall are left out together with their brushes.
    LoadMapFile("lights_only.map", true);
    testing::internal::GetCapturedStdout();
    // One entity from the first map and two lights from the second.
    ASSERT_EQ(numEntities, 3);
    EXPECT_STREQ(EntityKeyValue(&entities[1], "classname"), "light");
    // The class is compared by its beginning and without regard to case, so "LIGHT_spot" counts as
    // a light.
    EXPECT_STREQ(EntityKeyValue(&entities[2], "classname"), "LIGHT_spot");
}

TEST_F(MapReaderTest, StructuralWarningAndFakeMap)
{
    std::string brushes;
    // The cubes are 64 wide and stand 80 apart, so none of them touch. All are structural, which
    // puts the share at 100 percent.
    for (int i = 0; i < 501; i++)
        brushes += BoxBrush(i * 80.0f, 0, 0, i * 80.0f + 64, 64, 64);
    generateFakeMap = true; // the only test writing "fakemap.map"
    std::string out = Read(WorldEntity(brushes));
    generateFakeMap = false;
    EXPECT_TRUE(Has(
        out, "WARNING: Over 90 percent structural map detected. Compile time may be adversely affected.\n"));
    EXPECT_TRUE(Has(out, "Writing fakemap.map\n"));
    // the dump reads back as the same brushes
    out = Read(WorldEntity(BoxBrush(0, 0, 0, 64, 64, 64)));
    // A single structural brush is 100 percent structural too, but such a small map gives no
    // warning. Reading it also replaces the 501 brushes, so the count at the end can only come
    // from the dump.
    EXPECT_FALSE(Has(out, "Over 90 percent"));
    testing::internal::CaptureStdout();
    LoadMapFile("fakemap.map", false);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(CountBrushes(entities[0].brushes), 501);
}

TEST_F(MapReaderTest, PatchTextIsKept)
{
    std::string patch = "{\npatchDef2\n{\ntest/wall\n( 3 3 0 0 0 )\n(\n"
                        "( ( 0 0 0 0 0 ) ( 0 64 0 0 1 ) ( 0 128 0 0 2 ) )\n"
                        "( ( 64 0 0 1 0 ) ( 64 64 32 1 1 ) ( 64 128 0 1 2 ) )\n"
                        "( ( 128 0 0 2 0 ) ( 128 64 0 2 1 ) ( 128 128 0 2 2 ) )\n)\n}\n}\n";
    std::string out = Read(WorldEntity(Cube() + patch));
    ASSERT_NE(entities[0].patches, nullptr);
    EXPECT_EQ(entities[0].patches->mesh.width, 3);
    // Patches and brushes share one numbering: the cube is 0 and the patch after it 1.
    EXPECT_EQ(entities[0].patches->brushNum, 1);
    EXPECT_TRUE(Has(out, "        1 patches\n"));
    // The same text is read again. With curves off the patch has to be parsed, so that the reader
    // gets past it, but it is not stored.
    noCurves = true;
    Read(WorldEntity(Cube() + patch));
    EXPECT_EQ(entities[0].patches, nullptr);
}

TEST_F(MapReaderTest, SampleMapReadsWithoutWarnings)
{
    // SetUp has loaded the fixture shaders. They are thrown away so that the sample map is read
    // with the shaders of its own folder.
    ResetReaderState();
    AddSearchDirectory(KR_SOURCE_DIR "/samples/base/kr3gv4");
    // The capture starts before the scripts are loaded, so a warning from them fails the test as
    // well.
    testing::internal::CaptureStdout();
    LoadShaderScripts();
    int oldVerbose = verbose;
    verbose = 1;
    LoadMapFile(KR_SOURCE_DIR "/samples/maps/sample.map", false);
    verbose = oldVerbose;
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(Has(out, "WARNING")) << out;
    EXPECT_FALSE(Has(out, "degenerate") || Has(out, "duplicate") || Has(out, "mirrored")) << out;
    // A map that came out empty would also print no warnings, so this makes sure that brushes were
    // read.
    EXPECT_GT(CountBrushes(entities[0].brushes), 0);
}

} // namespace
