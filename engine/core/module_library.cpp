// Native game modules: "%sx86_64.so" loaded after the security question.
#include "engine/core/module_library.h"

#include "engine/core/cvar.h"
#include "engine/core/error.h"
#include "engine/core/fs.h"
#include "engine/core/platform_calls.h"
#include "engine/platform/os/sys_os.h"
#include "engine/shared/k_string.h"

// Opens a native game library, hands it the system-call pointer and gives the caller its vmMain
// address. Sys_LoadModuleDll first asks Sys_ModulePromptAllows, then tries fs_basepath and after
// it fs_cdpath, and keeps a library only when both entry points are found. The last accepted
// question lives in two statics shared by all modules, so one answer can cover several loads. The
// handle goes to the caller, who gives it back through Sys_UnloadDll.
constexpr int MODULE_PROMPT_INTERVAL = 300000;

static const char *const sys_moduleWarningTitle = "Security Warning";
static const char *const sys_moduleWarningText = "You are about to load a .DLL executable that\n"
                                                 "has not been verified for use with Kravo.\n"
                                                 "This type of file can compromise the security of\n"
                                                 "your computer.\n\n"
                                                 "Select 'OK' if you choose to load it anyway.";

static bool sys_promptAccepted;
static int sys_lastPromptTime;

// A declined question is not remembered, so the next load asks again.
static bool Sys_ModulePromptAllows(const char *fileName)
{
    int now = Sys_MsecClock();
    // Accepted at 1000, the answer still holds at 301000 and has lapsed at 301001. The interval
    // runs from the acceptance; loads let through here do not extend it.
    if (sys_promptAccepted && now - sys_lastPromptTime <= MODULE_PROMPT_INTERVAL)
        return true;
    if (Cvar_IntValue("dedicated") || Cvar_IntValue("com_blindlyLoadDLLs"))
        return true;
    // A file that is not found raises no question; the load goes on and Sys_OpenLibrary decides.
    if (!FS_GameFileExists(fileName))
        return true;
    if (!Com_ConfirmWithPlatform(sys_moduleWarningTitle, sys_moduleWarningText))
        return false;
    sys_promptAccepted = true;
    sys_lastPromptTime = now;
    return true;
}

void *Sys_LoadModuleDll(const char *name, char fileName[MAX_MODULE_PATH], sys_module_main_t *entryPoint,
                        sys_module_syscall_t systemCalls)
{
    char file[MAX_MODULE_PATH];
    // Both outputs are cleared first, so every failure return leaves an empty name and a null
    // entry.
    fileName[0] = 0;
    *entryPoint = nullptr;
    Com_sprintf(file, sizeof(file), "%sx86_64.so", name);

    if (!Sys_ModulePromptAllows(file))
        return nullptr;

    const char *path = FS_MakeSystemPath(Cvar_StringValue("fs_basepath"), Cvar_StringValue("fs_game"), file);
    void *library = Sys_OpenLibrary(path);
    if (!library)
    {
        const char *cdPath = Cvar_StringValue("fs_cdpath");
        if (!cdPath[0])
            return nullptr;
        path = FS_MakeSystemPath(cdPath, Cvar_StringValue("fs_game"), file);
        library = Sys_OpenLibrary(path);
        if (!library)
            return nullptr;
    }

    typedef void (*dll_entry_t)(sys_module_syscall_t);
    dll_entry_t dllEntry = reinterpret_cast<dll_entry_t>(Sys_LibrarySymbol(library, "dllEntry"));
    sys_module_main_t vmMain = reinterpret_cast<sys_module_main_t>(Sys_LibrarySymbol(library, "vmMain"));
    *entryPoint = vmMain;
    if (!dllEntry || !vmMain)
    {
        *entryPoint = nullptr;
        Sys_CloseLibrary(library);
        return nullptr;
    }
    // The vmMain address is already stored while dllEntry runs, but fileName stays empty until it
    // returns.
    dllEntry(systemCalls);
    K_strncpyz(fileName, file, MAX_MODULE_PATH);
    return library;
}

void Sys_UnloadDll(void *handle)
{
    if (!handle)
        return;
    if (!Sys_CloseLibrary(handle))
        Com_RaiseError(ERR_FATAL, "Sys_UnloadDll FreeLibrary failed");
}
