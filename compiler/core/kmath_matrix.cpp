// 4x4 matrices in column order: products, transforms, determinant, inverse, rotation and pivots.
#include <cmath>
#include <cstring>

#include "compiler/core/kmath.h"
#include "compiler/core/output.h"

// Builds, combines and inverts 4x4 transforms stored in column order, and applies them to points
// and directions. The in-place products share one helper and a temporary result. Translate,
// rotate, scale and pivot each build their own matrix and multiply it on the right, so the step
// added last acts on a point first. The inverse reuses the minors and the 3x3 determinant that
// also give the 4x4 determinant.
void Matrix4Identity(m4x4_t m)
{
    memset(m, 0, sizeof(m4x4_t));
    m[0] = m[5] = m[10] = m[15] = 1;
}

void Matrix4Copy(m4x4_t dst, const m4x4_t src)
{
    memcpy(dst, src, sizeof(m4x4_t));
}

void Matrix4FromTranslation(m4x4_t m, const vec3_t t)
{
    Matrix4Identity(m);
    m[12] = t[0];
    m[13] = t[1];
    m[14] = t[2];
}

void Matrix4FromScale(m4x4_t m, const vec3_t s)
{
    Matrix4Identity(m);
    m[0] = s[0];
    m[5] = s[1];
    m[10] = s[2];
}

// out = a x b; out may not alias a or b.
static void Matrix4Product(const m4x4_t a, const m4x4_t b, m4x4_t out)
{
    for (int c = 0; c < 4; c++)
        for (int r = 0; r < 4; r++)
            out[r + 4 * c] = a[r] * b[4 * c] + a[r + 4] * b[1 + 4 * c] + a[r + 8] * b[2 + 4 * c] +
                             a[r + 12] * b[3 + 4 * c];
}

void Matrix4MultiplyInPlace(m4x4_t m, const m4x4_t b)
{
    // Writing straight into m would change values that later sums still read.
    m4x4_t out;
    Matrix4Product(m, b, out);
    Matrix4Copy(m, out);
}

void Matrix4PremultiplyInPlace(m4x4_t m, const m4x4_t b)
{
    m4x4_t out;
    Matrix4Product(b, m, out);
    Matrix4Copy(m, out);
}

void Matrix4TransformPoint(const m4x4_t m, vec3_t p)
{
    vec3_t in;
    Vec3Copy(p, in);
    for (int r = 0; r < 3; r++)
        p[r] = m[r] * in[0] + m[r + 4] * in[1] + m[r + 8] * in[2] + m[r + 12];
}

// Leaves out the translation in m[12..14], so it suits directions; a pure translation matrix
// returns v unchanged.
void Matrix4RotateVector(const m4x4_t m, vec3_t v)
{
    vec3_t in;
    Vec3Copy(v, in);
    for (int r = 0; r < 3; r++)
        v[r] = m[r] * in[0] + m[r + 4] * in[1] + m[r + 8] * in[2];
}

void Matrix4Transpose(m4x4_t m)
{
    // Only pairs above the diagonal are visited; a full pass would swap each pair twice and undo
    // itself.
    for (int r = 0; r < 4; r++)
        for (int c = r + 1; c < 4; c++)
        {
            vec_t t = m[r + 4 * c];
            m[r + 4 * c] = m[c + 4 * r];
            m[c + 4 * r] = t;
        }
}

vec_t Matrix3Determinant(const vec_t a[9])
{
    return a[0] * (a[4] * a[8] - a[5] * a[7]) - a[1] * (a[3] * a[8] - a[5] * a[6]) +
           a[2] * (a[3] * a[7] - a[4] * a[6]);
}

void Matrix4Minor(const m4x4_t m, int row, int column, vec_t out[9])
{
    int n = 0;
    for (int r = 0; r < 4; r++)
    {
        if (r == row)
            continue;
        for (int c = 0; c < 4; c++)
            if (c != column)
                out[n++] = m[r + 4 * c];
    }
}

vec_t Matrix4Determinant(const m4x4_t m)
{
    // expansion along the first stored group (column 0)
    vec_t det = 0;
    for (int i = 0; i < 4; i++)
    {
        vec_t minor[9];
        Matrix4Minor(m, i, 0, minor);
        vec_t term = m[i] * Matrix3Determinant(minor);
        det += (i & 1) ? -term : term;
    }
    return det;
}

int Matrix4Invert(m4x4_t m)
{
    vec_t det = Matrix4Determinant(m);
    // Tested before m is written, so a singular matrix reaches the caller intact.
    if (det == 0)
        return 1;
    m4x4_t inverse;
    for (int r = 0; r < 4; r++)
        for (int c = 0; c < 4; c++)
        {
            vec_t minor[9];
            Matrix4Minor(m, r, c, minor);
            vec_t cofactor = Matrix3Determinant(minor);
            if ((r + c) & 1)
                cofactor = -cofactor;
            // The cofactor of (r, c) lands at row c, column r. For a scale of (2, 4, 5) det is 40
            // and the first cofactor 20, so inverse[0] is 0.5.
            inverse[c + 4 * r] = cofactor / det; // transposed
        }
    Matrix4Copy(m, inverse);
    return 0;
}

// Rotation about one axis (0 x, 1 y, 2 z), right-handed: Rx has m5 = cos, m6 = sin, m9 = -sin, m10 = cos.
static void Matrix4FromAxisRotation(m4x4_t m, int axis, vec_t degrees)
{
    const double radians = degrees * (double)DEG_TO_RAD;
    const vec_t c = (vec_t)cos(radians), s = (vec_t)sin(radians);
    // The two axes that turn, in cyclic order, which keeps the sign right for y as well: axis 1
    // gives a = 2, b = 0, so m[8] is sin and m[2] is -sin.
    const int a = (axis + 1) % 3, b = (axis + 2) % 3;
    Matrix4Identity(m);
    m[a + 4 * a] = c;
    m[b + 4 * a] = s;
    m[a + 4 * b] = -s;
    m[b + 4 * b] = c;
}

// The axes of each order in the order they turn a point, as rotation_order_t lists them.
static const int rotationOrderAxes[NUM_ROTATION_ORDERS][3] = {
    {0, 1, 2}, {1, 2, 0}, {2, 0, 1}, {0, 2, 1}, {1, 0, 2}, {2, 1, 0},
};

void Matrix4FromRotation(m4x4_t m, const vec3_t angles, int order)
{
    if (order < 0 || order >= NUM_ROTATION_ORDERS)
        FatalError("Matrix4FromRotation: unknown rotation order %d", order);
    // R = R(last axis) x R(middle axis) x R(first axis): the first axis turns the point first
    const int *axes = rotationOrderAxes[order];
    Matrix4Identity(m);
    // Runs from the last axis to the first because each product goes on the right. ROTATION_ZXY
    // builds Ry x Rx x Rz. Angles are picked by axis, not by position in the order, so angles[2]
    // turns about z in every order.
    for (int i = 2; i >= 0; i--)
    {
        m4x4_t turn;
        Matrix4FromAxisRotation(turn, axes[i], angles[axes[i]]);
        Matrix4MultiplyInPlace(m, turn);
    }
}

void Matrix4Translate(m4x4_t m, const vec3_t t)
{
    m4x4_t b;
    Matrix4FromTranslation(b, t);
    Matrix4MultiplyInPlace(m, b);
}

void Matrix4Rotate(m4x4_t m, const vec3_t angles, int order)
{
    m4x4_t b;
    Matrix4FromRotation(b, angles, order);
    Matrix4MultiplyInPlace(m, b);
}

void Matrix4Scale(m4x4_t m, const vec3_t s)
{
    m4x4_t b;
    Matrix4FromScale(b, s);
    Matrix4MultiplyInPlace(m, b);
}

void Matrix4PivotTransform(m4x4_t m, const vec3_t translation, const vec3_t angles, int order,
                           const vec3_t scale, const vec3_t pivot)
{
    // Moves the pivot to the origin, scales, rotates, then moves back with the translation added.
    // With pivot (10, 0, 0), scale 2 and nothing else, x = 12 becomes 2, 4, then 14, while the
    // pivot itself stays at 10.
    vec3_t t, back;
    Vec3Add(translation, pivot, t);
    Vec3Scale(pivot, -1, back);
    Matrix4Translate(m, t);
    Matrix4Rotate(m, angles, order);
    Matrix4Scale(m, scale);
    Matrix4Translate(m, back);
}
