// The back end's effects: shapes of non-model entities, screen-space flares and model shadows.
#pragma once
#include "engine/renderer/back/tess.h"

// ST_ENTITY: the current entity's shape by its type (sprite, beam, rail core, rail rings,
// lightning), or its axes when it is a model entity without a usable model.
void RB_TessEntity(const void *surface);

// Flares: glows on the screen that fade in and out as the depth buffer shows or hides them.
constexpr int MAX_FLARES = 128;
struct flare_record_t
{
    flare_record_t *next;
    int addedFrame;
    int inPortal;
    int sceneNum;
    const void *surface; // identity only
    int fogNum;
    int fadeStartTime; // milliseconds
    int visible;
    float drawIntensity;
    int windowX, windowY;
    float eyeZ;
    float origin[3];
    float color[3];
};
struct flare_pool_t
{
    flare_record_t records[MAX_FLARES];
    flare_record_t *active; // most recent first
    flare_record_t *free;
    int coefficient;
};
extern flare_pool_t rb_flares;

void R_ResetFlarePool();
// A flare surface seen in the view being drawn; normal may be null.
void RB_QueueFlare(const void *surface, int fogNum, const float point[3], const float color[3],
                   const float normal[3]);
// After the view's surfaces: depth tests, fading and the quads of the view's flares.
void RB_DrawViewFlares();
// ST_FLARE.
void RB_TessFlare(const void *surface);

// Shadows: stencil volumes of the shadow shader's batches, the darkening of the stencilled
// pixels after the view's surfaces, and the flattening of projected shadows.
constexpr int SHADOW_EDGES_PER_VERTEX = 32;
// The volume needs a second copy of every vertex, so batches of half of tess or more cast none.
constexpr int SHADOW_MAX_VERTEXES = SHADER_MAX_VERTEXES / 2;
void RB_StencilShadowVolume();
void RB_DarkenStencilShadows();
void RB_FlattenToShadowPlane();
