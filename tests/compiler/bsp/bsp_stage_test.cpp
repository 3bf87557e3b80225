// The default mode: options and their messages, usage errors, the step order with missing steps, the
// leak test exit, and the numbering of brush models with clones and instances.
#include <sys/stat.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "compiler/bsp/brushes.h"
#include "compiler/bsp/bsp_main.h"
#include "compiler/bsp/bsp_steps.h"
#include "compiler/bsp/draw_surfaces.h"
#include "compiler/bsp/map_reader.h"
#include "compiler/bsp/planes.h"
#include "tests/compiler/bsp/compile_fixture.h"
#include "compiler/bsp/tree.h"
#include "compiler/core/entities.h"
#include "compiler/core/game_profile.h"
#include "tests/compiler/bsp/map_fixture.h"
#include "tests/compiler/support/fatal_test.h"

namespace
{

// Runs the option loop over the words (the program name and a map name are added).
std::string Options(std::vector<std::string> words, int *end = nullptr)
{
    // The words are completed before any pointer is taken, because inserting into the vector later
    // could move the strings that argv points into.
    words.insert(words.begin(), "kr3map");
    words.push_back("room.map");
    std::vector<char *> argv;
    for (std::string &w : words)
        argv.push_back(w.data());
    // Settings are globals, so they are reset for each call and a case sees only the options it
    // was given.
    ResetBSPSettings();
    testing::internal::CaptureStdout();
    int i = ParseBSPOptions(static_cast<int>(argv.size()), argv.data());
    // The stop index is stored relative to the end of the words: -1 means the loop stopped on the
    // last one, the map name.
    if (end)
        *end = i - static_cast<int>(argv.size());
    return testing::internal::GetCapturedStdout();
}

int RunBSP(std::vector<std::string> words)
{
    // Only the program name is added here. The caller supplies the map name, so the usage tests
    // can leave it out.
    words.insert(words.begin(), "kr3map");
    std::vector<char *> argv;
    for (std::string &w : words)
        argv.push_back(w.data());
    return BSP(static_cast<int>(argv.size()), argv.data());
}

bool FileExists(const char *path)
{
    struct stat st;
    return stat(path, &st) == 0;
}

// The steps of the stage are called through the bspSteps table, which lets a test put its own
// function in place of one step. The built-in table is put back both before and after each test,
// so a replaced step cannot reach the next one.
class BSPStageTest : public testing::Test
{
  protected:
    void SetUp() override
    {
        ResetCompileState(); // no surface extras left pointing at the last case's shaders
        bspSteps = builtBSPSteps;
    }
    void TearDown() override
    {
        bspSteps = builtBSPSteps;
        ResetBSPSettings();
    }
};

TEST_F(BSPStageTest, OptionMessagesAndLimits)
{
    int end;
    // A size of 0 is raised to 1, and the message shows the corrected value, not the one given.
    EXPECT_EQ(Options({"-samplesize", "0"}, &end), "Lightmap sample size set to 1x1 units\n");
    EXPECT_EQ(end, -1); // stopped on the map name
    EXPECT_EQ(defaultSampleSize, 1);

    // Fewer than three vertices cannot form a surface, so 2 is raised to 3.
    Options({"-mv", "2"});
    EXPECT_EQ(maxLMSurfaceVerts, 3);
    EXPECT_EQ(Options({"-mv", "2000"}), "Maximum lightmapped surface vertex count set to 2000\n");
    // A large lightmapped limit also raises the general surface limit, so the first never exceeds
    // the second.
    EXPECT_EQ(maxSurfaceVerts, 2000);

    // A negative snap is brought up to 0, which turns snapping off, and nothing is printed.
    EXPECT_EQ(Options({"-snap", "-4"}), "");
    EXPECT_EQ(bevelSnap, 0);
    EXPECT_EQ(Options({"-snap", "8"}), "Snapping brush bevel planes to 8 units\n");
    EXPECT_EQ(Options({"-np", "-5"}), "");
    EXPECT_EQ(Options({"-np", "0"}), "");
    // An unknown option is reported and skipped by itself, so the option after it still takes
    // effect.
    EXPECT_EQ(Options({"-bogus", "-nowater"}), "WARNING: Unknown option \"-bogus\"\nDisabling water\n");
    EXPECT_TRUE(noWater);
    EXPECT_EQ(Options({"-noflares"}), "Flare surfaces disabled\n");
    EXPECT_FALSE(emitFlares);
    EXPECT_EQ(Options({"-ne", "0.5", "-de", "0.25"}),
              "Normal epsilon set to 0.500000\nDistance epsilon set to 0.250000\n");
    EXPECT_EQ(distanceEpsilon, 0.25);
    Options({"-tempname", "other.map", "-leaktest", "-fulldetail"});
    EXPECT_STREQ(tempSource, "other.map");
    EXPECT_TRUE(leakTest);
    EXPECT_TRUE(fullDetail);

    ResetBSPSettings();
    // The general limit comes from the game profile, so the 2000 set above must not outlast the
    // reset.
    EXPECT_EQ(maxSurfaceVerts, game->maxSurfaceVerts);
    EXPECT_EQ(blockSize[0], 1024);
}

TEST_F(BSPStageTest, UsageErrors)
{
    // The option takes the next word as its value, which uses up the map name and leaves none for
    // the compile.
    EXPECT_FATAL(RunBSP({"-samplesize", "room.map"}), "usage: kr3map \\[options\\] mapfile");
    EXPECT_FATAL(RunBSP({}), "usage: kr3map \\[options\\] mapfile");
    // The 1100 characters are more than the 1023 a file name may have, and the run stops instead
    // of shortening the name.
    EXPECT_FATAL(RunBSP({"-tempname", std::string(1100, 'x'), "room.map"}),
                 "-tempname: the file name is longer than 1023");
}

TEST_F(BSPStageTest, AClosedRoomIsWrittenWithItsPortals)
{
    // The player start at (128, 128, 64) is in the middle of the room, so the flood has an
    // occupied leaf to begin from and cannot reach the outside.
    WriteTextFile("room.map", WorldEntity(BoxRoomBrushes(0, 0, 0, 256, 256, 128)) +
                                  "{\n\"classname\" \"info_player_start\"\n\"origin\" \"128 128 64\"\n}\n");
    testing::internal::CaptureStdout();
    int result = RunBSP({"room.map"});
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(result, 0) << out;
    EXPECT_TRUE(FileExists("room.bsp"));
    EXPECT_TRUE(FileExists("room.prt"));
    EXPECT_NE(out.find("block size = { 1024 1024 1024 }\n"), std::string::npos);
}

bool FakeLeakingFlood(bsp_tree_t *)
{
    // False is the flood's answer for a leaking map, given here whatever the tree looks like.
    return false;
}
xmlNodePtr NoPolyline(bsp_tree_t *)
{
    // A null node stands for a leak without a line to draw, so no trace has to exist for the faked
    // leak.
    return nullptr;
}

TEST_F(BSPStageTest, LeakTestOnALeakExitsWithItsOwnStatus)
{
    WriteTextFile("open.map", WorldEntity(BoxBrush(0, 0, 0, 64, 64, 64)) +
                                  "{\n\"classname\" \"info_player_start\"\n\"origin\" \"128 128 64\"\n}\n");
    // Both replacements stay in place for all three runs of this test, so the runs differ only in
    // their options and world keys.
    bspSteps.floodEntities = FakeLeakingFlood;
    bspSteps.leakFile = NoPolyline;
    // The leak test ends the process, so this run needs a check that expects an exit with that
    // status.
    EXPECT_EXIT_PRINTING(RunBSP({"-leaktest", "open.map"}), LEAKTEST_EXIT_CODE,
                         "MAP LEAKED, ABORTING LEAKTEST");

    // ignored leaks, or no leak test: the compile goes on (the fake flood occupies no leaf, so
    // nothing may be filled as outside either)
    bspSteps.fillOutside = [](tree_node_t *) {};
    WriteTextFile("ignored.map", WorldEntity("\"_ignoreleaks\" \"1\"\n" + BoxBrush(0, 0, 0, 64, 64, 64)));
    testing::internal::CaptureStdout();
    RunBSP({"-leaktest", "ignored.map"});
    std::string out = testing::internal::GetCapturedStdout();
    // The world key outranks the option: even with -leaktest the run returns, and no leak is
    // reported.
    EXPECT_EQ(out.find("leaked"), std::string::npos);
    testing::internal::CaptureStdout();
    // Without -leaktest the same open map is reported as leaking, but the run comes back here
    // instead of exiting.
    RunBSP({"open.map"});
    out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("******* leaked *******"), std::string::npos);
}

TEST_F(BSPStageTest, BlockSizeKeys)
{
    const struct
    {
        const char *keys;
        int x, y, z;
    } cases[] = {
        {"\"_blocksize\" \"512\"\n", 512, 512, 512},
        {"\"blocksize\" \"0 0 0\"\n", 0, 0, 0},
        {"\"chopsize\" \"256 128\"\n", 256, 128, 1024},
    };
    // One number is used for all three axes. With two, z keeps its default of 1024, and an
    // explicit 0 is kept as 0. The rows also cover the three spellings of the key.
    for (const auto &c : cases)
    {
        WriteTextFile("block.map", WorldEntity(c.keys + BoxBrush(0, 0, 0, 64, 64, 64)));
        testing::internal::CaptureStdout();
        RunBSP({"block.map"});
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(blockSize[0], c.x) << c.keys;
        EXPECT_EQ(blockSize[1], c.y) << c.keys;
        EXPECT_EQ(blockSize[2], c.z) << c.keys;
    }
}

TEST_F(BSPStageTest, ModelNumbersFollowTheCompileOrder)
{
    std::string cube = BoxBrush(0, 0, 0, 64, 64, 64);
    std::string text = WorldEntity(cube) + "{\n\"classname\" \"func_door\"\n\"_clonename\" \"X\"\n" + cube +
                       "}\n" +                                                             // 1: *1
                       "{\n\"classname\" \"func_door\"\n\"_ins\" \"X\"\n" + cube + "}\n" + // 2: uses *1
                       "{\n\"classname\" \"func_wall\"\n" + cube + "}\n" +                 // 3: *2
                       "{\n\"classname\" \"func_wall\"\n\"_clone\" \"nobody\"\n" + cube + "}\n" + // 4: *3
                       "{\n\"classname\" \"func_wall\"\n\"_clone\" \"X\"\n" + cube + "}\n"; // 5: uses *1
    WriteTextFile("clones.map", text);
    // The shaders are loaded before the map, since its brush sides refer to them by name.
    LoadFixtureShaders();
    testing::internal::CaptureStdout();
    LoadMapFile("clones.map", false);
    // Instances are resolved after the whole map is read, when each entity that others may refer
    // to is known.
    ResolveEntityInstances();
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(numEntities, 6);
    EXPECT_STREQ(EntityKeyValue(&entities[1], "model"), "*1");
    EXPECT_STREQ(EntityKeyValue(&entities[2], "model"), "*1");
    // An entity that borrows a model gives up its own brushes and takes no number, which is why
    // the next door or wall continues with *2.
    EXPECT_EQ(entities[2].brushes, nullptr);
    EXPECT_STREQ(EntityKeyValue(&entities[3], "model"), "*2");
    EXPECT_STREQ(EntityKeyValue(&entities[4], "model"), "*3");
    // No entity is named "nobody", so this one keeps its brushes and gets a number like any other.
    EXPECT_NE(entities[4].brushes, nullptr);
    EXPECT_STREQ(EntityKeyValue(&entities[5], "model"), "*1");
    EXPECT_EQ(entities[5].brushes, nullptr);
}

TEST_F(BSPStageTest, CloneOfAnEntityWithoutModelWarns)
{
    std::string cube = BoxBrush(0, 0, 0, 64, 64, 64);
    WriteTextFile("clones_without_model.map",
                  WorldEntity(cube) + "{\n\"classname\" \"info_null\"\n\"_clonename\" \"Y\"\n}\n" +
                      "{\n\"classname\" \"func_wall\"\n\"_clone\" \"Y\"\n" + cube + "}\n");
    LoadFixtureShaders();
    testing::internal::CaptureStdout();
    LoadMapFile("clones_without_model.map", false);
    ResolveEntityInstances();
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("WARNING: Cloned entity Y referenced entity without model\n"), std::string::npos);
    // After the warning, the wall falls back to its own brushes and takes the first model number,
    // since the entity before it used none.
    EXPECT_STREQ(EntityKeyValue(&entities[2], "model"), "*1");
}

} // namespace
