// What the renderer harnesses that load through the registries share: the core with a
// hunk, the renderer's services over it, a GL that does nothing, and empty registries.
#pragma once
#include <cstdlib>

#include "engine/core/cm/cm.h"
#include "engine/core/cmd.h"
#include "engine/core/cvar.h"
#include "engine/core/hunk.h"
#include "engine/renderer/back/kgl.h"
#include "engine/renderer/front/images.h"
#include "engine/renderer/front/models.h"
#include "engine/renderer/front/render_globals.h"
#include "engine/renderer/front/shaders.h"
#include "engine/renderer/front/skins.h"
#include "engine/renderer/shared/lookup_tables.h"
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

static inline void Harness_NoGL()
{
#define HARNESS_STUB(name) kgl##name = &harness_gl_stub<decltype(kgl##name)>::Call;
    KGL_ENTRY_POINTS(HARNESS_STUB)
#undef HARNESS_STUB
}

static inline bool Harness_NoFileExists(const char *)
{
    return false;
}

static inline char **Harness_NoFiles(const char *, const char *, int *count)
{
    *count = 0;
    return nullptr;
}

static inline void Harness_FreeNoFiles(char **) {}

static inline bool Harness_MemoryIsNotLow()
{
    return false;
}

// Files are served by readFile.
static inline void Harness_BringUpRenderer(int (*readFile)(const char *, void **))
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
    re_services.FS_ReadFile = readFile;
    re_services.FS_FreeFile = free;
    re_services.FS_FileExists = Harness_NoFileExists;
    re_services.FS_ListFiles = Harness_NoFiles;
    re_services.FS_FreeFileList = Harness_FreeNoFiles;
    re_services.CM_LeafAtPoint = CM_LeafAtPoint;
    re_services.CM_LeafCluster = CM_LeafCluster;
    re_services.CM_ClusterVisRow = CM_ClusterVisRow;
    re_services.CM_ContentsAtPoint = CM_ContentsAtPoint;
    re_services.Cvar_SetNumberAsDefault = Cvar_SetNumberAsDefault;
    re_services.Sys_IsMemoryLow = Harness_MemoryIsNotLow;
    Harness_NoGL();
    R_DeclareCvarsAndCommands();
    R_InitLookupTables();
    // An empty command list: loading queues no commands, but shaders renumber what is queued.
    r_globals.backEndFrames[0] = (backend_frame_t *)calloc(1, sizeof(backend_frame_t));
    r_globals.smpFrame = 0;
}

// The registries start empty, as after a renderer restart.
static inline void Harness_RestartRegistries()
{
    R_FreeAllTextures();
    Hunk_Clear();
    R_StartImages();
    R_StartShaders();
    R_StartSkins();
    R_StartModels();
}
