// Model insertion: misc_model transforms, the model cache, shader remapping and renaming, clip brushes, and
// surfaces cut to what the engine draws.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "compiler/bsp/brushes.h"
#include "compiler/bsp/bsp_main.h"
#include "compiler/bsp/draw_surfaces.h"
#include "compiler/bsp/model_insertion.h"
#include "compiler/core/entities.h"
#include "compiler/core/output.h"
#include "compiler/core/shaders.h"
#include "tests/compiler/bsp/compile_fixture.h"
#include "tests/compiler/models/model_fixtures.h"

namespace
{

// One triangle of the corners with the normal; its surface names no shader (tests give one by "_remap").
std::string ObjTriangle(const char *corners = "v 0 0 0\nv 64 0 0\nv 0 64 0\n", const char *normal = "0 0 1")
{
    // The three corners refer to one normal, written as given and not worked out from the corners,
    // so a test can lean it away from the triangle's real plane.
    return std::string(corners) + "vt 0 0\nvt 1 0\nvt 0 1\nvn " + normal + "\ng tri\nf 1/1/1 2/2/1 3/3/1\n";
}

// One MD3 surface "grid" of one frame with the integer positions and triangles.
Bytes Md3Surface(const std::vector<std::array<int, 2>> &positions,
                 const std::vector<std::array<int, 3>> &triangles)
{
    const uint32_t vertexes = (uint32_t)positions.size(), count = (uint32_t)triangles.size();
    ByteWriter w;
    w.Text("XMD3", 4);
    w.U32(15);
    w.Text("grid", 64);
    // The file header is 108 bytes long and its one frame takes 56, so tags and surfaces both
    // start at 164; with no tags the two offsets coincide.
    for (uint32_t v : {0u, 1u, 0u, 1u, 0u, 108u, 164u, 164u})
        w.U32(v); // flags, frames, tags, surfaces, skins, frame, tag and surface offsets
    // The file's total size is known only at the end, so its place is remembered, filled with 0
    // and patched in the last step.
    const size_t endAt = w.Size();
    w.U32(0);
    w.Text("", 56);
    // Offsets count from the start of the surface: a 108-byte header, 12 bytes a triangle, 68 for
    // the one shader, then 8 bytes a vertex for texture coordinates and 8 for positions. With 4
    // vertexes and 2 triangles they are 132, 200, 232 and an end of 264. The blocks below must be
    // written in this same order.
    const uint32_t ofsShaders = 108 + 12 * count, ofsSt = ofsShaders + 68;
    const uint32_t ofsXyz = ofsSt + 8 * vertexes, ofsEnd = ofsXyz + 8 * vertexes;
    w.Text("XMD3", 4);
    w.Text("grid", 64);
    for (uint32_t v : {0u, 1u, 1u, vertexes, count, 108u, ofsShaders, ofsSt, ofsXyz, ofsEnd})
        w.U32(v);
    for (const auto &t : triangles)
        for (int i : t)
            w.U32((uint32_t)i);
    w.Text("textures/test/grid", 64);
    w.U32(0);
    for (uint32_t v = 0; v < 2 * vertexes; v++)
        w.F32(0);
    for (const auto &p : positions)
    {
        // MD3 stores positions as signed 16-bit numbers of 1/64 unit, so they must stay below 512.
        // The widest grid used here reaches 39 * 8 = 312, stored as 19968.
        w.U16((unsigned)(p[0] * 64));
        w.U16((unsigned)(p[1] * 64));
        // The last two values are the height and the packed normal; the surface lies flat at z 0.
        w.U16(0);
        w.U16(0);
    }
    w.PatchU32(endAt, (uint32_t)w.Size());
    return w.bytes;
}

// A side x side vertex grid 8 units apart, two triangles a cell; a vertex is shared by up to six.
Bytes Md3Grid(int side)
{
    std::vector<std::array<int, 2>> positions;
    std::vector<std::array<int, 3>> triangles;
    for (int v = 0; v < side * side; v++)
        positions.push_back({v % side * 8, v / side * 8});
    for (int y = 0; y + 1 < side; y++)
        for (int x = 0; x + 1 < side; x++)
        {
            // The corners a and b lie on one row, c and d on the next. Both triangles use the
            // diagonal from a to d and wind the same way. A side of n gives n * n vertexes and 2 *
            // (n - 1) * (n - 1) triangles: 1600 and 3042 for 40.
            const int a = y * side + x, b = a + 1, c = a + side, d = c + 1;
            triangles.push_back({a, b, d});
            triangles.push_back({a, d, c});
        }
    return Md3Surface(positions, triangles);
}

// Every triple of a few points in a row: many triangles on few vertexes.
Bytes Md3Triples(int points)
{
    std::vector<std::array<int, 2>> positions;
    std::vector<std::array<int, 3>> triangles;
    for (int v = 0; v < points; v++)
        positions.push_back({v * 8, 0});
    // Keeping a < b < c yields each triple once: 25 points give 25 * 24 * 23 / 6 = 2300 triangles,
    // or 6900 indexes. The points are collinear, so the triangles have no area and serve for their
    // number alone.
    for (int a = 0; a < points; a++)
        for (int b = a + 1; b < points; b++)
            for (int c = b + 1; c < points; c++)
                triangles.push_back({a, b, c});
    return Md3Surface(positions, triangles);
}

// The same grid as OBJ text: every triangle corner is a vertex of its own.
std::string ObjGrid(int side)
{
    std::string text;
    for (int v = 0; v < side * side; v++)
        text += "v " + std::to_string(v % side * 8) + " " + std::to_string(v / side * 8) + " 0\n";
    text += "vt 0 0\nvn 0 0 1\ng grid\n";
    for (int y = 0; y + 1 < side; y++)
        for (int x = 0; x + 1 < side; x++)
        {
            // OBJ counts vertices from 1, hence one more than the indexes Md3Grid uses for the
            // same cell.
            const std::string a = std::to_string(y * side + x + 1), b = std::to_string(y * side + x + 2),
                              c = std::to_string((y + 1) * side + x + 1),
                              d = std::to_string((y + 1) * side + x + 2);
            text +=
                "f " + a + "/1/1 " + b + "/1/1 " + d + "/1/1\nf " + a + "/1/1 " + d + "/1/1 " + c + "/1/1\n";
        }
    return text;
}

// Nested arrays compare element by element, which is what lets triangles be sorted and tested for
// equality without further code.
typedef std::array<std::array<float, 3>, 3> triangle_t;

// Every triangle of the working draw surfaces as positions, corners rotated to start at the least.
std::vector<triangle_t> DrawSurfaceTriangles()
{
    std::vector<triangle_t> triangles;
    for (int i = 0; i < numMapDrawSurfs; i++)
    {
        const map_draw_surf_t &ds = mapDrawSurfs[i];
        for (int t = 0; t + 2 < ds.numIndexes; t += 3)
        {
            triangle_t tri;
            // Positions are fetched through the indexes, so the result does not depend on how a
            // piece numbers its vertices.
            for (int k = 0; k < 3; k++)
                for (int a = 0; a < 3; a++)
                    tri[(size_t)k][(size_t)a] = ds.verts[ds.indexes[t + k]].xyz[a];
            // Rotating keeps the winding: (b, c, a) becomes (a, b, c), while a flipped copy stays
            // a different triangle.
            std::rotate(tri.begin(), std::min_element(tri.begin(), tri.end()), tri.end());
            triangles.push_back(tri);
        }
    }
    // Sorting brings equal triangles next to each other, as a search for adjacent duplicates
    // requires.
    std::sort(triangles.begin(), triangles.end());
    return triangles;
}

class ModelInsertionTest : public testing::Test
{
  protected:
    // Entity 0 is the world and the one AddTriangleModels is given, so the models a test adds
    // begin at index 1. Model files come from memory, and the cache starts empty so that no model
    // of an earlier test is found under the same name.
    void SetUp() override
    {
        BeginDrawSurfaceTest();
        ClearEntities();
        numEntities = 1;
        SetEntityKey(&entities[0], "classname", "worldspawn");
        mapEntityNum = 0;
        InstallMemoryFiles();
        ResetModelCache();
        renameModelShaders = false;
    }
    void TearDown() override
    {
        ResetModelCache();
        ReleaseBrushList(entities[0].brushes);
        // The list has just been released, so both ends are cleared before the entities are,
        // leaving no pointer to freed brushes.
        entities[0].brushes = entities[0].lastBrush = nullptr;
        ClearEntities();
        EndDrawSurfaceTest();
        VemoResetHooks();
        renameModelShaders = false;
    }
    // Keys are set in the order given, which matters for remaps because of the order in which the
    // entity's key list is later read. The returned pointer is into the entities array, not a
    // copy.
    map_entity_t *MiscModel(std::initializer_list<std::pair<const char *, const char *>> keys)
    {
        map_entity_t *e = &entities[numEntities++];
        SetEntityKey(e, "classname", "misc_model");
        for (const auto &k : keys)
            SetEntityKey(e, k.first, k.second);
        return e;
    }
    static void Apply(const m4x4_t m, float x, float y, float z, vec3_t out)
    {
        Vec3Set(out, x, y, z);
        Matrix4TransformPoint(m, out);
    }
};

TEST_F(ModelInsertionTest, AnglesScaleAndOriginOfTheTransform)
{
    struct
    {
        std::initializer_list<std::pair<const char *, const char *>> keys;
        // The point given in model space and the place where it must end up. The scale cases show
        // that a modelscale of 0 counts as 1, and that modelscale_vec replaces modelscale instead
        // of multiplying it.
        float in[3], out[3];
    } cases[] = {
        {{{"angles", "0 90 0"}}, {1, 0, 0}, {0, 1, 0}}, // the second number turns about z
        {{{"angle", "90"}}, {1, 0, 0}, {0, 1, 0}},
        {{{"angles", "90 0 0"}}, {1, 0, 0}, {0, 0, -1}}, // the first is pitch, about y
        {{{"modelscale", "0"}}, {1, 1, 1}, {1, 1, 1}},
        {{{"modelscale", "3"}}, {1, 1, 1}, {3, 3, 3}},
        {{{"modelscale", "3"}, {"modelscale_vec", "2 2 1"}}, {1, 1, 1}, {2, 2, 1}},
        {{{"origin", "10 20 30"}}, {0, 0, 0}, {6, 18, 27}}, // the owner sits at (4, 2, 3)
    };
    const vec3_t owner = {4, 2, 3}, world = {0, 0, 0};
    for (const auto &c : cases)
    {
        // A new entity for each case keeps the keys of earlier cases out of the transform.
        map_entity_t *e = MiscModel(c.keys);
        m4x4_t m;
        // An origin is made relative to the owner's: (10, 20, 30) less (4, 2, 3) is (6, 18, 27).
        // The other cases get an owner at zero, so they show rotation or scale alone.
        MiscModelTransform(e, c.keys.begin()->first == std::string("origin") ? owner : world, m);
        vec3_t p;
        Apply(m, c.in[0], c.in[1], c.in[2], p);
        // A tolerance is needed because the sine and cosine of 90 degrees are not exact in
        // floating point.
        for (int k = 0; k < 3; k++)
            EXPECT_NEAR(p[k], c.out[k], 1e-4f) << c.keys.begin()->first << " " << c.keys.begin()->second;
    }
}

TEST_F(ModelInsertionTest, ModelsLoadOnceAndFailedLoadsAreCachedEmpty)
{
    PutFile("models/rock.obj", ObjTriangle());
    // The same model is placed twice, 128 units apart, so both copies must come from one cached
    // model while their transforms differ.
    MiscModel({{"model", "models/rock.obj"}, {"origin", "0 0 0"}, {"_remap", "*;textures/test/rock"}});
    MiscModel({{"model", "models/rock.obj"}, {"origin", "128 0 0"}, {"_remap", "*;textures/test/rock"}});
    MiscModel({{"model", "models/none.obj"}});
    MiscModel({{"model", "models/none.obj"}});
    MiscModel({{"model", "../outside/rock.obj"}});
    // The fraction is there to show that the warning prints whole numbers: 1.5 is reported as 1.
    MiscModel({{"origin", "1.5 2 3"}}); // no model key
    testing::internal::CaptureStdout();
    AddTriangleModels(&entities[0]);
    std::string out = testing::internal::GetCapturedStdout();

    // Taken after the insertion, so an increase could come only from the two lookups that follow.
    const int loads = memoryFiles.loads;
    EXPECT_NE(FindOrLoadModel("models/rock.obj", 0), nullptr);
    EXPECT_NE(FindOrLoadModel("models/none.obj", 0), nullptr);
    EXPECT_EQ(memoryFiles.loads, loads) << "both are cached, the missing one as an empty model";
    EXPECT_EQ(FindCachedModel("models/rock.obj", 1), nullptr) << "another frame is another model";
    // The two good entities give one surface apiece; the missing models, the path outside and the
    // entity without a model give none.
    ASSERT_EQ(numMapDrawSurfs, 2);
    EXPECT_NE(out.find("WARNING: misc_model at 1 2 3 without a model key"), std::string::npos) << out;
    EXPECT_NE(out.find("leaves the search paths"), std::string::npos) << out;
    for (int i = 0; i < 2; i++)
    {
        EXPECT_EQ(mapDrawSurfs[i].type, SURFACE_TRIANGLES);
        EXPECT_EQ(mapDrawSurfs[i].numVerts, 3);
        EXPECT_EQ(mapDrawSurfs[i].numIndexes, 3);
        EXPECT_STREQ(mapDrawSurfs[i].shader->shader, "textures/test/rock");
        EXPECT_EQ(mapDrawSurfs[i].lightmapScale, 1.0f) << "no scale anywhere becomes 1";
    }
    // The second corner of the model is at x 64 and the second copy sits at 128, which makes 192.
    EXPECT_FLOAT_EQ(mapDrawSurfs[1].verts[1].xyz[0], 192.0f);
    vemo_model_t *missing = FindCachedModel("models/none.obj", 0);
    ASSERT_NE(missing, nullptr);
    EXPECT_EQ(VemoModelSurfaceCount(missing), 0);
}

TEST_F(ModelInsertionTest, RemapsRenamesAndTheirOrder)
{
    PutFile("models/a.md3", Md3Quad()); // its surface's shader is models/quad/skin
    struct
    {
        // An exact name matches whatever its case and wins over the wildcard beside it. A value
        // without a separator is ignored, leaving the model's own shader. Renaming comes after
        // remapping: the remap's target loses its extension and gains a suffix chosen by
        // spawnflags.
        std::initializer_list<std::pair<const char *, const char *>> keys;
        bool rename;
        const char *shader;
    } cases[] = {
        {{{"_remap", "MODELS/quad/skin;textures/test/exact"}, {"_remap2", "*;textures/common/clip"}},
         false,
         "textures/test/exact"},
        {{{"_remap", "*;textures/common/clip"}, {"_remap2", "other;textures/test/other"}},
         false,
         "textures/common/clip"},
        // the key read first comes later in the newest-first key list, so it stands first and wins
        {{{"_remap", "models/quad/skin;textures/test/first"},
          {"_remap2", "models/quad/skin;textures/test/second"}},
         false,
         "textures/test/first"},
        {{{"_remap", "no separator"}}, false, "models/quad/skin"},
        {{{"spawnflags", "1"}, {"_remap", "*;models/tree/bark.tga"}}, true, "models/tree/bark_YMG_BSP"},
        {{{"spawnflags", "0"}, {"_remap", "*;models/tree/bark.tga"}}, true, "models/tree/bark_BSP"},
    };
    for (const auto &c : cases)
    {
        ClearEntities();
        // Slot 0 stays reserved for the world, so the entity made next is entities[1], the one
        // given its model key below. The model cache is not reset here, so later cases reuse the
        // loaded model, and a remap must not have changed it.
        numEntities = 1;
        ResetDrawSurfaces();
        MiscModel(c.keys);
        SetEntityKey(&entities[1], "model", "models/a.md3");
        renameModelShaders = c.rename;
        testing::internal::CaptureStdout();
        AddTriangleModels(&entities[0]);
        // The output is captured just to keep it out of the test log; its text is not checked.
        testing::internal::GetCapturedStdout();
        ASSERT_EQ(numMapDrawSurfs, 1);
        EXPECT_STREQ(mapDrawSurfs[0].shader->shader, c.shader) << c.keys.begin()->second;
    }
}

TEST_F(ModelInsertionTest, ClipBrushesUnderTriangles)
{
    struct
    {
        const char *corners, *normal;
        int brushes;
        const char *warning;
    } cases[] = {
        {"v 0 0 0\nv 64 0 0\nv 0 64 0\n", "0 0 1", 1, nullptr},
        {"v 0 0 0\nv 0 64 0\nv 0 0 64\n", "1 0 0", 1, nullptr},
        // the normal leans on x and y alike: the back points stay, the side planes fail
        {"v 0 0 0\nv -64 64 0\nv 0 0 64\n", "0.7071 0.7071 0", 0, "unable to generate brush - Case 1."},
    };
    for (const auto &c : cases)
    {
        // Brushes pile up on the world entity, so they are released to let the count below cover
        // this case alone.
        ReleaseBrushList(entities[0].brushes);
        entities[0].brushes = entities[0].lastBrush = nullptr;
        entities[0].numBrushes = 0;
        // The cases reuse one file name with new contents. Without this the cache would return the
        // first case's triangle.
        ResetModelCache();
        ResetDrawSurfaces();
        PutFile("models/clip.obj", ObjTriangle(c.corners, c.normal));
        // The flag is read from the shader the surface ends up with, so it is set on the remap's
        // target, and before the model is inserted.
        ShaderInfoForName("textures/test/clipped")->clipModel = 1;
        model_remap_t remap = {nullptr, "*", "textures/test/clipped"};
        testing::internal::CaptureStdout();
        InsertTriangleModel("models/clip.obj", 0, nullptr, &remap, nullptr, 0, 1, 1, 0, 0);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(CountBrushes(entities[0].brushes), c.brushes) << c.normal << out;
        if (c.warning)
        {
            EXPECT_NE(out.find(c.warning), std::string::npos) << out;
        }
        // With no brush expected there is no list head to look at.
        if (!c.brushes)
            continue;
        const map_brush_t *b = entities[0].brushes;
        // The five are the triangle's plane, the one behind it and one along each of the three
        // edges.
        EXPECT_GE(b->numsides, 5) << "five planes and their bevels";
        EXPECT_TRUE(b->detail);
        EXPECT_STREQ(b->sides[0].shaderInfo->shader, "textures/common/caulk");
        // a slab one unit thick behind the triangle's plane
        const int axis = c.normal[0] == '1' ? 0 : 2;
        EXPECT_NEAR(b->maxs[axis], 0.0f, 0.01f);
        EXPECT_NEAR(b->mins[axis], -1.0f, 0.01f);
    }
}

// The engine draws fewer than 1000 vertexes and 6000 indexes of one surface: larger model surfaces are cut
// into pieces within both, every triangle kept once.
TEST_F(ModelInsertionTest, SurfacesPastTheEngineLimitAreSplitIntoPieces)
{
    // A side of 21 has 20 * 20 cells, so 800 triangles and, with no corner shared, 2400 vertexes.
    std::string obj = ObjGrid(21);
    // Enough points to pass the vertex limit, in 30 rows of 40, for a surface that has no
    // triangles.
    std::vector<std::array<int, 2>> points;
    for (int v = 0; v < 1200; v++)
        points.push_back({v % 40 * 8, v / 40 * 8});
    struct
    {
        const char *name;
        Bytes bytes;
        // The piece counts follow from the limits. Of triangles with their own corners, 999 / 3 =
        // 333 fit a piece, so 800 make 333 + 333 + 134. By indexes 5997 / 3 = 1999 fit, so 2300
        // need two pieces.
        int vertexes, triangles, pieces;
        const char *warning;
    } cases[] = {
        {"models/small.md3", Md3Grid(31), 961, 1800, 1, nullptr},     // 5400 indexes: within both limits
        {"models/grid.md3", Md3Grid(40), 1600, 3042, 2, nullptr},     // the vertexes run out first
        {"models/triples.md3", Md3Triples(25), 25, 2300, 2, nullptr}, // the indexes run out first
        // 333 triangles of their own a piece
        {"models/grid.obj", Bytes(obj.begin(), obj.end()), 2400, 800, 3, nullptr},
        {"models/points.md3", Md3Surface(points, {}), 1200, 0, 1,
         "WARNING: model models/points.md3 surface grid has 1200 vertexes and no triangles to split them by; "
         "the engine draws fewer than 1000\n"},
    };
    for (const auto &c : cases)
    {
        SCOPED_TRACE(c.name);
        // Clearing the draw surfaces is enough between cases: the names differ, so the cache
        // cannot return another case's model.
        ResetDrawSurfaces();
        PutFile(c.name, c.bytes);
        testing::internal::CaptureStdout();
        InsertTriangleModel(c.name, 0, nullptr, nullptr, nullptr, 0, 1, 1, 0, 0);
        std::string out = testing::internal::GetCapturedStdout();
        if (c.warning)
        {
            EXPECT_NE(out.find(c.warning), std::string::npos) << out;
        }
        else
        {
            EXPECT_EQ(out.find("WARNING: model"), std::string::npos) << out;
        }
        EXPECT_EQ(numMapDrawSurfs, c.pieces);
        int vertexes = 0;
        for (int i = 0; i < numMapDrawSurfs; i++)
        {
            // 5997 is the largest multiple of three below 6000, and a piece holds whole triangles.
            EXPECT_LE(mapDrawSurfs[i].numIndexes, 5997) << i;
            // The surface without triangles cannot be cut and stays whole with its 1200 vertexes,
            // so the vertex limit is not checked for it.
            if (!c.warning)
            {
                EXPECT_LE(mapDrawSurfs[i].numVerts, 999) << i;
            }
            vertexes += mapDrawSurfs[i].numVerts;
        }
        // The total is compared for uncut surfaces alone, because a vertex on a cut is repeated in
        // both pieces and raises the sum.
        if (c.pieces == 1)
        {
            EXPECT_EQ(vertexes, c.vertexes);
        }
        std::vector<triangle_t> triangles = DrawSurfaceTriangles();
        // The count by itself would miss one triangle lost and another doubled; together with the
        // search for duplicates it rules that out, since the models' own triangles are all
        // different.
        EXPECT_EQ((int)triangles.size(), c.triangles);
        // every triangle once: the pieces hold what the model held
        EXPECT_EQ(std::adjacent_find(triangles.begin(), triangles.end()), triangles.end());
    }
}

} // namespace
