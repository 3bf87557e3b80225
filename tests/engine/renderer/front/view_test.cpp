// Views over the recording GL: the sort key, the radix sort, the frustum culls, projection,
// screen mapping, the draw-surface limit, portal and mirror views and their refusals.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/engine/core/cvar_test_env.h"
#include "tests/engine/support/fake_gl.h"
#include "tests/engine/support/scene_fixture.h"

#include "engine/core/cvar.h"
#include "engine/renderer/front/view.h"
#include "engine/renderer/front/static_batch.h"

#include <algorithm>
#include <cmath>
#include <random>

using ::testing::HasSubstr;

// These tests drive the renderer's view code from single stages up to whole scenes. Most work on
// the shared r_globals: CurrentView installs a viewer there before culling or projection is
// tested, and PointRefdefAtFrame gives the refdef real arrays before surfaces are queued. Other
// tests render through the api and read the queued draw commands back with DrawSurfCommands, where
// the portal and water sub-views come ahead of the view that needs them. The derived fixtures add
// a portal scene and hand-built faces for the off-screen check.
class ViewTest : public SceneTest
{
  protected:
    // A view as RE_RenderScene would set it up, made current, with its frustum.
    void CurrentView(float x = 0, float y = 0, float z = 0)
    {
        // A reference, so everything below edits the global view itself.
        view_setup_t &view = r_globals.viewParms;
        view = {};
        Vec3Set(view.orient.origin, x, y, z);
        Mat3Identity(view.orient.axis);
        view.vpWidth = view.vpHeight = 128;
        view.fovHorizontal = view.fovVertical = 90;
        // The orientation comes from the origin and axes just set, and must be in place before the
        // projection call, which also leaves the side planes that the culls read.
        R_ViewerOrientation();
        R_BuildProjection(&view, 4, true);
    }
    // Scene arrays of the current frame behind the refdef, as a scene would point them.
    void PointRefdefAtFrame()
    {
        r_globals.refdef.drawSurfs = R_CurrentSceneArrays()->drawSurfs;
        // Zero counts make leftovers in the frame's arrays invisible to the test.
        r_globals.refdef.numDrawSurfs = 0;
        r_globals.refdef.entities = R_CurrentSceneArrays()->entities;
        r_globals.refdef.numEntities = 0;
    }
};

TEST_F(ViewTest, KeyFieldsRoundTripAtTheirMaxima)
{
    PointRefdefAtFrame();
    struct
    {
        // The largest values fill 14, 10, 5 and 2 bits, 31 in all, which is why the top bit of the
        // key is expected to stay clear.
        int shader, entity, fog, dlight;
    } cases[] = {{16383, 1022, 31, 1}, {0, 0, 0, 0}, {16383, 1023, 31, 3}, {1, 1, 1, 0}};
    surface_tag_t surface = ST_POLY;
    for (const auto &c : cases)
    {
        render_shader_t *shader = TestShader(c.shader);
        // R_QueueDrawSurface takes no entity argument. It picks the number up from this global,
        // already shifted into its place in the key.
        r_globals.shiftedEntityNum = (uint32_t)c.entity << SORT_ENTITY_SHIFT;
        // Going back to zero puts the surface of each case into slot 0, where it is read.
        r_globals.refdef.numDrawSurfs = 0;
        R_QueueDrawSurface(&surface, shader, c.fog, c.dlight);
        const sorted_surf_t &entry = r_globals.refdef.drawSurfs[0];
        EXPECT_EQ(entry.sort & 0x80000000u, 0u);
        EXPECT_EQ(entry.surface, &surface);
        sort_key_fields_t key = R_UnpackSortKey(entry.sort);
        EXPECT_EQ(key.shader, shader);
        EXPECT_EQ(key.entityNum, c.entity);
        EXPECT_EQ(key.fogNum, c.fog);
        EXPECT_EQ(key.dlight, c.dlight);
        // The queued key must equal the one packed from plain numbers, since other tests build
        // their entries with R_PackSortKey.
        EXPECT_EQ(entry.sort, R_PackSortKey(c.shader, c.entity, c.fog, c.dlight));
    }
}

TEST_F(ViewTest, RadixSortMatchesAStableSort)
{
    // A fixed seed repeats the same keys on every run.
    std::mt19937 random(20);
    // The tags all hold the same value; their 4000 distinct addresses are what identify an entry
    // after sorting.
    std::vector<surface_tag_t> tags(4000, ST_FACE);
    for (int round = 0; round < 3; round++)
    {
        // Few distinct keys in the last round, so many equal keys must keep their order.
        uint32_t range = round == 2 ? 8u : 0x7FFFFFFFu;
        std::vector<sorted_surf_t> list(tags.size()), scratch(tags.size());
        // In the last round the keys are 0 to 7 shifted up by 17, about 500 entries for each. The
        // other rounds stay below 0x7FFFFFFF, so the top bit is clear.
        for (size_t i = 0; i < list.size(); i++)
            list[i] = {(uint32_t)(random() % range) << (round == 2 ? 17 : 0), &tags[i]};
        std::vector<sorted_surf_t> expected = list;
        std::stable_sort(expected.begin(), expected.end(),
                         [](const sorted_surf_t &a, const sorted_surf_t &b) { return a.sort < b.sort; });
        // The result is read from list, so the sorted data must end up there and not in scratch,
        // however many passes are made.
        R_RadixSortSurfaces(list.data(), scratch.data(), (int)list.size());
        for (size_t i = 0; i < list.size(); i++)
        {
            ASSERT_EQ(list[i].sort, expected[i].sort) << i;
            // Comparing addresses as well as keys is what proves stability: equal keys in swapped
            // order would pass the check above.
            ASSERT_EQ(list[i].surface, expected[i].surface) << i;
        }
    }
}

TEST_F(ViewTest, BoxAndSphereCullsAtTheirEdges)
{
    CurrentView();
    // Right side plane of a 90° view down +x through the origin: normal (1/√2, -1/√2, 0).
    const collision_plane_t &right = r_globals.viewParms.sidePlanes[1];
    EXPECT_NEAR(right.normal[0], sqrtf(0.5f), 1e-6);
    EXPECT_NEAR(right.normal[1], -sqrtf(0.5f), 1e-6);
    EXPECT_NEAR(right.dist, 0, 1e-6);

    struct
    {
        vec3_t mins, maxs;
        int expected;
    } boxes[] = {
        {{10, -1, -1}, {12, 1, 1}, CULL_IN},
        {{10, -100, -1}, {12, 1, 1}, CULL_CLIP},
        {{-12, -1, -1}, {-10, 1, 1}, CULL_OUT},
        {{0, 0, 0}, {0, 0, 0}, CULL_OUT}, // every corner on the planes counts as behind
        {{10, 20, -1}, {12, 30, 1}, CULL_OUT},
    };
    for (const auto &b : boxes)
    {
        // Arrays cannot be copied by an initializer, so the corners are spelled out by component.
        const vec3_t bounds[2] = {{b.mins[0], b.mins[1], b.mins[2]}, {b.maxs[0], b.maxs[1], b.maxs[2]}};
        EXPECT_EQ(R_CullModelBox(bounds), b.expected) << b.mins[0] << " " << b.mins[1];
    }

    // Spheres straddling the right plane only: centre 100 along its normal from a point deep
    // inside the other planes.
    struct
    {
        float d, radius;
        // A sphere is clipped while its distance lies within the radius, both ends included: 5 and
        // -5 still clip, and a hundredth more on either side decides for in or out.
        int expected;
    } spheres[] = {{5, 5, CULL_CLIP}, {-5, 5, CULL_CLIP}, {-5.01f, 5, CULL_OUT}, {5.01f, 5, CULL_IN}};
    for (const auto &s : spheres)
    {
        // A point on the right plane, far ahead and centred vertically, moved d along the normal.
        vec3_t onPlane = {1000, 1000, 0};
        vec3_t centre;
        // The other side planes are about 700 units or more away from this point, so a radius of 5
        // leaves the answer to the right plane alone.
        Vec3MA(onPlane, s.d, right.normal, centre);
        EXPECT_EQ(R_CullSphere(centre, s.radius), s.expected) << s.d;
    }
    const vec3_t ahead = {100, 0, 0};
    EXPECT_EQ(R_CullSphere(ahead, 5), CULL_IN);

    // With culling off the answer is CULL_CLIP even for the box rejected above and a sphere far
    // behind the viewer. Callers therefore still draw, but cannot skip clipping as they could
    // after CULL_IN.
    Cvar_ForceSet("r_nocull", "1");
    const vec3_t behind[2] = {{-12, -1, -1}, {-10, 1, 1}};
    const vec3_t back = {-100, 0, 0};
    EXPECT_EQ(R_CullModelBox(behind), CULL_CLIP);
    EXPECT_EQ(R_CullSphere(back, 1), CULL_CLIP);
    Cvar_ForceSet("r_nocull", "0");
}

TEST_F(ViewTest, ProjectionForNinetyDegreesAndStereo)
{
    CurrentView();
    // The pointer looks into the global view, so the depth terms written further down show through
    // it as well.
    const float *p = r_globals.viewParms.projection;
    // Half of 90° is 45°, whose tangent is 1, so both scales are 1.
    EXPECT_FLOAT_EQ(p[0], 1.0f);
    EXPECT_FLOAT_EQ(p[5], 1.0f);
    EXPECT_FLOAT_EQ(p[8], 0.0f);
    // The -1 here and the 0 at 15 make clip w equal to minus eye z, the distance ahead of the
    // viewer.
    EXPECT_FLOAT_EQ(p[11], -1.0f);
    EXPECT_FLOAT_EQ(p[15], 0.0f);
    // The depth terms depend on the far distance, so they are rebuilt by a call of their own once
    // it is set.
    r_globals.viewParms.farDistance = 2048;
    R_BuildProjectionDepth(&r_globals.viewParms);
    float zNear = r_cvars.znear->value;
    EXPECT_FLOAT_EQ(p[10], -(2048 + zNear) / (2048 - zNear));
    EXPECT_FLOAT_EQ(p[14], -2 * 2048 * zNear / (2048 - zNear));

    // The model-view takes engine forward (+x) to GL's -z.
    const vec3_t forward = {10, 0, 0};
    float eye[4], clip[4];
    // A point 10 units ahead must land at eye z = -10 with no sideways part.
    R_ModelPointToClip(forward, r_globals.orient.modelView, p, eye, clip);
    EXPECT_FLOAT_EQ(eye[2], -10);
    EXPECT_FLOAT_EQ(eye[0], 0);

    Cvar_ForceSet("r_stereoSeparation", "64");
    // A copy is changed, so the current view keeps its mono projection.
    view_setup_t left = r_globals.viewParms;
    left.stereoEye = 1;
    // At distance 64 a 90° view reaches 64 to either side, which gives the width of 128 in the
    // terms below. The separation of 64 over the same distance gives s = 1.
    R_BuildProjection(&left, 64, true);
    EXPECT_FLOAT_EQ(left.projection[8], 2.0f / 128); // (xmax + xmin + 2s) / width with s = 1
    EXPECT_FLOAT_EQ(left.projection[12], 2.0f * 64 / 128);
    // The apex moves one unit along the left axis.
    EXPECT_FLOAT_EQ(left.sidePlanes[0].dist, left.sidePlanes[0].normal[1]);
    Cvar_ForceSet("r_stereoSeparation", "0");
}

TEST_F(ViewTest, ClipToScreenRoundsToWholePixels)
{
    view_setup_t view = {};
    // The odd width puts the centre on a half pixel: (0 + 1) / 2 * 101 = 50.5.
    view.vpWidth = 101;
    view.vpHeight = 50;
    view.vpX = 500; // the corner is not added
    struct
    {
        float clip[4];
        float x, y, z;
    } cases[] = {
        {{0, 0, 0, 1}, 51, 25, 0.5f}, // 50.5 rounds up
        {{-1, -1, -1, 1}, 0, 0, 0},
        {{0.5f, 0.5f, 0, 2}, 63, 31, 0.5f}, // 63.125 and 31.25
        {{0.99f, 0, 0, 1}, 100, 25, 0.5f},
    };
    for (const auto &c : cases)
    {
        float normalized[3], window[3];
        // x and y are divided by w, moved from -1..1 to 0..1, scaled by the viewport and rounded.
        // With w = 2, 0.5 becomes 0.25, then 0.625 * 101 = 63.125, so 63. Depth is mapped the same
        // way to 0..1 but not rounded.
        R_ClipToScreen(c.clip, &view, normalized, window);
        EXPECT_EQ(window[0], c.x);
        EXPECT_EQ(window[1], c.y);
        EXPECT_FLOAT_EQ(window[2], c.z);
    }
}

TEST_F(ViewTest, PastTheListsEndNothingIsAdded)
{
    PointRefdefAtFrame();
    render_shader_t *first = TestShader(5);
    render_shader_t *late = TestShader(6);
    surface_tag_t surface = ST_POLY;
    for (int i = 0; i < MAX_DRAW_SURFS; i++)
        R_QueueDrawSurface(&surface, first, 0, 0);
    // The list is exactly full, so this surface must be dropped. A different shader would give it
    // away if it overwrote an entry.
    R_QueueDrawSurface(&surface, late, 0, 0);
    EXPECT_EQ(r_globals.refdef.numDrawSurfs, MAX_DRAW_SURFS);
    // Slot 0 would show a write that wrapped around, the last slot one that was clamped.
    EXPECT_EQ(R_UnpackSortKey(r_globals.refdef.drawSurfs[0].sort).shader, first);
    EXPECT_EQ(R_UnpackSortKey(r_globals.refdef.drawSurfs[MAX_DRAW_SURFS - 1].sort).shader, first);

    // A scene starting at the full list's end sorts nothing and reads nothing past it.
    r_globals.scene.firstSceneDrawSurf = MAX_DRAW_SURFS;
    scene_view_t view = View();
    view.rdflags = RDF_NOWORLDMODEL;
    api->RenderScene(&view);
    auto commands = DrawSurfCommands();
    ASSERT_EQ(commands.size(), 1u);
    // The view still issues its command, with no surfaces and a start address at the end of the
    // array.
    EXPECT_EQ(commands[0]->numDrawSurfs, 0);
    EXPECT_EQ(commands[0]->drawSurfs, R_CurrentSceneArrays()->drawSurfs + MAX_DRAW_SURFS);
}

TEST_F(ViewTest, EmptyViewportsAndWorldlessViews)
{
    PointRefdefAtFrame();
    view_setup_t empty = {};
    empty.vpWidth = 0;
    empty.vpHeight = 100;
    // The view counter shows whether R_DrawView got past its check: a width of 0 must return
    // before counting a view or issuing a command, even with a valid height.
    int views = r_globals.viewCount;
    R_DrawView(&empty);
    EXPECT_EQ(r_globals.viewCount, views);
    EXPECT_TRUE(DrawSurfCommands().empty());

    scene_view_t view = View();
    view.rdflags = RDF_NOWORLDMODEL;
    api->RenderScene(&view);
    auto commands = DrawSurfCommands();
    ASSERT_EQ(commands.size(), 1u);
    // Without a world to measure, the far distance is the fixed 2048.
    EXPECT_EQ(commands[0]->view.farDistance, 2048);
    EXPECT_EQ(commands[0]->view.vpY, 480 - 128); // GL's corner is the bottom left
    EXPECT_EQ(commands[0]->refdef.rdflags, RDF_NOWORLDMODEL);
}

// A portal surface (sort 1) in front of the viewer and a marker entity on its plane.
class PortalViewTest : public ViewTest
{
  protected:
    void SetUp() override
    {
        ViewTest::SetUp();
        portalShader = TestShader(1, SS_PORTAL);
        // The surface is 100 units from the viewer, well inside this range, so distance does not
        // refuse it.
        portalShader->portalRange = 1000;
        // The off-screen test tessellates through the back end; the anaglyph setting skips it,
        // so these views test the frames alone.
        Cvar_ForceSet("r_anaglyphMode", "1");
        Cvar_ForceSet("developer", "1");
    }
    // Adds the portal polygon on x = 100 (its normal, -x, faces the viewer) and the marker:
    // a mirror when the camera is the marker's own origin.
    void AddPortal(bool mirror)
    {
        scene_poly_vert_t verts[3] = {};
        const float corners[3][3] = {{100, -10, -10}, {100, 10, -10}, {100, 0, 10}};
        for (int i = 0; i < 3; i++)
            Vec3Copy(corners[i], verts[i].xyz);
        api->AddPolyToScene(portalShader->index, 3, verts, 1);
        render_entity_t marker = {};
        marker.reType = RT_PORTALSURFACE;
        Vec3Set(marker.origin, 100, 0, 0);
        // oldorigin is where the camera stands. Equal to origin it means a mirror; otherwise the
        // view is taken from (-500, 0, 50).
        Vec3Set(marker.oldorigin, mirror ? 100 : -500, 0, mirror ? 0 : 50);
        Mat3Identity(marker.axis);
        api->AddRefEntityToScene(&marker);
    }
    // Renders what has been added so far and returns the text printed meanwhile. The text is
    // copied out before the capture ends, and the commands stay queued for the caller to inspect.
    std::string Render()
    {
        scene_view_t view = View();
        view.rdflags = RDF_NOWORLDMODEL;
        print_capture_t capture;
        api->RenderScene(&view);
        return capture.Text();
    }
    render_shader_t *portalShader = nullptr;
};

TEST_F(PortalViewTest, MirrorMarkerGivesAMirroredSubViewFirst)
{
    AddPortal(true);
    std::string printed = Render();
    auto commands = DrawSurfCommands();
    // The sub-view is issued before the main view, so index 0 is the mirror and 1 the view from
    // the eye.
    ASSERT_EQ(commands.size(), 2u);
    const view_setup_t &mirror = commands[0]->view;
    EXPECT_EQ(mirror.mirrored, 1);
    EXPECT_EQ(mirror.throughPortal, 1);
    // The eye at x = 0 reflected about the plane x = 100 gives 2 * 100 - 0 = 200, looking back
    // along -x.
    EXPECT_FLOAT_EQ(mirror.orient.origin[0], 200);
    EXPECT_NEAR(mirror.orient.axis[0][0], -1, 1e-6);
    EXPECT_EQ(commands[1]->view.throughPortal, 0);
    // Inside the mirror view the same surface is refused as recursive.
    EXPECT_THAT(printed, HasSubstr("WARNING: recursive mirror/portal found\n"));
}

TEST_F(PortalViewTest, MovedCameraMakesAPortal)
{
    AddPortal(false);
    Render();
    auto commands = DrawSurfCommands();
    ASSERT_EQ(commands.size(), 2u);
    const view_setup_t &portal = commands[0]->view;
    EXPECT_EQ(portal.mirrored, 0);
    // visPoint is the camera's own position, not the shifted eye checked next.
    EXPECT_FLOAT_EQ(portal.visPoint[0], -500);
    EXPECT_FLOAT_EQ(portal.visPoint[2], 50);
    // The eye keeps its place relative to the surface: 100 units in front of the portal becomes
    // 100 units behind the camera, -500 - 100 = -600, raised to the camera's height of 50.
    EXPECT_NEAR(portal.orient.origin[0], -600, 1e-4);
    EXPECT_NEAR(portal.orient.origin[2], 50, 1e-4);
    EXPECT_NEAR(portal.orient.axis[0][0], 1, 1e-6);
    // The clip plane passes through the camera at x = -500 and faces forward, which cuts away what
    // lies between the eye at -600 and the camera.
    EXPECT_NEAR(portal.clipPlane.normal[0], 1, 1e-6);
    EXPECT_NEAR(portal.clipPlane.dist, -500, 1e-3);
}

TEST_F(PortalViewTest, RefusalsAndPortalOnly)
{
    struct
    {
        const char *cvar, *value;
        size_t commands;
    } cases[] = {
        {"r_noportals", "1", 1}, // only the main view
        {"r_fastsky", "1", 1},
        {"r_portalOnly", "1", 1}, // only the portal view
    };
    for (const auto &c : cases)
    {
        Cvar_ForceSet(c.cvar, c.value);
        AddPortal(false);
        Render();
        auto commands = DrawSurfCommands();
        ASSERT_EQ(commands.size(), c.commands) << c.cvar;
        // All the cases leave a single command, so its flag has to tell which of the two views
        // survived.
        EXPECT_EQ(commands[0]->view.throughPortal, std::string(c.cvar) == "r_portalOnly" ? 1 : 0) << c.cvar;
        // The setting and the queued commands are both undone, otherwise the next case would run
        // under two settings and count old commands.
        Cvar_ForceSet(c.cvar, "0");
        ClearCommands();
    }

    // Without a marker nothing is drawn through the surface.
    scene_poly_vert_t verts[3] = {};
    // The corners are spread out so that the polygon has a plane. With no marker entity in this
    // scene, the main view is the one command left.
    Vec3Set(verts[1].xyz, 0, 1, 0);
    Vec3Set(verts[2].xyz, 0, 0, 1);
    api->AddPolyToScene(portalShader->index, 3, verts, 1);
    Render();
    EXPECT_EQ(DrawSurfCommands().size(), 1u);
}

TEST_F(PortalViewTest, BadSortIsADropError)
{
    // A sort value of 0 is SS_BAD, which is found when the scene's surfaces are submitted, not
    // when the polygon is added; hence the error is caught around Render.
    render_shader_t *bad = TestShader(0, 0);
    scene_poly_vert_t verts[3] = {};
    Vec3Set(verts[1].xyz, 0, 1, 0);
    Vec3Set(verts[2].xyz, 0, 0, 1);
    api->AddPolyToScene(bad->index, 3, verts, 1);
    EXPECT_EQ(CoreTest_ErrorText(1, [&] { Render(); }), "Shader 'test/shader0'with sort == SS_BAD");
}

// The off-screen test of a portal face, tessellated through the back end.
class OffscreenTest : public ViewTest
{
  protected:
    void SetUp() override
    {
        ViewTest::SetUp();
        shader = TestShader(1, SS_PORTAL);
        shader->needsNormal = 1;
        shader->portalRange = 256;
        // An empty entity list means no marker is found, so the portal range applies until a test
        // adds one.
        PointRefdefAtFrame();
        CurrentView();
    }
    // A triangle on the plane x = at, facing -x (towards a viewer at the origin) or +x.
    world_face_t *Face(float at, float facing)
    {
        // The record is one block: header, three points, three indexes. The buffer is shared by
        // all calls, so a face is valid only until the next one is built.
        bytes.assign(R_FaceRecordSize(3, 3), 0);
        world_face_t *face = reinterpret_cast<world_face_t *>(bytes.data());
        face->surfaceType = ST_FACE;
        face->numPoints = face->numIndices = 3;
        // A byte offset from the start of the record, past the header and three points of 4-byte
        // floats.
        face->ofsIndices = (int32_t)sizeof(world_face_t) + 3 * WORLD_FACE_POINT_FLOATS * 4;
        Vec3Set(face->plane.normal, facing, 0, 0);
        // The distance is normal · point: a face at 300 with facing -1 gets -300. Corners and
        // index order are the same for both facings; the normal alone differs.
        face->plane.dist = facing * at;
        const float corners[3][3] = {{at, -10, -10}, {at, 10, -10}, {at, 0, 10}};
        for (int i = 0; i < 3; i++)
        {
            Vec3Copy(corners[i], R_FacePoint(face, i));
            R_FaceIndexes(face)[i] = i;
        }
        return face;
    }
    bool Offscreen(world_face_t *face)
    {
        // Shader number 1 in the key is the portal shader made in SetUp, with its range of 256.
        sorted_surf_t entry = {R_PackSortKey(1, REFENTITYNUM_WORLD, 0, 0), &face->surfaceType};
        return R_SurfaceOffscreen(&entry);
    }
    render_shader_t *shader = nullptr;
    std::vector<uint8_t> bytes;
};

TEST_F(OffscreenTest, BehindFacingAwayOrOutOfRange)
{
    struct
    {
        float at, facing;
        bool offscreen;
    } cases[] = {
        {100, -1, false}, // ahead, facing the viewer, within range
        {-100, 1, true},  // behind the viewer: every vertex past the near side
        {100, 1, true},   // ahead but facing away
        {300, -1, true},  // beyond the portal range
    };
    for (const auto &c : cases)
        EXPECT_EQ(Offscreen(Face(c.at, c.facing)), c.offscreen) << c.at << " " << c.facing;

    // A mirror is never out of range.
    render_entity_t marker = {};
    marker.reType = RT_PORTALSURFACE;
    Vec3Set(marker.origin, 300, 0, 0);
    Vec3Copy(marker.origin, marker.oldorigin);
    // The marker is written straight into the frame's entity array, as no scene is rendered here.
    // Its equal origins mark a mirror, so the face at 300 that was refused above now passes.
    r_globals.refdef.entities[0].e = marker;
    r_globals.refdef.numEntities = 1;
    EXPECT_FALSE(Offscreen(Face(300, -1)));

    // The anaglyph setting skips the check altogether, so even a face behind the viewer is not
    // reported as off screen.
    Cvar_ForceSet("r_anaglyphMode", "1");
    EXPECT_FALSE(Offscreen(Face(-100, 1)));
    Cvar_ForceSet("r_anaglyphMode", "0");
}

TEST_F(ViewTest, WaterSurfaceDrawsRefractionThenReflection)
{
    PointRefdefAtFrame();
    CurrentView(0, 0, 10);
    render_shader_t *water = TestShader(70);
    water->iteratorKind = SI_WATER;
    static_batch_t batch = {};
    batch.surfaceType = ST_STATIC_BATCH;
    // The centre's height gives the water plane, z = 40. The viewer stands at z = 10 and is
    // therefore below it.
    batch.center[2] = 40;
    sorted_surf_t &entry = r_globals.refdef.drawSurfs[0];
    // Draw lists hold pointers to surface tags, so the batch goes in through its own tag.
    entry = {R_PackSortKey(70, REFENTITYNUM_WORLD, 0, 0), reinterpret_cast<surface_tag_t *>(&batch)};
    r_globals.refdef.numDrawSurfs = 1;
    r_globals.refdef.rdflags = RDF_NOWORLDMODEL;
    R_SortAndSubmitSurfaces(r_globals.refdef.drawSurfs, 1);

    auto commands = DrawSurfCommands();
    ASSERT_EQ(commands.size(), 3u);
    const view_setup_t &refraction = commands[0]->view, &reflection = commands[1]->view,
                       &main = commands[2]->view;
    EXPECT_EQ(refraction.waterPass, WATER_PASS_REFRACTION);
    // Both numbers differ from the main view's 128, showing that the water pass has a viewport of
    // its own.
    EXPECT_EQ(refraction.vpWidth, 512);
    EXPECT_EQ(refraction.vpHeight, 512);
    EXPECT_EQ(commands[0]->refdef.rdflags & RDF_WATERVIEW, RDF_WATERVIEW);
    EXPECT_EQ(reflection.waterPass, WATER_PASS_REFLECTION);
    EXPECT_EQ(reflection.mirrored, 1);
    EXPECT_NEAR(reflection.orient.origin[2], 70, 1e-4); // 10 mirrored about z = 40
    EXPECT_NEAR(reflection.orient.axis[2][2], -1, 1e-6);
    EXPECT_EQ(main.waterPass, WATER_PASS_NONE);
    // The flag tells that the water views were already made for this view.
    EXPECT_EQ(main.waterViewsDone, 1);
    EXPECT_EQ(main.cameraUnderwater, 1);
    EXPECT_FLOAT_EQ(main.waterPlaneDist, 40);
    // The normal points down, to the viewer's side. On the surface -1 * 40 + 40 = 0, and at the
    // eye -1 * 10 + 40 = 30, so the eye is in front of the plane.
    EXPECT_FLOAT_EQ(main.waterPlaneNormal[2], -1);
    EXPECT_EQ(main.vpWidth, 128);
    // The water flag was set for the sub-view and must not leak into the global refdef that the
    // main view uses.
    EXPECT_EQ(r_globals.refdef.rdflags & RDF_WATERVIEW, 0);
    EXPECT_EQ(commands[2]->numDrawSurfs, 1);
}

TEST_F(ViewTest, EntityOrientationScalesTheEyeForScaledAxes)
{
    CurrentView(10, 0, 0);
    scene_entity_t ent = {};
    ent.e.reType = RT_MODEL;
    Vec3Set(ent.e.origin, 0, 5, 0);
    struct
    {
        float scale;
        int nonNormalized;
        // The eye is at (10, -5, 0) relative to the entity. With a forward axis of length 2, x
        // becomes 20; if the axes are flagged as not normalized, the whole vector is halved to
        // (10, -2.5). A zero length gives 0 instead of a division by zero.
        float eyeX;
    } cases[] = {{1, 0, 10}, {2, 1, 10}, {2, 0, 20}, {0, 1, 0}};
    for (const auto &c : cases)
    {
        Mat3Identity(ent.e.axis);
        // Only the forward axis is scaled, which is why y stays -5 when the flag is off.
        Vec3Scale(ent.e.axis[0], c.scale, ent.e.axis[0]);
        ent.e.nonNormalizedAxes = c.nonNormalized;
        view_orientation_t o;
        R_EntityOrientation(&ent, &r_globals.viewParms, &o);
        EXPECT_FLOAT_EQ(o.eyeLocal[0], c.eyeX) << c.scale << " " << c.nonNormalized;
        EXPECT_FLOAT_EQ(o.eyeLocal[1], c.nonNormalized && c.scale == 0 ? 0 : (c.nonNormalized ? -2.5f : -5));
    }
    // Non-model entities take the world's orientation.
    ent.e.reType = RT_SPRITE;
    view_orientation_t o;
    R_EntityOrientation(&ent, &r_globals.viewParms, &o);
    // o starts uninitialized, so a match byte for byte shows that the whole orientation was filled
    // from the world's.
    EXPECT_EQ(memcmp(&o, &r_globals.viewParms.worldOrient, sizeof(o)), 0);
}

TEST_F(ViewTest, DebugPolygonIsAddedThenOutlinedInFront)
{
    fake_gl.calls.clear();
    // The points are passed as nine floats in a row, three for each corner.
    float points[3][3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    R_DrawDebugPolygon(5, 3, &points[0][0]);
    std::vector<std::string> seen;
    for (const std::string &call : fake_gl.calls)
        if (call.rfind("glBegin", 0) == 0 || call.rfind("glEnd", 0) == 0 ||
            call.rfind("glDepthRange", 0) == 0 || call.rfind("glPolygonMode", 0) == 0 ||
            call.rfind("glBlendFunc", 0) == 0 || call.rfind("glColor3f", 0) == 0 ||
            call.rfind("glVertex3fv", 0) == 0)
            seen.push_back(call);
    // Blend factors 0x1 0x1 are GL_ONE, GL_ONE, so the fill adds to the picture. 0x408 0x1b01 is
    // GL_FRONT_AND_BACK, GL_LINE for the outline. The depth range is changed just before the
    // outline and again right after it, so that later drawing is not affected.
    EXPECT_THAT(seen, ::testing::ElementsAre(
                          "glBlendFunc 0x1 0x1", "glColor3f", "glBegin", "glVertex3fv", "glVertex3fv",
                          "glVertex3fv", "glEnd", "glPolygonMode 0x408 0x1b01", "glDepthRange", "glColor3f",
                          "glBegin", "glVertex3fv", "glVertex3fv", "glVertex3fv", "glEnd", "glDepthRange"));
}
