// Vectors, colours, bounds, planes, 4x4 matrices and the MD5 digest of the compiler.
#pragma once
#include <cmath>
#include <cstdint>
#include <cstddef>

#include "common/md5.h"

typedef float vec_t;
typedef vec_t vec2_t[2];
typedef vec_t vec3_t[3];
typedef vec_t vec4_t[4];   // a plane: normal in 0..2, distance in 3
typedef double dvec3_t[3];
typedef vec_t m4x4_t[16];  // column order: (row r, column c) at r + 4c, translation in 12..14

inline vec_t Vec3Dot(const vec3_t a, const vec3_t b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
inline void Vec3Sub(const vec3_t a, const vec3_t b, vec3_t out) { out[0] = a[0] - b[0]; out[1] = a[1] - b[1]; out[2] = a[2] - b[2]; }
inline void Vec3Add(const vec3_t a, const vec3_t b, vec3_t out) { out[0] = a[0] + b[0]; out[1] = a[1] + b[1]; out[2] = a[2] + b[2]; }
inline void Vec3Copy(const vec3_t in, vec3_t out) { out[0] = in[0]; out[1] = in[1]; out[2] = in[2]; }
inline void Vec3Set(vec3_t v, vec_t x, vec_t y, vec_t z) { v[0] = x; v[1] = y; v[2] = z; }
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
inline bool Vec3Equal(const vec3_t a, const vec3_t b) { return a[0] == b[0] && a[1] == b[1] && a[2] == b[2]; }

// Vectors, colours and planes.
vec_t VectorMagnitude(const vec3_t v);
// True when no component differs by more than 0.001.
bool VectorsNearlyEqual(const vec3_t a, const vec3_t b);
// out = a + s * b
void VectorScaleAdd(const vec3_t a, vec_t s, const vec3_t b, vec3_t out);
void NegateVector(vec3_t v);
// Scales the colour so its largest component is 1 and returns that component; black gives white and 0.
vec_t ScaleColorToUnit(const vec3_t color, vec3_t out);
// Two angle bytes of a unit normal (degrees scaled by 255/360, low 8 bits).
void NormalToPackedAngles(const vec3_t normal, uint8_t out[2]);
// 0, 1 or 2 for a normal along x, y or z (exactly +-1), else 3.
int AxialPlaneType(const vec3_t normal);

// Normalises in place and returns the former length; a zero vector stays zero and gives 0.
vec_t Vec3NormalizeInPlace(vec3_t v);
// out = v / |v| and returns |v|; a zero vector writes zero and gives 0; v and out may alias.
vec_t Vec3NormalizeCopy(const vec3_t v, vec3_t out);
// mins to 99999, maxs to -99999.
void BoundsReset(vec3_t mins, vec3_t maxs);
void BoundsInclude(const vec3_t point, vec3_t mins, vec3_t maxs);
// Plane of three points, normal = normalise((c - a) x (b - a)); 1, or 0 with a zero normal when collinear.
int PlaneOfTriangle(vec4_t plane, const vec3_t a, const vec3_t b, const vec3_t c);
// Right and up unit vectors of a unit direction.
void Vec3OrthoBasis(const vec3_t forward, vec3_t right, vec3_t up);

// Matrices (column order, see m4x4_t).
void Matrix4Identity(m4x4_t m);
void Matrix4Copy(m4x4_t dst, const m4x4_t src);
void Matrix4FromTranslation(m4x4_t m, const vec3_t t);
void Matrix4FromScale(m4x4_t m, const vec3_t s);
// m = m x b
void Matrix4MultiplyInPlace(m4x4_t m, const m4x4_t b);
// m = b x m
void Matrix4PremultiplyInPlace(m4x4_t m, const m4x4_t b);
// p = m x (p, 1)
void Matrix4TransformPoint(const m4x4_t m, vec3_t p);
// v = upper-left 3x3 of m x v
void Matrix4RotateVector(const m4x4_t m, vec3_t v);
void Matrix4Transpose(m4x4_t m);
// Determinant of a 3x3 stored in row order.
vec_t Matrix3Determinant(const vec_t a[9]);
// The 3x3 (row order) left when the row and the column are removed.
void Matrix4Minor(const m4x4_t m, int row, int column, vec_t out[9]);
vec_t Matrix4Determinant(const m4x4_t m);
// 0 with m replaced by its inverse; 1 with m unchanged when it is singular.
int Matrix4Invert(m4x4_t m);
// Rotation from angles in degrees; order 0 is Rz x Ry x Rx.
void Matrix4FromRotation(m4x4_t m, const vec3_t angles, int order);
void Matrix4Translate(m4x4_t m, const vec3_t t);
void Matrix4Rotate(m4x4_t m, const vec3_t angles, int order);
void Matrix4Scale(m4x4_t m, const vec3_t s);
// m = m x T(translation + pivot) x R(angles) x S(scale) x T(-pivot)
void Matrix4PivotTransform(m4x4_t m, const vec3_t translation, const vec3_t angles, int order,
                           const vec3_t scale, const vec3_t pivot);

// MD5 (RFC 1321) under the compiler's names.
void MD5Init(md5_context_t *ctx);
void MD5Update(md5_context_t *ctx, const void *data, size_t length);
void MD5Final(md5_context_t *ctx, unsigned char digest[16]);
