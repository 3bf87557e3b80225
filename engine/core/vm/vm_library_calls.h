// The library system calls the cgame and ui modules share under the same numbers (100-108):
// memory, bounded string copy and mathematics done for the module.
#pragma once
#include <cstdint>

enum
{
    VM_LIB_MEMSET = 100,
    VM_LIB_MEMCPY = 101,
    VM_LIB_STRNCPY = 102,
    VM_LIB_SIN = 103,
    VM_LIB_COS = 104,
    VM_LIB_ATAN2 = 105,
    VM_LIB_SQRT = 106,
    VM_LIB_FLOOR = 107,
    VM_LIB_CEIL = 108,
};

// args[0] is one of the numbers above; pointers are checked against the current module.
intptr_t VM_LibraryCall(intptr_t *args);
