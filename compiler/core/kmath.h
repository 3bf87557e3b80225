// Vectors, colours, bounds, planes, 4x4 matrices and the MD5 digest of the compiler.
#pragma once
#include <cmath>
#include <cstdint>
#include <cstddef>

#include "common/md5.h"
#include "common/vec3.h"

typedef double dvec3_t[3];
typedef vec_t m4x4_t[16]; // column order: (row r, column c) at r + 4c, translation in 12..14

// Vectors, colours and planes; the compiler's names of common routines are aliases of them.
inline vec_t VectorMagnitude(const vec3_t v)
{
    return Vec3Length(v);
}
// True when no component differs by more than 0.001.
bool VectorsNearlyEqual(const vec3_t a, const vec3_t b);
// out = a + s * b
inline void VectorScaleAdd(const vec3_t a, vec_t s, const vec3_t b, vec3_t out)
{
    Vec3MA(a, s, b, out);
}
inline void NegateVector(vec3_t v)
{
    Vec3Negate(v, v);
}
// Scales the colour so its largest component is 1 and returns that component; black gives white and 0.
vec_t ScaleColorToUnit(const vec3_t color, vec3_t out);
// Two angle bytes of a unit normal (degrees scaled by 255/360, low 8 bits).
void NormalToPackedAngles(const vec3_t normal, uint8_t out[2]);
// PLANE_X, PLANE_Y or PLANE_Z for a normal along x, y or z (exactly +-1), else PLANE_NON_AXIAL.
int AxialPlaneType(const vec3_t normal);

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
// Orders of rotation from (x, y, z) angles: the axes in the order they turn a point.
enum rotation_order_t
{
    ROTATION_XYZ, // Rz x Ry x Rx, the order every compile uses
    ROTATION_YZX,
    ROTATION_ZXY,
    ROTATION_XZY,
    ROTATION_YXZ,
    ROTATION_ZYX,
    NUM_ROTATION_ORDERS
};

// Rotation from angles in degrees in a rotation_order_t; any other order is fatal.
void Matrix4FromRotation(m4x4_t m, const vec3_t angles, int order);
void Matrix4Translate(m4x4_t m, const vec3_t t);
void Matrix4Rotate(m4x4_t m, const vec3_t angles, int order);
void Matrix4Scale(m4x4_t m, const vec3_t s);
// m = m x T(translation + pivot) x R(angles) x S(scale) x T(-pivot)
void Matrix4PivotTransform(m4x4_t m, const vec3_t translation, const vec3_t angles, int order,
                           const vec3_t scale, const vec3_t pivot);

// MD5 (RFC 1321, common/md5.h) under the compiler's names.
inline void MD5Init(md5_context_t *ctx)
{
    Md5_Init(ctx);
}
inline void MD5Update(md5_context_t *ctx, const void *data, size_t length)
{
    Md5_Update(ctx, data, length);
}
inline void MD5Final(md5_context_t *ctx, unsigned char digest[16])
{
    Md5_Final(ctx, digest);
}
