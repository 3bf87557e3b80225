// The view's transforms and culls: model to world, eye, clip and window space, the orientation
// of an entity and of the viewer, the projection and its frustum, and the frustum culls.
#pragma once
#include "engine/renderer/shared/view_records.h"

int R_CullModelBox(const vec3_t bounds[2]);
int R_CullSphere(const vec3_t centre, float radius);
int R_CullModelSphere(const vec3_t centre, float radius);
void R_ModelDirToWorld(const vec3_t in, vec3_t out);
void R_ModelPointToClip(const vec3_t point, const float *modelView, const float *projection, float eye[4],
                        float clip[4]);
void R_ClipToScreen(const float clip[4], const view_setup_t *view, float normalized[3], float window[3]);
void R_EntityOrientation(const scene_entity_t *ent, const view_setup_t *view, view_orientation_t *out);
void R_ViewerOrientation();
void R_BuildProjection(view_setup_t *view, float zProj, bool buildFrustum);
void R_BuildProjectionDepth(view_setup_t *view);
void R_ComputeFarPlane();
