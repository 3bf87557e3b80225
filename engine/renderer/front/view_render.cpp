// Rendering one view: set-up, the world's, polygons' and entities' draw surfaces, the sort
// and the debug-surface overlay.
#include "engine/renderer/front/render_globals.h"
#include "engine/renderer/front/ref_services.h"
#include "engine/renderer/front/shaders.h"
#include "engine/renderer/front/images.h"
#include "engine/renderer/front/world.h"
#include "engine/renderer/front/models.h"
#include "engine/renderer/back/back_state.h"
#include "engine/renderer/back/kgl.h"
#include "engine/core/cvar.h"

// Draws one view by filling r_globals.viewParms, queueing surfaces from the world, the scene
// polygons and the entities, and handing the new part of the draw list to the sort. Entities of
// model type go to a collector for their kind. Sprites, beams and the like queue this one shared
// record, and the entity number in the sort key tells them apart. The steps share r_globals, so
// the current view, entity and orientation must be set before anything is queued.
surface_tag_t r_entitySurface = ST_ENTITY;

// An empty viewport returns before any state changes. Sub-views start inside the sort step, when
// this view's surfaces are all queued, so theirs land behind: if this view holds entries 0 to 299,
// a portal view starts at 300.
void R_DrawView(const view_setup_t *view)
{
    if (view->vpWidth <= 0 || view->vpHeight <= 0)
        return;
    r_globals.viewCount++;
    r_globals.viewParms = *view;
    r_globals.viewParms.sceneStamp = r_globals.frameSceneNum;
    r_globals.viewParms.frameStamp = r_globals.frameCount;
    int firstDrawSurf = r_globals.refdef.numDrawSurfs;

    R_ViewerOrientation();
    R_BuildProjection(&r_globals.viewParms, r_cvars.zproj->value, true);
    R_CollectWorldSurfaces();
    R_CollectScenePolys();
    // Runs after the world and polygons are collected and before the projection's depth part,
    // which is why the projection is built in two steps.
    R_ComputeFarPlane();
    R_BuildProjectionDepth(&r_globals.viewParms);
    R_AddEntitySurfaces();
    R_SortAndSubmitSurfaces(r_globals.refdef.drawSurfs + firstDrawSurf,
                            r_globals.refdef.numDrawSurfs - firstDrawSurf);

    if (r_cvars.debugSurface->integer)
    {
        // The overlay issues GL calls directly instead of queueing a command, so the back end is
        // synced first.
        R_SyncBackEnd();
        GL_Bind(r_images.whiteImage);
        GL_SetFaceCulling(FACE_CULL_NONE);
        re_services.CM_DrawDebugSurface(R_DrawDebugPolygon);
    }
}

// Returns the first fog whose box overlaps the cube of the entity's radius around its origin, or 0
// for none, which is why the search starts at 1. Merely touching does not count: a fog ending at x
// 100 misses an origin at x 110 with radius 10 but takes radius 16.
int R_SpriteFogVolume(const scene_entity_t *ent)
{
    if ((r_globals.refdef.rdflags & RDF_NOWORLDMODEL) || !r_world)
        return 0;
    const render_entity_t &e = ent->e;
    for (int i = 1; i < r_world->numFogs; i++)
    {
        const world_fog_t &fog = r_world->fogs[i];
        int axis = 0;
        while (axis < 3 && fog.bounds[0][axis] < e.origin[axis] + e.radius &&
               fog.bounds[1][axis] > e.origin[axis] - e.radius)
            axis++;
        if (axis == 3)
            return i;
    }
    return 0;
}

// Sprite-like entities and models without geometry marked for portal views only are left
// out of the main view.
static bool R_HiddenOutsidePortals(const scene_entity_t *ent)
{
    return (ent->e.renderfx & RF_THIRD_PERSON) && !r_globals.viewParms.throughPortal;
}

static void R_QueueEntityPlaceholder(const render_shader_t *shader, int fogIndex)
{
    R_QueueDrawSurface(&r_entitySurface, shader, fogIndex, 0);
}

static void R_AddModelEntity(scene_entity_t *ent)
{
    R_EntityOrientation(ent, &r_globals.viewParms, &r_globals.orient);
    r_globals.currentModel = R_ModelForHandle(ent->e.hModel);
    // A handle without a model still shows up, as a placeholder with the default shader.
    if (!r_globals.currentModel)
    {
        R_QueueEntityPlaceholder(r_shaders.defaultShader, 0);
        return;
    }
    switch (r_globals.currentModel->type)
    {
    case MOD_BRUSH:
        R_CollectBrushModelSurfaces(ent);
        break;
    case MOD_MD3:
        R_AddMD3Surfaces(ent);
        break;
    case MOD_MD4:
        R_AddMD4Surfaces(ent);
        break;
    case MOD_BAD:
        if (!R_HiddenOutsidePortals(ent))
            R_QueueEntityPlaceholder(r_shaders.defaultShader, 0);
        break;
    default:
        re_services.Error(1, "R_AddEntitySurfaces: Bad modeltype");
    }
}

void R_AddEntitySurfaces()
{
    if (!r_cvars.drawentities->integer)
        return;
    scene_refdef_t &refdef = r_globals.refdef;
    for (int i = 0; i < refdef.numEntities; i++)
    {
        scene_entity_t *ent = &refdef.entities[i];
        r_globals.currentEntity = ent;
        r_globals.currentEntityNum = i;
        // R_QueueDrawSurface merges this into every key, so it must be set before the entity
        // queues anything.
        r_globals.shiftedEntityNum = (uint32_t)i << SORT_ENTITY_SHIFT;
        ent->needDlights = 0;
        if ((ent->e.renderfx & RF_FIRST_PERSON) && r_globals.viewParms.throughPortal)
            continue;
        switch (ent->e.reType)
        {
        // Portal markers draw nothing themselves; R_FindPortalMarker reads them from the entity
        // list.
        case RT_PORTALSURFACE:
            break;
        case RT_SPRITE:
        case RT_BEAM:
        case RT_RAIL_CORE:
        case RT_RAIL_RINGS:
        case RT_LIGHTNING:
            if (!R_HiddenOutsidePortals(ent))
                R_QueueEntityPlaceholder(R_GetShaderByHandle(ent->e.customShader), R_SpriteFogVolume(ent));
            break;
        case RT_MODEL:
            R_AddModelEntity(ent);
            break;
        default:
            re_services.Error(1, "R_AddEntitySurfaces: Bad reType");
        }
    }
}

// Points are packed as three floats each. GL_POLYGON expects them to outline a convex shape.
static void R_PolygonPoints(int numPoints, const float *points)
{
    kglBegin(GL_POLYGON);
    for (int i = 0; i < numPoints; i++)
        kglVertex3fv(points + 3 * i);
    kglEnd();
}

// The low three bits of color switch red, green and blue, so 5 gives magenta. The fill is blended
// additively, then the outline is drawn in white.
void R_DrawDebugPolygon(int color, int numPoints, float *points)
{
    GL_State(GLSB_SRC_ONE | GLSB_DST_ONE | GLSB_DEPTH_WRITE);
    kglColor3f((float)(color & 1), (float)((color >> 1) & 1), (float)((color >> 2) & 1));
    R_PolygonPoints(numPoints, points);

    GL_State(GLSB_SRC_ONE | GLSB_DST_ONE | GLSB_DEPTH_WRITE | GLSB_POLY_LINE);
    // Squeezes the outline to the nearest depth so that geometry in front does not hide it; the
    // full range is restored afterwards.
    kglDepthRange(0, 0);
    kglColor3f(1, 1, 1);
    R_PolygonPoints(numPoints, points);
    kglDepthRange(0, 1);
}
