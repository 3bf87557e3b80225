// Decals: projectors of decal entities, decal surfaces on a room's floor, the projector limits and warnings.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "compiler/bsp/decals.h"
#include "compiler/bsp/draw_surfaces.h"
#include "compiler/core/bsp_file.h"
#include "compiler/core/output.h"
#include "compiler/core/winding.h"
#include "tests/compiler/bsp/compile_fixture.h"
#include "tests/compiler/bsp/map_fixture.h"

namespace
{

// A flat 3 x 3 patch at height z over x and y -half..half, s and t running 0..1 across it; flipped
// reverses its winding (its front then faces down).
std::string DecalPatch(float z, bool flipped = false, float half = 32)
{
    // Writes three rows of three points, each point as x, y, z, s and t. With half 32 the
    // coordinates are -32, 0 and 32, and the texture runs 0, 0.5 and 1 over them.
    std::string text = "{\npatchDef2\n{\ntest/wall\n( 3 3 0 0 0 )\n(\n";
    for (int i = 0; i < 3; i++)
    {
        float x = -half + half * i;
        text += "(";
        for (int j = 0; j < 3; j++)
        {
            // Flipping walks each row from +half to -half. The texture coordinates still follow
            // the position, so the mapping stays the same and only the facing turns over.
            float y = -half + half * (flipped ? 2 - j : j);
            char point[128];
            snprintf(point, sizeof(point), " ( %g %g %g %g %g )", x, y, z, (x + half) / (2 * half),
                     (y + half) / (2 * half));
            text += point;
        }
        text += " )\n";
    }
    return text + ")\n}\n}\n";
}

// A null target leaves the key out altogether, and an empty body gives an entity without a patch;
// the warning tests use both.
std::string DecalEntity(const std::string &body, const char *target = "spot")
{
    std::string keys = "\"classname\" \"_decal\"\n";
    if (target)
        keys += std::string("\"target\" \"") + target + "\"\n";
    return "{\n" + keys + body + "}\n";
}

// The target point; z -8 lies inside the floor brush, so it starts no flood.
std::string Target(float z, const char *name = "spot")
{
    char text[160];
    snprintf(text, sizeof(text),
             "{\n\"classname\" \"info_null\"\n\"targetname\" \"%s\"\n\"origin\" \"0 0 %g\"\n}\n", name, z);
    return text;
}

// A sealed room whose light at z 100 gives the flood an open starting point. The extra text comes
// after the world, as entities of its own.
std::string Room(const std::string &extra)
{
    return WorldEntity(RoomBrushes(false)) + LightEntity(0, 0, 100) + extra;
}

// The pointers lead into the working surface table, so they are good only until the next compile
// or reset.
std::vector<const map_draw_surf_t *> DecalSurfaces()
{
    std::vector<const map_draw_surf_t *> found;
    for (int i = 0; i < numMapDrawSurfs; i++)
        if (mapDrawSurfs[i].type == SURFACE_DECAL)
            found.push_back(&mapDrawSurfs[i]);
    return found;
}

bool Has(const std::string &text, const char *part)
{
    return text.find(part) != std::string::npos;
}

// Compiles through the real stage with more printing turned on, because the tests look for the
// counts in its output. The projector and decal counters are zeroed by hand at the end, along with
// the printing level, so that one test's projectors do not reach the next.
class DecalsTest : public testing::Test
{
  protected:
    void SetUp() override
    {
        verbose = 1;
    }
    void TearDown() override
    {
        RestoreCompileSteps();
        ResetCompileState();
        numProjectors = 0;
        numDecalSurfaces = 0;
        verbose = 0;
    }
    std::string Compile(const std::string &map)
    {
        std::string out;
        // A failed compile is recorded but does not stop the helper, because the fatal kind of
        // check cannot be used in a function that returns a value. The caller still gets the
        // output to look at.
        EXPECT_EQ(CompileMapText(TestFileName(".map").c_str(), map, {}, &out), 0) << out;
        return out;
    }
};

TEST_F(DecalsTest, DecalOverTheFloorLiesOnItWithTheProjectorsMapping)
{
    // decal at z 16, target at z -8: depth 24, the floor (z 0) a third of the way from the back
    std::string out = Compile(Room(DecalEntity(DecalPatch(16)) + Target(-8)));
    EXPECT_TRUE(Has(out, "--- ProcessDecals ---\n")) << out;
    EXPECT_TRUE(Has(out, "        2 decal projectors\n")) << out; // one cell, two triangles
    EXPECT_TRUE(Has(out, "        2 decal surfaces\n")) << out;
    // on the floor's plane, so the filter keeps them in the room and they reach the compiled map
    EXPECT_TRUE(Has(out, "        2 SURFACE_DECAL surfaces\n")) << out;
    EXPECT_EQ(CheckCompiledArrays(), "");

    ASSERT_EQ(numProjectors, 2);
    std::vector<const map_draw_surf_t *> decals = DecalSurfaces();
    ASSERT_EQ(decals.size(), 2u); // the floor face cut by each triangle's volume
    for (const map_draw_surf_t *ds : decals)
    {
        ASSERT_GE(ds->numVerts, 3);
        // The decals belong to the world, whose floor they lie on, and not to the decal entity.
        EXPECT_EQ(ds->entityNum, 0);
        for (int i = 0; i < ds->numVerts; i++)
        {
            const bsp_draw_vert_t &v = ds->verts[i];
            EXPECT_NEAR(v.xyz[2], 0.0f, 0.001f); // on the floor
            EXPECT_GE(v.xyz[0], -32.001f);
            EXPECT_LE(v.xyz[0], 32.001f);
            EXPECT_GE(v.xyz[1], -32.001f);
            EXPECT_LE(v.xyz[1], 32.001f);
            EXPECT_NEAR(v.normal[2], 1.0f, 0.001f);
            // straight down: the patch's coordinates at the point above
            EXPECT_NEAR(v.st[0], (v.xyz[0] + 32) / 64, 0.001f);
            EXPECT_NEAR(v.st[1], (v.xyz[1] + 32) / 64, 0.001f);
            // The fade touches alpha only, so red stays full. The first and the last colour set
            // are sampled here.
            EXPECT_EQ(v.color[0][0], 255);
            EXPECT_EQ(v.color[3][3], 85); // 255 x 8 / 24
        }
    }
    // the decal patch itself makes no surface
    for (int i = 0; i < numMapDrawSurfs; i++)
        EXPECT_NE(mapDrawSurfs[i].type, SURFACE_PATCH);
}

TEST_F(DecalsTest, PatchSurfacesTakeDecalsToo)
{
    // a flat patch lying 4 units over the floor, wider than the decal
    std::string out = Compile(WorldEntity(RoomBrushes(false) + DecalPatch(4, false, 64)) +
                              LightEntity(0, 0, 100) + DecalEntity(DecalPatch(16)) + Target(-8));
    // The floor lies inside the same volume, so decals on the patch are told apart from those on
    // the floor by the height of their first vertex.
    int onPatch = 0;
    for (const map_draw_surf_t *ds : DecalSurfaces())
        if (ds->numVerts > 0 && fabsf(ds->verts[0].xyz[2] - 4) < 0.001f)
        {
            onPatch++;
            for (int i = 0; i < ds->numVerts; i++)
            {
                EXPECT_NEAR(ds->verts[i].xyz[2], 4.0f, 0.001f);
                EXPECT_LE(fabsf(ds->verts[i].xyz[0]), 32.001f);
                // The patch at z 4 is 12 units above the target at z -8, and 127.5 loses its
                // fraction.
                EXPECT_EQ(ds->verts[i].color[0][3], 127); // 255 x 12 / 24
            }
        }
    // Without this the checks in the loop would pass unnoticed if no decal had landed on the
    // patch.
    EXPECT_GT(onPatch, 0) << out;
    EXPECT_EQ(CheckCompiledArrays(), "");
}

TEST_F(DecalsTest, DecalsThatMeetNothingMakeNoSurfaces)
{
    // The projector count tells the causes apart. The first two cases build their projectors but
    // hit nothing: one volume spans z 64..100 between the floor and the ceiling at 128, and the
    // other faces the wrong way. In the third the patch and the target are so close that no
    // projector is made.
    struct decal_case_t
    {
        const char *name;
        std::string map;
        const char *projectors;
    };
    const decal_case_t cases[] = {
        {"volume ends above the floor", Room(DecalEntity(DecalPatch(100)) + Target(64)),
         "        2 decal projectors\n"},
        {"front faces away from the floor", Room(DecalEntity(DecalPatch(16, true)) + Target(-8)),
         "        2 decal projectors\n"},
        {"depth 0.1", Room(DecalEntity(DecalPatch(16)) + Target(15.9f)), "        0 decal projectors\n"},
    };
    for (const decal_case_t &c : cases)
    {
        SCOPED_TRACE(c.name);
        // Each compile resets the working surfaces first, so the surfaces found belong to this
        // case alone.
        std::string out = Compile(c.map);
        EXPECT_TRUE(Has(out, c.projectors)) << out;
        EXPECT_TRUE(Has(out, "        0 decal surfaces\n")) << out;
        EXPECT_TRUE(DecalSurfaces().empty());
        EXPECT_EQ(CheckCompiledArrays(), "");
    }
}

// A bad decal entity is only warned about: Compile still expects a result of 0. In the last case
// the target point exists but carries another name than the one asked for.
TEST_F(DecalsTest, BadDecalEntitiesWarnAndMakeNoProjectors)
{
    struct warning_case_t
    {
        const char *name;
        std::string map;
        const char *warning;
    };
    const warning_case_t cases[] = {
        {"no patch", Room(DecalEntity("") + Target(-8)),
         "WARNING: Decal entity without any patch meshes, ignoring.\n"},
        {"no target", Room(DecalEntity(DecalPatch(16), nullptr) + Target(-8)),
         "WARNING: Decal entity without a valid target, ignoring.\n"},
        {"missing target", Room(DecalEntity(DecalPatch(16), "elsewhere") + Target(-8)),
         "WARNING: Decal entity without a valid target, ignoring.\n"},
    };
    for (const warning_case_t &c : cases)
    {
        SCOPED_TRACE(c.name);
        std::string out = Compile(c.map);
        EXPECT_TRUE(Has(out, c.warning)) << out;
        EXPECT_TRUE(Has(out, "        0 decal projectors\n")) << out;
        EXPECT_TRUE(DecalSurfaces().empty());
    }
}

bsp_draw_vert_t Vert(float x, float y, float z, float s, float t)
{
    // Everything not set here, such as the normal and the colours, is zero.
    bsp_draw_vert_t v = {};
    v.xyz[0] = x, v.xyz[1] = y, v.xyz[2] = z;
    v.st[0] = s, v.st[1] = t;
    return v;
}

TEST_F(DecalsTest, ProjectorTableRefusesBadPolygonsAndStopsAt1024)
{
    // The projection runs straight down; the fourth value is the distance of the plane z = 16
    // along that downward normal, hence -16.
    const vec4_t down = {0, 0, -1, -16};
    bsp_draw_vert_t a = Vert(0, 0, 16, 0, 0), b = Vert(0, 64, 16, 0, 1), c = Vert(64, 64, 16, 1, 1);
    const bsp_draw_vert_t *tri[4] = {&a, &b, &c, &a};
    numProjectors = 0;
    // Polygons have three or four corners. The list holds just four pointers, so a count of 5 has
    // to be refused before the corners are read.
    EXPECT_EQ(AddDecalProjector(down, nullptr, 24, 5, tri), -1);
    EXPECT_EQ(AddDecalProjector(down, nullptr, 24, 2, tri), -1);

    // Corners that share one texture point span no area in the texture, so no mapping from
    // position to texture can be worked out from them.
    bsp_draw_vert_t same = Vert(0, 64, 16, 0, 0), same2 = Vert(64, 64, 16, 0, 0);
    const bsp_draw_vert_t *flat[3] = {&a, &same, &same2}; // one texture point at all corners
    EXPECT_EQ(AddDecalProjector(down, nullptr, 24, 3, flat), -1);
    EXPECT_EQ(numProjectors, 0);

    ASSERT_EQ(AddDecalProjector(down, nullptr, 24, 3, tri), 0);
    const decal_projector_t &p = projectors[0];
    // Front, back and one plane for each of the three edges.
    EXPECT_EQ(p.numPlanes, 5);
    EXPECT_NEAR(p.planes[0][2], 1.0f, 1e-5f); // front: up, through the polygon
    EXPECT_NEAR(p.planes[0][3], 16.0f, 1e-4f);
    EXPECT_NEAR(p.planes[1][2], -1.0f, 1e-5f); // back: at the depth
    // The back lies 24 below z 16, at z -8; with a normal facing down its distance is +8.
    EXPECT_NEAR(p.planes[1][3], 8.0f, 1e-4f);
    EXPECT_NEAR(p.mins[2], -8.0f, 1e-4f);
    EXPECT_NEAR(p.maxs[2], 16.0f, 1e-4f);
    // s grows by 1 over 64 units of x and t by 1 over 64 units of y, as the corners were given.
    EXPECT_NEAR(p.texMat[0][0], 1.0f / 64, 1e-6f);
    EXPECT_NEAR(p.texMat[1][1], 1.0f / 64, 1e-6f);

    // Moving the counter stands in for filling the table. The last slot, 1023, can still be taken;
    // the next call returns -2 instead of the -1 of a bad polygon, warns, and leaves the count at
    // the limit.
    numProjectors = MAX_PROJECTORS - 1;
    EXPECT_EQ(AddDecalProjector(down, nullptr, 24, 3, tri), MAX_PROJECTORS - 1);
    testing::internal::CaptureStdout();
    EXPECT_EQ(AddDecalProjector(down, nullptr, 24, 3, tri), -2);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(Has(out, "WARNING: MAX_PROJECTORS (1024) exceeded, no more decal projectors available.\n"))
        << out;
    EXPECT_EQ(numProjectors, MAX_PROJECTORS);
}

TEST_F(DecalsTest, RelocationMovesPlanesAndMappingIntoTheModel)
{
    const vec4_t down = {0, 0, -1, -16};
    bsp_draw_vert_t a = Vert(0, 0, 16, 0, 0), b = Vert(0, 64, 16, 0, 1), c = Vert(64, 64, 16, 1, 1);
    const bsp_draw_vert_t *tri[3] = {&a, &b, &c};
    numProjectors = 0;
    ASSERT_EQ(AddDecalProjector(down, nullptr, 24, 3, tri), 0);
    // Axes that do not turn leave only the shift by the origin, so the front plane at z 16 ends up
    // at 16 - 10 = 6.
    const float identity[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    const vec3_t origin = {100, 200, 10};
    decal_projector_t moved;
    RelocateDecalProjector(identity, origin, &moved, &projectors[0]);
    EXPECT_NEAR(moved.planes[0][3], 6.0f, 1e-4f);
    EXPECT_NEAR(moved.center[0], projectors[0].center[0] - 100, 1e-4f);
    // the same texture point, seen from the model's origin
    const vec3_t world = {32, 48, 0}, local = {-68, -152, -10};
    // The local point is the world point less the origin. Both sides give s = 32 / 64 = 0.5 and t
    // = 48 / 64 = 0.75; for s the moved mapping reaches it as -68 / 64 plus an offset of 100 / 64.
    for (int i = 0; i < 2; i++)
        EXPECT_NEAR(Vec3Dot(projectors[0].texMat[i], world) + projectors[0].texMat[i][3],
                    Vec3Dot(moved.texMat[i], local) + moved.texMat[i][3], 1e-4f);
}

TEST_F(DecalsTest, ProjectionAlongTheDecalPlaneGivesAFiniteAlpha)
{
    // the polygon lies in x = 0 and the projection runs along y: the volume has no depth along
    // the front normal, so the fade has no length to divide by
    const vec4_t along = {0, 1, 0, 0};
    bsp_draw_vert_t a = Vert(0, 0, 0, 0, 0), b = Vert(0, 10, 10, 0, 1),
                    c = Vert(0, 20, -5, 1, 1); // no edge along y
    const bsp_draw_vert_t *tri[3] = {&a, &b, &c};
    numProjectors = 0;
    // No compile runs here, so the table that takes the clipped decal has to be set up by hand.
    BeginDrawSurfaceTest();
    int index = AddDecalProjector(along, nullptr, 32, 3, tri);
    ASSERT_EQ(index, 0);
    // A square of 40 units in the plane x = 0, the same plane as the decal polygon.
    winding_t *w = WindingFromPoints({{0, 0, 0}, {0, 40, 0}, {0, 40, 40}, {0, 0, 40}});
    vec4_t plane;
    ASSERT_TRUE(PlaneOfTriangle(plane, w->p[0], w->p[1], w->p[2]));
    // A surface facing away from the projector's front takes no decal, and which way this square
    // faces depends on the order of its points. The flipped copy is a new winding, so the first
    // one is freed.
    if (Vec3Dot(projectors[0].planes[0], plane) < 0) // make it face the decal
    {
        winding_t *flipped = FlipWindingOrder(w);
        FreeWinding(w);
        w = flipped;
    }
    map_draw_surf_t target = {};
    ClipDecalToWinding(w, &projectors[0], &target);
    // Clipping leaves the winding with the caller, who frees it here.
    FreeWinding(w);
    std::vector<const map_draw_surf_t *> decals = DecalSurfaces();
    ASSERT_EQ(decals.size(), 1u);
    for (int i = 0; i < decals[0]->numVerts; i++)
        EXPECT_EQ(decals[0]->verts[i].color[0][3], 255);
    // This frees the surfaces that the list above points to, so it has to follow their last use.
    EndDrawSurfaceTest();
}

} // namespace
