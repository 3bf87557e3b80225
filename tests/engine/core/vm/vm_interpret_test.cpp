// The bytecode interpreter: instruction semantics, calls and system calls, and the faults
// a module must not get past (stack, code and image bounds).
#include "engine/core/vm/vm.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdarg>
#include <cstring>

#include "engine/core/hunk.h"
#include "tests/engine/core/vm/vm_test_env.h"

namespace
{
constexpr int32_t IMAGE = 0x20000; // image of every small module here

std::string Program(const std::string &body)
{
    return "FRAME 8\n" + body + "\nLEAVE 8\n";
}

int32_t Bits(float f)
{
    return std::bit_cast<int32_t>(f);
}

struct instruction_case_t
{
    const char *body;
    int32_t expected;
};
} // namespace

class VmInterpret : public VmTest
{
  protected:
    // Loads the program, calls it once with the arguments, releases it.
    int32_t Run(const std::string &source, intptr_t a0 = 0)
    {
        vm_t *vm = Load(source);
        EXPECT_NE(vm, nullptr);
        if (!vm)
            return 0;
        int32_t result = 0;
        std::string error = CoreTest_ErrorText(ERR_DROP, [&] { result = (int32_t)VM_Call(vm, 0, a0); });
        EXPECT_EQ(error, "") << source;
        VM_Release(vm);
        return result;
    }

    void RunTable(const instruction_case_t *cases, size_t count)
    {
        for (size_t i = 0; i < count; i++)
            EXPECT_EQ(Run(Program(cases[i].body)), cases[i].expected) << cases[i].body;
    }
};

TEST_F(VmInterpret, IntegerArithmetic)
{
    const instruction_case_t cases[] = {
        {"PUSHC 0x7fffffff\nPUSHC 1\nIADD", INT32_MIN},
        {"PUSHC 3\nPUSHC 10\nISUB", -7},
        {"PUSHC 0x10000\nPUSHC 0x10001\nIMUL", 0x10000},
        {"PUSHC -3\nPUSHC 5\nUMUL", -15},
        {"PUSHC -7\nPUSHC 2\nIDIV", -3},
        {"PUSHC -7\nPUSHC 2\nIREM", -1},
        {"PUSHC 7\nPUSHC -2\nIREM", 1},
        {"PUSHC -2\nPUSHC 2\nUDIV", 0x7fffffff},
        {"PUSHC -1\nPUSHC 10\nUREM", 5},
        {"PUSHC 0x80000000\nPUSHC -1\nIDIV", INT32_MIN},
        {"PUSHC 0x80000000\nPUSHC -1\nIREM", 0},
        {"PUSHC 0x80000000\nINEG", INT32_MIN},
        {"PUSHC 5\nINEG", -5},
        {"PUSHC 0xF0F0\nPUSHC 0xFF00\nAND", 0xF000},
        {"PUSHC 0xF0F0\nPUSHC 0xFF00\nOR", 0xFFF0},
        {"PUSHC 0xF0F0\nPUSHC 0xFF00\nXOR", 0x0FF0},
        {"PUSHC 0\nNOT", -1},
        {"PUSHC 1\nPUSHC 33\nSHL", 2},
        {"PUSHC -8\nPUSHC 1\nSAR", -4},
        {"PUSHC -8\nPUSHC 33\nSAR", -4},
        {"PUSHC 0x80000000\nPUSHC 31\nSHR", 1},
        {"PUSHC 0x80\nEXT8", -128},
        {"PUSHC 0x17F\nEXT8", 127},
        {"PUSHC 0x18000\nEXT16", -32768},
        {"PUSHC 0x7FFF\nEXT16", 32767},
    };
    RunTable(cases, std::size(cases));
}

TEST_F(VmInterpret, FloatArithmetic)
{
    const instruction_case_t cases[] = {
        {"PUSHC 1.5f\nPUSHC 2.25f\nFADD", Bits(3.75f)},
        {"PUSHC 1.5f\nPUSHC 2.25f\nFSUB", Bits(-0.75f)},
        {"PUSHC 1.5f\nPUSHC -4f\nFMUL", Bits(-6.0f)},
        {"PUSHC 1f\nPUSHC 3f\nFDIV", Bits(1.0f / 3.0f)},
        {"PUSHC 1f\nPUSHC 0\nFDIV", Bits(INFINITY)},
        {"PUSHC 0.1f\nPUSHC 0.2f\nFADD", Bits(0.1f + 0.2f)}, // single precision, not double
        {"PUSHC 2.5f\nFNEG", Bits(-2.5f)},
        {"PUSHC 0\nFNEG", (int32_t)0x80000000},
        {"PUSHC -3\nITOF", Bits(-3.0f)},
        {"PUSHC 16777217\nITOF", Bits(16777216.0f)},
        {"PUSHC -2.7f\nFTOI", -2},
        {"PUSHC 2.7f\nFTOI", 2},
        {"PUSHC 3e9f\nFTOI", INT32_MIN},
        {"PUSHC 0x7fc00000\nFTOI", INT32_MIN}, // NaN
    };
    RunTable(cases, std::size(cases));
}

TEST_F(VmInterpret, ComparisonsAndBranches)
{
    struct compare_t
    {
        const char *op;
        const char *a;
        const char *b;
        int32_t taken;
    };
    const compare_t cases[] = {
        {"IFEQ", "5", "5", 1},
        {"IFEQ", "5", "6", 0},
        {"IFNE", "5", "6", 1},
        {"IFLT", "-1", "1", 1},
        {"IFLTU", "-1", "1", 0},
        {"IFLE", "2", "2", 1},
        {"IFLE", "3", "2", 0},
        {"IFGT", "1", "-1", 1},
        {"IFGTU", "1", "-1", 0},
        {"IFGE", "-2", "-2", 1},
        {"IFGE", "-3", "-2", 0},
        {"IFLEU", "-1", "-1", 1},
        {"IFLEU", "-1", "0", 0},
        {"IFGEU", "0x80000000", "1", 1},
        {"IFLTU", "1", "0x80000000", 1},
        {"IFEQF", "0f", "0x80000000", 1}, // 0 and -0 are equal as floats
        {"IFEQF", "1.5f", "1.5f", 1},
        {"IFLTF", "-1f", "0.5f", 1},
        {"IFLTF", "1f", "-2f", 0},
        {"IFLEF", "2f", "2f", 1},
        {"IFGTF", "2f", "1f", 1},
        {"IFGEF", "1f", "2f", 0},
        {"IFNEF", "1f", "2f", 1},
        {"IFNEF", "1f", "1f", 0},
        // with a NaN only IFNEF branches
        {"IFNEF", "0x7fc00000", "1f", 1},
        {"IFNEF", "1f", "0x7fc00000", 1},
        {"IFEQF", "0x7fc00000", "0x7fc00000", 0},
        {"IFLTF", "0x7fc00000", "1f", 0},
        {"IFLEF", "0x7fc00000", "1f", 0},
        {"IFGTF", "0x7fc00000", "1f", 0},
        {"IFGEF", "1f", "0x7fc00000", 0},
    };
    for (const compare_t &c : cases)
    {
        std::string body = std::string("PUSHC ") + c.a + "\nPUSHC " + c.b + "\n" + c.op +
                           " yes\nPUSHC 0\nLEAVE 8\nyes: PUSHC 1";
        EXPECT_EQ(Run(Program(body)), c.taken) << c.op << " " << c.a << " " << c.b;
    }

    // GOTO takes an instruction number from the stack
    EXPECT_EQ(Run(Program("PUSHC there\nGOTO\nPUSHC 1\nLEAVE 8\nthere: PUSHC 2")), 2);
}

TEST_F(VmInterpret, LoadsAndStoresOfEveryWidth)
{
    const std::string data = ".data d 0x11223344 0x55667788 0\n";
    const instruction_case_t cases[] = {
        {"PUSHC d\nREAD8", 0x44},
        {"PUSHC 3\nREAD8", 0x11},
        {"PUSHC 1\nREAD16", 0x2233}, // unaligned reads are unaligned
        {"PUSHC 3\nREAD16", 0x8811},
        {"PUSHC 1\nREAD32", (int32_t)0x88112233},
        {"PUSHC 0x20004\nREAD32", 0x55667788}, // masked into the image
        {"PUSHC 0xFFFFFFFF\nREAD8", 0},        // the image's last byte
        {"PUSHC 0\nPUSHC 0x1AB\nWRITE8\nPUSHC 0\nREAD32", 0x112233AB},
        {"PUSHC 1\nPUSHC 0xBEEF\nWRITE16\nPUSHC 0\nREAD32", 0x1122BEEF}, // odd address: the even one below
        {"PUSHC 7\nPUSHC -1\nWRITE32\nPUSHC 4\nREAD32", -1},             // aligned down to 4
        {"PUSHC 0x20009\nPUSHC 9\nWRITE32\nPUSHC 8\nREAD32", 9},
        {"PUSHC 8\nPUSHC 0\nBLOCK_COPY 8\nPUSHC 8\nREAD32\nPUSHC 12\nREAD32\nIADD", 0x6688AACC},
    };
    for (const instruction_case_t &c : cases)
        EXPECT_EQ(Run(data + Program(c.body)), c.expected) << c.body;
}

TEST_F(VmInterpret, BlockCopyIsClippedToTheImage)
{
    // The entry frame's last two words (arguments 7 and 8 of the call) are the image's last
    // 8 bytes: a 16-byte copy from there copies only those 8.
    std::string source =
        ".data d 0 0 0 0\n" +
        Program("PUSHC d\nPUSHC " + std::to_string(IMAGE - 8) +
                "\nBLOCK_COPY 16\n"
                "PUSHC 0\nREAD32\nPUSHC 4\nREAD32\nIADD\nPUSHC 8\nREAD32\nIADD\nPUSHC 12\nREAD32\nIADD");
    vm_t *vm = Load(source);
    EXPECT_EQ(VM_Call(vm, 0, 0, 0, 0, 0, 0, 0, 0, 0x1000, 0x20), 0x1020);
    VM_Release(vm);

    // a destination near the end is clipped as well, and the source stays unharmed
    source = ".data d 1 2 3 4\n" +
             Program("PUSHC " + std::to_string(IMAGE - 4) + "\nPUSHC d\nBLOCK_COPY 16\nPUSHC -4\nREAD32");
    EXPECT_EQ(Run(source), 1);

    // unaligned copies are reported and copy whole words
    vm = Load(".data d 0x01020304 0x05060708 0\n" +
              Program("PUSHC 8\nPUSHC 1\nBLOCK_COPY 6\nPUSHC 8\nREAD32"));
    print_capture_t printed;
    EXPECT_EQ(VM_Call(vm, 0), 0x08010203);
    EXPECT_EQ(printed.Text(), "^3Warning: OP_BLOCK_COPY not dword aligned\n");
}

TEST_F(VmInterpret, CallsReturnsAndFrames)
{
    // main passes 5 and 7 to sub, which returns their difference; LOCALADDR of the caller's
    // parameters is the callee's frame size + 8
    const char *source = "FRAME 16\n"
                         "PUSHC 5\nPARAM 8\nPUSHC 7\nPARAM 12\n"
                         "PUSHC sub\nCALL\n"
                         "PUSHC 100\nIADD\n"
                         "LEAVE 16\n"
                         "sub: FRAME 24\n"
                         "LOCALADDR 32\nREAD32\nLOCALADDR 36\nREAD32\nISUB\n"
                         "LEAVE 24\n";
    EXPECT_EQ(Run(source), 98);

    // recursion: the factorial of the call's first argument
    const char *factorial = "FRAME 12\nLOCALADDR 24\nREAD32\nPARAM 8\nPUSHC fact\nCALL\nLEAVE 12\n"
                            "fact: FRAME 12\n"
                            "LOCALADDR 20\nREAD32\nPUSHC 1\nIFGT more\nPUSHC 1\nLEAVE 12\n"
                            "more: LOCALADDR 20\nREAD32\nPUSHC 1\nISUB\nPARAM 8\nPUSHC fact\nCALL\n"
                            "LOCALADDR 20\nREAD32\nIMUL\nLEAVE 12\n";
    EXPECT_EQ(Run(factorial, 10), 3628800);

    vm_t *vm = Load(Program("DEBUGBREAK\nDEBUGBREAK\nNOP\nINVALID\nRESERVE\nDROP\nPUSHC 1"));
    EXPECT_EQ(VM_Call(vm, 0), 1);
    EXPECT_EQ(vm->breakCount, 2);
    EXPECT_EQ(vm->programStack, IMAGE);
    EXPECT_FALSE(vm->running);
}

TEST_F(VmInterpret, CallWithTenArgumentsGivesBytecodeTheFirstNine)
{
    // returns sum of (k + 1) * word k of the entry frame: the call number and nine arguments
    std::string body;
    for (int k = 0; k < 10; k++)
        body += "LOCALADDR " + std::to_string(16 + 4 * k) + "\nREAD32\nPUSHC " + std::to_string(k + 1) +
                "\nIMUL\n" + (k ? "IADD\n" : "");
    vm_t *vm = Load(Program(body));
    int64_t expected = 3; // the call number 3, times 1
    for (int k = 1; k < 10; k++)
        expected += (k + 1) * (int64_t)(k * 100);
    EXPECT_EQ(VM_Call(vm, 3, 100, 200, 300, 400, 500, 600, 700, 800, 900, 1000), expected);
    // the tenth argument never reaches bytecode; words beyond 32 bits are cut
    EXPECT_EQ(VM_Call(vm, 3, 100, 200, 300, 400, 500, 600, 700, 800, 900, 5), expected);
    EXPECT_EQ(VM_Call(vm, 3, 100 + (intptr_t(1) << 32), 200, 300, 400, 500, 600, 700, 800, 900), expected);
}

namespace
{
intptr_t native_args[11];
intptr_t native_syscall_result;
intptr_t NativeMain(intptr_t command, ...)
{
    va_list ap;
    va_start(ap, command);
    native_args[0] = command;
    for (int i = 1; i <= 10; i++)
        native_args[i] = va_arg(ap, intptr_t);
    va_end(ap);
    static char buffer[] = "native text";
    intptr_t z = 0; // the entry always reads fifteen words after the number
    native_syscall_result = VM_NativeSystemCall(7, (intptr_t)-2, (intptr_t)buffer, (intptr_t)3, z, z, z, z, z,
                                                z, z, z, z, z, z, z);
    return native_args[10];
}
} // namespace

TEST_F(VmInterpret, NativeModulesGetAllTenArgumentsAndFullPointers)
{
    vm_t native = {};
    strcpy(native.name, "native");
    native.systemCall = VmTest_SystemCall;
    native.entryPoint = NativeMain;
    intptr_t big = intptr_t(1) << 40;
    std::string resolved;
    vmtest_behaviour = [&](intptr_t *args) -> intptr_t
    {
        resolved = (const char *)VM_ResolveArg(args[2]);
        EXPECT_EQ(VM_ResolveArgRange(args[2], 1 << 30), (void *)args[2]); // not masked, not bounded
        return args[1] * 10;
    };
    EXPECT_EQ(VM_Call(&native, 9, 1, 2, 3, 4, 5, 6, 7, 8, 9, big), big);
    for (int i = 1; i <= 9; i++)
        EXPECT_EQ(native_args[i], i);
    EXPECT_EQ(native_args[0], 9);
    ASSERT_EQ(vmtest_calls.size(), 1u);
    EXPECT_EQ(vmtest_calls[0][0], 7);
    EXPECT_EQ(vmtest_calls[0][1], -2);
    EXPECT_EQ(vmtest_calls[0][3], 3);
    EXPECT_EQ(resolved, "native text");
    EXPECT_EQ(native_syscall_result, -20);
}

TEST_F(VmInterpret, SystemCallsReceiveTheirNumberAndArguments)
{
    // system call 0 is the call target -1; arguments are the frame's words from offset 8
    const char *source = "FRAME 24\n"
                         "PUSHC 11\nPARAM 8\nPUSHC -5\nPARAM 12\nPUSHC 2.5f\nPARAM 16\n"
                         "PUSHC -1\nCALL\n"
                         "PUSHC 0\nPARAM 8\nPUSHC sys:42\nCALL\n"
                         "IADD\nLEAVE 24\n";
    EXPECT_EQ(KvmAsm_Field(KvmAsm_Assemble("PUSHC sys:0").file, 33), -1);
    vmtest_behaviour = [](intptr_t *args) -> intptr_t
    { return args[0] == 0 ? 1000 : -(intptr_t)1 << 33 | 7; };
    EXPECT_EQ(Run(source), 1007); // results are cut to 32 bits
    ASSERT_EQ(vmtest_calls.size(), 2u);
    EXPECT_EQ(vmtest_calls[0][0], 0);
    EXPECT_EQ(vmtest_calls[0][1], 11);
    EXPECT_EQ(vmtest_calls[0][2], -5); // sign-extended to a full word
    EXPECT_EQ(vmtest_calls[0][3], Bits(2.5f));
    EXPECT_EQ(vmtest_calls[1][0], 42);
    EXPECT_EQ(vmtest_calls[1][1], 0);
}

TEST_F(VmInterpret, SystemCallThatCallsBackIntoModules)
{
    // module a, call 0: system call 1 returns VM_Call(a, 1, 20) + VM_Call(b, 0, 3);
    // call 1 returns its argument + 1; module b returns 2 x its argument after asking the
    // engine (system call 2) which module is current
    const char *a = "FRAME 8\n"
                    "LOCALADDR 16\nREAD32\nPUSHC 0\nIFNE one\n"
                    "PUSHC sys:1\nCALL\nPUSHC sys:2\nCALL\nIADD\nLEAVE 8\n"
                    "one: LOCALADDR 20\nREAD32\nPUSHC 1\nIADD\nLEAVE 8\n";
    std::string bSource = Program("PUSHC sys:2\nCALL\nDROP\nLOCALADDR 20\nREAD32\nPUSHC 2\nIMUL");
    vm_t *vmA = Load(a, "a");
    vm_t *vmB = Load(bSource, "b");
    std::vector<vm_t *> currents;
    vmtest_behaviour = [&](intptr_t *args) -> intptr_t
    {
        if (args[0] == 1)
        {
            int32_t self = vmA->programStack;
            intptr_t r = VM_Call(vmA, 1, 20) + VM_Call(vmB, 0, 3);
            EXPECT_EQ(vmA->programStack, self); // nested entries give the stack back
            return r;
        }
        currents.push_back(VM_Current());
        return 100;
    };
    EXPECT_EQ(VM_Call(vmA, 0), 21 + 6 + 100);
    ASSERT_EQ(currents.size(), 2u);
    EXPECT_EQ(currents[0], vmB);
    EXPECT_EQ(currents[1], vmA); // after both inner calls the outer module is current again
    EXPECT_EQ(VM_Last(), vmB);   // the module entered last
    EXPECT_EQ(vmA->programStack, IMAGE);
}

TEST_F(VmInterpret, PointerArgumentsAreMaskedIntoTheImage)
{
    std::string source = std::string(".lit hello \"hello\"\n.lit tail 0x41 0x42\n") +
                         "FRAME 12\nPUSHC 0x40000\nPUSHC hello\nIADD\nPARAM 8\nPUSHC sys:3\nCALL\nLEAVE 12\n";
    std::string text;
    void *masked = nullptr;
    vm_t *vm = Load(source);
    vmtest_behaviour = [&](intptr_t *args) -> intptr_t
    {
        text = (const char *)VM_ResolveArg(args[1]);
        masked = VM_ResolveArg(0x40010);
        EXPECT_EQ(VM_ResolveArg(0), nullptr);
        EXPECT_EQ(VM_ResolveString(args[1]), text);
        EXPECT_EQ(VM_ResolveArgRange(IMAGE - 4, 4), vm->dataBase + IMAGE - 4);
        return 0;
    };
    VM_Call(vm, 0);
    EXPECT_EQ(text, "hello");
    EXPECT_EQ(masked, vm->dataBase + 0x10);
    EXPECT_EQ(VM_ResolveArgOf(vm, IMAGE + 6), vm->dataBase + 6);

    // a buffer or string that runs past the image's end is refused (the module called last
    // stays current)
    ASSERT_EQ(VM_Current(), vm);
    vm->dataBase[IMAGE - 1] = 'x';
    EXPECT_EQ(CoreTest_ErrorText(ERR_DROP, [] { VM_ResolveArgRange(IMAGE - 4, 5); }),
              "VM_ResolveArgRange: test passed 5 bytes at 0x1fffc, outside its image");
    EXPECT_NE(CoreTest_ErrorText(ERR_DROP, [] { VM_ResolveArgRange(8, -1); }), "");
    EXPECT_EQ(CoreTest_ErrorText(ERR_DROP, [] { VM_ResolveString(IMAGE - 1); }),
              "VM_ResolveString: test passed a string at 0x1ffff that does not end inside its image");
    EXPECT_EQ(CoreTest_ErrorText(ERR_DROP, [] { VM_ResolveString(IMAGE - 2); }), "");
}

TEST_F(VmInterpret, FaultsAreDropErrorsAndTheModuleSurvives)
{
    struct fault_t
    {
        std::string source;
        const char *error;
    };
    const fault_t faults[] = {
        {Program("PUSHC 1\nPUSHC 2"), "Interpreter error: opStack = 2"},
        {Program("IADD"), "VM opStack underflow in test"},
        {"top: PUSHC 1\nPUSHC top\nGOTO", "VM opStack overflow in test"},
        {Program("PUSHC 999\nCALL"), "VM program counter out of range in OP_CALL"},
        {Program("PUSHC 999\nGOTO"), "VM program counter out of range in OP_GOTO"},
        {Program("PUSHC -2\nGOTO"), "VM program counter out of range in OP_GOTO"},
        {Program("PUSHC 1\nPUSHC 1\nIFEQ 77\nPUSHC 0"), "VM program counter out of range in a branch"},
        {Program("PUSHC 1\nPUSHC 0\nIDIV"), "VM integer division by zero in test"},
        {Program("PUSHC 1\nPUSHC 0\nUREM"), "VM integer division by zero in test"},
        {"PUSHC 1", "VM program counter out of range in test"}, // runs off the end
        {"FRAME 0x20000", "VM program stack overflow in OP_FRAME"},
        {"FRAME -48\nPUSHC 0\nLEAVE -48", "VM program stack out of range in OP_FRAME"},
        {"FRAME 8\nPUSHC 0\nLEAVE 0x7fffffff", "VM program stack out of range in OP_LEAVE"},
        // endless recursion runs into the stack bottom instead of the data
        {"f: FRAME 64\nPUSHC f\nCALL\nLEAVE 64", "VM program stack overflow in OP_FRAME"},
        // a forged return position: inside an operand, past the code
        {Program("LOCALADDR 8\nPUSHC 2\nWRITE32\nPUSHC 0"), "VM program counter out of range in OP_LEAVE"},
        {Program("LOCALADDR 8\nPUSHC 5000\nWRITE32\nPUSHC 0"), "VM program counter out of range in OP_LEAVE"},
    };
    for (const fault_t &fault : faults)
    {
        vm_t *vm = Load(fault.source);
        ASSERT_NE(vm, nullptr) << fault.source;
        EXPECT_EQ(DropText(vm), fault.error) << fault.source;
        EXPECT_EQ(vm->programStack, IMAGE);
        EXPECT_FALSE(vm->running);
        // the engine goes on running modules
        vm_t *again = Load(Program("PUSHC 77"), "again");
        EXPECT_EQ(VM_Call(again, 0), 77);
        VM_Release(again);
        VM_Release(vm);
    }

    vm_t *vm = Load(Program("PUSHC 1\nPUSHC 2"));
    DropText(vm);
    // a second call after the error starts from the same stack top
    EXPECT_EQ(DropText(vm), "Interpreter error: opStack = 2");
    EXPECT_EQ(vm->programStack, IMAGE);
}

TEST_F(VmInterpret, InstructionBudgetStopsEndlessLoops)
{
    vm_t *vm = Load("top: PUSHC top\nGOTO");
    VM_SetInstructionBudget(1000);
    EXPECT_EQ(DropText(vm), "VM instruction budget exhausted in test");
}

TEST_F(VmInterpret, UnknownOpcodesAreRefusedAtLoad)
{
    for (int opcode : {60, 61, 255})
    {
        std::vector<uint8_t> file = Assemble("FRAME 8\nNOP\nPUSHC 0\nLEAVE 8");
        file[32 + 5] = (uint8_t)opcode;
        print_capture_t quiet;
        std::string error = CoreTest_ErrorText(
            ERR_DROP, [&]
            { VM_CreateFromBuffer("bad", VmTest_SystemCall, VMI_BYTECODE, file.data(), (int)file.size()); });
        EXPECT_EQ(error, "VM_PrepareInterpreter: bad opcode " + std::to_string(opcode) + " at offset 5");
        EXPECT_EQ(VM_Current(), nullptr);
    }
    // the slot was given back each time
    EXPECT_NE(Load(Program("PUSHC 1"), "bad"), nullptr);
}
