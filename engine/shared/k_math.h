// Shared single-precision vector, angle, plane and bounds routines.
#pragma once
#include <cmath>
#include <cstdint>

#include "common/vec3.h"

typedef vec3_t mat3_t[3]; // three rows (forward, right or left, up as their users define)

// A plane of the collision model and the renderer.
struct collision_plane_t
{
    vec3_t normal;
    float dist;
    uint8_t type;     // 0, 1, 2 axial on x, y, z; 3 not axial
    uint8_t signbits; // bit 0 normal.x < 0, bit 1 y < 0, bit 2 z < 0
    uint8_t pad[2];
};
static_assert(sizeof(collision_plane_t) == 20, "normal, dist and four bytes");

extern const vec3_t vec3_origin;

// seed = seed * 69069 + 1; returns (seed & 0xFFFF) / 65536.
float RandomFromSeed(int32_t *seed);
int ClampToSignedByte(int i);
// Bytes r, g, b, a (lowest first) of each component times 255, truncated, not clamped.
uint32_t PackRGBA(float r, float g, float b, float a);
float ClampFloat(float minimum, float maximum, float value);
// Arc cosine in radians of x clamped to [-1, 1].
float K_AcosClamped(float x);
// Approximate 1/sqrt(x) with one Newton step.
float FastInvSqrt(float x);
float FloatAbs(float x);
bool FloatIsNaN(float x);

// Length of the vector of per-axis maxima of |mins| and |maxs|.
float BoxOuterRadius(const vec3_t mins, const vec3_t maxs);
// Bit i set where normal[i] < 0 (0-7).
int NormalSignBits(const vec3_t normal);
void PlaneNormalSigns(collision_plane_t *plane);
// 1 box in front, 2 behind, 3 crossing; signbits must be 0-7.
int BoxSideOfPlane(const vec3_t mins, const vec3_t maxs, const collision_plane_t *plane);
// The same plane as PlaneOfTriangle in a collision plane record; collinear points give 0
// and leave the record unset.
int PlaneOfTriangle(collision_plane_t *plane, const vec3_t a, const vec3_t b, const vec3_t c);
// point - (point . normal) normal, for a unit normal.
void ProjectOntoPlane(vec3_t out, const vec3_t point, const vec3_t normal);
// A unit vector perpendicular to a unit direction.
void Vec3AnyPerpendicular(vec3_t out, const vec3_t direction);
// The point rotated about a unit axis by degrees.
void RotateAboutAxis(vec3_t out, const vec3_t axis, const vec3_t point, float degrees);
void Mat3Identity(mat3_t axis);
void Mat3Copy(const mat3_t in, mat3_t out);
// out[i] = v . axis row i.
void Vec3RotateByAxis(const vec3_t v, const mat3_t axis, vec3_t out);
// out = a x b.
void Mat3Product(const mat3_t a, const mat3_t b, mat3_t out);
