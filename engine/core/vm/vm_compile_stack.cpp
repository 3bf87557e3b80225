// Unchecked block code of the bytecode compiler: the top operand-stack words live in
// registers, as constants or as local addresses until an instruction needs them.
//
// Within a block nothing but its own instructions reads the operand stack, so its words
// need not be in memory until the block ends: a push records the word (a constant, a local
// address, or a register holding it), an operation takes its operands from there and
// constants become immediates. Every image access reaches the address the interpreter's mask
// gives it, and every image read and write happens at its instruction, so the image is the
// interpreter's at any fault. Before a jump, a call, a return, a block copy, a change of
// the program stack and at the block's end, the words go back to memory (flushed) and r13
// is moved once.
//
// The most used locals of loops (aligned words of the frame) are cached in registers as well:
// every write goes to the image (a store of one to its own word when the image could next see
// it, below), and a read of a cached local takes the register while it is known to match. A
// write through a pointer tests its address and loads them again when it falls among them;
// other writes that may overlap one, a block copy and a call make it unknown, and it is loaded
// again when read, and before any jump to another block, so that every block starts with all
// cached locals loaded. Blocks entered through the instruction table (returns, computed jumps,
// calls, the checked copies) go through an entry that loads them first. Cached offsets hold
// only while the program stack is word-aligned: that entry and every frame change test it, and
// an unaligned stack runs the checked copies.
//
// Float results stay in XMM registers until a word meets an integer operation, a store or the
// block's end. Every cached local whose word a float operation takes also has a copy in an XMM
// register, kept wherever its register is kept, so that a float sum carried by a loop never
// waits on a general register between one addition and the next.
// There, an image word that a float operation of the same block takes is read straight into
// an XMM register.
//
// An operation whose result the next instruction writes back to the cached local it took
// computes in that local's register (or its XMM copy). Some pairs of instructions become one
// machine instruction: a scaled index added to an address (lea), and an image word read for a
// float operation (its memory operand); the second's budget test comes with the first. A
// constant jump back to a short block that ends in a branch (a loop's test) gets a copy of
// that block whose branch is turned round, so that a loop runs one taken branch per pass, and
// a branch to a short block that ends in a constant jump (a loop's next pass) gets a copy of
// that block after it, the branch turned round. In a block that ends in a jump, the test of
// a pointer write against the cached locals goes after the block's code, where only writes
// that may reach them go.
//
// A block also tests once that the locals it names (offsets 0 up to its window) lie inside
// the image above the program stack; masking then cannot change their addresses, and they
// are addressed as [r15 + r12 + offset]. A program stack too close to the image's end runs
// the checked copies.
#include <algorithm>
#include <bit>
#include <cstring>
#include <utility>

#include "common/byte_order.h"
#include "engine/core/error.h"
#include "engine/core/hunk.h"
#include "engine/core/vm/vm_compile_local.h"

// Register numbers of the x86-64 encoding.
enum
{
    VM_RAX = 0,
    VM_RCX = 1,
    VM_RDX = 2,
    VM_RSI = 6,
    VM_RDI = 7,
    VM_R12 = 12,
    VM_R13 = 13,
    VM_R15 = 15,
};

// Registers that hold operand-stack words and cached locals: caller-saved, outside the fixed
// ones (rbx, rbp, r12-r15) and the scratch ones (rax, rcx, rdx: addresses, shift counts,
// division). Cached locals take them from the end.
static const int vm_wordRegisters[] = {VM_RSI, VM_RDI, 8, 9, 10, 11};
constexpr int VM_WORD_REGISTERS = (int)(sizeof(vm_wordRegisters) / sizeof(vm_wordRegisters[0]));
static_assert(VM_WORD_REGISTERS - VM_MAX_CACHED_LOCALS >= 3, "an operation holds up to three words");

enum vm_word_kind_t
{
    VM_WORD_CONSTANT, // value
    VM_WORD_LOCAL,    // r12d + value
    VM_WORD_REGISTER, // reg
    VM_WORD_CACHED,   // the register reg of cached local value, which the word must not change
    VM_WORD_FLOAT,    // the XMM register reg (a float operation's result)
};

struct vm_word_t
{
    vm_word_kind_t kind;
    int32_t value;
    int reg;
};

// The words above the memory part of the operand stack. The memory part ends base words
// above r13 (negative once words under r13 were taken); words[0] follows it.
constexpr int VM_MAX_HELD_WORDS = 16;
struct vm_held_stack_t
{
    vm_word_t words[VM_MAX_HELD_WORDS];
    int count;
    int base;
    unsigned busy;    // registers in use, by held words or by an operation's operands
    unsigned busyXmm; // the same for XMM registers
    const vm_compile_state_t *state;
    bool loaded[VM_MAX_CACHED_LOCALS];      // the cached local's register matches the image
    bool floatLoaded[VM_MAX_CACHED_LOCALS]; // its XMM copy matches the register as well
    bool dirty[VM_MAX_CACHED_LOCALS];       // its store is deferred: the image word may lag its register
    bool left;                              // the block has jumped away; what follows is not reached
    bool copy;                // a copy of the block at the end of a jump to it, its branch turned round
    bool fused;               // the instruction translated took the next one with it
    bool storeTestsOutOfLine; // the block leaves at its end: store tests may follow its code
    int32_t window;           // locals at offsets 0 .. window are addressed as [r15 + r12 + offset]; -1: none
    int32_t first;            // the block's first instruction
    int32_t loop;             // the block whose code this is (a copy's: the block it ends): a jump back
                              // to its code keeps the stores deferred
    int32_t at;               // the instruction being translated
    vm_block_needs_t needs;   // what the block's entry tested
};

// The largest window of locals a block addresses without masking.
constexpr int32_t VM_MAX_WINDOW = 4096;

static vm_held_stack_t vm_held;

// Whether the local's word at offset n lies in the block's window: the block tested that
// r12 + window + 4 is within the image, so masking would not change the address.
static bool VM_InWindow(int32_t n)
{
    return n >= 0 && n <= vm_held.window;
}

// ---- Encoding ----

// An optional prefix (0x66, 0xF3), a REX byte (always: byte registers then are sil and dil),
// the opcode bytes and a register-direct ModRM.
static void VM_EmitRegisters(int prefix, const char *opcode, int reg, int rm)
{
    if (prefix)
        VM_EmitByte(prefix);
    VM_EmitByte(0x40 | (reg >= 8 ? 4 : 0) | (rm >= 8 ? 1 : 0));
    VM_EmitHex(opcode);
    VM_EmitByte(0xC0 | (reg & 7) << 3 | (rm & 7));
}

// Passed as the prefix: the REX byte gets W, for a 64-bit operation.
constexpr int VM_WIDE = 0x48;

// The same with a memory operand [base + index + disp] (index < 0: none; base is r12, r13
// or r15).
static void VM_EmitMemory(int prefix, const char *opcode, int reg, int base, int index, int32_t disp)
{
    if (prefix && prefix != VM_WIDE)
        VM_EmitByte(prefix);
    VM_EmitByte((prefix == VM_WIDE ? VM_WIDE : 0x40) | (reg >= 8 ? 4 : 0) | (index >= 8 ? 2 : 0) |
                (base >= 8 ? 1 : 0));
    VM_EmitHex(opcode);
    const bool needsDisp = disp != 0 || (base & 7) == 5; // r13 has no form without one
    const bool shortDisp = disp >= -128 && disp <= 127;
    const int mod = !needsDisp ? 0 : shortDisp ? 1 : 2;
    if (index >= 0 || (base & 7) == 4)
    {
        VM_EmitByte(mod << 6 | (reg & 7) << 3 | 4);
        VM_EmitByte((index >= 0 ? index & 7 : 4) << 3 | (base & 7));
    }
    else
        VM_EmitByte(mod << 6 | (reg & 7) << 3 | (base & 7));
    if (mod == 1)
        VM_EmitByte(disp & 0xFF);
    else if (mod == 2)
        VM_EmitWord(disp);
}

static void VM_EmitMoveImmediate(int reg, int32_t value)
{
    VM_EmitByte(reg >= 8 ? 0x41 : 0x40);
    VM_EmitByte(0xB8 + (reg & 7)); // mov reg, imm32
    VM_EmitWord(value);
}

// reg = r12d + n (an address before masking).
static void VM_EmitLocal(int reg, int32_t n)
{
    VM_EmitMemory(0, "8D", reg, VM_R12, -1, n); // lea reg, [r12 + n]
}

// An ALU operation with a 32-bit immediate: 81 /digit.
static void VM_EmitImmediateOp(int digit, int reg, int32_t value)
{
    VM_EmitRegisters(0, "81", digit, reg);
    VM_EmitWord(value);
}

static void VM_EmitMask(int reg, int32_t mask)
{
    VM_EmitImmediateOp(4, reg, mask); // and reg, mask
}

// The opcode of addss, subss, mulss or divss for the float operation.
static const char *VM_FloatOpcode(int op)
{
    return op == OP_FADD ? "0F 58" : op == OP_FSUB ? "0F 5C" : op == OP_FMUL ? "0F 59" : "0F 5E";
}

// ---- Held words ----

static int VM_AllocRegister();

static void VM_FreeWord(const vm_word_t &word)
{
    if (word.kind == VM_WORD_REGISTER)
        vm_held.busy &= ~(1u << word.reg);
    else if (word.kind == VM_WORD_FLOAT)
        vm_held.busyXmm &= ~(1u << word.reg);
}

// XMM registers of held float words; xmm0 and xmm1 are scratch, the cached locals' copies
// follow from VM_SHADOW_XMM.
constexpr int VM_FIRST_HELD_XMM = 2;
constexpr int VM_END_HELD_XMM = 8;
constexpr int VM_SHADOW_XMM = 8;
static_assert(VM_SHADOW_XMM + VM_MAX_CACHED_LOCALS <= 16);

// movd xmm, reg and movd reg, xmm.
static void VM_EmitToXmm(int xmm, int reg)
{
    VM_EmitRegisters(0x66, "0F 6E", xmm, reg);
}

static void VM_EmitFromXmm(int reg, int xmm)
{
    VM_EmitRegisters(0x66, "0F 7E", xmm, reg);
}

// The word into the operand-stack slot at r13 + 4 * slot.
static void VM_StoreWord(const vm_word_t &word, int slot)
{
    const int32_t disp = 4 * slot;
    if (word.kind == VM_WORD_FLOAT)
    {
        VM_EmitMemory(0xF3, "0F 11", word.reg, VM_R13, -1, disp); // movss [r13 + disp], xmm
        return;
    }
    if (word.kind == VM_WORD_CONSTANT)
    {
        VM_EmitMemory(0, "C7", 0, VM_R13, -1, disp); // mov dword [r13 + disp], value
        VM_EmitWord(word.value);
        return;
    }
    int reg = word.reg;
    if (word.kind == VM_WORD_LOCAL)
    {
        reg = VM_RCX; // eax may hold a jump's target
        VM_EmitLocal(reg, word.value);
    }
    VM_EmitMemory(0, "89", reg, VM_R13, -1, disp); // mov [r13 + disp], reg
}

// Moves the lowest held words to memory until the first register among them is free.
static void VM_SpillLowest()
{
    int n = 0;
    while (n < vm_held.count)
    {
        const vm_word_t word = vm_held.words[n];
        VM_StoreWord(word, vm_held.base + n);
        VM_FreeWord(word);
        n++;
        if (word.kind == VM_WORD_REGISTER)
            break;
    }
    memmove(vm_held.words, vm_held.words + n, (size_t)(vm_held.count - n) * sizeof(vm_word_t));
    vm_held.count -= n;
    vm_held.base += n;
}

static int VM_AllocRegister()
{
    for (;;)
    {
        for (int k = 0; k < VM_WORD_REGISTERS - vm_held.state->cacheCount; k++)
            if (const int reg = vm_wordRegisters[k]; !(vm_held.busy & (1u << reg)))
            {
                vm_held.busy |= 1u << reg;
                return reg;
            }
        VM_SpillLowest(); // at most two registers are ever held outside the words
    }
}

// A free XMM register for a float word; held words go to memory until one is free (at most
// two are ever held outside the words).
static int VM_AllocXmm()
{
    for (;;)
    {
        for (int x = VM_FIRST_HELD_XMM; x < VM_END_HELD_XMM; x++)
            if (!(vm_held.busyXmm & (1u << x)))
            {
                vm_held.busyXmm |= 1u << x;
                return x;
            }
        VM_SpillLowest();
    }
}

static void VM_Push(vm_word_kind_t kind, int32_t value, int reg)
{
    if (vm_held.count == VM_MAX_HELD_WORDS)
        VM_SpillLowest();
    vm_held.words[vm_held.count++] = {kind, value, reg};
}

static void VM_PushRegister(int reg)
{
    VM_Push(VM_WORD_REGISTER, 0, reg);
}

// The top word; from memory (into a register) when no word is held.
static vm_word_t VM_Pop()
{
    if (vm_held.count)
        return vm_held.words[--vm_held.count];
    vm_held.base--;
    const int reg = VM_AllocRegister();
    VM_EmitMemory(0, "8B", reg, VM_R13, -1, 4 * vm_held.base); // mov reg, [r13 + disp]
    return {VM_WORD_REGISTER, 0, reg};
}

// The word in a register of its own, which the caller may change.
static int VM_InRegister(const vm_word_t &word)
{
    if (word.kind == VM_WORD_REGISTER)
        return word.reg;
    const int reg = VM_AllocRegister();
    if (word.kind == VM_WORD_FLOAT)
    {
        VM_EmitFromXmm(reg, word.reg);
        VM_FreeWord(word);
    }
    else if (word.kind == VM_WORD_CONSTANT)
        VM_EmitMoveImmediate(reg, word.value);
    else if (word.kind == VM_WORD_CACHED)
        VM_EmitRegisters(0, "8B", reg, word.reg); // mov reg, cached
    else
        VM_EmitLocal(reg, word.value);
    return reg;
}

// A register holding the word, for reading only; VM_FreeRegister gives it back (nothing for
// a cached local's register, which is never among the busy ones).
static int VM_Readable(const vm_word_t &word)
{
    return word.kind == VM_WORD_CACHED ? word.reg : VM_InRegister(word);
}

static void VM_FreeRegister(int reg)
{
    vm_held.busy &= ~(1u << reg);
}

// ---- Cached locals ----

static int VM_CachedRegister(int c)
{
    return vm_wordRegisters[VM_WORD_REGISTERS - 1 - c];
}

static int VM_ShadowRegister(int c)
{
    return VM_SHADOW_XMM + c;
}

// The cached local's XMM copy from its register, for a local that float operations take.
static void VM_LoadShadow(int c)
{
    if (!vm_held.state->cacheFloat[c])
        return;
    VM_EmitToXmm(VM_ShadowRegister(c), VM_CachedRegister(c));
    vm_held.floatLoaded[c] = true;
}

static void VM_Unload(int c)
{
    if (vm_held.dirty[c])
        Com_RaiseError(ERR_FATAL, "VM_CompileX86: a deferred store would be lost");
    vm_held.loaded[c] = false;
    vm_held.floatLoaded[c] = false;
}

// The offset's distance above the cached local c, within the image.
static uint32_t VM_CacheDistance(int32_t offset, int c)
{
    const uint32_t size = (uint32_t)VM_ImageSize(vm_held.state->vm);
    return ((uint32_t)offset - (uint32_t)vm_held.state->cacheOffsets[c]) & (size - 1);
}

// The held word reading the register, or -1.
static int VM_FindReader(int reg)
{
    for (int k = 0; k < vm_held.count; k++)
        if (vm_held.words[k].kind == VM_WORD_CACHED && vm_held.words[k].reg == reg)
            return k;
    return -1;
}

// The cached local c's register gets a new value: held words that read it get their own copy.
static void VM_DetachCached(int c)
{
    const int cached = VM_CachedRegister(c);
    while (VM_FindReader(cached) >= 0)
    {
        const int reg = VM_AllocRegister(); // may spill words, the reader among them
        const int k = VM_FindReader(cached);
        if (k < 0)
        {
            VM_FreeRegister(reg);
            break;
        }
        VM_EmitRegisters(0, "8B", reg, cached); // mov reg, cached
        vm_held.words[k] = {VM_WORD_REGISTER, 0, reg};
    }
}

// reg = the image word of the local at offset n: [r15 + ((r12d + n) & mask)], or
// [r15 + r12 + n] in the window.
static void VM_EmitLoadLocal(int prefix, const char *load, int reg, int32_t n, int32_t mask, bool inWindow)
{
    if (inWindow)
    {
        VM_EmitMemory(prefix, load, reg, VM_R15, VM_R12, n);
        return;
    }
    VM_EmitLocal(VM_RAX, n);
    VM_EmitMask(VM_RAX, mask);
    VM_EmitMemory(prefix, load, reg, VM_R15, VM_RAX, 0);
}

void VM_EmitLoadCachedLocals(const vm_compile_state_t *s)
{
    for (int c = 0; c < s->cacheCount; c++)
    {
        VM_EmitLoadLocal(0, "8B", VM_CachedRegister(c), s->cacheOffsets[c], s->vm->dataMask, false);
        if (s->cacheFloat[c])
            VM_EmitToXmm(VM_ShadowRegister(c), VM_CachedRegister(c));
    }
}

static void VM_LoadCached(int c)
{
    VM_DetachCached(c);
    const int32_t offset = vm_held.state->cacheOffsets[c];
    VM_EmitLoadLocal(0, "8B", VM_CachedRegister(c), offset, vm_held.state->vm->dataMask, VM_InWindow(offset));
    vm_held.loaded[c] = true;
    VM_LoadShadow(c);
}

// Every cached local loaded again, as a jump to another block needs them; the operation's
// own operands that read a register about to change get their copy first.
static void VM_LoadAllCached(vm_word_t *operands, int count)
{
    for (int c = 0; c < vm_held.state->cacheCount; c++)
    {
        if (vm_held.loaded[c])
        {
            if (!vm_held.floatLoaded[c])
                VM_LoadShadow(c);
            continue;
        }
        for (int k = 0; k < count; k++)
            if (operands[k].kind == VM_WORD_CACHED && operands[k].reg == VM_CachedRegister(c))
                operands[k] = {VM_WORD_REGISTER, 0, VM_InRegister(operands[k])};
        VM_LoadCached(c);
    }
}

static void VM_ForgetCached()
{
    for (int c = 0; c < VM_MAX_CACHED_LOCALS; c++)
        VM_Unload(c);
}

// The cached local matching the offset exactly, or -1.
static int VM_FindCached(int32_t offset)
{
    for (int c = 0; c < vm_held.state->cacheCount; c++)
        if (VM_CacheDistance(offset, c) == 0)
            return c;
    return -1;
}

// After a store of size bytes at local offset offset (already aligned as the write aligns
// it): the cached local it replaces takes the value, any it overlaps is forgotten.
static void VM_StoredLocal(int32_t offset, int size, const vm_word_t &value)
{
    const uint32_t imageSize = (uint32_t)VM_ImageSize(vm_held.state->vm);
    for (int c = 0; c < vm_held.state->cacheCount; c++)
    {
        const uint32_t above = VM_CacheDistance(offset, c);
        if (above == 0 && size == 4)
        {
            const int cached = VM_CachedRegister(c);
            if (value.kind == VM_WORD_CACHED && value.reg == cached)
                continue; // the local's own value back in place
            VM_DetachCached(c);
            vm_held.floatLoaded[c] = false;
            if (value.kind == VM_WORD_FLOAT)
            {
                VM_EmitFromXmm(cached, value.reg);
                if (vm_held.state->cacheFloat[c])
                {
                    if (value.reg != VM_ShadowRegister(c)) // not computed in place
                        VM_EmitRegisters(0, "0F 28", VM_ShadowRegister(c), value.reg); // movaps
                    vm_held.floatLoaded[c] = true;
                }
            }
            else if (value.kind == VM_WORD_CONSTANT)
                VM_EmitMoveImmediate(cached, value.value);
            else if (value.kind == VM_WORD_LOCAL)
                VM_EmitLocal(cached, value.value);
            else
                VM_EmitRegisters(0, "8B", cached, value.reg); // mov cached, value
            vm_held.loaded[c] = true;
        }
        else if (above < 4 || imageSize - above < (uint32_t)size)
            VM_Unload(c);
    }
}

// Every held word to memory and r13 to the top: the operand stack as the other code of the
// compiler and the block's successors expect it. Keeps the flags (mov and lea only).
static void VM_Flush()
{
    for (int k = 0; k < vm_held.count; k++)
    {
        VM_StoreWord(vm_held.words[k], vm_held.base + k);
        VM_FreeWord(vm_held.words[k]);
    }
    const int32_t move = 4 * (vm_held.base + vm_held.count);
    if (move)
        VM_EmitMemory(VM_WIDE, "8D", VM_R13, VM_R13, -1, move); // lea r13, [r13 + move]
    vm_held.count = 0;
    vm_held.base = 0;
}

// ---- Deferred stores ----
//
// A store of a cached local to its own word in the window is deferred: the register holds the
// word the interpreter's image has, and the image gets it (it is written back) only before
// anything could see the difference: an image access that may reach the word, a fault, an
// instruction run in its memory form, and any way to another block. A jump back to the code of
// the block itself keeps them deferred, and that code starts with them deferred (as every other
// way into it brings the image and the registers alike, writing back there is harmless), so
// that a loop stores its counter once, when it leaves.

// The deferred stores at the jumps back to the block's code, found by a dry run of the block.
static bool vm_backDirty[VM_MAX_CACHED_LOCALS];

static bool VM_AnyDirty()
{
    for (int c = 0; c < vm_held.state->cacheCount; c++)
        if (vm_held.dirty[c])
            return true;
    return false;
}

// mov [r15 + r12 + offset], cached
static void VM_EmitWriteBack(int c)
{
    VM_EmitMemory(0, "89", VM_CachedRegister(c), VM_R15, VM_R12, vm_held.state->cacheOffsets[c]);
}

// The stores of the deferred locals, which stay deferred: for a way out that others do not take.
static void VM_EmitWriteBacks(const bool *dirty)
{
    for (int c = 0; c < vm_held.state->cacheCount; c++)
        if (dirty[c])
            VM_EmitWriteBack(c);
}

static void VM_WriteBack(int c)
{
    if (!vm_held.dirty[c])
        return;
    VM_EmitWriteBack(c);
    vm_held.dirty[c] = false;
}

static void VM_WriteBackAll()
{
    for (int c = 0; c < vm_held.state->cacheCount; c++)
        VM_WriteBack(c);
}

// Those that an access of size bytes at local offset offset may reach.
static void VM_WriteBackOverlapping(int32_t offset, int size)
{
    const uint32_t imageSize = (uint32_t)VM_ImageSize(vm_held.state->vm);
    for (int c = 0; c < vm_held.state->cacheCount; c++)
        if (const uint32_t above = VM_CacheDistance(offset, c);
            above < 4 || imageSize - above < (uint32_t)size)
            VM_WriteBack(c);
}

// Those outside the window of the code being translated (a copy's may be narrower), which a
// store through a pointer forgets.
static void VM_WriteBackOutsideWindow()
{
    for (int c = 0; c < vm_held.state->cacheCount; c++)
        if (!VM_InWindow(vm_held.state->cacheOffsets[c]))
            VM_WriteBack(c);
}

// A conditional jump out to target: leave(op, t) emits the jumps to t taken when the condition
// holds, stay(op, t) those taken when it does not. With stores deferred, the way out writes
// them back in line and jumps on, and the way on skips that, keeping them deferred.
static void VM_EmitExitJump(void (*stay)(int, int32_t), void (*leave)(int, int32_t), int op, int32_t target)
{
    if (!VM_AnyDirty())
    {
        leave(op, target);
        return;
    }
    const vm_emitter_t start = vm_emitter;
    vm_emitter.out = nullptr; // measures the way out first
    stay(op, 0);
    VM_EmitWriteBacks(vm_held.dirty);
    VM_EmitJump("E9", 0);
    const int32_t skip = vm_emitter.length;
    vm_emitter = start;
    stay(op, skip);
    VM_EmitWriteBacks(vm_held.dirty);
    VM_EmitJump("E9", target);
}

// jcc (0F code) and the jcc of the opposite condition.
static void VM_EmitCondition(int code, int32_t target)
{
    VM_EmitByte(0x0F);
    VM_EmitByte(code);
    VM_EmitWord(target - (vm_emitter.length + 4));
}

static void VM_EmitOppositeCondition(int code, int32_t target)
{
    VM_EmitCondition(code ^ 1, target);
}

// A jump to the fault's exit when the condition (jcc 0F code) holds, the image as the
// interpreter's.
static void VM_EmitHeldFault(const vm_compile_state_t *s, int code, vm_compiled_exit_t reason)
{
    VM_EmitExitJump(VM_EmitOppositeCondition, VM_EmitCondition, code, s->layout.fault[reason]);
}

static bool VM_TestsHold(const vm_compile_state_t *s, int32_t target);
static int32_t VM_BlockWindow(const vm_compile_state_t *s, int32_t first, int32_t end);

// Whether a jump to the block keeps the stores deferred: it goes back to the code of the block
// this code is of, past its tests. Those of locals beyond that block's own window, which its
// code does not address, are written back first.
static bool VM_KeepsDeferred(const vm_compile_state_t *s, int32_t block)
{
    if (block != vm_held.loop || !VM_TestsHold(s, block))
        return false;
    const int32_t window = VM_BlockWindow(s, block, VM_BlockEnd(s, block));
    for (int c = 0; c < s->cacheCount; c++)
    {
        if (s->cacheOffsets[c] < 0 || s->cacheOffsets[c] > window)
            VM_WriteBack(c);
        vm_backDirty[c] = vm_backDirty[c] || vm_held.dirty[c];
    }
    return true;
}

// ---- Operations ----

// Integer operations on two words; constant operands become immediates, two constants
// are folded.
struct vm_integer_op_t
{
    int op;
    const char *registers; // op reg, rm
    int immediateDigit;    // 81 /digit, or for shifts C1 /digit; -1: imul's own form
    bool commutative;
    bool shift;
};

static const vm_integer_op_t vm_integerOps[] = {
    {OP_IADD, "03", 0, true, false},     {OP_ISUB, "2B", 5, false, false},
    {OP_IMUL, "0F AF", -1, true, false}, {OP_UMUL, "0F AF", -1, true, false},
    {OP_AND, "23", 4, true, false},      {OP_OR, "0B", 1, true, false},
    {OP_XOR, "33", 6, true, false},      {OP_SHL, "", 4, false, true},
    {OP_SAR, "", 7, false, true},        {OP_SHR, "", 5, false, true},
};

static uint32_t VM_FoldInteger(int op, uint32_t a, uint32_t b)
{
    switch (op)
    {
    case OP_IADD:
        return a + b;
    case OP_ISUB:
        return a - b;
    case OP_IMUL:
    case OP_UMUL:
        return a * b;
    case OP_AND:
        return a & b;
    case OP_OR:
        return a | b;
    case OP_XOR:
        return a ^ b;
    case OP_SHL:
        return a << (b & 31);
    case OP_SAR:
        return (uint32_t)((int32_t)a >> (b & 31));
    default:
        return a >> (b & 31);
    }
}

// Whether the operation with the constant as its second word returns the first unchanged.
static bool VM_LeavesUnchanged(int op, int32_t constant)
{
    if (op == OP_IMUL || op == OP_UMUL)
        return constant == 1;
    if (op == OP_AND)
        return constant == -1;
    if (op == OP_SHL || op == OP_SAR || op == OP_SHR)
        return (constant & 31) == 0;
    return constant == 0; // add, subtract, or, xor
}

// reg = source * value (reg may be source). A factor of 2^k or 2^k + 1 becomes a shift, a
// scaled lea or a shift and an add, whose low 32 bits are the product's, in fewer cycles than
// imul takes: a loop carrying a product from one pass to the next (a hash) waits on them.
static void VM_EmitMultiply(int reg, int source, int32_t value)
{
    const uint32_t v = (uint32_t)value;
    if (v >= 2 && std::has_single_bit(v))
    {
        if (reg != source)
            VM_EmitRegisters(0, "8B", reg, source); // mov reg, source
        VM_EmitRegisters(0, "C1", 4, reg);          // shl reg, k
        VM_EmitByte(std::countr_zero(v));
        return;
    }
    if (v >= 3 && std::has_single_bit(v - 1))
    {
        const int k = std::countr_zero(v - 1);
        if (k <= 3)
        {
            // lea reg, [source + source * 2^k + 0]
            VM_EmitByte(0x40 | (reg >= 8 ? 4 : 0) | (source >= 8 ? 2 : 0) | (source >= 8 ? 1 : 0));
            VM_EmitHex("8D");
            VM_EmitByte(0x44 | (reg & 7) << 3);
            VM_EmitByte(k << 6 | (source & 7) << 3 | (source & 7));
            VM_EmitByte(0);
            return;
        }
        const int kept = reg != source ? source : VM_RAX;
        if (reg != source)
            VM_EmitRegisters(0, "8B", reg, source); // mov reg, source
        else
            VM_EmitRegisters(0, "8B", VM_RAX, source); // mov eax, source
        VM_EmitRegisters(0, "C1", 4, reg);             // shl reg, k
        VM_EmitByte(k);
        VM_EmitRegisters(0, "03", reg, kept); // add reg, source
        return;
    }
    VM_EmitRegisters(0, "69", reg, source); // imul reg, source, value
    VM_EmitWord(value);
}

static int32_t VM_AlignedOffset(int32_t offset, int32_t mask);

// The interpreter's budget test before an instruction, when the code counts them.
static void VM_EmitBudgetTest(const vm_compile_state_t *s)
{
    if (!s->vm->countsInstructions)
        return;
    VM_EmitHex("48 83 6B"); // sub qword [rbx + budget], 1; jb
    VM_EmitByte(VM_CALL_BUDGET);
    VM_EmitHex("01");
    VM_EmitHeldFault(s, 0x82, VM_EXIT_BUDGET);
}

// The next instruction's opcode when it is in the same block and may be taken together with
// the one being translated (its budget test is then emitted with it), else -1.
static int VM_NextInBlock()
{
    const vm_compile_state_t *s = vm_held.state;
    const int32_t next = vm_held.at + 1;
    if (next >= s->header->instructionCount || s->leaders[next])
        return -1;
    return s->instructions[next].op;
}

// Takes the next instruction along with this one.
static void VM_Fuse()
{
    VM_EmitBudgetTest(vm_held.state);
    vm_held.fused = true;
}

// The cached local whose register an operation may change in place: the next instruction of
// the block writes the result back to that local (a parameter, or a word write whose address,
// the word under the operands, is the local's), and the operation's first word is that
// local's loaded register. -1: none. Nothing runs between the two but the write, so the
// register and the image agree again once it is done, and a fault on the way leaves before
// any register is read.
static int VM_WrittenBackLocal(const vm_word_t &a)
{
    const vm_compile_state_t *s = vm_held.state;
    const int32_t next = vm_held.at + 1;
    if (a.kind != VM_WORD_CACHED || !vm_held.loaded[a.value] || next >= s->header->instructionCount ||
        s->leaders[next])
        return -1;
    const vm_instruction_t &write = s->instructions[next];
    int32_t offset;
    if (write.op == OP_PARAM)
        offset = write.operand;
    else if (write.op == OP_WRITE32 && vm_held.count > 0 &&
             vm_held.words[vm_held.count - 1].kind == VM_WORD_LOCAL)
        offset = VM_AlignedOffset(vm_held.words[vm_held.count - 1].value, ~3);
    else
        return -1;
    return VM_FindCached(offset) == a.value ? a.value : -1;
}

// VM_WrittenBackLocal for an integer operation, which changes the local's register itself: not
// for a deferred local under an instruction budget, whose write's budget test comes between and
// must find the register still holding what the image has.
static int VM_IntegerInPlaceLocal(const vm_word_t &a)
{
    const int c = VM_WrittenBackLocal(a);
    return c >= 0 && vm_held.dirty[c] && vm_held.state->vm->countsInstructions ? -1 : c;
}

// An integer operation of reg with a constant second word, in reg: shifts by count & 31.
static void VM_EmitConstantOp(const vm_integer_op_t &info, int reg, int32_t value)
{
    if (info.shift)
    {
        VM_EmitRegisters(0, "C1", info.immediateDigit, reg);
        VM_EmitByte(value & 31);
    }
    else if (info.immediateDigit < 0)
        VM_EmitMultiply(reg, reg, value);
    else
        VM_EmitImmediateOp(info.immediateDigit, reg, value);
}

// An integer operation computed in the register of the cached local c that the next
// instruction writes it to; b is the second word.
static void VM_EmitIntegerOpInPlace(const vm_integer_op_t &info, int c, const vm_word_t &b)
{
    VM_DetachCached(c); // held words that read the old value get their copy
    const int cached = VM_CachedRegister(c);
    vm_held.floatLoaded[c] = false;
    if (b.kind == VM_WORD_CONSTANT)
        VM_EmitConstantOp(info, cached, b.value);
    else
    {
        const int other = VM_Readable(b);
        if (info.shift)
        {
            VM_EmitRegisters(0, "8B", VM_RCX, other);               // mov ecx, count
            VM_EmitRegisters(0, "D3", info.immediateDigit, cached); // shift cached, cl
        }
        else
            VM_EmitRegisters(0, info.registers, cached, other);
        VM_FreeRegister(other);
    }
    VM_Push(VM_WORD_CACHED, c, cached);
}

static void VM_EmitIntegerOp(const vm_integer_op_t &info)
{
    vm_word_t b = VM_Pop();
    vm_word_t a = VM_Pop();
    if (a.kind == VM_WORD_CONSTANT && b.kind == VM_WORD_CONSTANT)
    {
        VM_Push(VM_WORD_CONSTANT, (int32_t)VM_FoldInteger(info.op, (uint32_t)a.value, (uint32_t)b.value), 0);
        return;
    }
    if (info.commutative &&
        (a.kind == VM_WORD_CONSTANT || (a.kind == VM_WORD_CACHED && b.kind == VM_WORD_REGISTER)))
        std::swap(a, b); // the constant becomes the immediate, the register is changed in place
    if (b.kind == VM_WORD_CONSTANT && VM_LeavesUnchanged(info.op, b.value))
    {
        VM_Push(a.kind, a.value, a.reg);
        return;
    }
    if (b.kind == VM_WORD_CONSTANT && a.kind == VM_WORD_LOCAL && (info.op == OP_IADD || info.op == OP_ISUB))
    {
        const uint32_t offset = (uint32_t)a.value, k = (uint32_t)b.value;
        VM_Push(VM_WORD_LOCAL, (int32_t)(info.op == OP_IADD ? offset + k : offset - k), 0);
        return;
    }
    if (info.commutative && VM_IntegerInPlaceLocal(a) < 0 && VM_IntegerInPlaceLocal(b) >= 0)
        std::swap(a, b);
    if (const int c = VM_IntegerInPlaceLocal(a); c >= 0)
    {
        VM_EmitIntegerOpInPlace(info, c, b);
        return;
    }
    if (info.op == OP_SHL && b.kind == VM_WORD_CONSTANT && (b.value & 31) >= 1 && (b.value & 31) <= 3 &&
        (a.kind == VM_WORD_REGISTER || a.kind == VM_WORD_CACHED) && VM_NextInBlock() == OP_IADD &&
        vm_held.count > 0 && vm_held.words[vm_held.count - 1].kind == VM_WORD_REGISTER)
    {
        // an index scaled and added to the word under it (an array element's address): one
        // lea base, [base + index * 2^count], whose low 32 bits are the sum's
        const int base = vm_held.words[vm_held.count - 1].reg;
        VM_Fuse();
        VM_EmitByte(0x40 | (base >= 8 ? 4 : 0) | (a.reg >= 8 ? 2 : 0) | (base >= 8 ? 1 : 0));
        VM_EmitHex("8D");
        VM_EmitByte((base & 7) << 3 | 4);
        VM_EmitByte((b.value & 31) << 6 | (a.reg & 7) << 3 | (base & 7));
        VM_FreeWord(a);
        return;
    }
    if (b.kind == VM_WORD_CONSTANT && a.kind == VM_WORD_CACHED &&
        (info.op == OP_IADD || info.op == OP_ISUB || info.immediateDigit < 0))
    {
        // the cached local stays as it is: the result goes to a register of its own at once
        const int reg = VM_AllocRegister();
        if (info.immediateDigit < 0)
            VM_EmitMultiply(reg, a.reg, b.value);
        else // lea reg, [cached + or - value]
            VM_EmitMemory(0, "8D", reg, a.reg, -1,
                          (int32_t)(info.op == OP_IADD ? (uint32_t)b.value : 0u - (uint32_t)b.value));
        VM_PushRegister(reg);
        return;
    }
    const int reg = VM_InRegister(a);
    if (b.kind == VM_WORD_CONSTANT)
    {
        VM_EmitConstantOp(info, reg, b.value);
        VM_PushRegister(reg);
        return;
    }
    const int other = VM_Readable(b);
    if (info.shift)
    {
        VM_EmitRegisters(0, "8B", VM_RCX, other);            // mov ecx, count
        VM_EmitRegisters(0, "D3", info.immediateDigit, reg); // shift reg, cl (count & 31)
    }
    else
        VM_EmitRegisters(0, info.registers, reg, other);
    VM_FreeRegister(other);
    VM_PushRegister(reg);
}

// Zero is the interpreter's drop error; a divisor of -1 negates (INT_MIN stays INT_MIN)
// and leaves no remainder, never a trap.
static void VM_EmitDivide(const vm_compile_state_t *s, int op)
{
    const bool isSigned = op == OP_IDIV || op == OP_IREM;
    const bool remainder = op == OP_IREM || op == OP_UREM;
    const int divisor = VM_Readable(VM_Pop());
    const vm_word_t dividend = VM_Pop();
    const int reg = VM_Readable(dividend);
    VM_EmitRegisters(0, "85", divisor, divisor); // test divisor, divisor; jz
    VM_EmitHeldFault(s, 0x84, VM_EXIT_DIVISION);
    VM_EmitRegisters(0, "8B", VM_RAX, reg); // mov eax, dividend
    if (isSigned)
    {
        VM_EmitRegisters(0, "83", 7, divisor); // cmp divisor, -1; jne over the short path
        VM_EmitHex("FF 75 04");
        VM_EmitHex(remainder ? "31 D2" : "F7 D8"); // xor edx, edx or neg eax; jmp past idiv
        VM_EmitHex("EB 04");
        VM_EmitHex("99");                      // cdq
        VM_EmitRegisters(0, "F7", 7, divisor); // idiv divisor
    }
    else
    {
        VM_EmitHex("31 D2");                   // xor edx, edx
        VM_EmitRegisters(0, "F7", 6, divisor); // div divisor
    }
    VM_FreeRegister(divisor);
    const int result = dividend.kind == VM_WORD_CACHED ? VM_AllocRegister() : reg;
    VM_EmitRegisters(0, "8B", result, remainder ? VM_RDX : VM_RAX);
    VM_PushRegister(result);
}

// One word changed in its register.
static void VM_EmitUnary(int op)
{
    const int reg = VM_InRegister(VM_Pop());
    switch (op)
    {
    case OP_EXT8:
        VM_EmitRegisters(0, "0F BE", reg, reg); // movsx reg, reg8
        break;
    case OP_EXT16:
        VM_EmitRegisters(0, "0F BF", reg, reg); // movsx reg, reg16
        break;
    case OP_INEG:
        VM_EmitRegisters(0, "F7", 3, reg); // neg
        break;
    case OP_NOT:
        VM_EmitRegisters(0, "F7", 2, reg); // not
        break;
    case OP_FNEG:
        VM_EmitImmediateOp(6, reg, INT32_MIN); // xor with the sign bit
        break;
    case OP_ITOF:
        VM_EmitRegisters(0xF3, "0F 2A", 0, reg); // cvtsi2ss xmm0, reg; movd reg, xmm0
        VM_EmitRegisters(0x66, "0F 7E", 0, reg);
        break;
    default: // OP_FTOI: cvttss2si gives the smallest integer for NaN and out-of-range values,
             // as the interpreter's conversion does
        VM_EmitRegisters(0x66, "0F 6E", 0, reg); // movd xmm0, reg; cvttss2si reg, xmm0
        VM_EmitRegisters(0xF3, "0F 2C", reg, 0);
        break;
    }
    VM_PushRegister(reg);
}

// An XMM register holding the word, for reading only: the float word's own, a cached local's
// copy, or scratch loaded from the word's general register. A float word's register stays
// busy until the caller frees the word.
static int VM_FloatReadable(const vm_word_t &word, int scratch)
{
    if (word.kind == VM_WORD_FLOAT)
        return word.reg;
    if (word.kind == VM_WORD_CACHED && vm_held.floatLoaded[word.value])
        return VM_ShadowRegister(word.value);
    const int reg = VM_Readable(word);
    VM_EmitToXmm(scratch, reg);
    VM_FreeRegister(reg);
    return scratch;
}

// The result stays in an XMM register until it meets an integer operation, a store or the
// block's end.
static void VM_EmitFloatOp(int op)
{
    const vm_word_t b = VM_Pop();
    const vm_word_t a = VM_Pop();
    int result = a.reg;
    int source = -1;
    if (const int c = VM_WrittenBackLocal(a); c >= 0 && vm_held.floatLoaded[c])
    {
        // a float sum carried by a loop: computed in the local's XMM copy, which the write
        // back then takes as its own (held words that read the old value read the general
        // register, which keeps it until then)
        source = VM_FloatReadable(b, 1);
        result = VM_ShadowRegister(c);
        vm_held.floatLoaded[c] = false; // until the write gives the register the same value
    }
    else if (a.kind != VM_WORD_FLOAT)
    {
        result = VM_AllocXmm();
        if (a.kind == VM_WORD_CACHED && vm_held.floatLoaded[a.value])
            VM_EmitRegisters(0, "0F 28", result, VM_ShadowRegister(a.value)); // movaps
        else
        {
            const int reg = VM_Readable(a);
            VM_EmitToXmm(result, reg);
            VM_FreeRegister(reg);
        }
    }
    if (source < 0)
        source = VM_FloatReadable(b, 1);
    VM_EmitRegisters(0xF3, VM_FloatOpcode(op), result, source);
    VM_FreeWord(b);
    VM_Push(VM_WORD_FLOAT, 0, result);
}

static int32_t VM_BlockWindow(const vm_compile_state_t *s, int32_t first, int32_t end);

// Whether the tests of the block at target pass for a jump to it from the instruction being
// translated, as what this block's tests found on its entry shows: the words the jump leaves
// are known from the instructions, and the program stack has not moved since the window was
// tested. The operand stack is never above its limit nor below its base, so a block that
// tested nothing still shows some.
static bool VM_TestsHold(const vm_compile_state_t *s, int32_t target)
{
    int64_t depth = 0;
    for (int32_t i = vm_held.first; i <= vm_held.at; i++)
        depth += vm_opInfo[s->instructions[i].op].pushes - vm_opInfo[s->instructions[i].op].pops;
    const int32_t end = VM_BlockEnd(s, target);
    const vm_block_needs_t needs = VM_BlockNeeds(s, target, end);
    const int32_t window = VM_BlockWindow(s, target, end);
    const bool below = !needs.below || needs.below <= vm_held.needs.below + depth;
    const bool room = !needs.room || depth + needs.room <= vm_held.needs.room;
    const bool inWindow = window < 0 || window <= vm_held.window;
    return below && room && inWindow;
}

// Where a jump from this block's unchecked code to the block at target goes: past the
// target's tests when they hold, else to them.
static int32_t VM_BlockJumpTarget(const vm_compile_state_t *s, int32_t target)
{
    if (!s->blocks)
        return 0;
    return VM_TestsHold(s, target) ? s->bodies[target] : s->blocks[target];
}

static bool VM_CopiesBlock(const vm_compile_state_t *s, int32_t target, bool endsInBranch);
static void VM_EmitBlockCode(vm_compile_state_t *s, int32_t first, int32_t end, bool copy, const bool *dirty);

// The jumps of a branch whose compare has set the flags. In a copy of the block the branch
// ends (see VM_CopiesBlock), the way on to the next block is the one taken and the
// branch's target the one jumped to after it. A branch to a block that only goes on by a
// constant jump (a loop's next pass) takes the way on to the next block when the condition
// fails, and a copy of that block follows.
// The branch's jump to the block, taken when its condition holds (or, opposite, when it does
// not); the stores stay deferred on the way on, and on the way back to this code's block.
static void VM_EmitBranchTo(const vm_compile_state_t *s, int op, bool opposite, int32_t block)
{
    void (*const taken)(int, int32_t) = opposite ? VM_EmitOppositeBranchJump : VM_EmitBranchJump;
    void (*const other)(int, int32_t) = opposite ? VM_EmitBranchJump : VM_EmitOppositeBranchJump;
    const int32_t target = VM_BlockJumpTarget(s, block);
    if (VM_KeepsDeferred(s, block))
        taken(op, target);
    else
        VM_EmitExitJump(other, taken, op, target);
}

// A jump to the block's code or its tests, the stores written back unless it goes back to
// this code's block.
static void VM_EmitJumpToBlock(const vm_compile_state_t *s, int32_t block)
{
    if (!VM_KeepsDeferred(s, block))
        VM_WriteBackAll();
    VM_EmitJump("E9", VM_BlockJumpTarget(s, block));
}

static void VM_EmitBranchExits(vm_compile_state_t *s, int op, int32_t targetInstruction)
{
    if (!vm_held.copy && vm_held.at + 1 < s->header->instructionCount &&
        VM_CopiesBlock(s, targetInstruction, false))
    {
        VM_EmitBranchTo(s, op, true, vm_held.at + 1);
        VM_EmitBlockCode(s, targetInstruction, VM_BlockEnd(s, targetInstruction), true, vm_held.dirty);
        vm_held.left = true;
        return;
    }
    if (!vm_held.copy)
    {
        VM_EmitBranchTo(s, op, false, targetInstruction);
        return;
    }
    VM_EmitBranchTo(s, op, true, vm_held.at + 1);
    VM_EmitJumpToBlock(s, targetInstruction);
    vm_held.left = true;
}

// Both ways lead to other blocks: the cached locals are loaded before the compare.
static void VM_EmitBranchOp(vm_compile_state_t *s, int op, int32_t targetInstruction)
{
    vm_word_t operands[2];
    operands[1] = VM_Pop();
    operands[0] = VM_Pop();
    VM_LoadAllCached(operands, 2);
    vm_word_t &b = operands[1];
    if (op >= OP_IFEQF)
    {
        const int first = VM_FloatReadable(operands[0], 0);
        const int second = VM_FloatReadable(b, 1);
        // a NaN sets ZF, PF and CF; less-than compares the top with the second word
        if (op == OP_IFLTF || op == OP_IFLEF)
            VM_EmitRegisters(0, "0F 2E", second, first); // ucomiss
        else
            VM_EmitRegisters(0, "0F 2E", first, second);
        VM_FreeWord(operands[0]);
        VM_FreeWord(b);
        VM_Flush();
        VM_EmitBranchExits(s, op, targetInstruction);
        return;
    }
    const int a = VM_Readable(operands[0]);
    if (b.kind == VM_WORD_CONSTANT)
        VM_EmitImmediateOp(7, a, b.value); // cmp a, value
    else
    {
        const int reg = VM_Readable(b);
        VM_EmitRegisters(0, "3B", a, reg); // cmp a, b
        VM_FreeRegister(reg);
    }
    VM_FreeRegister(a);
    VM_Flush();
    VM_EmitBranchExits(s, op, targetInstruction);
}

static bool VM_KeepsWordsHeld(int op);

// Instructions of a block that a jump may copy in its place.
constexpr int32_t VM_MAX_COPIED_BLOCK = 8;

// Whether a jump to the block at target gets a copy of it in place of the jump: a block that
// ends in a branch with a next block, at a constant jump to it (a loop's jump back to its
// test, which then branches back into the loop itself instead of jumping to the test that
// branches out of it), or a block that ends in a constant jump, at a branch to it. The block
// is short and its tests hold where the jump is.
static bool VM_CopiesBlock(const vm_compile_state_t *s, int32_t target, bool endsInBranch)
{
    const int32_t end = VM_BlockEnd(s, target);
    const int last = s->instructions[end - 1].op;
    if (end - target > VM_MAX_COPIED_BLOCK || end >= s->header->instructionCount)
        return false;
    if (endsInBranch ? last < OP_IFEQ || last > OP_IFGEF
                     : last != OP_GOTO || end - target < 2 || s->instructions[end - 2].op != OP_PUSHC)
        return false;
    for (int32_t i = target; i < end; i++)
        if (!VM_KeepsWordsHeld(s->instructions[i].op))
            return false;
    return VM_TestsHold(s, target);
}

static void VM_EmitGoto(vm_compile_state_t *s)
{
    const vm_word_t target = VM_Pop();
    const int32_t count = s->header->instructionCount;
    vm_held.left = true;
    if (target.kind == VM_WORD_CONSTANT && target.value >= 0 && target.value < count)
    {
        // a constant the compiler folded may name an instruction that starts no block: its
        // entry is the checked copy
        const bool block = s->leaders[target.value];
        if (block)
            VM_LoadAllCached(nullptr, 0);
        VM_Flush();
        if (block && VM_CopiesBlock(s, target.value, true))
        {
            VM_EmitBlockCode(s, target.value, VM_BlockEnd(s, target.value), true, vm_held.dirty);
            vm_held.left = true;
            return;
        }
        if (block)
        {
            VM_EmitJumpToBlock(s, target.value);
            return;
        }
        VM_WriteBackAll();
        VM_EmitJump("E9", s->offsets ? s->offsets[target.value] : 0);
        return;
    }
    VM_WriteBackAll();
    const int reg = VM_Readable(target);    // through the table: the entry loads the cached locals
    VM_EmitRegisters(0, "8B", VM_RAX, reg); // mov eax, target
    VM_FreeRegister(reg);
    VM_Flush();
    VM_EmitHex("3D"); // cmp eax, count; jae
    VM_EmitWord(count);
    VM_EmitFault(s, "0F 83", VM_EXIT_GOTO_TARGET);
    VM_EmitTableJump();
}

// mov, movzx: the load of each read size, then the store of each write size.
static const char *const vm_loads[] = {"0F B6", "0F B7", "8B"};
static const int vm_storePrefixes[] = {0, 0x66, 0};
static const char *const vm_storeRegisters[] = {"88", "89", "89"};
static const char *const vm_storeImmediates[] = {"C6", "C7", "C7"};

// A word read for a float operation that the next instruction is, whose first word is a held
// float: the operation takes it from the image, [r15 + index + disp] (index < 0: none), as
// its memory operand.
static bool VM_FusedFloatRead(int index, int32_t disp)
{
    const int next = VM_NextInBlock();
    if (next < OP_FADD || next > OP_FMUL || vm_held.count == 0 ||
        vm_held.words[vm_held.count - 1].kind != VM_WORD_FLOAT)
        return false;
    VM_Fuse();
    VM_EmitMemory(0xF3, VM_FloatOpcode(next), vm_held.words[vm_held.count - 1].reg, VM_R15, index, disp);
    return true;
}

static int32_t VM_StackClear();
static int VM_EmitReadBelowStack(int op, const vm_word_t &address, int32_t mask);

static void VM_EmitRead(const vm_compile_state_t *s, int op, bool floatRead)
{
    const int32_t mask = s->vm->dataMask;
    const vm_word_t address = VM_Pop();
    if (op == OP_READ32 && address.kind == VM_WORD_LOCAL)
        if (const int c = VM_FindCached(address.value); c >= 0)
        {
            if (!vm_held.loaded[c])
                VM_LoadCached(c);
            VM_Push(VM_WORD_CACHED, c, VM_CachedRegister(c));
            return;
        }
    if (!(op == OP_READ32 && floatRead))
        if (const int reg = VM_EmitReadBelowStack(op, address, mask); reg >= 0)
        {
            VM_PushRegister(reg);
            return;
        }
    // the image word of a deferred store the read may reach gets it first
    if (address.kind == VM_WORD_LOCAL)
        VM_WriteBackOverlapping(address.value, 1 << (op - OP_READ8));
    else if (address.kind != VM_WORD_CONSTANT || (address.value & mask) >= VM_StackClear())
        VM_WriteBackAll();
    // a word a float operation takes goes straight into an XMM register (movss), saving the
    // move from a general register; the bits are the image's either way
    const bool toXmm = op == OP_READ32 && floatRead;
    const int prefix = toXmm ? 0xF3 : 0;
    const char *load = toXmm ? "0F 10" : vm_loads[op - OP_READ8];
    const vm_word_kind_t kind = toXmm ? VM_WORD_FLOAT : VM_WORD_REGISTER;
    if (address.kind == VM_WORD_CONSTANT)
    {
        if (toXmm && VM_FusedFloatRead(-1, address.value & mask))
            return;
        const int reg = toXmm ? VM_AllocXmm() : VM_AllocRegister();
        VM_EmitMemory(prefix, load, reg, VM_R15, -1, address.value & mask); // the guard bytes cover
        VM_Push(kind, 0, reg);                                              // a wide read at the end
        return;
    }
    if (address.kind == VM_WORD_LOCAL && VM_InWindow(address.value))
    {
        if (toXmm && VM_FusedFloatRead(VM_R12, address.value))
            return;
        const int reg = toXmm ? VM_AllocXmm() : VM_AllocRegister();
        VM_EmitLoadLocal(prefix, load, reg, address.value, mask, true);
        VM_Push(kind, 0, reg);
        return;
    }
    const int reg = VM_InRegister(address);
    VM_EmitMask(reg, mask);
    if (!toXmm)
    {
        VM_EmitMemory(0, load, reg, VM_R15, reg, 0);
        VM_PushRegister(reg);
        return;
    }
    if (!VM_FusedFloatRead(reg, 0))
    {
        const int xmm = VM_AllocXmm();
        VM_EmitMemory(prefix, load, xmm, VM_R15, reg, 0);
        VM_Push(VM_WORD_FLOAT, 0, xmm);
    }
    VM_FreeRegister(reg);
}

// One store instruction to [r15 + index + disp]: the value in a register (an XMM register
// for movss) or an immediate of the store's size (0, 1 or 2 for 1, 2 or 4 bytes).
struct vm_store_form_t
{
    int prefix;
    const char *opcode;
    int reg; // -1: the immediate
    int size;
    int32_t value;
};

static void VM_EmitStoreForm(const vm_store_form_t &form, int index, int32_t disp)
{
    VM_EmitMemory(form.prefix, form.opcode, form.reg < 0 ? 0 : form.reg, VM_R15, index, disp);
    if (form.reg >= 0)
        return;
    for (int k = 0; k < 1 << form.size; k++)
        VM_EmitByte((int)(((uint32_t)form.value >> (8 * k)) & 0xFF));
}

// The test after a store through a pointer of whether it reached the cached locals, and
// their loads when it did: the address is [index + disp] (index < 0: none), the loaded
// cached locals lie at offsets low .. high of the window.
struct vm_reload_t
{
    int index;
    int32_t disp, low, high;
    bool loaded[VM_MAX_CACHED_LOCALS];
    bool floatLoaded[VM_MAX_CACHED_LOCALS];
    int32_t patch; // out of line: the end of the jae that enters it
    int32_t back;  // out of line: where it goes back to
    // out of line, for a store made in line only below the stack: the unmasked address
    // register (-1: the store was made in line whatever the address), its mask and the store,
    // made out of line with the masked address before the test
    int address;
    int32_t mask;
    vm_store_form_t store;
    bool dirty[VM_MAX_CACHED_LOCALS]; // deferred stores written back before it
    // a read made in line only below the stack, out of line with the masked address in place
    // of the store and the test: its load opcode (null: none) and destination register
    const char *load;
    int loadRegister;
};

// Tests kept out of line until the block's code ends (see VM_EmitStoreTests).
constexpr int VM_MAX_STORE_TESTS = 32;
static vm_reload_t vm_storeTests[VM_MAX_STORE_TESTS];
static int vm_storeTestCount;

// The test and the loads; they go on to target (-1: after them).
static void VM_EmitReload(const vm_reload_t &r, int32_t target)
{
    // eax = address - (r12 + low - 3): below high - low + 7 when a write of up to 4 bytes
    // there reaches a cached word
    if (r.index >= 0)
        VM_EmitMemory(0, "8D", VM_RAX, r.index, -1, r.disp + 3 - r.low); // lea eax, [index + ...]
    else
        VM_EmitMoveImmediate(VM_RAX, r.disp + 3 - r.low);
    VM_EmitRegisters(0, "2B", VM_RAX, VM_R12); // sub eax, r12d
    VM_EmitHex("3D");                          // cmp eax, high - low + 7; jae past the loads
    VM_EmitWord(r.high - r.low + 7);
    VM_EmitJump("0F 83", target);
    const int32_t over = vm_emitter.length;
    for (int c = 0; c < vm_held.state->cacheCount; c++)
        if (r.loaded[c])
        {
            VM_EmitLoadLocal(0, "8B", VM_CachedRegister(c), vm_held.state->cacheOffsets[c], 0, true);
            if (r.floatLoaded[c])
                VM_EmitToXmm(VM_ShadowRegister(c), VM_CachedRegister(c));
        }
    if (target >= 0)
        VM_EmitJump("E9", target);
    else if (vm_emitter.out)
        LE_Write32(vm_emitter.out + over - 4, (uint32_t)(vm_emitter.length - over));
}

// The tests kept out of line, after the code of a block that left (nothing falls into them).
static void VM_EmitStoreTests()
{
    for (int k = 0; k < vm_storeTestCount; k++)
    {
        const vm_reload_t &r = vm_storeTests[k];
        if (vm_emitter.out)
            LE_Write32(vm_emitter.out + r.patch - 4, (uint32_t)(vm_emitter.length - r.patch));
        VM_EmitWriteBacks(r.dirty);
        if (r.load)
        {
            VM_EmitRegisters(0, "8B", VM_RAX, r.address); // mov eax, address; and eax, mask
            VM_EmitMask(VM_RAX, r.mask);
            VM_EmitMemory(0, r.load, r.loadRegister, VM_R15, VM_RAX, 0);
            VM_EmitJump("E9", r.back);
            continue;
        }
        if (r.address >= 0)
        {
            VM_EmitRegisters(0, "8B", VM_RAX, r.address); // mov eax, address; and eax, mask
            VM_EmitMask(VM_RAX, r.mask);
            VM_EmitStoreForm(r.store, VM_RAX, 0);
        }
        VM_EmitReload(r, r.back);
    }
    vm_storeTestCount = 0;
}

// The lowest image offset a write of up to 4 bytes may start at and still reach the program
// stack: the window lies above the program stack, which every frame change and the entry frame
// keep at or above the stack bottom, so a write that starts below it misses every cached word.
// At most 0 when the image has no room below the stack.
static int32_t VM_StackClear()
{
    return VM_ImageSize(vm_held.state->vm) - VM_PROGRAM_STACK_SIZE - 3;
}

// For a store through a pointer: forgets the cached locals outside the window and fills r
// with the loaded ones in it, which the store may reach; false when there are none.
static bool VM_ReloadAfterPointerStore(vm_reload_t *r)
{
    r->low = INT32_MAX;
    r->high = INT32_MIN;
    for (int c = 0; c < vm_held.state->cacheCount; c++)
    {
        const int32_t offset = vm_held.state->cacheOffsets[c];
        if (!VM_InWindow(offset))
            VM_Unload(c);
        else if (vm_held.loaded[c])
        {
            r->low = std::min(r->low, offset);
            r->high = std::max(r->high, offset);
        }
    }
    return r->low <= r->high;
}

// The cached locals' state that an out-of-line test reloads: their registers may change, so
// held words that read them get their copies first.
static void VM_KeepReloaded(vm_reload_t *r)
{
    for (int c = 0; c < vm_held.state->cacheCount; c++)
    {
        if (vm_held.loaded[c])
            VM_DetachCached(c);
        r->loaded[c] = vm_held.loaded[c];
        r->floatLoaded[c] = vm_held.floatLoaded[c];
    }
}

// After a store to the image at [r15 + index + disp] (index < 0: none), an address the
// compiler cannot tell apart from the cached locals: those in the window have the image
// words r12 + offset exactly, and a test of the address reloads them only when it falls
// among them; the others are forgotten.
static void VM_StoredThroughPointer(int index, int32_t disp)
{
    vm_reload_t r = {};
    r.index = index;
    r.disp = disp;
    r.address = -1;
    if (!VM_ReloadAfterPointerStore(&r))
        return; // none loaded
    // a write that ends below the stack bottom misses them, which one compare shows for the
    // data a loop writes through a pointer
    const int32_t clear = VM_StackClear();
    if (index < 0 && disp < clear)
        return;
    VM_KeepReloaded(&r);
    if (index < 0 || disp != 0 || clear <= 0)
    {
        VM_EmitReload(r, -1);
        return;
    }
    VM_EmitImmediateOp(7, index, clear); // cmp index, clear
    if (vm_held.storeTestsOutOfLine && vm_storeTestCount < VM_MAX_STORE_TESTS)
    {
        // jae to the test out of line: a loop writing its data runs straight on
        VM_EmitHex("0F 83");
        VM_EmitWord(0);
        r.patch = r.back = vm_emitter.length;
        vm_storeTests[vm_storeTestCount++] = r;
        return;
    }
    VM_EmitHex("0F 82"); // jb past the test
    VM_EmitWord(0);
    const int32_t below = vm_emitter.length;
    VM_EmitReload(r, -1);
    if (vm_emitter.out)
        LE_Write32(vm_emitter.out + below - 4, (uint32_t)(vm_emitter.length - below));
}

// A byte store through the pointer in a register, in a block whose store tests go out of line
// and with cached locals the store may reach: an address below the stack bottom is its own
// masked address and misses them, so one compare of the unmasked address lets the store use
// it as it is; any other address is masked, stored to and tested out of line. False when the
// store does not qualify.
static bool VM_EmitByteStoreBelowStack(const vm_word_t &address, const vm_store_form_t &store, int32_t mask)
{
    const int32_t clear = VM_StackClear();
    if ((address.kind != VM_WORD_REGISTER && address.kind != VM_WORD_CACHED) || store.size != 0 ||
        clear <= 0 || !vm_held.storeTestsOutOfLine || vm_storeTestCount >= VM_MAX_STORE_TESTS)
        return false;
    VM_WriteBackOutsideWindow();
    vm_reload_t r = {};
    r.index = VM_RAX;
    if (!VM_ReloadAfterPointerStore(&r))
        return false; // nothing to test: the masked store is as short
    VM_KeepReloaded(&r);
    std::copy(vm_held.dirty, vm_held.dirty + VM_MAX_CACHED_LOCALS, r.dirty); // the way out writes them back
    // word registers hold zero-extended words (every write to them is 32 bits wide), so the
    // register indexes the image as it is
    VM_EmitImmediateOp(7, address.reg, clear); // cmp address, clear; jae out of line
    VM_EmitHex("0F 83");
    VM_EmitWord(0);
    r.patch = vm_emitter.length;
    VM_EmitStoreForm(store, address.reg, 0);
    r.back = vm_emitter.length;
    r.address = address.reg;
    r.mask = mask;
    r.store = store;
    vm_storeTests[vm_storeTestCount++] = r;
    return true;
}

// A read through the pointer in a register while stores are deferred, in a block whose tests
// go out of line: an address below the stack bottom is its own masked address and misses every
// deferred word, so one compare of the unmasked address lets the read use it as it is; any
// other address writes them back, is masked and read out of line. The register read is
// returned; -1 when the read does not qualify.
static int VM_EmitReadBelowStack(int op, const vm_word_t &address, int32_t mask)
{
    const int32_t clear = VM_StackClear();
    if ((address.kind != VM_WORD_REGISTER && address.kind != VM_WORD_CACHED) || clear <= 0 ||
        !vm_held.storeTestsOutOfLine || vm_storeTestCount >= VM_MAX_STORE_TESTS || !VM_AnyDirty())
        return -1;
    const int reg = address.kind == VM_WORD_REGISTER ? address.reg : VM_AllocRegister();
    VM_EmitImmediateOp(7, address.reg, clear); // cmp address, clear; jae out of line
    VM_EmitHex("0F 83");
    VM_EmitWord(0);
    vm_reload_t r = {};
    r.patch = vm_emitter.length;
    VM_EmitMemory(0, vm_loads[op - OP_READ8], reg, VM_R15, address.reg, 0); // zero-extended, as stores
    r.back = vm_emitter.length;
    r.address = address.reg;
    r.mask = mask;
    std::copy(vm_held.dirty, vm_held.dirty + VM_MAX_CACHED_LOCALS, r.dirty);
    r.load = vm_loads[op - OP_READ8];
    r.loadRegister = reg;
    vm_storeTests[vm_storeTestCount++] = r;
    return reg;
}

// The program stack is word-aligned, so a write's alignment (in mask) applies to the offset.
static int32_t VM_AlignedOffset(int32_t offset, int32_t mask)
{
    return (int32_t)((uint32_t)offset & ((uint32_t)mask | ~(uint32_t)vm_held.state->vm->dataMask));
}

// What a store of the value to the address (masked and aligned by mask) does to the cached
// locals: only a local address can be told apart from them.
static void VM_StoredLocalAt(const vm_word_t &address, int size, int32_t mask, const vm_word_t &value,
                             int index, int32_t disp)
{
    if (address.kind != VM_WORD_LOCAL)
    {
        VM_StoredThroughPointer(index, disp);
        return;
    }
    VM_StoredLocal(VM_AlignedOffset(address.value, mask), size == 0 ? 1 : size == 1 ? 2 : 4, value);
}

// The value to the image at address masked (and aligned down to the size) by mask.
static void VM_EmitStore(int op, const vm_word_t &address, const vm_word_t &value, int32_t mask)
{
    const int size = op - OP_WRITE8;
    if (address.kind == VM_WORD_LOCAL && size == 2)
    {
        const int32_t offset = VM_AlignedOffset(address.value, mask);
        if (const int c = VM_FindCached(offset);
            c >= 0 && offset == vm_held.state->cacheOffsets[c] && VM_InWindow(offset))
        {
            // the cached local's own word: deferred, the register takes the value
            VM_StoredLocal(offset, 4, value);
            VM_FreeWord(value);
            vm_held.dirty[c] = true;
            return;
        }
    }
    vm_store_form_t store = {vm_storePrefixes[size], vm_storeImmediates[size], -1, size, value.value};
    vm_word_t stored = value; // what the image word holds afterwards
    if (value.kind == VM_WORD_FLOAT && size == 2)
        store = {0xF3, "0F 11", value.reg, size, 0}; // movss
    else if (value.kind != VM_WORD_CONSTANT)
    {
        store.opcode = vm_storeRegisters[size];
        store.reg = VM_Readable(value);
        if (value.kind != VM_WORD_REGISTER && value.kind != VM_WORD_CACHED)
            stored = {VM_WORD_REGISTER, 0, store.reg}; // a local address or float now in a register
    }
    if (VM_EmitByteStoreBelowStack(address, store, mask))
    {
        if (address.kind == VM_WORD_REGISTER)
            VM_FreeRegister(address.reg);
    }
    else
    {
        int index = -1;
        int32_t disp = 0;
        if (address.kind == VM_WORD_CONSTANT)
            disp = address.value & mask;
        else if (address.kind == VM_WORD_LOCAL && VM_InWindow(address.value))
        {
            index = VM_R12;
            disp = VM_AlignedOffset(address.value, mask);
        }
        else
        {
            index = VM_InRegister(address);
            VM_EmitMask(index, mask);
        }
        // the image words of deferred stores the store may reach get them first
        if (address.kind == VM_WORD_LOCAL)
            VM_WriteBackOverlapping(VM_AlignedOffset(address.value, mask), 1 << size);
        else if (address.kind != VM_WORD_CONSTANT || disp >= VM_StackClear())
            VM_WriteBackAll();
        else
            VM_WriteBackOutsideWindow();
        VM_EmitStoreForm(store, index, disp);
        VM_StoredLocalAt(address, size, mask, stored, index, disp);
        if (index >= 0 && index != VM_R12)
            VM_FreeRegister(index);
    }
    if (value.kind == VM_WORD_FLOAT && size == 2)
        VM_FreeWord(value);
    else if (store.reg >= 0)
        VM_FreeRegister(store.reg);
}

static void VM_EmitWrite(const vm_compile_state_t *s, int op)
{
    const int32_t mask = s->vm->dataMask;
    const vm_word_t value = VM_Pop();
    const vm_word_t address = VM_Pop();
    VM_EmitStore(op, address, value, op == OP_WRITE8 ? mask : op == OP_WRITE16 ? mask & ~1 : mask & ~3);
}

// ---- Instructions ----

static void VM_EmitHeld(vm_compile_state_t *s, const vm_instruction_t &in, bool floatRead)
{
    const int op = in.op;
    for (const vm_integer_op_t &info : vm_integerOps)
        if (info.op == op)
        {
            VM_EmitIntegerOp(info);
            return;
        }
    if (op >= OP_IFEQ && op <= OP_IFGEF)
    {
        VM_EmitBranchOp(s, op, in.operand);
        return;
    }
    switch (op)
    {
    case OP_RESERVE:
        VM_Push(VM_WORD_CONSTANT, 0, 0);
        return;
    case OP_PUSHC:
        VM_Push(VM_WORD_CONSTANT, in.operand, 0);
        return;
    case OP_LOCALADDR:
        VM_Push(VM_WORD_LOCAL, in.operand, 0);
        return;
    case OP_DROP:
        VM_FreeWord(VM_Pop());
        return;
    case OP_GOTO:
        VM_EmitGoto(s);
        return;
    case OP_READ8:
    case OP_READ16:
    case OP_READ32:
        VM_EmitRead(s, op, floatRead);
        return;
    case OP_WRITE8:
    case OP_WRITE16:
    case OP_WRITE32:
        VM_EmitWrite(s, op);
        return;
    case OP_PARAM:
        VM_EmitStore(OP_WRITE32, {VM_WORD_LOCAL, in.operand, 0}, VM_Pop(), s->vm->dataMask);
        return;
    case OP_IDIV:
    case OP_UDIV:
    case OP_IREM:
    case OP_UREM:
        VM_EmitDivide(s, op);
        return;
    case OP_EXT8:
    case OP_EXT16:
    case OP_INEG:
    case OP_NOT:
    case OP_FNEG:
    case OP_ITOF:
    case OP_FTOI:
        VM_EmitUnary(op);
        return;
    default: // OP_FADD, OP_FSUB, OP_FMUL, OP_FDIV
        VM_EmitFloatOp(op);
        return;
    }
}

// Instructions that change the program stack, leave the block or call out run in their
// memory form.
static bool VM_KeepsWordsHeld(int op)
{
    return op != OP_INVALID && op != OP_DEBUGBREAK && op != OP_FRAME && op != OP_LEAVE && op != OP_CALL &&
           op != OP_BLOCK_COPY;
}

// Whether the word that instruction i leaves is taken by a float operation or compare of
// the same block while its words stay held.
static bool VM_TakenByFloatOp(const vm_compile_state_t *s, int32_t i, int32_t end)
{
    int above = 0; // words pushed over it since
    for (int32_t j = i + 1; j < end; j++)
    {
        const int op = s->instructions[j].op;
        if (!VM_KeepsWordsHeld(op))
            return false;
        const vm_op_info_t &info = vm_opInfo[op];
        if (info.pops > above)
            return (op >= OP_FADD && op <= OP_FMUL) || (op >= OP_IFEQF && op <= OP_IFGEF);
        above += info.pushes - info.pops;
    }
    return false;
}

// Cached locals this far above a block's own window join it, so that a write through a
// pointer keeps them.
constexpr int32_t VM_WINDOW_REACH = 64;

// The window of the instructions from first up to the block's end or its next frame: the
// largest local offset they name or a cached local close above it, when the image has room
// for it above the program stack at all.
static int32_t VM_BlockWindow(const vm_compile_state_t *s, int32_t first, int32_t end)
{
    int32_t window = -1;
    for (int32_t i = first; i < end && s->instructions[i].op != OP_FRAME; i++)
    {
        const vm_instruction_t &in = s->instructions[i];
        if ((in.op == OP_LOCALADDR || in.op == OP_PARAM) && in.operand >= 0 && in.operand <= VM_MAX_WINDOW)
            window = std::max(window, in.operand);
    }
    const int32_t named = window;
    for (int c = 0; named >= 0 && c < s->cacheCount; c++)
        if (s->cacheOffsets[c] >= 0 && s->cacheOffsets[c] <= std::min(named + VM_WINDOW_REACH, VM_MAX_WINDOW))
            window = std::max(window, s->cacheOffsets[c]);
    return window >= 0 && VM_ImageSize(s->vm) - 4 - window >= 0 ? window : -1;
}

// Goes to the instruction's checked copy unless r12 + window + 4 is within the image.
static void VM_EmitWindowTest(const vm_compile_state_t *s, int32_t window, int32_t instruction)
{
    if (window < 0)
        return;
    VM_EmitHex("41 81 FC"); // cmp r12d, image size - 4 - window; ja
    VM_EmitWord(VM_ImageSize(s->vm) - 4 - window);
    VM_EmitJump("0F 87", s->copies ? s->copies[instruction] : 0);
}

void VM_EmitBlockWindowTest(const vm_compile_state_t *s, int32_t first)
{
    VM_EmitWindowTest(s, VM_BlockWindow(s, first, VM_BlockEnd(s, first)), first);
}

// The block's instructions in registers; a copy (at the end of a jump to the block, after its
// tests were shown to hold) records no offsets. dirty: the stores deferred on the way in.
static void VM_EmitBlockCode(vm_compile_state_t *s, int32_t first, int32_t end, bool copy, const bool *dirty)
{
    bool deferred[VM_MAX_CACHED_LOCALS];
    std::copy(dirty, dirty + VM_MAX_CACHED_LOCALS, deferred); // may be the held stack's own
    const int32_t loop = copy ? vm_held.loop : first;
    vm_held = {};
    vm_held.copy = copy;
    vm_held.loop = loop;
    std::copy(deferred, deferred + VM_MAX_CACHED_LOCALS, vm_held.dirty);
    // a copy ends in its jumps, and is made only at a block's closing jump
    vm_held.storeTestsOutOfLine =
        copy || s->instructions[end - 1].op == OP_GOTO || s->instructions[end - 1].op == OP_LEAVE;
    vm_held.state = s;
    for (int c = 0; c < s->cacheCount; c++)
    {
        vm_held.loaded[c] = true; // every way into a block loads them
        vm_held.floatLoaded[c] = s->cacheFloat[c];
    }
    vm_held.window = VM_BlockWindow(s, first, end);
    vm_held.first = first;
    vm_held.needs = VM_BlockNeeds(s, first, end);
    if (!copy)
        VM_RecordOffset(s->bodyStarts, s->bodies, first);
    for (int32_t i = first; i < end; i++)
    {
        const vm_instruction_t &in = s->instructions[i];
        vm_held.at = i;
        if (!VM_KeepsWordsHeld(in.op))
        {
            VM_WriteBackAll();
            VM_Flush();
            VM_EmitInstruction(s, in.op, in.operand, in.next);
            if (in.op == OP_FRAME || in.op == OP_CALL || in.op == OP_BLOCK_COPY)
                VM_ForgetCached(); // another frame, or a call that changed the registers
            if (in.op == OP_FRAME && i + 1 < s->header->instructionCount)
            {
                VM_EmitAlignmentTest(s, i + 1);
                vm_held.window = VM_BlockWindow(s, i + 1, end);
                VM_EmitWindowTest(s, vm_held.window, i + 1);
            }
            vm_held.left = in.op == OP_LEAVE;
            continue;
        }
        VM_EmitBudgetTest(s);
        VM_EmitHeld(s, in, in.op == OP_READ32 && s->cacheFloats && VM_TakenByFloatOp(s, i, end));
        if (vm_held.fused)
        {
            vm_held.fused = false;
            vm_held.at = ++i; // what follows counts the words from the one taken along
        }
    }
    if (vm_held.left)
        return;
    VM_WriteBackAll();
    VM_LoadAllCached(nullptr, 0); // on into the next block
    VM_Flush();
    // the next block's code follows; its tests are elsewhere, and run unless they hold
    if (end < s->header->instructionCount && !VM_TestsHold(s, end))
        VM_EmitJump("E9", s->blocks ? s->blocks[end] : 0);
}

void VM_EmitStackBlock(vm_compile_state_t *s, int32_t first, int32_t end)
{
    // the stores left deferred at the jumps back to the block's code are deferred where it
    // starts: dry runs of the block find them, each starting with all the last one found
    bool entry[VM_MAX_CACHED_LOCALS] = {};
    const vm_emitter_t start = vm_emitter;
    for (bool grew = true; grew;)
    {
        std::fill(vm_backDirty, vm_backDirty + VM_MAX_CACHED_LOCALS, false);
        vm_emitter.out = nullptr;
        vm_storeTestCount = 0;
        VM_EmitBlockCode(s, first, end, false, entry);
        vm_emitter = start;
        grew = false;
        for (int c = 0; c < VM_MAX_CACHED_LOCALS; c++)
            if (vm_backDirty[c] && !entry[c])
                entry[c] = grew = true;
    }
    vm_storeTestCount = 0;
    VM_EmitBlockCode(s, first, end, false, entry);
    VM_EmitStoreTests();
}

void VM_EmitAlignmentTest(const vm_compile_state_t *s, int32_t instruction)
{
    VM_EmitHex("41 F7 C4 03 00 00 00"); // test r12d, 3; jnz to the checked copy
    VM_EmitJump("0F 85", s->copies ? s->copies[instruction] : 0);
}

// How often each aligned local offset is read or written, loops weighing more, and the most
// used ones that loops use, at most VM_MAX_CACHED_LOCALS.
void VM_ChooseCachedLocals(vm_compile_state_t *s)
{
    const int32_t count = s->header->instructionCount;
    const vm_instruction_t *in = s->instructions;
    s->cacheCount = 0;
    s->cacheFloats = false;
    for (int32_t i = 0; i < count; i++)
        if (in[i].op >= OP_FADD && in[i].op <= OP_FMUL)
            s->cacheFloats = true;
    if (count <= 0)
        return;
    // loop depth: every backward branch or constant jump covers its target up to itself
    int32_t *depth = (int32_t *)Hunk_AllocateTempMemory((count + 1) * 4);
    memset(depth, 0, (size_t)(count + 1) * 4);
    for (int32_t i = 0; i < count; i++)
    {
        int32_t target = -1;
        if (in[i].op >= OP_IFEQ && in[i].op <= OP_IFGEF)
            target = in[i].operand;
        else if (in[i].op == OP_GOTO && i > 0 && in[i - 1].op == OP_PUSHC)
            target = in[i - 1].operand;
        if (target >= 0 && target <= i)
        {
            depth[target]++;
            depth[i + 1]--;
        }
    }
    constexpr int MAX_COUNTED = 64;
    int32_t offsets[MAX_COUNTED];
    int64_t weights[MAX_COUNTED];
    int counted = 0;
    int32_t level = 0;
    for (int32_t i = 0; i < count; i++)
    {
        level += depth[i];
        const bool local = (in[i].op == OP_LOCALADDR || in[i].op == OP_PARAM) && (in[i].operand & 3) == 0;
        if (!local || level <= 0)
            continue;
        int k = 0;
        while (k < counted && offsets[k] != in[i].operand)
            k++;
        if (k == counted)
        {
            if (counted == MAX_COUNTED)
                continue;
            offsets[counted] = in[i].operand;
            weights[counted++] = 0;
        }
        weights[k] += (int64_t)1 << (3 * std::min(level, 6));
    }
    Hunk_FreeTempMemory(depth);
    while (s->cacheCount < VM_MAX_CACHED_LOCALS)
    {
        int best = -1;
        for (int k = 0; k < counted; k++)
            if (weights[k] > 0 && (best < 0 || weights[k] > weights[best]))
                best = k;
        if (best < 0)
            break;
        s->cacheOffsets[s->cacheCount++] = offsets[best];
        weights[best] = 0;
    }
    // an XMM copy only for a local whose word a float operation takes after it is read
    for (int c = 0; c < s->cacheCount; c++)
    {
        s->cacheFloat[c] = false;
        for (int32_t i = 0; s->cacheFloats && !s->cacheFloat[c] && i + 1 < count; i++)
            if (in[i].op == OP_LOCALADDR && in[i].operand == s->cacheOffsets[c] &&
                in[i + 1].op == OP_READ32 && !s->leaders[i + 1])
                s->cacheFloat[c] = VM_TakenByFloatOp(s, i + 1, VM_BlockEnd(s, i + 1));
    }
}
