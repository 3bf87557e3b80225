// Map source reader: entities, key/value pairs, brushes of both syntaxes, entity finishing (patch blocks:
// map_patches.h).
#pragma once
#include "compiler/bsp/bsp.h"
#include "compiler/core/common_lib.h" // IsSafeContentPath

struct map_entity_t;

// Brush format of the map being read.
enum
{
    BRUSH_FORMAT_NONE = 0,
    BRUSH_FORMAT_OLD = 1,
    BRUSH_FORMAT_PRIMITIVES = 2,
};

extern int mapBrushFormat;
extern map_entity_t *mapEnt;    // the entity being read
extern int entitySourceBrushes; // geometry blocks of the current entity so far
extern int numMapEntities;      // every entity read, kept or dropped
extern int numMapDetailBrushes, numMapPatches, numMapAreaPortals;
extern vec3_t mapMins, mapMaxs; // bounds of the world brushes

// Reader switches of the BSP options.
extern bool noWater, noDetail, noHint, noCurves, generateFakeMap;

// Reads the whole map source file; lights-only appends and keeps only "light" entities.
// A syntax error is fatal and names the file and line.
void LoadMapFile(const char *path, bool onlyLights);
void ReadBrush(bool onlyLights);
// Index 0..5 of the best texture axes row; s and t receive the axes.
int TextureAxisForPlane(const map_plane_t *plane, vec3_t s, vec3_t t);
void OldStyleTextureVectors(const map_plane_t *plane, const float shift[2], float rotation,
                            const float scale[2], float vecs[2][4]);
void MergeEntityIntoWorld(map_entity_t *entity);
void ShiftEntityToOrigin(map_entity_t *entity);
void ComputeEntityBounds(map_entity_t *entity);
void ReadEntityIndexMap(map_entity_t *entity);
// Releases the entity's brushes, patches and index map and empties its lists.
void ReleaseEntityGeometry(map_entity_t *entity);
// Links the brush by the opaque-first rule into the entity's brush list.
void LinkEntityBrush(map_entity_t *entity, map_brush_t *brush);
