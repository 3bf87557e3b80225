// Navigation files: versions, lump order, checksums, untrusted contents, writing back.
#include <bit>
#include <cmath>
#include <cstring>

#include "engine/botlib/nav/nav_data.h"
#include "engine/botlib/nav/nav_route.h"
#include "tests/engine/botlib/nav/nav_test_env.h"

// Builds small navigation files in memory, reorders or damages them, and gives them to the loader
// through the fake engine. The checks then look at the load's return code, the printed messages
// and the global aasworld. The codes seen here are 0 for success, 4 for a file that can't be
// opened, 5 for no usable header, 6 for a wrong version or checksum and 7 for bad or unreachable
// lumps. Writing and the final initialisation happen in BotStartFrame, so those tests load first
// and then run a frame. AreaAt asks the loaded world which area holds a point, with 0 for none.
static int AreaAt(botlib_interface_t *bl, float x, float y, float z)
{
    vec3_t p = {x, y, z};
    return bl->aas.AAS_PointAreaNum(p);
}

TEST_F(BotNavTest, VersionFourLoadsIsWrittenAsFiveAndLoadsAgain)
{
    nav_builder_t b = NavCorridor();
    b.version = 4;
    ASSERT_EQ(Load(NavBuild(b)), 0) << BotFake_PrintText();
    EXPECT_TRUE(BotFake_Printed("loaded maps/corridor.aas\n"));
    bl->BotLibAssignVariable("forcewrite", "1");
    // Loading alone does not finish the world: the message must be absent here and appear only
    // after the frame below, which also does the forced write.
    EXPECT_FALSE(BotFake_Printed("AAS initialized."));
    EXPECT_EQ(bl->BotStartFrame(0.1f), 0);
    EXPECT_TRUE(BotFake_Printed("maps/corridor.aas written succesfully\n"));
    EXPECT_TRUE(BotFake_Printed("AAS initialized.\n"));
    EXPECT_EQ(bl->aas.AAS_WorldIsInitialized(), 1);

    std::string written = BotFake_GetFile("maps/corridor.aas");
    // 124 is the 8 bytes of identifier and version plus the 116 scrambled header bytes. The
    // assertion also keeps the indexing below in range.
    ASSERT_GE(written.size(), 124u);
    EXPECT_EQ(written.substr(0, 4), "EAAS");
    EXPECT_EQ(written[4], 5);
    // b still says version 4 here, so this compares against the plain header. The version must
    // change to 5 only after this line, or the two would be equal.
    EXPECT_NE(written.substr(8, 4), NavBuild(b).bytes.substr(8, 4)); // the header is scrambled
    b.version = 5;
    EXPECT_EQ(written, NavBuild(b).bytes); // the same bytes our builder writes for version 5

    bl->BotLibAssignVariable("forcewrite", "0");
    ASSERT_EQ(bl->BotLoadMap("corridor"), 0);
    EXPECT_EQ(bl->aas.AAS_WorldIsInitialized(), 0); // a new load starts over
    // No frame has run since the reload, so point lookups must work on a world that is loaded but
    // not yet initialised.
    EXPECT_EQ(AreaAt(bl, 64, 64, 32), 1);
    EXPECT_EQ(AreaAt(bl, 200, 64, 32), 2);
    EXPECT_EQ(AreaAt(bl, 300, 64, 32), 3);
    EXPECT_EQ(AreaAt(bl, 500, 64, 32), 0);
}

TEST_F(BotNavTest, LumpsOutOfOrderAndEmptyLumpsLoad)
{
    nav_builder_t b = NavCorridor();
    // Only the position of the lump data changes, with lump 13 first and lump 0 last; each lump
    // keeps its own number. The loader therefore has to go by the offsets in the header.
    b.lumpOrder = {13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0};
    nav_file_t file = NavBuild(b);
    EXPECT_EQ(file.lumpLength[11], 0); // no portals, no clusters
    ASSERT_EQ(Load(file), 0) << BotFake_PrintText();
    EXPECT_TRUE(BotFake_Printed("AAS file not sequentially read\n"));
    EXPECT_EQ(aasworld.numportals, 0);
    EXPECT_EQ(aasworld.portals[0].areanum, 0); // record 0 stays readable
    EXPECT_EQ(AreaAt(bl, 200, 64, 32), 2);
}

TEST_F(BotNavTest, TheMapChecksumMustMatchTheServersSignedNumber)
{
    nav_builder_t b = NavCorridor();
    EXPECT_EQ(Load(NavBuild(b)), 0);
    b.checksum = NAV_TEST_CHECKSUM + 1;
    // An outdated checksum shares code 6 with an unsupported version, so only the message tells
    // the two apart.
    EXPECT_EQ(Load(NavBuild(b)), 6);
    EXPECT_TRUE(BotFake_Printed("aas file maps/corridor.aas is out of date\n"));
    // The first load succeeded, so a 0 here shows that a refused load does not leave the earlier
    // world marked as loaded.
    EXPECT_EQ(aasworld.loaded, 0);
}

TEST_F(BotNavTest, FilesThatAreNotNavigationFiles)
{
    EXPECT_EQ(bl->BotLoadMap("missing"), 4);
    EXPECT_TRUE(BotFake_Printed("can't open maps/missing.aas\n"));
    // The identifier is right but the file ends after it, which gives the same code as a wrong
    // identifier.
    BotFake_PutFile("maps/short.aas", "EAAS");
    EXPECT_EQ(bl->BotLoadMap("short"), 5);
    nav_file_t file = NavBuild(NavCorridor());
    file.bytes[0] = 'X';
    EXPECT_EQ(Load(file), 5);
    EXPECT_TRUE(BotFake_Printed("maps/corridor.aas is not an AAS file\n"));
    file = NavBuild(NavCorridor());
    // Byte 4 is the low byte of the version number, so this turns 5 into 6 and leaves the rest
    // alone.
    file.bytes[4] = 6;
    EXPECT_EQ(Load(file), 6);
    EXPECT_TRUE(BotFake_Printed("aas file maps/corridor.aas is version 6, not 5\n"));
}

// Offset of word w of record r in a lump of the file.
static int DataWord(const nav_file_t &f, int lump, int recordsize, int r, int w)
{
    // Record sizes are in bytes and words are 4 bytes: word 5 of area 2, with 48-byte records,
    // lies 2 * 48 + 5 * 4 = 116 bytes into lump 7.
    return f.lumpOffset[lump] + r * recordsize + w * 4;
}

TEST_F(BotNavTest, MalformedFilesAreRefusedNamingTheTable)
{
    const nav_file_t good = NavBuild(NavCorridor());
    const int size = (int)good.bytes.size();
    // Each case breaks one rule and keeps the others. The length -8 is a multiple of the 8-byte
    // edge record, so only its sign is wrong, and a plane lump 20 bytes shorter still holds whole
    // records but an odd number of them. Several indices are the first invalid one, such as area 4
    // when areas 1 to 3 exist. INT32_MIN is there because its absolute value does not fit in an
    // int. The node cycle uses a valid index that would keep a walk down the tree from ending.
    const struct
    {
        const char *what;
        bool header; // a header field, else a data word
        // For header cases this is a lump's offset field, or its length field 4 bytes further on;
        // for the others it comes from DataWord.
        int position;
        // Stored as raw bits, which is why the float cases go through std::bit_cast and not a
        // numeric conversion.
        int32_t value;
        const char *table;
    } cases[] = {
        {"lump past the end", true, good.tableFieldAt[1], size - 4, "vertexes"},
        {"negative length", true, good.tableFieldAt[3] + 4, -8, "edges"},
        {"part of a record", true, good.tableFieldAt[5] + 4, good.lumpLength[5] - 4, "faces"},
        {"offset inside the header", true, good.tableFieldAt[2], 8, "planes"},
        {"a plane without its pair", true, good.tableFieldAt[2] + 4, good.lumpLength[2] - 20, "planes"},
        {"edge vertex", false, DataWord(good, 3, 8, 1, 0), 100000, "edges"},
        {"edge list entry", false, DataWord(good, 4, 4, 0, 0), -100000, "edgeindex"},
        {"edge list INT_MIN", false, DataWord(good, 4, 4, 0, 0), INT32_MIN, "edgeindex"},
        {"face plane", false, DataWord(good, 5, 24, 1, 0), good.numplanes, "faces"},
        {"face edges", false, DataWord(good, 5, 24, 1, 3), 1 << 30, "faces"},
        {"face area", false, DataWord(good, 5, 24, 1, 4), 4, "faces"},
        {"face list entry", false, DataWord(good, 6, 4, 2, 0), good.numfaces, "faceindex"},
        {"area faces", false, DataWord(good, 7, 48, 2, 1), 1000, "areas"},
        {"faces of area 0", false, DataWord(good, 7, 48, 0, 1), 1000, "areas"},
        {"trait reachabilities", false, DataWord(good, 8, 28, 1, 5), 7, "areasettings"},
        {"trait cluster", false, DataWord(good, 8, 28, 1, 3), 2, "areasettings"},
        {"trait portal", false, DataWord(good, 8, 28, 1, 3), -1, "areasettings"},
        {"node plane", false, DataWord(good, 10, 12, 1, 0), -1, "nodes"},
        {"node child", false, DataWord(good, 10, 12, 1, 1), good.numnodes, "nodes"},
        {"node area", false, DataWord(good, 10, 12, 1, 2), -4, "nodes"},
        {"node cycle", false, DataWord(good, 10, 12, 2, 1), 1, "nodes"},
        // Floats that whole-number times and sides are computed from.
        {"vertex NaN", false, DataWord(good, 1, 12, 1, 0), std::bit_cast<int32_t>(NAN), "vertexes"},
        {"vertex far", false, DataWord(good, 1, 12, 2, 2), std::bit_cast<int32_t>(3e9f), "vertexes"},
        {"plane normal infinite", false, DataWord(good, 2, 20, 1, 1), std::bit_cast<int32_t>(INFINITY),
         "planes"},
        {"plane distance far", false, DataWord(good, 2, 20, 0, 3), std::bit_cast<int32_t>(-1e30f), "planes"},
        {"area centre NaN", false, DataWord(good, 7, 48, 1, 9), std::bit_cast<int32_t>(NAN), "areas"},
        {"area bounds infinite", false, DataWord(good, 7, 48, 2, 5), std::bit_cast<int32_t>(-INFINITY),
         "areas"},
        {"reachability start NaN", false, DataWord(good, 9, 44, 1, 3), std::bit_cast<int32_t>(NAN),
         "reachability"},
        {"reachability end infinite", false, DataWord(good, 9, 44, 2, 8), std::bit_cast<int32_t>(INFINITY),
         "reachability"},
    };
    for (const auto &c : cases)
    {
        // A fresh copy for each case keeps the damage from adding up, so a refusal can only come
        // from this case's word.
        nav_file_t file = good;
        // Header words need a helper that is told the version, because a version 5 header is
        // stored scrambled while the lump data is not.
        if (c.header)
            NavPatchHeaderWord(&file, c.position, c.value, 5);
        else
            NavPatchWord(&file, c.position, c.value);
        // Several cases expect the same table name, so a message left from an earlier case could
        // pass for this one.
        botfake.prints.clear();
        EXPECT_EQ(Load(file), 7) << c.what;
        EXPECT_TRUE(BotFake_Printed(std::string("has a bad ") + c.table + " lump"))
            << c.what << BotFake_PrintText();
        EXPECT_EQ(aasworld.loaded, 0) << c.what;
    }
}

// A point that is no number (a caller's) crosses an area in the longest time, not in a
// converted NaN.
TEST_F(BotNavTest, CrossingTimeOfNoNumberIsTheLongest)
{
    ASSERT_EQ(Load(NavBuild(NavCorridor())), 0) << BotFake_PrintText();
    const vec3_t p = {NAN, 0, 0}, q = {64, 64, 32}, far = {INFINITY, 0, 0};
    // Converting NaN to an integer is undefined in C++, so the result must be chosen before the
    // conversion. 65535 is the largest 16-bit unsigned value.
    EXPECT_EQ(AAS_CrossingTime(1, p, q), 65535);
    EXPECT_EQ(AAS_CrossingTime(1, far, q), 65535);
    // Even a crossing of no distance costs 1, not 0.
    EXPECT_EQ(AAS_CrossingTime(1, q, q), 1);
}

TEST_F(BotNavTest, AFailedLumpSeekClosesTheFileOnce)
{
    nav_builder_t b = NavCorridor();
    // Swapping the first two lumps means lump 0 does not directly follow the header, so the loader
    // has to seek and meets the failure set below.
    b.lumpOrder = {1, 0, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13};
    nav_file_t file = NavBuild(b);
    BotFake_PutFile("maps/corridor.aas", file.bytes);
    botfake.failSeeks = 1;
    botfake.closes = 0;
    EXPECT_EQ(bl->BotLoadMap("corridor"), 7);
    EXPECT_TRUE(BotFake_Printed("can't seek to aas lump\n"));
    // A count of 0 would mean a leaked file handle, and 2 that both the seek error path and its
    // caller closed it.
    EXPECT_EQ(botfake.closes, 1);
}

TEST_F(BotNavTest, AShortWriteIsReported)
{
    ASSERT_EQ(Load(NavBuild(NavCorridor())), 0);
    bl->BotLibAssignVariable("forcewrite", "1");
    // Set after the load, so that only the write started by the next frame is cut short.
    botfake.shortWriteAfter = 300;
    bl->BotStartFrame(0.1f);
    EXPECT_TRUE(BotFake_Printed("couldn't write maps/corridor.aas\n"));
    EXPECT_FALSE(BotFake_Printed("written succesfully"));
}

TEST_F(BotNavTest, SaveRoutingCacheRunsOnceAndResetsItself)
{
    ASSERT_EQ(Load(NavBuild(NavCorridor())), 0);
    bl->BotLibAssignVariable("saveroutingcache", "1");
    bl->BotStartFrame(0.1f);
    char value[8];
    bl->BotLibReadVariable("saveroutingcache", value, sizeof value);
    // The frame itself puts the variable back to 0, so later frames do not save again.
    EXPECT_STREQ(value, "0");
    EXPECT_EQ(bl->aas.AAS_WorldTime(), 0.1f);
}

TEST(BotNavScramble, IsItsOwnInverseAndUsesTheSharedConstant)
{
    uint8_t bytes[116], copy[116];
    for (int i = 0; i < 116; i++)
        bytes[i] = copy[i] = (uint8_t)i;
    AAS_ScrambleNavHeader(bytes, 116);
    EXPECT_EQ(bytes[0], 0);
    EXPECT_EQ(bytes[1], 1 ^ 119);
    // The key for byte i is i * 119 cut to 8 bits: 3 * 119 = 357 becomes 101, and 3 ^ 101 = 102.
    // Index 3 is the first one where the cut matters.
    EXPECT_EQ(bytes[3], (uint8_t)(3 ^ (uint8_t)(3 * 119)));
    AAS_ScrambleNavHeader(bytes, 116);
    EXPECT_EQ(memcmp(bytes, copy, 116), 0);
}
