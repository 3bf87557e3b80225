// The scene calls of the entry-point table and the frame's scene arrays.
#pragma once
#include "engine/renderer/shared/scene_records.h"

// The scene calls of the entry-point table.
void RE_ResetScene();
void RE_AddRefEntityToScene(const render_entity_t *entity);
void RE_AddPolyToScene(int hShader, int numVerts, const scene_poly_vert_t *verts, int numPolys);
void RE_AddDynamicLight(const float *origin, float intensity, float r, float g, float b);
void RE_AddAdditiveDynamicLight(const float *origin, float intensity, float r, float g, float b);
void RE_RenderScene(const scene_view_t *view);
// Queues the scene's polygons as world draw surfaces of the current view.
void R_CollectScenePolys();
// Hunk arrays of one back-end frame, sized by r_maxpolys and r_maxpolyverts.
void R_AllocateSceneArrays(scene_frame_arrays_t *arrays);
// The frame's share of draw surfaces, entities, lights and polygons for the scene arrays.
scene_frame_arrays_t *R_CurrentSceneArrays();
