// Normalisation, bounds, planes of triangles and angle conversions shared by both programs.
#include "common/vec3.h"

// Works on caller-owned float arrays and keeps no state between calls. Normalisation returns the
// old length, so a result of 0 tells the caller, as it does in PlaneOfTriangle, that there was no
// direction. Bounds are reset once and then grown point by point. The two angle conversions share
// one convention, in which positive pitch points down.
vec_t Vec3NormalizeInPlace(vec3_t v)
{
    return Vec3NormalizeCopy(v, v);
}

vec_t Vec3NormalizeCopy(const vec3_t v, vec3_t out)
{
    float length = sqrtf(Vec3Dot(v, v));
    if (length == 0.0f)
    {
        Vec3Clear(out);
        return 0.0f;
    }
    float inv = 1.0f / length;
    out[0] = v[0] * inv;
    out[1] = v[1] * inv;
    out[2] = v[2] * inv;
    return length;
}

void BoundsReset(vec3_t mins, vec3_t maxs)
{
    // Inverted on purpose, so that ordinary points replace both ends at once.
    mins[0] = mins[1] = mins[2] = BOUNDS_EMPTY;
    maxs[0] = maxs[1] = maxs[2] = -BOUNDS_EMPTY;
}

void BoundsInclude(const vec3_t point, vec3_t mins, vec3_t maxs)
{
    for (int i = 0; i < 3; i++)
    {
        if (point[i] < mins[i])
            mins[i] = point[i];
        // Not an else: the first point after a reset has to set both bounds.
        if (point[i] > maxs[i])
            maxs[i] = point[i];
    }
}

int PlaneOfTriangle(vec4_t plane, const vec3_t a, const vec3_t b, const vec3_t c)
{
    vec3_t d1, d2;
    Vec3Sub(b, a, d1);
    Vec3Sub(c, a, d2);
    // The order fixes the facing: a = (0,0,0), b = (1,0,0), c = (0,1,0) gives the normal (0,0,-1).
    Vec3Cross(d2, d1, plane);
    if (Vec3NormalizeInPlace(plane) == 0.0f)
        return 0;
    plane[3] = Vec3Dot(a, plane);
    return 1;
}

void Vec3OrthoBasis(const vec3_t forward, vec3_t right, vec3_t up)
{
    // a vector that is never parallel to forward, made perpendicular to it
    Vec3Set(right, forward[2], -forward[0], forward[1]);
    Vec3MA(right, -Vec3Dot(right, forward), forward, right);
    Vec3NormalizeInPlace(right);
    Vec3Cross(right, forward, up);
}

void DirToAngles(const vec3_t direction, vec3_t angles)
{
    float yaw, pitch;
    // A vertical direction has no yaw of its own, so 0 is used.
    if (direction[0] == 0.0f && direction[1] == 0.0f)
    {
        yaw = 0.0f;
        pitch = direction[2] > 0.0f ? 90.0f : 270.0f;
    }
    else
    {
        if (direction[0] != 0.0f)
            yaw = atan2f(direction[1], direction[0]) * RAD_TO_DEG;
        else
            yaw = direction[1] > 0.0f ? 90.0f : 270.0f;
        if (yaw < 0.0f)
            yaw += 360.0f;
        float horizontal = sqrtf(direction[0] * direction[0] + direction[1] * direction[1]);
        pitch = atan2f(direction[2], horizontal) * RAD_TO_DEG;
        if (pitch < 0.0f)
            pitch += 360.0f;
    }
    // Negated to match AnglesToDirections: (1,0,1) gives -45, and (1,0,-1) gives -315, which is
    // the same turn as 45.
    angles[PITCH] = -pitch;
    angles[YAW] = yaw;
    angles[ROLL] = 0.0f;
}

void AnglesToDirections(const vec3_t angles, vec3_t forward, vec3_t right, vec3_t up)
{
    float a = angles[YAW] * DEG_TO_RAD;
    float sy = sinf(a), cy = cosf(a);
    a = angles[PITCH] * DEG_TO_RAD;
    float sp = sinf(a), cp = cosf(a);
    a = angles[ROLL] * DEG_TO_RAD;
    float sr = sinf(a), cr = cosf(a);

    // With all angles 0 the outputs are (1,0,0), (0,-1,0) and (0,0,1).
    if (forward)
        Vec3Set(forward, cp * cy, cp * sy, -sp);
    if (right)
        Vec3Set(right, -sr * sp * cy + cr * sy, -sr * sp * sy - cr * cy, -sr * cp);
    if (up)
        Vec3Set(up, cr * sp * cy + sr * sy, cr * sp * sy - sr * cy, cr * cp);
}
