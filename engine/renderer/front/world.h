// The renderer's world as the map loader builds it: the loader's entry points, patch meshes,
// crack stitching and the lightmap atlases (the records are shared with the back end).
#pragma once
#include "engine/renderer/shared/world_records.h"

// The loader's world record (r_world points at it once a map has loaded).
extern world_t r_worldData;
// The record of every surface that is never drawn.
extern surface_tag_t r_skipSurface;

// Loading (once per renderer lifetime) and the entity text.
void RE_LoadWorldMap(const char *name);
void RE_SetExternalVisData(const uint8_t *vis);
bool R_NextEntityToken(char *buffer, int size);
bool R_FindEntityKeyByClass(const char *className, const char *key, char *value, int valueSize, int n);
void R_ColorShiftLightingBytes(const uint8_t in[4], uint8_t out[4]);
// Forgets the world (renderer shutdown): the next map may load.
void R_ClearWorld();

// Patch meshes (zone memory until R_MoveGridsToHunk).
grid_mesh_t *R_SubdividePatch(int width, int height, const world_vert_t *points);
grid_mesh_t *R_GridAddColumn(grid_mesh_t *mesh, int column, int row, const float point[3], float error);
grid_mesh_t *R_GridAddRow(grid_mesh_t *mesh, int row, int column, const float point[3], float error);
void R_FreeGridMesh(grid_mesh_t *mesh);
// Crack stitching over the world's surfaces, in this order after the surfaces load.
int R_StitchAllMeshes(world_t *world);
void R_FixSharedLodErrors(world_t *world);
void R_MoveGridsToHunk(world_t *world);

// Lightmap atlases, during the load.
void R_ProbeRadCompanion(const char *mapName);
void R_PackLightmapAtlas(const uint8_t *data, int length);
void R_PackRadAtlases(const char *mapName, const uint8_t *data, int length);
