// Scene records: the frame's entities, dynamic lights and polygons and the renderer's copy of
// the scene definition.
#pragma once
#include <cstdint>

#include "common/vec3.h"
#include "engine/shared/ref_scene.h"

constexpr int MAX_SCENE_ENTITIES = 1022; // entity number 1022 is the world
constexpr int MAX_SCENE_LIGHTS = 32;     // one bit each in a 32-bit mask
constexpr int MIN_SCENE_POLYS = 600;
constexpr int MIN_SCENE_POLY_VERTS = 3000;

struct sorted_surf_t;
enum surface_tag_t : int32_t; // the surface tags of the world records

struct scene_entity_t
{
    render_entity_t e;
    float axisLength; // not read by the scene
    int32_t needDlights;
    int32_t lightingCalculated;
    vec3_t lightDir; // in the entity's model space
    vec3_t ambientLight;
    uint8_t ambientLightRGBA[4];
    vec3_t directedLight;
};

struct scene_light_t
{
    vec3_t origin;
    vec3_t color;
    float radius;
    vec3_t transformed; // in the space of the brush-model entity being lit
    int32_t additive;
};

// A polygon of the scene; its first word is the surface tag (ST_POLY).
struct scene_poly_t
{
    surface_tag_t surfaceType;
    int32_t hShader;
    int32_t fogIndex;
    int32_t numVerts;
    scene_poly_vert_t *verts; // in the frame's polygon vertex array
};

// Flag of the scene definition that keeps a frame from swapping (cube probes are baked).
constexpr int REFDEF_NO_SWAP = 0x20;

// The renderer's copy of the current scene.
struct scene_refdef_t
{
    int32_t x, y, width, height;
    float fov_x, fov_y;
    vec3_t vieworg;
    vec3_t viewaxis[3];
    int32_t stereoFrame; // set when the frame begins
    int32_t time;
    int32_t rdflags;
    uint8_t areamask[REF_AREAMASK_BYTES];
    int32_t areamaskModified;
    float floatTime; // seconds
    char text[MAX_RENDER_STRINGS][MAX_RENDER_STRING_LENGTH];
    int32_t numEntities;
    scene_entity_t *entities;
    int32_t numDlights;
    scene_light_t *dlights;
    int32_t numPolys;
    scene_poly_t *polys;
    int32_t numDrawSurfs;
    sorted_surf_t *drawSurfs;
    uint8_t *probeTarget; // set only while a cube probe is captured
    int32_t probeWidth, probeHeight;
};

// What the scenes of one back-end frame add: every array a draw-surfaces command points into.
struct scene_frame_arrays_t
{
    scene_entity_t entities[MAX_SCENE_ENTITIES];
    scene_light_t dlights[MAX_SCENE_LIGHTS];
    scene_poly_t *polys;          // r_maxpolys entries
    scene_poly_vert_t *polyVerts; // r_maxpolyverts entries
    sorted_surf_t *drawSurfs;     // MAX_DRAW_SURFS entries
};

// Frame counters of the scenes: counts so far and the first items of the current scene.
struct scene_counters_t
{
    int numEntities, firstSceneEntity;
    int numDlights, firstSceneDlight;
    int numPolys, firstScenePoly;
    int numPolyVerts;
    int numDrawSurfs, firstSceneDrawSurf;
};
