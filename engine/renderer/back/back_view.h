// The view the back end is drawing: the scene and view copied from the draw-surfaces
// command, the current orientation and entity, and the walk over the sorted surfaces.
#pragma once
#include <cstdint>

#include "engine/renderer/shared/view_records.h"

struct rb_view_state_t
{
    scene_refdef_t refdef;
    view_setup_t viewParms;
    view_orientation_t orient; // of the current entity, or the world's
    scene_entity_t *currentEntity;
    scene_entity_t worldEntity; // stays zero but for its number
    scene_entity_t entity2D;    // stays zero: the entity of screen quads
};
extern rb_view_state_t rb_view;

// Command handlers.
const uint8_t *RB_DrawSurfsCommand(const uint8_t *record);
const uint8_t *RB_StretchPicCommand(const uint8_t *record);
// The view set-up: viewport, clears, clip planes and culling.
void RB_BeginView();
// The view's projection, viewport and scissor again (after passes that changed them).
void RB_ApplyViewport();
void RB_WalkDrawSurfList(const sorted_surf_t *drawSurfs, int count);
// Fills the shade inputs of tess from the current entity, orientation, view and scene.
void RB_LoadShadeInputs();
// 0 client arrays, 1 the world's static vertex buffer (for the GLSL iterators).
void GL_SelectVertexSource(int source);
