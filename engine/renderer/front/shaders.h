// The parser of shader script bodies and its working set, the map's sun and the shader
// registry's calls (the records are shared with the back end).
#pragma once
#include "engine/renderer/shared/shader_records.h"

// The parse-time working set: the shader and its stages, each with its modifier array.
struct shader_parse_set_t
{
    render_shader_t shader;
    stage_def_t stages[MAX_SHADER_STAGES];
    tc_mod_t texMods[MAX_SHADER_STAGES][TR_MAX_TEXMODS];
};
extern shader_parse_set_t r_parse;

// The map's sun, set by a shader's kr3map_sun.
struct render_sun_t
{
    float color[3];
    float direction[3];
};
extern render_sun_t r_sun;

// Clears the working set for a shader of that name and lightmap index.
void R_ClearParseShader(const char *name, int lightmapIndex);
// Parses one body ("{ ... }") into the working set; false when it is broken.
bool R_ParseShaderText(const char **cursor);

void R_StartShaders();
render_shader_t *R_LookupOrCreateShader(const char *name, int lightmapIndex, bool mipRawImage);
int RE_RegisterShaderMipmapped(const char *name);
int RE_RegisterShaderUnmipped(const char *name);
render_shader_t *R_GetShaderByHandle(int handle);
void R_RemapShader(const char *oldName, const char *newName, const char *timeOffset);
render_shader_t *GeneratePermanentShader(const render_shader_t *source);
void R_ShaderList_f();
