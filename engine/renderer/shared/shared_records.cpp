// The records both halves of the renderer share, defined once: the front end fills the
// registries, the world and the cvars, the window layer the GL configuration, and the back end
// draws from them.
#include "engine/renderer/shared/image_records.h"
#include "engine/renderer/shared/render_services.h"
#include "engine/renderer/shared/render_state.h"
#include "engine/renderer/shared/shader_records.h"
#include "engine/renderer/shared/static_batch_records.h"
#include "engine/renderer/shared/world_records.h"

ref_services_t re_services;
gl_context_info_t gl_config;
render_cvars_t r_cvars;
render_globals_t r_globals;
image_registry_t r_images;
shader_registry_t r_shaders;
texture_image_t *r_worldLightmap;
int r_worldLightmapCount;
static_buffers_t r_static;
world_globals_t r_worldGlobals;
world_t *r_world;
