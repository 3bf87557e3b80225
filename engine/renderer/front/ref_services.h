// What the whole renderer (and the GL window under it) shares: the engine services, the GL
// configuration record and the lookups the window layer calls.
#pragma once
#include "engine/shared/ref_api.h"

// The copy of the engine's services taken at binding.
extern ref_services_t re_services;
// The GL configuration the window fills (cleared at teardown).
extern gl_context_info_t gl_config;

// The renderer's table for the client: null (with a message) for another interface version.
ref_api_t *R_FillExportTable(int version, const ref_services_t *services);

constexpr int VIDEO_MODE_COUNT = 12;
// Width, height and window aspect of a numbered mode (-1 takes the r_custom* cvars); false
// outside the table.
bool R_LookupVideoMode(int *width, int *height, float *windowAspect, int mode);
// The "modelist" command.
void R_ModeList_f();

// The waveform and fog tables the back end samples, filled by R_InitLookupTables.
constexpr int FUNCTABLE_SIZE = 1024;
constexpr int FUNCTABLE_MASK = FUNCTABLE_SIZE - 1;
constexpr int FOG_TABLE_SIZE = 256;
struct render_tables_t
{
    float sine[FUNCTABLE_SIZE];
    float square[FUNCTABLE_SIZE];
    float triangle[FUNCTABLE_SIZE];
    float sawtooth[FUNCTABLE_SIZE];
    float inverseSawtooth[FUNCTABLE_SIZE];
    float fog[FOG_TABLE_SIZE];
};
extern render_tables_t r_tables;
void R_InitLookupTables();
// The fog factor for a distance s and a height t through the fog table.
float R_FogBlendWeight(float s, float t);
