// Entering modules (VM_Call), the native system-call entry and module address translation.
#include "engine/core/vm/vm_local.h"

#include <cstdarg>
#include <cstring>

#include "engine/core/error.h"
#include "engine/core/vm/vm_compile.h"
#include "engine/core/print.h"

vm_t *vm_current;
vm_t *vm_last;
static int vm_traceLevel;

vm_t *VM_Current()
{
    return vm_current;
}

vm_t *VM_Last()
{
    return vm_last;
}

void VM_SetTraceLevel(int level)
{
    vm_traceLevel = level;
}

// Makes vm current for one call; the VM that was current before (if any) is current again
// afterwards, also when an error unwinds through the call.
struct vm_current_scope_t
{
    vm_t *previous;
    explicit vm_current_scope_t(vm_t *vm) : previous(vm_current)
    {
        vm_current = vm;
        vm_last = vm;
    }
    ~vm_current_scope_t()
    {
        if (previous)
            vm_current = previous;
    }
};

intptr_t VM_Call(vm_t *vm, int callNumber, intptr_t a0, intptr_t a1, intptr_t a2, intptr_t a3, intptr_t a4,
                 intptr_t a5, intptr_t a6, intptr_t a7, intptr_t a8, intptr_t a9)
{
    // a released slot has no code to enter
    if (!vm || !vm->name[0])
        Com_RaiseError(ERR_FATAL, "VM_Call with NULL vm");
    vm_current_scope_t scope(vm);
    if (vm_traceLevel)
        Com_PrintMessage("VM_Call( %d )\n", callNumber);

    if (vm->entryPoint)
        return vm->entryPoint(callNumber, a0, a1, a2, a3, a4, a5, a6, a7, a8, a9);

    if (vm->compiled)
    {
        const intptr_t words[MAX_VMMAIN_ARGS] = {callNumber, a0, a1, a2, a3, a4, a5, a6, a7, a8};
        return VM_CallCompiled(vm, words);
    }
    // bytecode sees 32-bit words: the call number and the first nine arguments
    const int32_t args[MAX_VMMAIN_ARGS] = {callNumber,  (int32_t)a0, (int32_t)a1, (int32_t)a2, (int32_t)a3,
                                           (int32_t)a4, (int32_t)a5, (int32_t)a6, (int32_t)a7, (int32_t)a8};
    return VM_RunInterpreted(vm, args);
}

// On x86-64 the variable arguments are not one block in memory: they are collected one
// word at a time. Modules pass all MAX_VMSYSCALL_ARGS - 1 of them (see vm_call.h).
intptr_t VM_NativeSystemCall(intptr_t number, ...)
{
    intptr_t args[MAX_VMSYSCALL_ARGS];
    args[0] = number;
    va_list ap;
    va_start(ap, number);
    for (int i = 1; i < MAX_VMSYSCALL_ARGS; i++)
        args[i] = va_arg(ap, intptr_t);
    va_end(ap);
    if (!vm_current)
        Com_RaiseError(ERR_FATAL, "VM_NativeSystemCall: no module is running");
    return vm_current->systemCall(args);
}

void *VM_ResolveArgOf(vm_t *vm, intptr_t value)
{
    if (!value || !vm_current || !vm)
        return nullptr;
    if (vm->entryPoint)
        return (void *)value;
    return vm->dataBase + (value & vm->dataMask);
}

void *VM_ResolveArg(intptr_t value)
{
    return VM_ResolveArgOf(vm_current, value);
}

// zeroIsNull: a bytecode address 0 means "no pointer" (the engine's own optional arguments);
// otherwise it is the image's first byte, as every other bytecode address is an offset.
static void *VM_ResolveRange(intptr_t value, intptr_t length, bool zeroIsNull)
{
    vm_t *vm = vm_current;
    if (!vm || (!value && (zeroIsNull || vm->entryPoint)))
        return nullptr;
    if (vm->entryPoint)
        return (void *)value;
    intptr_t offset = value & vm->dataMask;
    if (length < 0 || length > VM_ImageSize(vm) - offset)
        Com_RaiseError(ERR_DROP, "VM_ResolveArgRange: %s passed %ld bytes at 0x%lx, outside its image",
                       vm->name, (long)length, (long)offset);
    return vm->dataBase + offset;
}

void *VM_ResolveArgRange(intptr_t value, intptr_t length)
{
    return VM_ResolveRange(value, length, true);
}

void *VM_ResolveImageRange(intptr_t value, intptr_t length)
{
    return VM_ResolveRange(value, length, false);
}

static const char *VM_ResolveText(intptr_t value, bool zeroIsNull)
{
    vm_t *vm = vm_current;
    if (!vm || (!value && (zeroIsNull || vm->entryPoint)))
        return nullptr;
    if (vm->entryPoint)
        return (const char *)value;
    intptr_t offset = value & vm->dataMask;
    const char *text = (const char *)vm->dataBase + offset;
    if (!memchr(text, 0, (size_t)(VM_ImageSize(vm) - offset)))
        Com_RaiseError(ERR_DROP,
                       "VM_ResolveString: %s passed a string at 0x%lx that does not end inside its image",
                       vm->name, (long)offset);
    return text;
}

const char *VM_ResolveString(intptr_t value)
{
    return VM_ResolveText(value, true);
}

const char *VM_ResolveImageString(intptr_t value)
{
    return VM_ResolveText(value, false);
}
