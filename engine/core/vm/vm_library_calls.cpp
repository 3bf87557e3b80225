// The library system calls 100-108 of the cgame and ui modules.
#include "engine/core/vm/vm_library_calls.h"

#include <cmath>
#include <cstring>

#include "engine/core/vm/vm.h"

intptr_t VM_LibraryCall(intptr_t *args)
{
    switch (args[0])
    {
    case VM_LIB_MEMSET:
        memset(VM_RequiredBuffer(args[1], args[3]), (int)args[2], (size_t)args[3]);
        return 0;
    case VM_LIB_MEMCPY: // the module may hand over overlapping ranges
        memmove(VM_RequiredBuffer(args[1], args[3]), VM_RequiredBuffer(args[2], args[3]), (size_t)args[3]);
        return 0;
    case VM_LIB_STRNCPY:
        VM_BoundedCopy(VM_RequiredBuffer(args[1], args[3]), VM_RequiredString(args[2]), (size_t)args[3]);
        return args[1];
    case VM_LIB_SIN:
        return VM_FloatResult(sinf(VM_FloatArg(args[1])));
    case VM_LIB_COS:
        return VM_FloatResult(cosf(VM_FloatArg(args[1])));
    case VM_LIB_ATAN2:
        return VM_FloatResult(atan2f(VM_FloatArg(args[1]), VM_FloatArg(args[2])));
    case VM_LIB_SQRT:
        return VM_FloatResult(sqrtf(VM_FloatArg(args[1])));
    case VM_LIB_FLOOR:
        return VM_FloatResult(floorf(VM_FloatArg(args[1])));
    default: // VM_LIB_CEIL
        return VM_FloatResult(ceilf(VM_FloatArg(args[1])));
    }
}
