// What passes between the engine and a game module: the kvm file layout, the bytecode
// instruction set and the calling convention of native modules.
#pragma once
#include <cstdarg>
#include <cstdint>

// ---- kvm file ----

constexpr int32_t VM_MAGIC = 0x12721444;
constexpr int32_t VM_MAGIC_VER2 = 0x12721445; // adds the jump-target list

// Header at offset 0: 32-bit little-endian words in this order.
enum
{
    VM_HEADER_MAGIC = 0,
    VM_HEADER_INSTRUCTION_COUNT = 4,
    VM_HEADER_CODE_OFFSET = 8,
    VM_HEADER_CODE_LENGTH = 12,
    VM_HEADER_DATA_OFFSET = 16,
    VM_HEADER_DATA_LENGTH = 20,
    VM_HEADER_LITERAL_LENGTH = 24,
    VM_HEADER_BSS_LENGTH = 28,
    VM_HEADER_JUMP_TARGET_LENGTH = 32, // VM_MAGIC_VER2 only
};
constexpr int VM_HEADER_SIZE = 32;
constexpr int VM_HEADER_SIZE_VER2 = 36;

constexpr int32_t VM_PROGRAM_STACK_SIZE = 0x20000; // top of the data image, grows down
constexpr int32_t VM_ENTRY_FRAME_SIZE = 48;        // return sentinel, spare word, ten arguments

// ---- Instruction set ----

// Operand: none, except 8 bits for OP_PARAM and 32 bits (little-endian) for OP_FRAME,
// OP_LEAVE, OP_PUSHC, OP_LOCALADDR, the branches and OP_BLOCK_COPY.
enum vm_opcode_t
{
    OP_INVALID,
    OP_NOP,
    OP_DEBUGBREAK,
    OP_FRAME,
    OP_LEAVE,
    OP_CALL,
    OP_RESERVE,
    OP_DROP,
    OP_PUSHC,
    OP_LOCALADDR,
    OP_GOTO,
    OP_IFEQ,
    OP_IFNE,
    OP_IFLT,
    OP_IFLE,
    OP_IFGT,
    OP_IFGE,
    OP_IFLTU,
    OP_IFLEU,
    OP_IFGTU,
    OP_IFGEU,
    OP_IFEQF,
    OP_IFNEF,
    OP_IFLTF,
    OP_IFLEF,
    OP_IFGTF,
    OP_IFGEF,
    OP_READ8,
    OP_READ16,
    OP_READ32,
    OP_WRITE8,
    OP_WRITE16,
    OP_WRITE32,
    OP_PARAM,
    OP_BLOCK_COPY,
    OP_EXT8,
    OP_EXT16,
    OP_INEG,
    OP_IADD,
    OP_ISUB,
    OP_IDIV,
    OP_UDIV,
    OP_IREM,
    OP_UREM,
    OP_IMUL,
    OP_UMUL,
    OP_AND,
    OP_OR,
    OP_XOR,
    OP_NOT,
    OP_SHL,
    OP_SAR,
    OP_SHR,
    OP_FNEG,
    OP_FADD,
    OP_FSUB,
    OP_FDIV,
    OP_FMUL,
    OP_ITOF,
    OP_FTOI,
    OP_MAX // 60: first opcode that is not an instruction
};

// ---- Calls ----

constexpr int MAX_VMMAIN_ARGS = 10;    // arguments of VM_Call after the call number
constexpr int MAX_VMSYSCALL_ARGS = 16; // words a system-call handler may read: number + 15

// A bytecode module calls system call n through the call target -n - 1.
constexpr int32_t VM_SystemCallTarget(int32_t number)
{
    return -number - 1;
}

// The owner's system-call dispatcher: args[0] is the call number, the arguments follow
// (MAX_VMSYSCALL_ARGS words in all). Bytecode words arrive sign-extended.
typedef intptr_t (*vm_syscall_t)(intptr_t *args);

// A native module exports "dllEntry" (receives the engine's system-call entry) and
// "vmMain" (the call number and MAX_VMMAIN_ARGS arguments); every word is an intptr_t.
// x86-64 passes variable arguments in registers and on the stack, so the entry reads a
// fixed count: a module passes the number and always MAX_VMSYSCALL_ARGS - 1 words after
// it (the unused ones 0).
typedef intptr_t (*vm_native_syscall_t)(intptr_t number, ...);
typedef void (*vm_dll_entry_t)(vm_native_syscall_t systemCalls);
typedef intptr_t (*vm_native_main_t)(intptr_t command, ...);

// What a native module defines and exports under these names (the engine finds them by name).
extern "C" void dllEntry(vm_native_syscall_t systemCalls);
extern "C" intptr_t vmMain(intptr_t command, ...);

// For a native module's "vmMain": its MAX_VMMAIN_ARGS words after the call number, from the
// list the module started.
inline void VM_ReadMainArgs(va_list list, intptr_t args[MAX_VMMAIN_ARGS])
{
    for (int i = 0; i < MAX_VMMAIN_ARGS; i++)
        args[i] = va_arg(list, intptr_t);
}
