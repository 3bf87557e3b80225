// The bytecode compiler: translates a module's instructions to x86-64 machine code.
//
// Registers of compiled code: rbx the call record, r12d the program stack (an image offset),
// r13 the next free operand-stack word, r14 the operand-stack word VM_BLOCK_SLACK words
// below its end (a block that adds no more words fits when r13 is not above it), r15 the data image,
// rbp the native address of every instruction. Operands are 32-bit words, as the bytecode
// sees them: in memory between blocks and in the checked copies, in registers or folded
// into the code within a block (vm_compile_stack.cpp).
//
// The code is cut into blocks that start at every jump target the compiler can see (branch
// targets, constant jumps, the file's jump-target list) and after every jump, call and
// return. A block tests the operand-stack depth once, on entry, against what its
// instructions need; its instructions then run unchecked. Every instruction also has a
// copy that checks the operand stack before it runs as the interpreter does: a block whose
// test fails runs those copies instead, so that it faults at the same instruction with the
// same image, and a computed jump, call or return to an instruction that starts no block
// enters its copy, which runs on to the next block. The tests stand apart from the block's
// code: a block that goes on into another, or jumps to it, goes straight to its code when its
// own tests have shown that the other's pass.
#include "engine/core/vm/vm_compile.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "common/byte_order.h"
#include "engine/core/error.h"
#include "engine/core/hunk.h"
#include "engine/core/print.h"
#include "engine/core/vm/vm_compile_local.h"
#include "engine/platform/sys_public.h"

void VM_EmitFault(const vm_compile_state_t *s, const char *jcc, vm_compiled_exit_t reason)
{
    VM_EmitJump(jcc, s->layout.fault[reason]);
}

// Saves the callee-saved registers, loads ours from the call record, jumps to instruction 0.
static void VM_EmitEntry()
{
    VM_EmitHex("55 53 41 54 41 55 41 56 41 57"); // push rbp rbx r12 r13 r14 r15
    VM_EmitHex("48 83 EC 08");                   // sub rsp, 8: 16-byte aligned for helper calls
    VM_EmitHex("48 89 FB");                      // mov rbx, rdi
    VM_EmitHex("44 8B 63");                      // mov r12d, [rbx + programStack]
    VM_EmitByte(VM_CALL_PROGRAM_STACK);
    VM_EmitHex("4C 8B 6B"); // mov r13, [rbx + opTop]
    VM_EmitByte(VM_CALL_OP_TOP);
    VM_EmitHex("4C 8B 73"); // mov r14, [rbx + opLimit]; sub r14, 4 * slack
    VM_EmitByte(VM_CALL_OP_LIMIT);
    VM_EmitHex("49 81 EE");
    VM_EmitWord(4 * VM_BLOCK_SLACK);
    VM_EmitHex("4C 8B 7B"); // mov r15, [rbx + image]
    VM_EmitByte(VM_CALL_IMAGE);
    VM_EmitHex("48 8B 6B"); // mov rbp, [rbx + instructions]
    VM_EmitByte(VM_CALL_INSTRUCTIONS);
    VM_EmitHex("FF 65 00"); // jmp [rbp]
}

static void VM_EmitExitAndFaults(vm_compile_state_t *s)
{
    s->layout.exit = vm_emitter.length;
    VM_EmitHex("44 89 63"); // mov [rbx + programStack], r12d
    VM_EmitByte(VM_CALL_PROGRAM_STACK);
    VM_EmitHex("4C 89 6B"); // mov [rbx + opTop], r13
    VM_EmitByte(VM_CALL_OP_TOP);
    VM_EmitHex("48 83 C4 08 41 5F 41 5E 41 5D 41 5C 5B 5D C3"); // add rsp, 8; pop ...; ret
    for (int reason = 0; reason < VM_EXIT_COUNT; reason++)
    {
        s->layout.fault[reason] = vm_emitter.length;
        VM_EmitHex("B8"); // mov eax, reason
        VM_EmitWord(reason);
        VM_EmitJump("E9", s->layout.exit);
    }
}

// Jumps to target when the operand stack holds fewer than below words, or when above more
// words do not fit on it.
static void VM_EmitDepthTest(bool overflow, int32_t words, int32_t target)
{
    VM_EmitHex("49 8D 85"); // lea rax, [r13 + 4 * words]
    VM_EmitWord(overflow ? 4 * words : -4 * words);
    if (overflow)
    {
        VM_EmitHex("48 3B 43"); // cmp rax, [rbx + opLimit]; ja
        VM_EmitByte(VM_CALL_OP_LIMIT);
        VM_EmitJump("0F 87", target);
        return;
    }
    VM_EmitHex("48 3B 43"); // cmp rax, [rbx + opBase]; jb
    VM_EmitByte(VM_CALL_OP_BASE);
    VM_EmitJump("0F 82", target);
}

// Drop error unless the operand stack holds at least words words. Unchecked code has had
// its block's test instead.
static void VM_EmitUnderflowCheck(const vm_compile_state_t *s, int words)
{
    if (s->checked)
        VM_EmitDepthTest(false, words, s->layout.fault[VM_EXIT_OPSTACK_UNDERFLOW]);
}

// Drop error unless words more words fit on the operand stack.
static void VM_EmitOverflowCheck(const vm_compile_state_t *s, int words)
{
    if (s->checked)
        VM_EmitDepthTest(true, words, s->layout.fault[VM_EXIT_OPSTACK_OVERFLOW]);
}

// eax (register 0) or ecx (1) = (program stack + n) & mask.
static void VM_EmitLocalAddress(int reg, int32_t n, int32_t mask)
{
    VM_EmitHex(reg ? "41 8D 8C 24" : "41 8D 84 24"); // lea reg, [r12 + n]
    VM_EmitWord(n);
    VM_EmitHex(reg ? "81 E1" : "25"); // and reg, mask
    VM_EmitWord(mask);
}

// The interpreter's checks before an instruction: budget, then underflow, then overflow.
static void VM_EmitChecks(const vm_compile_state_t *s, int op)
{
    if (s->vm->countsInstructions)
    {
        VM_EmitHex("48 83 6B"); // sub qword [rbx + budget], 1
        VM_EmitByte(VM_CALL_BUDGET);
        VM_EmitHex("01");
        VM_EmitFault(s, "0F 82", VM_EXIT_BUDGET); // jb
    }
    const vm_op_info_t &info = vm_opInfo[op];
    if (info.pops)
        VM_EmitUnderflowCheck(s, info.pops);
    if (info.pushes > info.pops)
        VM_EmitOverflowCheck(s, info.pushes - info.pops);
}

// rax = r12 + or - the operand as a 64-bit value, checked against the stack's bounds as
// the interpreter checks it, then r12d = eax.
static void VM_EmitStackMove(const vm_compile_state_t *s, const char *addOrSub, int32_t operand,
                             vm_compiled_exit_t low, vm_compiled_exit_t high)
{
    const int32_t imageSize = VM_ImageSize(s->vm);
    VM_EmitHex("41 8B C4"); // mov eax, r12d
    VM_EmitHex(addOrSub);   // add or sub rax, operand (sign-extended)
    VM_EmitWord(operand);
    VM_EmitHex("48 3D"); // cmp rax, stack bottom
    VM_EmitWord(imageSize - VM_PROGRAM_STACK_SIZE);
    VM_EmitFault(s, "0F 8C", low); // jl
    VM_EmitHex("48 3D");           // cmp rax, image size - 4
    VM_EmitWord(imageSize - 4);
    VM_EmitFault(s, "0F 8F", high); // jg
    VM_EmitHex("41 89 C4");         // mov r12d, eax
}

static void VM_EmitPop(int bytes)
{
    VM_EmitHex("4D 8D 6D"); // lea r13, [r13 - bytes]
    VM_EmitByte(-bytes);
}

static void VM_EmitPopTwo()
{
    VM_EmitPop(8);
}

static void VM_EmitPopOne()
{
    VM_EmitPop(4);
}

// A push of a word stored by the opcode (ModRM [r13 + disp8] form, an immediate follows
// when the caller emits one): mov [r13], ...; lea r13, [r13 + 4].
static void VM_EmitPushStore(const char *opcode, bool immediate, int32_t value)
{
    VM_EmitHex(opcode);
    VM_EmitByte(0);
    if (immediate)
        VM_EmitWord(value);
    VM_EmitHex("4D 8D 6D 04"); // lea r13, [r13 + 4]
}

// The mask of a write's address: into the image, aligned down to the write's size.
static int32_t VM_WriteMask(const vm_t *vm, int write)
{
    return write == OP_WRITE8 ? vm->dataMask : write == OP_WRITE16 ? vm->dataMask & ~1 : vm->dataMask & ~3;
}

// eax = the address word at [r13 + slot] masked into the image (and aligned by mask).
static void VM_EmitMaskedAddress(int slot, int32_t mask)
{
    VM_EmitHex("41 8B 45"); // mov eax, [r13 + slot]
    VM_EmitByte(slot);
    VM_EmitHex("25"); // and eax, mask
    VM_EmitWord(mask);
}

// Integer branch: the condition's jcc when [r13 - 8] compared with [r13 - 4] holds.
struct vm_branch_t
{
    int op;
    const char *compare;  // sets the flags from the two words (popped first by lea)
    const char *jump;     // one or two jcc opcodes; for two, the first skips the second
    bool skipFirst;       // the first jcc jumps over the second (equal with a NaN)
    const char *opposite; // the jcc taken when the condition does not hold (a NaN included);
                          // null for the two float equalities, each the other's opposite
};

// Integer compares: cmp eax, [r13 + 4] after the pop. Float compares: ucomiss of xmm0 (a)
// and xmm1 (b); a NaN sets ZF, PF and CF, so only "not equal" is taken then.
static const vm_branch_t vm_branches[] = {
    {OP_IFEQ, "41 8B 45 F8 41 3B 45 FC", "0F 84", false, "0F 85"},
    {OP_IFNE, "41 8B 45 F8 41 3B 45 FC", "0F 85", false, "0F 84"},
    {OP_IFLT, "41 8B 45 F8 41 3B 45 FC", "0F 8C", false, "0F 8D"},
    {OP_IFLE, "41 8B 45 F8 41 3B 45 FC", "0F 8E", false, "0F 8F"},
    {OP_IFGT, "41 8B 45 F8 41 3B 45 FC", "0F 8F", false, "0F 8E"},
    {OP_IFGE, "41 8B 45 F8 41 3B 45 FC", "0F 8D", false, "0F 8C"},
    {OP_IFLTU, "41 8B 45 F8 41 3B 45 FC", "0F 82", false, "0F 83"},
    {OP_IFLEU, "41 8B 45 F8 41 3B 45 FC", "0F 86", false, "0F 87"},
    {OP_IFGTU, "41 8B 45 F8 41 3B 45 FC", "0F 87", false, "0F 86"},
    {OP_IFGEU, "41 8B 45 F8 41 3B 45 FC", "0F 83", false, "0F 82"},
    // movss xmm0, [r13 - 8]; movss xmm1, [r13 - 4]; ucomiss
    {OP_IFEQF, "F3 41 0F 10 45 F8 F3 41 0F 10 4D FC 0F 2E C1", "0F 84", true, nullptr},  // jp over; je
    {OP_IFNEF, "F3 41 0F 10 45 F8 F3 41 0F 10 4D FC 0F 2E C1", "0F 85", false, nullptr}, // jp; jne
    {OP_IFLTF, "F3 41 0F 10 45 F8 F3 41 0F 10 4D FC 0F 2E C8", "0F 87", false, "0F 86"}, // b > a
    {OP_IFLEF, "F3 41 0F 10 45 F8 F3 41 0F 10 4D FC 0F 2E C8", "0F 83", false, "0F 82"}, // b >= a
    {OP_IFGTF, "F3 41 0F 10 45 F8 F3 41 0F 10 4D FC 0F 2E C1", "0F 87", false, "0F 86"}, // a > b
    {OP_IFGEF, "F3 41 0F 10 45 F8 F3 41 0F 10 4D FC 0F 2E C1", "0F 83", false, "0F 82"}, // a >= b
};

static void VM_EmitBranch(const vm_compile_state_t *s, int op, int32_t targetInstruction)
{
    const vm_branch_t &branch = vm_branches[op - OP_IFEQ];
    int32_t target = s->offsets ? s->offsets[targetInstruction] : 0;
    VM_EmitHex(branch.compare);
    VM_EmitPopTwo(); // lea keeps the flags
    VM_EmitBranchJump(op, target);
}

void VM_EmitBranchJump(int op, int32_t target)
{
    const vm_branch_t &branch = vm_branches[op - OP_IFEQ];
    if (branch.skipFirst)
        VM_EmitHex("7A 06"); // jp over the je
    else if (op == OP_IFNEF)
        VM_EmitJump("0F 8A", target); // unordered: not equal
    VM_EmitJump(branch.jump, target);
}

void VM_EmitOppositeBranchJump(int op, int32_t target)
{
    const vm_branch_t &branch = vm_branches[op - OP_IFEQ];
    if (!branch.opposite) // not equal: unordered, or ordered and unequal; and the converse
        VM_EmitBranchJump(op == OP_IFEQF ? OP_IFNEF : OP_IFEQF, target);
    else
        VM_EmitJump(branch.opposite, target);
}

// Two words in, one out, computed in place on [r13 - 8].
struct vm_binary_t
{
    int op;
    const char *code;
};

static const vm_binary_t vm_binaries[] = {
    {OP_IADD, "41 8B 45 FC 41 03 45 F8 41 89 45 F8"},    // mov eax, b; add eax, a; mov a, eax
    {OP_ISUB, "41 8B 45 F8 41 2B 45 FC 41 89 45 F8"},    // mov eax, a; sub eax, b; mov a, eax
    {OP_IMUL, "41 8B 45 FC 41 0F AF 45 F8 41 89 45 F8"}, // imul eax, a
    {OP_UMUL, "41 8B 45 FC 41 0F AF 45 F8 41 89 45 F8"}, // the low word is the same
    {OP_AND, "41 8B 45 FC 41 23 45 F8 41 89 45 F8"},     // and
    {OP_OR, "41 8B 45 FC 41 0B 45 F8 41 89 45 F8"},      // or
    {OP_XOR, "41 8B 45 FC 41 33 45 F8 41 89 45 F8"},     // xor
    // mov ecx, b; mov eax, a; shl eax, cl (count & 31); mov a, eax
    {OP_SHL, "41 8B 4D FC 41 8B 45 F8 D3 E0 41 89 45 F8"},
    {OP_SAR, "41 8B 4D FC 41 8B 45 F8 D3 F8 41 89 45 F8"},              // sar
    {OP_SHR, "41 8B 4D FC 41 8B 45 F8 D3 E8 41 89 45 F8"},              // shr
    {OP_FADD, "F3 41 0F 10 45 F8 F3 41 0F 58 45 FC F3 41 0F 11 45 F8"}, // movss; addss; movss
    {OP_FSUB, "F3 41 0F 10 45 F8 F3 41 0F 5C 45 FC F3 41 0F 11 45 F8"},
    {OP_FDIV, "F3 41 0F 10 45 F8 F3 41 0F 5E 45 FC F3 41 0F 11 45 F8"},
    {OP_FMUL, "F3 41 0F 10 45 F8 F3 41 0F 59 45 FC F3 41 0F 11 45 F8"},
};

// One word in place on [r13 - 4].
static const vm_binary_t vm_unaries[] = {
    {OP_EXT8, "41 0F BE 45 FC 41 89 45 FC"},          // movsx eax, byte
    {OP_EXT16, "41 0F BF 45 FC 41 89 45 FC"},         // movsx eax, word
    {OP_INEG, "41 F7 5D FC"},                         // neg
    {OP_NOT, "41 F7 55 FC"},                          // not
    {OP_FNEG, "41 81 75 FC 00 00 00 80"},             // xor with the sign bit
    {OP_ITOF, "F3 41 0F 2A 45 FC F3 41 0F 11 45 FC"}, // cvtsi2ss; movss
    // cvttss2si truncates and gives the smallest integer for NaN and out-of-range values,
    // as the interpreter's conversion does
    {OP_FTOI, "F3 41 0F 2C 45 FC 41 89 45 FC"},
};

static const vm_binary_t *VM_FindTemplate(const vm_binary_t *table, size_t count, int op)
{
    for (size_t i = 0; i < count; i++)
        if (table[i].op == op)
            return &table[i];
    return nullptr;
}

// Signed and unsigned division and remainder: zero is the interpreter's drop error; a
// divisor of -1 is a negation (INT_MIN stays INT_MIN) and a remainder of 0, never a trap.
static void VM_EmitDivision(const vm_compile_state_t *s, int op)
{
    const bool isSigned = op == OP_IDIV || op == OP_IREM;
    const bool remainder = op == OP_IREM || op == OP_UREM;
    VM_EmitHex("41 8B 4D FC 85 C9"); // mov ecx, b; test ecx, ecx
    VM_EmitFault(s, "0F 84", VM_EXIT_DIVISION);
    VM_EmitHex("41 8B 45 F8"); // mov eax, a
    if (isSigned)
    {
        // cmp ecx, -1; jne +4 (over the short path and its jmp);
        // short path: neg eax or xor eax, eax; jmp over the division
        VM_EmitHex("83 F9 FF 75 04");
        VM_EmitHex(remainder ? "31 C0" : "F7 D8");
        VM_EmitHex("EB 05");
        VM_EmitHex("99 F7 F9"); // cdq; idiv ecx
    }
    else
    {
        VM_EmitHex("31 D2 F7 F1"); // xor edx, edx; div ecx
    }
    VM_EmitHex(remainder ? "89 D0" : "90 90"); // mov eax, edx (or nops of the same size)
    VM_EmitHex("41 89 45 F8");                 // mov a, eax
    VM_EmitPopOne();
}

void VM_EmitTableJump()
{
    VM_EmitHex("FF 64 C5 00"); // jmp [rbp + rax * 8]
}

static void VM_EmitCall(const vm_compile_state_t *s, int32_t next)
{
    VM_EmitHex("41 8B 45 FC"); // mov eax, target
    VM_EmitPopOne();
    VM_EmitHex("43 C7 04 27"); // mov dword [r15 + r12], next: the frame's return position
    VM_EmitWord(next);
    VM_EmitHex("85 C0 78 0F"); // test eax, eax; js to the system call (past 5 + 6 + 4 bytes)
    VM_EmitHex("3D");          // cmp eax, instruction count
    VM_EmitWord(s->header->instructionCount);
    VM_EmitFault(s, "0F 83", VM_EXIT_CALL_TARGET); // jae
    VM_EmitTableJump();
    // system call -target - 1: call->systemCall(call, r12d, ~eax); the result is pushed
    VM_EmitHex("89 C2 F7 D2 44 89 E6 48 89 DF FF 53");
    VM_EmitByte(VM_CALL_SYSTEM_CALL);
    VM_EmitPushStore("41 89 45", false, 0); // mov [r13], eax
}

static void VM_EmitLeave(const vm_compile_state_t *s, int32_t operand)
{
    VM_EmitStackMove(s, "48 05", operand, VM_EXIT_LEAVE_LOW, VM_EXIT_LEAVE_HIGH);
    VM_EmitHex("43 8B 04 27");                // mov eax, [r15 + r12]: the return position
    VM_EmitHex("83 F8 FF");                   // cmp eax, -1
    VM_EmitJump("0F 84", s->layout.exit - 2); // je to "xor eax, eax" in front of exit
    VM_EmitHex("3D");                         // cmp eax, code length
    VM_EmitWord(s->header->codeLength);
    VM_EmitFault(s, "0F 83", VM_EXIT_LEAVE_TARGET);
    VM_EmitHex("48 8B 4B"); // mov rcx, [rbx + codePositions]
    VM_EmitByte(VM_CALL_CODE_POSITIONS);
    VM_EmitHex("FF 24 C1"); // jmp [rcx + rax * 8]
}

static void VM_EmitBlockCopy(const vm_compile_state_t *s, int32_t count)
{
    const int32_t mask = s->vm->dataMask;
    VM_EmitHex("41 8B 75 F8 81 E6"); // mov esi, destination; and esi, mask
    VM_EmitWord(mask);
    VM_EmitHex("41 8B 55 FC 81 E2"); // mov edx, source; and edx, mask
    VM_EmitWord(mask);
    VM_EmitHex("B9"); // mov ecx, count
    VM_EmitWord(count);
    VM_EmitHex("48 8B 7B"); // mov rdi, [rbx + vm]
    VM_EmitByte(VM_CALL_VM);
    VM_EmitHex("FF 53"); // call [rbx + blockCopy]
    VM_EmitByte(VM_CALL_BLOCK_COPY);
    VM_EmitPopTwo();
}

// One instruction on the operand stack in memory; next is the code position after it.
static void VM_EmitMemoryForm(vm_compile_state_t *s, int op, int32_t operand, int32_t next)
{
    const int32_t mask = s->vm->dataMask;
    if (const vm_binary_t *unary = VM_FindTemplate(vm_unaries, std::size(vm_unaries), op))
    {
        VM_EmitHex(unary->code);
        return;
    }
    if (const vm_binary_t *binary = VM_FindTemplate(vm_binaries, std::size(vm_binaries), op))
    {
        VM_EmitHex(binary->code);
        VM_EmitPopOne();
        return;
    }
    if (op >= OP_IFEQ && op <= OP_IFGEF)
    {
        VM_EmitBranch(s, op, operand);
        return;
    }
    switch (op)
    {
    case OP_INVALID:
        return;
    case OP_DEBUGBREAK:
        VM_EmitHex("48 8B 43"); // mov rax, [rbx + breakCount]; inc dword [rax]
        VM_EmitByte(VM_CALL_BREAK_COUNT);
        VM_EmitHex("FF 00");
        return;
    case OP_FRAME:
        VM_EmitStackMove(s, "48 2D", operand, VM_EXIT_FRAME_LOW, VM_EXIT_FRAME_HIGH);
        return;
    case OP_LEAVE:
        VM_EmitLeave(s, operand);
        return;
    case OP_CALL:
        VM_EmitCall(s, next);
        return;
    case OP_RESERVE:
        operand = 0;
        [[fallthrough]];
    case OP_PUSHC:
        VM_EmitPushStore("41 C7 45", true, operand); // mov dword [r13], operand
        return;
    case OP_DROP:
        VM_EmitPopOne();
        return;
    case OP_LOCALADDR:
        VM_EmitHex("41 8D 84 24"); // lea eax, [r12 + operand]
        VM_EmitWord(operand);
        VM_EmitPushStore("41 89 45", false, 0); // mov [r13], eax
        return;
    case OP_GOTO:
        VM_EmitHex("41 8B 45 FC"); // mov eax, target
        VM_EmitPopOne();
        VM_EmitHex("3D");
        VM_EmitWord(s->header->instructionCount);
        VM_EmitFault(s, "0F 83", VM_EXIT_GOTO_TARGET);
        VM_EmitTableJump();
        return;
    case OP_READ8:
    case OP_READ16:
    case OP_READ32:
        VM_EmitMaskedAddress(-4, mask);
        // movzx eax, byte or word [r15 + rax], or mov eax, [r15 + rax]; the image's guard
        // bytes cover a wide read at the last address
        VM_EmitHex(op == OP_READ8 ? "41 0F B6 04 07" : op == OP_READ16 ? "41 0F B7 04 07" : "41 8B 04 07");
        VM_EmitHex("41 89 45 FC");
        return;
    case OP_WRITE8:
    case OP_WRITE16:
    case OP_WRITE32:
        VM_EmitHex("41 8B 4D FC"); // mov ecx, value
        VM_EmitMaskedAddress(-8, VM_WriteMask(s->vm, op));
        // mov [r15 + rax], cl or cx or ecx
        VM_EmitHex(op == OP_WRITE8 ? "41 88 0C 07" : op == OP_WRITE16 ? "66 41 89 0C 07" : "41 89 0C 07");
        VM_EmitPopTwo();
        return;
    case OP_PARAM:
        VM_EmitHex("41 8B 4D FC"); // mov ecx, top
        VM_EmitLocalAddress(0, operand, mask);
        VM_EmitHex("41 89 0C 07"); // mov [r15 + rax], ecx
        VM_EmitPopOne();
        return;
    case OP_BLOCK_COPY:
        VM_EmitBlockCopy(s, operand);
        return;
    default: // divisions; every other opcode has a template above
        VM_EmitDivision(s, op);
        return;
    }
}

void VM_EmitInstruction(vm_compile_state_t *s, int op, int32_t operand, int32_t next)
{
    VM_EmitChecks(s, op);
    VM_EmitMemoryForm(s, op, operand, next);
}

// Reads and checks every instruction once, for both passes.
static void VM_DecodeInstructions(const bytecode_header_t *header, const uint8_t *code, vm_instruction_t *out)
{
    int32_t p = 0;
    for (int32_t i = 0; i < header->instructionCount; i++)
    {
        if (p >= header->codeLength)
            Com_RaiseError(ERR_FATAL, "VM_CompileX86: pc > header->codeLength");
        const int op = code[p];
        if (op == OP_NOP || op >= OP_MAX)
            Com_RaiseError(ERR_DROP, "VM_CompileX86: bad opcode %i at offset %i", op, p + 1);
        const int size = vm_opInfo[op].operandSize;
        if (p + 1 + size > header->codeLength)
            Com_RaiseError(ERR_FATAL, "VM_CompileX86: pc > header->codeLength");
        int32_t operand = size == 4 ? (int32_t)LE_Read32(code + p + 1) : size == 1 ? code[p + 1] : 0;
        if (op >= OP_IFEQ && op <= OP_IFGEF && (operand < 0 || operand >= header->instructionCount))
            Com_RaiseError(ERR_DROP, "VM_CompileX86: branch target %i out of range at offset %i", operand,
                           p + 1);
        out[i] = {(uint8_t)op, operand, p, p + 1 + size};
        p += 1 + size;
    }
}

// Marks where blocks start: instruction 0, the file's jump targets, branch targets, the
// targets of constant jumps, and every instruction after a branch, jump, call or return.
static void VM_MarkLeaders(const vm_t *vm, const vm_instruction_t *in, int32_t count, uint8_t *leaders)
{
    memset(leaders, 0, (size_t)count);
    if (count > 0)
        leaders[0] = 1;
    for (int k = 0; k < vm->numJumpTableTargets; k++)
        if (vm->jumpTableTargets[k] >= 0 && vm->jumpTableTargets[k] < count)
            leaders[vm->jumpTableTargets[k]] = 1;
    for (int32_t i = 0; i < count; i++)
    {
        const int op = in[i].op;
        const bool branch = op >= OP_IFEQ && op <= OP_IFGEF;
        if (branch)
            leaders[in[i].operand] = 1; // checked in range by the decoder
        if ((branch || op == OP_GOTO || op == OP_CALL || op == OP_LEAVE) && i + 1 < count)
            leaders[i + 1] = 1;
        if (op == OP_PUSHC && i + 1 < count && in[i + 1].op == OP_GOTO && in[i].operand >= 0 &&
            in[i].operand < count)
            leaders[in[i].operand] = 1;
    }
}

int32_t VM_BlockEnd(const vm_compile_state_t *s, int32_t first)
{
    int32_t end = first + 1;
    while (end < s->header->instructionCount && !s->leaders[end])
        end++;
    return end;
}

vm_block_needs_t VM_BlockNeeds(const vm_compile_state_t *s, int32_t first, int32_t end)
{
    int64_t depth = 0, below = 0, above = 0;
    for (int32_t i = first; i < end; i++)
    {
        const vm_op_info_t &info = vm_opInfo[s->instructions[i].op];
        if (info.pops)
            below = std::max(below, info.pops - depth);
        if (info.pushes > info.pops)
            above = std::max(above, depth + info.pushes - info.pops);
        depth += info.pushes - info.pops;
    }
    return {below, above ? std::max<int64_t>(above, VM_BLOCK_SLACK) : 0};
}

// The block's one test of the operand stack: the fewest words its instructions find below
// them and the most they add, each as the interpreter checks it per instruction. A failing
// test runs the block's checked copies. The window test follows.
static void VM_EmitBlockTest(const vm_compile_state_t *s, int32_t first)
{
    const int32_t end = VM_BlockEnd(s, first);
    const vm_block_needs_t needs = VM_BlockNeeds(s, first, end);
    // beyond the stack's size the test fails anyway; keeps the displacement in range
    const int32_t target = s->copies ? s->copies[first] : 0;
    if (needs.below)
        VM_EmitDepthTest(false, (int32_t)std::min<int64_t>(needs.below, VM_OPSTACK_SIZE + 1), target);
    if (needs.room > VM_BLOCK_SLACK)
        VM_EmitDepthTest(true, (int32_t)std::min<int64_t>(needs.room, VM_OPSTACK_SIZE + 1), target);
    else if (needs.room)
    {
        // fails early only for a stack within the slack of its end, where the checked
        // copies then test each instruction
        VM_EmitHex("4D 39 F5"); // cmp r13, r14; ja
        VM_EmitJump("0F 87", target);
    }
    VM_EmitBlockWindowTest(s, first);
}

void VM_RecordOffset(int32_t *record, const int32_t *previous, int32_t i)
{
    record[i] = vm_emitter.length;
    if (previous && previous[i] != vm_emitter.length)
        Com_RaiseError(ERR_FATAL, "VM_CompileX86: passes disagree at instruction %i", i);
}

// One pass over the code. Returns the output length. First every block's unchecked code, its
// words held in registers, each going on into the next unless the next one's tests may fail;
// then every block's tests, which other blocks' code jumps to, going on to its code; then
// every block's entry from the instruction table, with the tests as well; then the checked
// copy of every instruction, the last of a block going on to the next block's entry.
static int32_t VM_CompilePass(vm_compile_state_t *s, uint8_t *out)
{
    vm_emitter.out = out;
    vm_emitter.length = 0;
    VM_EmitEntry();
    VM_EmitHex("31 C0"); // xor eax, eax: a return through the entry sentinel exits with 0
    VM_EmitExitAndFaults(s);

    const int32_t count = s->header->instructionCount;
    for (int32_t i = 0; i < count;)
    {
        const int32_t end = VM_BlockEnd(s, i);
        VM_EmitStackBlock(s, i, end);
        i = end;
    }
    s->layout.codeEnd = vm_emitter.length;
    VM_EmitFault(s, "E9", VM_EXIT_CODE_END);

    for (int32_t i = 0; i < count; i++)
    {
        if (!s->leaders[i])
            continue;
        VM_RecordOffset(s->blockStarts, s->blocks, i);
        VM_EmitBlockTest(s, i);
        VM_EmitJump("E9", s->bodies ? s->bodies[i] : 0);
    }

    for (int32_t i = 0; i < count; i++)
    {
        if (!s->leaders[i])
            continue;
        VM_RecordOffset(s->starts, s->offsets, i);
        VM_EmitLoadCachedLocals(s);
        VM_EmitAlignmentTest(s, i);
        VM_EmitBlockTest(s, i);
        VM_EmitJump("E9", s->bodies ? s->bodies[i] : 0);
    }

    s->checked = true;
    for (int32_t i = 0; i < count; i++)
    {
        const vm_instruction_t &in = s->instructions[i];
        VM_RecordOffset(s->checkedStarts, s->copies, i);
        if (!s->leaders[i])
            VM_RecordOffset(s->starts, s->offsets, i);
        VM_EmitInstruction(s, in.op, in.operand, in.next);
        if (i + 1 == count)
            VM_EmitJump("E9", s->layout.codeEnd);
        else if (s->leaders[i + 1])
            VM_EmitJump("E9", s->offsets ? s->offsets[i + 1] : 0);
    }
    s->checked = false;
    return vm_emitter.length;
}

static void VM_FreeCompiledCode(vm_t *vm)
{
    Sys_FreeCodePages(vm->codeBase, vm->codeLength);
    vm->codeBase = nullptr;
}

void VM_CompileX86(vm_t *vm, const bytecode_header_t *header, const uint8_t *code)
{
    const int32_t count = header->instructionCount;
    vm_instruction_t *instructions =
        (vm_instruction_t *)Hunk_AllocateTempMemory(count * (int)sizeof(vm_instruction_t));
    int32_t *firstPass = (int32_t *)Hunk_AllocateTempMemory(count * 4);
    int32_t *secondPass = (int32_t *)Hunk_AllocateTempMemory(count * 4);
    int32_t *firstCopies = (int32_t *)Hunk_AllocateTempMemory(count * 4);
    int32_t *secondCopies = (int32_t *)Hunk_AllocateTempMemory(count * 4);
    int32_t *firstBlocks = (int32_t *)Hunk_AllocateTempMemory(count * 4);
    int32_t *secondBlocks = (int32_t *)Hunk_AllocateTempMemory(count * 4);
    int32_t *firstBodies = (int32_t *)Hunk_AllocateTempMemory(count * 4);
    int32_t *secondBodies = (int32_t *)Hunk_AllocateTempMemory(count * 4);
    uint8_t *leaders = (uint8_t *)Hunk_AllocateTempMemory(count);
    struct temp_guard_t
    {
        void *blocks[10];
        ~temp_guard_t()
        {
            for (int i = 9; i >= 0; i--)
                Hunk_FreeTempMemory(blocks[i]);
        }
    } guard{{instructions, firstPass, secondPass, firstCopies, secondCopies, firstBlocks, secondBlocks,
             firstBodies, secondBodies, leaders}};
    VM_DecodeInstructions(header, code, instructions);
    VM_MarkLeaders(vm, instructions, count, leaders);

    vm->countsInstructions = VM_InstructionBudget() != 0;
    vm_compile_state_t state = {};
    state.vm = vm;
    state.header = header;
    state.instructions = instructions;
    state.leaders = leaders;
    state.starts = firstPass;
    state.checkedStarts = firstCopies;
    state.blockStarts = firstBlocks;
    state.bodyStarts = firstBodies;
    VM_ChooseCachedLocals(&state);
    const int32_t length = VM_CompilePass(&state, nullptr);

    uint8_t *pages = (uint8_t *)Sys_AllocCodePages(length);
    if (!pages)
        Com_RaiseError(ERR_DROP, "VM_CompileX86: mmap failed");
    state.offsets = firstPass;
    state.copies = firstCopies;
    state.starts = secondPass;
    state.checkedStarts = secondCopies;
    state.blocks = firstBlocks;
    state.blockStarts = secondBlocks;
    state.bodies = firstBodies;
    state.bodyStarts = secondBodies;
    struct pages_guard_t
    {
        uint8_t *pages;
        int32_t length;
        ~pages_guard_t()
        {
            Sys_FreeCodePages(pages, length);
        }
    } pagesGuard{pages, length};
    VM_CompilePass(&state, pages);
    if (!Sys_MakeCodeExecutable(pages, length))
        Com_RaiseError(ERR_DROP, "VM_CompileX86: mprotect failed");
    pagesGuard.pages = nullptr;

    // a return into the middle of an instruction, or onto a position past the last one,
    // goes to the interpreter's fault
    intptr_t *positions = (intptr_t *)Hunk_Alloc(header->codeLength * (int)sizeof(intptr_t), HUNK_PREF_HIGH);
    for (int32_t p = 0; p < header->codeLength; p++)
        positions[p] = (intptr_t)(pages + state.layout.fault[VM_EXIT_LEAVE_TARGET]);
    for (int32_t i = 0; i < count; i++)
    {
        vm->instructionPointers[i] = (intptr_t)(pages + secondPass[i]);
        positions[instructions[i].position] = vm->instructionPointers[i];
    }

    vm->codeBase = pages;
    vm->codeLength = length;
    vm->codePositions = positions;
    vm->bytecodeLength = header->codeLength;
    vm->release = VM_FreeCompiledCode;
    Com_PrintMessage("VM file %s compiled to %i bytes of code\n", vm->name, length);
}
