// The compiler's model library hooks: messages through the levelled output, files through the search paths.
#include <cstdlib>

#include "compiler/bsp/model_hooks.h"
#include "compiler/core/common_lib.h"
#include "compiler/core/output.h"
#include "compiler/core/vfs.h"

// Carries the model library's messages, memory and file reads over to the compiler's own services,
// which InstallModelLibraryHooks registers after VemoLibraryInit. Null text is dropped, other
// messages get a newline appended, and a fatal one does not return.
void ModelLibraryPrint(vemo_print_level_t level, const char *text)
{
    if (!text)
        return;
    switch (level)
    {
    case VEMO_PRINT_NORMAL:
        InfoPrintf("%s\n", text);
        break;
    case VEMO_PRINT_VERBOSE:
        LevelPrintf(PRINT_VERBOSE, "%s\n", text);
        break;
    case VEMO_PRINT_WARNING:
        InfoPrintf("WARNING: %s\n", text);
        break;
    case VEMO_PRINT_ERROR:
        InfoPrintf("ERROR: %s\n", text);
        break;
    case VEMO_PRINT_FATAL:
        FatalError("ERROR: %s\n", text);
    }
}

int ModelLibraryLoadFile(const char *path, unsigned char **buffer, int *size)
{
    *size = LoadFileByIndex(path, buffer, 0);
    return *size;
}

static void LoadFileHook(const char *path, unsigned char **buffer, int *size)
{
    // The hook returns nothing, so the library learns of a missing file through size alone.
    ModelLibraryLoadFile(path, buffer, size);
}

static void RuntimeFree(void *block)
{
    free(block);
}

void InstallModelLibraryHooks()
{
    VemoLibraryInit();
    VemoHookAlloc(safe_malloc);
    // Blocks from safe_malloc are plain heap blocks, hence free releases them.
    VemoHookFree(RuntimeFree);
    VemoHookPrint(ModelLibraryPrint);
    VemoHookLoadFile(LoadFileHook);
    VemoHookFreeFile(RuntimeFree);
}
