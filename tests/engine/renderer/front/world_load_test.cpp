// The world loader: a map's lumps into the renderer's world, the refusal of bad files, the
// entity text's settings and tokens, the light grid, oversized faces, patch sizes and fogs.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>

#include "tests/engine/renderer/front/world_test_env.h"
#include "tests/engine/support/map_builder.h"
#include "tests/sample_compile.h"

#include "common/bsp_format.h"
#include "engine/core/cvar.h"
#include "engine/renderer/back/back_state.h"
#include "engine/renderer/front/images.h"
#include "engine/renderer/front/render_globals.h"
#include "engine/renderer/front/shaders.h"
#include "engine/renderer/front/models.h"
#include "engine/renderer/front/world.h"

using ::testing::HasSubstr;
using ::testing::Not;

namespace
{

// Patches only the length field of one directory entry: 8 bytes of header, then 8 bytes per lump
// with the length in the second four. For lump 2 that is byte 8 + 16 + 4 = 28. The lump's data and
// the file's size stay as they were, so the loader sees a length that disagrees with them.
void SetLumpLength(std::vector<uint8_t> *file, int lump, int length)
{
    BSP_PutInt(file->data() + 8 + lump * 8 + 4, length);
}

TEST_F(RendererWorldTest, LoadsTheTwoBoxes)
{
    Cvar_ForceSet("developer", "1");
    Cvar_ForceSet("r_mapOverBrightBits", "1");
    test_bsp_t bsp = WorldTest_TwoBoxes();
    PutMap(TestBSP_WriteXBSP(&bsp));
    std::string printed;
    // Load gives back the error text, empty on success. The check must stop the test here, since
    // the lines below read through r_world.
    ASSERT_EQ(Load(&printed), "");
    ASSERT_EQ(r_world, &r_worldData);
    EXPECT_STREQ(r_world->baseName, "test");
    EXPECT_THAT(printed, HasSubstr("...loaded 12 faces, 0 meshes, 0 trisurfs, 0 flares\n"));
    EXPECT_THAT(printed, Not(HasSubstr("light grid mismatch")));

    // Side 0 of the first box faces -x through x = -64.
    ASSERT_EQ(r_world->numSurfaces, 12);
    ASSERT_EQ(*r_world->surfaces[0].data, ST_FACE);
    const world_face_t *face = (const world_face_t *)r_world->surfaces[0].data;
    EXPECT_EQ(face->numPoints, 4);
    EXPECT_EQ(face->numIndices, 6);
    // The outward normal of this side is (-1, 0, 0), so the distance is -1 * -64 = 64. A negative
    // axis does not count as axial, hence type 3, and bit 0 of the sign bits marks the negative x.
    EXPECT_EQ(face->plane.normal[0], -1);
    EXPECT_FLOAT_EQ(face->plane.dist, 64);
    EXPECT_EQ(face->plane.type, 3);
    EXPECT_EQ(face->plane.signbits, 1);
    // One lightmap: the 1024 atlas with 8 tiles a row, lightmap 0 in tile 0.
    EXPECT_EQ(r_worldGlobals.atlasSize, 1024);
    EXPECT_EQ(r_worldLightmapCount, 1);
    ASSERT_NE(r_worldLightmap, nullptr);
    EXPECT_STREQ(r_worldLightmap->name, "*fatmap");
    // Floats 5 and 6 of a point are its lightmap coordinates. The atlas holds 8 tiles a side, so
    // 0.25 within the lightmap becomes 0.25 / 8 = 0.03125; tile 0 adds no offset.
    EXPECT_FLOAT_EQ(R_FacePoint(face, 0)[5], 0.25f / 8);
    EXPECT_FLOAT_EQ(R_FacePoint(face, 0)[6], 0.5f / 8);
    // Colours (0, 10, 20, 30) shifted by the map's overbright bits above those in use.
    int shift = 1 - r_images.overbrightBits;
    // A negative count would make the shifts below undefined, so the test stops here first.
    ASSERT_GE(shift, 0);
    uint8_t color[4];
    // The colour is four bytes packed into the eighth float's place, so it is copied out as bytes
    // and not read as a number. Point 1 has green 11, which becomes 22 when the shift is 1, while
    // alpha stays 31 because it is not light.
    memcpy(color, R_FacePoint(face, 1) + 7, 4);
    EXPECT_EQ(color[1], 11 << shift);
    EXPECT_EQ(color[3], 31);

    // Decision nodes and leaves share one array, decision nodes first. With one decision node,
    // leaf 0 is nodes[1] and leaf 1 is nodes[2].
    ASSERT_EQ(r_world->numNodes, 3);
    EXPECT_EQ(r_world->numDecisionNodes, 1);
    EXPECT_EQ(r_world->nodes[0].parent, nullptr);
    EXPECT_EQ(r_world->nodes[2].parent, &r_world->nodes[0]);
    EXPECT_EQ(r_world->nodes[0].children[1], &r_world->nodes[2]);
    EXPECT_EQ(r_world->nodes[1].numMarkSurfaces, 12);
    EXPECT_EQ(r_world->nodes[1].firstMarkSurface[3], &r_world->surfaces[3]);

    // The fog box 0..32 seen through its +z side: the plane turned to point out of the fog.
    ASSERT_EQ(r_world->numFogs, 2);
    const world_fog_t *fog = &r_world->fogs[1];
    EXPECT_EQ(fog->bounds[0][2], 0);
    EXPECT_EQ(fog->bounds[1][0], 32);
    EXPECT_TRUE(fog->hasSurface);
    // The side's own plane is (0, 0, 1) at distance 32; both parts are negated together, which
    // keeps it the same plane facing the other way.
    EXPECT_EQ(fog->surface[2], -1);
    EXPECT_EQ(fog->surface[3], -32);
    EXPECT_FLOAT_EQ(fog->tcScale, 1.0f / 8);

    EXPECT_EQ(r_world->numClusters, 1);
    EXPECT_EQ(r_world->clusterBytes, 1);
    EXPECT_EQ(r_world->vis[0], 1);
    // The row used when there is no visibility to go by is all ones, and it reaches at least 64
    // bytes even though a cluster row here is a single byte.
    EXPECT_EQ(r_world->novis[63], 0xFF);
    ASSERT_EQ(r_world->numBModels, 1);
    EXPECT_EQ(r_world->bmodels[0].numSurfaces, 12);
    int worldHandle = api->RegisterModel("*0"); // brush models are found by name
    const model_def_t *worldModel = R_ModelForHandle(worldHandle);
    EXPECT_EQ(worldModel->type, MOD_BRUSH);
    // The model points into the world's own array and holds no copy, so the handle depends on the
    // loaded world.
    EXPECT_EQ(worldModel->brushModel, &r_world->bmodels[0]);
    float mins[3], maxs[3];
    api->ModelBounds(worldHandle, mins, maxs);
    EXPECT_EQ(mins[0], r_world->bmodels[0].bounds[0][0]);
    EXPECT_EQ(maxs[2], r_world->bmodels[0].bounds[1][2]);
    EXPECT_NE(r_world->lightGridData, nullptr);
    // With the default cell of 64 units the x points are -64, 0 and 64, which makes three; the
    // tall 128 unit cell leaves one layer in z. Three by three by one gives 9 points.
    EXPECT_EQ(r_world->lightGridBounds[0], 3);
    EXPECT_EQ(r_world->lightGridBounds[2], 1);
    EXPECT_EQ(r_world->lightGridOrigin[0], -64);
    EXPECT_EQ(gl_state.currentTextures[0], 0); // bindings are forgotten after the upload

    // A map loads once per renderer lifetime.
    EXPECT_EQ(Load(), "ERROR: attempted to redundantly load world map\n");
}

TEST_F(RendererWorldTest, CollisionBuilderMapsLoadWithTheRendererLumps)
{
    // The collision model's two rooms, with a fog seen from no side and one lightmap.
    test_map_t map = MapBuilder_TwoRooms();
    bsp_fog_t fog = {};
    snprintf(fog.shader, sizeof(fog.shader), "%s", "textures/fog/thin");
    fog.brushNum = 0;
    // A visible side of -1 is legal and means the fog has no bounding plane to draw against, so
    // only hasSurface changes and the fog itself still loads.
    fog.visibleSide = -1;
    map.fogs.push_back(fog);
    // Exactly one page of bytes; the loader's lightmap count of 1 below follows from this size.
    map.lightmaps.assign(LIGHTMAP_BYTES, 77);
    PutMap(MapBuilder_Write(map));
    ASSERT_EQ(Load(), "");
    EXPECT_EQ(r_world->numClusters, 2);
    // One bit per cluster rounded up to whole bytes: two clusters still fit in one.
    EXPECT_EQ(r_world->clusterBytes, 1);
    ASSERT_EQ(r_world->numFogs, 2);
    EXPECT_FALSE(r_world->fogs[1].hasSurface);
    EXPECT_EQ(r_worldLightmapCount, 1);
    EXPECT_EQ(r_world->numBModels, 2);
    EXPECT_EQ(r_world->lightGridData, nullptr); // no grid lump
}

TEST_F(RendererWorldTest, EntityTokensRewindAtTheEnd)
{
    test_bsp_t bsp = WorldTest_TwoBoxes();
    PutMap(TestBSP_WriteXBSP(&bsp));
    // Room for seven characters and the terminator, small on purpose so that "two boxes" comes
    // back cut.
    char token[8];
    EXPECT_FALSE(api->GetEntityToken(token, sizeof(token))); // no world yet
    ASSERT_EQ(Load(), "");
    std::vector<std::string> tokens;
    // The call that returns false and ends this loop also puts the read position back at the
    // start, which is why the next call further down yields the first brace again.
    while (api->GetEntityToken(token, sizeof(token)))
        tokens.push_back(token);
    // Two entities with two key and value pairs each: 2 * (1 + 4 + 1) = 12 tokens.
    ASSERT_EQ(tokens.size(), 12u);
    EXPECT_EQ(tokens[0], "{");
    EXPECT_EQ(tokens[2], "two box"); // cut to the buffer
    EXPECT_EQ(tokens[11], "}");
    ASSERT_TRUE(api->GetEntityToken(token, sizeof(token)));
    EXPECT_STREQ(token, "{");

    // The n-th entity of a class with a key: counted from 0, class and key as prefixes.
    char value[16];
    EXPECT_TRUE(R_FindEntityKeyByClass("light", "origin", value, sizeof(value), 0));
    EXPECT_STREQ(value, "16 16 48");
    EXPECT_TRUE(R_FindEntityKeyByClass("world", "message", value, sizeof(value), 0));
    EXPECT_STREQ(value, "two boxes");
    // Index 1 asks for a second light, and the map has only one.
    EXPECT_FALSE(R_FindEntityKeyByClass("light", "origin", value, sizeof(value), 1));
    // The key is compared with case, so a capital letter is enough to miss.
    EXPECT_FALSE(R_FindEntityKeyByClass("light", "Origin", value, sizeof(value), 0));
}

// One way to spoil the map and the error expected from it. The first edit changes the map's
// structures before they are written, the second the finished bytes; either may be null. An empty
// error means the load must succeed, as it does for the changed magic.
struct bad_world_case_t
{
    const char *name;
    std::function<void(test_bsp_t *)> edit;
    std::function<void(std::vector<uint8_t> *)> editFile;
    std::string error; // the whole text, or its start where the rest holds the file's sizes
};

TEST_F(RendererWorldTest, RefusesBadFiles)
{
    const std::string map = "LoadMap: maps/test.bsp: ";
    // Most values sit just past a limit of the two-box map. It has 12 surfaces, so 12 is the first
    // bad index and 13 the first bad count. For the visibility rows, 8 bytes of header and two
    // one-byte rows need 10 bytes where 9 are given, and cluster 8 needs a ninth bit that a
    // one-byte row lacks.
    const bad_world_case_t cases[] = {
        {"version", nullptr, [](auto *f) { BSP_PutInt(f->data() + 4, 47); },
         "RE_LoadWorldMap: maps/test.bsp has wrong version number (47 should be 46)"},
        {"magic", nullptr, [](auto *f) { memcpy(f->data(), "ABCD", 4); }, ""},
        {"short file", nullptr, [](auto *f) { f->resize(6); }, map + "file of 6 bytes is too short"},
        {"lump outside", nullptr, [](auto *f) { SetLumpLength(f, LUMP_PLANES, 1 << 20); }, map + "lump 2"},
        {"funny lump", nullptr, [](auto *f) { SetLumpLength(f, LUMP_SHADERS, 71); },
         "LoadMap: funny lump size in maps/test.bsp"},
        {"node plane", [](auto *b) { b->nodes[0].planeNum = 99; }, nullptr, map + "node 0 has a bad plane"},
        {"node cycle", [](auto *b) { b->nodes[0].children[0] = 0; }, nullptr,
         map + "node 0 has a bad child node"},
        {"node leaf", [](auto *b) { b->nodes[0].children[1] = -5; }, nullptr, map + "node 0 has a bad leaf"},
        {"leaf area", [](auto *b) { b->leafs[1].area = 256; }, nullptr,
         map + "257 areas, more than the 256 that area masks hold"},
        {"leaf surfaces", [](auto *b) { b->leafs[0].numLeafSurfaces = 13; }, nullptr,
         map + "leaf 0 has bad leaf surfaces 0 + 13"},
        {"mark surface", [](auto *b) { b->leafSurfaces[3] = 12; }, nullptr,
         map + "mark surface 3 names bad surface 12"},
        {"model surfaces", [](auto *b) { b->models[0].numSurfaces = 13; }, nullptr,
         map + "model 0 has bad surfaces 0 + 13"},
        {"no models", [](auto *b) { b->models.clear(); }, nullptr, map + "no models"},
        {"surface vertices", [](auto *b) { b->drawSurfaces[2].firstVert = 46; }, nullptr,
         map + "surface 2 has bad vertices 46 + 4"},
        {"surface indexes", [](auto *b) { b->drawSurfaces[2].numIndexes = 80; }, nullptr,
         map + "surface 2 has bad indexes 12 + 80"},
        {"face index", [](auto *b) { b->drawIndexes[0] = 4; }, nullptr, map + "surface 0 has bad index 4"},
        {"surface fog", [](auto *b) { b->drawSurfaces[0].fogNum = 1; }, nullptr,
         map + "surface 0 has bad fog 1"},
        {"shader", [](auto *b) { b->drawSurfaces[1].shaderNum = 9; }, nullptr,
         "ShaderForShaderNum: bad num 9"},
        {"soup index",
         [](auto *b)
         {
             // The same map as a triangle soup goes through another index check, with its own
             // message. The surface has 4 vertices, so index 7 is outside them.
             b->drawSurfaces[0].surfaceType = MST_TRIANGLE_SOUP;
             b->drawIndexes[0] = 7;
         },
         nullptr, "Bad index in triangle surface"},
        {"surface type", [](auto *b) { b->drawSurfaces[0].surfaceType = 9; }, nullptr, "Bad surfaceType"},
        {"fog brush", [](auto *b) { b->fogs[0].brushNum = 2; }, nullptr, "fog brushNumber out of range"},
        {"fog sides", [](auto *b) { b->brushes[1].firstSide = 8; }, nullptr,
         "fog brush sideNumber out of range"},
        {"fog visible side", [](auto *b) { b->fogs[0].visibleSide = 6; }, nullptr,
         map + "fog 0 has bad visible side 6"},
        {"fog side plane", [](auto *b) { b->brushSides[7].planeNum = 99; }, nullptr,
         map + "brush side 7 has bad plane number 99"},
        {"vis rows", [](auto *b) { b->visBytes = {2, 0, 0, 0, 1, 0, 0, 0, 1}; }, nullptr,
         map + "bad visibility: 2 clusters of 1 bytes in 9 bytes"},
        {"cluster past the rows", [](auto *b) { b->leafs[0].cluster = 8; }, nullptr,
         map + "bad visibility: 1 clusters of 1 bytes in 9 bytes"},
    };
    for (const bad_world_case_t &c : cases)
    {
        // Built anew for each case, so one case's damage cannot cause the next one's error.
        test_bsp_t bsp = WorldTest_TwoBoxes();
        // Calling an empty std::function throws, so both edits are tested before use.
        if (c.edit)
            c.edit(&bsp);
        std::vector<uint8_t> file = TestBSP_WriteXBSP(&bsp);
        if (c.editFile)
            c.editFile(&file);
        PutMap(file);
        // A second load in the same renderer is refused, and the magic case does load, so the
        // world has to be cleared before each try.
        R_ClearWorld();
        std::string error = Load();
        // Compares only the start of the message when an error is expected. When none is, the
        // whole text is taken: a prefix of length 0 would match any error and the case could not
        // fail.
        EXPECT_EQ(error.substr(0, c.error.empty() ? std::string::npos : c.error.size()), c.error)
            << c.name << ": " << error;
        // A refused file must leave r_world null, so that nobody can draw a half-loaded world.
        EXPECT_EQ(r_world, c.error.empty() ? &r_worldData : nullptr) << c.name;
    }
}

TEST_F(RendererWorldTest, EntityBlockSettings)
{
    struct
    {
        const char *text;
        float grid[3];
        // Red, green, blue and density, in the order of the cvar names below.
        float fog[4];
        // Null where the load must print no remap warning.
        const char *warning;
    } cases[] = {
        // A remap without ';' ends the block: the grid size after it is not read.
        {"{\n\"remapshader\" \"a\"\n\"gridsize\" \"32 32 32\"\n}\n",
         {64, 64, 128},
         {0.25f, 0.25f, 0.25f, 0},
         "WARNING: no semi colon in shaderremap 'a'\n"},
        {"{\n\"vertexremapshader\" \"b\"\n}\n",
         {64, 64, 128},
         {0.25f, 0.25f, 0.25f, 0},
         "WARNING: no semi colon in vertexshaderremap 'b'\n"},
        {"{\n\"GRIDSIZE\" \"32 32 64\"\n}\n", {32, 32, 64}, {0.25f, 0.25f, 0.25f, 0}, nullptr},
        // The remap keys are prefixes compared with case.
        {"{\n\"RemapShader\" \"a\"\n\"gridsize\" \"16 16 16\"\n}\n",
         {16, 16, 16},
         {0.25f, 0.25f, 0.25f, 0},
         nullptr},
        {"{\n\"remapshader\" \"a;b\"\n\"globalfog\" \"0.5 0.1 0.2 0.01\"\n}\n",
         {64, 64, 128},
         {0.5f, 0.1f, 0.2f, 0.01f},
         nullptr},
    };
    for (const auto &c : cases)
    {
        test_bsp_t bsp = WorldTest_TwoBoxes();
        bsp.entities = c.text;
        PutMap(TestBSP_WriteXBSP(&bsp));
        R_ClearWorld();
        std::string printed;
        ASSERT_EQ(Load(&printed), "") << c.text;
        for (int i = 0; i < 3; i++)
            EXPECT_EQ(r_world->lightGridSize[i], c.grid[i]) << c.text;
        const char *names[4] = {"r_fog_r", "r_fog_g", "r_fog_b", "r_fogdensity"};
        for (int i = 0; i < 4; i++)
        {
            EXPECT_FLOAT_EQ(Cvar_FindRecord(names[i])->value, c.fog[i]) << c.text;
            // The map's fog becomes the cvar's default as well as its value, so resetting the cvar
            // returns to the map's setting.
            EXPECT_FLOAT_EQ(std::stof(Cvar_FindRecord(names[i])->defaultString), c.fog[i]) << c.text;
        }
        // With no warning expected, the search is for "semi colon", a phrase both warnings
        // contain, and it must not be found.
        EXPECT_EQ(printed.find(c.warning ? c.warning : "semi colon") != std::string::npos,
                  c.warning != nullptr)
            << c.text;
    }
}

TEST_F(RendererWorldTest, LightGridOneByteShortIsDropped)
{
    test_bsp_t bsp = WorldTest_TwoBoxes();
    std::vector<uint8_t> file = TestBSP_WriteXBSP(&bsp);
    // The grid has 3 * 3 * 1 = 9 points of 8 bytes, so 72 bytes are needed and 71 are declared.
    SetLumpLength(&file, LUMP_LIGHTGRID, 9 * 8 - 1);
    PutMap(file);
    std::string printed;
    // A light grid of the wrong size costs the map its grid, not the load: it ends in a warning
    // and a null pointer.
    ASSERT_EQ(Load(&printed), "");
    EXPECT_THAT(printed, HasSubstr("WARNING: light grid mismatch\n"));
    EXPECT_EQ(r_world->lightGridData, nullptr);
}

TEST_F(RendererWorldTest, ColorShiftBothWays)
{
    struct
    {
        const char *mapBits;
        int inUse;
        // The shift is the map's bits minus those in use. In the second case it is 2, so 100, 50,
        // 10 become 400, 200, 40; scaling by 255 / 400 brings them to 255, 127, 25 and keeps the
        // hue. In the last it is -1, and 11 halves to 5. The fourth byte is alpha and passes
        // through unchanged.
        uint8_t in[4], out[4];
    } cases[] = {
        {"2", 0, {10, 20, 30, 7}, {40, 80, 120, 7}},
        {"2", 0, {100, 50, 10, 1}, {255, 127, 25, 1}}, // scaled down by the brightest
        {"1", 1, {100, 50, 11, 2}, {100, 50, 11, 2}},
        {"0", 1, {100, 50, 11, 3}, {50, 25, 5, 3}}, // a darker map shifts right
    };
    // This is shared renderer state that other tests read, so it is put back at the end. The loop
    // uses only EXPECT checks, which do not return early and skip that.
    int saved = r_images.overbrightBits;
    for (const auto &c : cases)
    {
        Cvar_ForceSet("r_mapOverBrightBits", c.mapBits);
        r_images.overbrightBits = c.inUse;
        uint8_t out[4];
        R_ColorShiftLightingBytes(c.in, out);
        EXPECT_EQ(std::vector<uint8_t>(out, out + 4), std::vector<uint8_t>(c.out, c.out + 4)) << c.mapBits;
    }
    r_images.overbrightBits = saved;
}

// A planar surface of count vertices fanned from vertex 0, appended to the map.
int AddFan(test_bsp_t *bsp, int count)
{
    bsp_draw_surface_t s = {};
    s.surfaceType = MST_PLANAR;
    // The zeroed struct would otherwise name fog 0, which is a real fog in this map.
    s.fogNum = -1;
    // Both starts are taken before anything is appended, so they point at the fan's own first
    // vertex and first index.
    s.firstVert = (int)bsp->drawVerts.size();
    s.numVerts = count;
    s.firstIndex = (int)bsp->drawIndexes.size();
    // The third lightmap vector is the face's normal; the fan lies flat in z = 0 and faces up.
    s.lightmapVecs[2][2] = 1;
    for (int i = 0; i < count; i++)
    {
        bsp_draw_vert_t v = {};
        v.xyz[0] = cosf(i * 0.1f) * 32;
        v.xyz[1] = sinf(i * 0.1f) * 32;
        bsp->drawVerts.push_back(v);
    }
    // A fan of count points has count - 2 triangles, so 65 points give 63. The indexes count from
    // the surface's first vertex, not from the start of the map's list.
    for (int i = 1; i + 1 < count; i++)
        bsp->drawIndexes.insert(bsp->drawIndexes.end(), {0, i, i + 1});
    s.numIndexes = (int)bsp->drawIndexes.size() - s.firstIndex;
    bsp->drawSurfaces.push_back(s);
    return (int)bsp->drawSurfaces.size() - 1;
}

TEST_F(RendererWorldTest, FaceOverSixtyFourPointsKeepsWholeTriangles)
{
    test_bsp_t bsp = WorldTest_TwoBoxes();
    int fan = AddFan(&bsp, 65);
    PutMap(TestBSP_WriteXBSP(&bsp));
    std::string printed;
    ASSERT_EQ(Load(&printed), "");
    EXPECT_THAT(printed, HasSubstr("WARNING: MAX_FACE_POINTS exceeded: 65\n"));
    const world_surface_t *surf = &r_world->surfaces[fan];
    // The oversized face is still drawn, but with the default shader.
    EXPECT_EQ(surf->shader, r_shaders.defaultShader);
    const world_face_t *face = (const world_face_t *)surf->data;
    EXPECT_EQ(face->numPoints, 64);
    EXPECT_EQ(face->numIndices, 62 * 3); // the triangle through point 64 is dropped
    // Every index that remains must name one of the 64 points kept, or drawing would read past
    // them.
    const int32_t *indexes = R_FaceIndexes(face);
    for (int i = 0; i < face->numIndices; i++)
        EXPECT_LT(indexes[i], 64);
}

TEST_F(RendererWorldTest, PatchSizesOutsideTheMeshLimitsAreSkipped)
{
    struct
    {
        int width, height;
        bool nodraw;
        int tag;
        // Whether the loader complains about the size. A patch whose shader is not drawn is
        // skipped without a word, even at a usable size.
        bool warned;
    } cases[] = {
        {3, 3, false, ST_GRID, false}, {5, 3, false, ST_GRID, false}, {4, 3, false, ST_SKIP, true},
        {67, 3, false, ST_SKIP, true}, {3, 1, false, ST_SKIP, true},  {33, 33, false, ST_SKIP, true},
        {3, 3, true, ST_SKIP, false},
    };
    for (const auto &c : cases)
    {
        test_bsp_t bsp = WorldTest_TwoBoxes();
        // 0x80 is the surface flag that marks the shader as not drawn.
        int shader = TestBSP_AddShader(&bsp, "textures/curve", c.nodraw ? 0x80 : 0, 1);
        bsp_draw_surface_t s = {};
        s.surfaceType = MST_PATCH;
        s.shaderNum = shader;
        s.fogNum = -1;
        s.firstVert = (int)bsp.drawVerts.size();
        s.numVerts = c.width * c.height;
        s.patchWidth = c.width;
        s.patchHeight = c.height;
        for (int i = 0; i < s.numVerts; i++)
        {
            bsp_draw_vert_t v = {};
            v.xyz[0] = 8.0f * (i % c.width);
            v.xyz[1] = 8.0f * (i / c.width);
            // Lifts the odd columns, so a row of three runs 0, 16, 0 and the patch really bends.
            v.xyz[2] = (i % c.width) & 1 ? 16.0f : 0.0f;
            bsp.drawVerts.push_back(v);
        }
        bsp.drawSurfaces.push_back(s);
        PutMap(TestBSP_WriteXBSP(&bsp));
        R_ClearWorld();
        std::string printed;
        ASSERT_EQ(Load(&printed), "") << c.width << "x" << c.height;
        // The two boxes own surfaces 0 to 11, so the patch is number 12. A skipped surface still
        // has data with a tag to read, and so the later surfaces keep their numbers.
        EXPECT_EQ(*r_world->surfaces[12].data, c.tag) << c.width << "x" << c.height;
        EXPECT_EQ(printed.find("unusable size") != std::string::npos, c.warned) << c.width << "x" << c.height;
    }
}

TEST_F(RendererWorldTest, FogsPastTheKeysFiveBitsDrawUnfogged)
{
    test_bsp_t bsp = WorldTest_TwoBoxes();
    // Copies of the first fog, so each has a valid brush and shader and only their number is
    // unusual.
    bsp.fogs.resize(32, bsp.fogs[0]);
    bsp.drawSurfaces[0].fogNum = 31;
    bsp.drawSurfaces[1].fogNum = 30;
    PutMap(TestBSP_WriteXBSP(&bsp));
    std::string printed;
    ASSERT_EQ(Load(&printed), "");
    EXPECT_THAT(printed, HasSubstr("WARNING: 32 fogs, more than the 31"));
    EXPECT_EQ(r_world->numFogs, 33);
    // Five bits hold 0 to 31, and 0 means no fog. Map fog 31 would be world fog 32, which does not
    // fit, so the surface falls back to 0; map fog 30 becomes 31, the last that fits. All 32 fogs
    // are loaded all the same.
    EXPECT_EQ(r_world->surfaces[0].fogIndex, 0);
    EXPECT_EQ(r_world->surfaces[1].fogIndex, 31);
}

TEST_F(RendererWorldTest, CompiledSampleLoadsWithItsPlayerStart)
{
    sample_compile_t run = CompileSampleMap("sample");
    ASSERT_EQ(run.exitCode, 0) << run.output;
    std::ifstream in(run.bspPath, std::ios::binary);
    // The empty braces make the end-of-stream iterator, and the extra parentheses keep the line
    // from being read as a function declaration.
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    // A stream that failed to open reads as empty without an error, so a missing file is caught
    // here.
    ASSERT_FALSE(bytes.empty());
    PutMap(bytes);
    ASSERT_EQ(Load(), "");
    EXPECT_GT(r_world->numSurfaces, 0);
    EXPECT_GT(r_world->numDecisionNodes, 0);
    // Large enough for whole class names; a cut token would fail the exact comparison below.
    char token[1024];
    bool found = false;
    while (api->GetEntityToken(token, sizeof(token)))
        found = found || !strcmp(token, "info_player_start") || !strcmp(token, "info_player_deathmatch");
    EXPECT_TRUE(found);
}

} // namespace
