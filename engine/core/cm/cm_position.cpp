// Position tests: whether a box or capsule at the start of a trace is inside solid.
#include "engine/core/cm/cm_local.h"
#include "engine/core/cm/cm_patch.h"
#include "engine/core/cvar.h"

// Sets the result to "the whole way inside solid".
static void CM_SetAllSolid(trace_work_t *tw, int contents)
{
    tw->trace.startSolid = 1;
    tw->trace.allSolid = 1;
    tw->trace.fraction = 0;
    tw->trace.contents = contents;
}

// Looks for one face that has the whole shape in front of it and returns there with the trace
// untouched; only when no face separates the two is the result set to all solid.
static void CM_BoxInBrush(trace_work_t *tw, const collision_brush_t *brush)
{
    if (brush->numSides == 0)
        return;
    // The bounds stand for the six axial sides; touching counts as overlap.
    for (int i = 0; i < 3; i++)
        if (tw->bounds[0][i] > brush->bounds[1][i] || tw->bounds[1][i] < brush->bounds[0][i])
            return;

    // Sides 0 to 5 were covered by the bounds, so a brush with exactly six sides skips this loop.
    for (int i = 6; i < brush->numSides; i++)
    {
        const collision_plane_t *plane = cm.sides[brush->firstSide + i].plane;
        float d;
        if (tw->sphere.use)
        {
            // Picks the capsule end that reaches furthest behind the face: with offset (0, 0, 16)
            // and normal (0, 0, 1) the dot is 16, the sign -1, and the lower sphere is tested.
            float sign = Vec3Dot(plane->normal, tw->sphere.offset) > 0.0f ? -1.0f : 1.0f;
            vec3_t centre;
            Vec3MA(tw->start, sign, tw->sphere.offset, centre);
            d = Vec3Dot(centre, plane->normal) - (plane->dist + tw->sphere.radius);
        }
        else
        {
            // Moves the plane out by one box corner so that the start can be tested as a point:
            // for normal (1, 0, 0), signbits 0 and a half width of 16, a dist of 100 becomes 116.
            float dist = plane->dist - Vec3Dot(tw->offsets[plane->signbits], plane->normal);
            d = Vec3Dot(tw->start, plane->normal) - dist;
        }
        if (d > 0)
            return; // outside this face
    }
    CM_SetAllSolid(tw, brush->contents);
}

void CM_TestLeaf(trace_work_t *tw, const collision_leaf_t *leaf)
{
    for (int k = 0; k < leaf->numLeafBrushes; k++)
    {
        collision_brush_t *brush = &cm.brushes[cm.leafBrushes[leaf->firstLeafBrush + k]];
        if (brush->checkcount == cm.checkcount)
            continue;
        // Stamped before the contents test, so a brush the mask rejects is not looked at again in
        // the next leaf.
        brush->checkcount = cm.checkcount;
        if (!(brush->contents & tw->contents))
            continue;
        CM_BoxInBrush(tw, brush);
        if (tw->trace.allSolid)
            return;
    }
    for (int k = 0; k < leaf->numLeafSurfaces; k++)
    {
        collision_patch_t *patch = CM_LeafPatchToCheck(tw, leaf, k);
        if (!patch)
            continue;
        if (CM_PositionInFacets(tw, patch->pc))
        {
            CM_SetAllSolid(tw, patch->contents);
            return;
        }
    }
}

// Needs a loaded tree, because the walk starts at node 0; CM_RunTrace returns earlier when there
// are no nodes.
void CM_TestPosition(trace_work_t *tw)
{
    int leafs[MAX_CM_LEAF_LIST];
    leaf_list_t ll = {};
    for (int i = 0; i < 3; i++)
    {
        ll.bounds[0][i] = tw->start[i] + tw->size[0][i] - 1;
        ll.bounds[1][i] = tw->start[i] + tw->size[1][i] + 1;
    }
    ll.list = leafs;
    ll.maxCount = MAX_CM_LEAF_LIST;
    cm.checkcount++;
    CM_BoxLeaves_r(&ll, 0);
    // A fresh count for the leaf tests: a brush or patch lying in several of the listed leaves is
    // tested in the first one only.
    cm.checkcount++;
    for (int i = 0; i < ll.count; i++)
    {
        CM_TestLeaf(tw, &cm.leafs[leafs[i]]);
        if (tw->trace.allSolid)
            break;
    }
}
