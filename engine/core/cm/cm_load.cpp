// Collision map loading: the compiled map's lumps checked and turned into the collision world.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "common/bsp_checks.h"
#include "engine/core/checksum.h"
#include "engine/core/cm/cm_local.h"
#include "engine/core/cm/cm_patch.h"
#include "engine/core/cvar.h"
#include "engine/core/error.h"
#include "engine/core/fs.h"
#include "engine/core/hunk.h"
#include "engine/core/print.h"
#include "engine/shared/k_string.h"

collision_world_t cm;
cvar_record_t *cm_noAreas;
cvar_record_t *cm_noCurves;
cvar_record_t *cm_playerCurveClip;

static int cm_lastChecksum;
static const char *cm_loadName = ""; // the map being loaded, for messages

// Drop error for a file that lies about its contents, naming the file.
[[noreturn]] __attribute__((format(printf, 1, 2))) static void CMod_BadMap(const char *format, ...)
{
    char text[1024];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    Com_RaiseError(ERR_DROP, "CM_LoadMap: %s: %s", cm_loadName, text);
}

// The drop error for a failed shared check.
static void CMod_Check(bool ok, const char *why)
{
    if (!ok)
        CMod_BadMap("%s", why);
}

// Zeroed hunk memory for count records; refuses sizes the hunk cannot address.
static void *CMod_Alloc(int64_t count, int64_t recordSize)
{
    int64_t bytes = count * recordSize;
    if (count < 0 || bytes > 0x7FFFFFF0)
        CMod_BadMap("%lld records of %lld bytes are too many", (long long)count, (long long)recordSize);
    return Hunk_Alloc(bytes > 0 ? (int)bytes : 1, HUNK_PREF_HIGH);
}

// Record count of a lump; a length that is not a multiple of size is the drop error funny,
// and, where empty is given, a lump with no records is the drop error empty.
static int CMod_Records(const bsp_header_t *header, int lump, int size, const char *funny,
                        const char *empty = nullptr)
{
    int count;
    if (!BSP_LumpRecordCount(header, lump, size, &count))
        Com_RaiseError(ERR_DROP, "%s", funny);
    if (empty && count < 1)
        Com_RaiseError(ERR_DROP, "%s", empty);
    return count;
}

static const uint8_t *CMod_Lump(const uint8_t *base, const bsp_header_t *header, int lump)
{
    return base + header->lumps[lump].offset;
}

static void CMod_LoadShaders(collision_world_t *w, const uint8_t *base, const bsp_header_t *h)
{
    int count = CMod_Records(h, LUMP_SHADERS, BSP_SHADER_SIZE, "CMod_LoadShaders: funny lump size",
                             "Map with no shaders");
    w->shaders = (bsp_shader_t *)CMod_Alloc(count, sizeof(bsp_shader_t));
    w->numShaders = count;
    BSP_DecodeShaders(CMod_Lump(base, h, LUMP_SHADERS), count, w->shaders);
    for (int i = 0; i < count; i++)
        w->shaders[i].name[BSP_NAME_SIZE - 1] = 0; // a name that fills its field stays a string
}

static void CMod_LoadLeafs(collision_world_t *w, const uint8_t *base, const bsp_header_t *h)
{
    int count =
        CMod_Records(h, LUMP_LEAFS, BSP_LEAF_SIZE, "MOD_LoadBmodel: funny lump size", "Map with no leafs");
    w->leafs = (collision_leaf_t *)CMod_Alloc(count, sizeof(collision_leaf_t));
    w->numLeafs = count;
    const uint8_t *in = CMod_Lump(base, h, LUMP_LEAFS);
    int clusters = 0, areas = 0;
    char why[256];
    CMod_Check(BSP_LeafClustersAndAreas(in, count, &clusters, &areas, why, sizeof(why)), why);
    for (int i = 0; i < count; i++, in += BSP_LEAF_SIZE)
    {
        bsp_leaf_t leaf;
        BSP_DecodeLeafs(in, 1, &leaf);
        collision_leaf_t *out = &w->leafs[i];
        out->cluster = leaf.cluster;
        out->area = leaf.area;
        out->firstLeafBrush = leaf.firstLeafBrush;
        out->numLeafBrushes = leaf.numLeafBrushes;
        out->firstLeafSurface = leaf.firstLeafSurface;
        out->numLeafSurfaces = leaf.numLeafSurfaces;
    }
    w->numClusters = clusters;
    w->numAreas = areas;
    w->areas = (collision_area_t *)CMod_Alloc(areas, sizeof(collision_area_t));
    w->areaPortals = (int *)CMod_Alloc((int64_t)areas * areas, sizeof(int));
}

// Leaf brushes or leaf surfaces: plain index arrays, checked against their targets at the end.
static int *CMod_LoadIndexes(const uint8_t *base, const bsp_header_t *h, int lump, int spare, int *count)
{
    *count = CMod_Records(h, lump, BSP_INT_SIZE, "MOD_LoadBmodel: funny lump size");
    int *out = (int *)CMod_Alloc((int64_t)*count + spare, sizeof(int));
    BSP_DecodeInts(CMod_Lump(base, h, lump), *count, out);
    return out;
}

static void CMod_LoadPlanes(collision_world_t *w, const uint8_t *base, const bsp_header_t *h)
{
    int count =
        CMod_Records(h, LUMP_PLANES, BSP_PLANE_SIZE, "MOD_LoadBmodel: funny lump size", "Map with no planes");
    w->planes = (collision_plane_t *)CMod_Alloc((int64_t)count + CM_BOX_PLANES, sizeof(collision_plane_t));
    w->numPlanes = count;
    const uint8_t *in = CMod_Lump(base, h, LUMP_PLANES);
    for (int i = 0; i < count; i++, in += BSP_PLANE_SIZE)
    {
        bsp_plane_t plane;
        BSP_DecodePlanes(in, 1, &plane);
        collision_plane_t *out = &w->planes[i];
        Vec3Copy(plane.normal, out->normal);
        out->dist = plane.dist;
        out->type = plane.normal[0] == 1.0f   ? PLANE_X
                    : plane.normal[1] == 1.0f ? PLANE_Y
                    : plane.normal[2] == 1.0f ? PLANE_Z
                                              : PLANE_NON_AXIAL;
        PlaneNormalSigns(out);
    }
}

static void CMod_LoadBrushSides(collision_world_t *w, const uint8_t *base, const bsp_header_t *h)
{
    int count = CMod_Records(h, LUMP_BRUSHSIDES, BSP_FILE_BRUSHSIDE_SIZE, "MOD_LoadBmodel: funny lump size");
    w->sides = (collision_side_t *)CMod_Alloc((int64_t)count + CM_BOX_SIDES, sizeof(collision_side_t));
    w->numSides = count;
    const uint8_t *in = CMod_Lump(base, h, LUMP_BRUSHSIDES);
    for (int i = 0; i < count; i++, in += BSP_FILE_BRUSHSIDE_SIZE)
    {
        bsp_file_brush_side_t side;
        BSP_DecodeFileBrushSides(in, 1, &side);
        if (side.planeNum < 0 || side.planeNum >= w->numPlanes)
            CMod_BadMap("brush side %i has bad plane number %i", i, side.planeNum);
        if (side.shaderNum < 0 || side.shaderNum >= w->numShaders)
            Com_RaiseError(ERR_DROP, "CMod_LoadBrushSides: bad shaderNum: %i", side.shaderNum);
        collision_side_t *out = &w->sides[i];
        out->plane = &w->planes[side.planeNum];
        out->shaderNum = side.shaderNum;
        out->surfaceFlags = w->shaders[side.shaderNum].surfaceFlags;
    }
}

static void CMod_LoadBrushes(collision_world_t *w, const uint8_t *base, const bsp_header_t *h)
{
    int count = CMod_Records(h, LUMP_BRUSHES, BSP_BRUSH_SIZE, "MOD_LoadBmodel: funny lump size");
    w->brushes = (collision_brush_t *)CMod_Alloc((int64_t)count + 1, sizeof(collision_brush_t));
    w->numBrushes = count;
    const uint8_t *in = CMod_Lump(base, h, LUMP_BRUSHES);
    for (int i = 0; i < count; i++, in += BSP_BRUSH_SIZE)
    {
        bsp_brush_t brush;
        BSP_DecodeBrushes(in, 1, &brush);
        if (brush.shaderNum < 0 || brush.shaderNum >= w->numShaders)
            Com_RaiseError(ERR_DROP, "CMod_LoadBrushes: bad shaderNum: %i", brush.shaderNum);
        if (!BSP_RangeInside(brush.firstSide, brush.numSides, w->numSides))
            CMod_BadMap("brush %i has bad sides %i + %i", i, brush.firstSide, brush.numSides);
        // Bounds come from the six axial sides, so a brush with sides has at least those.
        if (brush.numSides > 0 && brush.numSides < 6)
            CMod_BadMap("brush %i has %i sides, fewer than its six axial ones", i, brush.numSides);
        collision_brush_t *out = &w->brushes[i];
        out->firstSide = brush.firstSide;
        out->numSides = brush.numSides;
        out->shaderNum = brush.shaderNum;
        out->contents = w->shaders[brush.shaderNum].contentFlags;
        if (brush.numSides == 0)
            continue;
        const collision_side_t *sides = &w->sides[brush.firstSide];
        for (int axis = 0; axis < 3; axis++)
        {
            out->bounds[0][axis] = -sides[axis * 2].plane->dist;
            out->bounds[1][axis] = sides[axis * 2 + 1].plane->dist;
        }
    }
}

// Appends count consecutive indexes from first to an index array with room for them.
static int CMod_AppendRun(int *array, int *used, int first, int count)
{
    int start = *used;
    for (int k = 0; k < count; k++)
        array[start + k] = first + k;
    *used += count;
    return start;
}

static void CMod_LoadSubmodels(collision_world_t *w, const uint8_t *base, const bsp_header_t *h)
{
    int count = CMod_Records(h, LUMP_MODELS, BSP_MODEL_SIZE, "CMod_LoadSubmodels: funny lump size",
                             "Map with no models");
    if (count > MAX_SUBMODELS)
        Com_RaiseError(ERR_DROP, "MAX_SUBMODELS exceeded");
    bsp_model_t models[MAX_SUBMODELS];
    BSP_DecodeModels(CMod_Lump(base, h, LUMP_MODELS), count, models);

    // Each inline model's leaf lists go behind the loaded lists (and the box's entry).
    int64_t brushRoom = (int64_t)w->numLeafBrushes + 1, surfaceRoom = w->numLeafSurfaces;
    for (int i = 1; i < count; i++)
    {
        char why[256];
        CMod_Check(BSP_CheckModelRanges(&models[i], i, w->numSurfaces, w->numBrushes, why, sizeof(why)), why);
        brushRoom += models[i].numBrushes;
        surfaceRoom += models[i].numSurfaces;
    }
    int *brushes = (int *)CMod_Alloc(brushRoom, sizeof(int));
    memcpy(brushes, w->leafBrushes, sizeof(int) * w->numLeafBrushes);
    int *surfaces = (int *)CMod_Alloc(surfaceRoom, sizeof(int));
    memcpy(surfaces, w->leafSurfaces, sizeof(int) * w->numLeafSurfaces);
    w->leafBrushes = brushes;
    w->leafBrushCapacity = (int)brushRoom;
    w->leafSurfaces = surfaces;
    w->leafSurfaceCapacity = (int)surfaceRoom;
    int brushesUsed = w->numLeafBrushes + 1, surfacesUsed = w->numLeafSurfaces;

    w->cmodels = (clip_model_t *)CMod_Alloc(count, sizeof(clip_model_t));
    w->numSubModels = count;
    for (int i = 0; i < count; i++)
    {
        clip_model_t *out = &w->cmodels[i];
        for (int axis = 0; axis < 3; axis++)
        {
            out->mins[axis] = models[i].mins[axis] - 1; // spread the bounds so they surround the model
            out->maxs[axis] = models[i].maxs[axis] + 1;
        }
        if (i == 0)
            continue; // the world is reached through the tree
        out->leaf.numLeafBrushes = models[i].numBrushes;
        out->leaf.firstLeafBrush =
            CMod_AppendRun(brushes, &brushesUsed, models[i].firstBrush, models[i].numBrushes);
        out->leaf.numLeafSurfaces = models[i].numSurfaces;
        out->leaf.firstLeafSurface =
            CMod_AppendRun(surfaces, &surfacesUsed, models[i].firstSurface, models[i].numSurfaces);
    }
}

// Nodes: every child is a later node named by no other node, or a loaded leaf, so the walks
// see a tree and end; its depth is bounded because they recurse.
static void CMod_LoadNodes(collision_world_t *w, const uint8_t *base, const bsp_header_t *h)
{
    int count =
        CMod_Records(h, LUMP_NODES, BSP_NODE_SIZE, "MOD_LoadBmodel: funny lump size", "Map has no nodes");
    w->nodes = (collision_node_t *)CMod_Alloc(count, sizeof(collision_node_t));
    w->numNodes = count;
    int *depth = (int *)Hunk_AllocateTempMemory(count * (int)sizeof(int));
    char why[256];
    bool sound = BSP_CheckNodeTree(CMod_Lump(base, h, LUMP_NODES), count, w->numPlanes, w->numLeafs, depth,
                                   why, sizeof(why));
    Hunk_FreeTempMemory(depth);
    CMod_Check(sound, why);
    const uint8_t *in = CMod_Lump(base, h, LUMP_NODES);
    for (int i = 0; i < count; i++, in += BSP_NODE_SIZE)
    {
        bsp_node_t node;
        BSP_DecodeNodes(in, 1, &node);
        w->nodes[i].plane = &w->planes[node.planeNum];
        w->nodes[i].children[0] = node.children[0];
        w->nodes[i].children[1] = node.children[1];
    }
}

static void CMod_LoadEntityString(collision_world_t *w, const uint8_t *base, const bsp_header_t *h)
{
    int length = h->lumps[LUMP_ENTITIES].length;
    w->entityString = (char *)CMod_Alloc((int64_t)length + 1, 1);
    memcpy(w->entityString, CMod_Lump(base, h, LUMP_ENTITIES), length);
    w->entityString[length] = 0; // the text keeps its own zero; this one guards a file without it
    w->numEntityChars = length;
}

static void CMod_LoadVisibility(collision_world_t *w, const uint8_t *base, const bsp_header_t *h)
{
    int length = h->lumps[LUMP_VISIBILITY].length;
    if (length == 0)
    {
        int64_t bytes = ((int64_t)w->numClusters + 31) & ~31;
        w->clusterBytes = (int)bytes;
        w->visibility =
            (uint8_t *)CMod_Alloc(bytes > 32 ? bytes : 32, 1); // a row to read even without clusters
        memset(w->visibility, 0xFF, bytes > 32 ? bytes : 32);
        w->vised = false;
        return;
    }
    const uint8_t *in = CMod_Lump(base, h, LUMP_VISIBILITY);
    int clusters = 0, rowBytes = 0;
    char why[256];
    CMod_Check(BSP_CheckVisibility(in, length, w->numClusters, &clusters, &rowBytes, why, sizeof(why)), why);
    w->numClusters = clusters;
    w->clusterBytes = rowBytes;
    w->visibility = (uint8_t *)CMod_Alloc((int64_t)clusters * rowBytes, 1);
    memcpy(w->visibility, in + 8, (size_t)clusters * rowBytes);
    w->vised = true;
}

// Patch surfaces: each is checked and its control points turned into collision facets.
static void CMod_LoadPatches(collision_world_t *w, const uint8_t *base, const bsp_header_t *h)
{
    int count = CMod_Records(h, LUMP_DRAWSURFS, BSP_FILE_DRAWSURF_SIZE, "MOD_LoadBmodel: funny lump size");
    int verts = CMod_Records(h, LUMP_DRAWVERTS, BSP_FILE_DRAWVERT_SIZE, "MOD_LoadBmodel: funny lump size");
    w->surfaces = (collision_patch_t **)CMod_Alloc(count, sizeof(collision_patch_t *));
    w->numSurfaces = count;
    const uint8_t *in = CMod_Lump(base, h, LUMP_DRAWSURFS);
    const uint8_t *vertBase = CMod_Lump(base, h, LUMP_DRAWVERTS);
    for (int i = 0; i < count; i++, in += BSP_FILE_DRAWSURF_SIZE)
    {
        bsp_file_draw_surface_t surface;
        BSP_DecodeFileDrawSurfaces(in, 1, &surface);
        if (surface.surfaceType != MST_PATCH)
            continue;
        if (surface.patchWidth < 0 || surface.patchHeight < 0)
            CMod_BadMap("patch %i has bad size %i x %i", i, surface.patchWidth, surface.patchHeight);
        int64_t points = (int64_t)surface.patchWidth * surface.patchHeight;
        if (points > MAX_PATCH_VERTS)
            Com_RaiseError(ERR_DROP, "ParseMesh: MAX_PATCH_VERTS");
        if (!BSP_RangeInside(surface.firstVert, (int)points, verts))
            CMod_BadMap("patch %i has bad vertices %i + %lld", i, surface.firstVert, (long long)points);
        if (surface.shaderNum < 0 || surface.shaderNum >= w->numShaders)
            CMod_BadMap("patch %i has bad shader number %i", i, surface.shaderNum);

        vec3_t controls[MAX_PATCH_VERTS];
        const uint8_t *v = vertBase + (size_t)surface.firstVert * BSP_FILE_DRAWVERT_SIZE;
        for (int k = 0; k < (int)points; k++, v += BSP_FILE_DRAWVERT_SIZE)
        {
            bsp_file_draw_vert_t vert;
            BSP_DecodeFileDrawVerts(v, 1, &vert);
            Vec3Copy(vert.xyz, controls[k]);
        }
        collision_patch_t *patch = (collision_patch_t *)CMod_Alloc(1, sizeof(collision_patch_t));
        patch->contents = w->shaders[surface.shaderNum].contentFlags;
        patch->surfaceFlags = w->shaders[surface.shaderNum].surfaceFlags;
        patch->pc = CM_GeneratePatchFacets(surface.patchWidth, surface.patchHeight, controls);
        w->surfaces[i] = patch;
    }
}

// Cross-references that the lump order leaves open: leaf lists and their targets.
static void CMod_CheckLeafLists(const collision_world_t *w)
{
    char why[256];
    for (int i = 0; i < w->numLeafs; i++)
    {
        const collision_leaf_t *in = &w->leafs[i];
        bsp_leaf_t leaf = {};
        leaf.firstLeafBrush = in->firstLeafBrush;
        leaf.numLeafBrushes = in->numLeafBrushes;
        leaf.firstLeafSurface = in->firstLeafSurface;
        leaf.numLeafSurfaces = in->numLeafSurfaces;
        CMod_Check(BSP_CheckLeafLists(&leaf, i, w->numLeafSurfaces, w->numLeafBrushes, why, sizeof(why)),
                   why);
    }
    CMod_Check(BSP_CheckIndexList(w->leafBrushes, w->numLeafBrushes, w->numBrushes, "leaf brush", "brush",
                                  why, sizeof(why)),
               why);
    CMod_Check(BSP_CheckIndexList(w->leafSurfaces, w->numLeafSurfaces, w->numSurfaces, "leaf surface",
                                  "surface", why, sizeof(why)),
               why);
}

static void CM_RegisterCvars()
{
    cm_noAreas = Cvar_Get("cm_noAreas", "0", CVAR_CHEAT);
    cm_noCurves = Cvar_Get("cm_noCurves", "0", CVAR_CHEAT);
    cm_playerCurveClip = Cvar_Get("cm_playerCurveClip", "1", CVAR_ARCHIVE | CVAR_CHEAT);
}

void CM_LoadMapFromMemory(const char *name, const void *data, int length, bool clientLoad, int *checksum)
{
    CM_RegisterCvars();
    CM_DiscardMap();
    cm_loadName = name;
    const uint8_t *base = (const uint8_t *)data;
    cm_lastChecksum = base && length >= 0 ? (int)Com_BlockChecksum(data, length) : 0;
    if (checksum)
        *checksum = cm_lastChecksum;

    if (!base || length < 8)
        CMod_BadMap("file of %i bytes is too short", length);
    int version = BSP_GetInt(base + 4);
    if (version != CM_MAP_VERSION)
        Com_RaiseError(ERR_DROP, "CM_LoadMap: %s has wrong version number (%i should be %i)", name, version,
                       CM_MAP_VERSION);
    bsp_header_t header;
    char why[256];
    if (!BSP_ReadHeader(base, (size_t)length, BSP_XBSP_LUMPS, &header, why, sizeof(why)))
        CMod_BadMap("%s", why);

    // Built aside and kept only when the whole file was sound.
    static collision_world_t w;
    memset(&w, 0, sizeof(w));
    w.numSurfaces = header.lumps[LUMP_DRAWSURFS].length / BSP_FILE_DRAWSURF_SIZE; // models check against it
    CMod_LoadShaders(&w, base, &header);
    CMod_LoadLeafs(&w, base, &header);
    w.leafBrushes = CMod_LoadIndexes(base, &header, LUMP_LEAFBRUSHES, 1, &w.numLeafBrushes);
    w.leafSurfaces = CMod_LoadIndexes(base, &header, LUMP_LEAFSURFACES, 0, &w.numLeafSurfaces);
    CMod_LoadPlanes(&w, base, &header);
    CMod_LoadBrushSides(&w, base, &header);
    CMod_LoadBrushes(&w, base, &header);
    CMod_LoadSubmodels(&w, base, &header);
    CMod_LoadNodes(&w, base, &header);
    CMod_LoadEntityString(&w, base, &header);
    CMod_LoadVisibility(&w, base, &header);
    CMod_LoadPatches(&w, base, &header);
    CMod_CheckLeafLists(&w);

    cm = w;
    cm_loadName = "";
    CM_BuildBoxHull(&cm);
    CM_FloodAreas();
    if (!clientLoad)
        K_strncpyz(cm.name, name, sizeof(cm.name));
}

void CM_LoadMap(const char *name, bool clientLoad, int *checksum)
{
    if (!name || !name[0])
        Com_RaiseError(ERR_DROP, "CM_LoadMap: NULL name");
    CM_RegisterCvars();
    Com_PrintDeveloperMessage("CM_LoadMap( %s, %i )\n", name, clientLoad ? 1 : 0);

    if (clientLoad && !strcmp(name, cm.name))
    {
        if (checksum)
            *checksum = cm_lastChecksum;
        return;
    }
    CM_DiscardMap();
    void *buffer = nullptr;
    int length = FS_ReadFile(name, &buffer);
    if (!buffer)
        Com_RaiseError(ERR_DROP, "Couldn't load %s", name);
    CM_LoadMapFromMemory(name, buffer, length, clientLoad, checksum);
    FS_FreeFile(buffer);
}

void CM_DiscardMap()
{
    memset(&cm, 0, sizeof(cm));
    CM_ClearPatchDebug();
}

const char *CM_LoadedMapName()
{
    return cm.name;
}

const char *CM_GetEntityText()
{
    return cm.entityString ? cm.entityString : "";
}
