// Fuzz harness: instruction streams built from the bytes (valid opcodes, operand lengths
// and branch targets) run interpreted and compiled under an instruction budget; any
// difference in result, error, system calls or memory image aborts.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/byte_order.h"
#include "engine/core/error.h"
#include "engine/core/hunk.h"
#include "engine/core/vm/vm.h"
#include "fuzz/engine/fuzz_core.h"
#include "fuzz/fuzz_accept.h"

static std::vector<intptr_t> fuzz_calls;

static intptr_t Fuzz_SystemCall(intptr_t *args)
{
    fuzz_calls.insert(fuzz_calls.end(), args, args + 4);
    if (args[0] == 13)
        Com_RaiseError(ERR_DROP, "refused system call");
    return args[0] * 31 + args[1] - args[2];
}

// Reads the fuzz bytes in order; zero once they are used up.
struct fuzz_reader_t
{
    const uint8_t *data;
    size_t size, at;
    uint8_t Byte()
    {
        return at < size ? data[at++] : 0;
    }
};

// Operands that reach interesting places more often than uniform words would.
static int32_t Fuzz_Operand(fuzz_reader_t *in, int op, int count)
{
    uint8_t kind = in->Byte();
    int32_t small = (int8_t)in->Byte();
    if (op >= OP_IFEQ && op <= OP_IFGEF)
        return (uint8_t)small % count;
    if (op == OP_FRAME || op == OP_LEAVE)
        return (kind & 7) == 0 ? small * 0x1000 : (small & 0x3C);
    switch (kind & 3)
    {
    case 0:
        return small;
    case 1:
        return (uint8_t)small % count; // an instruction number
    case 2:
        return 0x1FF00 + small; // near the image's end
    default:
    {
        uint32_t word = 0;
        for (int i = 0; i < 4; i++)
            word |= (uint32_t)in->Byte() << (8 * i);
        return (int32_t)word;
    }
    }
}

static std::vector<uint8_t> Fuzz_BuildModule(const uint8_t *data, size_t size)
{
    fuzz_reader_t in{data, size, 0};
    const int count = 1 + in.Byte() % 64;
    std::vector<uint8_t> code;
    for (int i = 0; i < count; i++)
    {
        int op = in.Byte() % OP_MAX;
        if (op == OP_NOP) // not compiled: the compiler refuses it
            op = OP_PUSHC;
        code.push_back((uint8_t)op);
        int operandSize = op == OP_PARAM ? 1
                          : (op == OP_FRAME || op == OP_LEAVE || op == OP_PUSHC || op == OP_LOCALADDR ||
                             (op >= OP_IFEQ && op <= OP_IFGEF) || op == OP_BLOCK_COPY)
                              ? 4
                              : 0;
        int32_t operand = operandSize ? Fuzz_Operand(&in, op, count) : 0;
        for (int b = 0; b < operandSize; b++)
            code.push_back((uint8_t)((uint32_t)operand >> (8 * b)));
    }
    std::vector<uint8_t> dataSection(64);
    for (uint8_t &b : dataSection)
        b = in.Byte();
    // an odd last byte gives the image data below its stack (twice the size), where writes
    // through pointers that end below the stack bottom cannot reach the frames
    const int32_t bss = in.Byte() & 1 ? 0x20000 : 256;

    std::vector<uint8_t> file(VM_HEADER_SIZE);
    const int32_t header[8] = {
        VM_MAGIC, count, VM_HEADER_SIZE, (int32_t)code.size(), VM_HEADER_SIZE + (int32_t)code.size(), 64,
        0,        bss};
    for (int i = 0; i < 8; i++)
        LE_Write32(&file[4 * i], (uint32_t)header[i]);
    file.insert(file.end(), code.begin(), code.end());
    file.insert(file.end(), dataSection.begin(), dataSection.end());
    return file;
}

struct fuzz_run_t
{
    std::string text; // results and errors of every call
    std::vector<intptr_t> calls;
    std::vector<uint8_t> image;
    bool created;
};

static fuzz_run_t Fuzz_Run(const std::vector<uint8_t> &file, int mode)
{
    fuzz_run_t run{};
    fuzz_calls.clear();
    Hunk_Clear();
    vm_t *vm = nullptr;
    try
    {
        vm = VM_CreateFromBuffer("fuzz", Fuzz_SystemCall, mode, file.data(), (int)file.size());
    }
    catch (const com_unwind_t &)
    {
        return run;
    }
    run.created = true;
    for (intptr_t argument : {0, 5, -1})
    {
        try
        {
            run.text += std::to_string(VM_Call(vm, 0, argument, 2, 3)) + ";";
        }
        catch (const com_unwind_t &)
        {
            std::string error = Com_LastErrorText();
            // the two modes word the check of the final operand stack differently
            if (error.rfind("Interpreter error: opStack", 0) == 0 ||
                error == "opStack corrupted in compiled code")
                error = "unbalanced";
            run.text += error + ";";
        }
    }
    run.calls = fuzz_calls;
    run.image.assign(vm->dataBase, vm->dataBase + vm->dataMask + 1 + VM_IMAGE_GUARD);
    VM_Release(vm);
    return run;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool ready = (Fuzz_BringUpHunk(), VM_Setup(), VM_SetInstructionBudget(5000), true);
    (void)ready;
    if (size > 4096)
        return 0;
    std::vector<uint8_t> file = Fuzz_BuildModule(data, size);
    fuzz_run_t interpreted = Fuzz_Run(file, VMI_BYTECODE);
    fuzz_run_t compiled = Fuzz_Run(file, VMI_COMPILED);
    if (!Fuzz_Accepted(interpreted.created && compiled.created))
        return 0;
    if (interpreted.text != compiled.text || interpreted.calls != compiled.calls ||
        interpreted.image != compiled.image)
    {
        fprintf(stderr, "interpreted: %s\ncompiled:    %s\n", interpreted.text.c_str(),
                compiled.text.c_str());
        abort();
    }
    return 0;
}
