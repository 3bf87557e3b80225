// Vector, colour and plane helpers of the compiler that common/vec3 does not have.
#include <cmath>

#include "compiler/core/kmath.h"

bool VectorsNearlyEqual(const vec3_t a, const vec3_t b)
{
    for (int i = 0; i < 3; i++)
        if (fabsf(a[i] - b[i]) > 0.001f)
            return false;
    return true;
}

vec_t ScaleColorToUnit(const vec3_t color, vec3_t out)
{
    vec_t max = color[0];
    if (color[1] > max)
        max = color[1];
    if (color[2] > max)
        max = color[2];
    if (max == 0)
    {
        Vec3Set(out, 1, 1, 1);
        return 0;
    }
    Vec3Scale(color, 1.0f / max, out);
    return max;
}

// Truncates toward zero and keeps the low 8 bits (through int: float to unsigned is undefined when negative).
static uint8_t LowByte(double degrees)
{
    return static_cast<uint8_t>(static_cast<int32_t>(degrees) & 0xFF);
}

void NormalToPackedAngles(const vec3_t normal, uint8_t out[2])
{
    if (normal[0] == 0 && normal[1] == 0)
    {
        out[0] = normal[2] > 0 ? 0 : 128;
        out[1] = 0;
        return;
    }
    out[0] = LowByte(acos(normal[2]) * RAD_TO_DEG * 0.7083333);
    out[1] = LowByte(atan2(normal[1], normal[0]) * RAD_TO_DEG * 0.7083333);
}

int AxialPlaneType(const vec3_t normal)
{
    for (int i = 0; i < 3; i++)
        if (normal[i] == 1.0f || normal[i] == -1.0f)
            return PLANE_X + i;
    return PLANE_NON_AXIAL;
}
