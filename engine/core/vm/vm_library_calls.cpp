// The library system calls the game, cgame and ui modules share.
#include "engine/core/vm/vm_library_calls.h"

#include <cmath>
#include <cstring>

#include "engine/core/vm/vm.h"
#include "engine/shared/k_math.h"

// Handlers here get arguments already resolved by their column and read them by position, counting
// from 1. None checks a range itself: the column's buffer entries tie those pointers to the count
// in word 3 beforehand. Math results go back through VM_FloatResult.
intptr_t VM_LibMemset(const syscall_args_t &args)
{
    memset(args.Buffer(1), args.Int(2), (size_t)args.word[3]);
    return 0;
}

intptr_t VM_LibMemcpy(const syscall_args_t &args)
{
    memmove(args.Buffer(1), args.Buffer(2), (size_t)args.word[3]);
    return 0;
}

intptr_t VM_LibStrncpy(const syscall_args_t &args)
{
    VM_BoundedCopy(args.Buffer(1), args.Text(2), (size_t)args.word[3]);
    // The module gets back its own word for the destination, not the host pointer that Buffer(1)
    // yields.
    return args.word[1];
}

intptr_t VM_LibSin(const syscall_args_t &args)
{
    // The result travels as the float's bits, unconverted: 1.0f goes back as 0x3F800000, not as 1.
    return VM_FloatResult(sinf(args.Float(1)));
}

intptr_t VM_LibCos(const syscall_args_t &args)
{
    return VM_FloatResult(cosf(args.Float(1)));
}

intptr_t VM_LibAtan2(const syscall_args_t &args)
{
    return VM_FloatResult(atan2f(args.Float(1), args.Float(2)));
}

intptr_t VM_LibSqrt(const syscall_args_t &args)
{
    return VM_FloatResult(sqrtf(args.Float(1)));
}

intptr_t VM_LibFloor(const syscall_args_t &args)
{
    return VM_FloatResult(floorf(args.Float(1)));
}

intptr_t VM_LibCeil(const syscall_args_t &args)
{
    return VM_FloatResult(ceilf(args.Float(1)));
}

intptr_t VM_LibAcos(const syscall_args_t &args)
{
    return VM_FloatResult(K_AcosClamped(args.Float(1)));
}
