// Convex polygons for building and drawing patch facets, allocated from the zone.
#include <cstring>

#include "engine/core/cm/cm_patch.h"
#include "engine/core/error.h"
#include "engine/core/zone.h"

static constexpr int WINDING_FREED = (int)0xDEADDEAD;

winding_t *AllocWinding(int points)
{
    size_t bytes = sizeof(winding_t) + sizeof(vec3_t) * (size_t)(points > 0 ? points : 1);
    winding_t *w = (winding_t *)Z_TagMalloc((int)bytes, TAG_GENERAL);
    memset(w, 0, bytes);
    w->p = (vec3_t *)(w + 1);
    return w;
}

void FreeWinding(winding_t *w)
{
    if (w->numpoints == WINDING_FREED)
        Com_RaiseError(ERR_FATAL, "FreeWinding: freed a freed winding");
    w->numpoints = WINDING_FREED;
    Z_Free(w);
}

winding_t *BaseWindingForPlane(const vec3_t normal, float dist)
{
    int axis = -1;
    float best = -1;
    for (int i = 0; i < 3; i++)
    {
        float v = fabsf(normal[i]);
        if (v > best)
        {
            axis = i;
            best = v;
        }
    }
    if (axis == -1)
        Com_RaiseError(ERR_DROP, "BaseWindingForPlane: no axis found");

    vec3_t up = {0, 0, 0};
    if (axis == 2)
        up[0] = 1;
    else
        up[2] = 1;
    float d = Vec3Dot(up, normal);
    Vec3MA(up, -d, normal, up);
    Vec3NormalizeInPlace(up);

    vec3_t org, right;
    Vec3Scale(normal, dist, org);
    Vec3Cross(up, normal, right);
    Vec3Scale(up, CM_WINDING_HALF_SIZE, up);
    Vec3Scale(right, CM_WINDING_HALF_SIZE, right);

    winding_t *w = AllocWinding(4);
    for (int i = 0; i < 3; i++)
    {
        w->p[0][i] = org[i] - right[i] + up[i];
        w->p[1][i] = org[i] + right[i] + up[i];
        w->p[2][i] = org[i] + right[i] - up[i];
        w->p[3][i] = org[i] - right[i] - up[i];
    }
    w->numpoints = 4;
    return w;
}

winding_t *DuplicateWinding(const winding_t *w)
{
    winding_t *c = AllocWinding(w->numpoints);
    memcpy(c->p, w->p, sizeof(vec3_t) * (size_t)w->numpoints);
    c->numpoints = w->numpoints;
    return c;
}

void ClipWinding(winding_t **inout, const vec3_t normal, float dist, float epsilon)
{
    enum
    {
        SIDE_FRONT,
        SIDE_BACK,
        SIDE_ON
    };
    winding_t *in = *inout;
    int count = in->numpoints;
    float *dists = (float *)Z_TagMalloc((int)sizeof(float) * (count + 1), TAG_GENERAL);
    int *sides = (int *)Z_TagMalloc((int)sizeof(int) * (count + 1), TAG_GENERAL);
    int counts[3] = {0, 0, 0};
    for (int i = 0; i < count; i++)
    {
        float d = Vec3Dot(in->p[i], normal) - dist;
        dists[i] = d;
        sides[i] = d > epsilon ? SIDE_FRONT : d < -epsilon ? SIDE_BACK : SIDE_ON;
        counts[sides[i]]++;
    }
    sides[count] = sides[0];
    dists[count] = dists[0];

    if (!counts[SIDE_FRONT])
    {
        FreeWinding(in);
        *inout = nullptr;
    }
    else if (counts[SIDE_BACK])
    {
        int room = count + 4;
        winding_t *out = AllocWinding(room);
        for (int i = 0; i < count; i++)
        {
            const float *p1 = in->p[i];
            if (sides[i] == SIDE_ON || sides[i] == SIDE_FRONT)
            {
                if (out->numpoints >= room)
                    break;
                Vec3Copy(p1, out->p[out->numpoints++]);
                if (sides[i] == SIDE_ON)
                    continue;
            }
            if (sides[i + 1] == SIDE_ON || sides[i + 1] == sides[i])
                continue;
            const float *p2 = in->p[(i + 1) % count];
            float dot = dists[i] / (dists[i] - dists[i + 1]);
            if (out->numpoints >= room)
            {
                out->numpoints = room + 1; // reported below
                break;
            }
            vec3_t mid;
            for (int j = 0; j < 3; j++)
            {
                if (normal[j] == 1)
                    mid[j] = dist;
                else if (normal[j] == -1)
                    mid[j] = -dist;
                else
                    mid[j] = p1[j] + dot * (p2[j] - p1[j]);
            }
            Vec3Copy(mid, out->p[out->numpoints++]);
        }
        int made = out->numpoints;
        FreeWinding(in);
        *inout = out;
        if (made > room)
        {
            Z_Free(dists);
            Z_Free(sides);
            Com_RaiseError(ERR_DROP, "ClipWinding: points exceeded estimate");
        }
        if (made > MAX_POINTS_ON_WINDING)
        {
            Z_Free(dists);
            Z_Free(sides);
            Com_RaiseError(ERR_DROP, "ClipWinding: MAX_POINTS_ON_WINDING");
        }
    }
    Z_Free(dists);
    Z_Free(sides);
}
