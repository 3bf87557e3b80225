// The default mode: BSP options and settings, the order of the whole compile, the world and submodel
// pipelines.
#pragma once
#include "compiler/bsp/bsp.h"

constexpr int MAX_TEMPNAME = 1024;    // "-tempname" file name, terminator included
constexpr int LEAKTEST_EXIT_CODE = 2; // "-leaktest" on a leaking map; a fault exits with 1

// Settings of the BSP options (the reader's, the planes' and the tree's are in their headers).
extern int maxSurfaceVerts;   // game profile default; "-mv" raises it
extern int maxSurfaceIndexes; // game profile default; "-mi"
extern bool emitFlares;       // game profile default; "-flares", "-noflares"
extern int maxLMSurfaceVerts; // 64; "-mv"
extern float npDegrees;       // "-np"
extern bool noFog, noSubdivide, leakTest, verboseEntities, noTJunc, renameModelShaders, meta, patchMeta,
    debugSurfaces, debugInset, debugPortals, onlyEnts;
// Set here but declared with their readers: defaultSampleSize, texRangeLimit, flatShade and
// skyFixHack (draw_surfaces.h), useCustomInfoParms (shaders.h).

extern int mapEntityNum;              // index of the entity being compiled
extern char source[];                 // map source path (absolute, with extension)
extern char outbase[];                // output base name (absolute, without extension)
extern char tempSource[MAX_TEMPNAME]; // "-tempname" file, empty when none

// The mode entry; argv[0] is the program, the map file last. Returns 0.
int BSP(int argc, char **argv);
// Reads the BSP options of argv[1 .. argc - 2]; returns the index the loop ended on.
int ParseBSPOptions(int argc, char **argv);
// Sets every setting back to its default (the profile words included).
void ResetBSPSettings();
// Numbers brush models and resolves clones and instances ("*n" keys follow the compile order).
void ResolveEntityInstances();
// True when the entity has brushes or patches of its own.
bool EntityHasGeometry(const map_entity_t *e);
// The clone name an instance refers to: the first non-empty of its "_ins", "_instance" and "_clone"
// keys, or "" when it has none.
const char *EntityInstanceName(const map_entity_t *e);
