// Scalar helpers, normalisation, bounds and planes.
#include "engine/shared/k_math.h"

#include "engine/shared/report.h"

#include <cstring>

// Supplies scalar, bounds and plane arithmetic and keeps no state between calls; the random seed
// belongs to the caller. The bit-level float routines go through FloatBits and BitsFloat. Plane
// tests need an order of calls: the normal is set first, then PlaneNormalSigns derives signbits
// from it, and only then can BoxSideOfPlane use them to pick one of eight specialised routines.
// PlaneOfTriangle writes just normal and dist, so its record needs the sign step too.
const vec3_t vec3_origin = {0.0f, 0.0f, 0.0f};

// Copying the bytes reads the bit pattern without the aliasing violation of a pointer cast.
static inline uint32_t FloatBits(float f)
{
    uint32_t u;
    memcpy(&u, &f, sizeof(u));
    return u;
}

static inline float BitsFloat(uint32_t u)
{
    float f;
    memcpy(&f, &u, sizeof(f));
    return f;
}

// The unsigned product wraps modulo 2^32. The result lies in [0, 1): seed 0 becomes 1 and gives
// 1/65536. Only the low 16 bits are used, so the results repeat after 65536 calls.
float RandomFromSeed(int32_t *seed)
{
    uint32_t s = (uint32_t)*seed * 69069u + 1u;
    *seed = (int32_t)s;
    return (float)(s & 0xFFFF) / 65536.0f;
}

int ClampToSignedByte(int i)
{
    if (i < -128)
        return -128;
    if (i > 127)
        return 127;
    return i;
}

// One colour byte: truncated toward zero, kept to its low 8 bits (not clamped).
static inline uint32_t ColorByte(float f)
{
    // Going through int32_t keeps negative input defined: 1.0 gives 255, 2.0 gives 510 and wraps
    // to 254, and -0.5 gives -127, whose low byte is 129.
    return (uint32_t)(int32_t)(f * 255.0f) & 0xFFu;
}

uint32_t PackRGBA(float r, float g, float b, float a)
{
    return ColorByte(r) | (ColorByte(g) << 8) | (ColorByte(b) << 16) | (ColorByte(a) << 24);
}

float ClampFloat(float minimum, float maximum, float value)
{
    if (minimum > value)
        return minimum;
    return maximum < value ? maximum : value;
}

float K_AcosClamped(float x)
{
    // outside [-1, 1] acos has no value; rounding error in a dot product lands there
    if (x < -1.0f)
        x = -1.0f;
    else if (x > 1.0f)
        x = 1.0f;
    float r = acosf(x);
    if (r > K_PI || r < -K_PI)
        return K_PI;
    return r;
}

float FastInvSqrt(float x)
{
    // Shifting the bits halves the exponent and the subtraction negates it, which gives a first
    // guess for the Newton step to refine. x must be positive; zero yields a large finite number,
    // not infinity.
    float y = BitsFloat(0x5f3759dfu - (FloatBits(x) >> 1));
    return y * (1.5f - 0.5f * x * y * y);
}

float FloatAbs(float x)
{
    return BitsFloat(FloatBits(x) & 0x7FFFFFFFu);
}

bool FloatIsNaN(float x)
{
    // Without the sign, 0x7F800000 is infinity; larger patterns are NaN.
    return (FloatBits(x) & 0x7FFFFFFFu) > 0x7F800000u;
}

float BoxOuterRadius(const vec3_t mins, const vec3_t maxs)
{
    vec3_t corner;
    for (int i = 0; i < 3; i++)
    {
        float a = fabsf(mins[i]);
        float b = fabsf(maxs[i]);
        // Mins (-16, -16, -24) and maxs (16, 16, 32) give the corner (16, 16, 32), so the radius
        // is about 39.2.
        corner[i] = a > b ? a : b;
    }
    return Vec3Length(corner);
}

int NormalSignBits(const vec3_t normal)
{
    int bits = 0;
    for (int i = 0; i < 3; i++)
        if (normal[i] < 0.0f)
            bits |= 1 << i;
    return bits;
}

void PlaneNormalSigns(collision_plane_t *plane)
{
    plane->signbits = (uint8_t)NormalSignBits(plane->normal);
}

// The case of one sign-bit value: the farthest corner takes maxs where the normal is not
// negative, the nearest corner the other bound.
template <int Signs>
static int BoxSideForSigns(const vec3_t mins, const vec3_t maxs, const collision_plane_t *p)
{
    float d1 = 0.0f, d2 = 0.0f;
    for (int i = 0; i < 3; i++)
    {
        bool negative = (Signs >> i) & 1;
        d1 += p->normal[i] * (negative ? mins[i] : maxs[i]);
        d2 += p->normal[i] * (negative ? maxs[i] : mins[i]);
    }
    // d1 is the largest and d2 the smallest projection of the box on the normal. For normal (1, 0,
    // 0) and dist 10, x from 5 to 20 gives 1 + 2 = 3, while x from 10 to 20 only touches the plane
    // and gives 1.
    return (d1 >= p->dist ? 1 : 0) + (d2 < p->dist ? 2 : 0);
}

typedef int (*box_side_fn)(const vec3_t, const vec3_t, const collision_plane_t *);

static const box_side_fn box_side_table[8] = {
    BoxSideForSigns<0>, BoxSideForSigns<1>, BoxSideForSigns<2>, BoxSideForSigns<3>,
    BoxSideForSigns<4>, BoxSideForSigns<5>, BoxSideForSigns<6>, BoxSideForSigns<7>,
};

int BoxSideOfPlane(const vec3_t mins, const vec3_t maxs, const collision_plane_t *plane)
{
    if (plane->signbits > 7)
        Shared_RaiseError(ERR_FATAL, "BoxSideOfPlane: bad signbits %i", plane->signbits);
    return box_side_table[plane->signbits](mins, maxs, plane);
}

int PlaneOfTriangle(collision_plane_t *plane, const vec3_t a, const vec3_t b, const vec3_t c)
{
    vec4_t p;
    if (!PlaneOfTriangle(p, a, b, c))
        return 0; // collinear points: the plane is left as it was
    Vec3Copy(p, plane->normal);
    plane->dist = p[3];
    return 1;
}
