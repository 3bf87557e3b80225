// The format modules of the model library, in the order the loader tries them.
#pragma once
#include "compiler/models/vemo.h"

extern const vemo_module_t vemoModuleMd3;
extern const vemo_module_t vemoModule3ds;
extern const vemo_module_t vemoModuleAse;
extern const vemo_module_t vemoModuleMs3d;
extern const vemo_module_t vemoModuleMdc;
extern const vemo_module_t vemoModuleMd2;
extern const vemo_module_t vemoModuleFm;
extern const vemo_module_t vemoModuleLwo;
extern const vemo_module_t vemoModuleTerrain;
extern const vemo_module_t vemoModuleObj;

// A model for a module's load: the frame, the frame count and the file name as name and file name.
// Prints "Unable to allocate a new model" at level 3 when memory runs out.
vemo_model_t *VemoStartModel(const char *fileName, int frame, int numFrames);
// A new surface of kind 1 with the name, or none after "Unable to allocate a new model surface".
vemo_surface_t *VemoStartSurface(vemo_model_t *model, const char *name);
// A new shader named from text (see VemoShaderNameFrom), set on the surface when one is given, or none
// after "Unable to allocate a new model shader".
vemo_shader_t *VemoStartShader(vemo_model_t *model, vemo_surface_t *surface, const char *text,
                               size_t maxLength);
// Sets position, normal, coordinates and colour of set 0 in one call.
void VemoSurfaceSetVertex(vemo_surface_t *surface, int vertex, const vec3_t position, const vec3_t normal,
                          const vec2_t st, const uint8_t color[4]);

extern const uint8_t vemoWhite[4];

// Can-load of the binary formats that open with four magic bytes and an int32 version.
int VemoCheckMagic(const unsigned char *buffer, int size, int minSize, const char *magic, int version);

// MD3 packed normal: low byte and high byte are two angles in steps of 2 pi / 256.
void VemoDecodePackedNormal(uint16_t packed, vec3_t normal);
// Prints "<format> file <name> is damaged (<what>)" at level 3 and answers none after releasing the model.
vemo_model_t *VemoRefuseDamaged(vemo_model_t *model, const char *format, const char *fileName,
                                const char *what);
// The MDC compressed-normal table's entry (none outside 0..255).
const double *VemoMdcNormal(int entry);
