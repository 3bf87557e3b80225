// Brush operations: allocation, windings and bounds, bevels, volume, splitting, filtering into the tree, the
// dump file.
#pragma once
#include "compiler/bsp/bsp.h"

extern int bevelSnap;                   // "-snap": bevel planes snapped to this many units (0 off)
extern bool fullDetail;                 // "-fulldetail": detail brushes become structural
extern int numBoxBevels, numEdgeBevels; // counted by AddBrushBevelSides
extern map_brush_t *buildBrush;         // the brush being read or made (AddBrushBevelSides works on it)

// Zeroed brush with room for numSides sides; fatal "AllocBrush called with numsides = %d" below 1.
map_brush_t *AllocBrush(int numSides);
// Frees the side windings and the brush; a second release only warns.
void ReleaseBrush(map_brush_t *brush);
void ReleaseBrushList(map_brush_t *brushes);
// Copy with its own side windings and room for as many sides as the original; next cleared.
map_brush_t *DuplicateBrush(const map_brush_t *brush);
int CountBrushes(const map_brush_t *brushes);
// Bounds from every side winding point; false outside the world or when empty on an axis.
bool ComputeBrushBounds(map_brush_t *brush);
// A winding per side (none when clipped away), then ComputeBrushBounds.
bool BuildBrushWindings(map_brush_t *brush);
// True when the built windings enclose a finite solid: at least four of them, every edge on another
// side's plane (an open brush keeps edges of the huge base winding, at the world's limit).
bool IsBrushClosed(const map_brush_t *brush);
// Welds points closer than 0.1; false when a point was welded or fewer than 3 remain.
bool RepairWinding(winding_t *w);
void WeldNearIntegerPoint(const vec3_t a, const vec3_t b, vec3_t out);
vec_t ComputeBrushVolume(const map_brush_t *brush);
// True unless at least three edges are longer than 0.2.
bool IsWindingTiny(const winding_t *w);
// True when a coordinate reaches the world limit.
bool IsWindingHuge(const winding_t *w);
// Pieces in front of and behind the plane (either may be null); the brush is kept.
void SplitBrushByPlane(map_brush_t *brush, int planenum, map_brush_t **front, map_brush_t **back);
// Consumes the brush; returns the number of leaves it reached.
int FilterBrushIntoLeaves(map_brush_t *brush, tree_node_t *node);
void FilterStructuralBrushesIntoTree(map_entity_t *entity, bsp_tree_t *tree);
void FilterDetailBrushesIntoTree(map_entity_t *entity, bsp_tree_t *tree);
// Axial and edge bevels on buildBrush; sides past the brush's room are fatal "MAX_BUILD_SIDES".
void AddBrushBevelSides();
// Writes the brushes as a map source of one world entity ("fakemap.map").
void WriteBrushDumpMap(const char *path, const map_brush_t *brushes);
// Points the compiled sides of the entity's surfaces at those surfaces (and their shaders).
void FixBrushSides(map_entity_t *entity);
// New list node holding side in front of list; list unchanged without a side.
side_link_t *PrependSideReference(brush_side_t *side, side_link_t *list);
void AxesFromDirection(vec3_t direction, vec3_t right, vec3_t up);
