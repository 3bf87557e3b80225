// Test fixture for whole compiles: the step tables put back, state resets and in-process runs of the BSP
// stage.
#include "tests/compiler/bsp/compile_fixture.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <gtest/gtest.h>

#include "compiler/bsp/brushes.h"
#include "compiler/bsp/bsp_main.h"
#include "compiler/bsp/bsp_output.h"
#include "compiler/bsp/map_reader.h"
#include "compiler/bsp/portals.h"
#include "compiler/bsp/tree.h"
#include "compiler/bsp/bsp_steps.h"
#include "compiler/bsp/draw_surfaces.h"
#include "compiler/bsp/planes.h"
#include "compiler/bsp/surface_emit.h"
#include "compiler/core/bsp_file.h"
#include "compiler/core/common_lib.h"
#include "compiler/core/entities.h"
#include "compiler/core/shaders.h"
#include "compiler/core/surface_extra.h"
#include "tests/compiler/bsp/map_fixture.h"

// Builds small maps as text, runs the BSP stage on them inside the test process and checks the
// arrays it leaves behind. The helpers work on tables shared by the whole program (entities,
// shaders, planes, draw surfaces, compiled records), so each kind of test has a reset or a begin
// and end pair around it. A whole compile goes from a state reset through the shader scripts and
// the map file on disk to the stage's entry point. Tests of single steps take the shorter way
// through the world tree or an empty surface table.
std::string LightEntity(float x, float y, float z, const char *classname)
{
    char text[256];
    snprintf(text, sizeof(text), "{\n\"classname\" \"%s\"\n\"origin\" \"%g %g %g\"\n}\n", classname, x, y, z);
    return text;
}

std::string RoomBrushes(bool open)
{
    std::string s;
    const float t = 16;
    s += BoxBrush(-128 - t, -128 - t, -t, 128 + t, 128 + t, 0);
    s += BoxBrush(-128 - t, -128 - t, 128, 128 + t, 128 + t, 128 + t);
    s += BoxBrush(-128 - t, -128 - t, 0, -128, 128 + t, 128);
    // Leaving this slab out opens the whole +x side, y -128..128 and z 0..128, to the void.
    if (!open)
        s += BoxBrush(128, -128 - t, 0, 128 + t, 128 + t, 128);
    s += BoxBrush(-128, -128 - t, 0, 128, -128, 128);
    s += BoxBrush(-128, 128, 0, 128, 128 + t, 128);
    return s;
}

void LoadCompileFixtureShaders()
{
    // Only one capture of standard output can run at a time in googletest, so callers must not be
    // capturing when they call this. The captured text is dropped at the end.
    testing::internal::CaptureStdout();
    LoadFixtureShaders();
    // The table is emptied before the second load, which then reads both scripts through the list
    // written below. That list has to name the first script again, because writing it replaces the
    // file.
    ShutdownShaders();
    WriteTextFile("fixture_base/scripts/shaderlist.txt", "fixture\ncompile\n");
    WriteTextFile("fixture_base/scripts/compile.shader",
                  "textures/kr/areaportal\n{\n\tsurfaceparm nodraw\n\tsurfaceparm nonsolid\n"
                  "\tsurfaceparm structural\n\tsurfaceparm trans\n\tsurfaceparm areaportal\n}\n"
                  "textures/kr/hint\n{\n\tsurfaceparm nodraw\n\tsurfaceparm nonsolid\n"
                  "\tsurfaceparm structural\n\tsurfaceparm trans\n\tsurfaceparm hint\n}\n"
                  "textures/kr/nodraw\n{\n\tsurfaceparm nodraw\n}\n"
                  "textures/kr/sky\n{\n\tsurfaceparm sky\n\tsurfaceparm noimpact\n}\n"
                  "textures/kr/damage\n{\n\tdamageShader textures/kr/hurt 10\n}\n");
    LoadShaderScripts();
    testing::internal::GetCapturedStdout();
}

// The tree is built from the faces of entity 0, the world, and needs its portals before the
// brushes are filtered into it. The caller owns the tree and hands it to EndWorldTreeTest, which
// also frees the brushes left in the entity table.
bsp_tree_t *BuildWorldTree(const char *path, const std::string &map, std::string *output)
{
    WriteTextFile(path, map);
    testing::internal::CaptureStdout();
    LoadMapFile(path, false);
    bsp_tree_t *tree = FaceBSP(CollectStructuralFaces(entities[0].brushes));
    MakeTreePortals(tree);
    FilterStructuralBrushesIntoTree(&entities[0], tree);
    std::string text = testing::internal::GetCapturedStdout();
    if (output)
        *output = text;
    return tree;
}

void ReleaseEntityBrushes()
{
    for (int i = 0; i < numEntities; i++)
    {
        ReleaseBrushList(entities[i].brushes);
        // Both ends of the list are cleared so that no entity keeps a pointer to freed brushes.
        entities[i].brushes = entities[i].lastBrush = nullptr;
    }
}

void BeginWorldTreeTest(const char *outputBase)
{
    ResetReaderState();
    LoadCompileFixtureShaders();
    // A name too long for the buffer is cut to MAX_OS_PATH - 1 characters and still terminated.
    snprintf(outbase, MAX_OS_PATH, "%s", outputBase);
}

// The brushes are released before the reader's tables are cleared, since the entity table is the
// way to reach their lists.
void EndWorldTreeTest(bsp_tree_t *tree)
{
    if (tree)
        FreeBSPTree(tree);
    ReleaseEntityBrushes();
    ResetReaderState();
}

void BeginDrawSurfaceTest()
{
    AllocDrawSurfaceTable();
    ResetDrawSurfaces();
    ClearMapPlanes();
}

void EndDrawSurfaceTest()
{
    FreeDrawSurfaces();
    ShutdownShaders();
    ClearMapPlanes();
}

tree_node_t *LeafAt(tree_node_t *node, float x, float y, float z)
{
    vec3_t p = {x, y, z};
    // A plane number of -1 marks a leaf. A point exactly on a plane counts as in front: for the
    // plane z = 0 facing up, z 64 and z 0 go to child 0 and z -8 goes to child 1.
    while (node->planenum != -1)
    {
        const map_plane_t *pl = &mapplanes[node->planenum];
        node = Vec3Dot(p, pl->normal) - pl->dist >= 0 ? node->children[0] : node->children[1];
    }
    return node;
}

// Replaces the surface's index list, freeing the old one. Four vertices give two triangles and six
// indexes, 0 1 2 and 0 2 3; fewer than three vertices give none.
void FanFaceForTest(map_draw_surf_t *surface)
{
    int n = surface->numVerts;
    free(surface->indexes);
    surface->numIndexes = n >= 3 ? (n - 2) * 3 : 0;
    // The spare element keeps the request above zero bytes when the face has no triangles.
    surface->indexes =
        static_cast<int *>(safe_malloc(sizeof(int) * static_cast<size_t>(surface->numIndexes + 1)));
    for (int i = 1; i + 1 < n; i++)
    {
        surface->indexes[(i - 1) * 3] = 0;
        surface->indexes[(i - 1) * 3 + 1] = i;
        surface->indexes[(i - 1) * 3 + 2] = i + 1;
    }
}

void RestoreCompileSteps()
{
    bspSteps = builtBSPSteps;
    emitSteps = builtEmitSteps;
}

void ResetCompileState()
{
    ResetReaderState();
    ClearBSPFile();
    // The surface table exists only once something has allocated it, and this also runs before the
    // first compile.
    if (mapDrawSurfs)
        ResetDrawSurfaces();
    ClearSurfaceExtras();
}

int RunBSPStage(const std::string &mapPath, const std::vector<std::string> &options, std::string *output)
{
    std::vector<std::string> args = {"kr3map"};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(mapPath);
    // The pointers lead into the strings of args, so args must not grow or change once this list
    // is being filled.
    std::vector<char *> argv;
    for (std::string &a : args)
        argv.push_back(a.data());
    // The closing null follows the convention for argv and is not counted: one option gives an
    // argument count of 3, for the program name, the option and the map path.
    argv.push_back(nullptr);
    testing::internal::CaptureStdout();
    int result = BSP(static_cast<int>(args.size()), argv.data());
    std::string text = testing::internal::GetCapturedStdout();
    if (output)
        *output = text;
    return result;
}

int CompileMapText(const char *path, const std::string &text, const std::vector<std::string> &options,
                   std::string *output)
{
    ResetCompileState();
    // Called for the script files it leaves on disk. The table it fills is emptied again at once,
    // so the stage starts without loaded shaders.
    LoadCompileFixtureShaders();
    ShutdownShaders(); // the stage loads the scripts itself
    WriteTextFile(path, text);
    return RunBSPStage(path, options, output);
}

// Leaves the calling function with the formatted text as its result, so it fits only functions
// returning a string. The text is copied into that result before the local buffer goes away. The
// do/while wrapper makes it a single statement, usable as the body of a loop without braces.
#define CHECK_RANGE(cond, ...)                                                                               \
    do                                                                                                       \
    {                                                                                                        \
        if (!(cond))                                                                                         \
        {                                                                                                    \
            char text[256];                                                                                  \
            snprintf(text, sizeof(text), __VA_ARGS__);                                                       \
            return text;                                                                                     \
        }                                                                                                    \
    } while (0)

// Stops at the first fault, so one bad record hides those after it. Tests compare the result with
// an empty string, which makes a failure print the fault itself.
std::string CheckCompiledArrays()
{
    for (int i = 0; i < numBSPNodes; i++)
    {
        const bsp_node_t *n = &bspNodes[i];
        CHECK_RANGE(n->planeNum >= 0 && n->planeNum < numBSPPlanes, "node %d plane %d", i, n->planeNum);
        // A child of zero or more is a node; a negative one is a leaf stored as -1 - index, so -1
        // means leaf 0 and -3 means leaf 2.
        for (int c : n->children)
            CHECK_RANGE(c >= 0 ? c < numBSPNodes : (-1 - c) < numBSPLeafs, "node %d child %d", i, c);
    }
    for (int i = 0; i < numBSPLeafs; i++)
    {
        const bsp_leaf_t *l = &bspLeafs[i];
        // The end of a range may equal the array's count, so an empty range just past the last
        // element passes.
        CHECK_RANGE(l->firstLeafSurface >= 0 &&
                        l->firstLeafSurface + l->numLeafSurfaces <= numBSPLeafSurfaces,
                    "leaf %d surfaces", i);
        CHECK_RANGE(l->firstLeafBrush >= 0 && l->firstLeafBrush + l->numLeafBrushes <= numBSPLeafBrushes,
                    "leaf %d brushes", i);
    }
    for (int i = 0; i < numBSPLeafSurfaces; i++)
        CHECK_RANGE(bspLeafSurfaces[i] >= 0 && bspLeafSurfaces[i] < numBSPDrawSurfaces, "leaf surface %d", i);
    for (int i = 0; i < numBSPLeafBrushes; i++)
        CHECK_RANGE(bspLeafBrushes[i] >= 0 && bspLeafBrushes[i] < numBSPBrushes, "leaf brush %d", i);
    for (int i = 0; i < numBSPBrushes; i++)
    {
        const bsp_brush_t *b = &bspBrushes[i];
        CHECK_RANGE(b->shaderNum >= 0 && b->shaderNum < numBSPShaders, "brush %d shader", i);
        CHECK_RANGE(b->firstSide >= 0 && b->firstSide + b->numSides <= numBSPBrushSides, "brush %d sides", i);
    }
    for (int i = 0; i < numBSPBrushSides; i++)
    {
        CHECK_RANGE(bspBrushSides[i].planeNum >= 0 && bspBrushSides[i].planeNum < numBSPPlanes,
                    "side %d plane", i);
        CHECK_RANGE(bspBrushSides[i].shaderNum >= 0 && bspBrushSides[i].shaderNum < numBSPShaders,
                    "side %d shader", i);
    }
    for (int i = 0; i < numBSPModels; i++)
    {
        const bsp_model_t *m = &bspModels[i];
        CHECK_RANGE(m->firstSurface >= 0 && m->firstSurface + m->numSurfaces <= numBSPDrawSurfaces,
                    "model %d", i);
        CHECK_RANGE(m->firstBrush >= 0 && m->firstBrush + m->numBrushes <= numBSPBrushes, "model %d brushes",
                    i);
    }
    for (int i = 0; i < numBSPDrawSurfaces; i++)
    {
        const bsp_draw_surface_t *s = &bspDrawSurfaces[i];
        CHECK_RANGE(s->shaderNum >= 0 && s->shaderNum < numBSPShaders, "surface %d shader", i);
        CHECK_RANGE(s->firstVert >= 0 && s->firstVert + s->numVerts <= numBSPDrawVerts, "surface %d verts",
                    i);
        CHECK_RANGE(s->firstIndex >= 0 && s->firstIndex + s->numIndexes <= numBSPDrawIndexes,
                    "surface %d indexes", i);
        // The range of indexes was checked just above, so these reads stay inside the array. The
        // values count from the surface's own first vertex: a surface of four vertices may hold
        // 0..3 wherever its vertices start.
        for (int j = 0; j < s->numIndexes; j++)
        {
            int v = bspDrawIndexes[s->firstIndex + j];
            CHECK_RANGE(v >= 0 && v < s->numVerts, "surface %d index %d = %d", i, j, v);
        }
    }
    return "";
}
