// The scene records the client modules hand the renderer: render entities, scene views and
// polygon vertices. Copied whole from module memory, so they hold no pointers.
#pragma once
#include <cstdint>

// Render entity types.
enum
{
    RT_MODEL = 0,
    RT_POLY = 1, // refused when surfaces are added
    RT_SPRITE = 2,
    RT_BEAM = 3,
    RT_RAIL_CORE = 4,
    RT_RAIL_RINGS = 5,
    RT_LIGHTNING = 6,
    RT_PORTALSURFACE = 7,
    RT_MAX_REF_ENTITY_TYPE = 8,
};

// Render flags of render_entity_t the scene and view read.
enum
{
    RF_MINLIGHT = 0x1,
    RF_THIRD_PERSON = 0x2, // drawn only in portal and mirror views
    RF_FIRST_PERSON = 0x4, // drawn only from the player's eyes
    RF_DEPTH_HACK = 0x8,   // the weapon's narrow depth range; casts no stencil shadow
    RF_NO_SHADOW = 0x40,
    RF_LIGHTING_ORIGIN = 0x80,
    RF_SHADOW_PLANE = 0x100, // casts a projected shadow
    RF_WRAP_FRAMES = 0x200,  // frame numbers wrap around the model's frame count
};

// Scene view flags.
enum
{
    RDF_NOWORLDMODEL = 0x1,
    RDF_WATERVIEW = 0x8, // set while a water sub-view is drawn
};

constexpr int MAX_RENDER_STRINGS = 8;
constexpr int MAX_RENDER_STRING_LENGTH = 32;
constexpr int REF_AREAMASK_BYTES = 32;

struct render_entity_t
{
    int32_t reType;
    int32_t renderfx;
    int32_t hModel;
    float lightingOrigin[3];
    float shadowPlane;
    float axis[3][3]; // rows forward, left, up
    int32_t nonNormalizedAxes;
    float origin[3];
    int32_t frame;
    float oldorigin[3]; // a portal marker's camera; equal to origin for a mirror
    int32_t oldframe;
    float backlerp;
    int32_t skinNum;
    int32_t customSkin;
    int32_t customShader;
    uint8_t shaderRGBA[4];
    float shaderTexCoord[2];
    float shaderTime;
    float radius;
    float rotation;
};
static_assert(sizeof(render_entity_t) == 140, "shared with modules");

struct scene_view_t
{
    int32_t x, y, width, height; // window pixels from the top left
    float fov_x, fov_y;
    float vieworg[3];
    float viewaxis[3][3];
    int32_t time; // milliseconds
    int32_t rdflags;
    uint8_t areamask[REF_AREAMASK_BYTES]; // bit set: area hidden
    char text[MAX_RENDER_STRINGS][MAX_RENDER_STRING_LENGTH];
};
static_assert(sizeof(scene_view_t) == 368, "shared with modules");

struct scene_poly_vert_t
{
    float xyz[3];
    float st[2];
    uint8_t modulate[4];
};
static_assert(sizeof(scene_poly_vert_t) == 24, "shared with modules");
