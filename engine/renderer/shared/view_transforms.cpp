// Orientations, projection, frustum planes, the far plane and the frustum culls of a view.
#include "engine/renderer/shared/view_transforms.h"
#include "engine/renderer/shared/render_state.h"
#include "engine/core/cvar.h"

#include <cmath>
#include <cstring>

// Engine axes (x forward, y left, z up) to GL eye axes (-z forward, x right, y up).
static const float s_flipMatrix[16] = {0, 0, -1, 0, -1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1};
static const float VIEW_PI = 3.1415927f;

// Each row of out is a row of a combined through b. For the column-major matrices used here that
// means a is applied to a point first and b second. out must not overlap a or b, because both are
// still read while out is written.
static void R_MatrixMultiply4(const float *a, const float *b, float *out)
{
    for (int i = 0; i < 4; i++)
        for (int j = 0; j < 4; j++)
            out[i * 4 + j] = a[i * 4 + 0] * b[0 * 4 + j] + a[i * 4 + 1] * b[1 * 4 + j] +
                             a[i * 4 + 2] * b[2 * 4 + j] + a[i * 4 + 3] * b[3 * 4 + j];
}

// Takes the axes and origin from r_globals.orient, so the answer depends on which entity, or the
// world, was made current last. Scaled axes scale the point too.
static void R_ModelPointToWorld(const vec3_t in, vec3_t out)
{
    const view_orientation_t &o = r_globals.orient;
    for (int i = 0; i < 3; i++)
        out[i] = in[0] * o.axis[0][i] + in[1] * o.axis[1][i] + in[2] * o.axis[2][i] + o.origin[i];
}

// Same rotation without the origin, since a direction has no position. The result is not
// renormalized, so scaled axes change its length.
void R_ModelDirToWorld(const vec3_t in, vec3_t out)
{
    const view_orientation_t &o = r_globals.orient;
    for (int i = 0; i < 3; i++)
        out[i] = in[0] * o.axis[0][i] + in[1] * o.axis[1][i] + in[2] * o.axis[2][i];
}

// The point's w is taken as 1. eye must be a separate array from clip, because the second loop
// reads all of it while writing clip.
void R_ModelPointToClip(const vec3_t point, const float *modelView, const float *projection, float eye[4],
                        float clip[4])
{
    for (int i = 0; i < 4; i++)
        eye[i] = point[0] * modelView[i + 0] + point[1] * modelView[i + 4] + point[2] * modelView[i + 8] +
                 modelView[i + 12];
    for (int i = 0; i < 4; i++)
        clip[i] = eye[0] * projection[i + 0] + eye[1] * projection[i + 4] + eye[2] * projection[i + 8] +
                  eye[3] * projection[i + 12];
}

void R_ClipToScreen(const float clip[4], const view_setup_t *view, float normalized[3], float window[3])
{
    // clip[3] must not be zero. x and y map to -1..1 inside the view, while z maps to 0..1: clip z
    // of -w gives 0 and +w gives 1.
    normalized[0] = clip[0] / clip[3];
    normalized[1] = clip[1] / clip[3];
    normalized[2] = (clip[2] + clip[3]) / (2 * clip[3]);
    // Adding 0.5 before truncation rounds to a whole pixel: x of 0 in a 640-wide viewport gives
    // 320.5, then 320. The result is relative to the viewport's corner, as vpX and vpY are not
    // added.
    window[0] = (float)(int)((normalized[0] + 1.0f) * 0.5f * (float)view->vpWidth + 0.5f);
    window[1] = (float)(int)((normalized[1] + 1.0f) * 0.5f * (float)view->vpHeight + 0.5f);
    window[2] = normalized[2];
}

// Needs view->worldOrient, so R_ViewerOrientation must have run for this view. For a model,
// out->viewTransform is left untouched.
void R_EntityOrientation(const scene_entity_t *ent, const view_setup_t *view, view_orientation_t *out)
{
    const render_entity_t &e = ent->e;
    if (e.reType != RT_MODEL)
    {
        *out = view->worldOrient;
        return;
    }
    Vec3Copy(e.origin, out->origin);
    for (int i = 0; i < 3; i++)
        Vec3Copy(e.axis[i], out->axis[i]);
    float glMatrix[16] = {
        e.axis[0][0], e.axis[0][1], e.axis[0][2], 0, e.axis[1][0], e.axis[1][1], e.axis[1][2], 0,
        e.axis[2][0], e.axis[2][1], e.axis[2][2], 0, e.origin[0],  e.origin[1],  e.origin[2],  1};
    // Model to world first, then world to eye.
    R_MatrixMultiply4(glMatrix, view->worldOrient.modelView, out->modelView);

    vec3_t delta;
    Vec3Sub(view->orient.origin, e.origin, delta);
    float scale = 1.0f;
    if (e.nonNormalizedAxes)
    {
        // Only the first axis is measured, so the scaling is taken to be uniform. A zero-length
        // axis gives scale 0 and avoids the division.
        float length = Vec3Length(e.axis[0]);
        scale = length == 0.0f ? 0.0f : 1.0f / length;
    }
    for (int i = 0; i < 3; i++)
        out->eyeLocal[i] = Vec3Dot(delta, e.axis[i]) * scale;
}

// Builds the world's orientation for the current view from its origin and axes, which must be set
// before. It leaves r_globals.orient as the world's, with identity axes and a zero origin, so
// model space equals world space until an entity's orientation replaces it.
void R_ViewerOrientation()
{
    view_setup_t &view = r_globals.viewParms;
    view_orientation_t &o = r_globals.orient;
    memset(&o, 0, sizeof(o));
    o.axis[0][0] = o.axis[1][1] = o.axis[2][2] = 1.0f;
    Vec3Copy(view.orient.origin, o.eyeLocal);

    const vec3_t *axis = view.orient.axis;
    const float *origin = view.orient.origin;
    float viewer[16];
    for (int row = 0; row < 3; row++)
    {
        // The view axes become the rows of the rotation, and the last column moves the eye to the
        // origin. A point 10 units ahead becomes (10, 0, 0) here and (0, 0, -10) after the flip.
        viewer[row + 0] = axis[row][0];
        viewer[row + 4] = axis[row][1];
        viewer[row + 8] = axis[row][2];
        viewer[row + 12] = -Vec3Dot(origin, axis[row]);
    }
    viewer[3] = viewer[7] = viewer[11] = 0;
    viewer[15] = 1;
    R_MatrixMultiply4(viewer, s_flipMatrix, o.modelView);
    memcpy(o.viewTransform, viewer, sizeof(viewer));
    view.worldOrient = o;
}

// The four side planes from the view's apex, moved sideways by the stereo shift.
static void R_BuildFrustumPlanes(view_setup_t *view, float xmin, float xmax, float ymax, float zProj,
                                 float stereoShift)
{
    const vec3_t *axis = view->orient.axis;
    vec3_t apex;
    Vec3MA(view->orient.origin, stereoShift, axis[1], apex);

    // The shift moves the apex and skews the slopes together, matching the projection's off-centre
    // terms. Dividing by length keeps the normals at unit length, which R_CullSphere relies on.
    // With no shift and a 90 degree field of view, a equals zProj and the normal is about 0.707
    // forward plus 0.707 along axis[1].
    float a = xmax + stereoShift;
    float length = sqrtf(a * a + zProj * zProj);
    vec3_t side;
    Vec3Scale(axis[0], a / length, side);
    Vec3MA(side, zProj / length, axis[1], view->sidePlanes[0].normal);

    float b = xmin + stereoShift;
    length = sqrtf(b * b + zProj * zProj);
    Vec3Scale(axis[0], -b / length, side);
    Vec3MA(side, -zProj / length, axis[1], view->sidePlanes[1].normal);

    length = sqrtf(ymax * ymax + zProj * zProj);
    Vec3Scale(axis[0], ymax / length, side);
    Vec3MA(side, zProj / length, axis[2], view->sidePlanes[2].normal);
    Vec3MA(side, -zProj / length, axis[2], view->sidePlanes[3].normal);

    for (collision_plane_t &plane : view->sidePlanes)
    {
        plane.type = PLANE_NON_AXIAL;
        plane.dist = Vec3Dot(apex, plane.normal);
        PlaneNormalSigns(&plane);
    }
}

// Fills all of the projection but the depth row, which R_BuildProjectionDepth adds once the far
// distance is known. Without buildFrustum the side planes keep their earlier values.
void R_BuildProjection(view_setup_t *view, float zProj, bool buildFrustum)
{
    float stereoShift = 0.0f;
    float separation = r_cvars.stereoSeparation->value;
    if (separation != 0.0f)
    {
        // The shift is inversely proportional to the cvar: zProj 64 with separation 32 moves the
        // eye by 2 units. Other stereoEye values leave it centred.
        if (view->stereoEye == 1)
            stereoShift = zProj / separation;
        else if (view->stereoEye == 2)
            stereoShift = -zProj / separation;
    }
    // Dividing by 360 halves the angle and converts it to radians: 90 degrees gives ymax equal to
    // zProj.
    float ymax = zProj * tanf(view->fovVertical * VIEW_PI / 360.0f);
    float ymin = -ymax;
    float xmax = zProj * tanf(view->fovHorizontal * VIEW_PI / 360.0f);
    float xmin = -xmax;
    float width = xmax - xmin;
    float height = ymax - ymin;

    float *p = view->projection;
    p[0] = 2 * zProj / width;
    p[4] = 0;
    // The shift terms in p[8] and p[12] cancel at distance zProj, so points there land in the same
    // place for both eyes.
    p[8] = (xmax + xmin + 2 * stereoShift) / width;
    p[12] = 2 * zProj * stereoShift / width;
    p[1] = 0;
    p[5] = 2 * zProj / height;
    p[9] = (ymax + ymin) / height;
    p[13] = 0;
    p[3] = p[7] = p[15] = 0;
    p[11] = -1;
    if (buildFrustum)
        R_BuildFrustumPlanes(view, xmin, xmax, ymax, zProj, stereoShift);
}

// Call after R_ComputeFarPlane, as it reads farDistance, which must differ from r_znear to avoid
// dividing by zero. Eye z of -zNear maps to depth -1 and -zFar to +1.
void R_BuildProjectionDepth(view_setup_t *view)
{
    float zNear = r_cvars.znear->value;
    float zFar = view->farDistance;
    float depth = zFar - zNear;
    float *p = view->projection;
    p[2] = p[6] = 0;
    p[10] = -(zFar + zNear) / depth;
    p[14] = -2 * zFar * zNear / depth;
}

void R_ComputeFarPlane()
{
    view_setup_t &view = r_globals.viewParms;
    if (r_globals.refdef.rdflags & RDF_NOWORLDMODEL)
    {
        view.farDistance = 2048;
        return;
    }
    float farthest = 0;
    for (int corner = 0; corner < 8; corner++)
    {
        // The three bits of corner pick min or max per axis: 5 is max x, min y, max z. The
        // farthest corner bounds the distance to everything in the box.
        vec3_t point = {view.visibleBounds[corner & 1][0], view.visibleBounds[(corner >> 1) & 1][1],
                        view.visibleBounds[(corner >> 2) & 1][2]};
        vec3_t delta;
        Vec3Sub(point, view.orient.origin, delta);
        float distance = Vec3LengthSquared(delta);
        if (distance > farthest)
            farthest = distance;
    }
    view.farDistance = sqrtf(farthest);
}

int R_CullModelBox(const vec3_t bounds[2])
{
    // CULL_CLIP rather than CULL_IN, so nothing is rejected and nothing is claimed to be fully
    // inside.
    if (r_cvars.nocull->integer)
        return CULL_CLIP;
    vec3_t corners[8];
    for (int i = 0; i < 8; i++)
    {
        vec3_t local = {bounds[i & 1][0], bounds[(i >> 1) & 1][1], bounds[(i >> 2) & 1][2]};
        R_ModelPointToWorld(local, corners[i]);
    }
    bool anyBack = false;
    for (const collision_plane_t &plane : r_globals.viewParms.sidePlanes)
    {
        bool front = false, back = false;
        for (const vec3_t &corner : corners)
        {
            if (Vec3Dot(corner, plane.normal) > plane.dist)
                front = true;
            else
                back = true;
            if (front && back)
                break; // the plane is crossed; the other corners add nothing
        }
        // Only a box wholly behind one plane is out. One that is outside the frustum but straddles
        // planes is still reported as clipped, which errs towards drawing.
        if (!front)
            return CULL_OUT;
        if (back)
            anyBack = true;
    }
    return anyBack ? CULL_CLIP : CULL_IN;
}

// Takes a world-space centre. With radius 10, a plane distance of -12 is out, -10 to 10 is clipped
// and 11 is inside. A clipped result does not end the loop, because a later plane may still reject
// the sphere.
int R_CullSphere(const vec3_t centre, float radius)
{
    if (r_cvars.nocull->integer)
        return CULL_CLIP;
    bool clipped = false;
    for (const collision_plane_t &plane : r_globals.viewParms.sidePlanes)
    {
        float d = Vec3Dot(centre, plane.normal) - plane.dist;
        if (d < -radius)
            return CULL_OUT;
        if (d <= radius)
            clipped = true;
    }
    return clipped ? CULL_CLIP : CULL_IN;
}

// Only the centre goes through r_globals.orient. The radius is used as given, so it must already
// be in world units.
int R_CullModelSphere(const vec3_t centre, float radius)
{
    vec3_t world;
    R_ModelPointToWorld(centre, world);
    return R_CullSphere(world, radius);
}
