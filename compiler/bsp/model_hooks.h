// The compiler's side of the model library: its message and file hooks.
#pragma once
#include "compiler/models/vemo.h"

// Print hook: the library's levels onto the compiler's (4, fatal, ends the program).
void ModelLibraryPrint(vemo_print_level_t level, const char *text);
// Load-file hook: the first match of the path in the search paths and archives; size < 0 when missing.
int ModelLibraryLoadFile(const char *path, unsigned char **buffer, int *size);
// Installs the library's hooks in the entry's fixed order.
void InstallModelLibraryHooks();
