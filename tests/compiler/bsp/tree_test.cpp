// Face BSP: faces of brushes, the block grid, split choice, and the tree of a box room.
#include <cmath>

#include <gtest/gtest.h>

#include "compiler/bsp/brushes.h"
#include "compiler/bsp/map_reader.h"
#include "compiler/bsp/planes.h"
#include "compiler/bsp/tree.h"
#include "compiler/core/entities.h"
#include "compiler/core/winding.h"
#include "tests/compiler/bsp/map_fixture.h"

namespace
{

// Fixture for trees built from map text or from hand-made faces. The reader state and blockSize
// are globals that the tests change, so SetUp restores both, with a block grid of 1024 units.
class TreeTest : public testing::Test
{
  protected:
    void SetUp() override
    {
        ResetReaderState();
        LoadFixtureShaders();
        blockSize[0] = blockSize[1] = blockSize[2] = 1024;
    }
    void TearDown() override
    {
        ResetReaderState();
    }

    // Reads a world of the given brushes and builds its tree.
    bsp_tree_t *TreeOf(const std::string &brushes)
    {
        std::string name = TestFileName(".map");
        WriteTextFile(name.c_str(), WorldEntity(brushes));
        testing::internal::CaptureStdout();
        LoadMapFile(name.c_str(), false);
        // The order matters: the structural faces of the world first give the splits, then its
        // brushes are filtered into the finished leaves. Tests that look at opaque leaves use
        // trees built this way.
        bsp_tree_t *tree = FaceBSP(CollectStructuralFaces(entities[0].brushes));
        FilterStructuralBrushesIntoTree(&entities[0], tree);
        testing::internal::GetCapturedStdout();
        return tree;
    }
};

// Walks the tree and adds to the three counters, which the caller must have set to zero. A
// planenum of -1 marks a leaf. Planes are numbered in pairs, and a split must use the even one of
// its pair.
void CountNodes(const tree_node_t *node, int *nodes, int *leaves, int *opaque)
{
    if (node->planenum == -1)
    {
        (*leaves)++;
        *opaque += node->opaque;
        return;
    }
    EXPECT_EQ(node->planenum & 1, 0) << "split planes are even";
    (*nodes)++;
    CountNodes(node->children[0], nodes, leaves, opaque);
    CountNodes(node->children[1], nodes, leaves, opaque);
}

// Descends to the leaf that contains a point. Child 0 is the side the plane normal points to, and
// a point exactly on the plane goes there as well.
const tree_node_t *LeafAt(const tree_node_t *node, float x, float y, float z)
{
    vec3_t p = {x, y, z};
    while (node->planenum != -1)
    {
        const map_plane_t &plane = mapplanes[node->planenum];
        node = node->children[Vec3Dot(p, plane.normal) - plane.dist >= 0 ? 0 : 1];
    }
    return node;
}

// Makes a 64-unit square in the plane at the given x and puts it in front of next, so nested calls
// list the outermost face first. Clearing the lowest bit of the plane number gives the even plane
// of the pair, as splits need.
split_face_t *SquareFace(float x, int compileFlags, int priority, split_face_t *next)
{
    vec3_t n = {1, 0, 0};
    split_face_t *f = NewFace();
    f->planenum = LookupMapPlane(n, x, 0, nullptr) & ~1;
    f->compileFlags = compileFlags;
    f->priority = priority;
    f->w = WindingFromPoints({{x, 0, 0}, {x, 64, 0}, {x, 64, 64}, {x, 0, 64}});
    f->next = next;
    return f;
}

TEST_F(TreeTest, SingleCubeIsAChainOfSixSplits)
{
    // A block size of 0 turns the grid off, so only the cube's own faces split. Each of the six
    // planes cuts off one outside leaf, and the seventh leaf is the inside of the cube.
    blockSize[0] = blockSize[1] = blockSize[2] = 0;
    bsp_tree_t *tree = TreeOf(BoxBrush(0, 0, 0, 64, 64, 64));
    int nodes = 0, leaves = 0, opaque = 0;
    CountNodes(tree->headnode, &nodes, &leaves, &opaque);
    EXPECT_EQ(nodes, 6);
    EXPECT_EQ(leaves, 7);
    EXPECT_EQ(opaque, 1);
    EXPECT_TRUE(LeafAt(tree->headnode, 32, 32, 32)->opaque);
    EXPECT_FALSE(LeafAt(tree->headnode, 100, 32, 32)->opaque);
    EXPECT_EQ(numFaceLeafs, 7);
    FreeFaceTree(tree);
}

TEST_F(TreeTest, BoxRoom)
{
    blockSize[0] = blockSize[1] = blockSize[2] = 0;
    bsp_tree_t *tree = TreeOf(BoxRoomBrushes(0, 0, 0, 256, 256, 128));
    int nodes = 0, leaves = 0, opaque = 0;
    CountNodes(tree->headnode, &nodes, &leaves, &opaque);
    EXPECT_EQ(leaves, nodes + 1);
    // no face plane crosses the hollow, so it is one empty leaf
    const tree_node_t *inside = LeafAt(tree->headnode, 128, 128, 64);
    // Leaves are compared by address: points one unit from two opposite corners must reach the
    // very same leaf as the centre.
    EXPECT_FALSE(inside->opaque);
    EXPECT_EQ(LeafAt(tree->headnode, 1, 1, 1), inside);
    EXPECT_EQ(LeafAt(tree->headnode, 255, 255, 127), inside);
    // every wall is solid, and so is a corner where three walls meet
    const float walls[6][3] = {{128, 128, -8}, {128, 128, 136}, {-8, 128, 64},
                               {264, 128, 64}, {128, -8, 64},   {128, 264, 64}};
    for (const auto &w : walls)
        EXPECT_TRUE(LeafAt(tree->headnode, w[0], w[1], w[2])->opaque) << w[0] << " " << w[1] << " " << w[2];
    EXPECT_TRUE(LeafAt(tree->headnode, -8, -8, -8)->opaque);
    EXPECT_FALSE(LeafAt(tree->headnode, 300, 128, 64)->opaque); // outside the room
    // the walls are all the solid there is: 6 brushes, each solid leaf inside one of them
    EXPECT_GE(opaque, 6);
    FreeFaceTree(tree);
}

TEST_F(TreeTest, BlockGridSplitsFirst)
{
    // With 1024-unit blocks a brush 4096 long is cut at 1024, 2048 and 3072 before any face is
    // used. The walk follows child 0, the side with the larger x, and checks that the bounds of
    // both children end at the cut.
    bsp_tree_t *tree = TreeOf(BoxBrush(0, 0, 0, 4096, 64, 64));
    const tree_node_t *node = tree->headnode;
    for (float d : {1024.0f, 2048.0f, 3072.0f})
    {
        ASSERT_NE(node->planenum, -1);
        const map_plane_t &p = mapplanes[node->planenum];
        EXPECT_EQ(p.normal[0], 1);
        EXPECT_EQ(p.dist, d);
        EXPECT_EQ(node->children[0]->mins[0], d);
        EXPECT_EQ(node->children[1]->maxs[0], d);
        node = node->children[0];
    }
    FreeFaceTree(tree);

    // The planes and entities of the first map must go before the second one is read, and the
    // fixture shaders are then loaded again.
    ResetReaderState();
    LoadFixtureShaders();
    blockSize[0] = blockSize[1] = blockSize[2] = 0;
    tree = TreeOf(BoxBrush(0, 0, 0, 4096, 64, 64));
    const map_plane_t &first = mapplanes[tree->headnode->planenum];
    EXPECT_NE(first.dist, 1024); // a face plane now
    FreeFaceTree(tree);
}

TEST_F(TreeTest, SplitChoice)
{
    blockSize[0] = blockSize[1] = blockSize[2] = 0;
    tree_node_t node{};
    int flags;
    // equal scores: the earlier face of the list stays
    split_face_t *faces = SquareFace(0, 0, 0, SquareFace(100, 0, 0, nullptr));
    EXPECT_EQ(ChooseFaceSplitPlane(&node, faces, &flags), faces->planenum);
    ReleaseFaceList(faces);
    // a hint face wins over a plain face of the same score
    faces = SquareFace(0, 0, 0, SquareFace(100, C_HINT, 1000, nullptr));
    // The hint face is second in the list, so its place cannot be why it wins. The call before
    // picked x = 0, so the counter of the plane at x = 100 reaches 1 with this choice.
    EXPECT_EQ(ChooseFaceSplitPlane(&node, faces, &flags), faces->next->planenum);
    EXPECT_EQ(flags, C_HINT);
    EXPECT_EQ(mapplanes[faces->next->planenum].counter, 1);
    ReleaseFaceList(faces);
    EXPECT_EQ(ChooseFaceSplitPlane(&node, nullptr, &flags), -1);
}

TEST_F(TreeTest, CoplanarFacesAreConsumedByOneSplit)
{
    blockSize[0] = blockSize[1] = blockSize[2] = 0;
    // Two faces in one plane must not produce two splits: if the second were left over, it would
    // divide a leaf again and there would be more than one node.
    bsp_tree_t *tree = FaceBSP(SquareFace(32, 0, 0, SquareFace(32, 0, 0, nullptr)));
    int nodes = 0, leaves = 0, opaque = 0;
    CountNodes(tree->headnode, &nodes, &leaves, &opaque);
    EXPECT_EQ(nodes, 1);
    EXPECT_EQ(leaves, 2);
    FreeFaceTree(tree);

    tree = FaceBSP(nullptr); // an empty list is one leaf
    EXPECT_EQ(tree->headnode->planenum, -1);
    FreeFaceTree(tree);
}

TEST_F(TreeTest, FacePriorities)
{
    std::string brushes = BoxBrush(0, 0, 0, 64, 64, 64, "test/hint") +
                          BoxBrush(100, 0, 0, 164, 64, 64, "test/detail") +
                          BoxBrush(200, 0, 0, 264, 64, 64, "test/mixed");
    WriteTextFile("faces.map", WorldEntity(brushes));
    testing::internal::CaptureStdout();
    LoadMapFile("faces.map", false);
    testing::internal::GetCapturedStdout();
    split_face_t *faces = CollectStructuralFaces(entities[0].brushes);
    int hint = 0, plain = 0, count = 0;
    // Six faces come from the hint cube and six from the mixed one. The two sums add up to the
    // full count of 12, so no face has a third priority.
    for (split_face_t *f = faces; f; f = f->next)
    {
        count++;
        EXPECT_EQ(f->planenum & 1, 0);
        hint += f->priority == 1000;
        plain += f->priority == 0;
    }
    EXPECT_EQ(count, 12); // the detail brush gives none; mixed defaults to structural
    EXPECT_EQ(hint, 6);
    EXPECT_EQ(plain, 6);
    ReleaseFaceList(faces);
}

} // namespace
