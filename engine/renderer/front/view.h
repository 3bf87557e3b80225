// View records (orientations, the view set-up, sorted draw surfaces and their sort key), the
// frustum culls, the orientation transforms and the view calls.
#pragma once
#include <cstdint>

#include "engine/shared/k_math.h"
#include "engine/renderer/front/scene.h"

constexpr int MAX_DRAW_SURFS = 0x10000;
constexpr int DRAW_SURF_MASK = MAX_DRAW_SURFS - 1;

// Sort key: bits 17-30 shader sorted index, 7-16 entity number, 2-6 fog, 0-1 dynamic light.
constexpr int SORT_SHADER_SHIFT = 17;
constexpr uint32_t SORT_SHADER_MASK = 0x3FFF;
constexpr int SORT_ENTITY_SHIFT = 7;
constexpr uint32_t SORT_ENTITY_MASK = 0x3FF;
constexpr int SORT_FOG_SHIFT = 2;
constexpr uint32_t SORT_FOG_MASK = 31;
constexpr uint32_t SORT_DLIGHT_MASK = 3;

constexpr int REFENTITYNUM_WORLD = 1022; // the world (and world polygons) in a sort key

// Results of the frustum culls.
enum
{
    CULL_IN = 0,
    CULL_CLIP = 1,
    CULL_OUT = 2,
};

// Water passes of a view.
enum
{
    WATER_PASS_NONE = 0,
    WATER_PASS_REFRACTION = 1,
    WATER_PASS_REFLECTION = 2,
};

struct view_orientation_t
{
    vec3_t origin;
    vec3_t axis[3]; // forward, left, up in world space
    vec3_t eyeLocal;
    float modelView[16];     // column-major, local frame to GL eye space
    float viewTransform[16]; // before the axis flip; only the viewer orientation sets it
};

// A surface or camera frame of portal, mirror and water views.
struct frame_axes_t
{
    vec3_t origin;
    vec3_t axis[3];
};

// One view; copied whole into its draw-surfaces command.
struct view_setup_t
{
    view_orientation_t orient; // origin and axes: the view point and view axes
    view_orientation_t worldOrient;
    vec3_t visPoint;
    int32_t throughPortal;
    int32_t mirrored;
    int32_t sceneStamp;
    int32_t frameStamp;
    collision_plane_t clipPlane;
    int32_t vpX, vpY, vpWidth, vpHeight; // GL viewport, bottom-left origin
    float fovHorizontal, fovVertical;
    float projection[16];
    collision_plane_t sidePlanes[4]; // left, right, bottom, top; normals point inwards
    vec3_t visibleBounds[2];
    float farDistance;
    int32_t stereoEye;
    vec3_t waterPlaneNormal;
    float waterPlaneDist;
    int32_t waterPass;
    int32_t cameraUnderwater;
    int32_t waterViewsDone;
};

// One draw surface: its key and its record, whose first 32-bit word is the surface tag.
struct sorted_surf_t
{
    uint32_t sort;
    surface_tag_t *surface;
};

struct draw_surfs_cmd_t
{
    int32_t commandId;
    scene_refdef_t refdef;
    view_setup_t view;
    sorted_surf_t *drawSurfs;
    int32_t numDrawSurfs;
};

struct render_shader_t;
struct scene_entity_t;

// The unpacked fields of a sort key.
struct sort_key_fields_t
{
    render_shader_t *shader;
    int entityNum;
    int fogNum;
    int dlight;
};

constexpr uint32_t R_PackSortKey(int sortedIndex, int entityNum, int fogNum, int dlight)
{
    return ((uint32_t)sortedIndex << SORT_SHADER_SHIFT) | ((uint32_t)entityNum << SORT_ENTITY_SHIFT) |
           ((uint32_t)fogNum << SORT_FOG_SHIFT) | (uint32_t)dlight;
}
sort_key_fields_t R_UnpackSortKey(uint32_t sort);

void R_DrawView(const view_setup_t *view);
void R_QueueDrawSurface(surface_tag_t *surface, const render_shader_t *shader, int fogIndex, int dlight);
void R_QueueDrawSurfsCommand(sorted_surf_t *drawSurfs, int numDrawSurfs);
void R_SortAndSubmitSurfaces(sorted_surf_t *list, int count);
// Sorts by key, equal keys keeping their order; scratch holds count entries.
void R_RadixSortSurfaces(sorted_surf_t *list, sorted_surf_t *scratch, int count);

int R_CullModelBox(const vec3_t bounds[2]);
int R_CullSphere(const vec3_t centre, float radius);
int R_CullModelSphere(const vec3_t centre, float radius);
void R_ModelPointToWorld(const vec3_t in, vec3_t out);
void R_ModelDirToWorld(const vec3_t in, vec3_t out);
void R_ModelPointToClip(const vec3_t point, const float *modelView, const float *projection, float eye[4],
                        float clip[4]);
void R_ClipToScreen(const float clip[4], const view_setup_t *view, float normalized[3], float window[3]);
void R_MatrixMultiply4(const float *a, const float *b, float *out);
void R_EntityOrientation(const scene_entity_t *ent, const view_setup_t *view, view_orientation_t *out);
void R_ViewerOrientation();
void R_BuildProjection(view_setup_t *view, float zProj, bool buildFrustum);
void R_BuildProjectionDepth(view_setup_t *view);
void R_ComputeFarPlane();
void R_AddEntitySurfaces();
int R_SpriteFogVolume(const scene_entity_t *ent);
void R_DrawDebugPolygon(int color, int numPoints, float *points);
// The shared record of entity-made geometry (sprites, beams, rails, lightning).
extern surface_tag_t r_entitySurface;

// Sub-views a sorted list asks for: true when one was drawn.
bool R_RenderPortalView(const sorted_surf_t *entry, int entityNum);
bool R_RenderWaterViews(const sorted_surf_t *entry);
bool R_SurfaceOffscreen(const sorted_surf_t *entry);
bool R_SurfaceIsMirror(const sorted_surf_t *entry, int entityNum);
void R_ReflectPoint(const vec3_t in, const frame_axes_t *surface, const frame_axes_t *camera, vec3_t out);
void R_ReflectVector(const vec3_t in, const frame_axes_t *surface, const frame_axes_t *camera, vec3_t out);
// The plane of a portal surface record (1, 0, 0), 0 for kinds without one.
void R_SurfacePlane(const surface_tag_t *surface, collision_plane_t *plane);

// World traversal.
void R_CollectWorldSurfaces();
void R_CollectBrushModelSurfaces(scene_entity_t *ent);
bool R_PointVisibleFromPoint(const float *a, const float *b);
