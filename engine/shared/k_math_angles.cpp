// Directions, angles, rotations and 3x3 matrices.
#include "engine/shared/k_math.h"

// Projects and turns vectors and multiplies 3x3 matrices stored as rows, keeping no state.
// Vec3AnyPerpendicular builds on ProjectOntoPlane, which needs a unit normal to remove exactly the
// part along it. Where an output component would overwrite input still to be read, the routine
// works from a local copy.
void ProjectOntoPlane(vec3_t out, const vec3_t point, const vec3_t normal)
{
    float d = Vec3Dot(point, normal);
    out[0] = point[0] - d * normal[0];
    out[1] = point[1] - d * normal[1];
    out[2] = point[2] - d * normal[2];
}

void Vec3AnyPerpendicular(vec3_t out, const vec3_t direction)
{
    // the axis least aligned with the direction; earlier axes win ties
    int pos = 0;
    float smallest = 1.0f;
    for (int i = 0; i < 3; i++)
    {
        float a = fabsf(direction[i]);
        // A unit direction has a component of at most about 0.577 in size, so the chosen axis is
        // not parallel to it and the projection has length to normalise. Direction (0, 0, 1) picks
        // x and gives (1, 0, 0).
        if (a < smallest)
        {
            pos = i;
            smallest = a;
        }
    }
    vec3_t axis = {0.0f, 0.0f, 0.0f};
    axis[pos] = 1.0f;
    ProjectOntoPlane(out, axis, direction);
    Vec3NormalizeInPlace(out);
}

// Turning (1, 0, 0) by 90 degrees about z gives (0, 1, 0), up to rounding.
void RotateAboutAxis(vec3_t out, const vec3_t axis, const vec3_t point, float degrees)
{
    float rad = degrees * (K_PI / 180.0f);
    float c = cosf(rad);
    float s = sinf(rad);
    float t = 1.0f - c;
    float x = axis[0], y = axis[1], z = axis[2];
    // rotation matrix of a right-handed turn about the unit axis
    const mat3_t m = {
        {t * x * x + c, t * x * y - s * z, t * x * z + s * y},
        {t * x * y + s * z, t * y * y + c, t * y * z - s * x},
        {t * x * z - s * y, t * y * z + s * x, t * z * z + c},
    };
    vec3_t p;
    Vec3Copy(point, p); // out may be point
    for (int i = 0; i < 3; i++)
        out[i] = Vec3Dot(m[i], p);
}

void Mat3Identity(mat3_t axis)
{
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++)
            axis[i][j] = i == j ? 1.0f : 0.0f;
}

void Mat3Copy(const mat3_t in, mat3_t out)
{
    for (int i = 0; i < 3; i++)
        Vec3Copy(in[i], out[i]);
}

void Vec3RotateByAxis(const vec3_t v, const mat3_t axis, vec3_t out)
{
    vec3_t p;
    Vec3Copy(v, p); // out may be v
    for (int i = 0; i < 3; i++)
        out[i] = Vec3Dot(p, axis[i]);
}

void Mat3Product(const mat3_t a, const mat3_t b, mat3_t out)
{
    // Collects the product locally so that out may be a or b.
    mat3_t r;
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++)
            r[i][j] = a[i][0] * b[0][j] + a[i][1] * b[1][j] + a[i][2] * b[2][j];
    Mat3Copy(r, out);
}
