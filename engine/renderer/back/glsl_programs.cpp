// The world and water GLSL program records, in glsl_program_id_t order.
#include "engine/renderer/back/glsl_programs.h"

glsl_program_t rb_glslPrograms[GLSL_WORLD_PROGRAM_COUNT] = {
    {"glsl/world_vertex.cfg", "glsl/fs_fragment_cheap.cfg", 0},
    {"glsl/world_vertex.cfg", "glsl/fs_fragment_radbump.cfg", 0},
    {"glsl/world_vertex_offset.cfg", "glsl/fs_fragment_radbump_offset.cfg", 0},
    {"glsl/world_vertex.cfg", "glsl/fs_vertex_light.cfg", 0},
    {"glsl/world_vertex.cfg", "glsl/fs_vertex_light_cheap.cfg", 0},
    {"glsl/world_vertex_offset.cfg", "glsl/fs_rad_terrain_alpha.cfg", 0},
    {"glsl/world_vertex.cfg", "glsl/fs_terrain_alpha_cheap.cfg", 0},
    {"glsl/water_vertex.cfg", "glsl/water_fragment.cfg", 0},
    {"glsl/water_vertex.cfg", "glsl/water_fragment_cheap.cfg", 0},
};
