// Whole compiles of fixture maps and the bundled sample: compiled records, the portal and leak files, exit
// codes.
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "compiler/bsp/bsp_main.h"
#include "compiler/bsp/map_reader.h"
#include "compiler/core/bsp_file.h"
#include "compiler/core/entities.h"
#include "compiler/core/modes.h"
#include "compiler/core/output.h"
#include "tests/compiler/bsp/compile_fixture.h"
#include "tests/compiler/bsp/map_fixture.h"
#include "tests/sample_compile.h"

namespace
{

// Compiles small rooms and the bundled sample, then checks the result code, the files left on disk
// and the compiled records. Where the written map matters, a test clears the compiled arrays and
// loads the file back, so that it judges the file and not what the compile left in memory. Points
// known to lie in open space or in a wall are looked up by walking the compiled tree. The test
// class restores the step tables and clears the shared state after each test, so the tests do not
// lean on their order.
bool FileExists(const char *path)
{
    struct stat st;
    return stat(path, &st) == 0;
}

// The compiled leaf holding the point.
const bsp_leaf_t *CompiledLeafAt(float x, float y, float z)
{
    // The walk starts at node 0, so the map needs at least one node. It ends at the first negative
    // child, which holds a leaf as -1 - index.
    int n = 0;
    while (n >= 0)
    {
        const bsp_node_t *node = &bspNodes[n];
        const bsp_plane_t *pl = &bspPlanes[node->planeNum];
        float d = pl->normal[0] * x + pl->normal[1] * y + pl->normal[2] * z - pl->dist;
        n = node->children[d >= 0 ? 0 : 1];
    }
    return &bspLeafs[-1 - n];
}

// The program as a user runs it on a copy of the bundled sample.
class CompileTest : public testing::Test
{
  protected:
    void SetUp() override
    {
        SetFatalErrorDelay(0);
        RestoreCompileSteps();
    }
    void TearDown() override
    {
        RestoreCompileSteps();
        ResetCompileState();
    }
};

TEST_F(CompileTest, SealedRoomCompilesIntoAValidMapAndPortalFile)
{
    // A leak file left by an earlier run would make the check for its absence fail.
    remove("room.lin");
    std::string out;
    ASSERT_EQ(CompileMapText("room.map", WorldEntity(RoomBrushes(false)) + LightEntity(0, 0, 64), {}, &out),
              0)
        << out;
    EXPECT_NE(out.find("Writing "), std::string::npos);
    ASSERT_TRUE(FileExists("room.bsp"));
    EXPECT_FALSE(FileExists("room.lin"));

    ClearBSPFile();
    LoadBSPFile("room.bsp");
    EXPECT_EQ(CheckCompiledArrays(), "");
    EXPECT_EQ(numBSPModels, 1);
    EXPECT_EQ(numBSPBrushes, 6);
    EXPECT_EQ(bspModels[0].numBrushes, 6);
    EXPECT_GT(numBSPNodes, 0);
    EXPECT_EQ(numBSPLeafs, numBSPNodes + 2)
        << "leaf 0 is reserved; a binary tree has one leaf more than nodes";
    int planar = 0;
    for (int i = 0; i < numBSPDrawSurfaces; i++)
        planar += bspDrawSurfaces[i].surfaceType == MST_PLANAR;
    EXPECT_GE(planar, 6) << "every inner wall face";
    EXPECT_EQ(planar, numBSPDrawSurfaces);

    // the room's space is open, the walls are solid, outer faces were never emitted
    const bsp_leaf_t *inside = CompiledLeafAt(0, 0, 64);
    EXPECT_GE(inside->cluster, 0);
    EXPECT_EQ(inside->area, 0);
    EXPECT_EQ(inside->numLeafBrushes, 0);
    EXPECT_GT(inside->numLeafSurfaces, 0);
    // x 136 is the middle of the +x wall, which runs from 128 to 144. Its outer face at 144 would
    // also break the limit of 128 checked on the vertices below.
    const bsp_leaf_t *wall = CompiledLeafAt(136, 0, 64);
    EXPECT_EQ(wall->cluster, -1);
    EXPECT_GT(wall->numLeafBrushes, 0);
    EXPECT_EQ(wall->numLeafSurfaces, 0);
    for (int i = 0; i < numBSPDrawVerts; i++)
        for (int k = 0; k < 3; k++)
            EXPECT_LE(fabsf(bspDrawVerts[i].xyz[k]), 128.0f + 0.01f) << "only inner faces";

    std::vector<std::string> prt = ReadTextLines("room.prt");
    ASSERT_GE(prt.size(), 4u);
    EXPECT_EQ(prt[0], "PRT1");
    int clusters = 0;
    // Leaf 0 is reserved and is left out of the count.
    for (int i = 1; i < numBSPLeafs; i++)
        clusters += bspLeafs[i].cluster >= 0;
    EXPECT_EQ(std::stoi(prt[1]), clusters);
    // Four header lines come first, then one line for each record counted in the third and fourth
    // lines. Counts of 3 and 2 would make 9 lines.
    EXPECT_EQ(prt.size(), 4u + std::stoul(prt[2]) + std::stoul(prt[3]));
}

// Without the leak test option a leak is reported but the compile still returns 0 and leaves valid
// arrays.
TEST_F(CompileTest, OpenRoomWritesALeakFileAndNoPortalFile)
{
    std::string out;
    ASSERT_EQ(CompileMapText("open.map", WorldEntity(RoomBrushes(true)) + LightEntity(0, 0, 64), {}, &out),
              0);
    EXPECT_NE(out.find("******* leaked *******"), std::string::npos);
    EXPECT_TRUE(FileExists("open.lin"));
    EXPECT_FALSE(FileExists("open.prt"));
    // The trail ends at the light's origin, the entity from which the outside was reached.
    EXPECT_EQ(ReadTextLines("open.lin").back(), "0.000000 0.000000 64.000000");
    EXPECT_EQ(CheckCompiledArrays(), "");
}

TEST_F(CompileTest, LeakTestFailsOnALeak)
{
    // With this option a leak ends the process, so the compile runs in the child process of a
    // death test. The files it writes are in the shared working directory, where the parent looks
    // for them afterwards.
    EXPECT_EXIT(
        {
            dup2(2, 1);
            exit(CompileMapText("leaktest.map", WorldEntity(RoomBrushes(true)) + LightEntity(0, 0, 64),
                                {"-leaktest"}, nullptr));
        },
        testing::ExitedWithCode(LEAKTEST_EXIT_CODE), "");
    EXPECT_TRUE(FileExists("leaktest.lin"));
    EXPECT_FALSE(FileExists("leaktest.bsp"));
}

TEST_F(CompileTest, ModelKeysNameTheCompiledModelsAfterInstances)
{
    // entity 1 is an instance of entity 3 and drops its geometry; entity 2 compiles first
    std::string map = WorldEntity(RoomBrushes(false)) + LightEntity(0, 0, 64);
    map += "{\n\"classname\" \"func_door\"\n\"_ins\" \"X\"\n" + BoxBrush(-64, -64, 0, -32, -32, 32) + "}\n";
    map += "{\n\"classname\" \"func_door\"\n" + BoxBrush(0, 0, 0, 16, 16, 16) + "}\n";
    map += "{\n\"classname\" \"func_door\"\n\"_clonename\" \"X\"\n" + BoxBrush(64, 64, 0, 96, 96, 32) + "}\n";
    std::string out;
    ASSERT_EQ(CompileMapText("models.map", map, {}, &out), 0) << out;
    // The world and two doors; the instance contributes no model of its own.
    ASSERT_EQ(numBSPModels, 3);
    EXPECT_EQ(bspModels[1].maxs[0], 16) << "model 1 is the second door";
    EXPECT_EQ(bspModels[2].mins[0], 64) << "model 2 is the clone source";

    // The geometry is released while the entities still point to it, before the table is cleared.
    // The entities are then parsed again from the compiled file, so the keys checked are the ones
    // written there.
    for (int i = 0; i < numEntities; i++)
        ReleaseEntityGeometry(&entities[i]);
    ClearEntities();
    ClearBSPFile();
    LoadBSPFile("models.bsp");
    ParseEntityText();
    std::vector<std::string> models;
    for (int i = 0; i < numEntities; i++)
        if (!strcmp(EntityKeyValue(&entities[i], "classname"), "func_door"))
            models.push_back(EntityKeyValue(&entities[i], "model"));
    // The doors come in map order: the instance shares model 2 with its clone source, and the
    // plain door between them has model 1.
    EXPECT_EQ(models, (std::vector<std::string>{"*2", "*1", "*2"}));
}

TEST_F(CompileTest, BundledSampleMapCompilesAndReadsBack)
{
    sample_compile_t run = CompileSampleMap("sample_copy");
    ASSERT_EQ(run.exitCode, 0) << run.output;
    ASSERT_TRUE(FileExists(run.bspPath.c_str()));
    EXPECT_TRUE(FileExists("sample_copy/sample.prt")) << "the sample is sealed";
    // Dropping the arrays first makes the checks below depend on the sample's compiled file alone.
    ClearBSPFile();
    LoadBSPFile(run.bspPath.c_str());
    EXPECT_EQ(CheckCompiledArrays(), "");
    EXPECT_GT(numBSPDrawSurfaces, 0);
    EXPECT_GE(numBSPModels, 1);
}

} // namespace
