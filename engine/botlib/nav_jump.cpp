// Jump speeds: the horizontal speed that carries a jump from one point to another.
#include "engine/botlib/nav_jump.h"

#include <cmath>

#include "engine/botlib/nav_move_settings.h"

// Divides the flat distance by the flight time, which is the rise to the apex plus the fall to the
// end's height. With gravity 800, upspeed 400 and a level end, 0.5 + 0.5 seconds over 200 units
// gives speed 200. On failure speed holds phys_maxvelocity.
int AAS_JumpRunSpeed(float upspeed, const vec3_t start, const vec3_t end, float *speed)
{
    float g = aassettings.phys_gravity;
    *speed = aassettings.phys_maxvelocity;
    if (g <= 0)
        return 0;
    float rise = upspeed / g;
    float top = start[2] + 0.5f * g * rise * rise;
    if (top < end[2])
        return 0;
    float t = sqrtf((top - end[2]) / (0.5f * g)) + rise;
    if (t <= 0)
        return 0;
    float dx = end[0] - start[0], dy = end[1] - start[1];
    float s = sqrtf(dx * dx + dy * dy) / t;
    if (s > aassettings.phys_maxvelocity)
        return 0;
    *speed = s;
    return 1;
}
