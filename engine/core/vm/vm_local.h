// Shared state of the VM units: the slots, the current VM and the loader's pieces.
#pragma once
#include "engine/core/vm/vm.h"

// Internal opcode stored behind the last prepared word: running into it is an error.
constexpr int32_t VM_OP_CODE_END = OP_MAX;

// Operand bytes and operand-stack use of one opcode.
struct vm_op_info_t
{
    uint8_t operandSize;
    uint8_t pops;   // words the instruction needs on the operand stack
    uint8_t pushes; // words it leaves in their place
};
// Indexed by opcode, OP_INVALID .. OP_FTOI, then VM_OP_CODE_END.
extern const vm_op_info_t vm_opInfo[OP_MAX + 1];

extern vm_t vm_slots[MAX_VM];
extern vm_t *vm_current;
extern vm_t *vm_last;

// Size of the image in bytes (dataMask + 1).
inline int32_t VM_ImageSize(const vm_t *vm)
{
    return vm->dataMask + 1;
}

// Checks the header of file and fills the data image and jump targets (allocated on the
// hunk, or the existing ones zeroed and refilled when allocate is false). A bad header
// releases the VM and is fatal; path names the file in messages. The caller keeps the file.
void VM_LoadImage(vm_t *vm, const char *path, const uint8_t *file, int length, bool allocate,
                  bytecode_header_t *header);
// Reads "vm/%s.kvm" and loads its image: the file contents (freed by the caller with
// FS_FreeFile), or null when the file is missing (the VM is then released).
uint8_t *VM_LoadBytecode(vm_t *vm, bool allocate, bytecode_header_t *header, int *length);
// Reads "vm/<name>.map" when developer is set.
void VM_LoadSymbols(vm_t *vm);

// The limit VM_SetInstructionBudget set (0: none).
int64_t VM_InstructionBudget();

// Restores the VM's program stack and running flag when the call ends or an error
// unwinds through it.
struct vm_run_scope_t
{
    vm_t *vm;
    int32_t programStack;
    bool running;
    explicit vm_run_scope_t(vm_t *v) : vm(v), programStack(v->programStack), running(v->running)
    {
        vm->running = true;
    }
    ~vm_run_scope_t()
    {
        vm->programStack = programStack;
        vm->running = running;
    }
};

// Opens the entry frame below the program stack (return sentinel -1, a 0 word, the call
// number and nine arguments); returns its offset. Drop error when it does not fit.
int32_t VM_OpenEntryFrame(vm_t *vm, const int32_t *args);
// Copies count bytes (whole words, last word first) clipped to the image at both ends;
// destination and source are already masked.
void VM_BlockCopy(vm_t *vm, uint32_t destination, uint32_t source, int32_t count);
// System call number from the frame at programStack: the number and the arguments are read
// out of the frame as intptr_t words and handed to the VM's handler.
intptr_t VM_FrameSystemCall(vm_t *vm, int32_t programStack, int32_t number);
