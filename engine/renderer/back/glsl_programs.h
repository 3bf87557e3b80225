// The GLSL programs of the world and water draws, named by their source files, and the stage
// iterators that draw a twin shader through them.
#pragma once
#include <cstdint>

enum glsl_program_id_t
{
    GLSL_WORLD_CHEAP,
    GLSL_RADBUMP,
    GLSL_RADBUMP_OFFSET,
    GLSL_VERTEX_LIGHT,
    GLSL_VERTEX_LIGHT_CHEAP,
    GLSL_TERRAIN_ALPHA,
    GLSL_TERRAIN_ALPHA_CHEAP,
    GLSL_WATER,
    GLSL_WATER_CHEAP,
    GLSL_WORLD_PROGRAM_COUNT
};

struct glsl_program_t
{
    const char *vertexFile;
    const char *fragmentFile;
    uint32_t handle; // 0 until linked
};
extern glsl_program_t rb_glslPrograms[GLSL_WORLD_PROGRAM_COUNT];

void RB_StageIteratorWater();
void RB_StageIteratorCheapFancyWater_GLSL();
void RB_StageIteratorLightmappedMultitexture_GLSL();
void RB_StageIteratorTerrainAlpha_GLSL();
