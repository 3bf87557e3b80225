// Fog volumes: fog records of a compiled room, faces split at a fog brush, the fog of a box, the fog limit.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "compiler/bsp/brushes.h"
#include "compiler/bsp/bsp_main.h"
#include "compiler/bsp/draw_surfaces.h"
#include "compiler/bsp/fog.h"
#include "compiler/core/bsp_file.h"
#include "compiler/core/entities.h"
#include "compiler/core/output.h"
#include "compiler/core/shaders.h"
#include "tests/compiler/bsp/compile_fixture.h"
#include "tests/compiler/bsp/map_fixture.h"

namespace
{

// Fog volume x and y -64..64, z -32..64: it crosses the floor (z 0) inside the room.
constexpr float FOG_LO = -64, FOG_HI = 64;

// Compiles the map with the compile fixture's shaders plus the fog shaders test/fog and test/fogdir.
int CompileWithFogShaders(const char *path, const std::string &map, const std::vector<std::string> &options,
                          std::string *output)
{
    // The order matters: old state goes first, then the fixture scripts are set up, then the
    // shaders are shut down again so that the stage reads the scripts afresh and sees the fog
    // script written below.
    ResetCompileState();
    LoadCompileFixtureShaders();
    ShutdownShaders(); // the stage loads the scripts itself
    // This replaces the whole list, so the two other script names are repeated. A script that is
    // not listed here would not be loaded.
    WriteTextFile("fixture_base/scripts/shaderlist.txt", "fixture\ncompile\nfog\n");
    // The two shaders differ only in kr3map_fogDir, so a different visible side can only come from
    // that line.
    WriteTextFile("fixture_base/scripts/fog.shader",
                  "textures/test/fog\n{\n\tsurfaceparm fog\n\tsurfaceparm nonsolid\n\tsurfaceparm trans\n"
                  "\tfogparms ( 0.5 0.5 0.5 ) 256\n}\n"
                  "textures/test/fogdir\n{\n\tsurfaceparm fog\n\tsurfaceparm nonsolid\n\tsurfaceparm trans\n"
                  "\tfogparms ( 0.5 0.5 0.5 ) 256\n\tkr3map_fogDir ( 0 0 -1 )\n}\n");
    WriteTextFile(path, map);
    return RunBSPStage(path, options, output);
}

// A closed room with one fog brush sunk through its floor. The light stands above the fog's top (z
// 100 against 64) and gives the entity flood a place to start inside the room.
std::string FogRoom(const char *fogShader = "test/fog")
{
    return WorldEntity(RoomBrushes(false) + BoxBrush(FOG_LO, FOG_LO, -32, FOG_HI, FOG_HI, 64, fogShader)) +
           LightEntity(0, 0, 100);
}

// There is no SetUp: the tests that compile reset the state in CompileWithFogShaders, and the
// others fill the globals they need themselves. TearDown clears what either kind leaves behind.
class FogTest : public testing::Test
{
  protected:
    void TearDown() override
    {
        RestoreCompileSteps();
        ResetCompileState();
        // FogNumberForBounds stores pointers to a local shader and to released brushes in mapFogs.
        // A count of zero keeps later tests from reaching those entries.
        numMapFogs = 0;
        defaultFogNum = -1;
        verbose = 0;
    }
};

TEST_F(FogTest, FogBrushBecomesOneRecordAndSplitsTheFloor)
{
    std::string out;
    verbose = 1; // the counters print at the verbose level
    ASSERT_EQ(CompileWithFogShaders("fogroom.map", FogRoom(), {}, &out), 0) << out;
    // The padding is part of the text searched for, so a count such as 11 would not match.
    EXPECT_NE(out.find("        1 fogs\n"), std::string::npos) << out;
    // The four upright sides of the volume each cut one strip off the floor, which makes four
    // extra pieces. They are the four unfogged pieces counted below.
    EXPECT_NE(out.find("        4 fog polygon fragments\n"), std::string::npos) << out;
    EXPECT_EQ(CheckCompiledArrays(), "");

    ASSERT_EQ(numBSPFogs, 1);
    EXPECT_STREQ(bspFogs[0].shader, "textures/test/fog");
    // A global fog has brush number -1, so this has to hold before the number is used as an index.
    ASSERT_GE(bspFogs[0].brushNum, 0);
    const bsp_brush_t *brush = &bspBrushes[bspFogs[0].brushNum];
    EXPECT_STREQ(bspShaders[brush->shaderNum].name, "textures/test/fog");
    EXPECT_GE(bspFogs[0].visibleSide, 0);
    EXPECT_NE(out.find("Fog 0 has visible side "), std::string::npos);

    // floor faces (z 0, facing up): the piece inside the volume is fogged, the pieces around it are not
    int inside = 0, outside = 0;
    // Floor pieces are recognised by the wall shader, by every vertex lying at z 0 and by normals
    // that point up. Everything else made with the same shader is skipped.
    for (int i = 0; i < numBSPDrawSurfaces; i++)
    {
        const bsp_draw_surface_t *s = &bspDrawSurfaces[i];
        if (strcmp(bspShaders[s->shaderNum].name, "textures/test/wall"))
            continue;
        const bsp_draw_vert_t *v = &bspDrawVerts[s->firstVert];
        bool floor = true;
        float cx = 0, cy = 0;
        for (int k = 0; k < s->numVerts; k++)
        {
            floor = floor && v[k].xyz[2] == 0 && v[k].normal[2] > 0.99f;
            // Adding each vertex divided by the count gives the mean position of the piece.
            cx += v[k].xyz[0] / (float)s->numVerts;
            cy += v[k].xyz[1] / (float)s->numVerts;
        }
        if (!floor)
            continue;
        // The centre is tested rather than the vertices, because a piece outside the volume shares
        // vertices with it: its edge can lie exactly on x 64.
        const bool centreInside = cx > FOG_LO && cx < FOG_HI && cy > FOG_LO && cy < FOG_HI;
        // The map has a single fog, so a fogged face carries 0 and an unfogged one -1.
        if (s->fogNum == 0)
        {
            inside++;
            for (int k = 0; k < s->numVerts; k++)
            {
                EXPECT_GE(v[k].xyz[0], FOG_LO);
                EXPECT_LE(v[k].xyz[0], FOG_HI);
                EXPECT_GE(v[k].xyz[1], FOG_LO);
                EXPECT_LE(v[k].xyz[1], FOG_HI);
            }
        }
        else
        {
            outside++;
            EXPECT_EQ(s->fogNum, -1);
            EXPECT_FALSE(centreInside);
        }
    }
    // One square in the middle and four strips around it. More pieces would mean needless cuts,
    // fewer would mean that a side of the volume did not cut.
    EXPECT_EQ(inside, 1);
    EXPECT_EQ(outside, 4);

    // the walls do not reach the volume and stay unfogged
    for (int i = 0; i < numBSPDrawSurfaces; i++)
    {
        if (bspDrawSurfaces[i].fogNum != 0)
            continue;
        EXPECT_TRUE(!strcmp(bspShaders[bspDrawSurfaces[i].shaderNum].name, "textures/test/fog") ||
                    bspDrawVerts[bspDrawSurfaces[i].firstVert].xyz[2] == 0);
    }
}

TEST_F(FogTest, PatchIsCutOnlyAtTheFogsTopAndBottom)
{
    // a flat upright patch at y 0, x -96..32 (across the fog's -x side), z 32..96 (across its top)
    std::string patch = "{\npatchDef2\n{\ntest/wall\n( 3 3 0 0 0 )\n(\n"
                        "( ( -96 0 32 0 0 ) ( -96 0 64 0 1 ) ( -96 0 96 0 2 ) )\n"
                        "( ( -32 0 32 1 0 ) ( -32 0 64 1 1 ) ( -32 0 96 1 2 ) )\n"
                        "( ( 32 0 32 2 0 ) ( 32 0 64 2 1 ) ( 32 0 96 2 2 ) )\n)\n}\n}\n";
    // The patch is part of the world entity beside the brushes. It crosses two planes of the fog,
    // x -64 and z 64, and only the second may cut it.
    std::string map = WorldEntity(RoomBrushes(false) +
                                  BoxBrush(FOG_LO, FOG_LO, -32, FOG_HI, FOG_HI, 64, "test/fog") + patch) +
                      LightEntity(0, 0, 100);
    verbose = 1;
    std::string out;
    ASSERT_EQ(CompileWithFogShaders("fogpatch.map", map, {}, &out), 0) << out;
    // The single cut at z 64 turns one patch into two, so one extra fragment is counted.
    EXPECT_NE(out.find("        1 fog patch fragments\n"), std::string::npos) << out;
    EXPECT_EQ(CheckCompiledArrays(), "");

    int below = 0, above = 0;
    for (int i = 0; i < numBSPDrawSurfaces; i++)
    {
        const bsp_draw_surface_t *s = &bspDrawSurfaces[i];
        if (s->surfaceType != MST_PATCH)
            continue;
        // The extents start reversed, so the first vertex replaces all of them.
        float minX = 1e9f, minZ = 1e9f, maxZ = -1e9f;
        for (int k = 0; k < s->numVerts; k++)
        {
            const float *p = bspDrawVerts[s->firstVert + k].xyz;
            minX = p[0] < minX ? p[0] : minX;
            minZ = p[2] < minZ ? p[2] : minZ;
            maxZ = p[2] > maxZ ? p[2] : maxZ;
        }
        if (s->fogNum == 0)
        {
            below++;
            // The cut height is 64; the hundredth allows for rounding in the split.
            EXPECT_LE(maxZ, 64.01f);
            // The lower piece still begins at -96, 32 units outside the fog's side at x -64, and
            // is fogged as a whole.
            EXPECT_EQ(minX, -96) << "not cut at the fog's -x side";
        }
        else
        {
            above++;
            EXPECT_EQ(s->fogNum, -1);
            EXPECT_GE(minZ, 63.99f);
        }
    }
    EXPECT_EQ(below, 1);
    EXPECT_EQ(above, 1);
}

TEST_F(FogTest, FogDirectionPicksTheVisibleSide)
{
    std::string out;
    ASSERT_EQ(CompileWithFogShaders("fogdir.map", FogRoom("test/fogdir"), {}, &out), 0) << out;
    ASSERT_EQ(numBSPFogs, 1);
    const bsp_brush_t *brush = &bspBrushes[bspFogs[0].brushNum];
    ASSERT_LT(bspFogs[0].visibleSide, brush->numSides);
    // visibleSide counts from the brush's own first side, so firstSide has to be added to reach
    // the entry in the shared side array.
    const bsp_brush_side_t *side = &bspBrushSides[brush->firstSide + bspFogs[0].visibleSide];
    // The shader's fog direction is (0 0 -1), straight down, so the side wanted is the one whose
    // normal is (0 0 1).
    EXPECT_EQ(bspPlanes[side->planeNum].normal[2], 1.0f)
        << "the side facing against the fog direction (the top)";
}

TEST_F(FogTest, GlobalFogAndNoFog)
{
    // a world "_fog" key makes fog 0 cover every surface
    std::string map =
        WorldEntity(RoomBrushes(false) + "\"_fog\" \"textures/test/fog\"\n") + LightEntity(0, 0, 64);
    std::string out;
    ASSERT_EQ(CompileWithFogShaders("globalfog.map", map, {}, &out), 0) << out;
    ASSERT_EQ(numBSPFogs, 1);
    EXPECT_STREQ(bspFogs[0].shader, "textures/test/fog");
    // A global fog has no volume, so its record names neither a brush nor a visible side.
    EXPECT_EQ(bspFogs[0].brushNum, -1);
    EXPECT_EQ(bspFogs[0].visibleSide, -1);
    // With no surfaces the loop below would pass without checking anything.
    ASSERT_GT(numBSPDrawSurfaces, 0);
    for (int i = 0; i < numBSPDrawSurfaces; i++)
        EXPECT_EQ(bspDrawSurfaces[i].fogNum, 0);

    // -nofog after a fogged compile in the same process: no fog left over from the last run
    ASSERT_EQ(CompileWithFogShaders("fogroom.map", FogRoom(), {"-nofog"}, &out), 0) << out;
    // The compile before this one left one fog record, so a zero here shows that both the switch
    // and the reset between runs took effect.
    EXPECT_EQ(numBSPFogs, 0);
    EXPECT_EQ(CheckCompiledArrays(), "");
    for (int i = 0; i < numBSPDrawSurfaces; i++)
        EXPECT_EQ(bspDrawSurfaces[i].fogNum, -1);
}

TEST_F(FogTest, FogNumberForBounds)
{
    // fog 0: 0..64 on every axis; fog 1: 64..128 on x
    map_brush_t *a = AllocBrush(6), *b = AllocBrush(6);
    // Only the bounds of the brushes are filled in. Their sides stay unset, because the lookup is
    // tried with boxes alone.
    for (int k = 0; k < 3; k++)
    {
        a->mins[k] = b->mins[k] = 0;
        a->maxs[k] = b->maxs[k] = 64;
    }
    b->mins[0] = 64;
    b->maxs[0] = 128;
    shader_info_t si = {};
    mapFogs[0] = {&si, a, -1};
    mapFogs[1] = {&si, b, -1};
    numMapFogs = 2;
    defaultFogNum = -1;

    // For the boxes that straddle both fogs the overlap on x decides: 48..100 covers 16 units of
    // fog 0 and 36 of fog 1, so the answer is 1; 32..72 covers 32 and 8, so it is 0. The last two
    // rows use one box that ends half a unit short of fog 0: an epsilon of 1 reaches it, an
    // epsilon of 0 does not.
    struct
    {
        vec3_t mins, maxs;
        float epsilon;
        int fog;
    } cases[] = {
        {{8, 8, 8}, {16, 16, 16}, 1, 0},        // inside fog 0
        {{200, 8, 8}, {240, 16, 16}, 1, -1},    // outside both
        {{48, 8, 8}, {100, 16, 16}, 1, 1},      // straddles both, more of it in fog 1
        {{32, 8, 8}, {72, 16, 16}, 1, 0},       // straddles both, more of it in fog 0
        {{-40, 8, 8}, {8, 16, 16}, 1, 0},       // straddles fog 0's side
        {{64.5f, 8, 8}, {70, 16, 16}, 0, 1},    // flat overlaps count as one unit, the first larger wins
        {{-1.5f, 8, 8}, {-0.5f, 16, 16}, 1, 0}, // within the epsilon
        {{-1.5f, 8, 8}, {-0.5f, 16, 16}, 0, -1},
    };
    for (const auto &c : cases)
        EXPECT_EQ(FogNumberForBounds(c.mins, c.maxs, c.epsilon), c.fog) << c.mins[0] << ".." << c.maxs[0];

    // a global fog is the answer where no brush fog is
    mapFogs[2] = {&si, nullptr, -1};
    // The third entry has no brush, which marks it as global. It is put after the two brush fogs,
    // so the second check below also shows that it wins over an earlier match.
    numMapFogs = 3;
    defaultFogNum = 2;
    EXPECT_EQ(FogNumberForBounds(cases[1].mins, cases[1].maxs, 1), 2);
    EXPECT_EQ(FogNumberForBounds(cases[0].mins, cases[0].maxs, 1), 2) << "a later global fog takes over";
    ReleaseBrush(a);
    ReleaseBrush(b);
}

TEST_F(FogTest, FogBrushesOfEveryEntityAreFound)
{
    shader_info_t fog = {}, wall = {};
    // This is the only difference between the two shaders, so fogParms alone decides that a brush
    // becomes a fog.
    fog.fogParms = 1;
    ClearEntities();
    numEntities = 2;
    entities[0].brushes = AllocBrush(6);
    entities[0].brushes->contentShader = &wall;
    // The fog brush belongs to entity 1 and the world has a plain one, so a search that stopped at
    // the world would find nothing.
    entities[1].brushes = AllocBrush(6);
    entities[1].brushes->contentShader = &fog;
    noFog = false;
    CreateMapFogs();
    ASSERT_EQ(numMapFogs, 1);
    EXPECT_EQ(mapFogs[0].brush, entities[1].brushes);
    EXPECT_EQ(mapFogs[0].si, &fog);
    EXPECT_EQ(mapFogs[0].visibleSide, -1) << "no fog direction";
    EXPECT_EQ(defaultFogNum, -1);
    ReleaseBrush(entities[0].brushes);
    ReleaseBrush(entities[1].brushes);
    // The brushes were released by hand just above. The pointers are cleared so that no entity
    // still refers to freed memory when the entities are cleared.
    entities[0].brushes = entities[1].brushes = nullptr;
    ClearEntities();
}

// 31 fog brushes (or 30 and a global fog) exceed the fog table.
TEST_F(FogTest, FogLimit)
{
    for (bool global : {false, true})
    {
        // The statement runs in a child process, so the globals it changes never reach the other
        // tests. EXPECT_EXIT matches only standard error, hence the dup2 that sends standard
        // output there. Reaching exit(0) means that no limit was reported, and the test fails. The
        // global case uses 30 brushes to fill the table and lets the world's fog key be the entry
        // too many.
        EXPECT_EXIT(
            {
                dup2(2, 1);
                SetFatalErrorDelay(0);
                static shader_info_t si = {};
                si.fogParms = 1;
                noFog = false;
                ClearEntities();
                numEntities = 1;
                map_brush_t **tail = &entities[0].brushes;
                for (int i = 0; i < (global ? MAX_MAP_FOGS : MAX_MAP_FOGS + 1); i++)
                {
                    *tail = AllocBrush(6);
                    (*tail)->contentShader = &si;
                    // The tail is the address of the last next pointer, so each brush is appended
                    // without walking the list.
                    tail = &(*tail)->next;
                }
                if (global)
                    SetEntityKey(&entities[0], "fog", "textures/test/fog");
                CreateMapFogs();
                exit(0);
            },
            testing::ExitedWithCode(1),
            global ? "Exceeded MAX_MAP_FOGS \\(30\\) trying to add global fog"
                   : "Exceeded MAX_MAP_FOGS \\(30\\)");
    }
}

} // namespace
