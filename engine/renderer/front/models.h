// The model registry, the MD3 and MD4 loaders and checks, and the model surfaces of an entity.
#pragma once
#include "engine/renderer/shared/model_records.h"

struct model_registry_t
{
    model_def_t *models[MAX_MODELS];
    int numModels;
};
extern model_registry_t r_models;

// Empties the registry and makes entry 0, the bad model.
void R_StartModels();
// A new entry with the next index, or null when the registry is full.
model_def_t *R_AllocModel();
// The handle's entry, or entry 0 for any handle outside the registry (null before it starts).
model_def_t *R_ModelForHandle(int handle);
int RE_RegisterModel(const char *name);
int R_InterpolateTag(orientation_t *tag, int handle, int startFrame, int endFrame, float fraction,
                     const char *tagName);
void R_ModelExtents(int handle, float *mins, float *maxs);
void R_ModelList_f();

// The loaders: check the file, copy it into the hunk and patch it; false (with a message)
// when the file is refused. Surfaces over the vertex or triangle limits are drop errors.
bool R_LoadMD3(const void *buffer, int length, model_def_t *model, int lod, const char *name);
bool R_LoadMD4(const void *buffer, int length, model_def_t *model, const char *name);

struct scene_entity_t;

// The model surfaces of an entity whose model (the current model) is MD3 or MD4, queued
// for the current view.
void R_AddMD3Surfaces(scene_entity_t *ent);
void R_AddMD4Surfaces(scene_entity_t *ent);
// The projected radius (0 to 1) of a sphere at location in the current view.
float R_ScreenRadius(float radius, const float location[3]);
int R_ChooseModelLod(const scene_entity_t *ent);

// Structure checks alone: every count, offset and index of the file lies inside it. Names
// the first fault in why.
bool R_CheckMD3(const uint8_t *data, int length, const char *name, char *why, int whySize);
bool R_CheckMD4(const uint8_t *data, int length, const char *name, char *why, int whySize);
// A file under neither magic is read as MD3 when its version is MD3_VERSION and its layout
// passes R_CheckMD3: model files made elsewhere carry magics of their own.
bool R_HasMD3Layout(const uint8_t *data, int length, const char *name);

// One record from the file bytes at p (the record's size in the file, unaligned), field by field.
void R_ReadMD3Header(const uint8_t *p, md3_header_t *h);
void R_ReadMD3Frame(const uint8_t *p, md3_frame_t *frame);
void R_ReadMD3Tag(const uint8_t *p, md3_tag_t *tag);
void R_ReadMD3Surface(const uint8_t *p, md3_surface_t *s);
void R_ReadMD3Shader(const uint8_t *p, md3_shader_t *shader);
void R_ReadMD3XyzNormal(const uint8_t *p, md3_xyz_normal_t *v);
void R_ReadMD4Header(const uint8_t *p, md4_header_t *h);
void R_ReadMD4Frame(const uint8_t *p, md4_frame_t *frame);
void R_ReadMD4Bone(const uint8_t *p, md4_bone_t *bone);
void R_ReadMD4Lod(const uint8_t *p, md4_lod_t *lod);
void R_ReadMD4Surface(const uint8_t *p, md4_surface_t *s);
void R_ReadMD4Vertex(const uint8_t *p, md4_vertex_t *v);
void R_ReadMD4Weight(const uint8_t *p, md4_weight_t *w);
