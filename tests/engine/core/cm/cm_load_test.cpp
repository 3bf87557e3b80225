// Collision map loading: lumps to the collision world, inline models, handles, the temporary
// box, visibility rows, checksums and the refusal of bad files.
#include <cstring>
#include <filesystem>
#include <functional>

#include "engine/core/checksum.h"
#include "engine/core/cm/cm.h"
#include "engine/core/cvar.h"
#include "engine/core/error.h"
#include "engine/core/fs.h"
#include "engine/core/hunk.h"
#include "tests/engine/core/cm/cm_test_env.h"
#include "tests/engine/core/cvar_test_env.h"
#include "tests/engine/support/fs_fixture.h"

// Keeps the builder's map beside the loaded one, so the entity text can be compared with its
// source. The map has two models, the world as 0 and the door as 1, and two leaves, so index 2 is
// the first bad one for both.
TEST_F(CmTest, LoadsRoomsDoorAndEntityText)
{
    test_map_t map = MapBuilder_TwoRooms();
    CmTest_Load(map);
    EXPECT_STREQ(CM_GetEntityText(), map.entities.c_str());
    EXPECT_STREQ(CM_LoadedMapName(), CM_TEST_MAP);
    EXPECT_EQ(CM_InlineModelCount(), 2);
    // An inline model's handle equals its index; the clip handle calls below rely on that when
    // they pass 1 for the door.
    EXPECT_EQ(CM_InlineModel(1), 1);
    EXPECT_EQ(CM_ClusterCount(), 2);
    EXPECT_EQ(CM_AreaCount(), 2);
    EXPECT_EQ(CM_LeafCluster(1), 1);
    EXPECT_EQ(CM_LeafArea(0), 0);

    // Inline model bounds are widened by one unit.
    vec3_t mins, maxs;
    // With the widening taken off, the door spans -8 to 8, -32 to 32 and 0 to 96: for example -8 -
    // 1 = -9 and 96 + 1 = 97.
    CM_ClipHandleBounds(1, mins, maxs);
    EXPECT_EQ(mins[0], -9);
    EXPECT_EQ(mins[1], -33);
    EXPECT_EQ(mins[2], -1);
    EXPECT_EQ(maxs[0], 9);
    EXPECT_EQ(maxs[1], 33);
    EXPECT_EQ(maxs[2], 97);

    // Both ends of each range are tried across these four calls: one past the last index and -1.
    // Each must drop with an error instead of reading outside its table.
    EXPECT_EQ(CoreTest_ErrorText(ERR_DROP, [] { CM_InlineModel(2); }), "CM_InlineModel: bad number");
    EXPECT_EQ(CoreTest_ErrorText(ERR_DROP, [] { CM_InlineModel(-1); }), "CM_InlineModel: bad number");
    EXPECT_EQ(CoreTest_ErrorText(ERR_DROP, [] { CM_LeafCluster(2); }), "CM_LeafCluster: bad number");
    EXPECT_EQ(CoreTest_ErrorText(ERR_DROP, [] { CM_LeafArea(-1); }), "CM_LeafArea: bad number");
}

// Handles share one number space: inline models count up from 0, while 254 and 255 belong to the
// temporary box and capsule. With two models loaded, 2 to 253 name nothing.
TEST_F(CmTest, ClipHandlesNameModelsAndTheTemporaryBox)
{
    CmTest_Load(MapBuilder_TwoRooms());
    // An empty error means the call must return without dropping. In the texts for 2 and 253 the
    // first number is the model count, then comes the handle, then the limit of 256.
    struct
    {
        int handle;
        const char *error;
    } cases[] = {
        {0, ""},
        {1, ""},
        {254, ""},
        {255, ""},
        {2, "CM_ClipHandleToModel: bad handle 2 < 2 < 256"},
        {253, "CM_ClipHandleToModel: bad handle 2 < 253 < 256"},
        {-1, "CM_ClipHandleToModel: bad handle -1"},
        {256, "CM_ClipHandleToModel: bad handle 512"},
    };
    for (const auto &c : cases)
    {
        vec3_t mins, maxs;
        EXPECT_EQ(CoreTest_ErrorText(ERR_DROP, [&] { CM_ClipHandleBounds(c.handle, mins, maxs); }), c.error)
            << c.handle;
    }

    // The handle is a fixed constant, so a later call with other bounds changes what the same
    // handle stands for.
    vec3_t boxMins = {-16, -16, 0}, boxMaxs = {16, 16, 32};
    EXPECT_EQ(CM_TempBoxHandle(boxMins, boxMaxs, false), BOX_MODEL_HANDLE);
    // This point is chosen to lie inside the 16-unit box but outside the 4-unit capsule set below,
    // so it can tell which of the two shapes the planes describe.
    vec3_t inBox = {10, 0, 2};
    EXPECT_EQ(CM_ContentsAtPoint(inBox, BOX_MODEL_HANDLE), CONTENTS_BODY);

    // A capsule only takes the bounds: the box planes stay as the last box set them.
    vec3_t capMins = {-4, -4, 0}, capMaxs = {4, 4, 8};
    EXPECT_EQ(CM_TempBoxHandle(capMins, capMaxs, true), CAPSULE_MODEL_HANDLE);
    vec3_t mins, maxs;
    // The capsule's own bounds are returned as given: 8 stays 8, without the one unit that inline
    // models gain.
    CM_ClipHandleBounds(CAPSULE_MODEL_HANDLE, mins, maxs);
    EXPECT_EQ(maxs[2], 8);
    // Had the capsule call moved the planes to x = 4, the point at x = 10 would now be outside and
    // the contents would be 0.
    EXPECT_EQ(CM_ContentsAtPoint(inBox, BOX_MODEL_HANDLE), CONTENTS_BODY);
    // At x = 20 the point is past the box's face at 16, which shows that the test above is not
    // answered by the handle alone.
    vec3_t outside = {20, 0, 2};
    EXPECT_EQ(CM_ContentsAtPoint(outside, BOX_MODEL_HANDLE), 0);
}

// Bit n of a row stands for cluster n. Row 0 is 0x01, so cluster 0 sees itself alone; row 1 is
// 0x03, so cluster 1 sees both.
TEST_F(CmTest, VisibilityRows)
{
    CmTest_Load(MapBuilder_TwoRooms());
    EXPECT_EQ(CM_ClusterVisRow(0)[0], 0x01);
    EXPECT_EQ(CM_ClusterVisRow(1)[0], 0x03);
    // A cluster out of range, below or above, gets row 0. These lines compare pointers, so it must
    // be the very same row and not an equal copy.
    EXPECT_EQ(CM_ClusterVisRow(-1), CM_ClusterVisRow(0));
    EXPECT_EQ(CM_ClusterVisRow(2), CM_ClusterVisRow(0));

    // Without visibility data every cluster sees everything: one row of 32 bytes of 0xFF.
    CmTest_Load(MapBuilder_BoxRoom());
    const uint8_t *row = CM_ClusterVisRow(0);
    ASSERT_NE(row, nullptr);
    for (int i = 0; i < 32; i++)
        EXPECT_EQ(row[i], 0xFF) << i;
    // The cluster number is ignored when there is no visibility data: even 7 gives the same
    // pointer as 0.
    EXPECT_EQ(CM_ClusterVisRow(7), row);

    // Even a map without clusters has a row to read.
    test_map_t unclustered = MapBuilder_BoxRoom();
    // Clusters are counted from the leaves, so setting each to -1 brings the count to zero.
    for (bsp_leaf_t &leaf : unclustered.leafs)
        leaf.cluster = -1;
    CmTest_Load(unclustered);
    EXPECT_EQ(CM_ClusterCount(), 0);
    row = CM_ClusterVisRow(-1);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row[0], 0xFF);
    EXPECT_EQ(row[31], 0xFF);
}

// Pads the map with copies of the world model to stand exactly on the limit: 256 models load, and
// one more is refused.
TEST_F(CmTest, ModelLimit)
{
    test_map_t map = MapBuilder_BoxRoom();
    while (map.models.size() < 256)
        map.models.push_back(map.models[0]);
    CmTest_Load(map);
    EXPECT_EQ(CM_InlineModelCount(), 256);
    map.models.push_back(map.models[0]);
    EXPECT_EQ(CmTest_LoadError(MapBuilder_Write(map)), "MAX_SUBMODELS exceeded");
}

// The lump's length normally includes the closing zero. For a text of 10 characters the length is
// 11; it becomes 10, byte 9 turns into '}' and byte 10 into 'X'. The loader must give the first 9
// characters and '}', adding its own zero. If it trusted the file to hold one, the text would run
// on into the 'X'.
TEST_F(CmTest, EntityTextWithoutItsZeroIsTerminated)
{
    test_map_t map = MapBuilder_BoxRoom();
    std::vector<uint8_t> bytes = MapBuilder_Write(map);
    // The length is the second int of the lump's 8-byte directory entry, hence the extra 4.
    int length = BSP_GetInt(&bytes[8 + 8 * LUMP_ENTITIES + 4]);
    BSP_PutInt(&bytes[8 + 8 * LUMP_ENTITIES + 4], length - 1); // drop the zero from the lump
    bytes[MapBuilder_LumpOffset(bytes, LUMP_ENTITIES) + length - 2] = '}';
    bytes[MapBuilder_LumpOffset(bytes, LUMP_ENTITIES) + length - 1] = 'X'; // outside the lump now
    ASSERT_EQ(CmTest_LoadError(bytes), "");
    EXPECT_EQ(std::string(CM_GetEntityText()), map.entities.substr(0, map.entities.size() - 1) + "}");
}

// Each case spoils one thing of a sound two-room map (or its bytes) and names the refusal.
struct bad_map_case_t
{
    const char *what;
    // Runs before the map is written, for bad contents in a file whose directory still fits them.
    // Empty when the case changes bytes.
    std::function<void(test_map_t *)> spoilMap;
    // Runs on the finished file image, for damage to the header, the directory or the file's size,
    // which the writer would otherwise lay out itself. Empty when the case changes the map.
    std::function<void(std::vector<uint8_t> *)> spoilBytes;
    const char *error;
};

// Rewrites a directory entry and leaves the lump data where it is. The directory starts after 8
// bytes of header, so lump 2 has its offset at byte 24 and its length at byte 28.
static void SetLump(std::vector<uint8_t> *bytes, int lump, int offset, int length)
{
    BSP_PutInt(bytes->data() + 8 + 8 * lump, offset);
    BSP_PutInt(bytes->data() + 12 + 8 * lump, length);
}

TEST_F(CmTest, RefusesBadFiles)
{
    // Many expected texts carry sizes of the two-room map, so a change to that map changes them
    // too. The whole file is 2222 bytes and its last lump ends there: 2212 + 10. Cutting 3 bytes
    // leaves 2219, and the lump no longer fits. Its 10 bytes are 8 of header and two rows of one
    // byte. Counts are one more than the highest index: area 256 means 257 areas.
    const bad_map_case_t cases[] = {
        {"truncated", nullptr, [](auto *b) { b->resize(b->size() - 3); },
         "CM_LoadMap: maps/test.bsp: lump 16 (offset 2212, length 10) lies outside the file (2219 bytes)"},
        {"too short", nullptr, [](auto *b) { b->resize(4); },
         "CM_LoadMap: maps/test.bsp: file of 4 bytes is too short"},
        {"header cut", nullptr, [](auto *b) { b->resize(100); },
         "CM_LoadMap: maps/test.bsp: file is shorter than its header"},
        {"version", nullptr, [](auto *b) { BSP_PutInt(b->data() + 4, 47); },
         "CM_LoadMap: maps/test.bsp has wrong version number (47 should be 46)"},
        {"lump past the end", nullptr, [](auto *b) { SetLump(b, LUMP_PLANES, (int)b->size() - 8, 16); },
         "CM_LoadMap: maps/test.bsp: lump 2 (offset 2214, length 16) lies outside the file (2222 bytes)"},
        {"negative length", nullptr, [](auto *b) { SetLump(b, LUMP_NODES, 200, -36); },
         "CM_LoadMap: maps/test.bsp: lump 3 (offset 200, length -36) lies outside the file (2222 bytes)"},
        {"shader lump size", nullptr, [](auto *b) { SetLump(b, LUMP_SHADERS, 200, 71); },
         "CMod_LoadShaders: funny lump size"},
        {"leaf lump size", nullptr, [](auto *b) { SetLump(b, LUMP_LEAFS, 200, 47); },
         "MOD_LoadBmodel: funny lump size"},
        {"model lump size", nullptr, [](auto *b) { SetLump(b, LUMP_MODELS, 200, 41); },
         "CMod_LoadSubmodels: funny lump size"},
        {"no shaders", [](auto *m) { m->shaders.clear(); }, nullptr, "Map with no shaders"},
        {"no leafs", [](auto *m) { m->leafs.clear(); }, nullptr, "Map with no leafs"},
        {"no planes", nullptr, [](auto *b) { SetLump(b, LUMP_PLANES, 200, 0); }, "Map with no planes"},
        {"no models", [](auto *m) { m->models.clear(); }, nullptr, "Map with no models"},
        {"no nodes", [](auto *m) { m->nodes.clear(); }, nullptr, "Map has no nodes"},
        {"side plane", [](auto *m) { m->brushSides[3].planeNum = 999; }, nullptr,
         "CM_LoadMap: maps/test.bsp: brush side 3 has bad plane number 999"},
        {"side shader", [](auto *m) { m->brushSides[3].shaderNum = 7; }, nullptr,
         "CMod_LoadBrushSides: bad shaderNum: 7"},
        {"brush shader", [](auto *m) { m->brushes[2].shaderNum = -1; }, nullptr,
         "CMod_LoadBrushes: bad shaderNum: -1"},
        {"brush sides past the end", [](auto *m) { m->brushes[9].firstSide = 55; }, nullptr,
         "CM_LoadMap: maps/test.bsp: brush 9 has bad sides 55 + 6"},
        {"brush of three sides", [](auto *m) { m->brushes[0].numSides = 3; }, nullptr,
         "CM_LoadMap: maps/test.bsp: brush 0 has 3 sides, fewer than its six axial ones"},
        {"node plane", [](auto *m) { m->nodes[0].planeNum = -2; }, nullptr,
         "CM_LoadMap: maps/test.bsp: node 0 has a bad plane"},
        {"node leaf", [](auto *m) { m->nodes[0].children[1] = -3; }, nullptr,
         "CM_LoadMap: maps/test.bsp: node 0 has a bad leaf"},
        {"node cycle", [](auto *m) { m->nodes[0].children[0] = 0; }, nullptr,
         "CM_LoadMap: maps/test.bsp: node 0 has a bad child node"},
        {"node shared",
         [](auto *m)
         {
             // Child 1 is a node, while negative children are leaves: -1 is leaf 0 and -2 is leaf
             // 1. The copy made next inherits child 1 and would point at itself, so its first
             // child is then set to leaf 0. What remains wrong is that both children of node 0 are
             // node 1, which is no cycle but no tree either.
             m->nodes[0].children[0] = 1;
             m->nodes.push_back(m->nodes[0]);
             m->nodes[1].children[0] = -1;
             m->nodes.push_back(m->nodes[1]);
             m->nodes[0].children[1] = 1; // node 1 named twice
         },
         nullptr, "CM_LoadMap: maps/test.bsp: node 0 has a bad child node"},
        {"leaf brushes past the end", [](auto *m) { m->leafs[1].numLeafBrushes = 9; }, nullptr,
         "CM_LoadMap: maps/test.bsp: leaf 1 has bad leaf brushes 8 + 9"},
        {"leaf brush index", [](auto *m) { m->leafBrushes[4] = 10; }, nullptr,
         "CM_LoadMap: maps/test.bsp: leaf brush 4 names bad brush 10"},
        {"leaf surfaces", [](auto *m) { m->leafs[0].numLeafSurfaces = 1; }, nullptr,
         "CM_LoadMap: maps/test.bsp: leaf 0 has bad leaf surfaces 0 + 1"},
        {"leaf surface index",
         [](auto *m)
         {
             // The new entry makes the leaf's range 0 + 1 valid, so loading gets past the check of
             // the case before and fails on the surface number itself, as the map has no draw
             // surfaces.
             m->leafSurfaces.push_back(0);
             m->leafs[0].numLeafSurfaces = 1;
         },
         nullptr, "CM_LoadMap: maps/test.bsp: leaf surface 0 names bad surface 0"},
        {"model brushes", [](auto *m) { m->models[1].numBrushes = 2; }, nullptr,
         "CM_LoadMap: maps/test.bsp: model 1 has bad brushes 9 + 2"},
        {"model surfaces", [](auto *m) { m->models[1].firstSurface = -1; }, nullptr,
         "CM_LoadMap: maps/test.bsp: model 1 has bad surfaces -1 + 0"},
        {"vis rows missing", [](auto *m) { m->visibility.pop_back(); }, nullptr,
         "CM_LoadMap: maps/test.bsp: bad visibility: 2 clusters of 1 bytes in 9 bytes"},
        {"vis count lies", [](auto *m) { BSP_PutInt(&m->visibility[0], 1000); }, nullptr,
         "CM_LoadMap: maps/test.bsp: bad visibility: 1000 clusters of 1 bytes in 10 bytes"},
        {"vis row too narrow", [](auto *m) { m->leafs[1].cluster = 9; }, nullptr,
         "CM_LoadMap: maps/test.bsp: bad visibility: 2 clusters of 1 bytes in 10 bytes"},
        {"vis lump cut", [](auto *m) { m->visibility.resize(5); }, nullptr,
         "CM_LoadMap: maps/test.bsp: visibility lump of 5 bytes"},
        {"too many areas", [](auto *m) { m->leafs[1].area = 256; }, nullptr,
         "CM_LoadMap: maps/test.bsp: 257 areas, more than the 256 that area masks hold"},
        {"patch too big", [](auto *m) { MapBuilder_AddPatch(m, 33, 32, 0); }, nullptr,
         "ParseMesh: MAX_PATCH_VERTS"},
        {"patch vertices",
         [](auto *m)
         {
             // A 3 x 3 patch needs 9 vertices; taking one away leaves 8, so the range 0 + 9 runs
             // past the end.
             MapBuilder_AddPatch(m, 3, 3, 0);
             m->drawVerts.pop_back();
         },
         nullptr, "CM_LoadMap: maps/test.bsp: patch 0 has bad vertices 0 + 9"},
        {"patch size", [](auto *m) { MapBuilder_AddPatch(m, 3, 3, 0), m->drawSurfaces[0].patchWidth = -3; },
         nullptr, "CM_LoadMap: maps/test.bsp: patch 0 has bad size -3 x 3"},
    };
    for (const bad_map_case_t &c : cases)
    {
        // A fresh map for each case keeps one case's damage out of the next.
        test_map_t map = MapBuilder_TwoRooms();
        if (c.spoilMap)
            c.spoilMap(&map);
        // Writing has to stand between the two steps: map changes must reach the file, and byte
        // changes need a file to work on.
        std::vector<uint8_t> bytes = MapBuilder_Write(map);
        if (c.spoilBytes)
            c.spoilBytes(&bytes);
        EXPECT_EQ(CmTest_LoadError(bytes), c.error) << c.what;
        // A refused file leaves no map behind.
        EXPECT_EQ(CM_InlineModelCount(), 0) << c.what;
        // With no map loaded, a leaf lookup answers 0 instead of walking a tree that is not there.
        EXPECT_EQ(CM_LeafAtPoint(vec3_origin), 0) << c.what;
    }
}

// Tries the depth limit from both sides: the first strip is as deep as a tree may be, and one step
// more is refused.
TEST_F(CmTest, TreeDepthIsBounded)
{
    CmTest_Load(MapBuilder_Strip(4096 + 1));
    // Each step of the strip is 64 units long, so x = 262144 + 10 lies 10 units into leaf 4096,
    // and the lookup has to go all the way down the chain.
    vec3_t far = {64.0f * 4096 + 10, 0, 0};
    EXPECT_EQ(CM_LeafAtPoint(far), 4096);
    EXPECT_EQ(CmTest_LoadError(MapBuilder_Write(MapBuilder_Strip(4096 + 2))),
              "CM_LoadMap: maps/test.bsp: node 4095 has too deep a tree");
}

// Loading through the file system: checksums, the client reusing the server's map, misses.
class CmFileTest : public FsTest
{
  protected:
    // This fixture derives from FsTest and not from CmTest, so it has to bring up the collision
    // model itself.
    void SetUp() override
    {
        FsTest::SetUp();
        CmTest_BringUp();
        Start();
    }
    void TearDown() override
    {
        // The map is dropped before the base fixture is taken down, in the reverse order of SetUp,
        // and so none is left for the next test to reuse.
        CM_DiscardMap();
        FsTest::TearDown();
    }
};

TEST_F(CmFileTest, ChecksumAndClientReuse)
{
    std::vector<uint8_t> bytes = MapBuilder_Write(MapBuilder_TwoRooms());
    Put("base/kr3gv4/maps/two.bsp", std::string(bytes.begin(), bytes.end()));
    // The checksum covers the whole file as stored, not the loaded data.
    int expected = (int)Com_BlockChecksum(bytes.data(), (int)bytes.size());

    int checksum = 0;
    {
        print_capture_t quiet;
        CM_LoadMap("maps/two.bsp", false, &checksum);
    }
    EXPECT_EQ(checksum, expected);
    EXPECT_EQ(CM_InlineModelCount(), 2);

    // The client load of the server's map reads nothing: the file may be gone.
    std::filesystem::remove(root / "base/kr3gv4/maps/two.bsp");
    // Cleared so that the match below proves the reusing load hands out the checksum again, and is
    // not just the value left by the first load.
    checksum = 0;
    {
        print_capture_t quiet;
        CM_LoadMap("maps/two.bsp", true, &checksum);
    }
    EXPECT_EQ(checksum, expected);
    EXPECT_EQ(CM_InlineModelCount(), 2);

    print_capture_t quiet;
    // The same name with the client flag off is not reused: it goes back to the file, which is
    // gone by now.
    EXPECT_EQ(CoreTest_ErrorText(ERR_DROP, [&] { CM_LoadMap("maps/two.bsp", false, &checksum); }),
              "Couldn't load maps/two.bsp");
    // An empty name and a null one get the same refusal, before any file is looked for.
    EXPECT_EQ(CoreTest_ErrorText(ERR_DROP, [&] { CM_LoadMap("", false, &checksum); }),
              "CM_LoadMap: NULL name");
    EXPECT_EQ(CoreTest_ErrorText(ERR_DROP, [&] { CM_LoadMap(nullptr, false, &checksum); }),
              "CM_LoadMap: NULL name");
}

// The counterpart of the reuse above: a map loaded first by the client leaves the loaded name
// empty, so a second client load finds nothing to match.
TEST_F(CmFileTest, ClientLoadsAreNotKept)
{
    std::vector<uint8_t> bytes = MapBuilder_Write(MapBuilder_BoxRoom());
    Put("base/kr3gv4/maps/room.bsp", std::string(bytes.begin(), bytes.end()));
    print_capture_t quiet;
    int checksum = 0;
    CM_LoadMap("maps/room.bsp", true, &checksum);
    EXPECT_STREQ(CM_LoadedMapName(), "");
    // Removing the file makes the difference visible: a reused map would load without it, while a
    // fresh read must fail.
    std::filesystem::remove(root / "base/kr3gv4/maps/room.bsp");
    EXPECT_EQ(CoreTest_ErrorText(ERR_DROP, [&] { CM_LoadMap("maps/room.bsp", true, &checksum); }),
              "Couldn't load maps/room.bsp");
}
