// What compiled bytecode and the code that enters it share: the call record compiled code
// reads through rbx, and the faults it leaves with.
#pragma once
#include <csetjmp>
#include <cstddef>
#include <cstdint>

#include "engine/core/vm/vm_local.h"

// Why compiled code returned to VM_CallCompiled; each fault has the interpreter's message.
enum vm_compiled_exit_t
{
    VM_EXIT_RETURNED, // the entry frame's return sentinel was reached
    VM_EXIT_OPSTACK_UNDERFLOW,
    VM_EXIT_OPSTACK_OVERFLOW,
    VM_EXIT_BUDGET,
    VM_EXIT_FRAME_LOW,
    VM_EXIT_FRAME_HIGH,
    VM_EXIT_LEAVE_LOW,
    VM_EXIT_LEAVE_HIGH,
    VM_EXIT_LEAVE_TARGET,
    VM_EXIT_CALL_TARGET,
    VM_EXIT_GOTO_TARGET,
    VM_EXIT_DIVISION,
    VM_EXIT_CODE_END,
    VM_EXIT_COUNT
};

struct vm_compiled_call_t;
typedef intptr_t (*vm_compiled_syscall_t)(vm_compiled_call_t *call, int32_t programStack, int32_t number);
typedef void (*vm_compiled_copy_t)(vm_t *vm, uint32_t destination, uint32_t source, int32_t count);

// One entry into compiled code. The fields up to escape are read and written by the
// machine code at fixed offsets (checked below).
struct vm_compiled_call_t
{
    int32_t programStack; // r12d on entry and exit
    int32_t unused;
    int32_t *opTop; // r13: the next free operand-stack word
    int32_t *opBase;
    int32_t *opLimit;       // one past the last operand-stack word
    uint8_t *image;         // r15
    intptr_t *instructions; // rbp: native address of every instruction
    intptr_t *codePositions;
    int64_t budget; // instructions left when the code counts them
    vm_compiled_syscall_t systemCall;
    vm_compiled_copy_t blockCopy;
    vm_t *vm;
    int *breakCount;

    jmp_buf escape; // a system call that raised an error leaves through here
    int errorKind;
};

constexpr int VM_CALL_PROGRAM_STACK = 0;
constexpr int VM_CALL_OP_TOP = 8;
constexpr int VM_CALL_OP_BASE = 16;
constexpr int VM_CALL_OP_LIMIT = 24;
constexpr int VM_CALL_IMAGE = 32;
constexpr int VM_CALL_INSTRUCTIONS = 40;
constexpr int VM_CALL_CODE_POSITIONS = 48;
constexpr int VM_CALL_BUDGET = 56;
constexpr int VM_CALL_SYSTEM_CALL = 64;
constexpr int VM_CALL_BLOCK_COPY = 72;
constexpr int VM_CALL_VM = 80;
constexpr int VM_CALL_BREAK_COUNT = 88;
static_assert(offsetof(vm_compiled_call_t, programStack) == VM_CALL_PROGRAM_STACK);
static_assert(offsetof(vm_compiled_call_t, opTop) == VM_CALL_OP_TOP);
static_assert(offsetof(vm_compiled_call_t, opBase) == VM_CALL_OP_BASE);
static_assert(offsetof(vm_compiled_call_t, opLimit) == VM_CALL_OP_LIMIT);
static_assert(offsetof(vm_compiled_call_t, image) == VM_CALL_IMAGE);
static_assert(offsetof(vm_compiled_call_t, instructions) == VM_CALL_INSTRUCTIONS);
static_assert(offsetof(vm_compiled_call_t, codePositions) == VM_CALL_CODE_POSITIONS);
static_assert(offsetof(vm_compiled_call_t, budget) == VM_CALL_BUDGET);
static_assert(offsetof(vm_compiled_call_t, systemCall) == VM_CALL_SYSTEM_CALL);
static_assert(offsetof(vm_compiled_call_t, blockCopy) == VM_CALL_BLOCK_COPY);
static_assert(offsetof(vm_compiled_call_t, vm) == VM_CALL_VM);
static_assert(offsetof(vm_compiled_call_t, breakCount) == VM_CALL_BREAK_COUNT);

// The machine code's entry, at the start of the code: int entry(vm_compiled_call_t *call)
// runs from instruction 0 and returns a vm_compiled_exit_t.
typedef int (*vm_compiled_entry_t)(vm_compiled_call_t *call);

// The output of one translation pass; out is null while the pass only measures.
struct vm_emitter_t
{
    uint8_t *out;
    int32_t length;
};
extern vm_emitter_t vm_emitter;

// Appends machine code written as hexadecimal byte pairs ("83 C7 04"); blanks separate
// them, any other character is a drop error.
void VM_EmitHex(const char *text);
void VM_EmitByte(int value);
// A 32-bit little-endian immediate or displacement.
void VM_EmitWord(int32_t value);
// The opcode bytes (hex) of a jump with a 32-bit displacement, then the displacement that
// reaches the output offset target.
void VM_EmitJump(const char *opcode, int32_t target);

// Output offsets of the fixed pieces in front of the instructions.
struct vm_compile_layout_t
{
    int32_t exit;                 // stores r12d and r13, restores the registers, returns eax
    int32_t fault[VM_EXIT_COUNT]; // mov eax, reason; jmp exit
    int32_t codeEnd;              // after the last instruction
};

// One decoded instruction: opcode, operand, its code position and the next one's.
struct vm_instruction_t
{
    uint8_t op;
    int32_t operand;
    int32_t position;
    int32_t next;
};

// Words a block may add to the operand stack and still be tested with one compare.
constexpr int VM_BLOCK_SLACK = 64;
static_assert(VM_BLOCK_SLACK < VM_OPSTACK_SIZE);

// Frame words that unchecked code keeps in registers.
constexpr int VM_MAX_CACHED_LOCALS = 3;

// What the instructions' translation needs besides the emitter.
struct vm_compile_state_t
{
    vm_compile_layout_t layout;
    const vm_t *vm;
    const bytecode_header_t *header;
    const vm_instruction_t *instructions;
    const uint8_t *leaders; // 1 where a block starts
    const int32_t *offsets; // pass 2: every instruction's entry offset from pass 1
    const int32_t *copies;  // pass 2: every checked copy's offset from pass 1
    const int32_t *blocks;  // pass 2: every block's unchecked code from pass 1
    int32_t *starts;        // entry offset of every instruction of this pass (the instruction
                            // table's): its block's entry when it starts one, which loads the
                            // cached locals, else its checked copy
    int32_t *checkedStarts; // offset of every checked copy of this pass
    int32_t *blockStarts;   // offset of every block's tests of this pass, which go on to its
                            // unchecked code: where the unchecked code of other blocks jumps,
                            // the cached locals loaded
    const int32_t *bodies;  // pass 2: every block's unchecked code from pass 1
    int32_t *bodyStarts;    // offset of every block's unchecked code, this pass: where the code
                            // of a block goes on whose own tests show the next one's to hold
    int cacheCount;         // locals kept in registers by unchecked code
    int32_t cacheOffsets[VM_MAX_CACHED_LOCALS];
    bool cacheFloats;                      // the module does float arithmetic
    bool cacheFloat[VM_MAX_CACHED_LOCALS]; // a float operation takes the cached local's word:
                                           // it has an XMM copy too
    bool checked;                          // emitting checked copies: each instruction tests the stack
};

// A jump to the fault's exit when the condition (jcc opcode bytes, hex) holds.
void VM_EmitFault(const vm_compile_state_t *s, const char *jcc, vm_compiled_exit_t reason);
// One instruction as its own piece of code, the operand stack in memory before and after.
void VM_EmitInstruction(vm_compile_state_t *s, int op, int32_t operand, int32_t next);
// The jumps of a branch after its compare set the flags (floats: ucomiss of the first word
// with the second), to the output offset target.
void VM_EmitBranchJump(int op, int32_t target);
// The jumps taken when the branch's condition does not hold, after the same compare.
void VM_EmitOppositeBranchJump(int op, int32_t target);
// jmp through the instruction table: eax is an instruction number, checked by the caller.
void VM_EmitTableJump();
// Picks the locals that unchecked code keeps in registers.
void VM_ChooseCachedLocals(vm_compile_state_t *s);
// Loads every cached local into its register.
void VM_EmitLoadCachedLocals(const vm_compile_state_t *s);
// Goes to the instruction's checked copy when the program stack is not word-aligned, where
// cached locals would not match the image.
void VM_EmitAlignmentTest(const vm_compile_state_t *s, int32_t instruction);
// What a block's tests on entry ask of the operand stack, for the instructions first ..
// end - 1: below words under r13, and room for room words above it (0: not tested; the
// slack when fewer are needed, as the one compare tests that much).
struct vm_block_needs_t
{
    int64_t below;
    int64_t room;
};
vm_block_needs_t VM_BlockNeeds(const vm_compile_state_t *s, int32_t first, int32_t end);
// Records the output offset of instruction i; a drop error when the first pass put it elsewhere.
void VM_RecordOffset(int32_t *record, const int32_t *previous, int32_t i);
// The instruction after the block that starts at first.
int32_t VM_BlockEnd(const vm_compile_state_t *s, int32_t first);
// The test of the block's window of locals that its entries run (vm_compile_stack.cpp).
void VM_EmitBlockWindowTest(const vm_compile_state_t *s, int32_t first);
// The instructions first .. end - 1 of one block, unchecked, the top operand-stack words
// kept in registers; the operand stack is in memory again at the block's end.
void VM_EmitStackBlock(vm_compile_state_t *s, int32_t first, int32_t end);
