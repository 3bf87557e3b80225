// Jump speeds: the horizontal speed that carries a jump from one point to another.
#include "engine/botlib/nav/nav_jump.h"

#include <cmath>

#include "engine/botlib/nav/nav_map_entities.h"
#include "engine/botlib/nav/nav_move_settings.h"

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

// The upward speed a jump gets from a blast of the given radius damage fired straight down.
static float AAS_WeaponJumpUpSpeed(const vec3_t origin, float radiusdamage)
{
    const vec3_t down = {90, 0, 0}, zero = {0, 0, 0};
    vec3_t forward, right, up, start, end;
    AnglesToDirections(down, forward, right, up);
    Vec3Copy(origin, start);
    start[2] += 8; // eye height
    for (int i = 0; i < 3; i++)
        start[i] += forward[i] * 8 + right[i] * 8;
    start[2] -= 8;
    Vec3MA(start, 500, forward, end);
    bot_trace_result_t trace;
    AAS_EngineTrace(&trace, start, zero, zero, end, 1, 1);
    vec3_t centre = {origin[0], origin[1], origin[2] + 4}, v;
    Vec3Sub(trace.endPos, centre, v);
    float damage = radiusdamage - 0.5f * Vec3Length(v);
    if (damage < 0)
        damage = 0;
    damage *= 0.5f; // the shooter takes half
    vec3_t push;
    Vec3Sub(origin, trace.endPos, push);
    Vec3NormalizeInPlace(push);
    return push[2] * 1600 * damage / 200 + aassettings.phys_jumpvel;
}

float AAS_RocketJumpUpSpeed(const vec3_t origin)
{
    return AAS_WeaponJumpUpSpeed(origin, 120);
}
