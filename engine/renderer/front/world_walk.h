// World traversal: leaf marking from the visibility rows, the tree walk that queues world
// surfaces, brush-model surfaces and the point queries over the world's tree.
#pragma once
#include <cstdint>

#include "common/vec3.h"

struct world_node_t;
struct brush_model_t;
struct render_shader_t;
struct scene_entity_t;
enum surface_tag_t : int32_t;

// The leaf holding the point (drop error without a world); on a plane it goes back.
world_node_t *R_PointInLeaf(const vec3_t point);
// The cluster's visibility row, or the all-visible row outside the data.
const uint8_t *R_WorldClusterRow(int cluster);
// 1 when the surface can be skipped in the current view.
int R_CullWorldSurface(const surface_tag_t *surface, const render_shader_t *shader);
// A brush model's surfaces for an entity whose orientation is current.
void R_QueueBrushModelSurfaces(scene_entity_t *ent, brush_model_t *bmodel);
