// Fuzz harness: load a kvm file given as bytes and run its call 0 for a bounded number of
// instructions, with a system-call handler that resolves its pointer arguments.
#include <cstdint>

#include "engine/core/error.h"
#include "engine/core/hunk.h"
#include "engine/core/vm/vm.h"
#include "fuzz/engine/fuzz_core.h"
#include "fuzz/fuzz_accept.h"

static void Fuzz_BringUp()
{
    Fuzz_BringUpHunk();
    VM_Setup();
    VM_SetInstructionBudget(200000);
}

// Reads from and writes to whatever buffer and string the module names.
static intptr_t Fuzz_SystemCall(intptr_t *args)
{
    if (args[0] & 1)
    {
        uint8_t *buffer = (uint8_t *)VM_ResolveArgRange(args[1], args[2] & 0xFFFF);
        if (buffer && (args[2] & 0xFFFF))
            buffer[(args[2] & 0xFFFF) - 1] ^= buffer[0];
    }
    else if (const char *text = VM_ResolveString(args[1]))
    {
        return text[0];
    }
    return args[0];
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool ready = (Fuzz_BringUp(), true);
    (void)ready;
    if (size > (1 << 20))
        return 0;

    Hunk_Clear(); // releases the previous input's module
    try
    {
        vm_t *vm = VM_CreateFromBuffer("fuzz", Fuzz_SystemCall, VMI_BYTECODE, data, (int)size);
        if (Fuzz_Accepted(vm != nullptr))
        {
            VM_Call(vm, 0, 1, 2, 3);
            VM_Call(vm, 1, 0x7FFFFFFF, -1);
        }
    }
    catch (const com_unwind_t &)
    {
        // refused files and faulting modules end as errors, never as crashes
    }
    return 0;
}
