// Fuzz harness: load a compiled map given as bytes into the renderer's world, on a GL whose
// every entry point does nothing but which claims shader and buffer objects, so that the
// map's lightmapped shaders get GLSL twins and their surfaces become static batches; then walk
// what loaded.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "engine/core/cmd.h"
#include "engine/core/cvar.h"
#include "engine/core/error.h"
#include "engine/core/hunk.h"
#include "engine/renderer/back/back_state.h"
#include "engine/renderer/back/kgl.h"
#include "engine/renderer/front/entity_light.h"
#include "engine/renderer/front/images.h"
#include "engine/renderer/front/models.h"
#include "engine/renderer/front/ref_services.h"
#include "engine/renderer/front/render_globals.h"
#include "engine/renderer/front/shaders.h"
#include "engine/renderer/front/world.h"
#include "fuzz/engine/fuzz_core.h"
#include "fuzz/engine/renderer/renderer_harness.h"
#include "fuzz/fuzz_accept.h"

static bool Harness_EndsWith(const char *name, const char *suffix)
{
    size_t length = strlen(name), suffixLength = strlen(suffix);
    return length >= suffixLength && !strcmp(name + length - suffixLength, suffix);
}

// A 2 x 2 uncompressed 24-bit picture: every texture a map names is found, so its implicit
// shader keeps its image and its lightmap stage.
static const uint8_t harness_texture[18 + 2 * 2 * 3] = {
    0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 2, 0, 24, 0, 80, 80, 80, 80, 80, 80, 80, 80, 80, 80, 80, 80};

// The map is the input; textures are the one small picture; a ".rad" companion, shader
// scripts and everything else are never there.
static int Harness_ReadMap(const char *name, void **buffer)
{
    *buffer = nullptr;
    if (Harness_EndsWith(name, ".bsp"))
        return Harness_ReadFile(name, buffer);
    if (!Harness_EndsWith(name, ".tga"))
        return -1;
    *buffer = malloc(sizeof(harness_texture));
    memcpy(*buffer, harness_texture, sizeof(harness_texture));
    return (int)sizeof(harness_texture);
}

static void Harness_BringUp()
{
    Harness_BringUpRenderer(Harness_ReadMap);
#define HARNESS_STUB(name) kgl##name = &harness_gl_stub<decltype(kgl##name)>::Call;
    KGL_EXTENSION_POINTS(HARNESS_STUB)
#undef HARNESS_STUB
    // What the back end would have found in the extension string of a GL with both.
    gl_extensions.vertexBufferObjects = 1;
    gl_extensions.shaderObjects = 1;
    gl_extensions.maxTextureCoords = gl_extensions.maxTextureImageUnits = 8;
    gl_config.maxActiveTextures = 2;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool ready = (Harness_BringUp(), true);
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

    Fuzz_Accepted(true);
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
