// View records: orientations, the view set-up, sorted draw surfaces and the draw-surfaces
// command that carries them to the back end.
#pragma once
#include <cstdint>

#include "engine/shared/k_math.h"
#include "engine/renderer/shared/sort_key.h"
#include "engine/renderer/shared/scene_records.h"

constexpr int MAX_DRAW_SURFS = 0x10000;
constexpr int DRAW_SURF_MASK = MAX_DRAW_SURFS - 1;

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
