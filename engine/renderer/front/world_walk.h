// World traversal: leaf marking from the visibility rows, the tree walk that queues world
// surfaces, brush-model surfaces and the point queries over the world's tree.
#pragma once
#include <cstdint>

#include "common/vec3.h"

struct world_node_t;
struct world_surface_t;
struct brush_model_t;
struct render_shader_t;
struct scene_entity_t;
enum surface_tag_t : int32_t;

// The leaf holding the point (drop error without a world); on a plane it goes back.
world_node_t *R_PointInLeaf(const vec3_t point);
// The cluster's visibility row, or the all-visible row outside the data.
const uint8_t *R_WorldClusterRow(int cluster);
// Stamps the leaves the view's cluster sees (and their parents) with a new vis count.
void R_MarkVisibleLeaves();
// 1 when the surface can be skipped in the current view.
int R_CullWorldSurface(const surface_tag_t *surface, const render_shader_t *shader);
// The bits of the lights that may touch the surface; stored in faces, grids and soups.
uint32_t R_DlightWorldSurface(surface_tag_t *surface, uint32_t dlightBits);
// Queues a world surface once per view, after its cull and light tests.
void R_QueueWorldSurface(world_surface_t *surface, uint32_t dlightBits);
// A brush model's surfaces for an entity whose orientation is current.
void R_QueueBrushModelSurfaces(scene_entity_t *ent, brush_model_t *bmodel);
