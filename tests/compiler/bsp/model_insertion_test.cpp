// Model insertion: misc_model transforms, the model cache, shader remapping and renaming, and clip brushes.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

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
    return std::string(corners) + "vt 0 0\nvt 1 0\nvt 0 1\nvn " + normal + "\ng tri\nf 1/1/1 2/2/1 3/3/1\n";
}

class ModelInsertionTest : public testing::Test
{
  protected:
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
        entities[0].brushes = entities[0].lastBrush = nullptr;
        ClearEntities();
        EndDrawSurfaceTest();
        VemoResetHooks();
        renameModelShaders = false;
    }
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
        map_entity_t *e = MiscModel(c.keys);
        m4x4_t m;
        MiscModelTransform(e, c.keys.begin()->first == std::string("origin") ? owner : world, m);
        vec3_t p;
        Apply(m, c.in[0], c.in[1], c.in[2], p);
        for (int k = 0; k < 3; k++)
            EXPECT_NEAR(p[k], c.out[k], 1e-4f) << c.keys.begin()->first << " " << c.keys.begin()->second;
    }
}

TEST_F(ModelInsertionTest, ModelsLoadOnceAndFailedLoadsAreCachedEmpty)
{
    PutFile("models/rock.obj", ObjTriangle());
    MiscModel({{"model", "models/rock.obj"}, {"origin", "0 0 0"}, {"_remap", "*;textures/test/rock"}});
    MiscModel({{"model", "models/rock.obj"}, {"origin", "128 0 0"}, {"_remap", "*;textures/test/rock"}});
    MiscModel({{"model", "models/none.obj"}});
    MiscModel({{"model", "models/none.obj"}});
    MiscModel({{"model", "../outside/rock.obj"}});
    MiscModel({{"origin", "1.5 2 3"}}); // no model key
    testing::internal::CaptureStdout();
    AddTriangleModels(&entities[0]);
    std::string out = testing::internal::GetCapturedStdout();

    const int loads = memoryFiles.loads;
    EXPECT_NE(FindOrLoadModel("models/rock.obj", 0), nullptr);
    EXPECT_NE(FindOrLoadModel("models/none.obj", 0), nullptr);
    EXPECT_EQ(memoryFiles.loads, loads) << "both are cached, the missing one as an empty model";
    EXPECT_EQ(FindCachedModel("models/rock.obj", 1), nullptr) << "another frame is another model";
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
        numEntities = 1;
        ResetDrawSurfaces();
        MiscModel(c.keys);
        SetEntityKey(&entities[1], "model", "models/a.md3");
        renameModelShaders = c.rename;
        testing::internal::CaptureStdout();
        AddTriangleModels(&entities[0]);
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
        ReleaseBrushList(entities[0].brushes);
        entities[0].brushes = entities[0].lastBrush = nullptr;
        entities[0].numBrushes = 0;
        ResetModelCache();
        ResetDrawSurfaces();
        PutFile("models/clip.obj", ObjTriangle(c.corners, c.normal));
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
        if (!c.brushes)
            continue;
        const map_brush_t *b = entities[0].brushes;
        EXPECT_GE(b->numsides, 5) << "five planes and their bevels";
        EXPECT_TRUE(b->detail);
        EXPECT_STREQ(b->sides[0].shaderInfo->shader, "textures/common/caulk");
        // a slab one unit thick behind the triangle's plane
        const int axis = c.normal[0] == '1' ? 0 : 2;
        EXPECT_NEAR(b->maxs[axis], 0.0f, 0.01f);
        EXPECT_NEAR(b->mins[axis], -1.0f, 0.01f);
    }
}

} // namespace
