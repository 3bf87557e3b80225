// The bytecode interpreter: the prepared code form and the instruction loop.
#include "engine/core/vm/vm_local.h"

#include <bit>
#include <cstring>

#include "engine/core/error.h"
#include "common/byte_order.h"
#include "engine/core/hunk.h"
#include "engine/core/print.h"

// Runs module bytecode in two stages. Preparation checks the opcodes and operand bounds once and
// widens the code to one word per byte, so that byte offsets still serve as program counters and
// branches already hold their target offsets. The run loop then works on a local operand stack,
// while frames, return positions and arguments live in the module's own image and are reached
// through masked or checked offsets. A negative call target leaves the loop for the host's system
// call, and a return position of -1 ends the run.
static int64_t vm_instructionBudget;

void VM_SetInstructionBudget(int64_t instructions)
{
    vm_instructionBudget = instructions;
}

int64_t VM_InstructionBudget()
{
    return vm_instructionBudget;
}

static bool VM_IsBranch(int32_t op)
{
    // This relies on the branch opcodes being numbered without gaps from OP_IFEQ to OP_IFGEF; an
    // opcode placed between them would have its operand rewritten and two stack words removed.
    return op >= OP_IFEQ && op <= OP_IFGEF;
}

void VM_PrepareInterpreter(vm_t *vm, const bytecode_header_t *header, const uint8_t *code)
{
    const int32_t length = header->codeLength;
    // one word per code byte, then the end marker (running off the end is caught) and the
    // marker's operand word, so that every fetch of a word after an opcode is inside
    int32_t *words = (int32_t *)Hunk_Alloc((length + 2) * 4, HUNK_PREF_HIGH);
    // Only first bytes of instructions are marked below, so the rest must come zeroed from
    // Hunk_Alloc. OP_LEAVE uses the marks to reject a return into the middle of an instruction.
    uint8_t *starts = (uint8_t *)Hunk_Alloc(length + 1, HUNK_PREF_HIGH);
    intptr_t *positions = vm->instructionPointers;

    int32_t p = 0;
    for (int32_t i = 0; i < header->instructionCount; i++)
    {
        if (p >= length)
            Com_RaiseError(ERR_FATAL, "VM_PrepareInterpreter: pc > header->codeLength");
        int32_t op = code[p];
        // Checked here so that the run loop can index vm_opInfo with the opcode without testing it
        // again.
        if (op >= OP_MAX)
            Com_RaiseError(ERR_DROP, "VM_PrepareInterpreter: bad opcode %i at offset %i", op, p);
        int size = vm_opInfo[op].operandSize;
        // the operand must lie inside the code as well
        if (p + 1 + size > length)
            Com_RaiseError(ERR_FATAL, "VM_PrepareInterpreter: pc > header->codeLength");
        // Positions are byte offsets: an instruction with a 4 byte operand at 0 puts the next one
        // at 5, so positions[1] is 5.
        positions[i] = p;
        starts[p] = 1;
        words[p] = op;
        if (size == 1)
            words[p + 1] = code[p + 1];
        else if (size == 4)
            words[p + 1] = (int32_t)LE_Read32(code + p + 1);
        // The words standing for the remaining operand bytes stay unused, as the run loop steps
        // over them by the same operand size.
        p += 1 + size;
    }
    words[length] = VM_OP_CODE_END;

    // branch operands become positions; -1 marks a target that is not an instruction
    for (int32_t i = 0; i < header->instructionCount; i++)
    {
        intptr_t at = positions[i];
        if (!VM_IsBranch(words[at]))
            continue;
        int32_t target = words[at + 1];
        // A bad target is not an error yet; the run loop raises it only if the branch is taken.
        // OP_GOTO and OP_CALL take their targets from the stack, so those are looked up at run
        // time.
        words[at + 1] = target >= 0 && target < header->instructionCount ? (int32_t)positions[target] : -1;
    }
    vm->codeBase = (uint8_t *)words;
    vm->instructionStarts = starts;
}

static int32_t VM_Load32(const uint8_t *image, uint32_t offset)
{
    int32_t value;
    // memcpy allows any alignment, which a plain pointer read would not.
    memcpy(&value, image + offset, 4);
    return value;
}

static void VM_Store32(uint8_t *image, uint32_t offset, int32_t value)
{
    memcpy(image + offset, &value, 4);
}

void VM_BlockCopy(vm_t *vm, uint32_t destination, uint32_t source, int32_t count)
{
    const int64_t size = VM_ImageSize(vm);
    int64_t n = count;
    // The count is cut to what remains of the image after both offsets. For a 1000 byte image,
    // source 990 and count 40 leave 10. The arithmetic is 64 bit, so an offset past the end gives
    // a negative count and nothing is copied.
    if (n > size - source)
        n = size - source;
    if (n > size - destination)
        n = size - destination;
    if ((source & 3) || (destination & 3) || (n & 3))
        Com_PrintMessage("^3Warning: OP_BLOCK_COPY not dword aligned\n");
    // Words go from the highest to the lowest, so an overlapping copy to a higher address reads
    // each source word before it is overwritten.
    for (int64_t i = n / 4 - 1; i >= 0; i--)
    {
        int32_t word = VM_Load32(vm->dataBase, source + (uint32_t)(4 * i));
        VM_Store32(vm->dataBase, destination + (uint32_t)(4 * i), word);
    }
}

// Truncation toward zero; NaN and values outside the integer range give the smallest
// integer, as the processor's conversion does.
static int32_t VM_FloatToInt(float value)
{
    // The test is written as a negated range so that NaN, which fails both comparisons, also lands
    // here. The upper bound is excluded because 2147483648 does not fit, and casting such a value
    // is undefined in C++.
    if (!(value >= -2147483648.0f && value < 2147483648.0f))
        return INT32_MIN;
    return (int32_t)value;
}

// A frame must stay between the stack bottom and the top word of the image.
static int32_t VM_CheckedStack(const vm_t *vm, int64_t programStack, const char *where)
{
    // The value arrives in 64 bits, so adding or subtracting an operand cannot wrap round and pass
    // these tests.
    if (programStack < vm->stackBottom)
        Com_RaiseError(ERR_DROP, "VM program stack overflow in %s", where);
    // The last 4 bytes are kept out of reach because OP_CALL and OP_LEAVE access a whole word at
    // the frame address without a mask.
    if (programStack > VM_ImageSize(vm) - 4)
        Com_RaiseError(ERR_DROP, "VM program stack out of range in %s", where);
    return (int32_t)programStack;
}

intptr_t VM_FrameSystemCall(vm_t *vm, int32_t programStack, int32_t number)
{
    uint8_t *image = vm->dataBase;
    const uint32_t mask = (uint32_t)vm->dataMask;
    vm->programStack = programStack - 4; // a nested call opens its frame below this one
    // Frame layout: the word at the frame address is the return position, the next one holds the
    // call number, and arguments start at offset 8. Argument 1 is thus read from programStack + 8.
    VM_Store32(image, ((uint32_t)programStack + 4) & mask, number);
    intptr_t args[MAX_VMSYSCALL_ARGS];
    args[0] = number;
    // A full set of arguments is read whatever the call uses, each through the mask so that a
    // frame near the top of the image still reads inside it.
    for (int i = 1; i < MAX_VMSYSCALL_ARGS; i++)
        args[i] = VM_Load32(image, ((uint32_t)programStack + 4 + 4 * (uint32_t)i) & mask);
    return vm->systemCall(args);
}

int32_t VM_OpenEntryFrame(vm_t *vm, const int32_t *args)
{
    uint8_t *image = vm->dataBase;
    const uint32_t mask = (uint32_t)vm->dataMask;
    int32_t ps = VM_CheckedStack(vm, (int64_t)vm->programStack - VM_ENTRY_FRAME_SIZE, "the entry frame");
    // Positions are never negative, so -1 cannot be confused with a real return position. OP_LEAVE
    // ends the run when it loads this value.
    VM_Store32(image, (uint32_t)ps, -1); // the return sentinel
    VM_Store32(image, ((uint32_t)ps + 4) & mask, 0);
    // The caller must supply MAX_VMMAIN_ARGS values. They lie where a called function expects its
    // arguments: args[2] goes to ps + 16.
    for (int k = 0; k < MAX_VMMAIN_ARGS; k++)
        VM_Store32(image, ((uint32_t)ps + 8 + 4 * (uint32_t)k) & mask, args[k]);
    return ps;
}

int32_t VM_RunInterpreted(vm_t *vm, const int32_t *args)
{
    vm_run_scope_t scope(vm);
    VM_SetTraceLevel(0);

    uint8_t *image = vm->dataBase;
    const uint32_t mask = (uint32_t)vm->dataMask;
    const int32_t *code = (const int32_t *)vm->codeBase;
    const uint32_t codeLength = (uint32_t)vm->codeLength;
    const uint32_t instructionCount = (uint32_t)vm->instructionCount;
    const intptr_t *positions = vm->instructionPointers;

    int32_t ps = VM_OpenEntryFrame(vm, args);

    int32_t stack[VM_OPSTACK_SIZE];
    int sp = 0; // words on the operand stack; the top is stack[sp - 1]
    int32_t pc = 0;
    // Each run counts down its own copy, so a nested run starts with the full budget.
    int64_t budget = vm_instructionBudget;

    for (;;)
    {
        // A budget of zero means no limit. With a budget of 3, three instructions run and the
        // fourth raises the error.
        if (vm_instructionBudget && --budget < 0)
            Com_RaiseError(ERR_DROP, "VM instruction budget exhausted in %s", vm->name);
        const int32_t op = code[pc];
        const vm_op_info_t &info = vm_opInfo[op];
        // Both stack limits are tested here from the opcode table, which is why the cases below
        // move sp without checks of their own. The table's pops and pushes must therefore agree
        // with what each case does.
        if (sp < info.pops)
            Com_RaiseError(ERR_DROP, "VM opStack underflow in %s", vm->name);
        if (sp - info.pops + info.pushes > VM_OPSTACK_SIZE)
            Com_RaiseError(ERR_DROP, "VM opStack overflow in %s", vm->name);
        // For an opcode without an operand this is just the following word, and it goes unused.
        const int32_t operand = code[pc + 1]; // the next word always exists (end marker)
        const int32_t next = pc + 1 + info.operandSize;
        // The operands are held unsigned so that overflow wraps instead of being undefined; signed
        // cases cast them back. The zero for a short stack only avoids a read below the array.
        const uint32_t a = sp >= 2 ? (uint32_t)stack[sp - 2] : 0;
        const uint32_t b = sp >= 1 ? (uint32_t)stack[sp - 1] : 0;
        const float fa = std::bit_cast<float>(a), fb = std::bit_cast<float>(b);
        // Advanced before the switch, so a case that jumps simply overwrites it.
        pc = next;

        bool taken = false;
        switch (op)
        {
        case OP_INVALID:
        case OP_NOP:
            break;
        case OP_DEBUGBREAK:
            vm->breakCount++;
            break;
        case OP_FRAME:
            // A function lowers ps by its frame size on entry and OP_LEAVE adds it back to reach
            // the return position: from 5000, a frame of 24 gives 4976 and then 5000 again.
            ps = VM_CheckedStack(vm, (int64_t)ps - operand, "OP_FRAME");
            break;
        case OP_LEAVE:
        {
            ps = VM_CheckedStack(vm, (int64_t)ps + operand, "OP_LEAVE");
            int32_t back = VM_Load32(image, (uint32_t)ps);
            if (back == -1)
            {
                // A finished run must leave exactly its return value on the operand stack.
                if (sp != 1)
                    Com_RaiseError(ERR_DROP, "Interpreter error: opStack = %ld", (long)sp);
                return stack[0];
            }
            // The return position lies in memory the module can write, so it is checked again. The
            // range test comes first because it guards the index into instructionStarts.
            if ((uint32_t)back >= codeLength || !vm->instructionStarts[back])
                Com_RaiseError(ERR_DROP, "VM program counter out of range in OP_LEAVE");
            pc = back;
            break;
        }
        case OP_CALL:
        {
            int32_t target = (int32_t)b;
            sp--;
            // Stored before the target is examined, so it is written for system calls too,
            // although those continue at next directly.
            VM_Store32(image, (uint32_t)ps, next);
            if (target >= 0)
            {
                if ((uint32_t)target >= instructionCount)
                    Com_RaiseError(ERR_DROP, "VM program counter out of range in OP_CALL");
                pc = (int32_t)positions[target];
            }
            else
            {
                // Negative targets encode system calls: -1 becomes call 0 and -5 becomes call 4.
                intptr_t result = VM_FrameSystemCall(vm, ps, -(target + 1));
                stack[sp++] = (int32_t)result;
            }
            break;
        }
        case OP_RESERVE:
            stack[sp++] = 0;
            break;
        case OP_DROP:
            sp--;
            break;
        case OP_PUSHC:
            stack[sp++] = operand;
            break;
        case OP_LOCALADDR:
            stack[sp++] = (int32_t)((uint32_t)ps + (uint32_t)operand);
            break;
        case OP_GOTO:
            sp--;
            // The unsigned comparison also rejects negative targets.
            if (b >= instructionCount)
                Com_RaiseError(ERR_DROP, "VM program counter out of range in OP_GOTO");
            pc = (int32_t)positions[b];
            break;
        case OP_IFEQ:
            taken = a == b;
            break;
        case OP_IFNE:
            taken = a != b;
            break;
        case OP_IFLT:
            taken = (int32_t)a < (int32_t)b;
            break;
        case OP_IFLE:
            taken = (int32_t)a <= (int32_t)b;
            break;
        case OP_IFGT:
            taken = (int32_t)a > (int32_t)b;
            break;
        case OP_IFGE:
            taken = (int32_t)a >= (int32_t)b;
            break;
        case OP_IFLTU:
            taken = a < b;
            break;
        case OP_IFLEU:
            taken = a <= b;
            break;
        case OP_IFGTU:
            taken = a > b;
            break;
        case OP_IFGEU:
            taken = a >= b;
            break;
        case OP_IFEQF:
            // With NaN on either side every float comparison is false except OP_IFNEF, which is
            // then true.
            taken = fa == fb;
            break;
        case OP_IFNEF:
            taken = fa != fb;
            break;
        case OP_IFLTF:
            taken = fa < fb;
            break;
        case OP_IFLEF:
            taken = fa <= fb;
            break;
        case OP_IFGTF:
            taken = fa > fb;
            break;
        case OP_IFGEF:
            taken = fa >= fb;
            break;
        case OP_READ8:
            stack[sp - 1] = image[b & mask];
            break;
        case OP_READ16:
        {
            uint16_t half;
            memcpy(&half, image + (b & mask), 2); // the guard bytes cover the last address
            stack[sp - 1] = half;
            break;
        }
        case OP_READ32:
            stack[sp - 1] = VM_Load32(image, b & mask);
            break;
        case OP_WRITE8:
            image[a & mask] = (uint8_t)b;
            sp -= 2;
            break;
        case OP_WRITE16:
        {
            uint16_t half = (uint16_t)b;
            // Writes round the address down to their own size, unlike reads: a 16 bit write to
            // 1003 lands at 1002, and a 32 bit one at 1000.
            memcpy(image + ((a & mask) & ~1u), &half, 2);
            sp -= 2;
            break;
        }
        case OP_WRITE32:
            VM_Store32(image, (a & mask) & ~3u, (int32_t)b);
            sp -= 2;
            break;
        case OP_PARAM:
            // The operand is an offset from the caller's ps, so arguments are placed in the frame
            // before OP_CALL, from offset 8 for the first.
            VM_Store32(image, ((uint32_t)ps + (uint32_t)operand) & mask, (int32_t)b);
            sp--;
            break;
        case OP_BLOCK_COPY:
            VM_BlockCopy(vm, a & mask, b & mask, operand);
            sp -= 2;
            break;
        case OP_EXT8:
            // Narrowing to a signed type and widening again copies the sign bit: 255 becomes -1.
            stack[sp - 1] = (int8_t)b;
            break;
        case OP_EXT16:
            stack[sp - 1] = (int16_t)b;
            break;
        case OP_INEG:
            stack[sp - 1] = (int32_t)(0u - b);
            break;
        case OP_NOT:
            stack[sp - 1] = (int32_t)~b;
            break;
        case OP_FNEG:
            stack[sp - 1] = std::bit_cast<int32_t>(-fb);
            break;
        case OP_ITOF:
            stack[sp - 1] = std::bit_cast<int32_t>((float)(int32_t)b);
            break;
        case OP_FTOI:
            stack[sp - 1] = VM_FloatToInt(fb);
            break;
        default:
        {
            // two operands, one result
            uint32_t r = 0;
            switch (op)
            {
            case OP_IADD:
                r = a + b;
                break;
            case OP_ISUB:
                r = a - b;
                break;
            case OP_IDIV:
            case OP_IREM:
                if (!b)
                    Com_RaiseError(ERR_DROP, "VM integer division by zero in %s", vm->name);
                // The quotient 2147483648 does not fit in 32 bits and the C++ division would be
                // undefined, so this pair never reaches it.
                if ((int32_t)a == INT32_MIN && (int32_t)b == -1) // wraps as two's complement
                    r = op == OP_IDIV ? a : 0;
                else
                    r = (uint32_t)(op == OP_IDIV ? (int32_t)a / (int32_t)b : (int32_t)a % (int32_t)b);
                break;
            case OP_UDIV:
            case OP_UREM:
                if (!b)
                    Com_RaiseError(ERR_DROP, "VM integer division by zero in %s", vm->name);
                r = op == OP_UDIV ? a / b : a % b;
                break;
            case OP_IMUL:
            case OP_UMUL:
                // The low 32 bits of a product are the same for signed and unsigned operands, so
                // both opcodes share this.
                r = a * b;
                break;
            case OP_AND:
                r = a & b;
                break;
            case OP_OR:
                r = a | b;
                break;
            case OP_XOR:
                r = a ^ b;
                break;
            case OP_SHL:
                // Shift counts use their low five bits, since a shift by 32 or more is undefined
                // in C++; a count of 33 shifts by 1.
                r = a << (b & 31);
                break;
            case OP_SAR:
                r = (uint32_t)((int32_t)a >> (b & 31));
                break;
            case OP_SHR:
                r = a >> (b & 31);
                break;
            case OP_FADD:
                r = std::bit_cast<uint32_t>(fa + fb);
                break;
            case OP_FSUB:
                r = std::bit_cast<uint32_t>(fa - fb);
                break;
            case OP_FDIV:
                r = std::bit_cast<uint32_t>(fa / fb);
                break;
            case OP_FMUL:
                r = std::bit_cast<uint32_t>(fa * fb);
                break;
            default: // VM_OP_CODE_END: the code ran past its last instruction
                Com_RaiseError(ERR_DROP, "VM program counter out of range in %s", vm->name);
            }
            // The result replaces the lower operand and the upper one is dropped.
            stack[sp - 2] = (int32_t)r;
            sp--;
            break;
        }
        }
        if (taken)
        {
            if (operand < 0)
                Com_RaiseError(ERR_DROP, "VM program counter out of range in a branch");
            pc = operand;
        }
        // Branches drop both operands whether taken or not. They are removed here once, so the
        // comparison cases leave sp alone.
        if (VM_IsBranch(op))
            sp -= 2;
    }
}
