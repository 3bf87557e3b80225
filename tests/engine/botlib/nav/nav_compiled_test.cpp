// The navigation layer on a map kr3map compiles from the navigation builder's map source:
// engine traces, contents and entity text come from the collision model.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/botlib/nav/nav_entity.h"
#include "engine/botlib/nav/nav_sample.h"
#include "engine/core/cm/cm.h"
#include "tests/engine/botlib/nav/nav_test_env.h"
#include "tests/engine/core/cm/cm_test_env.h"

namespace
{

// Two rooms side by side on a floor at z = 0; the air reaches from the floor to z = 128.
nav_builder_t CompiledRooms()
{
    nav_builder_t b;
    // Areas bound the player's origin, not the body. With a box of 15 to each side, 24 down and 32
    // up, x from 15 to 241 gives walls at 0 and 256, and z from 24 to 96 gives the floor at 0 and
    // the ceiling at 128.
    b.areas.push_back(NavBox(15, 15, 24, 128, 113, 96));
    b.areas.push_back(NavBox(128, 15, 24, 241, 113, 96));
    // Links number areas from 1, so this one leads from areas[0] to areas[1].
    b.reaches.push_back({1, 2}); // given with one cluster, so loading computes nothing
    b.areas[0].cluster = b.areas[1].cluster = 1;
    b.areas[1].clusterareanum = 1;
    b.clusters.push_back({2, 1, 0, 0});
    return b;
}

// The second origin has only two numbers on purpose: EntitiesOfTheCompiledMap checks that the
// third reads as 0.
const char *ENTITIES =
    "{\n\"classname\" \"info_player_start\"\n\"origin\" \"64 64 40\"\n\"angle\" \"90\"\n}\n"
    "{\n\"classname\" \"target_position\"\n\"origin\" \"200 64\"\n}\n";

} // namespace

class BotCompiledTest : public BotLibTest
{
  protected:
    // Works in the current folder. If the tool writes no map, the result is empty, which SetUp's
    // assertion catches.
    static std::vector<uint8_t> Compile(const std::string &source)
    {
        std::ofstream("navrooms.map") << source;
        const std::string root = KR_SOURCE_DIR;
        std::string command = "'" KR_BINARY_DIR "/bin/kr3map' -fs_basepath '" + root +
                              "/samples/base' -fs_game kr3gv4 navrooms.map > kr3map.log 2>&1";
        EXPECT_EQ(system(command.c_str()), 0) << "kr3map failed; see kr3map.log";
        std::ifstream in("navrooms.bsp", std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
    }

    void SetUp() override
    {
        // The base comes first because its reset would wipe the hooks and the navigation file set
        // up below.
        BotLibTest::SetUp();
        CmTest_BringUp();
        nav_builder_t b = CompiledRooms();
        // Being static, the map is compiled once per process and its bytes serve the later tests.
        static const std::vector<uint8_t> bsp = Compile(NavEnclosingMapSource(b, "sample/wall", ENTITIES));
        ASSERT_FALSE(bsp.empty());
        int checksum = 0;
        CM_LoadMapFromMemory("maps/navrooms.bsp", bsp.data(), (int)bsp.size(), false, &checksum);
        BotFake_UseCollisionModel();
        // The checksum is known only after the map is loaded, and the navigation file and
        // sv_mapChecksum both have to carry it.
        b.checksum = checksum;
        BotFake_PutFile("maps/navrooms.aas", NavBuild(b).bytes);
        char text[16];
        snprintf(text, sizeof text, "%i", checksum); // as the server sets it
        Start({{"sv_mapChecksum", text}, {"maxentities", "64"}});
    }
    void TearDown() override
    {
        // The library goes down before the map, because the hooks in botfake call into the
        // collision model until the base resets them.
        BotLibTest::TearDown();
        CM_DiscardMap();
    }
};

TEST_F(BotCompiledTest, TheCompiledMapsFileLoadsAndInitialisesInFrameOne)
{
    ASSERT_EQ(bl->BotLoadMap("navrooms"), 0) << BotFake_PrintText();
    EXPECT_FALSE(BotFake_Printed("AAS initialized."));
    // Loading only reads the file; initialisation waits for the first frame.
    bl->BotStartFrame(0.05f);
    EXPECT_TRUE(BotFake_Printed("AAS initialized.\n"));
    vec3_t inRoom = {64, 64, 40}, onPlane = {128, 64, 40};
    EXPECT_EQ(bl->aas.AAS_PointAreaNum(inRoom), 1);
    // x = 128 is the plane both areas share, and a point on it counts as area 1.
    EXPECT_EQ(bl->aas.AAS_PointAreaNum(onPlane), 1);
    EXPECT_EQ(bl->aas.AAS_ContentsAtPoint(inRoom), 0);
    vec3_t inFloor = {64, 64, -8};
    EXPECT_NE(bl->aas.AAS_ContentsAtPoint(inFloor) & 1, 0);
}

TEST_F(BotCompiledTest, SettlingOnTheCompiledFloor)
{
    ASSERT_EQ(bl->BotLoadMap("navrooms"), 0);
    vec3_t origin = {64, 64, 80}, mins = {-15, -15, -24}, maxs = {15, 15, 32};
    // The origin is moved in place from 80 down to 24, since the box reaches 24 below it.
    ASSERT_EQ(AAS_SettleOnFloor(origin, mins, maxs), 1);
    EXPECT_NEAR(origin[2], 24, 0.25f); // the box's feet on the floor at z = 0
    vec3_t buried = {64, 64, -40};
    // This box spans z from -64 to -8, wholly below the floor's surface, so there is nowhere to
    // settle and the result is 0.
    EXPECT_EQ(AAS_SettleOnFloor(buried, mins, maxs), 0);
}

TEST_F(BotCompiledTest, EntitiesOfTheCompiledMap)
{
    ASSERT_EQ(bl->BotLoadMap("navrooms"), 0);
    std::vector<std::string> classes;
    char value[64];
    int start = 0, light = 0;
    // Entity 0 ends the walk, so start and light staying 0 means not found.
    for (int e = bl->aas.AAS_BspEntityNext(0); e; e = bl->aas.AAS_BspEntityNext(e))
    {
        bl->aas.AAS_BspEntityKeyString(e, "classname", value, sizeof value);
        classes.push_back(value);
        if (classes.back() == "info_player_start")
            start = e;
        if (classes.back() == "target_position")
            light = e;
    }
    ASSERT_EQ(classes.size(), 3u);
    EXPECT_EQ(classes[0], "worldspawn");
    ASSERT_NE(start, 0);
    ASSERT_NE(light, 0);
    vec3_t origin;
    EXPECT_EQ(bl->aas.AAS_BspEntityKeyVector(start, "origin", origin), 1);
    EXPECT_FLOAT_EQ(origin[2], 40);
    EXPECT_EQ(bl->aas.AAS_BspEntityKeyVector(light, "origin", origin), 1); // two numbers
    EXPECT_FLOAT_EQ(origin[0], 200);
    EXPECT_FLOAT_EQ(origin[2], 0);
}

TEST_F(BotCompiledTest, EntityBoxTracesStopAtLinkedEntities)
{
    ASSERT_EQ(bl->BotLoadMap("navrooms"), 0);
    bl->BotStartFrame(0.05f);
    bot_entity_update_t u = {};
    u.solid = 2;
    // The box covers x from 164 to 196 and lies across the line traced from 40 to 230.
    u.origin[0] = 180;
    u.origin[1] = 64;
    u.origin[2] = 40;
    u.mins[0] = u.mins[1] = u.mins[2] = -16;
    u.maxs[0] = u.maxs[1] = u.maxs[2] = 16;
    ASSERT_EQ(bl->BotUpdateEntity(7, &u), 0);
    std::vector<int> traced;
    // The hook always stops at x = 150 and claims a fraction of 0.5, which deliberately does not
    // match that point.
    botfake.entityTrace = [&](bot_trace_result_t *r, const float *, const float *, const float *,
                              const float *, int entnum, int)
    {
        traced.push_back(entnum);
        r->fraction = 0.5f;
        r->entityNum = entnum;
        r->endPos[0] = 150;
        r->endPos[1] = 64;
        r->endPos[2] = 40;
    };
    vec3_t a = {40, 64, 40}, b = {230, 64, 40};
    aas_box_trace_t t = AAS_TraceBoundingBox(a, b, PRESENCE_NORMAL, 3);
    ASSERT_FALSE(traced.empty());
    EXPECT_EQ(traced[0], 7);
    EXPECT_EQ(t.ent, 7);
    // The fraction is worked out from the end point, 110 / 190 or about 0.579, and not taken from
    // the hook's 0.5.
    EXPECT_NEAR(t.fraction, (150.0f - 40) / (230 - 40), 0.001f);
    traced.clear();
    t = AAS_TraceBoundingBox(a, b, PRESENCE_NORMAL, 7); // the pass entity is skipped
    EXPECT_TRUE(traced.empty());
    EXPECT_FLOAT_EQ(t.fraction, 1);
}
