// Loading a compiled map into the renderer's world: the lumps in their fixed order, every count,
// range and index checked (a bad file is a drop error naming it), and the entity text's settings.
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "common/bsp_checks.h"
#include "engine/renderer/back/back_state.h"
#include "engine/core/cvar.h"
#include "engine/renderer/front/images.h"
#include "engine/renderer/front/models.h"
#include "engine/renderer/front/ref_services.h"
#include "engine/renderer/front/render_globals.h"
#include "engine/renderer/front/shaders.h"
#include "engine/renderer/front/world.h"
#include "engine/renderer/front/world_local.h"
#include "engine/renderer/front/decals.h"
#include "engine/renderer/front/cube_probes.h"
#include "engine/renderer/front/static_batch.h"
#include "engine/shared/k_string.h"
#include "engine/shared/script_text.h"

// Fills r_worldData from the file image held in r_load, and answers entity text queries from the
// result. RE_LoadWorldMap sets the default sun and the loaded flag, then R_LoadWorldFile runs the
// loaders in an order their pointers depend on: planes before fogs and nodes, fogs before
// surfaces, surfaces before mark surfaces and brush models, mark surfaces before leaves, leaves
// before visibility, entities before the light grid. Results go to hunk memory, while scratch
// blocks are listed in r_load and freed when the load's scope ends. r_world is nulled before the
// first lump and set after the last, so it does not show a half-built world.
world_t r_worldData;
surface_tag_t r_skipSurface = ST_SKIP;
world_load_t r_load;

// Declared noreturn, and callers rely on it: after a failed range test they go straight on to use
// the index, with no else branch. Text longer than the buffer is cut off by vsnprintf, which still
// terminates it.
void R_WorldBadMap(const char *format, ...)
{
    char text[1024];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    re_services.Error(REF_ERR_DROP, "LoadMap: %s: %s", r_worldData.name, text);
}

void R_WorldCheck(bool sound, const char *why)
{
    // The reason goes in as an argument and not as the format, so a percent sign in it prints as
    // itself.
    if (!sound)
        R_WorldBadMap("%s", why);
}

int R_WorldLumpCount(int lump, int recordSize)
{
    int count;
    if (!BSP_LumpRecordCount(&r_load.header, lump, recordSize, &count))
        re_services.Error(REF_ERR_DROP, "LoadMap: funny lump size in %s", r_worldData.name);
    return count;
}

// The result points into the file image, so it is good only until R_WorldEndLoad frees the file.
// Whatever has to outlive the load must be decoded or copied out. The offset comes from
// r_load.header, so the header has to be read first.
const uint8_t *R_WorldLump(int lump)
{
    return r_load.base + r_load.header.lumps[lump].offset;
}

void *R_WorldAlloc(int64_t count, int64_t recordSize)
{
    // The product is taken in 64 bits so that it cannot wrap before the limit test. 100000 records
    // of 50000 bytes are 5000000000 bytes, which would shrink to 705032704 in 32 bits and pass.
    int64_t bytes = count * recordSize;
    if (count < 0 || recordSize < 0 || bytes > 0x7FFFFFF0)
        R_WorldBadMap("%lld records of %lld bytes are too many", (long long)count, (long long)recordSize);
    // An empty lump still asks for one byte, so its array pointer comes from a real allocation and
    // the count of zero alone says that there is nothing to read.
    int size = bytes > 0 ? (int)bytes : 1;
    void *block = re_services.Hunk_Alloc(size, REF_HUNK_LOW);
    memset(block, 0, (size_t)size);
    r_worldData.dataSize += size;
    return block;
}

static void R_LoadShaderRecords()
{
    int count = R_WorldLumpCount(LUMP_SHADERS, BSP_SHADER_SIZE);
    r_worldData.shaders = (bsp_shader_t *)R_WorldAlloc(count, sizeof(bsp_shader_t));
    r_worldData.numShaders = count;
    BSP_DecodeShaders(R_WorldLump(LUMP_SHADERS), count, r_worldData.shaders);
    for (int i = 0; i < count; i++)
        r_worldData.shaders[i].name[BSP_NAME_SIZE - 1] = 0; // a name that fills its field stays a string
}

static void R_LoadPlanes()
{
    int count = R_WorldLumpCount(LUMP_PLANES, BSP_PLANE_SIZE);
    r_worldData.planes = (collision_plane_t *)R_WorldAlloc(count, sizeof(collision_plane_t));
    r_worldData.numPlanes = count;
    const uint8_t *in = R_WorldLump(LUMP_PLANES);
    for (int i = 0; i < count; i++, in += BSP_PLANE_SIZE)
    {
        // The type and sign bits of the engine's plane are derived from the normal, so the normal
        // has to be in place before R_SetPlaneTypeAndSigns runs.
        bsp_plane_t plane;
        BSP_DecodePlanes(in, 1, &plane);
        collision_plane_t *out = &r_worldData.planes[i];
        Vec3Copy(plane.normal, out->normal);
        out->dist = plane.dist;
        R_SetPlaneTypeAndSigns(out);
    }
}

// Only a component of exactly +1 makes a plane axial: (0, 0, 1) gives type 2, while (0, 0, -1)
// gives 3 like a slanted plane. Planar surfaces use this too, for the plane they build from their
// lightmap vectors.
void R_SetPlaneTypeAndSigns(collision_plane_t *plane)
{
    plane->type = plane->normal[0] == 1.0f   ? 0
                  : plane->normal[1] == 1.0f ? 1
                  : plane->normal[2] == 1.0f ? 2
                                             : 3;
    PlaneNormalSigns(plane);
}

// A fog brush's plane through side s, checked against the planes and sides.
static const collision_plane_t *R_FogSidePlane(const bsp_file_brush_side_t *sides, int side)
{
    // The side number itself is not tested here: R_LoadFogs must have shown it to be below the
    // side count before it calls.
    int planeNum = sides[side].planeNum;
    if (planeNum < 0 || planeNum >= r_worldData.numPlanes)
        R_WorldBadMap("brush side %i has bad plane number %i", side, planeNum);
    return &r_worldData.planes[planeNum];
}

// Builds each fog from three places: its brush gives the box, its shader the colour and depth, and
// one brush side, if named, the visible surface. Entry 0 is left zeroed and means no fog, so file
// fog n is stored at n + 1.
static void R_LoadFogs()
{
    int count = R_WorldLumpCount(LUMP_FOGS, BSP_FOG_SIZE);
    int brushCount = R_WorldLumpCount(LUMP_BRUSHES, BSP_BRUSH_SIZE);
    int sideCount = R_WorldLumpCount(LUMP_BRUSHSIDES, BSP_FILE_BRUSHSIDE_SIZE);
    // The count includes the empty entry 0: three fogs in the file make numFogs 4. The surface
    // loader subtracts it again when it checks a surface's fog number.
    r_worldData.numFogs = count + 1;
    r_worldData.fogs = (world_fog_t *)R_WorldAlloc((int64_t)count + 1, sizeof(world_fog_t));
    // Entry 0 exists by now even for a map without fogs, so index 0 can be used with no special
    // case. The brushes are needed for fogs alone and are not decoded.
    if (count == 0)
        return;
    bsp_brush_t *brushes = (bsp_brush_t *)R_WorldTemp((int64_t)brushCount, sizeof(bsp_brush_t));
    bsp_file_brush_side_t *sides =
        (bsp_file_brush_side_t *)R_WorldTemp((int64_t)sideCount, sizeof(bsp_file_brush_side_t));
    BSP_DecodeBrushes(R_WorldLump(LUMP_BRUSHES), brushCount, brushes);
    BSP_DecodeFileBrushSides(R_WorldLump(LUMP_BRUSHSIDES), sideCount, sides);
    // This only warns. The records past the limit are still built and checked, and
    // R_LoadWorldSurfaces gives the surfaces that use them fog index 0.
    if (count > MAX_WORLD_FOGS - 1)
        re_services.Printf(PRINT_WARNING,
                           "WARNING: %i fogs, more than the %i a draw's key holds: the rest draw unfogged\n",
                           count, MAX_WORLD_FOGS - 1);

    const uint8_t *in = R_WorldLump(LUMP_FOGS);
    for (int i = 0; i < count; i++, in += BSP_FOG_SIZE)
    {
        bsp_fog_t fog;
        BSP_DecodeFogs(in, 1, &fog);
        fog.shader[BSP_NAME_SIZE - 1] = 0;
        world_fog_t *out = &r_worldData.fogs[i + 1];
        out->brushNum = fog.brushNum;
        if (fog.brushNum < 0 || fog.brushNum >= brushCount)
            re_services.Error(REF_ERR_DROP, "fog brushNumber out of range");
        const bsp_brush_t *brush = &brushes[fog.brushNum];
        // The box is read from the brush's first six sides, so all six must lie in the lump. The
        // sum is made in 64 bits because a first side near the top of the int range would wrap to
        // a negative number and pass.
        if (brush->firstSide < 0 || (int64_t)brush->firstSide + 6 > sideCount)
            re_services.Error(REF_ERR_DROP, "fog brush sideNumber out of range");
        // Sides are read in pairs, one pair per axis with the low side first. The low side's
        // normal points down the axis, so its distance is the negated coordinate: a fog from x =
        // -64 to x = 128 has distances 64 and 128, and negating the first gives the bounds back.
        for (int j = 0; j < 3; j++)
        {
            out->bounds[0][j] = -R_FogSidePlane(sides, brush->firstSide + j * 2)->dist;
            out->bounds[1][j] = R_FogSidePlane(sides, brush->firstSide + j * 2 + 1)->dist;
        }

        render_shader_t *shader = R_LookupOrCreateShader(fog.shader, LIGHTMAP_NONE, true);
        Vec3Copy(shader->fogColor, out->color);
        out->depthForOpaque = shader->depthForOpaque;
        float light = r_images.identityLight;
        // Only the packed colour is scaled by identityLight; the float colour keeps the shader's
        // values.
        out->colorInt = PackRGBA(out->color[0] * light, out->color[1] * light, out->color[2] * light, 1.0f);
        // Depths under 1 count as 1, which keeps a zero depth out of the division. A depth of 256
        // gives a scale of 1 / 2048.
        float d = out->depthForOpaque < 1 ? 1 : out->depthForOpaque;
        out->tcScale = 1.0f / (d * 8);

        // -1 means that no side is visible. hasSurface is then still 0 from the zeroed allocation.
        if (fog.visibleSide == -1)
            continue;
        // The visible side counts from the brush's first side and must be one of its sides.
        if (fog.visibleSide < 0 || fog.visibleSide >= brush->numSides ||
            (int64_t)brush->firstSide + fog.visibleSide >= sideCount)
            R_WorldBadMap("fog %i has bad visible side %i", i, fog.visibleSide);
        const collision_plane_t *plane = R_FogSidePlane(sides, brush->firstSide + fog.visibleSide);
        out->hasSurface = 1;
        // The side's plane is stored turned round, so that points inside the brush measure
        // positive. A top side with normal (0, 0, 1) and distance 64 becomes (0, 0, -1, -64), and
        // a point at z = 0 then lies 0 + 64 = 64 in front of it.
        for (int j = 0; j < 3; j++)
            out->surface[j] = -plane->normal[j];
        out->surface[3] = -plane->dist;
    }
    R_WorldFreeTemp(sides);
    R_WorldFreeTemp(brushes);
}

// Turns the file's surface numbers into pointers into r_worldData.surfaces. Leaves refer to runs
// of this list, so the surface array must be at its final address before this and the list must
// exist before the leaves.
static void R_LoadMarkSurfaces()
{
    int count = R_WorldLumpCount(LUMP_LEAFSURFACES, BSP_INT_SIZE);
    int32_t *indexes = (int32_t *)R_WorldTemp(count, sizeof(int32_t));
    BSP_DecodeInts(R_WorldLump(LUMP_LEAFSURFACES), count, indexes);
    // The whole list is checked before the first pointer is formed from it.
    char why[256];
    bool sound = BSP_CheckIndexList(indexes, count, r_worldData.numSurfaces, "mark surface", "surface", why,
                                    sizeof(why));
    R_WorldCheck(sound, why);
    r_worldData.markSurfaces = (world_surface_t **)R_WorldAlloc(count, sizeof(world_surface_t *));
    r_worldData.numMarkSurfaces = count;
    for (int i = 0; i < count; i++)
        r_worldData.markSurfaces[i] = &r_worldData.surfaces[indexes[i]];
    R_WorldFreeTemp(indexes);
}

static void R_CopyBounds(const int32_t mins[3], const int32_t maxs[3], world_node_t *out)
{
    for (int j = 0; j < 3; j++)
    {
        out->mins[j] = (float)mins[j];
        out->maxs[j] = (float)maxs[j];
    }
}

// Nodes and leaves share one array, nodes first, so a walk down the tree follows plain child
// pointers and tells the two apart by contents: -1 in a node, 0 in a leaf. The tree is checked as
// a whole before any index in it is used.
static void R_LoadNodesAndLeafs()
{
    int numNodes = R_WorldLumpCount(LUMP_NODES, BSP_NODE_SIZE);
    int numLeafs = R_WorldLumpCount(LUMP_LEAFS, BSP_LEAF_SIZE);
    if (numLeafs < 1)
        R_WorldBadMap("no leaves");
    char why[256];
    int *scratch = (int *)R_WorldTemp(numNodes, sizeof(int));
    bool sound = BSP_CheckNodeTree(R_WorldLump(LUMP_NODES), numNodes, r_worldData.numPlanes, numLeafs,
                                   scratch, why, sizeof(why));
    R_WorldFreeTemp(scratch);
    R_WorldCheck(sound, why);
    int clusters = 0, areas = 0;
    // The check writes its text in one argument while why is passed as the other. That works in
    // either order of evaluation, because why is passed as a pointer to the buffer and is read
    // only inside R_WorldCheck.
    R_WorldCheck(
        BSP_LeafClustersAndAreas(R_WorldLump(LUMP_LEAFS), numLeafs, &clusters, &areas, why, sizeof(why)),
        why);

    world_node_t *nodes = (world_node_t *)R_WorldAlloc((int64_t)numNodes + numLeafs, sizeof(world_node_t));
    r_worldData.nodes = nodes;
    r_worldData.numNodes = numNodes + numLeafs;
    r_worldData.numDecisionNodes = numNodes;
    // This count comes from the leaves. R_LoadVisibility sizes novis with it, then replaces it
    // with the visibility lump's own count if there is one.
    r_worldData.numClusters = clusters;

    const uint8_t *in = R_WorldLump(LUMP_NODES);
    for (int i = 0; i < numNodes; i++, in += BSP_NODE_SIZE)
    {
        bsp_node_t node;
        BSP_DecodeNodes(in, 1, &node);
        world_node_t *out = &nodes[i];
        out->contents = -1;
        R_CopyBounds(node.mins, node.maxs, out);
        out->plane = &r_worldData.planes[node.planeNum];
        for (int j = 0; j < 2; j++)
        {
            int child = node.children[j];
            // A negative child names leaf -1 - child, and the leaves follow the nodes. With 100
            // nodes, child -1 is nodes[100] and child -3 is nodes[102].
            out->children[j] = child >= 0 ? &nodes[child] : &nodes[numNodes + (-1 - child)];
        }
    }
    in = R_WorldLump(LUMP_LEAFS);
    for (int i = 0; i < numLeafs; i++, in += BSP_LEAF_SIZE)
    {
        bsp_leaf_t leaf;
        BSP_DecodeLeafs(in, 1, &leaf);
        R_WorldCheck(BSP_CheckLeafLists(&leaf, i, r_worldData.numMarkSurfaces, -1, why, sizeof(why)), why);
        world_node_t *out = &nodes[numNodes + i];
        out->contents = 0;
        R_CopyBounds(leaf.mins, leaf.maxs, out);
        // Anything below -1 is folded into -1, which leaves a single negative value to test for.
        out->cluster = leaf.cluster < -1 ? -1 : leaf.cluster;
        out->area = leaf.area;
        out->firstMarkSurface = r_worldData.markSurfaces + leaf.firstLeafSurface;
        out->numMarkSurfaces = leaf.numLeafSurfaces;
        // With decals on, a leaf's decal list starts out as its ordinary mark surface list.
        // Otherwise it stays null and empty from the zeroed allocation.
        if (r_cvars.decals && r_cvars.decals->integer > 0)
        {
            out->firstDecalMarkSurface = out->firstMarkSurface;
            out->numDecalMarkSurfaces = out->numMarkSurfaces;
        }
    }
    // Every child was checked to be a later node or a leaf, so one pass down the array links them.
    for (int i = 0; i < numNodes; i++)
        for (int j = 0; j < 2; j++)
            nodes[i].children[j]->parent = &nodes[i];
    // The root must have no parent, as a null parent ends a walk up the tree. nodes[0] exists even
    // in a map without nodes, because at least one leaf was required above.
    nodes[0].parent = nullptr;
}

// Makes a brush model for each record and registers it in the renderer's model list under "*0",
// "*1" and so on. Model 0 is the world itself and must exist, since R_LoadLightGrid takes the
// world's bounds from it.
static void R_LoadBrushModels()
{
    int count = R_WorldLumpCount(LUMP_MODELS, BSP_MODEL_SIZE);
    if (count < 1)
        R_WorldBadMap("no models");
    r_worldData.bmodels = (brush_model_t *)R_WorldAlloc(count, sizeof(brush_model_t));
    r_worldData.numBModels = count;
    const uint8_t *in = R_WorldLump(LUMP_MODELS);
    char why[256];
    for (int i = 0; i < count; i++, in += BSP_MODEL_SIZE)
    {
        bsp_model_t model;
        BSP_DecodeModels(in, 1, &model);
        R_WorldCheck(BSP_CheckModelRanges(&model, i, r_worldData.numSurfaces, -1, why, sizeof(why)), why);
        brush_model_t *out = &r_worldData.bmodels[i];
        Vec3Copy(model.mins, out->bounds[0]);
        Vec3Copy(model.maxs, out->bounds[1]);
        // The range was checked against numSurfaces above, so the pointer and the count together
        // stay inside the surface array.
        out->firstSurface = r_worldData.surfaces + model.firstSurface;
        out->numSurfaces = model.numSurfaces;
        model_def_t *entry = R_AllocModel();
        if (!entry)
            re_services.Error(REF_ERR_DROP, "R_LoadSubmodels: R_AllocModel() failed");
        entry->type = MOD_BRUSH;
        entry->brushModel = out;
        Com_sprintf(entry->name, sizeof(entry->name), "*%d", i);
    }
}

static void R_LoadVisibility()
{
    int length = r_load.header.lumps[LUMP_VISIBILITY].length;
    // Rounds up to a multiple of 64 and uses at least 64 bytes: 100 clusters give (100 + 63) & ~63
    // = 128. With all bits set it is a row that sees every cluster. It is made before the length
    // test so that maps without visibility data have it too.
    int64_t novisBytes = ((int64_t)r_worldData.numClusters + 63) & ~63;
    r_worldData.novis = (uint8_t *)R_WorldAlloc(novisBytes > 64 ? novisBytes : 64, 1);
    memset(r_worldData.novis, 0xFF, novisBytes > 64 ? novisBytes : 64);
    if (length == 0)
        return;
    int clusters = 0, rowBytes = 0;
    char why[256];
    R_WorldCheck(BSP_CheckVisibility(R_WorldLump(LUMP_VISIBILITY), length, r_worldData.numClusters, &clusters,
                                     &rowBytes, why, sizeof(why)),
                 why);
    // From here the lump's cluster count rules, as the rows are laid out by it.
    r_worldData.numClusters = clusters;
    r_worldData.clusterBytes = rowBytes;
    // The external rows are used in place and not copied, so their owner must keep them alive
    // while this world is in use. Cluster count and row size still come from the map's lump, and
    // the external data has to match them.
    if (r_worldGlobals.externalVis)
    {
        r_worldData.vis = r_worldGlobals.externalVis;
        return;
    }
    uint8_t *rows = (uint8_t *)R_WorldAlloc((int64_t)clusters * rowBytes, 1);
    // The rows start after the lump's two leading ints, the cluster count and the row size.
    memcpy(rows, R_WorldLump(LUMP_VISIBILITY) + 8, (size_t)clusters * rowBytes);
    r_worldData.vis = rows;
}

// The remap keys' value "old;new"; false (with the warning) when it has no ';'.
static bool R_RemapFromEntity(const char *value, const char *warning, bool apply)
{
    const char *semi = strchr(value, ';');
    if (!semi)
    {
        re_services.Printf(PRINT_WARNING, warning, value);
        return false;
    }
    char oldName[1024];
    // The size passed includes the terminator, so only the text before the ';' is copied: "a;b"
    // gives 2 and the name "a". The value comes from a buffer no larger than oldName, so the old
    // name fits.
    K_strncpyz(oldName, value, (int)(semi - value) + 1);
    // Without apply the value is still tested for its ';', so a malformed remap is reported
    // whether or not it would be used.
    if (apply)
        R_RemapShader(oldName, semi + 1, "0");
    return true;
}

// Keeps a copy of the entity text for the query functions below, then reads the settings of the
// first entity only, stopping at its closing brace.
static void R_LoadEntities()
{
    int length = r_load.header.lumps[LUMP_ENTITIES].length;
    // The extra byte, zeroed by R_WorldAlloc, terminates the text, which the lump's length does
    // not count.
    r_worldData.entityString = (char *)R_WorldAlloc((int64_t)length + 1, 1);
    memcpy(r_worldData.entityString, R_WorldLump(LUMP_ENTITIES), (size_t)length);
    r_worldData.entityParsePoint = r_worldData.entityString;

    const char *cursor = r_worldData.entityString;
    const char *token = Com_ReadTokenAnyLine(&cursor);
    // Text that does not open with an entity leaves the fog cvars alone and the grid size at its
    // default.
    if (!cursor || strcmp(token, "{"))
        return;
    // The values for a map without a globalfog key: a dark grey of density 0.
    float fog[4] = {0.25f, 0.25f, 0.25f, 0};
    for (;;)
    {
        char key[1024], value[1024];
        K_strncpyz(key, Com_ReadTokenAnyLine(&cursor), sizeof(key));
        if (!cursor || !key[0] || !strcmp(key, "}"))
            break;
        K_strncpyz(value, Com_ReadTokenAnyLine(&cursor), sizeof(value));
        if (!cursor || !value[0])
            break;
        // Only the first 17 letters are compared, so numbered keys such as "vertexremapshader2"
        // match and one map can give several remaps. A value without ';' ends the scan, and the
        // keys after it go unread.
        if (!strncmp(key, "vertexremapshader", 17))
        {
            if (!R_RemapFromEntity(value, "WARNING: no semi colon in vertexshaderremap '%s'\n",
                                   r_cvars.vertexLight && r_cvars.vertexLight->integer))
                break;
            continue;
        }
        if (!strncmp(key, "remapshader", 11))
        {
            if (!R_RemapFromEntity(value, "WARNING: no semi colon in shaderremap '%s'\n", true))
                break;
            continue;
        }
        if (!K_CompareNoCase(key, "gridsize"))
        {
            // sscanf writes just the numbers it finds, so a short value leaves the remaining axes
            // at the defaults that R_LoadWorldFile set.
            float *size = r_worldData.lightGridSize;
            sscanf(value, "%f %f %f", &size[0], &size[1], &size[2]);
            continue;
        }
        if (!K_CompareNoCase(key, "globalfog"))
            sscanf(value, " %f %f %f %f", &fog[0], &fog[1], &fog[2], &fog[3]);
    }
    // Handed over whether or not globalfog was found, so the values of an earlier map are not what
    // this one starts from.
    re_services.Cvar_SetNumberAsDefault("r_fog_r", fog[0]);
    re_services.Cvar_SetNumberAsDefault("r_fog_g", fog[1]);
    re_services.Cvar_SetNumberAsDefault("r_fog_b", fog[2]);
    re_services.Cvar_SetNumberAsDefault("r_fogdensity", fog[3]);
}

// The lump does not state its own dimensions: they follow from the world model's bounds and the
// cell size, and the data is taken only when its length fits them exactly.
static void R_LoadLightGrid()
{
    world_t *w = &r_worldData;
    const brush_model_t *world = &w->bmodels[0];
    int64_t points = 1;
    for (int i = 0; i < 3; i++)
    {
        w->lightGridInverseSize[i] = 1.0f / w->lightGridSize[i];
        // The origin is the first grid line inside the bounds and top the last. With size 64 and
        // bounds -100 to 200 the origin is 64 * ceil(-1.56) = -64 and top is 64 * floor(3.125) =
        // 192, which gives (192 + 64) / 64 + 1 = 5 points.
        w->lightGridOrigin[i] = w->lightGridSize[i] * ceilf(world->bounds[0][i] / w->lightGridSize[i]);
        float top = w->lightGridSize[i] * floorf(world->bounds[1][i] / w->lightGridSize[i]);
        double cells = (top - w->lightGridOrigin[i]) / w->lightGridSize[i] + 1;
        // Sizes that give no cells, or more than a file can hold, can never match the lump.
        w->lightGridBounds[i] = std::isfinite(cells) && cells >= 1 && cells < 0x7FFFFFF ? (int)cells : 0;
        points *= w->lightGridBounds[i];
    }
    int length = r_load.header.lumps[LUMP_LIGHTGRID].length;
    // An axis with a bound of 0 makes the product 0 and ends up here as well. A mismatch is no
    // drop error: the map loads with lightGridData null, which users of the grid have to test for.
    if (points < 1 || points * BSP_FILE_GRIDPOINT_SIZE != length)
    {
        re_services.Printf(PRINT_WARNING, "WARNING: light grid mismatch\n");
        w->lightGridData = nullptr;
        return;
    }
    w->lightGridData = (uint8_t *)R_WorldAlloc(length, 1);
    memcpy(w->lightGridData, R_WorldLump(LUMP_LIGHTGRID), (size_t)length);
    for (int64_t i = 0; i < points; i++)
    {
        // Each point starts with two colours of three bytes, and the bytes after them stay as they
        // are. The colours are shifted in separate calls, so each is scaled by its own brightest
        // channel. The fourth byte only fills the function's array and is not written back.
        uint8_t *p = w->lightGridData + i * BSP_FILE_GRIDPOINT_SIZE;
        uint8_t rgba[4] = {p[0], p[1], p[2], 255};
        R_ColorShiftLightingBytes(rgba, rgba);
        memcpy(p, rgba, 3);
        uint8_t directed[4] = {p[3], p[4], p[5], 255};
        R_ColorShiftLightingBytes(directed, directed);
        memcpy(p + 3, directed, 3);
    }
}

// Frees the file and every temporary block still held.
static void R_WorldEndLoad()
{
    // This walks r_worldData.surfaces, so the world must not be cleared before it. After a
    // finished load it does nothing, because gridsInZone is 0 by then.
    R_FreeZoneGrids();
    for (int i = r_load.numTemps - 1; i >= 0; i--)
        re_services.Hunk_FreeTempMemory(r_load.temps[i]);
    // The count and the pointers are reset as their memory goes, so that a second call frees
    // nothing twice.
    r_load.numTemps = 0;
    if (r_load.radFile)
        re_services.FS_FreeFile(r_load.radFile);
    r_load.radFile = nullptr;
    if (r_load.file)
        re_services.FS_FreeFile(r_load.file);
    r_load.file = nullptr;
    r_load.base = nullptr;
}

// Frees the file and the temporary blocks of a load, also when a drop error leaves it.
struct world_load_scope_t
{
    // A destructor runs on a normal return and also when an exception unwinds the load, so the
    // loaders need no clean-up of their own on their error paths.
    ~world_load_scope_t()
    {
        R_WorldEndLoad();
    }
};

// Unlike R_WorldAlloc this neither clears the block nor adds it to the world's data size. The
// block is recorded in r_load, so a caller that is left by an error need not free it.
void *R_WorldTemp(int64_t count, int64_t recordSize)
{
    int64_t bytes = count * recordSize;
    if (count < 0 || bytes > 0x7FFFFFF0)
        R_WorldBadMap("%lld records of %lld bytes are too many", (long long)count, (long long)recordSize);
    // Tested before the allocation, so no block is obtained that the list cannot track. A full
    // list depends on how many blocks the loaders hold at once, hence a fatal error and not a bad
    // map.
    if (r_load.numTemps == MAX_LOAD_TEMPS)
        re_services.Error(REF_ERR_FATAL, "R_WorldTemp: too many blocks");
    void *block = re_services.Hunk_AllocateTempMemory(bytes > 0 ? (int)bytes : 1);
    r_load.temps[r_load.numTemps++] = block;
    return block;
}

void R_WorldFreeTemp(void *block)
{
    // Blocks are freed in the reverse order of their allocation; a block freed early is dropped
    // from the list so the end of the load does not free it again.
    for (int i = r_load.numTemps - 1; i >= 0; i--)
        if (r_load.temps[i] == block)
        {
            re_services.Hunk_FreeTempMemory(block);
            // Closing the gap keeps the remaining blocks in allocation order, which the reverse
            // loop in R_WorldEndLoad depends on.
            memmove(&r_load.temps[i], &r_load.temps[i + 1],
                    sizeof(void *) * (size_t)(r_load.numTemps - 1 - i));
            r_load.numTemps--;
            return;
        }
}

static void R_LoadWorldFile(const char *name);

void RE_LoadWorldMap(const char *name)
{
    if (r_worldGlobals.worldMapLoaded)
        re_services.Error(REF_ERR_DROP, "ERROR: attempted to redundantly load world map\n");
    // A default direction, set before any shader of the map is looked up.
    float sun[3] = {0.45f, 0.3f, 0.9f};
    Vec3NormalizeInPlace(sun);
    Vec3Copy(sun, r_sun.direction);
    // Set before the file is read, so it also stays set when the load ends in a drop error.
    // R_ClearWorld resets it.
    r_worldGlobals.worldMapLoaded = 1;
    R_LoadWorldFile(name);
    // The map's file is freed by now: the bake needs the room of 768 small frames.
    R_BakeCubemapProbes();
}

// Reads the map's lumps into the world; the file and the load's temporary blocks are freed on
// the way out, however the load ends.
static void R_LoadWorldFile(const char *name)
{
    world_load_scope_t scope;
    void *buffer = nullptr;
    int length = re_services.FS_ReadFile(name, &buffer);
    if (!buffer)
        re_services.Error(REF_ERR_DROP, "RE_LoadWorldMap: %s not found", name);
    r_load.file = buffer;
    r_load.base = (const uint8_t *)buffer;

    // World data starts from zero, and the loaders count on that for fields they leave alone. The
    // external visibility pointer is kept in r_worldGlobals, so this does not lose it.
    r_world = nullptr;
    memset(&r_worldData, 0, sizeof(r_worldData));
    r_static = {};
    // The name is stored before the first check, because R_WorldBadMap prints it.
    K_strncpyz(r_worldData.name, name, sizeof(r_worldData.name));
    K_strncpyz(r_worldData.baseName, Com_FileNamePart(r_worldData.name), sizeof(r_worldData.baseName));
    Com_DropExtension(r_worldData.baseName, r_worldData.baseName, sizeof(r_worldData.baseName));
    // Default cells are 64 x 64 x 128; the entity key "gridsize" can replace them before the light
    // grid is built.
    for (int i = 0; i < 2; i++)
        r_worldData.lightGridSize[i] = 64;
    r_worldData.lightGridSize[2] = 128;

    // The version is the int at offset 4, so eight bytes are the least that can be read here.
    // BSP_ReadHeader then deals with the rest of the header.
    if (length < 8)
        R_WorldBadMap("file of %i bytes is too short", length);
    int version = BSP_GetInt(r_load.base + 4);
    if (version != BSP_ENGINE_VERSION)
        re_services.Error(REF_ERR_DROP, "RE_LoadWorldMap: %s has wrong version number (%i should be %i)",
                          name, version, BSP_ENGINE_VERSION);
    char why[256];
    R_WorldCheck(
        BSP_ReadHeader(r_load.base, (size_t)length, BSP_XBSP_LUMPS, &r_load.header, why, sizeof(why)), why);

    R_LoadShaderRecords();
    R_ProbeRadCompanion(name);
    R_PackLightmapAtlas(R_WorldLump(LUMP_LIGHTMAPS), r_load.header.lumps[LUMP_LIGHTMAPS].length);
    R_PackRadAtlases(name, R_WorldLump(LUMP_LIGHTMAPS), r_load.header.lumps[LUMP_LIGHTMAPS].length);
    R_LoadPlanes();
    R_LoadFogs();
    bool batches = R_StaticBuffersWanted();
    bool decals = r_cvars.decals && r_cvars.decals->integer;
    int64_t vertexes = 0, indexes = 0, decalIndexes = 0;
    // The room is counted over the surface lump beforehand, because the surface loaders append to
    // arrays whose size is fixed when they are begun.
    if (batches || decals)
        R_CountStaticRoom(&vertexes, &indexes, &decalIndexes);
    if (batches)
        R_BeginStaticArrays(vertexes, indexes);
    if (decals)
    {
        // Decal triangles come from planar and triangle surfaces, whose index runs may share the
        // lump: their own counts, not the lump's, bound how many there can be.
        int64_t mapTriangles = decalIndexes / 3;
        int limit = r_cvars.maxstaticverts->integer;
        R_BeginDecalStaging(mapTriangles < limit ? (int)mapTriangles : limit);
    }
    R_LoadWorldSurfaces();
    R_LoadMarkSurfaces();
    R_LoadNodesAndLeafs();
    // Linking waits until here because the triangles are gathered while the surfaces load and the
    // leaves' decal lists are set up by the node loader.
    if (decals)
    {
        R_LinkDecalTriangles();
        R_EndDecalStaging();
    }
    R_LoadBrushModels();
    R_LoadVisibility();
    R_LoadEntities();
    R_LoadLightGrid();
    if (batches)
    {
        // Merging comes first, so that tangents and buffers are made from the final batches. The
        // arrays are ended last, once the buffers have been created from them.
        R_MergeStaticBatches();
        R_ComputeStaticTangents();
        R_CreateStaticBuffers();
        R_EndStaticArrays();
    }

    r_world = &r_worldData;
    // The atlases were bound while they uploaded: every unit is bound afresh from here.
    for (int32_t &texture : gl_state.currentTextures)
        texture = 0;
}

// Only the pointer is stored. It has to be set before the map loads, as R_LoadVisibility looks at
// it just once, and R_ClearWorld forgets it again.
void RE_SetExternalVisData(const uint8_t *vis)
{
    r_worldGlobals.externalVis = vis;
}

void R_ClearWorld()
{
    r_world = nullptr;
    memset(&r_worldData, 0, sizeof(r_worldData));
    // This also drops the loaded flag and the external visibility pointer. The atlas settings are
    // then put back to non-zero defaults, as tilesPerRow is a divisor in the lightmap coordinates.
    r_worldGlobals = {};
    r_worldGlobals.atlasSize = 2048;
    r_worldGlobals.tilesPerRow = 16;
    r_worldLightmap = nullptr;
    r_worldLightmapCount = 0;
    r_static = {};
}

// Hands out the entity text one token per call and keeps its place in r_worldData between calls.
// At the end it returns false and goes back to the start, so the text can be read again.
bool R_NextEntityToken(char *buffer, int size)
{
    if (!r_worldData.entityString)
    {
        if (size > 0)
            buffer[0] = 0;
        return false;
    }
    // The token reader nulls the parse point when the text runs out, so null is taken to mean the
    // start.
    if (!r_worldData.entityParsePoint)
        r_worldData.entityParsePoint = r_worldData.entityString;
    const char *token = Com_ReadTokenAnyLine(&r_worldData.entityParsePoint);
    K_strncpyz(buffer, token, size);
    if (!token[0])
    {
        r_worldData.entityParsePoint = r_worldData.entityString;
        return false;
    }
    if (!r_worldData.entityParsePoint)
        r_worldData.entityParsePoint = r_worldData.entityString;
    return true;
}

bool R_FindEntityKeyByClass(const char *className, const char *key, char *value, int valueSize, int n)
{
    if (!r_worldData.entityString)
        return false;
    // The search has its own cursor and starts from the beginning each time, so it does not
    // disturb the place R_NextEntityToken has reached.
    const char *cursor = r_worldData.entityString;
    int depth = 0, matches = 0, found = -1;
    size_t classLength = strlen(className), keyLength = strlen(key);
    for (;;)
    {
        // Outside the braces the count starts over, so the class of one entity cannot pair up with
        // the key of another.
        if (depth == 0)
            matches = 0;
        const char *token = Com_ReadTokenAnyLine(&cursor);
        if (!cursor || !token[0])
            break;
        if (!strcmp(token, "{") || !strcmp(token, "}"))
        {
            depth += token[0] == '{' ? 1 : -1;
            continue;
        }
        char pairKey[1024], pairValue[1024];
        K_strncpyz(pairKey, token, sizeof(pairKey));
        token = Com_ReadTokenAnyLine(&cursor);
        if (!cursor || !token[0])
            break;
        K_strncpyz(pairValue, token, sizeof(pairValue));
        // Prefix comparisons with case: an entity counts once its class and key are both seen.
        if (!strncmp(pairKey, "classname", 9) && !strncmp(pairValue, className, classLength))
            matches++;
        if (!strncmp(pairKey, key, keyLength))
        {
            matches++;
            // Copied as soon as the key is seen, since the class may come later in the same
            // entity. After a false return, value may therefore hold text from an entity of
            // another class.
            K_strncpyz(value, pairValue, valueSize);
        }
        if (matches == 2 && ++found == n)
            return true;
    }
    return found == n;
}
