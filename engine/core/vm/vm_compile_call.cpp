// Entering compiled bytecode: the entry frame, the operand stack, system calls from
// compiled code and the faults it returns with.
#include "engine/core/vm/vm_compile.h"

#include "engine/core/error.h"
#include "engine/core/vm/vm_compile_local.h"

// The interpreter's message for every way compiled code can stop (%s: the module).
static const char *const vm_exitMessages[VM_EXIT_COUNT] = {
    "",
    "VM opStack underflow in %s",
    "VM opStack overflow in %s",
    "VM instruction budget exhausted in %s",
    "VM program stack overflow in OP_FRAME",
    "VM program stack out of range in OP_FRAME",
    "VM program stack overflow in OP_LEAVE",
    "VM program stack out of range in OP_LEAVE",
    "VM program counter out of range in OP_LEAVE",
    "VM program counter out of range in OP_CALL",
    "VM program counter out of range in OP_GOTO",
    "VM integer division by zero in %s",
    "VM program counter out of range in %s",
};

// An error raised by the handler must not unwind through machine code that has no unwind
// tables: it is caught here and the call leaves through the record's jump buffer.
static intptr_t VM_CompiledSystemCall(vm_compiled_call_t *call, int32_t programStack, int32_t number)
{
    int kind;
    try
    {
        return VM_FrameSystemCall(call->vm, programStack, number);
    }
    catch (const com_unwind_t &error)
    {
        kind = error.kind;
    }
    call->errorKind = kind;
    longjmp(call->escape, 1);
}

intptr_t VM_CallCompiled(vm_t *vm, const intptr_t *args)
{
    vm_run_scope_t scope(vm);
    VM_SetTraceLevel(0);

    int32_t words[MAX_VMMAIN_ARGS];
    for (int i = 0; i < MAX_VMMAIN_ARGS; i++)
        words[i] = (int32_t)args[i];
    int32_t opStack[VM_OPSTACK_SIZE];

    vm_compiled_call_t call = {};
    call.programStack = VM_OpenEntryFrame(vm, words);
    call.opTop = opStack;
    call.opBase = opStack;
    call.opLimit = opStack + VM_OPSTACK_SIZE;
    call.image = vm->dataBase;
    call.instructions = vm->instructionPointers;
    call.codePositions = vm->codePositions;
    const int64_t budget = VM_InstructionBudget();
    call.budget = budget ? budget : INT64_MAX;
    call.systemCall = VM_CompiledSystemCall;
    call.blockCopy = VM_BlockCopy;
    call.vm = vm;
    call.breakCount = &vm->breakCount;

    int reason;
    if (setjmp(call.escape) == 0)
        reason = ((vm_compiled_entry_t)vm->codeBase)(&call);
    else
        throw com_unwind_t{call.errorKind}; // the scope restores the VM first

    if (reason != VM_EXIT_RETURNED)
        Com_RaiseError(ERR_DROP, vm_exitMessages[reason], vm->name);
    if (call.opTop != opStack + 1)
        Com_RaiseError(ERR_DROP, "opStack corrupted in compiled code");
    return opStack[0];
}
