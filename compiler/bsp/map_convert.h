// The convert mode: a compiled map written as an ASE model, as map source, or in another game's layout.
#pragma once
#include <cstdio>

#include "common/bsp_format.h"
#include "compiler/core/kmath.h"

struct map_entity_t;
struct map_brush_t;

// "-convert [-format ase|map|<game>] <map>": loads the compiled map and writes "<map>.ase",
// "<map>_converted.map" or, for a game name, "<map>_c.bsp" in that game's layout.
int ConvertBSPMain(int argc, char **argv);
// The loaded map's planar and triangle surfaces as an ASE scene (CRLF lines); 0.
int ConvertBSPToASE(const char *bspPath);
// The loaded map's entities, closed brushes and patches as map source (LF lines), then a summary line of
// what was written, dropped and lost; 0.
int ConvertBSPToMAP(const char *bspPath);
void WriteASEMaterial(FILE *f, const char *name, int index);
void WriteASESurface(int index, int modelNum, const bsp_draw_surface_t *s, FILE *f, const vec3_t origin);
void WriteASEModel(FILE *f, const bsp_model_t *model, int modelNum, const vec3_t origin);
void WriteMapKeyValues(const map_entity_t *e, FILE *f);
// The brush rebuilt from its compiled sides in the working brush work; false (and nothing written) when
// the sides with shaders bound no closed volume.
bool WriteMapBrush(int index, FILE *f, const bsp_brush_t *brush, const vec3_t origin, map_brush_t *work);
void WriteMapPatch(const bsp_draw_surface_t *s, FILE *f, int index, const vec3_t origin);
void WriteMapModel(FILE *f, const bsp_model_t *model, const vec3_t origin);
