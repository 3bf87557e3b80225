// The bytecode compiler against the interpreter: the same results, memory image, system
// calls and errors for every instruction and for small programs, faults that stop both
// modes alike, and what the compiler refuses.
#include "engine/core/vm/vm_compile.h"

#include <gtest/gtest.h>

#include <cstring>

#include "engine/core/hunk.h"
#include "engine/platform/sys_public.h"
#include "tests/engine/core/vm/vm_test_env.h"

namespace
{
constexpr int32_t IMAGE = 0x20000;

std::string Repeated(const std::string &text, int times)
{
    std::string out;
    for (int i = 0; i < times; i++)
        out += text;
    return out;
}

std::string Program(const std::string &body)
{
    return "FRAME 8\n" + body + "\nLEAVE 8\n";
}

// What one mode did with a module: per call its result or error, then the image.
struct run_t
{
    std::vector<int32_t> results;
    std::vector<std::string> errors;
    std::vector<std::vector<intptr_t>> systemCalls;
    std::vector<uint8_t> image;
    int breakCount = 0;
};
} // namespace

class VmCompile : public VmTest
{
  protected:
    vm_t *Create(const std::vector<uint8_t> &file, int mode, const char *name)
    {
        print_capture_t quiet;
        return VM_CreateFromBuffer(name, VmTest_SystemCall, mode, file.data(), (int)file.size());
    }

    run_t RunMode(const std::vector<uint8_t> &file, int mode, const std::vector<intptr_t> &arguments)
    {
        run_t run;
        vmtest_calls.clear();
        vm_t *vm = Create(file, mode, "test"); // one name, so that messages agree
        EXPECT_NE(vm, nullptr);
        if (!vm)
            return run;
        EXPECT_EQ(vm->compiled, mode == VMI_COMPILED);
        for (intptr_t argument : arguments)
        {
            int32_t result = 0;
            print_capture_t quiet;
            run.errors.push_back(
                CoreTest_ErrorText(ERR_DROP, [&] { result = (int32_t)VM_Call(vm, 0, argument, 7, -3); }));
            run.results.push_back(result);
            EXPECT_EQ(vm->programStack, vm->dataMask + 1); // restored after errors as well
            EXPECT_FALSE(vm->running);
        }
        run.systemCalls = vmtest_calls;
        run.image.assign(vm->dataBase, vm->dataBase + vm->dataMask + 1 + VM_IMAGE_GUARD);
        run.breakCount = vm->breakCount;
        VM_Release(vm);
        return run;
    }

    // Runs the source once per argument in each mode; both must agree on everything.
    // Returns the compiled run.
    run_t ExpectSame(const std::string &source, const std::vector<intptr_t> &arguments = {0})
    {
        std::vector<uint8_t> file = Assemble(source);
        run_t interpreted = RunMode(file, VMI_BYTECODE, arguments);
        run_t compiled = RunMode(file, VMI_COMPILED, arguments);
        EXPECT_EQ(interpreted.results, compiled.results) << source;
        EXPECT_EQ(interpreted.errors, compiled.errors) << source;
        EXPECT_EQ(interpreted.systemCalls, compiled.systemCalls) << source;
        EXPECT_TRUE(interpreted.image == compiled.image) << source;
        EXPECT_EQ(interpreted.breakCount, compiled.breakCount) << source;
        return compiled;
    }

    // ExpectSame on a loop that runs the body five times over local 12, local 4 starting at 1
    // (or start): both are locals kept in registers. The data lines come first.
    run_t ExpectSameInLoop(const std::string &data, const std::string &body, int frame = 16,
                           const char *start = "1")
    {
        const std::string f = std::to_string(frame);
        return ExpectSame(data + "\nFRAME " + f + "\nPUSHC 0\nPARAM 12\nPUSHC " + start +
                              "\nPARAM 4\n"
                              "loop: LOCALADDR 12\nREAD32\nPUSHC 5\nIFGE done\n" +
                              body +
                              "\nLOCALADDR 12\nREAD32\nPUSHC 1\nIADD\nPARAM 12\nPUSHC loop\nGOTO\n"
                              "done: LOCALADDR 4\nREAD32\nLOCALADDR 8\nREAD32\nIADD\nLEAVE " +
                              f + "\n",
                          {0, 3, -1, 33});
    }

    // The drop error of creating the module compiled ("" when it was created).
    std::string CompileError(const std::string &source)
    {
        std::vector<uint8_t> file = Assemble(source);
        print_capture_t quiet;
        return CoreTest_ErrorText(ERR_DROP, [&] { Create(file, VMI_COMPILED, "compiled"); });
    }
};

TEST_F(VmCompile, EveryInstructionAgreesWithTheInterpreter)
{
    // each body leaves one word; the data words give loads something to read
    const char *bodies[] = {
        "PUSHC 0x7fffffff\nPUSHC 1\nIADD",
        "PUSHC 3\nPUSHC 10\nISUB",
        "PUSHC 0x10000\nPUSHC 0x10001\nIMUL",
        "PUSHC -3\nPUSHC 5\nUMUL",
        "PUSHC -7\nPUSHC 2\nIDIV",
        "PUSHC -7\nPUSHC 2\nIREM",
        "PUSHC 7\nPUSHC -2\nIREM",
        "PUSHC -2\nPUSHC 2\nUDIV",
        "PUSHC -1\nPUSHC 10\nUREM",
        "PUSHC 0x80000000\nPUSHC -1\nIDIV",
        "PUSHC 0x80000000\nPUSHC -1\nIREM",
        "PUSHC 9\nPUSHC -1\nIDIV",
        "PUSHC 0x80000000\nINEG",
        "PUSHC 0xF0F0\nPUSHC 0xFF00\nAND",
        "PUSHC 0xF0F0\nPUSHC 0xFF00\nOR",
        "PUSHC 0xF0F0\nPUSHC 0xFF00\nXOR",
        "PUSHC 0\nNOT",
        "PUSHC 1\nPUSHC 33\nSHL",
        "PUSHC -8\nPUSHC 33\nSAR",
        "PUSHC 0x80000000\nPUSHC 31\nSHR",
        "PUSHC 0x80\nEXT8",
        "PUSHC 0x17F\nEXT8",
        "PUSHC 0x18000\nEXT16",
        "PUSHC 1.5f\nPUSHC 2.25f\nFADD",
        "PUSHC 1.5f\nPUSHC 2.25f\nFSUB",
        "PUSHC 1.5f\nPUSHC -4f\nFMUL",
        "PUSHC 1f\nPUSHC 3f\nFDIV",
        "PUSHC 1f\nPUSHC 0\nFDIV",
        "PUSHC 0.1f\nPUSHC 0.2f\nFADD",
        "PUSHC 2.5f\nFNEG",
        "PUSHC 0\nFNEG",
        "PUSHC 0x7fc00000\nFNEG",
        "PUSHC -3\nITOF",
        "PUSHC 16777217\nITOF",
        "PUSHC -2.7f\nFTOI",
        "PUSHC 3e9f\nFTOI",
        "PUSHC -3e9f\nFTOI",
        "PUSHC 0x7fc00000\nFTOI",
        "PUSHC 0x80000000\nFTOI",
        "PUSHC d\nREAD8",
        "PUSHC 3\nREAD16",
        "PUSHC 1\nREAD32",
        "PUSHC 0x20004\nREAD32",
        "PUSHC -1\nREAD8",
        "PUSHC -1\nREAD16",
        "PUSHC -2\nREAD32",
        "PUSHC 0\nPUSHC 0x1AB\nWRITE8\nPUSHC 0\nREAD32",
        "PUSHC 1\nPUSHC 0xBEEF\nWRITE16\nPUSHC 0\nREAD32",
        "PUSHC 7\nPUSHC -1\nWRITE32\nPUSHC 4\nREAD32",
        "PUSHC -1\nPUSHC 0x5A\nWRITE8\nPUSHC -1\nPUSHC 0x1234\nWRITE16\nPUSHC -1\nPUSHC 9\nWRITE32\nPUSHC 0",
        "PUSHC 8\nPUSHC 0\nBLOCK_COPY 8\nPUSHC 12\nREAD32",
        "LOCALADDR 4\nPUSHC 0x55\nWRITE32\nLOCALADDR 4\nREAD32",
        "PUSHC 66\nPARAM 4\nLOCALADDR 4\nREAD32",
        "LOCALADDR 16\nREAD32",
        "RESERVE",
        "PUSHC 1\nPUSHC 2\nDROP",
        "DEBUGBREAK\nINVALID\nPUSHC 3",
        "PUSHC there\nGOTO\nPUSHC 1\nLEAVE 8\nthere: PUSHC 2",
    };
    // as written, the constants fold into the code; taken through a local they are words in
    // registers
    for (const char *body : bodies)
    {
        ExpectSame(".data d 0x11223344 0x55667788 0 0\n" + Program(body), {5});
        std::string throughLocal;
        for (const char *line = body; *line;)
        {
            const char *end = strchr(line, '\n');
            std::string text(line, end ? end : line + strlen(line));
            throughLocal += text + (text.rfind("PUSHC ", 0) == 0 ? "\nPARAM 0\nLOCALADDR 0\nREAD32\n" : "\n");
            line = end ? end + 1 : line + text.size();
        }
        ExpectSame(".data d 0x11223344 0x55667788 0 0\n" + Program(throughLocal), {5});
    }
}

// Words held in registers within a block: more than there are registers and held slots, words
// a block takes from the one before, local addresses and constants folded into addresses and
// compares, locals at the image's end, and held words written back before a computed jump.
TEST_F(VmCompile, WordsHeldInRegistersAgree)
{
    std::string deep;
    for (int i = 0; i < 20; i++)
        deep += i % 3 ? "LOCALADDR 20\nREAD32\nPUSHC " + std::to_string(i) + "\nIMUL\n" : "PUSHC 5\n";
    for (int i = 0; i < 19; i++)
        deep += i % 2 ? "IADD\n" : "XOR\n";
    const std::string bodies[] = {
        deep,
        "PUSHC 3\nLOCALADDR 20\nREAD32\nPUSHC 0\nPUSHC 1\nIFEQ l\nl: IMUL\nPUSHC 2\nISUB\nLOCALADDR "
        "20\nREAD32\n"
        "PUSHC 0\nPUSHC 1\nIFEQ m\nm: DROP\nPUSHC 1\nIADD",
        "LOCALADDR 24\nPUSHC 4\nISUB\nPUSHC 77\nWRITE32\nLOCALADDR 8\nPUSHC 12\nIADD\nREAD32\n"
        "LOCALADDR 20\nREAD32\nPUSHC 3\nIADD\nREAD16\nIADD",
        "PUSHC d\nLOCALADDR 20\nREAD32\nWRITE16\nLOCALADDR 20\nREAD32\nPUSHC 0x1FFFF\nIADD\nLOCALADDR "
        "20\nREAD32\n"
        "WRITE8\nPUSHC d\nREAD32",
        "PUSHC 5\nLOCALADDR 20\nREAD32\nIFLT x\nLOCALADDR 20\nREAD32\nPUSHC -1\nIFGTU x\nPUSHC 1\nLEAVE 8\n"
        "x: PUSHC 2",
        "LOCALADDR 4\nPUSHC 7\nLOCALADDR 20\nREAD32\nPUSHC 0\nIMUL\nPUSHC there\nIADD\nGOTO\nPUSHC 1\nLEAVE "
        "8\n"
        "there: WRITE32\nLOCALADDR 4\nREAD32",
        // locals up to the image's last word addressed directly, and past it, where the
        // address wraps as masked
        "LOCALADDR 52\nPUSHC 7\nWRITE32\nLOCALADDR 52\nREAD32",
        "LOCALADDR 56\nREAD32\nLOCALADDR 56\nPUSHC 9\nWRITE16\nLOCALADDR 56\nREAD32\nIADD",
        // a folded constant jump to an instruction inside a block
        "PUSHC inside\nPUSHC 0\nIADD\nGOTO\nPUSHC 1\nLEAVE 8\nPUSHC 5\ninside: PUSHC 2\nIADD",
        "LOCALADDR 20\nREAD32\nPUSHC 1\nOR\nLOCALADDR 20\nREAD32\nPUSHC 9\nISUB\nIDIV\nLOCALADDR 20\nREAD32\n"
        "PUSHC 2\nIREM\nUDIV",
    };
    for (const std::string &body : bodies)
        ExpectSame(".data d 0x11223344 0x55667788 0 0\n" + Program(body), {0, 3, -1, 33});
}

// Operands the previous instruction left in a register: each operation takes its second
// word, then its first, straight from the one before, and every other consumer of the top
// takes it from there too.
TEST_F(VmCompile, OperandsPassedBetweenInstructionsAgree)
{
    const char *ops[] = {"IADD", "ISUB", "IMUL", "UMUL", "IDIV", "IREM", "UDIV",
                         "UREM", "AND",  "OR",   "XOR",  "SHL",  "SAR",  "SHR"};
    for (const char *op : ops)
        ExpectSame(Program(std::string("PUSHC 100\nLOCALADDR 20\nREAD32\n") + op +
                           "\nLOCALADDR 20\nREAD32\n" + op + "\nPUSHC 7\n" + op),
                   {0, 3, -1, 33});
    const char *consumers[] = {
        "LOCALADDR 20\nREAD32\nPUSHC 4\nIADD\nREAD32\nPUSHC 3\nISUB\nREAD16",
        "PUSHC d\nLOCALADDR 20\nREAD32\nWRITE32\nLOCALADDR 20\nREAD32\nPUSHC 0x1FF\nWRITE8\nPUSHC d\nREAD32",
        "LOCALADDR 20\nREAD32\nPARAM 4\nLOCALADDR 4\nREAD32",
        "PUSHC 8\nREAD32\nPUSHC 0\nBLOCK_COPY 4\nPUSHC 8\nREAD32\nEXT8\nFTOI\nPUSHC 1\nIADD",
    };
    for (const char *body : consumers)
        ExpectSame(".data d 0x11223344 0x55667788 0 0\n" + Program(body), {0, 3, -1, 33});
}

// A top word that the next instruction takes from the register and pops or overwrites is
// never stored; one that the next reads from memory (a float operation, a subtraction's
// second word, a branch, a unary operation, the return value) still is.
TEST_F(VmCompile, TopWordsTakenFromTheRegisterAreNotStored)
{
    const char *chains[] = {
        "LOCALADDR 20\nREAD32\nREAD32\nREAD16\nREAD8\nEXT8\nPUSHC 1\nISUB",
        "LOCALADDR 20\nREAD32\nPUSHC 3\nIMUL\nPUSHC 5\nIADD\nLOCALADDR 20\nREAD32\nISUB\nPUSHC 2\nSHL",
        "PUSHC d\nLOCALADDR 20\nREAD32\nPUSHC 2\nSHL\nWRITE32\nPUSHC d\nREAD32\nPARAM 4\nLOCALADDR 4\nREAD32",
        "LOCALADDR 20\nREAD32\nLOCALADDR 20\nREAD32\nPUSHC 1\nOR\nIDIV\nREAD32\nNOT",
        "LOCALADDR 20\nREAD32\nITOF\nLOCALADDR 20\nREAD32\nITOF\nFADD\nFTOI\nPUSHC 4\nIFLT back\nPUSHC 1\n"
        "LEAVE 8\nback: PUSHC 2",
        "LOCALADDR 20\nREAD32\nPUSHC 0\nIMUL\nPUSHC there\nIADD\nGOTO\nPUSHC 1\nLEAVE 8\nthere: PUSHC 2",
    };
    for (const char *body : chains)
        ExpectSame(".data d 0x11223344 0x55667788 0 0\n" + Program(body), {0, 3, -1, 33});
}

// Locals of loops kept in registers: each body runs five times in a loop over local 12 and
// changes local 4 in ways a register copy could miss, on a word-aligned program stack and on
// one that is not.
TEST_F(VmCompile, LocalsKeptInRegistersFollowEveryWrite)
{
    const char *bodies[] = {
        "LOCALADDR 4\nLOCALADDR 4\nREAD32\nLOCALADDR 28\nREAD32\nIMUL\nPUSHC 7\nIADD\nWRITE32",
        "LOCALADDR 4\nREAD32\nPUSHC 3\nIMUL\nLOCALADDR 4\nREAD32\nPUSHC -5\nISUB\nIADD\nPARAM 4",
        // through a pointer to it, and a word read before a write that is used after it
        "LOCALADDR 4\nPARAM 8\nLOCALADDR 8\nREAD32\nLOCALADDR 4\nREAD32\nPUSHC 3\nIADD\nWRITE32\n"
        "LOCALADDR 4\nREAD32\nLOCALADDR 4\nPUSHC 9\nWRITE32\nLOCALADDR 4\nREAD32\nIADD\nPARAM 4",
        // the counter's last byte through a pointer
        "LOCALADDR 15\nPARAM 8\nLOCALADDR 8\nREAD32\nPUSHC 1\nWRITE8",
        // partly, by narrower writes and by a parameter word across two locals
        "LOCALADDR 5\nPUSHC 0x7F\nWRITE8\nLOCALADDR 6\nLOCALADDR 4\nREAD32\nWRITE16\n"
        "LOCALADDR 4\nREAD32\nPARAM 2\nLOCALADDR 4\nREAD32\nPUSHC 1\nIADD\nPARAM 4",
        // by a block copy, and across a system call
        "LOCALADDR 4\nPUSHC d\nBLOCK_COPY 4\nLOCALADDR 4\nREAD32\nPARAM 24\nPUSHC sys:3\nCALL\n"
        "LOCALADDR 4\nREAD32\nIADD\nPARAM 4",
        // through a constant address that is the local's own
        "PUSHC 0x1FFC4\nLOCALADDR 12\nREAD32\nPUSHC 40\nIADD\nWRITE32\nLOCALADDR 4\nREAD32\nPUSHC "
        "0x1FFC4\nREAD32\nIADD\nPARAM 4",
    };
    for (int frame : {16, 18})
        for (const char *body : bodies)
            ExpectSameInLoop(".data d 0x11223344 0x55667788 0 0", body, frame);
}

// On an image with data below the program stack, writes through pointers that end below its
// bottom skip the test against the cached locals; those to the locals above still reload them.
TEST_F(VmCompile, WritesBelowTheStackKeepLocalsKeptInRegisters)
{
    const char *bodies[] = {
        "PUSHC d\nLOCALADDR 12\nREAD32\nIADD\nLOCALADDR 4\nREAD32\nWRITE8\nPUSHC d\nLOCALADDR 4\n"
        "READ32\nWRITE32\nLOCALADDR 4\nLOCALADDR 4\nREAD32\nPUSHC 1\nIADD\nWRITE32",
        "LOCALADDR 4\nPARAM 8\nPUSHC d\nLOCALADDR 4\nREAD32\nWRITE16\nLOCALADDR 8\nREAD32\n"
        "LOCALADDR 4\nREAD32\nPUSHC 3\nIADD\nWRITE32\nLOCALADDR 13\nPARAM 8\nLOCALADDR 8\nREAD32\n"
        "PUSHC 2\nWRITE8",
        // through a constant address that is the local's own
        "PUSHC 0x3FFC4\nLOCALADDR 12\nREAD32\nPUSHC 40\nIADD\nWRITE32\nLOCALADDR 4\nREAD32\nPUSHC "
        "0x3FFC4\nREAD32\nIADD\nPARAM 4",
        // bytes through pointers far outside the image that the mask puts below the stack and
        // onto the counter
        "PUSHC 0x7FF00000\nLOCALADDR 12\nREAD32\nIADD\nPUSHC 5\nWRITE8\nPUSHC 0x7FF00000\nLOCALADDR "
        "12\nREAD32\nLOCALADDR 0\nIADD\nIADD\nPUSHC 0x11\nWRITE8",
    };
    for (const char *body : bodies)
    {
        run_t run = ExpectSameInLoop(".data d 0x11223344 0x55667788 0 0\n.bss 0x20000", body);
        EXPECT_GT(run.image.size(), 0x40000u);
    }
}

// An operation whose result the next instruction writes back to the cached local it took
// is computed in that local's register: with a constant, another local or the local itself
// as the second word, with the local second, while a word read before still holds the old
// value, through an unaligned address the write aligns onto it, as a parameter, and under an
// instruction budget that runs out inside the loop.
TEST_F(VmCompile, OperationsWrittenBackToTheirLocalAgree)
{
    const char *ops[] = {"IADD", "ISUB", "IMUL", "UMUL", "AND", "OR", "XOR", "SHL", "SAR", "SHR"};
    const char *forms[] = {
        "LOCALADDR 4\nLOCALADDR 4\nREAD32\nPUSHC 3\n%\nWRITE32",
        "LOCALADDR 4\nLOCALADDR 4\nREAD32\nLOCALADDR 28\nREAD32\n%\nWRITE32",
        "LOCALADDR 4\nLOCALADDR 28\nREAD32\nLOCALADDR 4\nREAD32\n%\nWRITE32",
        "LOCALADDR 4\nREAD32\nLOCALADDR 4\nLOCALADDR 4\nREAD32\nLOCALADDR 4\nREAD32\n%\nWRITE32\n"
        "LOCALADDR 4\nREAD32\nXOR\nPARAM 8",
        "LOCALADDR 7\nLOCALADDR 4\nREAD32\nPUSHC 0x10001\n%\nWRITE32",
        "LOCALADDR 4\nREAD32\nPUSHC 33\n%\nPARAM 4",
    };
    for (int budget : {0, 57})
    {
        VM_SetInstructionBudget(budget);
        for (const char *op : ops)
            for (std::string form : forms)
            {
                for (size_t at; (at = form.find('%')) != std::string::npos;)
                    form.replace(at, 1, op);
                ExpectSameInLoop("", form, 16, "0x12345");
            }
    }
}

// A loop keeps the stores of its cached locals in their registers; the image gets them before
// anything can see it: a division by zero on the pass the argument picks, a system call whose
// arguments are frame words, reads of the deferred words (a byte of one, through a constant
// address, through pointers far outside the image that the mask puts on the frame), writes
// onto them (a word and a byte through such pointers, a byte of one), and the loop's end; with
// no budget, and with one that runs out at every instruction of the loop.
TEST_F(VmCompile, StoresDeferredInLoopsReachTheImageBeforeAnythingSeesIt)
{
    const std::string bump = "LOCALADDR 4\nLOCALADDR 4\nREAD32\nPUSHC 3\nIADD\nWRITE32\n";
    const std::string bodies[] = {
        bump + "PUSHC 100\nLOCALADDR 12\nREAD32\nLOCALADDR 28\nREAD32\nPUSHC 3\nAND\nPUSHC 1\nIADD\nISUB\n"
               "IDIV\nPARAM 8",
        bump + "LOCALADDR 4\nREAD32\nPARAM 8\nPUSHC sys:3\nCALL\nPARAM 16\n" + bump,
        bump + "LOCALADDR 5\nREAD8\nPUSHC 0x1FFC4\nREAD32\nIADD\nPUSHC 0x7FF00000\nLOCALADDR 12\nIADD\n"
               "READ32\nIADD\nPARAM 8",
        bump + "PUSHC 0x7FF00001\nLOCALADDR 0\nIADD\nLOCALADDR 12\nREAD32\nIADD\nREAD8\n"
               "PUSHC 0x7FF00001\nLOCALADDR 0\nIADD\nLOCALADDR 12\nREAD32\nIADD\nREAD32\nIADD\n"
               "PUSHC d\nLOCALADDR 12\nREAD32\nIADD\nREAD16\nIADD\n"
               "LOCALADDR 1\nLOCALADDR 12\nREAD32\nIADD\nREAD8\nIADD\nPARAM 8",
        bump + "PUSHC 0x7FF00000\nLOCALADDR 4\nIADD\nLOCALADDR 12\nREAD32\nPUSHC 7\nIMUL\nWRITE32\n" + bump +
            "PUSHC 0x7FF00001\nLOCALADDR 0\nIADD\nLOCALADDR 12\nREAD32\nIADD\nPUSHC 0x5A\nWRITE8\n" + bump +
            "LOCALADDR 1\nLOCALADDR 12\nREAD32\nIADD\nPUSHC 0x33\nWRITE8\n" + bump +
            "LOCALADDR 15\nPUSHC 0\nWRITE8",
    };
    // the second image has data below the stack, where byte stores through pointers are tested
    // against the cached locals out of line
    for (const char *data :
         {".data d 0x11223344 0x55667788 0 0", ".data d 0x11223344 0x55667788 0 0\n.bss 0x20000"})
        for (const std::string &body : bodies)
        {
            for (int budget = 4; budget < 250; budget++)
            {
                VM_SetInstructionBudget(budget);
                Hunk_Clear(); // many modules: each run's are released
                ExpectSameInLoop(data, body);
            }
            VM_SetInstructionBudget(0);
            if (HasFailure())
                return; // a stale counter there may never reach the loop's end
            ExpectSameInLoop(data, body);
        }
}

// Float results held in XMM registers and cached float locals' XMM copies: each body meets
// every way a float word leaves its register, in a loop whose float sum (local 4) is cached.
TEST_F(VmCompile, FloatsHeldInXmmRegistersAgree)
{
    const char *bodies[] = {
        // the sum across blocks, and a held sum compared with NaN and -0.0 before it is stored
        "LOCALADDR 4\nLOCALADDR 4\nREAD32\nLOCALADDR 12\nREAD32\nITOF\nPUSHC 0.5f\nFMUL\nFADD\nWRITE32",
        "LOCALADDR 4\nREAD32\nPUSHC 0x7fc00000\nFADD\nPUSHC 1f\nIFLTF n\nLOCALADDR 4\nREAD32\nPUSHC "
        "0x80000000\nFMUL\nPUSHC 0\nIFNEF n\nPUSHC 1f\nLOCALADDR 4\nREAD32\nFSUB\nPARAM 4\nn:",
        // stored through a pointer to the sum, in part by narrower writes, and as a parameter
        "LOCALADDR 4\nPARAM 8\nLOCALADDR 8\nREAD32\nLOCALADDR 4\nREAD32\nPUSHC 3f\nFDIV\nWRITE32",
        "LOCALADDR 6\nLOCALADDR 4\nREAD32\nPUSHC 2f\nFADD\nWRITE16\nLOCALADDR 4\nLOCALADDR 4\nREAD32\n"
        "PUSHC 1f\nFADD\nWRITE8",
        "PUSHC d\nLOCALADDR 4\nREAD32\nLOCALADDR 4\nREAD32\nFMUL\nWRITE32\nPUSHC d\nREAD32\nPARAM 4",
        // integer operations, conversions and a negation taking a held float word
        "LOCALADDR 4\nREAD32\nPUSHC 1.5f\nFADD\nPUSHC 1\nIADD\nLOCALADDR 4\nREAD32\nPUSHC 2f\nFMUL\nFTOI\n"
        "ITOF\nFNEG\nFADD\nPARAM 4",
        // more float words than XMM registers, left on the stack across a branch and a call
        "LOCALADDR 4\nREAD32\nPUSHC 1f\nFADD\nLOCALADDR 4\nREAD32\nPUSHC 2f\nFADD\nLOCALADDR 4\nREAD32\n"
        "PUSHC 3f\nFADD\nLOCALADDR 4\nREAD32\nPUSHC 4f\nFADD\nLOCALADDR 4\nREAD32\nPUSHC 5f\nFADD\n"
        "LOCALADDR 4\nREAD32\nPUSHC 6f\nFADD\nLOCALADDR 4\nREAD32\nPUSHC 7f\nFADD\nPUSHC 0\nPUSHC 0\n"
        "IFEQ j\nj: FSUB\nFSUB\nFSUB\nPARAM 24\nPUSHC sys:3\nCALL\nDROP\nFADD\nFADD\nPARAM 4",
        // image words read straight into XMM registers for a float operation: from a constant
        // address, a local in the window (unaligned, so never cached), a local past it and a
        // masked pointer
        "LOCALADDR 4\nLOCALADDR 4\nREAD32\nPUSHC d\nREAD32\nFADD\nLOCALADDR 18\nREAD32\nFSUB\n"
        "LOCALADDR 5000\nREAD32\nFADD\nLOCALADDR 12\nREAD32\nPUSHC 4\nSHL\nPUSHC 0x7ffffff0\nIADD\n"
        "READ32\nFADD\nWRITE32",
        // a word read before a write to its address keeps the old value; NaN and -0.0 read
        // from the image into float compares
        "PUSHC d\nREAD32\nPUSHC d\nLOCALADDR 4\nREAD32\nWRITE32\nPUSHC d\nREAD32\nFADD\nPARAM 4\n"
        "PUSHC d\nPUSHC 8\nIADD\nPUSHC 0x7fc00001\nWRITE32\nPUSHC d\nPUSHC 12\nIADD\n"
        "PUSHC 0x80000000\nWRITE32\nPUSHC d\nPUSHC 8\nIADD\nREAD32\nLOCALADDR 4\nREAD32\nIFLTF n\n"
        "PUSHC 0\nPUSHC d\nPUSHC 12\nIADD\nREAD32\nIFNEF n\nLOCALADDR 4\nREAD32\nPUSHC 1f\nFADD\n"
        "PARAM 4\nn: PUSHC d\nPUSHC 12\nIADD\nREAD32\nPUSHC d\nPUSHC 8\nIADD\nREAD32\nIFGEF m\n"
        "LOCALADDR 4\nREAD32\nPUSHC 2f\nFADD\nPARAM 4\nm:",
        // more image words read for float operations than XMM registers
        "PUSHC d\nREAD32\nPUSHC d\nPUSHC 4\nIADD\nREAD32\nLOCALADDR 12\nREAD32\nPUSHC 2\nSHL\n"
        "PUSHC d\nIADD\nREAD32\nLOCALADDR 18\nREAD32\nPUSHC d\nREAD32\nPUSHC d\nPUSHC 4\nIADD\n"
        "READ32\nLOCALADDR 12\nREAD32\nPUSHC 3\nAND\nPUSHC 2\nSHL\nPUSHC d\nIADD\nREAD32\n"
        "LOCALADDR 4\nREAD32\nFADD\nFADD\nFSUB\nFADD\nFMUL\nFADD\nFADD\nPARAM 4",
    };
    for (const char *body : bodies)
        ExpectSameInLoop(".data d 0x11223344 0x55667788 0 0", body, 16, "1.5f");
}

// A float operation on the cached sum whose result goes straight back to it is computed in
// the sum's XMM copy: with the sum itself, a constant and a product as the second word,
// while a word read before still holds the old value, and as a parameter.
TEST_F(VmCompile, FloatOperationsWrittenBackToTheirLocalAgree)
{
    for (const char *op : {"FADD", "FSUB", "FMUL", "FDIV"})
    {
        const std::string o = op;
        ExpectSameInLoop("",
                         "LOCALADDR 4\nREAD32\nLOCALADDR 4\nLOCALADDR 4\nREAD32\nLOCALADDR 4\nREAD32\n"
                         "PUSHC 0.5f\nFMUL\n" +
                             o + "\nWRITE32\nLOCALADDR 4\nREAD32\nFSUB\nPARAM 8",
                         16, "1.5f");
        ExpectSameInLoop("",
                         "LOCALADDR 4\nREAD32\nLOCALADDR 4\nREAD32\n" + o +
                             "\nPUSHC 1.25f\nFADD\n"
                             "PARAM 8\nLOCALADDR 4\nREAD32\nPUSHC 1.25f\n" +
                             o +
                             "\nPARAM 4\nLOCALADDR 4\n"
                             "LOCALADDR 4\nREAD32\nLOCALADDR 4\nREAD32\n" +
                             o + "\nWRITE32",
                         16, "1.5f");
    }
}

// A jump back to a loop's test gets a copy of the test, whose branch is turned round, and a
// branch to the loop's next pass (on odd counts) a copy of that: every compare, floats with
// NaN among the values, a loop left by its test or by the guard on the count inside it, and
// under an instruction budget that runs out in the copies.
TEST_F(VmCompile, LoopsTestedAtTheirEndAgree)
{
    const char *ops[] = {"IFEQ",  "IFNE",  "IFLT",  "IFLE",  "IFGT",  "IFGE",  "IFLTU", "IFLEU",
                         "IFGTU", "IFGEU", "IFEQF", "IFNEF", "IFLTF", "IFLEF", "IFGTF", "IFGEF"};
    for (int budget : {0, 97})
    {
        VM_SetInstructionBudget(budget);
        for (const char *op : ops)
        {
            const bool isFloat = std::string(op).back() == 'F';
            // up and down, so that x meets the limit on the way
            const char *steps[2][2] = {{"PUSHC 3\nIADD", "PUSHC -3\nIADD"},
                                       {"PUSHC 1.5f\nFADD", "PUSHC -1.5f\nFADD"}};
            for (const char *limit : {"6", "4.5f", "0x7fc00000"})
                for (const char *step : steps[isFloat])
                {
                    // x (local 4) starts at the argument (as a float for float compares)
                    ExpectSame(std::string("FRAME 16\nPUSHC 0\nPARAM 12\nLOCALADDR 28\nREAD32\n") +
                                   (isFloat ? "ITOF\n" : "") + "PARAM 4\nloop: LOCALADDR 4\nREAD32\nPUSHC " +
                                   limit + "\n" + op + " done\nLOCALADDR 12\nREAD32\nPUSHC 9\nIFGE done\n" +
                                   "LOCALADDR 12\nLOCALADDR 12\nREAD32\nPUSHC 1\nIADD\nWRITE32\n" +
                                   "LOCALADDR 12\nREAD32\nPUSHC 1\nAND\nPUSHC 0\nIFNE next\n" +
                                   "LOCALADDR 8\nLOCALADDR 8\nREAD32\nPUSHC 7\nIADD\nWRITE32\n" +
                                   "next: LOCALADDR 4\nLOCALADDR 4\nREAD32\n" + step +
                                   "\nWRITE32\nPUSHC loop\nGOTO\n"
                                   "done: LOCALADDR 12\nREAD32\nPUSHC 8\nSHL\nLOCALADDR 4\nREAD32\nXOR\n"
                                   "LOCALADDR 8\nREAD32\nIADD\nLEAVE 16\n",
                               {0, 3, -1, 33, 5, 9, 12});
                }
        }
    }
}

// A scaled index added to the word under it becomes one lea, and a word read for a float
// operation on a held float becomes that operation's memory operand: indexes kept in
// registers and computed, shift counts of 1 to 3 (and ones that are not, or are only once
// masked), and image words read from a constant address, a local and a pointer, NaN among
// them.
TEST_F(VmCompile, ScaledIndexesAndFloatOperandsFromTheImageAgree)
{
    std::string indexes;
    for (const char *count : {"0", "1", "2", "3", "4", "33", "35"})
        indexes += std::string("LOCALADDR 8\nREAD32\nLOCALADDR 12\nREAD32\nPUSHC ") + count +
                   "\nSHL\nIADD\nLOCALADDR 12\nREAD32\nPUSHC 7\nIMUL\nLOCALADDR 12\nREAD32\nPUSHC 5\n"
                   "IADD\nPUSHC " +
                   count + "\nSHL\nIADD\nIADD\nLOCALADDR 8\nREAD32\nIADD\nPARAM 8\n";
    std::string operands;
    for (const char *op : {"FADD", "FSUB", "FMUL", "FDIV"})
        operands += std::string("LOCALADDR 4\nREAD32\nPUSHC 0.75f\nFADD\nPUSHC d\nREAD32\n") + op +
                    "\nLOCALADDR 20\nREAD32\n" + op +
                    "\nLOCALADDR 12\nREAD32\nPUSHC 3\nAND\nPUSHC 2\nSHL\n"
                    "PUSHC d\nIADD\nREAD32\n" +
                    op + "\nPARAM 4\n";
    const std::string data = ".data d 0x3fc00000 0x7fc00000 0xc0000000 0x80000000";
    ExpectSameInLoop(data, indexes, 16, "1");
    // a block that ends with the pair, then one that takes more words than it leaves
    ExpectSame(Program("LOCALADDR 20\nREAD32\nLOCALADDR 20\nREAD32\nPUSHC 2\nSHL\nIADD\nb: IADD\nLEAVE 8\n"
                       "PUSHC 0\nPUSHC 1\nIFEQ b"));
    ExpectSameInLoop(data, "PUSHC 2.5f\nPARAM 20\n" + operands, 24, "1.5f");
}

TEST_F(VmCompile, ComparisonsWithNaNAndNegativeZero)
{
    const char *ops[] = {"IFEQ",  "IFNE",  "IFLT",  "IFLE",  "IFGT",  "IFGE",  "IFLTU", "IFLEU",
                         "IFGTU", "IFGEU", "IFEQF", "IFNEF", "IFLTF", "IFLEF", "IFGTF", "IFGEF"};
    const char *values[] = {"0", "0x80000000", "1f", "-1f", "0x7fc00000", "0xffc00001", "-1", "0x7f800000"};
    for (const char *op : ops)
    {
        // every pair's outcome lands in its own digit of the result
        std::string counted = "FRAME 8\nPUSHC 0\n";
        int n = 0;
        for (const char *a : values)
            for (const char *b : values)
            {
                std::string skip = std::string("s").append(std::to_string(n++));
                counted += std::string("PUSHC ") + a + "\nPUSHC " + b + "\n" + op + " " + skip +
                           "\nPUSHC 1\nIADD\nPUSHC 1\nPUSHC 2\nSHL\nIMUL\n" + skip + ":\nPUSHC 3\nIMUL\n";
            }
        counted += "LEAVE 8\n";
        ExpectSame(counted);
    }
}

TEST_F(VmCompile, ProgramsAgreeWithTheInterpreter)
{
    const std::string programs[] = {
        // loop: sum of the squares below the argument, kept in a local
        Program("PUSHC 0\nPARAM 0\nPUSHC 0\nPARAM 4\n"
                "top: LOCALADDR 4\nREAD32\nLOCALADDR 20\nREAD32\nIFGEU done\n"
                "LOCALADDR 0\nLOCALADDR 0\nREAD32\nLOCALADDR 4\nREAD32\nLOCALADDR "
                "4\nREAD32\nIMUL\nIADD\nWRITE32\n"
                "LOCALADDR 4\nLOCALADDR 4\nREAD32\nPUSHC 1\nIADD\nWRITE32\nPUSHC top\nGOTO\n"
                "done: LOCALADDR 0\nREAD32"),
        // recursion: the factorial of the argument
        "FRAME 12\nLOCALADDR 24\nREAD32\nPARAM 8\nPUSHC fact\nCALL\nLEAVE 12\n"
        "fact: FRAME 12\nLOCALADDR 20\nREAD32\nPUSHC 1\nIFGT more\nPUSHC 1\nLEAVE 12\n"
        "more: LOCALADDR 20\nREAD32\nPUSHC 1\nISUB\nPARAM 8\nPUSHC fact\nCALL\n"
        "LOCALADDR 20\nREAD32\nIMUL\nLEAVE 12\n",
        // a call through a pointer kept in memory, with two parameters
        ".data fp sub\nFRAME 16\nPUSHC 5\nPARAM 8\nLOCALADDR 24\nREAD32\nPARAM 12\n"
        "PUSHC fp\nREAD32\nCALL\nPUSHC 100\nIADD\nLEAVE 16\n"
        "sub: FRAME 24\nLOCALADDR 32\nREAD32\nLOCALADDR 36\nREAD32\nISUB\nLEAVE 24\n",
        // bytes, shorts and words: a string hashed byte by byte, a short table summed
        ".lit s \"kr3 hash me\"\n.data h 0x00020001 0x00040003 0xFFFF8000\n" +
            Program(
                "PUSHC 5381\nPARAM 0\nPUSHC s\nPARAM 4\n"
                "loop: LOCALADDR 4\nREAD32\nREAD8\nPUSHC 0\nIFEQ end\n"
                "LOCALADDR 0\nLOCALADDR 0\nREAD32\nPUSHC 33\nIMUL\nLOCALADDR 4\nREAD32\nREAD8\nXOR\nWRITE32\n"
                "LOCALADDR 4\nLOCALADDR 4\nREAD32\nPUSHC 1\nIADD\nWRITE32\nPUSHC loop\nGOTO\n"
                "end: LOCALADDR 0\nREAD32\nPUSHC h\nREAD16\nIADD\nPUSHC 10\nREAD16\nEXT16\nIADD\n"
                "PUSHC 9\nPUSHC 0x1234\nWRITE16\nPUSHC 2\nPUSHC 0x77\nWRITE8"),
        // float maths: a square root by Newton's steps, then compares on the result
        Program(
            "LOCALADDR 20\nREAD32\nITOF\nPARAM 0\nPUSHC 1f\nPARAM 4\nPUSHC 20\nPARAM 12\n"
            "it: LOCALADDR 4\nLOCALADDR 4\nREAD32\nLOCALADDR 0\nREAD32\nLOCALADDR 4\nREAD32\nFDIV\nFADD\n"
            "PUSHC 0.5f\nFMUL\nWRITE32\n"
            "LOCALADDR 12\nLOCALADDR 12\nREAD32\nPUSHC 1\nISUB\nWRITE32\n"
            "LOCALADDR 12\nREAD32\nPUSHC 0\nIFNE it\n"
            "LOCALADDR 4\nREAD32\nPUSHC 1000f\nFMUL\nFTOI\nLOCALADDR 4\nREAD32\nFNEG\nPUSHC 0\nIFLTF neg\n"
            "PUSHC 1\nIADD\nneg:"),
        // block copies: aligned, unaligned and clipped at the image's end
        ".data a 1 2 3 4 5 6 7 8\n" + Program("PUSHC 16\nPUSHC a\nBLOCK_COPY 16\n"
                                              "PUSHC 130000\nPUSHC a\nBLOCK_COPY 32\n"
                                              "PUSHC 0x1FFF8\nPUSHC 4\nBLOCK_COPY 64\n"
                                              "PUSHC 33\nPUSHC 2\nBLOCK_COPY 7\nPUSHC 20\nREAD32"),
        // system calls with arguments, their results used
        Program("PUSHC 11\nPARAM 8\nPUSHC -5\nPARAM 12\nPUSHC 2.5f\nPARAM 16\nPUSHC sys:0\nCALL\n"
                "LOCALADDR 16\nREAD32\nPARAM 8\nPUSHC sys:9\nCALL\nIADD"),
        // a jump into the middle of what could be one sequence
        ".data d 40 50\n" + Program("PUSHC 4\nPUSHC mid\nGOTO\nPUSHC d\nmid: READ32\nPUSHC 3\nIADD"),
        ".data d 40 50\n" + Program("PUSHC 8\nLOCALADDR 20\nREAD32\nPUSHC 1\nIFGE mid\nPUSHC d\nmid: READ32\n"
                                    "PUSHC 3\nmid2: ISUB\nPUSHC 1\nPUSHC 1\nIFEQ mid2\nPUSHC 0"),
        // constants stored to constant and computed addresses, and a jump between the two pushes
        ".data d 0 0 0\n" + Program("PUSHC 5\nPUSHC 0x12345678\nWRITE32\nPUSHC d\nPUSHC 0x1FF\nWRITE8\n"
                                    "PUSHC 3\nPUSHC 0xABCD\nWRITE16\nPUSHC 9\nPUSHC mid\nGOTO\n"
                                    "PUSHC 4\nmid: PUSHC 0x77\nWRITE32\nPUSHC 4\nREAD32"),
        // compares of locals and constants, taken and not, and a jump into the middle of one
        Program(
            "PUSHC -3\nPARAM 4\nPUSHC 0\nLOCALADDR 4\nREAD32\nLOCALADDR 20\nREAD32\nIFLT a\nPUSHC 1\nIADD\n"
            "a: LOCALADDR 20\nREAD32\nPUSHC 7\nIFGEU b\nPUSHC 2\nIADD\n"
            "b: PUSHC 5\nLOCALADDR 20\nREAD32\nIFNE c\nPUSHC 4\nIADD\n"
            "c: PUSHC 2\nPUSHC in\nGOTO\nLOCALADDR 4\nREAD32\nin: LOCALADDR 20\nREAD32\nIFGT d\n"
            "PUSHC 8\nIADD\nd:"),
        // a local increased in place, unaligned, and a jump into the middle of such an increase
        Program("PUSHC 0x01020304\nPARAM 4\nLOCALADDR 5\nLOCALADDR 5\nREAD32\nPUSHC 7\nISUB\nWRITE32\n"
                "LOCALADDR 4\nPUSHC 100\nPUSHC in\nGOTO\n"
                "LOCALADDR 4\nLOCALADDR 4\nREAD32\nin: PUSHC 9\nIADD\nWRITE32\nLOCALADDR 4\nREAD32"),
        // jumps whose targets only memory knows, into the middle of a read and of a local's
        // increase, each running on into the code after it
        ".data d 40 50\n.data t m1 m2\n" +
            Program("PUSHC 0x11\nPARAM 4\nLOCALADDR 4\nLOCALADDR 4\nLOCALADDR 20\nREAD32\nPUSHC 2\nIREM\n"
                    "PUSHC 4\nIMUL\nPUSHC t\nIADD\nREAD32\nGOTO\n"
                    "PUSHC d\nm1: READ32\nPUSHC 3\nIADD\nWRITE32\n"
                    "LOCALADDR 4\nLOCALADDR 4\nm2: READ32\nPUSHC 1\nIADD\nWRITE32\nLOCALADDR 4\nREAD32"),
        // a jump from a block that names only nearby locals to one whose locals reach past the
        // image's end, where the addresses wrap as the interpreter masks them
        Program("LOCALADDR 0\nREAD32\nPUSHC 0\nIFEQ far\nPUSHC 1\nfar: LOCALADDR 2000\nPUSHC 5\nWRITE32\n"
                "LOCALADDR 2000\nREAD32"),
        // the file's jump-target list names where a computed jump may land
        ".ver2 m\n.data t m\n" + Program("PUSHC 6\nPUSHC t\nREAD32\nGOTO\nPUSHC 1\nm: PUSHC 2\nIADD"),
    };
    vmtest_behaviour = [](intptr_t *args) -> intptr_t { return args[0] * 1000 + args[1] - args[2]; };
    for (const std::string &program : programs)
        ExpectSame(program, {0, 1, 7, 12});
    run_t factorial = ExpectSame(programs[1], {10});
    EXPECT_EQ(factorial.results[0], 3628800);
    EXPECT_EQ(ExpectSame(programs[0], {10}).results[0], 285);
}

// Products by constants that become shifts, scaled adds or a shift and an add: of a word
// computed in place, and of a local kept in a register by a loop that carries the product.
TEST_F(VmCompile, ProductsByConstantsAgree)
{
    std::string inPlace, carried;
    for (const char *factor : {"2", "3", "5", "9", "17", "33", "0x40000000", "0x80000000", "0x80000001",
                               "0x40000001", "-1", "7", "0"})
    {
        inPlace += std::string("LOCALADDR 4\nREAD32\nPUSHC ") + factor +
                   "\nIMUL\nIADD\nLOCALADDR 4\nREAD32\n" + "PUSHC 3\nIADD\nPUSHC " + factor +
                   "\nUMUL\nIADD\nPUSHC 0x10001\nIMUL\n";
        carried += std::string("LOCALADDR 0\nLOCALADDR 0\nREAD32\nPUSHC ") + factor +
                   "\nIMUL\nLOCALADDR 4\nREAD32\nXOR\nWRITE32\n";
    }
    ExpectSame(Program("LOCALADDR 20\nREAD32\nPARAM 4\nPUSHC 0\n" + inPlace),
               {0, 1, -5, 0x7FFFFFFF, 0x12345});
    ExpectSame(Program("LOCALADDR 20\nREAD32\nPARAM 0\nPUSHC 4\nPARAM 4\nloop: " + carried +
                       "LOCALADDR 4\nLOCALADDR 4\nREAD32\nPUSHC 1\nISUB\nWRITE32\n"
                       "LOCALADDR 4\nREAD32\nPUSHC 0\nIFNE loop\nLOCALADDR 0\nREAD32"),
               {0, 1, -5, 0x7FFFFFFF, 0x12345});
}

TEST_F(VmCompile, EscapesStopBothModesWithTheSameError)
{
    const std::string escapes[] = {
        Program("PUSHC 999\nGOTO"),
        Program("PUSHC -2\nGOTO"),
        Program("PUSHC 999\nCALL"),
        Program("LOCALADDR 8\nPUSHC 2\nWRITE32\nPUSHC 0"),    // a return into an operand
        Program("LOCALADDR 8\nPUSHC 5000\nWRITE32\nPUSHC 0"), // a return past the code
        Program("IADD"),
        // a block that runs short of words after a store: the store happens first
        Program("PUSHC 64\nPUSHC 9\nWRITE32\nISUB"),
        // one that overflows after a store, and one entered where memory points, with too few words
        Program("PUSHC 64\nPUSHC 9\nWRITE32\n" + Repeated("PUSHC 1\n", VM_OPSTACK_SIZE + 8) + "PUSHC 0"),
        ".data t in\n" + Program("PUSHC t\nREAD32\nGOTO\nPUSHC 1\nin: PUSHC 64\nPUSHC 9\nWRITE32\nIADD"),
        "top: PUSHC 1\nPUSHC top\nGOTO", // operand stack overflow
        // loops whose blocks jump to each other past tests that an earlier block's show to
        // pass, until the stack runs full or empty
        "top: PUSHC 1\nPUSHC 1\nPUSHC 0\nIFEQ next\nnext: PUSHC top\nGOTO",
        "PUSHC 1\nPUSHC 2\ntop: DROP\nPUSHC top\nGOTO",
        "f: FRAME 64\nPUSHC f\nCALL\nLEAVE 64",        // program stack overflow
        "f: FRAME 0\nPUSHC 1\nPUSHC f\nCALL\nLEAVE 0", // deep calls without a frame
        "FRAME 0x20000",
        "FRAME -48\nPUSHC 0\nLEAVE -48",
        "FRAME 8\nPUSHC 0\nLEAVE 0x7fffffff",
        "FRAME 8\nPUSHC 0\nLEAVE -0x7fffffff",
        "PUSHC 1", // runs off the end of the code
        Program("PUSHC 1\nPUSHC 0\nIDIV"),
        Program("PUSHC 1\nPUSHC 0\nIREM"),
        Program("PUSHC 1\nPUSHC 0\nUDIV"),
        Program("PUSHC 1\nPUSHC 0\nUREM"),
        Program("PUSHC sys:77\nCALL"), // refused by the handler
        // loads and stores far outside are masked into the image in both modes
        Program("PUSHC 0x7ffffff0\nPUSHC 5\nWRITE32\nPUSHC 0x80000002\nREAD32\nPUSHC -7\nPARAM 200\n"
                "PUSHC 0xdeadbeef\nREAD16\nIADD"),
    };
    vmtest_behaviour = [](intptr_t *args) -> intptr_t
    {
        if (args[0] == 77)
            Com_RaiseError(ERR_DROP, "bad system call %ld", (long)args[0]);
        return 0;
    };
    for (const std::string &escape : escapes)
    {
        run_t run = ExpectSame(escape, {0, 0});
        if (escape != escapes[std::size(escapes) - 1])
        {
            EXPECT_NE(run.errors[0], "") << escape;
        }
    }
    // a result that leaves extra words is the compiled code's own check
    run_t unbalanced = RunMode(Assemble(Program("PUSHC 1\nPUSHC 2")), VMI_COMPILED, {0});
    EXPECT_EQ(unbalanced.errors[0], "opStack corrupted in compiled code");
}

TEST_F(VmCompile, InstructionBudgetCountsAsTheInterpreterDoes)
{
    VM_SetInstructionBudget(1001);
    run_t run = ExpectSame("top: PUSHC 1\nDROP\nPUSHC top\nGOTO", {0});
    EXPECT_EQ(run.errors[0], "VM instruction budget exhausted in test");
    VM_SetInstructionBudget(12);
    run = ExpectSame(Program("PUSHC 1\nPUSHC 2\nPUSHC 3\nPUSHC 4\nPUSHC 5\nIADD\nIADD\nIADD\nIADD"), {0});
    EXPECT_EQ(run.errors[0], "");
}

TEST_F(VmCompile, DropErrorInsideASystemCallLeavesTheModuleUsable)
{
    std::vector<uint8_t> file = Assemble("FRAME 16\nLOCALADDR 28\nREAD32\nPARAM 8\nPUSHC sys:1\nCALL\n"
                                         "PUSHC 1\nIADD\nLEAVE 16\n");
    vm_t *vm = Create(file, VMI_COMPILED, "compiled");
    ASSERT_NE(vm, nullptr);
    ASSERT_TRUE(vm->compiled);
    vmtest_behaviour = [](intptr_t *args) -> intptr_t
    {
        if (args[1] < 0)
            Com_RaiseError(ERR_DROP, "refused %ld", (long)args[1]);
        if (args[1] > 0) // a nested entry into the module while it is running
            return VM_Call(VM_Current(), 0, args[1] - 10) * 2;
        return 40;
    };
    EXPECT_EQ(DropText(vm, 0, -5), "refused -5");
    EXPECT_EQ(vm->programStack, IMAGE);
    EXPECT_FALSE(vm->running);
    EXPECT_EQ(VM_Call(vm, 0, 0), 41);
    EXPECT_EQ(VM_Call(vm, 0, 10), 83); // (40 + 1) * 2 + 1
    // the error leaves from a nested entry too, and both levels are restored
    EXPECT_EQ(DropText(vm, 0, 5), "refused -5");
    EXPECT_EQ(vm->programStack, IMAGE);
    EXPECT_EQ(VM_Call(vm, 0, 0), 41);
}

TEST_F(VmCompile, WhatTheCompilerRefuses)
{
    EXPECT_EQ(CompileError(Program("NOP\nPUSHC 1")), "VM_CompileX86: bad opcode 1 at offset 6");
    EXPECT_EQ(CompileError(Program("PUSHC 1\nPUSHC 1\nIFEQ 77\nPUSHC 0")),
              "VM_CompileX86: branch target 77 out of range at offset 16");
    EXPECT_EQ(CompileError(Program("PUSHC 1\nPUSHC 1\nIFLT -1\nPUSHC 0")),
              "VM_CompileX86: branch target -1 out of range at offset 16");
    // the interpreter still runs the file with opcode 1
    ExpectSame(Program("PUSHC 1"));
    std::vector<uint8_t> file = Assemble(Program("NOP\nPUSHC 1"));
    vm_t *vm = Create(file, VMI_BYTECODE, "interpreted");
    EXPECT_EQ(VM_Call(vm, 0), 1);
    // the slot of the refused module was given back
    vm_t *again = Create(Assemble(Program("PUSHC 2")), VMI_COMPILED, "compiled");
    ASSERT_NE(again, nullptr);
    VM_Release(again);

    // no executable memory from the system: a drop error, and the next module compiles
    Sys_FailNextCodePagesCall(SYS_CODE_PAGES_ALLOC);
    EXPECT_EQ(CompileError(Program("PUSHC 1")), "VM_CompileX86: mmap failed");
    Sys_FailNextCodePagesCall(SYS_CODE_PAGES_PROTECT);
    EXPECT_EQ(CompileError(Program("PUSHC 1")), "VM_CompileX86: mprotect failed");
    vm = Create(Assemble(Program("PUSHC 4")), VMI_COMPILED, "after");
    ASSERT_NE(vm, nullptr);
    EXPECT_EQ(VM_Call(vm, 0), 4);
}

TEST_F(VmCompile, CodeIsExecutableButNotWritable)
{
    vm_t *vm = Create(Assemble(Program("PUSHC 3")), VMI_COMPILED, "compiled");
    ASSERT_NE(vm, nullptr);
    FILE *maps = fopen("/proc/self/maps", "r");
    ASSERT_NE(maps, nullptr);
    char line[512];
    std::string permissions;
    while (fgets(line, sizeof(line), maps))
    {
        unsigned long start, end;
        char perms[8];
        if (sscanf(line, "%lx-%lx %7s", &start, &end, perms) == 3 && (uintptr_t)vm->codeBase >= start &&
            (uintptr_t)vm->codeBase < end)
            permissions = perms;
    }
    fclose(maps);
    EXPECT_EQ(permissions.substr(0, 3), "r-x");
    EXPECT_EQ(VM_Call(vm, 0), 3);
}

TEST_F(VmCompile, RestartKeepsTheCodeAndRefillsTheImage)
{
    // call 0 returns the data word and then overwrites it
    PutModule("game", Assemble(".data d 41\n" + Program("PUSHC d\nREAD32\nPUSHC d\nPUSHC 99\nWRITE32")));
    vm_t *vm = nullptr;
    {
        print_capture_t quiet;
        vm = VM_Create("game", VmTest_SystemCall, VMI_COMPILED);
    }
    ASSERT_NE(vm, nullptr);
    ASSERT_TRUE(vm->compiled);
    uint8_t *code = vm->codeBase;
    EXPECT_EQ(VM_Call(vm, 0), 41);
    EXPECT_EQ(VM_Call(vm, 0), 99);
    {
        print_capture_t quiet;
        EXPECT_EQ(VM_Restart(vm), vm);
    }
    EXPECT_EQ(vm->codeBase, code);
    EXPECT_EQ(VM_Call(vm, 0), 41);
}
