// Shared single-precision vector, angle, plane and bounds routines.
#pragma once
#include <cmath>
#include <cstdint>

typedef float vec_t;
typedef vec_t vec2_t[2];
typedef vec_t vec3_t[3];
typedef vec_t vec4_t[4];
typedef vec3_t mat3_t[3];   // three rows (forward, right or left, up as their users define)

// Indexes of (pitch, yaw, roll) angle triples, in degrees.
enum
{
    PITCH = 0,
    YAW = 1,
    ROLL = 2,
};

constexpr float K_PI = 3.14159265358979323846f;
constexpr float DEG_TO_RAD = 0.017453292f;   // the factor AnglesToDirections uses
constexpr float BOUNDS_EMPTY = 99999.0f;     // mins start here, maxs at its negation

// A plane of the collision model and the renderer.
struct collision_plane_t
{
    vec3_t normal;
    float dist;
    uint8_t type;       // 0, 1, 2 axial on x, y, z; 3 not axial
    uint8_t signbits;   // bit 0 normal.x < 0, bit 1 y < 0, bit 2 z < 0
    uint8_t pad[2];
};
static_assert(sizeof(collision_plane_t) == 20, "normal, dist and four bytes");

enum
{
    PLANE_X = 0,
    PLANE_Y = 1,
    PLANE_Z = 2,
    PLANE_NON_AXIAL = 3,
};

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

// Returns the length; v becomes unit length unless the length is 0.
vec_t Vec3NormalizeInPlace(vec3_t v);
// Returns the length; out = v / length, or the zero vector (out may be v).
vec_t Vec3NormalizeCopy(const vec3_t v, vec3_t out);
void BoundsReset(vec3_t mins, vec3_t maxs);
void BoundsInclude(const vec3_t point, vec3_t mins, vec3_t maxs);
// Length of the vector of per-axis maxima of |mins| and |maxs|.
float BoxOuterRadius(const vec3_t mins, const vec3_t maxs);
void PlaneNormalSigns(collision_plane_t *plane);
// 1 box in front, 2 behind, 3 crossing; signbits must be 0-7.
int BoxSideOfPlane(const vec3_t mins, const vec3_t maxs, const collision_plane_t *plane);
// plane = normal[3], distance; 0 (normal left zero) when the points are collinear, else 1.
int PlaneOfTriangle(vec4_t plane, const vec3_t a, const vec3_t b, const vec3_t c);
int PlaneOfTriangle(collision_plane_t *plane, const vec3_t a, const vec3_t b, const vec3_t c);
// point - (point . normal) normal, for a unit normal.
void ProjectOntoPlane(vec3_t out, const vec3_t point, const vec3_t normal);
// A unit vector perpendicular to a unit direction.
void Vec3AnyPerpendicular(vec3_t out, const vec3_t direction);
void Vec3OrthoBasis(const vec3_t forward, vec3_t right, vec3_t up);
// The point rotated about a unit axis by degrees.
void RotateAboutAxis(vec3_t out, const vec3_t axis, const vec3_t point, float degrees);
// Direction to (pitch, yaw, roll) in degrees.
void DirToAngles(const vec3_t direction, vec3_t angles);
// (pitch, yaw, roll) in degrees to unit vectors; each output may be null.
void AnglesToDirections(const vec3_t angles, vec3_t forward, vec3_t right, vec3_t up);
void Mat3Identity(mat3_t axis);
void Mat3Copy(const mat3_t in, mat3_t out);
// out[i] = v . axis row i.
void Vec3RotateByAxis(const vec3_t v, const mat3_t axis, vec3_t out);
// out = a x b.
void Mat3Product(const mat3_t a, const mat3_t b, mat3_t out);

// Small vector helpers.
inline vec_t Vec3Dot(const vec3_t a, const vec3_t b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
inline void Vec3Sub(const vec3_t a, const vec3_t b, vec3_t out) { out[0] = a[0] - b[0]; out[1] = a[1] - b[1]; out[2] = a[2] - b[2]; }
inline void Vec3Add(const vec3_t a, const vec3_t b, vec3_t out) { out[0] = a[0] + b[0]; out[1] = a[1] + b[1]; out[2] = a[2] + b[2]; }
inline void Vec3Copy(const vec3_t in, vec3_t out) { out[0] = in[0]; out[1] = in[1]; out[2] = in[2]; }
inline void Vec3Scale(const vec3_t in, vec_t scale, vec3_t out) { out[0] = in[0] * scale; out[1] = in[1] * scale; out[2] = in[2] * scale; }
// out = a + scale * b
inline void Vec3MA(const vec3_t a, vec_t scale, const vec3_t b, vec3_t out) { out[0] = a[0] + scale * b[0]; out[1] = a[1] + scale * b[1]; out[2] = a[2] + scale * b[2]; }
inline void Vec3Cross(const vec3_t a, const vec3_t b, vec3_t out)
{
    out[0] = a[1] * b[2] - a[2] * b[1];
    out[1] = a[2] * b[0] - a[0] * b[2];
    out[2] = a[0] * b[1] - a[1] * b[0];
}
inline vec_t Vec3LengthSquared(const vec3_t v) { return Vec3Dot(v, v); }
inline vec_t Vec3Length(const vec3_t v) { return sqrtf(Vec3Dot(v, v)); }
inline vec_t Vec3Distance(const vec3_t a, const vec3_t b) { vec3_t d; Vec3Sub(a, b, d); return Vec3Length(d); }
inline void Vec3Clear(vec3_t v) { v[0] = v[1] = v[2] = 0.0f; }
inline void Vec3Set(vec3_t v, vec_t x, vec_t y, vec_t z) { v[0] = x; v[1] = y; v[2] = z; }
inline void Vec3Negate(const vec3_t in, vec3_t out) { out[0] = -in[0]; out[1] = -in[1]; out[2] = -in[2]; }
inline bool Vec3Compare(const vec3_t a, const vec3_t b) { return a[0] == b[0] && a[1] == b[1] && a[2] == b[2]; }
