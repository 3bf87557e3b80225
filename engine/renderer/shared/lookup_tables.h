// The waveform and fog tables the back end samples, filled by R_InitLookupTables, and the fog
// blend weight read from them.
#pragma once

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
