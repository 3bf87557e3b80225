// LightWave reader: the LWOB surface's texture sub-chunks, turned into the LWO2 form of textures, clips
// and envelopes.
#pragma once
#include "compiler/models/lwo_reader.h"

// The LWOB surface being read, with the texture its texture sub-chunks describe.
struct lwob_surface_read_t
{
    lwo_object_t *object;
    lwo_surface_t *surface;
    lwo_texture_t *texture; // the one being read, filed when the next starts or the surface ends
    vec3_t velocity;
};

// One texture sub-chunk (other identifiers are skipped); false on failure.
bool LwobTextureParam(lwo_input_t *in, lwob_surface_read_t *r, uint32_t id, uint32_t end);
// Files the texture being read (its moving position as three envelopes); false on failure.
bool LwobFinishTexture(lwob_surface_read_t *r);
