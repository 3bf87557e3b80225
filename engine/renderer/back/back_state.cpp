// The back end's GL state cache and extension flags.
#include "engine/renderer/back/back_state.h"

gl_state_cache_t gl_state;
gl_extension_flags_t gl_extensions;
