// BSP output: shader records, brushes, model bounds, the node and leaf tree, switched light styles.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "compiler/bsp/brushes.h"
#include "compiler/bsp/bsp_output.h"
#include "compiler/bsp/tree.h"
#include "compiler/core/bsp_file.h"
#include "compiler/core/entities.h"
#include "compiler/core/shaders.h"
#include "tests/compiler/bsp/compile_fixture.h"
#include "tests/compiler/bsp/map_fixture.h"
#include "tests/compiler/support/fatal_test.h"

namespace
{

// Fills the output arrays from small hand-made trees, brushes and entities, then reads the arrays
// back to check numbering, shader sharing, bounds and light styles. The arrays and their counters
// are global, so SetUp resets them, loads the fixture shaders and begins a new map, in that order.
// Expected numbers such as node 0 or brush 0 hold only from that fresh start. MakeLights rebuilds
// the entity list for the style tests, which may call it more than once.
class BspOutputTest : public testing::Test
{
  protected:
    void SetUp() override
    {
        ResetCompileState();
        LoadCompileFixtureShaders();
        BeginCompiledMap();
    }
    void TearDown() override
    {
        ResetCompileState();
    }
};

TEST_F(BspOutputTest, OneNodeWithTwoLeavesNamesLeavesOneAndTwo)
{
    tree_node_t *head = NewNode();
    head->planenum = 0;
    // The links to children and parent are set by hand, because no tree builder runs here. The
    // cluster number tells the leaves apart in the output.
    for (int i = 0; i < 2; i++)
    {
        head->children[i] = NewNode();
        head->children[i]->planenum = -1;
        head->children[i]->parent = head;
        head->children[i]->cluster = i;
    }
    // The two values tell truncation from rounding: rounding down would turn -1.5 into -2, and
    // rounding to nearest would turn 2.7 into 3.
    Vec3Set(head->mins, -1.5f, 2.7f, 0);
    EXPECT_EQ(WriteDrawNodes_r(head), 0);
    EXPECT_EQ(numBSPNodes, 1);
    EXPECT_EQ(numBSPLeafs, 3) << "leaf 0 is reserved";
    // A child that is a leaf is stored as -(leaf + 1), so leaf 1 becomes -2 and leaf 2 becomes -3.
    // Values from 0 up are left for nodes.
    EXPECT_EQ(bspNodes[0].children[0], -2);
    EXPECT_EQ(bspNodes[0].children[1], -3);
    EXPECT_EQ(bspNodes[0].mins[0], -1) << "bounds are truncated toward zero";
    EXPECT_EQ(bspNodes[0].mins[1], 2);
    EXPECT_EQ(bspLeafs[1].cluster, 0);
    EXPECT_EQ(bspLeafs[2].cluster, 1);
    bsp_tree_t *tree = NewTree();
    tree->headnode = head;
    FreeBSPTree(tree);
}

TEST_F(BspOutputTest, ShadersAreSharedPerNameAndFlags)
{
    int a = FindOrAddBSPShader("textures/test/wall", nullptr, nullptr);
    EXPECT_EQ(FindOrAddBSPShader("TEXTURES/test/WALL", nullptr, nullptr), a) << "names compare without case";
    int flags = 0x4;
    // A flags pointer overrides the shader's own flags, and the differing value needs a record of
    // its own under the same name.
    int b = FindOrAddBSPShader("textures/test/wall", nullptr, &flags);
    EXPECT_NE(a, b);
    EXPECT_STREQ(bspShaders[a].name, bspShaders[b].name);
    EXPECT_EQ(bspShaders[b].surfaceFlags, 0x4);
    // A null name is taken as "noshader", so both calls have to find the same record.
    EXPECT_EQ(FindOrAddBSPShader(nullptr, nullptr, nullptr),
              FindOrAddBSPShader("noshader", nullptr, nullptr));

    int damage = FindOrAddBSPShader("textures/kr/damage", nullptr, nullptr);
    // The next record is read below, so it has to exist before it is indexed.
    ASSERT_LT(damage + 1, numBSPShaders);
    EXPECT_STREQ(bspShaders[damage + 1].name, "textures/kr/hurt") << "the damage shader follows its shader";
}

TEST_F(BspOutputTest, BrushesGetSidesShadersAndOutputNumbers)
{
    map_brush_t *b = AllocBrush(6);
    // AllocBrush only gives room for six sides. The count is set by hand, and just the two counted
    // sides are written.
    b->numsides = 2;
    b->contentShader = ShaderInfoForName("textures/test/wall");
    b->sides[0].planenum = 4;
    b->sides[0].shaderInfo = b->contentShader;
    b->sides[1].planenum = 7; // a side without a shader
    // Both start at -1, which no valid result equals, so the checks show that the call wrote them.
    int first = -1, count = -1;
    EmitBSPBrushes(b, &first, &count);
    EXPECT_EQ(first, 0);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(b->outputNum, 0);
    EXPECT_EQ(bspBrushes[0].numSides, 2);
    EXPECT_EQ(bspBrushSides[1].planeNum, 7);
    EXPECT_EQ(b->sides[1].outputNum, 1);
    EXPECT_STREQ(bspShaders[bspBrushSides[1].shaderNum].name, "noshader");
    EXPECT_STREQ(bspShaders[bspBrushes[0].shaderNum].name, "textures/test/wall");
    ReleaseBrush(b);
}

TEST_F(BspOutputTest, LightGridBrushesGiveTheModelBounds)
{
    numEntities = 1;
    map_brush_t *wall = AllocBrush(1), *grid = AllocBrush(1);
    wall->numsides = grid->numsides = 1;
    Vec3Set(wall->mins, -512, -512, -64);
    Vec3Set(wall->maxs, 512, 512, 256);
    Vec3Set(grid->mins, -100, -50, 0);
    Vec3Set(grid->maxs, 100, 50, 128);
    grid->compileFlags = C_LIGHTGRID;
    wall->next = grid;
    entities[0].brushes = wall;
    BeginBSPModel(&entities[0]);
    EXPECT_EQ(bspModels[0].mins[0], -100);
    EXPECT_EQ(bspModels[0].maxs[2], 128);
    grid->compileFlags = 0;
    // The second call writes model 0 again, as the checks on both sides of it show. Without a
    // light-grid brush, the bounds go back to covering the ordinary brushes.
    BeginBSPModel(&entities[0]);
    EXPECT_EQ(bspModels[0].mins[0], -512);
    // One call releases both brushes, since the grid brush hangs behind the wall. The entity's
    // pointer is then cleared so that the reset in TearDown cannot follow it.
    ReleaseBrushList(wall);
    entities[0].brushes = nullptr;
}

// Entities: world, then lights with (targetname, style); an empty targetname is left out.
void MakeLights(const char *keepLights, std::initializer_list<std::pair<const char *, const char *>> lights)
{
    ClearEntities();
    // The world takes slot 0, so the lights are numbered from 1 in the order given.
    numEntities = 1;
    SetEntityKey(&entities[0], "classname", "worldspawn");
    if (keepLights)
        SetEntityKey(&entities[0], "_keepLights", keepLights);
    for (const auto &l : lights)
    {
        map_entity_t *e = &entities[numEntities++];
        SetEntityKey(e, "classname", "light");
        if (l.first[0])
            SetEntityKey(e, "targetname", l.first);
        SetEntityKey(e, "style", l.second);
    }
}

TEST_F(BspOutputTest, TargetedLightsShareSwitchedStyles)
{
    // The two lights named A share style 32, the first switched one, and B gets 33. The old style
    // moves to switch_style, but an old style of 0 leaves that key out.
    MakeLights(nullptr, {{"A", "1"}, {"A", "1"}, {"B", "0"}, {"", "0"}});
    testing::internal::CaptureStdout();
    AssignSwitchedLightStyles();
    testing::internal::GetCapturedStdout();
    EXPECT_STREQ(EntityKeyValue(&entities[1], "style"), "32");
    EXPECT_STREQ(EntityKeyValue(&entities[2], "style"), "32");
    EXPECT_STREQ(EntityKeyValue(&entities[3], "style"), "33");
    EXPECT_STREQ(EntityKeyValue(&entities[1], "switch_style"), "1");
    EXPECT_STREQ(EntityKeyValue(&entities[2], "switch_style"), "1");
    EXPECT_STREQ(EntityKeyValue(&entities[3], "switch_style"), "");
    EXPECT_EQ(entities[4].epairs, nullptr) << "an untargeted light leaves the entity text";
    EXPECT_EQ(numStrippedLights, 1);

    MakeLights("1", {{"", "0"}});
    testing::internal::CaptureStdout();
    AssignSwitchedLightStyles();
    testing::internal::GetCapturedStdout();
    EXPECT_NE(entities[1].epairs, nullptr) << "_keepLights keeps it";
}

TEST_F(BspOutputTest, SwitchedLightLimitsAreFatal)
{
    MakeLights(nullptr, {{"A", "300"}});
    EXPECT_FATAL(AssignSwitchedLightStyles(), "Invalid lightstyle \\(300\\) on entity 1");
    ClearEntities();
    numEntities = 1;
    // Each light has a name of its own, so each needs its own style. One more than the limit is
    // made, as lights sharing a name would share a style and never reach it.
    for (int i = 0; i < MAX_SWITCHED_LIGHTS + 1; i++)
    {
        map_entity_t *e = &entities[numEntities++];
        SetEntityKey(e, "classname", "light");
        SetEntityKey(e, "targetname", std::string("t").append(std::to_string(i)).c_str());
    }
    EXPECT_FATAL(AssignSwitchedLightStyles(), "MAX_SWITCHED_LIGHTS \\(32\\) exceeded");
}

TEST_F(BspOutputTest, TreeLimitsAreFatal)
{
    tree_node_t node{};
    node.planenum = 3;
    // The node is its own child, so the walk would never end if the check for an odd plane number
    // did not stop it first.
    node.children[0] = node.children[1] = &node;
    EXPECT_FATAL(WriteDrawNodes_r(&node), "WriteDrawNodes_r: odd planenum");
    numBSPModels = MAX_MAP_MODELS;
    EXPECT_FATAL(BeginBSPModel(&entities[0]), "MAX_MAP_MODELS");
}

} // namespace
