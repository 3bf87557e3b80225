// A driver of the renderer's table for tests: fills ref_services_t over the engine core
// and binds the renderer, as the client will.
#pragma once
#include "engine/shared/ref_api.h"

// Fresh cvars and commands (the core test reset), then the renderer bound with version 8.
ref_api_t *RefDriver_Bind();
// The services the driver fills (for a binding with another version).
const ref_services_t *RefDriver_Services();
// For a test that draws for real (after RealGL_Prepare and the file system's start): the
// renderer table, the hunk cleared, the window state reset and a small stable window set
// (128 x 128 custom mode, windowed, no hardware gamma, GL errors fatal, nearest filtering,
// no bloom) with the bundled GLSL sources in the game folder.
ref_api_t *RefDriver_StartRealGL();
// Copies the bundled GLSL sources into the scratch game folder's "glsl".
void RefDriver_PutGLSLSources();
