// Portal, mirror and water sub-views: surface planes, portal camera frames, reflections and
// the off-screen test of a portal surface.
#include "engine/renderer/front/render_globals.h"
#include "engine/renderer/front/ref_services.h"
#include "engine/renderer/front/shaders.h"
#include "engine/renderer/front/world.h"
#include "engine/renderer/front/static_batch.h"
#include "engine/renderer/back/tess.h"
#include "engine/core/cvar.h"

#include <cmath>

// Works out what a portal, mirror or water surface shows and draws it as a nested view. A sorted
// entry gives a plane, a marker entity near that plane gives a surface frame and a camera frame,
// and the viewer's position and axes are carried from the first frame into the second. Water needs
// no marker: its frames come from a level plane at the batch's height. R_DrawView overwrites
// r_globals.viewParms, so both render functions keep a copy and put it back afterwards.
static const float PORTAL_MARKER_RANGE = 64.0f;

// The plane of a portal surface record (1, 0, 0), 0 for kinds without one.
static void R_SurfacePlane(const surface_tag_t *surface, collision_plane_t *plane)
{
    vec4_t p;
    switch (surface ? *surface : ST_BAD)
    {
    case ST_FACE:
        *plane = reinterpret_cast<const world_face_t *>(surface)->plane;
        return;
    case ST_TRIANGLES:
    {
        const tri_surface_t *tri = reinterpret_cast<const tri_surface_t *>(surface);
        // The first triangle alone gives the plane, so the surface is taken to be flat.
        PlaneOfTriangle(p, tri->verts[tri->indexes[0]].xyz, tri->verts[tri->indexes[1]].xyz,
                        tri->verts[tri->indexes[2]].xyz);
        break;
    }
    case ST_POLY:
    {
        const scene_poly_t *poly = reinterpret_cast<const scene_poly_t *>(surface);
        PlaneOfTriangle(p, poly->verts[0].xyz, poly->verts[1].xyz, poly->verts[2].xyz);
        break;
    }
    default:
        Vec3Set(plane->normal, 1, 0, 0);
        plane->dist = 0;
        return;
    }
    Vec3Copy(p, plane->normal);
    plane->dist = p[3];
}

// The entry's plane in model space (its distance moved by the entity's origin) and in world
// space; an entity's entry makes it the current entity with its orientation.
static void R_EntryPlanes(const sorted_surf_t *entry, int entityNum, collision_plane_t *model,
                          collision_plane_t *world)
{
    R_SurfacePlane(entry->surface, model);
    *world = *model;
    if (entityNum == REFENTITYNUM_WORLD)
        return;
    r_globals.currentEntity = &r_globals.refdef.entities[entityNum];
    R_EntityOrientation(r_globals.currentEntity, &r_globals.viewParms, &r_globals.orient);
    const float *origin = r_globals.currentEntity->e.origin;
    // Each distance shifts by the origin's projection on its own normal, rotated for world and
    // unrotated for model. Without rotation, normal (0, 0, 1), dist 10 and an origin at z 100 make
    // both 110.
    R_ModelDirToWorld(model->normal, world->normal);
    world->dist = model->dist + Vec3Dot(world->normal, origin);
    model->dist += Vec3Dot(model->normal, origin);
}

// The first portal marker entity within range of the plane, or null.
static const scene_entity_t *R_FindPortalMarker(const collision_plane_t *plane)
{
    const scene_refdef_t &refdef = r_globals.refdef;
    for (int i = 0; i < refdef.numEntities; i++)
    {
        const scene_entity_t *ent = &refdef.entities[i];
        if (ent->e.reType != RT_PORTALSURFACE)
            continue;
        // The distance counts on either side of the plane, and sideways offset is ignored. For a
        // plane at z 128, a marker at z 70 is 58 away and matches.
        if (fabsf(Vec3Dot(ent->e.origin, plane->normal) - plane->dist) <= PORTAL_MARKER_RANGE)
            return ent;
    }
    return nullptr;
}

// The origin is the plane's point nearest the world origin. The camera frame differs only in its
// flipped first axis, so carrying a point from surface to camera mirrors it across the plane.
static void R_SurfaceFrameFromNormal(const vec3_t normal, float dist, frame_axes_t *surface,
                                     frame_axes_t *camera)
{
    Vec3Copy(normal, surface->axis[0]);
    Vec3AnyPerpendicular(surface->axis[1], surface->axis[0]);
    Vec3Cross(surface->axis[0], surface->axis[1], surface->axis[2]);
    Vec3Scale(normal, dist, surface->origin);
    *camera = *surface;
    Vec3Negate(camera->axis[0], camera->axis[0]);
}

// The surface and camera frames of a portal or mirror entry; false without a marker.
static bool R_PortalOrientations(const sorted_surf_t *entry, int entityNum, frame_axes_t *surface,
                                 frame_axes_t *camera, vec3_t visPoint, int32_t *mirror)
{
    collision_plane_t model, world;
    R_EntryPlanes(entry, entityNum, &model, &world);
    Vec3Copy(world.normal, surface->axis[0]);
    Vec3AnyPerpendicular(surface->axis[1], surface->axis[0]);
    Vec3Cross(surface->axis[0], surface->axis[1], surface->axis[2]);

    const scene_entity_t *marker = R_FindPortalMarker(&model);
    if (!marker)
        return false;
    const render_entity_t &e = marker->e;
    Vec3Copy(e.oldorigin, visPoint);

    // A marker whose two origins coincide has no separate camera position, which is what makes the
    // surface a mirror.
    if (Vec3Compare(e.oldorigin, e.origin))
    {
        R_SurfaceFrameFromNormal(world.normal, world.dist, surface, camera);
        *mirror = 1;
        return true;
    }

    // Drops the marker's origin onto the plane along the normal; the viewer's offset is later
    // measured from that point.
    float d = Vec3Dot(e.origin, world.normal) - world.dist;
    Vec3MA(e.origin, -d, surface->axis[0], surface->origin);
    Vec3Copy(e.oldorigin, camera->origin);
    // Negating two axes is a half turn about the third, so the frame keeps its handedness.
    Vec3Negate(e.axis[0], camera->axis[0]);
    Vec3Negate(e.axis[1], camera->axis[1]);
    Vec3Copy(e.axis[2], camera->axis[2]);

    bool rotate = true;
    float angle = 0;
    float time = (float)r_globals.refdef.time;
    // With oldframe set, a nonzero frame turns the camera steadily: frame 30 at time 2000 gives
    // 60. With frame zero it sways by up to 4 around skinNum. Without oldframe, skinNum is a fixed
    // angle.
    if (e.oldframe)
        angle = e.frame ? time / 1000.0f * (float)e.frame : (float)e.skinNum + 4 * sinf(time * 0.003f);
    else if (e.skinNum)
        angle = (float)e.skinNum;
    else
        rotate = false;
    if (rotate)
    {
        vec3_t turned;
        RotateAboutAxis(turned, camera->axis[0], camera->axis[1], angle);
        Vec3Copy(turned, camera->axis[1]);
        // The view direction stays put; the third axis is rebuilt so it is perpendicular to the
        // turned second one.
        Vec3Cross(camera->axis[0], camera->axis[1], camera->axis[2]);
    }
    *mirror = 0;
    return true;
}

static bool R_SurfaceIsMirror(const sorted_surf_t *entry, int entityNum)
{
    collision_plane_t model, world;
    R_EntryPlanes(entry, entityNum, &model, &world);
    const scene_entity_t *marker = R_FindPortalMarker(&model);
    return marker && Vec3Compare(marker->e.oldorigin, marker->e.origin);
}

// Measures the vector along the surface axes and rebuilds it from the camera axes. The output is
// cleared first, so it must not be the input array.
static void R_ReflectVector(const vec3_t in, const frame_axes_t *surface, const frame_axes_t *camera,
                            vec3_t out)
{
    Vec3Clear(out);
    for (int i = 0; i < 3; i++)
        Vec3MA(out, Vec3Dot(in, surface->axis[i]), camera->axis[i], out);
}

static void R_ReflectPoint(const vec3_t in, const frame_axes_t *surface, const frame_axes_t *camera,
                           vec3_t out)
{
    vec3_t local;
    Vec3Sub(in, surface->origin, local);
    vec3_t moved;
    R_ReflectVector(local, surface, camera, moved);
    Vec3Add(camera->origin, moved, out);
}

// Clip-space outcode bits of one vertex: bit 2j at or past +w, bit 2j+1 at or past -w.
static unsigned R_ClipFlags(const float clip[4])
{
    // Each axis sets at most one bit. For clip (5, 0, 0, 4), 5 >= 4 sets bit 0 and the result is
    // 1.
    unsigned flags = 0;
    for (int j = 0; j < 3; j++)
    {
        if (clip[j] >= clip[3])
            flags |= 1u << (2 * j);
        else if (clip[j] <= -clip[3])
            flags |= 1u << (2 * j + 1);
    }
    return flags;
}

// Builds the surface into tess as if to draw it, then tests the vertexes against the view volume,
// the facing of the triangles and the distance. Skipped tests report the surface as on screen.
bool R_SurfaceOffscreen(const sorted_surf_t *entry)
{
    if (gl_config.smpActive || r_cvars.anaglyphMode->integer || !entry->surface)
        return false;
    R_ViewerOrientation();
    sort_key_fields_t key = R_UnpackSortKey(entry->sort);
    RB_StartTessBatch(key.shader, key.fogNum);
    int tag = *entry->surface;
    if (tag >= 0 && tag < RB_SURFACE_TABLE_SIZE && rb_surface_table[tag])
        rb_surface_table[tag](entry->surface);

    // A bit that survives the AND means every vertex lies beyond the same clip plane. Flags 1 and
    // 5 leave 1, so the surface is off screen; 1 and 2 leave 0. An empty batch keeps all bits and
    // counts as off screen.
    unsigned pointAnd = ~0u;
    for (int i = 0; i < tess.numVertexes; i++)
    {
        float eye[4], clip[4];
        R_ModelPointToClip(tess.xyz[i], r_globals.orient.modelView, r_globals.viewParms.projection, eye,
                           clip);
        pointAnd &= R_ClipFlags(clip);
    }
    bool offscreen = pointAnd != 0;

    // Squared distance, starting at 10000 squared, so a portalRange of 10000 or more never rejects
    // a surface by distance.
    float shortest = 100000000.0f;
    int facing = tess.numIndexes / 3;
    for (int i = 0; !offscreen && i + 2 < tess.numIndexes; i += 3)
    {
        int v = tess.indexes[i];
        vec3_t toVertex;
        Vec3Sub(tess.xyz[v], r_globals.viewParms.orient.origin, toVertex);
        float lengthSquared = Vec3LengthSquared(toVertex);
        if (lengthSquared < shortest)
            shortest = lengthSquared;
        // The first vertex's normal speaks for the whole triangle. When facing reaches zero, every
        // triangle is turned away from the viewer.
        if (Vec3Dot(toVertex, tess.normal[v]) >= 0)
            facing--;
    }
    // The geometry was built only for measuring; emptying the batch keeps it from being drawn.
    tess.numVertexes = tess.numIndexes = 0;
    if (offscreen || facing == 0)
        return true;
    // Mirrors have no range limit. For other portals with range 256, a nearest vertex 300 away
    // gives 90000 > 65536, so the view is skipped.
    if (R_SurfaceIsMirror(entry, key.entityNum))
        return false;
    return shortest > key.shader->portalRange * key.shader->portalRange;
}

// Returns true only when a sub-view was drawn, which ends the caller's search. A view already seen
// through a portal draws no further one, so nesting stops at one level.
bool R_RenderPortalView(const sorted_surf_t *entry, int entityNum)
{
    if (r_globals.viewParms.throughPortal)
    {
        re_services.Printf(PRINT_DEVELOPER, "WARNING: recursive mirror/portal found\n");
        return false;
    }
    if (r_cvars.noportals->integer || r_cvars.fastsky->integer == 1 || R_SurfaceOffscreen(entry))
        return false;

    view_setup_t kept = r_globals.viewParms;
    view_setup_t portal = kept;
    portal.throughPortal = 1;
    frame_axes_t surface, camera;
    if (!R_PortalOrientations(entry, entityNum, &surface, &camera, portal.visPoint, &portal.mirrored))
        return false;
    R_ReflectPoint(kept.orient.origin, &surface, &camera, portal.orient.origin);
    for (int i = 0; i < 3; i++)
        R_ReflectVector(kept.orient.axis[i], &surface, &camera, portal.orient.axis[i]);
    // The plane passes through the camera origin, facing against the camera's first axis. For a
    // mirror that is the surface's own normal.
    Vec3Negate(camera.axis[0], portal.clipPlane.normal);
    portal.clipPlane.dist = Vec3Dot(camera.origin, portal.clipPlane.normal);

    R_DrawView(&portal);
    r_globals.viewParms = kept;
    return true;
}

// Draws a refraction view from the eye's own position, then a reflection view from the eye
// mirrored in the water plane. Both use a 512 by 512 viewport.
bool R_RenderWaterViews(const sorted_surf_t *entry)
{
    view_setup_t &view = r_globals.viewParms;
    // The water height comes from the batch's centre; other records carry none.
    if (view.waterViewsDone || !entry->surface || *entry->surface != ST_STATIC_BATCH)
        return false;
    float height = reinterpret_cast<const static_batch_t *>(entry->surface)->center[2];

    Vec3Set(view.waterPlaneNormal, 0, 0, -1);
    view.waterPlaneDist = height;
    // Set before the copy below is taken, so both sub-views inherit it and do not start water
    // views of their own.
    view.waterViewsDone = 1;
    view.cameraUnderwater = view.orient.origin[2] < height ? 1 : 0;
    view_setup_t kept = view;

    view_setup_t refraction = kept;
    // The flag goes into refdef before drawing because the draw-surfaces command copies refdef
    // when it is queued.
    r_globals.refdef.rdflags |= RDF_WATERVIEW;
    refraction.waterPass = WATER_PASS_REFRACTION;
    refraction.vpX = refraction.vpY = 0;
    refraction.vpWidth = refraction.vpHeight = 512;
    R_DrawView(&refraction);

    // The refraction view is now the current one; the reflection starts from its settings.
    view_setup_t reflection = r_globals.viewParms;
    reflection.vpX = reflection.vpY = 0;
    reflection.waterPass = WATER_PASS_REFLECTION;
    reflection.mirrored = 1;
    reflection.vpWidth = reflection.vpHeight = 512;
    frame_axes_t surface, camera;
    const vec3_t up = {0, 0, 1};
    // With the water at 100, an eye at z 150 lands at z 50, and the vertical part of each view
    // axis changes sign.
    R_SurfaceFrameFromNormal(up, height, &surface, &camera);
    R_ReflectPoint(kept.orient.origin, &surface, &camera, reflection.orient.origin);
    for (int i = 0; i < 3; i++)
        R_ReflectVector(kept.orient.axis[i], &surface, &camera, reflection.orient.axis[i]);
    r_globals.refdef.rdflags |= RDF_WATERVIEW;
    R_DrawView(&reflection);

    // The view reference points at this same record, which the two draws replaced. Clearing the
    // flag keeps it out of this view's own command.
    r_globals.viewParms = kept;
    r_globals.refdef.rdflags &= ~RDF_WATERVIEW;
    return true;
}
