// Shared libraries through dlopen (the core's module loader decides which and from where).
#include "engine/platform/os/sys_os.h"

#include <dlfcn.h>

void *Sys_OpenLibrary(const char *path)
{
    return dlopen(path, RTLD_NOW | RTLD_LOCAL);
}

void *Sys_LibrarySymbol(void *library, const char *name)
{
    return dlsym(library, name);
}

bool Sys_CloseLibrary(void *library)
{
    return dlclose(library) == 0;
}
