// Box and capsule traces: the trace core, the tree walk, leaf and brush sweeps, moved models.
#include <cstring>

#include "engine/core/cm/cm_local.h"
#include "engine/core/cm/cm_patch.h"
#include "engine/core/cvar.h"

// Counts since the last CM_TakeTraceCounters call, which clears them; each call therefore reports
// only the work done since the one before.
static int cm_traces;
static int cm_brushTraces;
static int cm_patchTraces;

void CM_TakeTraceCounters(int *traces, int *brushTraces, int *patchTraces, int *pointContents)
{
    *traces = cm_traces;
    *brushTraces = cm_brushTraces;
    *patchTraces = cm_patchTraces;
    *pointContents = cm_pointLookups;
    cm_traces = cm_brushTraces = cm_patchTraces = cm_pointLookups = 0;
}

bool CM_BoxesTouch(const vec3_t a[2], const vec3_t b[2])
{
    for (int i = 0; i < 3; i++)
        if (a[1][i] < b[0][i] - CM_CLIP_EPSILON || a[0][i] > b[1][i] + CM_CLIP_EPSILON)
            return false;
    return true;
}

// Needs start, end, size and the sphere already set. The bounds enclose the shape along the whole
// move: a start x of 0, an end x of 100 and half width 16 give -16 to 116.
void CM_SetSweepBounds(trace_work_t *tw)
{
    for (int i = 0; i < 3; i++)
    {
        float low = tw->start[i] < tw->end[i] ? tw->start[i] : tw->end[i];
        float high = tw->start[i] < tw->end[i] ? tw->end[i] : tw->start[i];
        if (tw->sphere.use)
        {
            float reach = fabsf(tw->sphere.offset[i]) + tw->sphere.radius;
            tw->bounds[0][i] = low - reach;
            tw->bounds[1][i] = high + reach;
        }
        else
        {
            tw->bounds[0][i] = low + tw->size[0][i];
            tw->bounds[1][i] = high + tw->size[1][i];
        }
    }
}

// Sweeps the shape through one brush; lowers the fraction on a nearer hit.
static void CM_TraceBrush(trace_work_t *tw, const collision_brush_t *brush)
{
    if (brush->numSides == 0)
        return;
    cm_brushTraces++;
    // enterFrac keeps the latest entry through a face and leaveFrac the earliest exit. The brush
    // is hit only if the last entry comes before the first exit; -1 means no face was entered.
    float enterFrac = -1.0f, leaveFrac = 1.0f;
    const collision_side_t *leadSide = nullptr;
    bool startOut = false, getOut = false;

    for (int i = 0; i < brush->numSides; i++)
    {
        const collision_side_t *side = &cm.sides[brush->firstSide + i];
        const collision_plane_t *plane = side->plane;
        float dist, d1, d2;
        if (tw->sphere.use)
        {
            dist = plane->dist + tw->sphere.radius;
            // The sphere at the capsule end nearest to the brush's side of the plane stands for
            // the whole capsule, and the plane is moved out by its radius.
            float sign = Vec3Dot(plane->normal, tw->sphere.offset) > 0.0f ? -1.0f : 1.0f;
            vec3_t startp, endp;
            Vec3MA(tw->start, sign, tw->sphere.offset, startp);
            Vec3MA(tw->end, sign, tw->sphere.offset, endp);
            d1 = Vec3Dot(startp, plane->normal) - dist;
            d2 = Vec3Dot(endp, plane->normal) - dist;
        }
        else
        {
            dist = plane->dist - Vec3Dot(tw->offsets[plane->signbits], plane->normal);
            d1 = Vec3Dot(tw->start, plane->normal) - dist;
            d2 = Vec3Dot(tw->end, plane->normal) - dist;
        }

        if (d1 > 0 && (d2 >= CM_CLIP_EPSILON || d2 >= d1))
            return; // completely in front of this face: the sweep misses the brush
        if (d1 > 0)
            startOut = true;
        if (d2 > 0)
            getOut = true;
        // Behind this face for the whole move, so it limits neither entry nor exit.
        if (d1 <= 0 && d2 <= 0)
            continue;

        if (d1 > d2)
        { // entering
            // Stops the epsilon short of the face: d1 = 10 and d2 = -10 give (10 - epsilon) / 20,
            // a little under one half. A start already closer than the epsilon comes out negative
            // and is clamped to 0.
            float f = (d1 - CM_CLIP_EPSILON) / (d1 - d2);
            if (f < 0)
                f = 0;
            if (f > enterFrac)
            {
                enterFrac = f;
                leadSide = side;
            }
        }
        else
        { // leaving
            // d1 and d2 cannot be equal here, as both tests above have dealt with those cases, so
            // the division is never by zero.
            float f = (d1 + CM_CLIP_EPSILON) / (d1 - d2);
            if (f > 1)
                f = 1;
            if (f < leaveFrac)
                leaveFrac = f;
        }
    }

    // The start lies behind every face. If the end is in front of some face, only startSolid is
    // set and the fraction stays, so a shape can move out of a brush it starts in.
    if (!startOut)
    {
        tw->trace.startSolid = 1;
        if (!getOut)
        {
            tw->trace.allSolid = 1;
            tw->trace.fraction = 0;
            tw->trace.contents = brush->contents;
        }
        return;
    }
    // The comparison with the trace's own fraction keeps the nearest hit over all brushes and
    // patches tried so far.
    if (enterFrac < leaveFrac && enterFrac > -1 && enterFrac < tw->trace.fraction && leadSide)
    {
        tw->trace.fraction = enterFrac < 0 ? 0 : enterFrac;
        tw->trace.plane = *leadSide->plane;
        tw->trace.surfaceFlags = leadSide->surfaceFlags;
        tw->trace.contents = brush->contents;
    }
}

// Serves both the leaves met by CM_TraceTree and the single leaf of a model. The caller must have
// raised cm.checkcount for this trace, or stamps from an earlier one would hide brushes and
// patches.
void CM_TraceLeaf(trace_work_t *tw, const collision_leaf_t *leaf)
{
    for (int k = 0; k < leaf->numLeafBrushes; k++)
    {
        collision_brush_t *brush = &cm.brushes[cm.leafBrushes[leaf->firstLeafBrush + k]];
        if (brush->checkcount == cm.checkcount)
            continue; // already tried in this trace
        brush->checkcount = cm.checkcount;
        if (!(brush->contents & tw->contents))
            continue;
        if (!CM_BoxesTouch(tw->bounds, brush->bounds))
            continue;
        CM_TraceBrush(tw, brush);
        // Nothing can be nearer than fraction 0, so the rest of the leaf is skipped.
        if (tw->trace.fraction == 0)
            return;
    }
    for (int k = 0; k < leaf->numLeafSurfaces; k++)
    {
        collision_patch_t *patch = CM_LeafPatchToCheck(tw, leaf, k);
        if (!patch)
            continue;
        cm_patchTraces++;
        // The facet trace is given only the patch's collision data, so a drop in the fraction is
        // the sign that this patch was hit and that its flags and contents belong in the result.
        float before = tw->trace.fraction;
        CM_TraceThroughFacets(tw, patch->pc);
        if (tw->trace.fraction < before)
        {
            tw->trace.surfaceFlags = patch->surfaceFlags;
            tw->trace.contents = patch->contents;
        }
        if (tw->trace.fraction == 0)
            return;
    }
}

// Besides choosing, this stamps the patch, so a second call for the same patch in one query
// returns null. Position tests and sweeps both go through it.
collision_patch_t *CM_LeafPatchToCheck(const trace_work_t *tw, const collision_leaf_t *leaf, int k)
{
    if (cm_noCurves && cm_noCurves->integer)
        return nullptr;
    collision_patch_t *patch = cm.surfaces[cm.leafSurfaces[leaf->firstLeafSurface + k]];
    if (!patch || patch->checkcount == cm.checkcount)
        return nullptr; // not a patch, or already checked in this query
    patch->checkcount = cm.checkcount;
    return (patch->contents & tw->contents) ? patch : nullptr;
}

// p1f and p2f are the fractions of the whole move at p1 and p2. The near side is walked first, so
// that a hit there lets the check at the top drop far pieces that begin beyond it.
static void CM_TraceTree(trace_work_t *tw, int node, float p1f, float p2f, const vec3_t p1, const vec3_t p2)
{
    if (tw->trace.fraction <= p1f)
        return; // already hit something nearer
    if (node < 0)
    {
        CM_TraceLeaf(tw, &cm.leafs[-1 - node]);
        return;
    }

    const collision_node_t *n = &cm.nodes[node];
    const collision_plane_t *plane = n->plane;
    float t1, t2, offset;
    if (plane->type < PLANE_NON_AXIAL)
    {
        t1 = p1[plane->type] - plane->dist;
        t2 = p2[plane->type] - plane->dist;
        // The shape is walked as a point, with the plane thickened by the half size on that axis.
        // Slanted planes use one fixed offset instead, or 0 for a point.
        offset = tw->extents[plane->type];
    }
    else
    {
        t1 = Vec3Dot(plane->normal, p1) - plane->dist;
        t2 = Vec3Dot(plane->normal, p2) - plane->dist;
        offset = tw->isPoint ? 0 : CM_SLANTED_PLANE_OFFSET;
    }

    // The extra unit sends a move that passes close to the plane down both sides rather than risk
    // missing a brush there.
    if (t1 >= offset + 1 && t2 >= offset + 1)
    {
        CM_TraceTree(tw, n->children[0], p1f, p2f, p1, p2);
        return;
    }
    if (t1 < -offset - 1 && t2 < -offset - 1)
    {
        CM_TraceTree(tw, n->children[1], p1f, p2f, p1, p2);
        return;
    }

    int side;
    float frac, frac2;
    // The move runs from the back of the plane to the front, so children[1] is the near side.
    // idist is negative here, and so are the sums it multiplies in an ordinary crossing.
    if (t1 < t2)
    {
        float idist = 1.0f / (t1 - t2);
        side = 1;
        frac2 = (t1 + offset + CM_CLIP_EPSILON) * idist;
        frac = (t1 - offset + CM_CLIP_EPSILON) * idist;
    }
    else if (t1 > t2)
    {
        // The two pieces overlap by the thickness of the shape. With t1 = 100, t2 = -100 and
        // offset 16, idist is 0.005: the near piece ends at about 0.58 and the far one starts at
        // about 0.42.
        float idist = 1.0f / (t1 - t2);
        side = 0;
        frac2 = (t1 - offset - CM_CLIP_EPSILON) * idist;
        frac = (t1 + offset + CM_CLIP_EPSILON) * idist;
    }
    else
    {
        // The move is parallel to the plane and close to it: there is no crossing point to divide
        // by, so both sides get the whole segment.
        side = 0;
        frac = 1;
        frac2 = 0;
    }

    // The near side, from p1 to the point at frac.
    frac = frac < 0 ? 0 : frac > 1 ? 1 : frac;
    // Turns the fraction of this segment into one of the whole move: with p1f 0.5, p2f 1 and frac
    // 0.5, midf is 0.75.
    float midf = p1f + (p2f - p1f) * frac;
    vec3_t mid;
    for (int i = 0; i < 3; i++)
        mid[i] = p1[i] + frac * (p2[i] - p1[i]);
    CM_TraceTree(tw, n->children[side], p1f, midf, p1, mid);

    // The far side, from the point at frac2 to p2.
    frac2 = frac2 < 0 ? 0 : frac2 > 1 ? 1 : frac2;
    midf = p1f + (p2f - p1f) * frac2;
    for (int i = 0; i < 3; i++)
        mid[i] = p1[i] + frac2 * (p2[i] - p1[i]);
    CM_TraceTree(tw, n->children[side ^ 1], midf, p2f, mid, p2);
}

// Shared core of both public traces. It centres the shape, fills the work record, then runs a
// position test or a sweep. A non-null sphere replaces the upright capsule built here, which is
// how a capsule turned into a model's frame gets in.
static void CM_RunTrace(trace_result_t *result, const vec3_t start, const vec3_t end, const vec3_t mins,
                        const vec3_t maxs, clip_model_handle_t handle, const vec3_t origin, int contentsMask,
                        bool capsule, const capsule_t *sphere)
{
    const clip_model_t *model = CM_ClipHandleToModel(handle);
    cm.checkcount++;
    cm_traces++;

    trace_work_t tw;
    // The later steps count on zeros: extents stay 0 for a point, and the flags are only set when
    // something is hit.
    memset(&tw, 0, sizeof(tw));
    tw.trace.fraction = 1;
    Vec3Copy(origin, tw.modelOrigin);
    if (cm.numNodes == 0)
    {
        *result = tw.trace;
        return;
    }
    tw.contents = contentsMask;

    vec3_t centre;
    for (int i = 0; i < 3; i++)
    {
        // Makes the size symmetric about the start point. Mins z -24 and maxs z 40 give centre 8
        // and sizes -32 and 32, and start and end are raised by 8.
        centre[i] = (mins[i] + maxs[i]) * 0.5f;
        tw.size[0][i] = mins[i] - centre[i];
        tw.size[1][i] = maxs[i] - centre[i];
        tw.start[i] = start[i] + centre[i];
        tw.end[i] = end[i] + centre[i];
    }
    if (sphere)
        tw.sphere = *sphere;
    else
    {
        tw.sphere.use = capsule;
        // The radius is the smaller of half width and half height. For 16 and 32 it is 16, and the
        // sphere centres lie 32 - 16 = 16 above and below the middle.
        tw.sphere.radius = tw.size[1][0] > tw.size[1][2] ? tw.size[1][2] : tw.size[1][0];
        tw.sphere.halfHeight = tw.size[1][2];
        Vec3Set(tw.sphere.offset, 0, 0, tw.size[1][2] - tw.sphere.radius);
    }
    // Bit i of k chooses the maximum on axis i: corner 5, binary 101, has maximum x, minimum y and
    // maximum z.
    for (int k = 0; k < 8; k++)
        for (int i = 0; i < 3; i++)
            tw.offsets[k][i] = tw.size[(k >> i) & 1][i];
    CM_SetSweepBounds(&tw);

    if (Vec3Compare(start, end))
    { // a position test
        if (handle == 0)
            CM_TestPosition(&tw);
        else if (handle == CAPSULE_MODEL_HANDLE)
        {
            if (tw.sphere.use)
                CM_CapsuleInCapsule(&tw, handle);
            else
                CM_BoxInCapsule(&tw, handle);
        }
        else
            CM_TestLeaf(&tw, &model->leaf);
    }
    else
    {
        // Checking the low side is enough, because the size was made symmetric above.
        tw.isPoint = tw.size[0][0] == 0 && tw.size[0][1] == 0 && tw.size[0][2] == 0;
        if (!tw.isPoint)
            Vec3Copy(tw.size[1], tw.extents);
        if (handle == 0)
            CM_TraceTree(&tw, 0, 0, 1, tw.start, tw.end);
        else if (handle == CAPSULE_MODEL_HANDLE)
        {
            if (tw.sphere.use)
                CM_TraceCapsuleVsCapsule(&tw, handle);
            else
                CM_TraceBoxVsCapsule(&tw, handle);
        }
        else
            CM_TraceLeaf(&tw, &model->leaf);
    }

    // Built from the caller's start and end, not the centred ones, so the result is the position
    // of the shape's origin.
    if (tw.trace.fraction == 1)
        Vec3Copy(end, tw.trace.endPos);
    else
        for (int i = 0; i < 3; i++)
            tw.trace.endPos[i] = start[i] + tw.trace.fraction * (end[i] - start[i]);
    *result = tw.trace;
}

void CM_TraceBoxAgainstModel(trace_result_t *result, const vec3_t start, const vec3_t end, const vec3_t mins,
                             const vec3_t maxs, clip_model_handle_t handle, int contentsMask, bool capsule)
{
    CM_RunTrace(result, start, end, mins ? mins : vec3_origin, maxs ? maxs : vec3_origin, handle, vec3_origin,
                contentsMask, capsule, nullptr);
}

void CM_TraceBoxAgainstMovedModel(trace_result_t *result, const vec3_t start, const vec3_t end,
                                  const vec3_t mins, const vec3_t maxs, clip_model_handle_t handle,
                                  int contentsMask, const vec3_t origin, const vec3_t angles, bool capsule)
{
    if (!mins)
        mins = vec3_origin;
    if (!maxs)
        maxs = vec3_origin;
    vec3_t centre, size[2], localStart, localEnd;
    for (int i = 0; i < 3; i++)
    {
        // Centred here, before any rotation, because the centre offset is in world axes. The sizes
        // handed on are already symmetric, so CM_RunTrace finds a centre of 0 and does not shift
        // the points again.
        centre[i] = (mins[i] + maxs[i]) * 0.5f;
        size[0][i] = mins[i] - centre[i];
        size[1][i] = maxs[i] - centre[i];
        localStart[i] = start[i] + centre[i] - origin[i];
        localEnd[i] = end[i] + centre[i] - origin[i];
    }

    capsule_t sphere = {};
    sphere.use = capsule;
    sphere.radius = size[1][0] > size[1][2] ? size[1][2] : size[1][0];
    sphere.halfHeight = size[1][2];
    float t = sphere.halfHeight - sphere.radius;

    bool rotated = handle != BOX_MODEL_HANDLE && (angles[0] || angles[1] || angles[2]);
    mat3_t matrix;
    if (rotated)
    {
        CM_RotationMatrix(angles, matrix);
        CM_RotateVector(localStart, matrix);
        CM_RotateVector(localEnd, matrix);
        // The capsule's axis (0, 0, t) seen in the model's frame: the rows' z components.
        Vec3Set(sphere.offset, matrix[0][2] * t, matrix[1][2] * t, matrix[2][2] * t);
    }
    else
        Vec3Set(sphere.offset, 0, 0, t);

    trace_result_t trace;
    CM_RunTrace(&trace, localStart, localEnd, size[0], size[1], handle, origin, contentsMask, capsule,
                &sphere);

    // A fraction of 1 means no plane was hit, so there is no normal to turn.
    if (rotated && trace.fraction != 1.0f)
    { // back to world space with the transposed matrix
        vec3_t n;
        Vec3Copy(trace.plane.normal, n);
        for (int i = 0; i < 3; i++)
            trace.plane.normal[i] = matrix[0][i] * n[0] + matrix[1][i] * n[1] + matrix[2][i] * n[2];
    }
    // The end position from CM_RunTrace is in the model's frame; the fraction is the same in both
    // frames, so it is applied to the world points instead.
    for (int i = 0; i < 3; i++)
        trace.endPos[i] = start[i] + trace.fraction * (end[i] - start[i]);
    *result = trace;
}
