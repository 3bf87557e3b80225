// The waveform and fog lookup tables and the fog blend weight read from them.
#include "engine/renderer/shared/lookup_tables.h"

#include <cmath>

render_tables_t r_tables;

void R_InitLookupTables()
{
    for (int i = 0; i < FUNCTABLE_SIZE; i++)
    {
        // Divisor 1023: the last entry is sin 360 degrees, closing the period.
        r_tables.sine[i] = (float)sin(i * 360.0 / 1023.0 * M_PI / 180.0);
        r_tables.square[i] = i < FUNCTABLE_SIZE / 2 ? 1.0f : -1.0f;
        r_tables.sawtooth[i] = (float)i / FUNCTABLE_SIZE;
        r_tables.inverseSawtooth[i] = 1.0f - (float)i / FUNCTABLE_SIZE;
        if (i < 256)
            r_tables.triangle[i] = (float)i / 256.0f;
        else if (i < 512)
            r_tables.triangle[i] = 1.0f - r_tables.triangle[i - 256];
        else
            r_tables.triangle[i] = -r_tables.triangle[i - 512];
    }
    for (int i = 0; i < FOG_TABLE_SIZE; i++)
        r_tables.fog[i] = (float)pow(i / 255.0, 0.5);
}

float R_FogBlendWeight(float s, float t)
{
    s -= 1.0f / 512;
    if (s < 0)
        return 0;
    if (t < 1.0f / 32)
        return 0;
    if (t < 31.0f / 32)
        s *= (t - 1.0f / 32) / (30.0f / 32);
    s *= 8;
    if (s > 1.0f)
        s = 1.0f;
    return r_tables.fog[(int)(s * 255)];
}
