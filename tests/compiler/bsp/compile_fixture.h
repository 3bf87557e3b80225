// Test fixture for whole compiles: the step tables put back, state resets, in-process runs.
#pragma once
#include <string>
#include <vector>

struct map_draw_surf_t;
struct bsp_tree_t;
struct tree_node_t;

// A point entity ("origin" x y z) of the class.
std::string LightEntity(float x, float y, float z, const char *classname = "light");
// Brushes of a room -128..128 on x and y, 0..128 on z, walls 16 thick; open: without the +x wall.
std::string RoomBrushes(bool open);
// The shaders of map_fixture.h plus kr/areaportal and kr/hint (structural, not solid, as editors
// ship them), kr/nodraw, kr/sky and kr/damage (with the damage shader kr/hurt); clears and reloads the shader
// table.
void LoadCompileFixtureShaders();
// Reads the map file text (fixture shaders must be loaded) and builds the world tree with portals
// and structural brushes; the stage's printing goes to output when not null.
bsp_tree_t *BuildWorldTree(const char *path, const std::string &map, std::string *output);
// Frees every entity's brush list (the entity table does not own it).
void ReleaseEntityBrushes();
// Set-up of a test on world trees: the reader's tables cleared, the compile fixture shaders loaded,
// the output base name set.
void BeginWorldTreeTest(const char *outputBase);
// Tear-down of such a test: frees the tree (when not null) and the entities' brushes, clears the reader's
// tables.
void EndWorldTreeTest(bsp_tree_t *tree);
// Set-up of a test on working draw surfaces: an empty surface table and no planes.
void BeginDrawSurfaceTest();
// Tear-down of such a test: frees the draw surfaces, the shader table and the planes.
void EndDrawSurfaceTest();
// The leaf of the tree holding the point.
tree_node_t *LeafAt(tree_node_t *node, float x, float y, float z);

// Puts the step tables back as built.
void RestoreCompileSteps();
// Clears entities, planes, shaders, search paths, the compiled-map arrays, draw surfaces and surface extras.
void ResetCompileState();
// Test stand-in for face stripping: the fan (0, i, i + 1) of the face's vertices.
void FanFaceForTest(map_draw_surf_t *surface);

// Runs the BSP stage in this process on the map file with the options; standard output is
// returned in output (when not null). Returns the stage's result.
int RunBSPStage(const std::string &mapPath, const std::vector<std::string> &options, std::string *output);
// Writes the map text to path, fixture shaders loaded (tests/compiler/bsp/map_fixture.h), and compiles it.
int CompileMapText(const char *path, const std::string &text, const std::vector<std::string> &options,
                   std::string *output);
// Checks every cross-reference of the compiled-map arrays; returns the first fault, empty when there is none.
std::string CheckCompiledArrays();
