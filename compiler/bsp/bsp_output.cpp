// BSP output: shaders, planes, brushes, models, the node and leaf tree, switched light styles and the
// compiled map file.
#include "compiler/bsp/bsp_output.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "compiler/bsp/brushes.h"
#include "compiler/bsp/bsp_main.h"
#include "compiler/bsp/map_patches.h"
#include "compiler/bsp/map_reader.h"
#include "compiler/bsp/planes.h"
#include "compiler/bsp/portals.h"
#include "compiler/bsp/surface_emit.h"
#include "compiler/core/bsp_file.h"
#include "compiler/core/common_lib.h"
#include "compiler/core/entities.h"
#include "compiler/core/output.h"
#include "compiler/core/shaders.h"
#include "compiler/core/surface_extra.h"

// Turns brushes, tree nodes and entities into compiled map records, kept in global arrays with
// running counts, and writes the map file. BeginCompiledMap prepares the counts; each model is
// then opened by BeginBSPModel and closed by EndModel, which writes its tree, and EndCompiledMap
// adds the planes and saves everything. Records refer to each other by index, so brushes must be
// emitted before the leaves that list them. FreeBSPTree releases a tree after its nodes have been
// written.
int numStrippedLights;

static int currentModel = -1; // model being built, -1 between models

int CurrentBSPModel()
{
    return currentModel;
}

// Must run before the first model is opened, because models, nodes and leaves are numbered from
// the counts set here. The first leaf written gets number 1.
void BeginCompiledMap()
{
    numBSPModels = 0;
    numBSPNodes = 0;
    numBSPBrushSides = 0;
    numBSPLeafSurfaces = 0;
    numBSPLeafBrushes = 0;
    numBSPLeafs = 1; // leaf 0 is reserved
    memset(&bspLeafs[0], 0, sizeof(bspLeafs[0]));
    // every quad shares this run
    static const int quad[6] = {0, 1, 2, 0, 2, 3};
    // The two triangles of a quad stay at the start of the index array, and the count of 6 makes
    // later runs follow them.
    memcpy(bspDrawIndexes, quad, sizeof(quad));
    numBSPDrawIndexes = 6;
    ResetIndexRuns();
    currentModel = -1;
}

// Looks for a record with the same name, ignoring case, and the same flags where flags are given,
// and adds one if none fits. One shader name can therefore own several records that differ only in
// their flags.
int FindOrAddBSPShader(const char *name, const int *contentFlags, const int *surfaceFlags)
{
    if (!name)
        name = "noshader";
    for (int i = 0; i < numBSPShaders; i++)
    {
        const bsp_shader_t *s = &bspShaders[i];
        if (surfaceFlags && s->surfaceFlags != *surfaceFlags)
            continue;
        if (contentFlags && s->contentFlags != *contentFlags)
            continue;
        if (!StrCaseCompare(s->name, name))
            return i;
    }

    // a cut name would make a different shader of it, so a name that does not fit is refused
    if (strlen(name) >= sizeof(bspShaders[0].name))
        FatalError("Shader name too long for the compiled map: %s", name);
    shader_info_t *si = ShaderInfoForName(name);
    if (numBSPShaders >= MAX_MAP_SHADERS)
        FatalError("MAX_MAP_SHADERS");
    int index = numBSPShaders++;
    bsp_shader_t *s = &bspShaders[index];
    memset(s, 0, sizeof(*s));
    snprintf(s->name, sizeof(s->name), "%s", name);
    // Flags the caller left open come from the shader's own definition.
    s->surfaceFlags = surfaceFlags ? *surfaceFlags : si->surfaceFlags;
    s->contentFlags = contentFlags ? *contentFlags : si->contentFlags;

    if (si->damageShader && si->damageShader[0])
    {
        LevelPrintf(PRINT_VERBOSE, "Shader %s has damage shader %s\n", si->shader, si->damageShader);
        // The damage shader gets a record as well. This record is already in the table, so shaders
        // that name each other as damage shaders end the recursion at the lookup. The index was
        // saved earlier because the nested call may add records.
        FindOrAddBSPShader(si->damageShader, nullptr, nullptr);
    }
    return index;
}

// Copies the whole plane table in order, since sides and nodes store map plane numbers directly.
// It runs at the end, when no more planes are being added.
static void EmitBSPPlanes()
{
    for (int i = 0; i < nummapplanes; i++)
    {
        if (numBSPPlanes >= MAX_MAP_PLANES)
            FatalError("MAX_MAP_PLANES");
        bsp_plane_t *out = &bspPlanes[numBSPPlanes++];
        Vec3Copy(mapplanes[i].normal, out->normal);
        out->dist = mapplanes[i].dist;
    }
    LevelPrintf(PRINT_VERBOSE, "%9d BSP planes\n", numBSPPlanes);
}

// Shader record of a shader info with its own flags; "noshader" without flags when there is none.
static int ShaderRecordOf(const shader_info_t *si, int contentFlags, int surfaceFlags)
{
    if (!si)
        return FindOrAddBSPShader("noshader", nullptr, nullptr);
    return FindOrAddBSPShader(si->shader, &contentFlags, &surfaceFlags);
}

void EmitBSPBrushes(map_brush_t *brushes, int *firstBrush, int *numBrushes)
{
    if (firstBrush)
        *firstBrush = numBSPBrushes;
    if (numBrushes)
        *numBrushes = 0;
    for (map_brush_t *b = brushes; b; b = b->next)
    {
        if (numBSPBrushes >= MAX_MAP_BRUSHES)
            FatalError("MAX_MAP_BRUSHES (%d)", numBSPBrushes);
        // EmitBSPLeaf reads this number later, through the original pointer of the pieces in the
        // tree.
        b->outputNum = numBSPBrushes;
        bsp_brush_t *db = &bspBrushes[numBSPBrushes++];
        db->firstSide = numBSPBrushSides;
        db->numSides = 0;
        const shader_info_t *cs = b->contentShader;
        db->shaderNum = ShaderRecordOf(cs, cs ? cs->contentFlags : 0, cs ? cs->surfaceFlags : 0);
        for (int j = 0; j < b->numsides; j++)
        {
            brush_side_t *side = &b->sides[j];
            if (numBSPBrushSides >= MAX_MAP_BRUSHSIDES)
                FatalError("MAX_MAP_BRUSHSIDES ");
            side->outputNum = numBSPBrushSides;
            bsp_brush_side_t *cp = &bspBrushSides[numBSPBrushSides++];
            db->numSides++;
            cp->planeNum = side->planenum;
            // Stays -1 unless FixBrushSides ties the side to a surface.
            cp->surfaceNum = -1;
            // The side's own flags are used rather than the shader's, so two sides with one shader
            // but different content flags point at different records.
            cp->shaderNum = ShaderRecordOf(side->shaderInfo, side->contentFlags, side->surfaceFlags);
        }
        if (numBrushes)
            (*numBrushes)++;
    }
}

// Opens the next model slot and works out its bounds from the entity's brushes and patches. The
// model count only goes up in EndModel, so the two calls must come in pairs.
void BeginBSPModel(map_entity_t *entity)
{
    if (numBSPModels >= MAX_MAP_MODELS)
        FatalError("MAX_MAP_MODELS");
    bsp_model_t *mod = &bspModels[numBSPModels];
    memset(mod, 0, sizeof(*mod));

    vec3_t mins, maxs, lgMins, lgMaxs;
    BoundsReset(mins, maxs);
    BoundsReset(lgMins, lgMaxs);
    for (const map_brush_t *b = entity->brushes; b; b = b->next)
    {
        if (!b->numsides)
            continue;
        BoundsInclude(b->mins, mins, maxs);
        BoundsInclude(b->maxs, mins, maxs);
        // Brushes with the light grid flag are gathered a second time into bounds of their own.
        if (b->compileFlags & C_LIGHTGRID)
        {
            BoundsInclude(b->mins, lgMins, lgMaxs);
            BoundsInclude(b->maxs, lgMins, lgMaxs);
        }
    }
    // Patches widen the model's bounds by all their mesh points but have no part in the light grid
    // bounds.
    for (const map_patch_t *p = entity->patches; p; p = p->next)
        for (int i = 0; i < p->mesh.width * p->mesh.height; i++)
            BoundsInclude(p->mesh.verts[i].xyz, mins, maxs);

    // The minimum drops below BOUNDS_EMPTY only once a light grid brush has been included, and one
    // axis is enough to tell. If there is one, its bounds replace the full bounds in the model
    // record.
    bool lightgrid = lgMins[0] < BOUNDS_EMPTY;
    Vec3Copy(lightgrid ? lgMins : mins, mod->mins);
    Vec3Copy(lightgrid ? lgMaxs : maxs, mod->maxs);
    LevelPrintf(PRINT_VERBOSE, "BSP bounds: { %f %f %f } { %f %f %f }\n", mins[0], mins[1], mins[2], maxs[0],
                maxs[1], maxs[2]);
    LevelPrintf(PRINT_VERBOSE, "Lightgrid bounds: { %f %f %f } { %f %f %f }\n", lgMins[0], lgMins[1],
                lgMins[2], lgMaxs[0], lgMaxs[1], lgMaxs[2]);

    // Remembers where the model's surfaces start, so that EndModel can get their number by
    // subtraction.
    mod->firstSurface = numBSPDrawSurfaces;
    mod->firstBrush = numBSPBrushes;
    currentModel = numBSPModels;
}

// The casts cut toward zero: -8.5 becomes -8 and 8.5 becomes 8.
static void IntegerBounds(const vec3_t mins, const vec3_t maxs, int32_t outMins[3], int32_t outMaxs[3])
{
    for (int i = 0; i < 3; i++)
    {
        outMins[i] = static_cast<int32_t>(mins[i]);
        outMaxs[i] = static_cast<int32_t>(maxs[i]);
    }
}

// Appends one leaf and its runs of brush and surface numbers. Each run is a start index plus a
// count, so nothing else may add to those arrays while a leaf is being written.
static void EmitBSPLeaf(tree_node_t *leaf)
{
    if (numBSPLeafs >= MAX_MAP_LEAFS)
        FatalError("MAX_MAP_LEAFS");
    bsp_leaf_t *out = &bspLeafs[numBSPLeafs++];
    memset(out, 0, sizeof(*out));
    out->cluster = leaf->cluster;
    out->area = leaf->area;
    IntegerBounds(leaf->mins, leaf->maxs, out->mins, out->maxs);

    out->firstLeafBrush = numBSPLeafBrushes;
    for (const map_brush_t *b = leaf->brushlist; b; b = b->next)
    {
        if (numBSPLeafBrushes >= MAX_MAP_LEAFBRUSHES)
            FatalError("MAX_MAP_LEAFBRUSHES");
        // pieces in the tree carry the number of the brush they were cut from
        const map_brush_t *whole = b->original ? b->original : b;
        bspLeafBrushes[numBSPLeafBrushes++] = whole->outputNum;
    }
    out->numLeafBrushes = numBSPLeafBrushes - out->firstLeafBrush;

    out->firstLeafSurface = numBSPLeafSurfaces;
    // An opaque leaf lists no surfaces; its count stays 0 from the memset.
    if (leaf->opaque)
        return;
    for (const surface_ref_t *r = leaf->drawSurfReferences; r; r = r->next)
    {
        if (numBSPLeafSurfaces >= MAX_MAP_LEAFFACES)
            FatalError("MAX_MAP_LEAFFACES");
        bspLeafSurfaces[numBSPLeafSurfaces++] = r->outputNum;
    }
    out->numLeafSurfaces = numBSPLeafSurfaces - out->firstLeafSurface;
}

// Writes the tree in preorder: a node takes its number before its children do. Leaves are referred
// to by negative numbers, leaf n as -(n + 1), which keeps them apart from node 0.
int WriteDrawNodes_r(tree_node_t *node)
{
    if (node->planenum == -1)
    {
        EmitBSPLeaf(node);
        // The count has already moved past the new leaf, so leaf 1 gives -2, the same code that a
        // parent would store.
        return -numBSPLeafs;
    }
    if (numBSPNodes >= MAX_MAP_NODES)
        FatalError("MAX_MAP_NODES");
    int index = numBSPNodes++;
    bsp_node_t *out = &bspNodes[index];
    IntegerBounds(node->mins, node->maxs, out->mins, out->maxs);
    // Planes n and n ^ 1 face opposite ways, and a node must use the even one, or its front and
    // back children would be swapped.
    if (node->planenum & 1)
        FatalError("WriteDrawNodes_r: odd planenum");
    out->planeNum = node->planenum;
    for (int i = 0; i < 2; i++)
    {
        tree_node_t *child = node->children[i];
        if (child->planenum == -1)
        {
            // Stored before the leaf is written, while numBSPLeafs is still that leaf's index.
            // With a count of 5 the leaf becomes number 5 and the link is -6.
            bspNodes[index].children[i] = -(numBSPLeafs + 1);
            EmitBSPLeaf(child);
        }
        else
        {
            // The recursive call takes exactly this number as its first step, so the link can be
            // stored ahead of it.
            bspNodes[index].children[i] = numBSPNodes;
            WriteDrawNodes_r(child);
        }
    }
    return index;
}

void EndModel(map_entity_t *entity, tree_node_t *headnode)
{
    LevelPrintf(PRINT_VERBOSE, "--- EndModel ---\n");
    bsp_model_t *mod = &bspModels[numBSPModels];
    WriteDrawNodes_r(headnode);
    mod->numSurfaces = numBSPDrawSurfaces - mod->firstSurface;
    // The entity's own brush range replaces the start that BeginBSPModel noted.
    mod->firstBrush = entity->firstBrush;
    mod->numBrushes = entity->numBrushes;
    numBSPModels++;
    currentModel = -1;
}

// The entity an instance without geometry of its own reuses: the last one whose "_clonename" is the
// first non-empty of its "_ins", "_instance", "_clone", among those that have geometry.
static const map_entity_t *InstanceSource(const map_entity_t *e)
{
    const char *name = EntityInstanceName(e);
    if (!name[0])
        return nullptr;
    // The loop does not stop at a match, so a later entity with the same name overrides an earlier
    // one.
    const map_entity_t *clone = nullptr;
    for (int j = 0; j < numEntities; j++)
    {
        const map_entity_t *other = &entities[j];
        if (other != e && EntityHasGeometry(other) && !strcmp(EntityKeyValue(other, "_clonename"), name))
            clone = other;
    }
    return clone;
}

// Numbers start at 1 because model 0 is the world. If entities 1 and 3 have geometry and 2 does
// not, they get "*1" and "*2". The models must be compiled in this same entity order for the keys
// to match.
void NumberBrushModels()
{
    int counter = 1;
    for (int i = 1; i < numEntities; i++)
    {
        map_entity_t *e = &entities[i];
        if (!EntityHasGeometry(e))
            continue;
        char value[32];
        snprintf(value, sizeof(value), "*%i", counter++);
        SetEntityKey(e, "model", value);
    }
    // instances compile no geometry: their numbers come from the models their sources became
    for (int i = 1; i < numEntities; i++)
    {
        map_entity_t *e = &entities[i];
        if (EntityHasGeometry(e))
            continue;
        const map_entity_t *clone = InstanceSource(e);
        // Runs as a second pass because a source may come after its instance in the list. A source
        // that is the world is passed over, as the first pass gives it no number.
        if (clone && clone != &entities[0])
            SetEntityKey(e, "model", EntityKeyValue(clone, "model"));
    }
}

// Gives targeted lights a switchable style of their own and drops the keys of untargeted ones
// unless the world sets "_keepLights" to 1. It has to run before EndCompiledMap builds the entity
// text.
void AssignSwitchedLightStyles()
{
    struct switched_t
    {
        int style;
        char name[MAX_VALUE];
    };
    static switched_t table[MAX_SWITCHED_LIGHTS];
    int numSwitched = 0;

    bool keep = EntityKeyValue(&entities[0], "_keepLights")[0] == '1';
    numStrippedLights = 0;
    for (int i = 1; i < numEntities; i++)
    {
        map_entity_t *e = &entities[i];
        // Only the first five letters are compared, without case, so every class name that starts
        // with "light" is handled.
        if (StrNCaseCompare(EntityKeyValue(e, "classname"), "light", 5))
            continue;
        const char *target = EntityKeyValue(e, "targetname");
        if (!target[0])
        {
            if (!keep)
            {
                // The entity keeps its place in the array, so the other entities' indexes do not
                // shift.
                ReleaseEntityPairs(e);
                numStrippedLights++;
            }
            continue;
        }
        int style = EntityKeyInt(e, "style");
        if (style < 0 || style > 255)
            FatalError("Invalid lightstyle (%d) on entity %d", style, i);
        int j;
        // Lights share an entry when both target name and original style agree. Two "lamp" lights
        // of style 0 both get 32, while a third "lamp" of style 5 gets 33.
        for (j = 0; j < numSwitched; j++)
            if (table[j].style == style && !strcmp(table[j].name, target))
                break;
        if (j == numSwitched)
        {
            if (numSwitched >= MAX_SWITCHED_LIGHTS)
                FatalError("MAX_SWITCHED_LIGHTS (%d) exceeded, reduce the number of lights with targetnames",
                           MAX_SWITCHED_LIGHTS);
            table[j].style = style;
            snprintf(table[j].name, sizeof(table[j].name), "%s", target);
            numSwitched++;
        }
        char value[32];
        snprintf(value, sizeof(value), "%d", j + SWITCHED_STYLE_BASE);
        SetEntityKey(e, "style", value);
        // The style the mapper chose is saved in a second key because "style" was just
        // overwritten; style 0 is not saved.
        if (style)
        {
            snprintf(value, sizeof(value), "%d", style);
            SetEntityKey(e, "switch_style", value);
        }
    }
    LevelPrintf(PRINT_VERBOSE, "%9d light entities stripped\n", numStrippedLights);
}

void EndCompiledMap()
{
    EmitBSPPlanes();
    numBSPEntities = numEntities;
    BuildEntityText();
    WriteSurfaceExtraFile(source);
    // The extra 8 bytes leave room for the extension and the terminator.
    char path[MAX_OS_PATH + 8];
    snprintf(path, sizeof(path), "%s.bsp", outbase);
    InfoPrintf("Writing %s\n", path);
    WriteBSPFile(path);
}

// A portal hangs on the lists of two nodes, so it is unlinked from both before it is released;
// otherwise the neighbour would keep a dangling pointer. Each turn removes the portal at the head
// of the list until the list is empty.
static void FreeNodePortals_r(tree_node_t *node)
{
    if (node->planenum != -1)
    {
        FreeNodePortals_r(node->children[0]);
        FreeNodePortals_r(node->children[1]);
    }
    while (tree_portal_t *p = node->portals)
    {
        // This is 1 when the node is the portal's second node, so nodes[!side] is the one across
        // from it.
        int side = p->nodes[1] == node;
        RemovePortalFromNode(p, p->nodes[!side]);
        RemovePortalFromNode(p, node);
        ReleasePortal(p);
    }
}

// Children go first, as their pointers are lost with the node. Brush pieces in the leaves are
// released too, so EndModel must have read them before.
static void FreeNode_r(tree_node_t *node)
{
    if (node->planenum != -1)
    {
        FreeNode_r(node->children[0]);
        FreeNode_r(node->children[1]);
    }
    ReleaseBrushList(node->brushlist);
    if (node->volume)
        ReleaseBrush(node->volume);
    FreeSurfaceReferences(node);
    free(node);
}

void FreeBSPTree(bsp_tree_t *tree)
{
    if (!tree)
        return;
    if (tree->headnode)
    {
        // All portals of the tree go before any node does, because a portal's other node may lie
        // in a different branch and must still exist while it is unlinked.
        FreeNodePortals_r(tree->headnode);
        FreeNode_r(tree->headnode);
    }
    // The outside node is part of the tree record, so only its references are released separately.
    FreeSurfaceReferences(&tree->outside_node);
    free(tree);
}
