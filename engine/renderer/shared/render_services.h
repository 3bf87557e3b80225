// What the whole renderer (and the GL window under it) shares: the engine services and the GL
// configuration record.
#pragma once
#include "engine/shared/ref_api.h"

// The copy of the engine's services taken at binding.
extern ref_services_t re_services;
// The GL configuration the window fills (cleared at teardown).
extern gl_context_info_t gl_config;
