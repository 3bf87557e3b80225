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
#include "fuzz/engine/renderer/decoder_harness.h"

// A GL entry point that does nothing and answers zero.
template <typename F> struct harness_gl_stub;
template <typename R, typename... A> struct harness_gl_stub<R (*)(A...)>
{
    static R Call(A...)
    {
        return R();
    }
};

static void Harness_NoGL()
{
#define HARNESS_STUB(name) kgl##name = &harness_gl_stub<decltype(kgl##name)>::Call;
    KGL_ENTRY_POINTS(HARNESS_STUB)
#undef HARNESS_STUB
}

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

static bool Harness_NoFileExists(const char *)
{
    return false;
}

static char **Harness_NoFiles(const char *, const char *, int *count)
{
    *count = 0;
    return nullptr;
}

static void Harness_FreeNoFiles(char **) {}

static void Harness_BringUpRenderer()
{
    Fuzz_BringUpHunk();
    re_services.Printf = Harness_Print;
    re_services.Error = Harness_Error;
    re_services.Hunk_Alloc = Hunk_Alloc;
    re_services.Hunk_AllocateTempMemory = Hunk_AllocateTempMemory;
    re_services.Hunk_FreeTempMemory = Hunk_FreeTempMemory;
    re_services.Malloc = Harness_Malloc;
    re_services.Free = free;
    re_services.Cvar_Get = Cvar_Get;
    re_services.Cvar_GetTagged = Cvar_GetTagged;
    re_services.Cvar_Set = Cvar_ForceSet;
    re_services.Cvar_SetRange = Cvar_SetRange;
    re_services.Cmd_AddCommand = Cmd_AddCommand;
    re_services.Cmd_RemoveCommand = Cmd_UnregisterCommand;
    re_services.FS_ReadFile = Harness_ReadMap;
    re_services.FS_FreeFile = free;
    re_services.FS_FileExists = Harness_NoFileExists;
    re_services.FS_ListFiles = Harness_NoFiles;
    re_services.FS_FreeFileList = Harness_FreeNoFiles;
    Harness_NoGL();
    R_DeclareCvarsAndCommands();
    R_InitLookupTables();
    // An empty command list: loading queues no commands, but shaders renumber what is queued.
    r_globals.backEndFrames[0] = (backend_frame_t *)calloc(1, sizeof(backend_frame_t));
    r_globals.smpFrame = 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool ready = (Harness_BringUpRenderer(), true);
    (void)ready;
    if (size > (1u << 24))
        return 0;
    R_FreeAllTextures(); // the registries start empty, as after a renderer restart
    Hunk_Clear();
    R_StartImages();
    R_StartShaders();
    R_StartModels();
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
