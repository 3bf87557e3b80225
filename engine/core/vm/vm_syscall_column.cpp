// System-call arguments checked and resolved from a dispatcher's column, once for the game,
// cgame and ui dispatchers.
#include "engine/core/vm/vm_syscall_column.h"

#include <initializer_list>

#include "engine/core/error.h"
#include "engine/core/vm/vm.h"

// Checks a module's raw argument words and turns them into host pointers before a handler runs.
// VM_ResolveSyscallArgs walks the column and sends each argument to the check for its kind; those
// checks build on one another, from null and range up to alignment and record count. A failed
// check raises a drop error that names the caller, so a handler never sees a partly resolved set.
static const char *VM_CallerName(const char *caller)
{
    if (caller)
        return caller;
    vm_t *vm = VM_Current();
    return vm ? vm->name : "module";
}

static void *VM_SyscallRange(intptr_t value, intptr_t length, const char *caller)
{
    if (!value)
        Com_RaiseError(ERR_DROP, "%s system call: required pointer is null", VM_CallerName(caller));
    return VM_ResolveArgRange(value, length);
}

void *VM_AlignedRecord(void *pointer, const char *caller)
{
    if ((uintptr_t)pointer % 4)
        Com_RaiseError(ERR_DROP, "%s module passed a record at %p that is not word-aligned",
                       VM_CallerName(caller), pointer);
    return pointer;
}

void *VM_SyscallRecord(intptr_t value, intptr_t length, const char *caller)
{
    // The range is resolved first, so alignment is tested on the host pointer, not on the module's
    // word.
    return VM_AlignedRecord(VM_SyscallRange(value, length, caller), caller);
}

void *VM_SyscallRecords(intptr_t value, intptr_t count, intptr_t size, const char *caller)
{
    // Dividing keeps the test itself from overflowing. With 12-byte records the highest count
    // accepted is 178956970, which makes 2147483640 bytes. The size must not be 0.
    if (count < 0 || count > INT32_MAX / size)
        Com_RaiseError(ERR_DROP, "%s system call: bad record count %ld", VM_CallerName(caller), (long)count);
    return VM_SyscallRecord(value, count * size, caller);
}

char *VM_SyscallBuffer(intptr_t value, intptr_t size, const char *caller)
{
    if (size < 0)
        Com_RaiseError(ERR_DROP, "%s system call: negative buffer size %ld", VM_CallerName(caller),
                       (long)size);
    return static_cast<char *>(VM_SyscallRange(value, size, caller));
}

static const char *VM_SyscallString(intptr_t value, const char *caller)
{
    if (!value)
        Com_RaiseError(ERR_DROP, "%s system call: required string is null", VM_CallerName(caller));
    return VM_ResolveString(value);
}

// One argument: strings into text, the pointer kinds into pointer; numbers stay words.
static void VM_ResolveSyscallArg(const syscall_arg_t &arg, int n, const char *caller, syscall_args_t *args)
{
    intptr_t value = args->word[n];
    switch (arg.kind)
    {
    case SYSCALL_NONE:
    case SYSCALL_INT:
    case SYSCALL_FLOAT:
        break;
    case SYSCALL_STRING:
        args->text[n] = VM_SyscallString(value, caller);
        break;
    case SYSCALL_OPT_STRING:
        args->text[n] = VM_ResolveString(value); // null for 0
        break;
    case SYSCALL_RANGE:
        args->pointer[n] = VM_SyscallRange(value, arg.bytes, caller);
        break;
    case SYSCALL_RECORD:
        args->pointer[n] = VM_SyscallRecord(value, arg.bytes, caller);
        break;
    case SYSCALL_OPT_RECORD:
        // Only a 0 word may skip the checks; any other value must pass them in full.
        args->pointer[n] = value ? VM_SyscallRecord(value, arg.bytes, caller) : nullptr;
        break;
    case SYSCALL_BUFFER:
        // The length comes from the raw words, so it does not matter whether that argument has
        // been visited yet.
        args->pointer[n] = VM_SyscallBuffer(value, args->word[arg.lengthArg], caller);
        break;
    case SYSCALL_RECORDS:
        args->pointer[n] = VM_SyscallRecords(value, (int)args->word[arg.lengthArg], arg.bytes, caller);
        break;
    case SYSCALL_RECORDS_OR_NONE:
    {
        int count = (int)args->word[arg.lengthArg];
        // A negative count becomes a length of 0, yet the pointer must still be non-null and
        // aligned. Widening before the multiplication keeps the product from overflowing 32 bits.
        args->pointer[n] = VM_SyscallRecord(value, (intptr_t)(count < 0 ? 0 : count) * arg.bytes, caller);
        break;
    }
    }
}

syscall_args_t VM_ResolveSyscallArgs(const syscall_column_t &column, const intptr_t *words,
                                     const char *caller)
{
    syscall_args_t args = {};
    // The words are borrowed, not copied: the caller's array must outlive the result.
    args.word = words;
    // Two passes decide which error wins: if only argument 2 is marked checkedFirst, it is checked
    // before argument 1. Within a pass the order is ascending, and the first SYSCALL_NONE ends the
    // column.
    for (bool first : {true, false})
        for (int n = 1; n <= SYSCALL_MAX_ARGS && column.arg[n - 1].kind != SYSCALL_NONE; n++)
            if (column.arg[n - 1].checkedFirst == first)
                VM_ResolveSyscallArg(column.arg[n - 1], n, caller, &args);
    return args;
}
