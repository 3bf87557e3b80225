// The temporary capsule: capsule and box against it, sphere and upright cylinder sweeps.
#include <cstring>

#include "engine/core/cm/cm_local.h"

// Tests and sweeps a moving shape against the temporary capsule and leaves the outcome in
// tw->trace. For capsule against capsule the radii are added together, so points move against two
// spheres and an upright cylinder. For a box the roles are exchanged: the capsule becomes the
// moving shape and the box a leaf that CM_TestLeaf or CM_TraceLeaf handles. A sweep hit is stored
// only when it is nearer than the fraction already in tw->trace.
static float CM_FastSqrt(float x)
{
    float half = 0.5f * x;
    int32_t bits;
    memcpy(&bits, &x, 4);
    // The shifted bits give a first estimate of 1 / sqrt(x), which two Newton steps refine; the
    // product with x then makes it sqrt(x). For 4 that is about 0.5 * 4 = 2.
    bits = 0x5F3759DF - (bits >> 1);
    float y;
    memcpy(&y, &bits, 4);
    y = y * (1.5f - half * y * y);
    y = y * (1.5f - half * y * y);
    return y * x;
}

// Squared distance from p to the segment a..b. dir must be the unit direction from a to b, or the
// projection lands in the wrong place.
static float CM_LineDistanceSquared(const vec3_t p, const vec3_t a, const vec3_t b, const vec3_t dir)
{
    vec3_t proj, t;
    Vec3Sub(p, a, t);
    Vec3MA(a, Vec3Dot(t, dir), dir, proj);
    for (int i = 0; i < 3; i++)
    {
        bool beyond = (proj[i] > a[i] && proj[i] > b[i]) || (proj[i] < a[i] && proj[i] < b[i]);
        if (!beyond)
            continue;
        // Past either end the nearer end point counts. With a at 0, b at 10 on x and p = (13, 4,
        // 0), the projection is 13, b is nearer, and the result is 9 + 16 = 25.
        const float *nearer = fabsf(proj[i] - a[i]) < fabsf(proj[i] - b[i]) ? a : b;
        Vec3Sub(p, nearer, t);
        return Vec3LengthSquared(t);
    }
    Vec3Sub(p, proj, t);
    return Vec3LengthSquared(t);
}

// Centre, half width, half height, radius and sphere offset of the temporary capsule.
struct capsule_shape_t
{
    vec3_t centre;
    float halfWidth, halfHeight, radius, offs;
};

static capsule_shape_t CM_CapsuleShape(clip_model_handle_t model)
{
    vec3_t mins, maxs;
    CM_ClipHandleBounds(model, mins, maxs);
    capsule_shape_t s;
    for (int i = 0; i < 3; i++)
        s.centre[i] = (mins[i] + maxs[i]) * 0.5f;
    s.halfWidth = maxs[0] - s.centre[0];
    s.halfHeight = maxs[2] - s.centre[2];
    // The smaller half size is the radius, so offs is not negative. Bounds (-15, -15, -24) to (15,
    // 15, 32) give half sizes 15 and 28, radius 15 and offs 13.
    s.radius = s.halfWidth > s.halfHeight ? s.halfHeight : s.halfWidth;
    s.offs = s.halfHeight - s.radius;
    return s;
}

static void CM_StartSolid(trace_work_t *tw)
{
    tw->trace.startSolid = 1;
    tw->trace.allSolid = 1;
    tw->trace.fraction = 0;
}

void CM_CapsuleInCapsule(trace_work_t *tw, clip_model_handle_t model)
{
    capsule_shape_t s = CM_CapsuleShape(model);
    vec3_t top, bottom, upper, lower;
    Vec3Add(tw->start, tw->sphere.offset, top);
    Vec3Sub(tw->start, tw->sphere.offset, bottom);
    Vec3Copy(s.centre, upper);
    upper[2] += s.offs;
    Vec3Copy(s.centre, lower);
    lower[2] -= s.offs;
    // With both radii summed, the moving capsule's sphere centres can be tested as points.
    float r = (tw->sphere.radius + s.radius) * (tw->sphere.radius + s.radius);

    const float *pairs[4][2] = {{upper, top}, {upper, bottom}, {lower, top}, {lower, bottom}};
    for (const auto &pair : pairs)
    {
        vec3_t d;
        Vec3Sub(pair[0], pair[1], d);
        if (Vec3LengthSquared(d) < r)
            CM_StartSolid(tw);
    }
    bool between =
        (top[2] >= lower[2] && top[2] <= upper[2]) || (bottom[2] >= lower[2] && bottom[2] <= upper[2]);
    // Level with the stretch between the sphere centres, only the horizontal distance matters, as
    // for a cylinder.
    if (between)
    {
        float dx = top[0] - upper[0], dy = top[1] - upper[1];
        if (dx * dx + dy * dy < r)
            CM_StartSolid(tw);
    }
}

// The moving box becomes the temporary box and the temporary capsule the moving shape.
static const collision_leaf_t *CM_SwapBoxAndCapsule(trace_work_t *tw, clip_model_handle_t model)
{
    capsule_shape_t s = CM_CapsuleShape(model);
    // Positions become relative to the capsule's centre, so the capsule can travel the path while
    // the box rests at the origin. The exchange is exact for box bounds symmetrical about zero.
    // The caller's tw keeps the shifted start and end.
    Vec3Sub(tw->start, s.centre, tw->start);
    Vec3Sub(tw->end, s.centre, tw->end);
    tw->sphere.use = true;
    tw->sphere.radius = s.radius;
    tw->sphere.halfHeight = s.halfHeight;
    Vec3Set(tw->sphere.offset, 0, 0, s.halfHeight - s.radius);
    // The sweep bounds must enclose the new moving shape in the moved frame.
    CM_SetSweepBounds(tw);
    // This overwrites the temporary model's bounds, so the capsule's shape has to be read before
    // it.
    clip_model_handle_t box = CM_TempBoxHandle(tw->size[0], tw->size[1], false);
    return &CM_ClipHandleToModel(box)->leaf;
}

void CM_BoxInCapsule(trace_work_t *tw, clip_model_handle_t model)
{
    CM_TestLeaf(tw, CM_SwapBoxAndCapsule(tw, model));
}

void CM_TraceBoxVsCapsule(trace_work_t *tw, clip_model_handle_t model)
{
    CM_TraceLeaf(tw, CM_SwapBoxAndCapsule(tw, model));
}

// Sets the hit of a sphere or cylinder sweep at the given intersection.
static void CM_SetRoundHit(trace_work_t *tw, float fraction, const vec3_t intersection, const vec3_t centre,
                           float radius, bool flat)
{
    tw->trace.fraction = fraction;
    vec3_t dir;
    Vec3Sub(intersection, centre, dir);
    if (flat)
        dir[2] = 0;
    // The hit lies radius + 1 from the centre, so this division brings the normal to about unit
    // length.
    Vec3Scale(dir, 1.0f / (radius + CM_RADIUS_EPSILON), tw->trace.plane.normal);
    vec3_t world;
    Vec3Add(tw->modelOrigin, intersection, world);
    // The intersection is relative to the model, so modelOrigin is added to get the plane distance
    // in world space.
    tw->trace.plane.dist = Vec3Dot(tw->trace.plane.normal, world);
    tw->trace.contents = CONTENTS_BODY;
}

// Nearest root of |v + s dir|^2 = (radius + 1)^2 along a unit dir, as a share of length;
// negative when the line misses.
static float CM_RoundEntry(float b, float c, float length)
{
    float d = b * b - 4.0f * c;
    if (!(d > 0))
        return -1;
    // The smaller root is the entry point. Starting 100 away and heading for the centre with
    // radius 19, b = -200 and c = 10000 - 400 = 9600, so d = 1600 and the root is (200 - 40) / 2 =
    // 80; over a length of 160 that is 0.5.
    float fraction = (-b - CM_FastSqrt(d)) * 0.5f;
    // A start already inside the extra unit around the radius has its entry behind it, which
    // counts as a hit at 0.
    return fraction < 0 ? 0 : fraction / length;
}

// Sweeps start..end against a sphere, or, when flat, against the round side of an upright
// cylinder: z is dropped from the test and hits are kept within halfHeight of the centre.
static void CM_TraceRound(trace_work_t *tw, const vec3_t centre, float radius, float halfHeight, bool flat,
                          const vec3_t start, const vec3_t end)
{
    vec3_t s, e, c, v;
    Vec3Copy(start, s);
    Vec3Copy(end, e);
    Vec3Copy(centre, c);
    if (flat)
        s[2] = e[2] = c[2] = 0;
    if (!flat || (start[2] <= centre[2] + halfHeight && start[2] >= centre[2] - halfHeight))
    {
        Vec3Sub(s, c, v);
        if (Vec3LengthSquared(v) < radius * radius)
        {
            // Fraction 0 also keeps a later sweep from storing a hit, since that would have to be
            // smaller.
            tw->trace.fraction = 0;
            tw->trace.startSolid = 1;
            Vec3Sub(e, c, v);
            if (Vec3LengthSquared(v) < radius * radius)
                tw->trace.allSolid = 1;
            return;
        }
    }
    vec3_t dir;
    Vec3Sub(e, s, dir);
    float length = Vec3NormalizeInPlace(dir);
    float l1 = CM_LineDistanceSquared(c, s, e, dir);
    Vec3Sub(e, c, v);
    float l2 = Vec3LengthSquared(v);
    // A path that stays outside the radius is a miss only if it also ends more than
    // CM_CLIP_EPSILON clear of the surface.
    if (l1 >= radius * radius && l2 > (radius + CM_CLIP_EPSILON) * (radius + CM_CLIP_EPSILON))
        return;

    Vec3Sub(s, c, v);
    float b = 2.0f * Vec3Dot(dir, v);
    float cc = Vec3LengthSquared(v) - (radius + CM_RADIUS_EPSILON) * (radius + CM_RADIUS_EPSILON);
    float fraction = CM_RoundEntry(b, cc, length);
    if (fraction < 0 || !(fraction < tw->trace.fraction))
        return;
    vec3_t intersection;
    // Rebuilt from the unflattened points so that a cylinder hit gets its height back; the
    // fraction is a share of the move and holds for both.
    Vec3Sub(end, start, dir);
    Vec3MA(start, fraction, dir, intersection);
    if (!flat || (intersection[2] <= centre[2] + halfHeight && intersection[2] >= centre[2] - halfHeight))
        CM_SetRoundHit(tw, fraction, intersection, centre, radius, flat);
}

void CM_TraceCapsuleVsCapsule(trace_work_t *tw, clip_model_handle_t model)
{
    vec3_t mins, maxs;
    CM_ClipHandleBounds(model, mins, maxs);
    for (int i = 0; i < 3; i++)
        if (tw->bounds[0][i] > maxs[i] + CM_RADIUS_EPSILON || tw->bounds[1][i] < mins[i] - CM_RADIUS_EPSILON)
            return;

    capsule_shape_t s = CM_CapsuleShape(model);
    vec3_t startTop, startBottom, endTop, endBottom, upper, lower;
    Vec3Add(tw->start, tw->sphere.offset, startTop);
    Vec3Sub(tw->start, tw->sphere.offset, startBottom);
    Vec3Add(tw->end, tw->sphere.offset, endTop);
    Vec3Sub(tw->end, tw->sphere.offset, endBottom);
    Vec3Copy(s.centre, upper);
    upper[2] += s.offs;
    Vec3Copy(s.centre, lower);
    lower[2] -= s.offs;
    float radius = s.radius + tw->sphere.radius;

    if (tw->start[0] != tw->end[0] || tw->start[1] != tw->end[1])
    {
        // Half height of the combined cylinder: two capsules with half height 28 and radius 15
        // give 56 - 30 = 26, the sum of their sphere offsets. At 0 or below there is no straight
        // side, and the spheres are enough.
        float h = s.halfHeight + tw->sphere.halfHeight - radius;
        if (h > 0)
            CM_TraceRound(tw, s.centre, radius, h, true, tw->start, tw->end);
    }
    // The crossed pairs form the outer caps: the moving bottom sphere meets the upper one first
    // from above, and the moving top sphere meets the lower one from below.
    CM_TraceRound(tw, upper, radius, 0, false, startBottom, endBottom);
    CM_TraceRound(tw, lower, radius, 0, false, startTop, endTop);
}
