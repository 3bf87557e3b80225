// Entity lighting over a 2 x 2 x 2 light grid: a point's own colours, solid corners
// renormalised, the edge cell, no grid, the dynamic-light floor and the grid sample export.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "tests/engine/renderer/front/world_test_env.h"

#include "engine/core/cvar.h"
#include "engine/renderer/front/entity_light.h"
#include "engine/renderer/front/images.h"
#include "engine/renderer/front/render_globals.h"
#include "engine/renderer/front/scene.h"
#include "engine/renderer/front/shaders.h"
#include "engine/renderer/front/world.h"

namespace
{

class EntityLightTest : public RendererWorldTest
{
  protected:
    void SetUp() override
    {
        RendererWorldTest::SetUp();
        // Cells of 64 from the origin; point (x, y, z) has ambient 10 + x + 2y + 4z and directed
        // twice that, all pointing straight up (angle bytes 0).
        points.assign(8 * 8, 0);
        for (int i = 0; i < 8; i++)
            for (int c = 0; c < 3; c++)
            {
                points[i * 8 + c] = (uint8_t)(10 + i);
                points[i * 8 + 3 + c] = (uint8_t)(2 * (10 + i));
            }
        memset(&world, 0, sizeof(world));
        for (int i = 0; i < 3; i++)
        {
            world.lightGridSize[i] = 64;
            world.lightGridInverseSize[i] = 1.0f / 64;
            world.lightGridBounds[i] = 2;
        }
        world.lightGridData = points.data();
        r_world = &world;
        memset(&refdef, 0, sizeof(refdef));
        memset(&entity, 0, sizeof(entity));
        for (int i = 0; i < 3; i++)
            entity.e.axis[i][i] = 1;
    }
    void TearDown() override
    {
        r_world = nullptr;
        RendererWorldTest::TearDown();
    }
    void Place(float x, float y, float z)
    {
        entity.e.origin[0] = x;
        entity.e.origin[1] = y;
        entity.e.origin[2] = z;
        entity.lightingCalculated = 0;
    }
    std::vector<uint8_t> points; // exactly the grid, so a read past it shows under ASan
    world_t world;
    scene_refdef_t refdef;
    scene_entity_t entity;
};

TEST_F(EntityLightTest, GridSamplesWeighAndSkipSolidCorners)
{
    struct
    {
        const char *name;
        float x, y, z;
        std::vector<int> solid; // points in solid space
        float ambient;          // before the 0.6 scale
    } cases[] = {
        {"on point 3", 64, 64, 0, {}, 13},
        {"between all eight", 32, 32, 32, {}, 13.5f},
        // The upper four are solid: the lower four weigh 0.5 and are renormalised.
        {"upper half solid", 32, 32, 32, {4, 5, 6, 7}, 11.5f},
        // Past the grid the last cell's far corners are its edge points again.
        {"past the edge", 200, 0, 0, {}, 11},
    };
    for (const auto &c : cases)
    {
        for (int i = 0; i < 8; i++)
            points[i * 8] = points[i * 8 + 1] = points[i * 8 + 2] = (uint8_t)(10 + i);
        for (int s : c.solid)
            points[s * 8] = points[s * 8 + 1] = points[s * 8 + 2] = 0;
        Place(c.x, c.y, c.z);
        R_GridLightingForEntity(&entity);
        EXPECT_NEAR(entity.ambientLight[1], c.ambient * 0.6f, 1e-3f) << c.name;
        EXPECT_NEAR(entity.lightDir[2], 1, 1e-5f) << c.name;
    }
}

TEST_F(EntityLightTest, MinimumLightSunFallbackAndNearLights)
{
    r_world = nullptr;
    Place(0, 0, 0);
    R_LightSceneEntity(&refdef, &entity);
    // 1.5 x (150 + 32) is past the identity light byte, where ambient light stops.
    float identity = r_images.identityLight;
    EXPECT_NEAR(entity.ambientLight[0], fminf(1.5f * 182 * identity, (float)r_images.identityLightByte),
                1e-3f);
    EXPECT_NEAR(entity.directedLight[0], 1.5f * 150 * identity, 1e-3f);
    Cvar_ForceSet("r_minEntityLight", "1");
    Place(0, 0, 0);
    R_LightSceneEntity(&refdef, &entity);
    EXPECT_NEAR(entity.ambientLight[0], 182 * identity, 1e-3f);
    vec3_t sun = {0.45f, 0.3f, 0.9f};
    Vec3NormalizeInPlace(sun);
    for (int j = 0; j < 3; j++)
        EXPECT_NEAR(entity.lightDir[j], r_sun.direction[j], 1e-5f);
    EXPECT_EQ(entity.ambientLightRGBA[3], 255);

    // Computed once: a second call changes nothing until the flag is cleared.
    entity.ambientLight[0] = -1;
    R_LightSceneEntity(&refdef, &entity);
    EXPECT_EQ(entity.ambientLight[0], -1);

    // A light 4 units away counts as 16 away: 16 r^2 / 16^2 of its colour is added.
    scene_light_t light = {};
    light.origin[0] = 4;
    light.color[1] = 1;
    light.radius = 8;
    refdef.dlights = &light;
    refdef.numDlights = 1;
    r_world = &world;
    Place(0, 0, 0);
    R_LightSceneEntity(&refdef, &entity);
    EXPECT_NEAR(entity.directedLight[1], 20 + 16.0f * 64 / 256, 1e-3f);
    EXPECT_NEAR(entity.directedLight[0], 20, 1e-3f);
}

TEST_F(EntityLightTest, SampleExportNeedsAGrid)
{
    float point[3] = {64, 64, 0}, ambient[3] = {-1, -1, -1}, directed[3], direction[3];
    EXPECT_EQ(R_SampleLightAt(point, ambient, directed, direction), 1);
    EXPECT_NEAR(ambient[0], 13 * 0.6f, 1e-4f);
    EXPECT_NEAR(directed[0], 26, 1e-4f);
    EXPECT_NEAR(direction[2], 1, 1e-5f);
    world.lightGridData = nullptr;
    ambient[0] = -1;
    EXPECT_EQ(R_SampleLightAt(point, ambient, directed, direction), 0);
    EXPECT_EQ(ambient[0], -1);
}

} // namespace

namespace
{

TEST_F(EntityLightTest, LightsReachBrushModelsThroughTheirBounds)
{
    // A model over [0, 64]^3 at the origin with one face; lights 8 units wide.
    world_face_t face = {};
    face.surfaceType = ST_FACE;
    world_surface_t surface = {};
    surface.data = &face.surfaceType;
    brush_model_t model = {{{0, 0, 0}, {64, 64, 64}}, &surface, 1};
    scene_light_t lights[2] = {};
    lights[0].origin[0] = 70; // 6 past the max: inside its radius
    lights[0].radius = 8;
    lights[1].origin[2] = -20; // 20 below the min: out of reach
    lights[1].radius = 8;
    r_globals.refdef.dlights = lights;
    r_globals.refdef.numDlights = 2;
    memset(&r_globals.orient, 0, sizeof(r_globals.orient));
    for (int i = 0; i < 3; i++)
        r_globals.orient.axis[i][i] = 1;
    r_globals.currentEntity = &entity;
    R_DlightBrushModel(&model);
    EXPECT_EQ(face.dlightBits[r_globals.smpFrame & 1], 1);
    EXPECT_TRUE(entity.needDlights);
    EXPECT_EQ(lights[0].transformed[0], 70);

    // Moved away, the entity's space puts the first light out of reach too.
    r_globals.orient.origin[0] = 100;
    R_DlightBrushModel(&model);
    EXPECT_EQ(face.dlightBits[r_globals.smpFrame & 1], 0);
    EXPECT_FALSE(entity.needDlights);
    r_globals.refdef.dlights = nullptr;
    r_globals.refdef.numDlights = 0;
    r_globals.currentEntity = nullptr;
}

} // namespace
