// Single-precision 3-vectors, bounds, planes and angles: the routines both programs share.
#pragma once
#include <cmath>

typedef float vec_t;
typedef vec_t vec2_t[2];
typedef vec_t vec3_t[3];
typedef vec_t vec4_t[4]; // a plane: normal in 0..2, distance in 3

// Indexes of (pitch, yaw, roll) angle triples, in degrees.
enum
{
    PITCH = 0,
    YAW = 1,
    ROLL = 2,
};

// Axial types of a plane: its normal lies on the x, y or z axis, or on none of them.
enum
{
    PLANE_X = 0,
    PLANE_Y = 1,
    PLANE_Z = 2,
    PLANE_NON_AXIAL = 3,
};

constexpr float K_PI = 3.14159265358979323846f;
constexpr float DEG_TO_RAD = 0.017453292f; // the factor AnglesToDirections uses
constexpr float RAD_TO_DEG = 180.0f / K_PI;
constexpr float BOUNDS_EMPTY = 99999.0f; // mins start here, maxs at its negation

inline vec_t Vec3Dot(const vec3_t a, const vec3_t b)
{
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}
inline void Vec3Sub(const vec3_t a, const vec3_t b, vec3_t out)
{
    out[0] = a[0] - b[0];
    out[1] = a[1] - b[1];
    out[2] = a[2] - b[2];
}
inline void Vec3Add(const vec3_t a, const vec3_t b, vec3_t out)
{
    out[0] = a[0] + b[0];
    out[1] = a[1] + b[1];
    out[2] = a[2] + b[2];
}
inline void Vec3Copy(const vec3_t in, vec3_t out)
{
    out[0] = in[0];
    out[1] = in[1];
    out[2] = in[2];
}
inline void Vec3Set(vec3_t v, vec_t x, vec_t y, vec_t z)
{
    v[0] = x;
    v[1] = y;
    v[2] = z;
}
inline void Vec3Scale(const vec3_t in, vec_t scale, vec3_t out)
{
    out[0] = in[0] * scale;
    out[1] = in[1] * scale;
    out[2] = in[2] * scale;
}
// out = a + scale * b
inline void Vec3MA(const vec3_t a, vec_t scale, const vec3_t b, vec3_t out)
{
    out[0] = a[0] + scale * b[0];
    out[1] = a[1] + scale * b[1];
    out[2] = a[2] + scale * b[2];
}
inline void Vec3Cross(const vec3_t a, const vec3_t b, vec3_t out)
{
    out[0] = a[1] * b[2] - a[2] * b[1];
    out[1] = a[2] * b[0] - a[0] * b[2];
    out[2] = a[0] * b[1] - a[1] * b[0];
}
inline vec_t Vec3LengthSquared(const vec3_t v)
{
    return Vec3Dot(v, v);
}
inline vec_t Vec3Length(const vec3_t v)
{
    return sqrtf(Vec3Dot(v, v));
}
inline vec_t Vec3Distance(const vec3_t a, const vec3_t b)
{
    vec3_t d;
    Vec3Sub(a, b, d);
    return Vec3Length(d);
}
inline void Vec3Clear(vec3_t v)
{
    v[0] = v[1] = v[2] = 0.0f;
}
inline void Vec3Negate(const vec3_t in, vec3_t out)
{
    out[0] = -in[0];
    out[1] = -in[1];
    out[2] = -in[2];
}
// Exact equality of all three components.
inline bool Vec3Compare(const vec3_t a, const vec3_t b)
{
    return a[0] == b[0] && a[1] == b[1] && a[2] == b[2];
}

// Returns the length; v becomes unit length unless the length is 0 (a zero vector stays zero).
vec_t Vec3NormalizeInPlace(vec3_t v);
// Returns the length; out = v / length, or the zero vector (out may be v).
vec_t Vec3NormalizeCopy(const vec3_t v, vec3_t out);
// mins to 99999, maxs to -99999.
void BoundsReset(vec3_t mins, vec3_t maxs);
void BoundsInclude(const vec3_t point, vec3_t mins, vec3_t maxs);
// plane = normalise((c - a) x (b - a)), distance normal . a; 0 (normal left zero) when collinear, else 1.
int PlaneOfTriangle(vec4_t plane, const vec3_t a, const vec3_t b, const vec3_t c);
// Right and up unit vectors of a unit direction.
void Vec3OrthoBasis(const vec3_t forward, vec3_t right, vec3_t up);
// Direction to (pitch, yaw, roll) in degrees.
void DirToAngles(const vec3_t direction, vec3_t angles);
// (pitch, yaw, roll) in degrees to unit vectors; each output may be null.
void AnglesToDirections(const vec3_t angles, vec3_t forward, vec3_t right, vec3_t up);
