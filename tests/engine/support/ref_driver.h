// A driver of the renderer's table for tests: fills ref_services_t over the engine core
// and binds the renderer, as the client will.
#pragma once
#include "engine/shared/ref_api.h"

// Fresh cvars and commands (the core test reset), then the renderer bound with version 8.
ref_api_t *RefDriver_Bind();
// The services the driver fills (for a binding with another version).
const ref_services_t *RefDriver_Services();
