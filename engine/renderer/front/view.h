// The view calls: drawing a view, queueing, sorting and submitting its draw surfaces, the
// entity surfaces, the portal and water sub-views and the world traversal.
#pragma once
#include "engine/renderer/front/scene.h"
#include "engine/renderer/shared/view_records.h"
#include "engine/renderer/shared/view_transforms.h"

void R_DrawView(const view_setup_t *view);
void R_QueueDrawSurface(surface_tag_t *surface, const render_shader_t *shader, int fogIndex, int dlight);
void R_QueueDrawSurfsCommand(sorted_surf_t *drawSurfs, int numDrawSurfs);
void R_SortAndSubmitSurfaces(sorted_surf_t *list, int count);
// Sorts by key, equal keys keeping their order; scratch holds count entries.
void R_RadixSortSurfaces(sorted_surf_t *list, sorted_surf_t *scratch, int count);

void R_AddEntitySurfaces();
int R_SpriteFogVolume(const scene_entity_t *ent);
void R_DrawDebugPolygon(int color, int numPoints, float *points);
// The shared record of entity-made geometry (sprites, beams, rails, lightning).
extern surface_tag_t r_entitySurface;

// Sub-views a sorted list asks for: true when one was drawn.
bool R_RenderPortalView(const sorted_surf_t *entry, int entityNum);
bool R_RenderWaterViews(const sorted_surf_t *entry);
bool R_SurfaceOffscreen(const sorted_surf_t *entry);

// World traversal.
void R_CollectWorldSurfaces();
void R_CollectBrushModelSurfaces(scene_entity_t *ent);
bool R_PointVisibleFromPoint(const float *a, const float *b);
