// Sweeps and position tests against patch facets, and the facet a trace hit last for debugging.
#include <cstring>

#include "engine/core/cm/cm_patch.h"
#include "engine/core/cvar.h"

static const patch_collision_t *cm_debugPatch;
static int cm_debugFacet;

void CM_ClearPatchDebug()
{
    cm_debugPatch = nullptr;
    cm_debugFacet = 0;
}

const patch_collision_t *CM_DebugPatch(int *facet)
{
    if (facet)
        *facet = cm_debugFacet;
    return cm_debugPatch;
}

static void CM_RememberDebugFacet(const patch_collision_t *pc, int facet)
{
    // Looked up on each hit: created on first use and never held across a cvar restart.
    if (Cvar_Get("r_debugSurfaceUpdate", "1", 0)->integer)
    {
        cm_debugPatch = pc;
        cm_debugFacet = facet;
    }
}

// One facet plane against the moving shape: the plane moved out by the shape's reach, and the
// start and end the capsule's sphere centres take against it. border turns a stored plane
// around when the facet lies in front of it and measures the box with |dot|.
static void CM_ShapePlane(const trace_work_t *tw, const patch_plane_t *stored, bool negate, bool border,
                          float plane[4], vec3_t start, vec3_t end)
{
    memcpy(plane, stored->plane, sizeof(float) * 4);
    if (negate)
        for (int i = 0; i < 4; i++)
            plane[i] = -plane[i];
    if (tw->sphere.use)
    {
        plane[3] += tw->sphere.radius;
        float sign = Vec3Dot(plane, tw->sphere.offset) > 0 ? -1.0f : 1.0f;
        Vec3MA(tw->start, sign, tw->sphere.offset, start);
        Vec3MA(tw->end, sign, tw->sphere.offset, end);
        return;
    }
    float reach = Vec3Dot(tw->offsets[stored->signbits], plane);
    plane[3] += border ? fabsf(reach) : -reach;
    Vec3Copy(tw->start, start);
    Vec3Copy(tw->end, end);
}

// False when the sweep stays in front of the plane; *hit when it set a new enter fraction.
static bool CM_ClipAgainstFacetPlane(const float plane[4], const vec3_t start, const vec3_t end, float *enter,
                                     float *leave, bool *hit)
{
    *hit = false;
    float d1 = Vec3Dot(start, plane) - plane[3];
    float d2 = Vec3Dot(end, plane) - plane[3];
    if (d1 > 0 && (d2 >= CM_CLIP_EPSILON || d2 >= d1))
        return false;
    if (d1 <= 0 && d2 <= 0)
        return true;
    if (d1 > d2)
    {
        float f = (d1 - CM_CLIP_EPSILON) / (d1 - d2);
        if (f < 0)
            f = 0;
        if (f > *enter)
        {
            *enter = f;
            *hit = true;
        }
    }
    else
    {
        float f = (d1 + CM_CLIP_EPSILON) / (d1 - d2);
        if (f > 1)
            f = 1;
        if (f < *leave)
            *leave = f;
    }
    return true;
}

static void CM_SetTracePlane(trace_work_t *tw, const float plane[4])
{
    collision_plane_t *out = &tw->trace.plane;
    Vec3Copy(plane, out->normal);
    out->dist = plane[3];
    out->type = plane[0] == 1.0f   ? PLANE_X
                : plane[1] == 1.0f ? PLANE_Y
                : plane[2] == 1.0f ? PLANE_Z
                                   : PLANE_NON_AXIAL;
    PlaneNormalSigns(out);
}

static constexpr float CM_EDGE_SLACK = 0.01f;

// Point traces test every plane once and then the facets by where the line crosses them.
static void CM_TracePointThroughFacets(trace_work_t *tw, const patch_collision_t *pc)
{
    if (!cm_playerCurveClip || !cm_playerCurveClip->integer || !tw->isPoint)
        return;
    bool frontFacing[MAX_PATCH_PLANES];
    bool parallelWithinSlack[MAX_PATCH_PLANES]; // the line runs beside the plane, closer than the slack
    float intersection[MAX_PATCH_PLANES];
    float slack[MAX_PATCH_PLANES]; // CM_EDGE_SLACK units along the plane, as a fraction
    for (int i = 0; i < pc->numPlanes; i++)
    {
        const patch_plane_t *p = &pc->planes[i];
        float offset = Vec3Dot(tw->offsets[p->signbits], p->plane);
        float d1 = Vec3Dot(tw->start, p->plane) - p->plane[3] + offset;
        float d2 = Vec3Dot(tw->end, p->plane) - p->plane[3] + offset;
        frontFacing[i] = d1 > 0;
        parallelWithinSlack[i] = d1 == d2 && fabsf(d1) <= CM_EDGE_SLACK;
        slack[i] = d1 == d2 ? 0 : CM_EDGE_SLACK / fabsf(d1 - d2);
        if (d1 == d2)
            intersection[i] = 99999;
        else
        {
            intersection[i] = d1 / (d1 - d2);
            if (intersection[i] <= 0)
                intersection[i] = 99999;
        }
    }

    for (int f = 0; f < pc->numFacets; f++)
    {
        const patch_facet_t *facet = &pc->facets[f];
        if (!frontFacing[facet->surfacePlane])
            continue;
        float x = intersection[facet->surfacePlane];
        if (x > tw->trace.fraction || x < 0)
            continue;
        int j;
        for (j = 0; j < facet->numBorders; j++)
        {
            int k = facet->borderPlanes[j];
            // The slack closes the gap rounding leaves where the line meets a shared edge,
            // also where it runs along the edge's planes (a drop onto a pipe's seam).
            if (frontFacing[k] != facet->borderInward[j])
            {
                if (intersection[k] > x + slack[k] && !parallelWithinSlack[k])
                    break;
            }
            else if (intersection[k] < x - slack[k])
                break;
        }
        if (j < facet->numBorders)
            continue;
        CM_RememberDebugFacet(pc, f);
        const patch_plane_t *p = &pc->planes[facet->surfacePlane];
        float offset = Vec3Dot(tw->offsets[p->signbits], p->plane);
        float d1 = Vec3Dot(tw->start, p->plane) - p->plane[3] + offset;
        float d2 = Vec3Dot(tw->end, p->plane) - p->plane[3] + offset;
        float fraction = (d1 - CM_CLIP_EPSILON) / (d1 - d2);
        tw->trace.fraction = fraction < 0 ? 0 : fraction;
        CM_SetTracePlane(tw, p->plane);
    }
}

void CM_TraceThroughFacets(trace_work_t *tw, const patch_collision_t *pc)
{
    if (!CM_BoxesTouch(tw->bounds, pc->bounds))
        return;
    if (tw->isPoint)
    {
        CM_TracePointThroughFacets(tw, pc);
        return;
    }
    for (int f = 0; f < pc->numFacets; f++)
    {
        const patch_facet_t *facet = &pc->facets[f];
        float enter = -1, leave = 1, plane[4], best[4] = {0, 0, 0, 0};
        int hitBorder = -1;
        bool hit;
        vec3_t start, end;
        CM_ShapePlane(tw, &pc->planes[facet->surfacePlane], false, false, plane, start, end);
        if (!CM_ClipAgainstFacetPlane(plane, start, end, &enter, &leave, &hit))
            continue;
        if (hit)
            memcpy(best, plane, sizeof(best));
        int j;
        for (j = 0; j < facet->numBorders; j++)
        {
            CM_ShapePlane(tw, &pc->planes[facet->borderPlanes[j]], facet->borderInward[j], true, plane, start,
                          end);
            if (!CM_ClipAgainstFacetPlane(plane, start, end, &enter, &leave, &hit))
                break;
            if (hit)
            {
                hitBorder = j;
                memcpy(best, plane, sizeof(best));
            }
        }
        if (j < facet->numBorders)
            continue;
        if (hitBorder == facet->numBorders - 1)
            continue; // entered through the back side
        if (enter < leave && enter >= 0 && enter < tw->trace.fraction)
        {
            tw->trace.fraction = enter;
            CM_SetTracePlane(tw, best);
            CM_RememberDebugFacet(pc, f);
        }
    }
}

bool CM_PositionInFacets(trace_work_t *tw, const patch_collision_t *pc)
{
    if (tw->isPoint)
        return false;
    for (int f = 0; f < pc->numFacets; f++)
    {
        const patch_facet_t *facet = &pc->facets[f];
        float plane[4];
        vec3_t start, end;
        CM_ShapePlane(tw, &pc->planes[facet->surfacePlane], false, false, plane, start, end);
        if (Vec3Dot(start, plane) - plane[3] > 0)
            continue;
        int j;
        for (j = 0; j < facet->numBorders; j++)
        {
            CM_ShapePlane(tw, &pc->planes[facet->borderPlanes[j]], facet->borderInward[j], true, plane, start,
                          end);
            if (Vec3Dot(start, plane) - plane[3] > 0)
                break;
        }
        if (j == facet->numBorders)
            return true;
    }
    return false;
}
