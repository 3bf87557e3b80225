// The renderer's entry-point table for the client, over the services and GL configuration the
// whole renderer shares.
#pragma once
#include "engine/renderer/shared/render_services.h"

// The renderer's table for the client: null (with a message) for another interface version.
ref_api_t *R_FillExportTable(int version, const ref_services_t *services);
