// Native game modules: "%sx86_64.so" found under the search paths and loaded after the
// security question. The policy is the core's (its cvars and file system); the library calls
// are the operating system's (engine/platform/os), the question the platform's.
#pragma once
#include <cstdint>

constexpr int MAX_MODULE_PATH = 64;

typedef intptr_t (*sys_module_syscall_t)(intptr_t number, ...);
typedef intptr_t (*sys_module_main_t)(intptr_t command, ...);

// Loads "%sx86_64.so" of the module name; stores the file name (64 characters) and the
// "vmMain" address, calls "dllEntry" with systemCalls. Returns the handle or null.
void *Sys_LoadModuleDll(const char *name, char fileName[MAX_MODULE_PATH], sys_module_main_t *entryPoint,
                        sys_module_syscall_t systemCalls);
// Unloads a module library; failure is fatal; null is ignored.
void Sys_UnloadDll(void *handle);
