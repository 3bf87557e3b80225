// The GLSL program records and the source files they are built from.
#include "engine/renderer/back/glsl_programs.h"

// Tables that the loader and the stage iterators index by the enums of the header, so a row and
// its enumerator must move together, and the zeroed records that loading fills.
const char *const glsl_attributeNames[GLSL_ATTRIBUTE_COUNT] = {
    "IN_position", "IN_uvs", "IN_light_uvs", "IN_normal", "IN_stv", "IN_ttv", "IN_rgba",
};

// Present samplers take texture units in this order: with only diffuseMap, normalMap and cubeMap
// found, they get 0, 1 and 2.
const char *const glsl_samplerNames[GLSL_SAMPLER_COUNT] = {
    "diffuseMap", "normalMap",  "bumpmap",    "diffuseMap1",  "normalMap1", "bumpmap1",
    "lightmap",   "lightMap_0", "lightMap_1", "lightMap_2",   "specMap",    "cubeMap",
    "cubeMap2",   "reflectMap", "refractMap", "scenetexture",
};

const char *const glsl_uniformNames[GLSL_UNIFORM_COUNT] = {
    "IN_eye_pos", "IN_eye_vec",   "time",         "IN_deformtype", "IN_deformationSpread",
    "IN_phase",   "IN_frequency", "IN_amplitude", "IN_base",       "scale",
    "undertint",  "tint",         "flip",         "rgbmode",       "alphamode",
    "rgbcolor",
};

// The fragment path also becomes the record's name.
const glsl_program_source_t glsl_worldSources[GLSL_WORLD_PROGRAM_COUNT] = {
    {"glsl/world_vertex.cfg", "glsl/fs_fragment_cheap.cfg"},
    {"glsl/world_vertex.cfg", "glsl/fs_fragment_radbump.cfg"},
    {"glsl/world_vertex_offset.cfg", "glsl/fs_fragment_radbump_offset.cfg"},
    {"glsl/water_vertex.cfg", "glsl/water_fragment.cfg"},
    {"glsl/water_vertex.cfg", "glsl/water_fragment_cheap.cfg"},
    {"glsl/world_vertex_offset.cfg", "glsl/fs_rad_terrain_alpha.cfg"},
    {"glsl/world_vertex.cfg", "glsl/fs_terrain_alpha_cheap.cfg"},
    {"glsl/world_vertex.cfg", "glsl/fs_vertex_light.cfg"},
    {"glsl/world_vertex.cfg", "glsl/fs_vertex_light_cheap.cfg"},
    {"glsl/world_vertex_wireframe.cfg", "glsl/fs_wireframe.cfg"},
};

// The depth of field row stays last: the full load stops before it, and it is linked only when
// r_dof is set.
const glsl_program_source_t glsl_passSources[GLSL_PASS_PROGRAM_COUNT] = {
    {"glsl/pass_vertex.cfg", "glsl/row3_fragment.cfg"},
    {"glsl/pass_vertex.cfg", "glsl/combine2_fragment.cfg"},
    {"glsl/pass_vertex.cfg", "glsl/bloom_fragment.cfg"},
    {"glsl/pass_vertex.cfg", "glsl/bloom_fog_fragment.cfg"},
    {"glsl/pass_vertex.cfg", "glsl/hdrcull_fragment.cfg"},
    {"glsl/pass_vertex.cfg", "glsl/bloom_dof_fog_fragment.cfg"},
};

glsl_program_t rb_glslPrograms[GLSL_WORLD_PROGRAM_COUNT];
// Found by the index of the general program, so both arrays keep one order.
glsl_program_t rb_plainPrograms[GLSL_WORLD_PROGRAM_COUNT];
// Linked without input look-up, so attributes and samplers stay 0 here, not -1.
glsl_program_t rb_passPrograms[GLSL_PASS_PROGRAM_COUNT];
// Releasing zeroes this too, so unavailable is set after the release.
glsl_globals_t rb_glsl;
