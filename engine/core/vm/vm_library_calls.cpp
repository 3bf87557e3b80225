// The library system calls the game, cgame and ui modules share.
#include "engine/core/vm/vm_library_calls.h"

#include <cmath>
#include <cstring>

#include "engine/core/vm/vm.h"
#include "engine/shared/k_math.h"

intptr_t VM_LibMemset(intptr_t *args)
{
    memset(VM_RequiredBuffer(args[1], args[3]), (int)args[2], (size_t)args[3]);
    return 0;
}

intptr_t VM_LibMemcpy(intptr_t *args)
{
    memmove(VM_RequiredBuffer(args[1], args[3]), VM_RequiredBuffer(args[2], args[3]), (size_t)args[3]);
    return 0;
}

intptr_t VM_LibStrncpy(intptr_t *args)
{
    VM_BoundedCopy(VM_RequiredBuffer(args[1], args[3]), VM_RequiredString(args[2]), (size_t)args[3]);
    return args[1];
}

intptr_t VM_LibSin(intptr_t *args)
{
    return VM_FloatResult(sinf(VM_FloatArg(args[1])));
}

intptr_t VM_LibCos(intptr_t *args)
{
    return VM_FloatResult(cosf(VM_FloatArg(args[1])));
}

intptr_t VM_LibAtan2(intptr_t *args)
{
    return VM_FloatResult(atan2f(VM_FloatArg(args[1]), VM_FloatArg(args[2])));
}

intptr_t VM_LibSqrt(intptr_t *args)
{
    return VM_FloatResult(sqrtf(VM_FloatArg(args[1])));
}

intptr_t VM_LibFloor(intptr_t *args)
{
    return VM_FloatResult(floorf(VM_FloatArg(args[1])));
}

intptr_t VM_LibCeil(intptr_t *args)
{
    return VM_FloatResult(ceilf(VM_FloatArg(args[1])));
}

intptr_t VM_LibAcos(intptr_t *args)
{
    return VM_FloatResult(K_AcosClamped(VM_FloatArg(args[1])));
}
