// The scene: entities, dynamic lights and polygons added into the current back-end frame,
// and the rendering of a scene definition as one view.
#include "engine/renderer/front/render_globals.h"
#include "engine/renderer/front/ref_services.h"
#include "engine/renderer/front/shaders.h"
#include "engine/renderer/front/world.h"
#include "engine/renderer/back/gl_window.h"
#include "engine/shared/k_math.h"
#include "engine/core/cvar.h"

#include <cstring>

// Builds up the contents of the current back-end frame and renders them as views. The add calls
// append entities, lights and polygons to the arrays allocated here and count them in
// r_globals.scene. RE_RenderScene points r_globals.refdef at what was added since the previous
// scene, draws it through R_DrawView and then moves the start indices past it, so several scenes
// can share one frame's arrays. RE_ResetScene leaves out whatever is still waiting. The polygon
// limits must be set before the allocation, as they size the arrays.
void R_AllocateSceneArrays(scene_frame_arrays_t *arrays)
{
    arrays->polys = static_cast<scene_poly_t *>(
        re_services.Hunk_Alloc((int)sizeof(scene_poly_t) * r_globals.maxPolys, 1));
    arrays->polyVerts = static_cast<scene_poly_vert_t *>(
        re_services.Hunk_Alloc((int)sizeof(scene_poly_vert_t) * r_globals.maxPolyVerts, 1));
    arrays->drawSurfs =
        static_cast<sorted_surf_t *>(re_services.Hunk_Alloc((int)sizeof(sorted_surf_t) * MAX_DRAW_SURFS, 1));
    // The sort scratch is shared by the array sets of the frames, so only the first call allocates
    // it.
    if (!r_globals.sortScratch)
        r_globals.sortScratch = static_cast<sorted_surf_t *>(
            re_services.Hunk_Alloc((int)sizeof(sorted_surf_t) * MAX_DRAW_SURFS, 1));
}

scene_frame_arrays_t *R_CurrentSceneArrays()
{
    return &r_globals.backEndFrames[r_globals.smpFrame]->scene;
}

// Empties the pending scene without giving back space: the counts stay and only the starts move up
// to them, because scenes already rendered in this frame lie in the same arrays.
void RE_ResetScene()
{
    scene_counters_t &c = r_globals.scene;
    c.firstSceneDlight = c.numDlights;
    c.firstSceneEntity = c.numEntities;
    c.firstScenePoly = c.numPolys;
}

void RE_AddRefEntityToScene(const render_entity_t *entity)
{
    if (!r_globals.registered)
        return;
    scene_counters_t &c = r_globals.scene;
    // Past the limit the entity is dropped without a message, and so is one with a NaN in its
    // origin.
    if (c.numEntities >= MAX_SCENE_ENTITIES)
        return;
    if (FloatIsNaN(entity->origin[0]) || FloatIsNaN(entity->origin[1]) || FloatIsNaN(entity->origin[2]))
        return;
    if (entity->reType < 0 || entity->reType >= RT_MAX_REF_ENTITY_TYPE)
        re_services.Error(1, "RE_AddRefEntityToScene: bad reType %i", entity->reType);
    // The count goes up only once the slot is filled. lightingCalculated is cleared because the
    // slot may still hold the value of an earlier use.
    scene_entity_t &slot = R_CurrentSceneArrays()->entities[c.numEntities];
    slot.e = *entity;
    slot.lightingCalculated = 0;
    c.numEntities++;
}

// Both public light calls end here and differ only in the additive flag. A light of zero or
// negative intensity takes no slot, and one beyond MAX_SCENE_LIGHTS is dropped silently.
static void R_AddLight(const float *origin, float intensity, float r, float g, float b, int additive)
{
    if (!r_globals.registered)
        return;
    scene_counters_t &c = r_globals.scene;
    if (c.numDlights >= MAX_SCENE_LIGHTS || intensity <= 0)
        return;
    if (gl_config.hardwareType == 2 || gl_config.hardwareType == 4)
        return;
    scene_light_t &light = R_CurrentSceneArrays()->dlights[c.numDlights++];
    Vec3Copy(origin, light.origin);
    light.radius = intensity;
    Vec3Set(light.color, r, g, b);
    light.additive = additive;
}

void RE_AddDynamicLight(const float *origin, float intensity, float r, float g, float b)
{
    R_AddLight(origin, intensity, r, g, b, 0);
}

void RE_AddAdditiveDynamicLight(const float *origin, float intensity, float r, float g, float b)
{
    R_AddLight(origin, intensity, r, g, b, 1);
}

// The first world fog whose box meets the polygon's bounds (touching counts), or 0.
static int R_PolyFogIndex(const scene_poly_vert_t *verts, int numVerts)
{
    // Index 0 stands for no fog and is not tested, so a world needs at least two entries before
    // one can match.
    if (!r_world || r_world->numFogs <= 1)
        return 0;
    // The box grows from the first vertex, so there must be at least one; RE_AddPolyToScene lets
    // through no fewer than three.
    vec3_t bounds[2];
    Vec3Copy(verts[0].xyz, bounds[0]);
    Vec3Copy(verts[0].xyz, bounds[1]);
    for (int i = 1; i < numVerts; i++)
        BoundsInclude(verts[i].xyz, bounds[0], bounds[1]);
    for (int f = 1; f < r_world->numFogs; f++)
    {
        const world_fog_t &fog = r_world->fogs[f];
        int axis = 0;
        // The loop stops at the first axis on which the boxes are apart, so reaching 3 means that
        // they meet on every axis.
        while (axis < 3 && fog.bounds[0][axis] <= bounds[1][axis] && fog.bounds[1][axis] >= bounds[0][axis])
            axis++;
        if (axis == 3)
            return f;
    }
    return 0;
}

// verts holds numPolys polygons of numVerts vertices back to back, so in a list of quads polygon 2
// starts at vertex 8. The vertices are copied into the frame and the caller's array is not kept.
void RE_AddPolyToScene(int hShader, int numVerts, const scene_poly_vert_t *verts, int numPolys)
{
    if (!r_globals.registered)
        return;
    if (!hShader)
    {
        re_services.Printf(PRINT_WARNING, "WARNING: RE_AddPolyToScene: NULL poly shader\n");
        return;
    }
    // A polygon needs three corners: fewer would copy a negative size and read a vertex that
    // is not there.
    if (numVerts < 3)
    {
        re_services.Printf(PRINT_WARNING, "WARNING: RE_AddPolyToScene: polygon with %i vertexes\n", numVerts);
        return;
    }
    scene_counters_t &c = r_globals.scene;
    scene_frame_arrays_t *arrays = R_CurrentSceneArrays();
    for (int p = 0; p < numPolys; p++)
    {
        // Both limits are checked for each polygon, so a batch can be added in part: with room for
        // 10 more vertices, three quads give two polygons and then the message.
        if (c.numPolyVerts + numVerts > r_globals.maxPolyVerts || c.numPolys >= r_globals.maxPolys)
        {
            re_services.Printf(PRINT_DEVELOPER,
                               "WARNING: RE_AddPolyToScene: r_max_polys or r_max_polyverts reached\n");
            return;
        }
        scene_poly_t &poly = arrays->polys[c.numPolys];
        poly.surfaceType = ST_POLY;
        poly.hShader = hShader;
        poly.numVerts = numVerts;
        poly.verts = &arrays->polyVerts[c.numPolyVerts];
        memcpy(poly.verts, &verts[numVerts * p], sizeof(scene_poly_vert_t) * (size_t)numVerts);
        if (gl_config.hardwareType == 3)
            for (int i = 0; i < numVerts; i++)
                memset(poly.verts[i].modulate, 255, sizeof(poly.verts[i].modulate));
        poly.fogIndex = R_PolyFogIndex(poly.verts, numVerts);
        c.numPolys++;
        c.numPolyVerts += numVerts;
    }
}

void R_CollectScenePolys()
{
    // R_QueueDrawSurface gets no entity argument, so the world's number is put into the globals
    // first, both plain and shifted to its place in the sort key.
    r_globals.currentEntityNum = REFENTITYNUM_WORLD;
    r_globals.shiftedEntityNum = (uint32_t)REFENTITYNUM_WORLD << SORT_ENTITY_SHIFT;
    scene_refdef_t &refdef = r_globals.refdef;
    for (int i = 0; i < refdef.numPolys; i++)
    {
        scene_poly_t *poly = &refdef.polys[i];
        R_QueueDrawSurface(&poly->surfaceType, R_GetShaderByHandle(poly->hShader), poly->fogIndex, 0);
    }
}

void RE_RenderScene(const scene_view_t *view)
{
    if (!r_globals.registered)
        return;
    GLimp_WriteLog("====== RE_RenderScene =====\n");
    if (r_cvars.norefresh->integer)
        return;
    int start = re_services.Milliseconds();
    if (!r_world && !(view->rdflags & RDF_NOWORLDMODEL))
        re_services.Error(1, "R_RenderScene: NULL worldmodel");

    scene_refdef_t &refdef = r_globals.refdef;
    memcpy(refdef.text, view->text, sizeof(refdef.text));
    refdef.x = view->x;
    refdef.y = view->y;
    refdef.width = view->width;
    refdef.height = view->height;
    refdef.fov_x = view->fov_x;
    refdef.fov_y = view->fov_y;
    Vec3Copy(view->vieworg, refdef.vieworg);
    for (int i = 0; i < 3; i++)
        Vec3Copy(view->viewaxis[i], refdef.viewaxis[i]);
    refdef.time = view->time;
    refdef.rdflags = view->rdflags;
    refdef.stereoFrame = r_globals.refdefStereoFrame;
    refdef.areamaskModified = 0;
    // The old mask is compared before it is overwritten. A view without a world leaves it alone,
    // so the next world view is compared with the last world view.
    if (!(view->rdflags & RDF_NOWORLDMODEL))
    {
        refdef.areamaskModified = memcmp(refdef.areamask, view->areamask, sizeof(refdef.areamask)) != 0;
        memcpy(refdef.areamask, view->areamask, sizeof(refdef.areamask));
    }

    scene_counters_t &c = r_globals.scene;
    scene_frame_arrays_t *arrays = R_CurrentSceneArrays();
    refdef.drawSurfs = arrays->drawSurfs;
    // Draw surfaces continue after those of the frame's earlier scenes. The other counts are
    // differences: 12 entities with a start of 5 give 7, beginning at entities[5].
    refdef.numDrawSurfs = c.firstSceneDrawSurf;
    refdef.floatTime = (float)refdef.time * 0.001f;
    refdef.numEntities = c.numEntities - c.firstSceneEntity;
    refdef.entities = &arrays->entities[c.firstSceneEntity];
    refdef.numDlights = c.numDlights - c.firstSceneDlight;
    refdef.dlights = &arrays->dlights[c.firstSceneDlight];
    refdef.numPolys = c.numPolys - c.firstScenePoly;
    refdef.polys = &arrays->polys[c.firstScenePoly];
    // Only the view's count is zeroed; the lights keep their slots, and the start index still
    // moves past them at the end.
    if (!r_cvars.dynamiclight->integer || r_cvars.vertexLight->integer == 1 || gl_config.hardwareType == 4)
        refdef.numDlights = 0;
    r_globals.frameSceneNum++;

    view_setup_t setup = {};
    if (refdef.probeTarget)
    {
        setup.vpX = gl_config.vidWidth / 2;
        setup.vpY = gl_config.vidHeight / 2;
    }
    else
    {
        setup.vpX = refdef.x;
        // OpenGL measures the viewport's y from the bottom, refdef.y is measured from the top: a
        // view 100 high at y 20 on a screen 480 high gets 360.
        setup.vpY = gl_config.vidHeight - (refdef.y + refdef.height);
    }
    setup.vpWidth = refdef.width;
    setup.vpHeight = refdef.height;
    setup.fovHorizontal = refdef.fov_x;
    setup.fovVertical = refdef.fov_y;
    Vec3Copy(refdef.vieworg, setup.orient.origin);
    for (int i = 0; i < 3; i++)
        Vec3Copy(refdef.viewaxis[i], setup.orient.axis[i]);
    Vec3Copy(refdef.vieworg, setup.visPoint);
    setup.stereoEye = refdef.stereoFrame;
    R_DrawView(&setup);

    // numDrawSurfs began at the old start index, so after R_DrawView it is already a position in
    // the whole array and can serve as the next start.
    c.firstSceneDrawSurf = refdef.numDrawSurfs;
    c.firstSceneEntity = c.numEntities;
    c.firstSceneDlight = c.numDlights;
    c.firstScenePoly = c.numPolys;
    r_globals.frontEndMsec += re_services.Milliseconds() - start;
}
