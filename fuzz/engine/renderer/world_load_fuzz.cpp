// Fuzz harness: load a compiled map given as bytes into the renderer's world, on a GL whose
// every entry point does nothing, then walk what loaded.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "engine/core/cmd.h"
#include "engine/core/cvar.h"
#include "engine/core/error.h"
#include "engine/core/hunk.h"
#include "engine/renderer/back/kgl.h"
#include "engine/renderer/front/entity_light.h"
#include "engine/renderer/front/images.h"
#include "engine/renderer/front/models.h"
#include "engine/renderer/front/render_globals.h"
#include "engine/renderer/front/shaders.h"
#include "engine/renderer/front/world.h"
#include "fuzz/engine/fuzz_core.h"
#include "fuzz/engine/renderer/renderer_harness.h"

// The map is the one file; a ".rad" companion is never there.
static int Harness_ReadMap(const char *name, void **buffer)
{
    size_t length = strlen(name);
    if (length < 4 || strcmp(name + length - 4, ".bsp"))
    {
        *buffer = nullptr;
        return -1;
    }
    return Harness_ReadFile(name, buffer);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool ready = (Harness_BringUpRenderer(Harness_ReadMap), true);
    (void)ready;
    if (size > (1u << 24))
        return 0;
    Harness_RestartRegistries();
    R_ClearWorld();
    harness_data = data;
    harness_size = size;
    try
    {
        RE_LoadWorldMap("maps/fuzz.bsp");
    }
    catch (const decoder_refused_t &)
    {
        return 0; // refused with a drop error
    }
    catch (const com_unwind_t &)
    {
        return 0; // the hunk refused a size the file asked for
    }

    // What loaded must be walkable within its arrays.
    const world_t *w = r_world;
    for (int i = 0; i < w->numNodes; i++)
    {
        const world_node_t *node = &w->nodes[i];
        if (node->contents == -1)
            continue;
        for (int k = 0; k < node->numMarkSurfaces; k++)
        {
            const world_surface_t *surf = node->firstMarkSurface[k];
            if (surf->data && *surf->data == ST_FACE)
            {
                const world_face_t *face = (const world_face_t *)surf->data;
                for (int n = 0; n < face->numIndices; n++)
                    (void)R_FacePoint(face, R_FaceIndexes(face)[n])[0];
            }
        }
    }
    float points[3][3] = {{0, 0, 0}, {1e6f, -1e6f, 5}, {-3e4f, 12, 7}};
    for (float *p : points)
    {
        float ambient[3], directed[3], direction[3];
        R_SampleLightAt(p, ambient, directed, direction);
    }
    return 0;
}
