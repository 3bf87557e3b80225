// Collision model handles: inline models, the temporary box and capsule, leaf attributes.
#include "engine/core/cm/cm_local.h"
#include "engine/core/error.h"

clip_model_t cm_boxModel;
static collision_plane_t *cm_boxPlanes; // the twelve planes after the loaded ones
static collision_brush_t *cm_boxBrush;

clip_model_handle_t CM_InlineModel(int index)
{
    if (index < 0 || index >= cm.numSubModels)
        Com_RaiseError(ERR_DROP, "CM_InlineModel: bad number");
    return index;
}

int CM_InlineModelCount()
{
    return cm.numSubModels;
}

int CM_ClusterCount()
{
    return cm.numClusters;
}

int CM_AreaCount()
{
    return cm.numAreas;
}

clip_model_t *CM_ClipHandleToModel(clip_model_handle_t handle)
{
    if (handle < 0)
        Com_RaiseError(ERR_DROP, "CM_ClipHandleToModel: bad handle %i", handle);
    if (handle == BOX_MODEL_HANDLE || handle == CAPSULE_MODEL_HANDLE)
        return &cm_boxModel;
    if (handle < cm.numSubModels)
        return &cm.cmodels[handle];
    if (handle < MAX_SUBMODELS)
        Com_RaiseError(ERR_DROP, "CM_ClipHandleToModel: bad handle %i < %i < %i", cm.numSubModels, handle,
                       MAX_SUBMODELS);
    Com_RaiseError(ERR_DROP, "CM_ClipHandleToModel: bad handle %i", handle + MAX_SUBMODELS);
}

void CM_ClipHandleBounds(clip_model_handle_t handle, vec3_t mins, vec3_t maxs)
{
    const clip_model_t *model = CM_ClipHandleToModel(handle);
    Vec3Copy(model->mins, mins);
    Vec3Copy(model->maxs, maxs);
}

void CM_BuildBoxHull(collision_world_t *w)
{
    cm_boxPlanes = &w->planes[w->numPlanes];
    cm_boxBrush = &w->brushes[w->numBrushes];
    cm_boxBrush->numSides = CM_BOX_SIDES;
    cm_boxBrush->firstSide = w->numSides;
    cm_boxBrush->contents = CONTENTS_BODY;
    cm_boxBrush->shaderNum = 0;
    cm_boxBrush->checkcount = 0;

    cm_boxModel = {};
    cm_boxModel.leaf.numLeafBrushes = 1;
    cm_boxModel.leaf.firstLeafBrush = w->numLeafBrushes;
    w->leafBrushes[w->numLeafBrushes] = w->numBrushes;

    for (int i = 0; i < 6; i++)
    {
        int axis = i >> 1;
        collision_side_t *side = &w->sides[w->numSides + i];
        side->plane = &cm_boxPlanes[i * 2 + (i & 1)]; // +x, -x, +y, -y, +z, -z
        side->surfaceFlags = 0;
        side->shaderNum = 0;

        collision_plane_t *front = &cm_boxPlanes[i * 2];
        *front = {};
        front->type = (uint8_t)axis;
        front->normal[axis] = 1;
        PlaneNormalSigns(front);
        collision_plane_t *back = &cm_boxPlanes[i * 2 + 1];
        *back = {};
        back->type = (uint8_t)(3 + axis);
        back->normal[axis] = -1;
        PlaneNormalSigns(back);
    }
}

clip_model_handle_t CM_TempBoxHandle(const vec3_t mins, const vec3_t maxs, bool capsule)
{
    Vec3Copy(mins, cm_boxModel.mins);
    Vec3Copy(maxs, cm_boxModel.maxs);
    if (capsule)
        return CAPSULE_MODEL_HANDLE;
    if (cm.numNodes == 0 || !cm_boxBrush)
        return BOX_MODEL_HANDLE; // no map, no hull: traces against it find nothing

    for (int axis = 0; axis < 3; axis++)
    {
        cm_boxPlanes[axis * 4 + 0].dist = maxs[axis];
        cm_boxPlanes[axis * 4 + 1].dist = -maxs[axis];
        cm_boxPlanes[axis * 4 + 2].dist = mins[axis];
        cm_boxPlanes[axis * 4 + 3].dist = -mins[axis];
    }
    Vec3Copy(mins, cm_boxBrush->bounds[0]);
    Vec3Copy(maxs, cm_boxBrush->bounds[1]);
    return BOX_MODEL_HANDLE;
}

int CM_LeafCluster(int leaf)
{
    if (leaf < 0 || leaf >= cm.numLeafs)
        Com_RaiseError(ERR_DROP, "CM_LeafCluster: bad number");
    return cm.leafs[leaf].cluster;
}

int CM_LeafArea(int leaf)
{
    if (leaf < 0 || leaf >= cm.numLeafs)
        Com_RaiseError(ERR_DROP, "CM_LeafArea: bad number");
    return cm.leafs[leaf].area;
}
