// The default mode: the order of the whole compile, entity instances, and the world and submodel pipelines
// (declared in bsp_main.h; a file named *_main.cpp would be taken for a program entry).
#include "compiler/bsp/bsp_main.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "compiler/bsp/brushes.h"
#include "compiler/bsp/bsp_steps.h"
#include "compiler/bsp/draw_surfaces.h"
#include "compiler/bsp/map_patches.h"
#include "compiler/bsp/map_reader.h"
#include "compiler/bsp/tree.h"
#include "compiler/core/bsp_file.h"
#include "compiler/core/common_lib.h"
#include "compiler/core/entities.h"
#include "compiler/core/output.h"
#include "compiler/core/shaders.h"

// Runs a map compile from the command line to the written BSP, leaving the geometry work to
// routines called through the bspSteps table. BSP sets the paths, loads shaders and map, settles
// the model numbers and then lets CompileAllModels walk the entities, with mapEntityNum telling
// the model compilers which one is current. Entity 0 goes through the full tree, flood and leak
// handling, while any other entity with geometry gets a tree of one leaf. Both share the surface
// passes and the last step, which frees the tree. Decals must be consumed before models are
// numbered.
int mapEntityNum;
char source[MAX_OS_PATH];
// Absolute map path without its extension; output names are made by adding ".prt", ".lin", ".reg"
// or ".bsp".
char outbase[MAX_OS_PATH];

static void RemoveOutputFile(const char *extension)
{
    // The 8 extra bytes leave room for the dot, a three-letter extension and the terminator even
    // when outbase is full.
    char path[MAX_OS_PATH + 8];
    snprintf(path, sizeof(path), "%s.%s", outbase, extension);
    remove(path);
}

static void DeleteTempSource()
{
    if (tempSource[0])
        remove(tempSource);
}

bool EntityHasGeometry(const map_entity_t *e)
{
    return e->brushes || e->patches;
}

// The first non-empty key wins, in the order "_ins", "_instance", "_clone"; an empty result means
// the entity is no instance.
const char *EntityInstanceName(const map_entity_t *e)
{
    const char *name = EntityKeyValue(e, "_ins");
    if (!name[0])
        name = EntityKeyValue(e, "_instance");
    if (!name[0])
        name = EntityKeyValue(e, "_clone");
    return name;
}

// Works in passes: geometry entities get tentative numbers, instances copy the number of their
// source and drop their own geometry, and what still has geometry is then renumbered in entity
// order. The world, entity 0, is never numbered.
void ResolveEntityInstances()
{
    // tentative numbers, as the instances look them up
    std::vector<int> numbered; // entity indexes given "*n" here, in any order
    int counter = 1;
    for (int i = 1; i < numEntities; i++)
    {
        map_entity_t *e = &entities[i];
        // Only "_clone" holds the number back. An entity with "_ins" or "_instance" gets one here,
        // which is overwritten below if its source is found.
        if (!EntityHasGeometry(e) || EntityKeyValue(e, "_clone")[0])
            continue;
        char model[32];
        snprintf(model, sizeof(model), "*%d", counter++);
        SetEntityKey(e, "model", model);
        numbered.push_back(i);
    }

    for (int i = 1; i < numEntities; i++)
    {
        map_entity_t *e = &entities[i];
        if (!EntityHasGeometry(e))
            continue;
        const char *name = EntityInstanceName(e);
        if (!name[0])
            continue;
        // A copy of the name, because the loop below rewrites keys of e while it still compares
        // against it.
        std::string cloneName = name;
        // The search does not stop at the first hit: if several entities share the "_clonename",
        // the last one with a model decides.
        for (int j = 0; j < numEntities; j++)
        {
            map_entity_t *match = &entities[j];
            if (strcmp(EntityKeyValue(match, "_clonename"), cloneName.c_str()))
                continue;
            const char *model = EntityKeyValue(match, "model");
            if (model[0])
            {
                char value[32];
                snprintf(value, sizeof(value), "*%d", atoi(model + 1));
                SetEntityKey(e, "model", value);
                ReleaseEntityGeometry(e);
                numbered.push_back(i);
            }
            else
                InfoPrintf("WARNING: Cloned entity %s referenced entity without model\n", cloneName.c_str());
        }
    }

    // Final numbers follow the compile order (entities that still have geometry), so "*n" names
    // the n-th compiled submodel even when instances dropped their geometry or a clone kept its own.
    std::vector<int> finalNumber(static_cast<size_t>(counter), 0);
    // Say entities 1, 2 and 3 hold tentative numbers 1, 2 and 3, and 2 is an instance of 1. Entity
    // 2 has no geometry by now, so 1 stays "*1" and 3 becomes "*2", with finalNumber[3] = 2.
    int next = 1;
    for (int i = 1; i < numEntities; i++)
    {
        map_entity_t *e = &entities[i];
        if (!EntityHasGeometry(e))
            continue;
        const char *model = EntityKeyValue(e, "model");
        int old = model[0] == '*' ? atoi(model + 1) : 0;
        // Zero in finalNumber means not mapped yet, so the first geometry entity holding a
        // tentative number fixes its final one.
        if (old > 0 && old < counter && !finalNumber[static_cast<size_t>(old)])
            finalNumber[static_cast<size_t>(old)] = next;
        else
            numbered.push_back(i); // a clone without a source keeps its geometry: number it here
        char value[32];
        snprintf(value, sizeof(value), "*%d", next++);
        SetEntityKey(e, "model", value);
    }
    for (int i : numbered)
    {
        map_entity_t *e = &entities[i];
        if (EntityHasGeometry(e))
            continue; // set above
        const char *model = EntityKeyValue(e, "model");
        int old = model[0] == '*' ? atoi(model + 1) : 0;
        if (old > 0 && old < counter && finalNumber[static_cast<size_t>(old)])
        {
            char value[32];
            snprintf(value, sizeof(value), "*%d", finalNumber[static_cast<size_t>(old)]);
            SetEntityKey(e, "model", value);
        }
    }
}

// The block size from the first non-empty world key; one number sets all three, two keep the third.
static void ReadBlockSize(const map_entity_t *world)
{
    const char *keys[] = {"_blocksize", "blocksize", "chopsize"};
    for (const char *key : keys)
    {
        const char *v = EntityKeyValue(world, key);
        if (!v[0])
            continue;
        int read[3];
        int n = sscanf(v, "%d %d %d", &read[0], &read[1], &read[2]);
        // With no leading number n is 0, and with only blanks it is -1; the block size then keeps
        // its earlier values.
        for (int i = 0; i < n && i < 3; i++)
            blockSize[i] = read[i];
        if (n == 1)
            blockSize[1] = blockSize[2] = read[0];
        // The search ends at the first non-empty key, even if no number could be read from it.
        break;
    }
    InfoPrintf("block size = { %d %d %d }\n", blockSize[0], blockSize[1], blockSize[2]);
}

static void FreeTree(bsp_tree_t *tree)
{
    bspSteps.freeBSPTree(tree);
}

// The world calls this twice, first with the structural faces and then with the visible ones. The
// caller owns the tree and must free it.
static bsp_tree_t *BuildTree(map_entity_t *e, split_face_t *faces)
{
    bsp_tree_t *tree = FaceBSP(faces);
    bspSteps.makeTreePortals(tree);
    FilterStructuralBrushesIntoTree(e, tree);
    return tree;
}

// Subdivision, T-junctions, classification, decals and meta triangles of the model's surfaces.
static void ProcessModelSurfaces(map_entity_t *e, bsp_tree_t *tree)
{
    if (!noSubdivide)
        bspSteps.subdivideFaceSurfaces(e, tree);
    // This can push a face past the point limit of a winding, which the decal step handles by
    // cutting the face into a fan.
    if (!noTJunc)
        bspSteps.fixTJunctions(e);
    bspSteps.classifyEntitySurfaces(e);
    bspSteps.makeEntityDecals(e);
    bspSteps.makeEntityMetaTriangles(e);
    bspSteps.smoothMetaTriangles();
    bspSteps.mergeMetaTriangles();
}

// Puts the surfaces into the leaves, ends the model and frees its tree.
static void FinishModel(map_entity_t *e, bsp_tree_t *tree)
{
    bspSteps.filterDrawsurfsIntoTree(e, tree);
    bspSteps.fixBrushSides(e);
    bspSteps.endModel(e, tree->headnode);
    // Freed last, since the steps above still read the tree and its head node.
    FreeTree(tree);
}

static void HandleLeak(bsp_tree_t *tree)
{
    LevelPrintf(PRINT_CONSOLE, "**********************\n");
    LevelPrintf(PRINT_CONSOLE, "******* leaked *******\n");
    LevelPrintf(PRINT_CONSOLE, "**********************\n");
    xmlNodePtr polyline = bspSteps.leakFile(tree);
    xmlNodePtr node = xmlNewNode(nullptr, BAD_CAST "message");
    xmlNodeAddContent(node, BAD_CAST "MAP LEAKED\n");
    // xmlAddChild hands the polyline over to the message node, so it is not freed separately here.
    if (polyline)
        xmlAddChild(node, polyline);
    xmlSetProp(node, BAD_CAST "level", BAD_CAST "3");
    SendFeedbackNode(node);
    if (leakTest)
    {
        // A leak fails the leak test: the status tells build scripts that the map is open.
        InfoPrintf("--- MAP LEAKED, ABORTING LEAKTEST ---\n");
        DeleteTempSource();
        DisconnectEditor();
        fflush(stdout);
        // Exits before endCompiledMap, so that step writes no BSP file. Without leakTest the
        // function returns and the compile goes on with the open map.
        exit(LEAKTEST_EXIT_CODE);
    }
}

static void CompileWorldModel()
{
    map_entity_t *e = &entities[mapEntityNum];
    ReadBlockSize(e);
    const char *ignore = EntityKeyValue(e, "_ignoreleaks");
    if (!ignore[0])
        ignore = EntityKeyValue(e, "ignoreleaks");
    bool ignoreLeaks = ignore[0] == '1';

    bspSteps.beginBSPModel(e);
    e->firstDrawSurf = 0;
    bspSteps.resetMetaTriangles();
    bspSteps.patchMapDrawSurfs(e);
    bspSteps.addTriangleModels(e);

    bsp_tree_t *tree = BuildTree(e, CollectStructuralFaces(e->brushes));

    // The flood stands left of the && so that it runs even when leaks are ignored; an ignored leak
    // then takes the closed-map path below.
    bool leaked = !bspSteps.floodEntities(tree) && !ignoreLeaks;

    if (leaked)
    {
        HandleLeak(tree);
        bspSteps.clipSidesIntoTree(e, tree);
    }
    else
    {
        bspSteps.fillOutside(tree->headnode);
        bspSteps.clipSidesIntoTree(e, tree);
        // rebuild from the visible hulls that the clipping left
        split_face_t *faces = CollectVisibleFaces(e->brushes);
        FreeTree(tree);
        tree = BuildTree(e, faces);
        // The first flood worked on the tree that was just freed, so a map with a sky box needs
        // the new tree flooded too.
        if (bspSteps.floodFoundSkybox())
            bspSteps.floodEntities(tree);
    }

    bspSteps.numberClusters(tree);
    // A leaked map gets no portal file, and BSP has already removed the one from an earlier run.
    if (!leaked)
        bspSteps.writePortalFile(tree);
    bspSteps.floodAreas(tree);

    bspSteps.addEntitySurfaceModels(e);
    bspSteps.emitBSPBrushes(e->brushes, &e->firstBrush, &e->numBrushes);
    FilterDetailBrushesIntoTree(e, tree);

    if (!noFog)
        bspSteps.fogDrawSurfs(e);
    ProcessModelSurfaces(e, tree);

    // Surfaces added from here on come after ProcessModelSurfaces, so they miss its passes, but
    // FinishModel still filters the tree's surfaces afterwards.
    if (debugPortals)
        bspSteps.makeDebugPortalSurfs(tree);

    const char *fogHull = EntityKeyValue(e, "_foghull");
    if (fogHull[0])
    {
        char shader[MAX_OS_PATH];
        // A "_foghull" of "sky/dusk" becomes "textures/sky/dusk".
        snprintf(shader, sizeof(shader), "textures/%s", fogHull);
        bspSteps.makeFogHullSurfs(e, tree, static_cast<const char *>(shader));
    }

    for (int i = 0; emitFlares && i < numEntities; i++)
    {
        const map_entity_t *light = &entities[i];
        if (strcmp(EntityKeyValue(light, "classname"), "light"))
            continue;
        const char *flareShader = EntityKeyValue(light, "_flareshader");
        if (!flareShader[0])
            continue;
        vec3_t origin, normal = {0, 0, -1}, color = {255, 255, 255};
        EntityKeyVector(light, "origin", origin);
        // "_style" outranks "style", and a value of 0 counts as not set.
        int style = EntityKeyInt(light, "_style");
        if (!style)
            style = EntityKeyInt(light, "style");
        // The flare is filed under the world, not the light entity, with a white colour and a
        // normal pointing straight down.
        bspSteps.makeFlareSurface(mapEntityNum, static_cast<const vec_t *>(origin),
                                  static_cast<const vec_t *>(normal), static_cast<const vec_t *>(color),
                                  flareShader, style);
    }

    FinishModel(e, tree);
}

static void CompileSubModel()
{
    map_entity_t *e = &entities[mapEntityNum];
    bspSteps.beginBSPModel(e);
    // Taken before this model adds surfaces, so it marks where its range starts; MakeEntityDecals
    // begins its walk there.
    e->firstDrawSurf = numMapDrawSurfs;
    bspSteps.resetMetaTriangles();
    bspSteps.patchMapDrawSurfs(e);

    // A submodel is not split: planenum -1 marks the head node as a leaf, and the whole model
    // falls into it.
    tree_node_t *leaf = NewNode();
    leaf->planenum = -1;
    bsp_tree_t *tree = NewTree();
    tree->headnode = leaf;

    bspSteps.clipSidesIntoTree(e, tree);
    bspSteps.addTriangleModels(e);
    bspSteps.addEntitySurfaceModels(e);
    bspSteps.emitBSPBrushes(e->brushes, &e->firstBrush, &e->numBrushes);

    for (const map_brush_t *b = e->brushes; b; b = b->next)
    {
        // Duplicated because a brush has a single next link: putting the original on the leaf's
        // list would break the chain this loop is walking.
        map_brush_t *copy = DuplicateBrush(b);
        copy->next = leaf->brushlist;
        leaf->brushlist = copy;
    }

    ProcessModelSurfaces(e, tree);
    FinishModel(e, tree); // the head node is the one leaf
}

static void CompileAllModels()
{
    int oldVerbose = verbose;
    bspSteps.beginCompiledMap();
    bspSteps.createMapFogs();
    for (mapEntityNum = 0; mapEntityNum < numEntities; mapEntityNum++)
    {
        // Instances that gave up their geometry are passed over here, so they use up no model.
        if (!EntityHasGeometry(&entities[mapEntityNum]))
            continue;
        LevelPrintf(PRINT_VERBOSE, "############### model %i ###############\n", numBSPModels);
        if (mapEntityNum == 0)
            CompileWorldModel();
        else
            CompileSubModel();
        // The user's level holds through the first compiled model only; later ones print in detail
        // only with verboseEntities, and the old level returns after the loop.
        verbose = verboseEntities ? 1 : 0;
    }
    verbose = oldVerbose;
    bspSteps.emitFogs();
}

// Rewrites only the entity lump of "%s.bsp".
static void OnlyEnts()
{
    InfoPrintf("--- OnlyEnts ---\n");
    char path[MAX_OS_PATH + 8];
    snprintf(path, sizeof(path), "%s.bsp", outbase);
    LoadBSPFile(path);
    // Restarts the entity count, so the map's entities are stored from index 0 and replace
    // whatever was counted before.
    numEntities = 0;
    LoadShaderScripts();
    LoadMapFile(source, false);
    bspSteps.numberBrushModels();
    bspSteps.assignSwitchedLightStyles();
    numBSPEntities = numEntities;
    BuildEntityText();
    WriteBSPFile(path);
}

int BSP(int argc, char **argv)
{
    InfoPrintf("--- BSP ---\n");
    AllocBSPDrawSurfaceArray();
    bspSteps.allocMapDrawSurfaces();

    ResetBSPSettings();
    // The map name must be the last argument, with the options ending right before it.
    if (ParseBSPOptions(argc, argv) != argc - 1)
        FatalError("usage: kr3map [options] mapfile");

    snprintf(outbase, sizeof(outbase), "%s", MakeAbsolutePath(argv[argc - 1]));
    RemoveExtension(outbase);
    bspSteps.setDefaultSurfaceSampleSize(defaultSampleSize);
    // Stale files must go now: a leaked map, for one, writes no new portal file to replace the
    // old.
    RemoveOutputFile("prt");
    RemoveOutputFile("lin");

    snprintf(source, sizeof(source), "%s", MakeAbsolutePath(argv[argc - 1]));
    size_t length = strlen(source);
    // The length test keeps the comparison from starting before the string. A ".reg" file given as
    // input is the source itself, so it must not be deleted.
    if (length < 4 || strcmp(source + length - 4, ".reg"))
    {
        RemoveOutputFile("reg");
        AppendExtensionIfNone(source, ".map");
    }

    if (onlyEnts)
    {
        OnlyEnts();
        return 0;
    }

    LoadShaderScripts();
    LoadMapFile(tempSource[0] ? tempSource : source, false);
    // Must precede the numbering: it takes the patches off decal entities with a valid target, so
    // they do not become submodels.
    bspSteps.processDecals();
    ResolveEntityInstances();
    CompileAllModels();

    // numbers follow the models as compiled, instances take their source's
    bspSteps.numberBrushModels();
    bspSteps.assignSwitchedLightStyles();
    bspSteps.endCompiledMap();
    DeleteTempSource();
    return 0;
}
