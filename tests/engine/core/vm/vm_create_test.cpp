// VM creation and the kvm loader: image layout, refused files, slots, modes, restart,
// symbols and the VM commands.
#include "engine/core/vm/vm.h"

#include <gtest/gtest.h>

#include <functional>

#include "engine/core/cmd.h"
#include "engine/core/cvar.h"
#include "engine/core/hunk.h"
#include "tests/engine/core/vm/vm_test_env.h"

namespace
{
// The code takes 5 + 5 + 1 + 5 = 16 bytes in four instructions, followed by 8 data bytes and 3
// literal bytes counting the terminator. It returns the data word at address 0. Many numbers
// expected below depend on this exact shape.
const char *const small_module = ".data d 0x11223344 7\n.lit s \"ab\"\n"
                                 "FRAME 8\nPUSHC 0\nREAD32\nLEAVE 8\n";

// Word i holds i + 1, so a value read back tells which word it came from: byte 96 is word 24 and
// holds 25.
std::string Words(int count)
{
    std::string text = ".data d";
    for (int i = 0; i < count; i++)
    {
        text += ' ';
        text += std::to_string(i + 1);
    }
    return text + "\n";
}
} // namespace

// Refusal and Printed turn a failure or console output into a string, and the tests compare that
// text exactly. Rewording an engine message therefore breaks them.
class VmCreate : public VmTest
{
  protected:
    // Creates "bad" from the bytes; the fatal error's text ("" when it loaded).
    std::string Refusal(const std::vector<uint8_t> &file)
    {
        // Swallows the loader's console output. Only the error text is returned, and a module that
        // does load stays registered, so the caller must release it.
        print_capture_t quiet;
        return CoreTest_ErrorText(
            ERR_FATAL, [&]
            { VM_CreateFromBuffer("bad", VmTest_SystemCall, VMI_BYTECODE, file.data(), (int)file.size()); });
    }
    std::string Printed(const std::function<void()> &f)
    {
        // The capture has to be in place before f runs and be read before it goes out of scope.
        // Expectations may sit inside f, which lets a test check a return value and the printed
        // text together.
        print_capture_t printed;
        f();
        return printed.Text();
    }
};

TEST_F(VmCreate, DataImageIsAPowerOfTwoWithTheStackOnTop)
{
    // 100 data bytes, 20 literal bytes, 70000 bss bytes
    vm_t *vm =
        Load(Words(25) + ".lit s \"abcdefghijklmnopqrs\"\n.bss 70000\nFRAME 8\nPUSHC 96\nREAD32\nLEAVE 8");
    ASSERT_NE(vm, nullptr);
    // 100 + 20 + 70000 = 70120 bytes, rounded up to 131072. The mask is that size minus one, so
    // ANDing an address with it keeps the address inside the image.
    EXPECT_EQ(vm->dataMask, 0x1FFFF);
    EXPECT_EQ(vm->programStack, 131072);
    EXPECT_EQ(vm->stackBottom, 0);
    // Compares 20 bytes for 19 letters, so the terminator is checked too. Byte 120, tested next,
    // is the first of the zeroed bss.
    EXPECT_EQ(memcmp(vm->dataBase + 100, "abcdefghijklmnopqrs", 20), 0);
    EXPECT_EQ(vm->dataBase[120], 0);
    EXPECT_EQ(VM_Call(vm, 0), 25);

    struct size_case_t
    {
        std::string source;
        int32_t imageSize;
    };
    // An exact power of two is kept and one byte more doubles it: 131072 stays, 131073 becomes
    // 262144.
    const size_case_t cases[] = {
        {".bss 200000\n", 262144},
        {".bss 131072\n", 131072},
        {".bss 131073\n", 262144},
        {"", 131072}, // never below the program stack, so the stack bottom is inside
    };
    for (const size_case_t &c : cases)
    {
        vm_t *sized = Load(c.source + "FRAME 8\nPUSHC 1\nLEAVE 8", "sized");
        ASSERT_NE(sized, nullptr);
        EXPECT_EQ(sized->dataMask + 1, c.imageSize) << c.source;
        // The stack is the top 0x20000 bytes of the image, so a 262144-byte image has its stack
        // bottom at 131072 and the smallest image has it at 0.
        EXPECT_EQ(sized->stackBottom, c.imageSize - 0x20000);
        // All the cases share one name and there are only three slots, so each module must go
        // before the next is created.
        VM_Release(sized);
    }
}

TEST_F(VmCreate, TruncatedAndLyingFilesAreRefused)
{
    const std::vector<uint8_t> good = Assemble(small_module);
    // The added instructions follow the final LEAVE and never run. They give the two jump targets
    // something to point at, and those targets take 8 bytes in the file.
    const std::vector<uint8_t> ver2 =
        Assemble(std::string(small_module) + "here:\nPUSHC 1\nDROP\n.ver2 here here");
    const int size = (int)good.size();
    ASSERT_EQ(Refusal(good), "");
    // Refusal leaves the loaded module registered under "bad". It must be gone before the refusals
    // below, which expect no current module and an empty list at the end.
    VM_ReleaseAll();
    ASSERT_EQ(Refusal(ver2), "");
    VM_ReleaseAll();

    struct refusal_t
    {
        const char *what;
        bool useVer2;
        std::function<void(std::vector<uint8_t> &)> change;
        const char *error;
    };
    const char *bad = "bad has bad header";
    const char *magic = "bad does not have a recognisable magic number in its header";
    // The inner lambda captures by value because offset and value are parameters of set and are
    // gone by the time a case runs its change.
    auto set = [](int offset, int32_t value)
    { return [=](std::vector<uint8_t> &f) { KvmAsm_SetField(f, offset, value); }; };
    // Field offsets used here: 0 magic, 4 instruction count, 8 and 12 code offset and length, 16
    // and 20 data offset and length, 24 literal length, 28 bss length, 32 jump-target length
    // (version 2). Some values aim at overflow: code offset 0x7ffffff8 plus 16 exceeds a signed
    // 32-bit int, and bss 0x7fffff00 still fits one but its next power of two does not. An
    // instruction count of 5 passes the header check, being below 16 code bytes, and fails only
    // when the instructions are walked.
    const refusal_t cases[] = {
        {"empty", false, [](std::vector<uint8_t> &f) { f.clear(); }, magic},
        {"three bytes", false, [](std::vector<uint8_t> &f) { f.resize(3); }, magic},
        {"other magic", false, set(0, 0x12721446), magic},
        {"header cut", false, [](std::vector<uint8_t> &f) { f.resize(20); }, bad},
        {"ver2 header cut", true, [](std::vector<uint8_t> &f) { f.resize(34); }, bad},
        {"no instructions", false, set(4, 0), bad},
        {"negative instructions", false, set(4, -1), bad},
        {"more instructions than code bytes", false, set(4, 17), bad},
        {"huge instruction count", false, set(4, 0x7fffffff), bad},
        {"code length 0", false, set(12, 0), bad},
        {"negative code length", false, set(12, -4), bad},
        {"code past the end", false, set(12, size), bad},
        {"code offset past the end", false, set(8, size + 1), bad},
        {"negative code offset", false, set(8, -8), bad},
        {"code offset wraps", false, set(8, 0x7ffffff8), bad},
        {"data past the end", false, set(20, size), bad},
        {"negative data length", false, set(20, -1), bad},
        {"negative literal length", false, set(24, -1), bad},
        {"literals past the end", false, set(24, 100), bad},
        {"negative bss", false, set(28, -1), bad},
        {"data offset past the end", false, set(16, size), bad},
        {"negative data offset", false, set(16, -1), bad},
        {"file cut in the literals", false, [](std::vector<uint8_t> &f) { f.pop_back(); }, bad},
        {"image too large", false, set(28, 0x7fffff00), bad},
        {"negative jump-target length", true, set(32, -4), bad},
        {"jump targets past the end", true, set(32, 12), bad},
        {"instruction count beyond the code", false, set(4, 5),
         "VM_PrepareInterpreter: pc > header->codeLength"},
        // the last instruction's operand does not fit in the code: LEAVE 8 cut to 2 bytes
        {"operand cut", false, set(12, 13), "VM_PrepareInterpreter: pc > header->codeLength"},
    };
    for (const refusal_t &c : cases)
    {
        // Each case changes its own copy, so exactly one thing is wrong with the file and the
        // expected message can have no other cause.
        std::vector<uint8_t> file = c.useVer2 ? ver2 : good;
        c.change(file);
        EXPECT_EQ(Refusal(file), c.error) << c.what;
        EXPECT_EQ(VM_Current(), nullptr);
    }
    // every refusal gave its slot back
    EXPECT_EQ(Printed([] { VM_Info_f(); }), "Registered virtual machines:\n");
}

TEST_F(VmCreate, CreatesByNameFromTheFileSystem)
{
    PutModule("game", Assemble(small_module));
    // Must be read before the create. The expected text below reads the free bytes again, so
    // nothing else may allocate from the hunk in between.
    int before = Hunk_FreeBytes();
    vm_t *vm = nullptr;
    std::string text = Printed([&] { vm = VM_Create("game", VmTest_SystemCall, VMI_BYTECODE); });
    ASSERT_NE(vm, nullptr);
    EXPECT_EQ(text, "Loading vm file vm/game.kvm...\ngame loaded in " +
                        std::to_string(before - Hunk_FreeBytes()) + " bytes on the hunk\n");
    EXPECT_EQ(VM_Call(vm, 0), 0x11223344);
    EXPECT_EQ(vm->codeLength, 16);
    EXPECT_EQ(vm->instructionPointersLength, 16);

    // the same name gives the same module, untouched
    vm->dataBase[0] = 9;
    // Byte 0 is the low byte of the first word, so the 9 written above turns 0x11223344 into
    // 0x11223309. A reload would have restored the old value and printed a loading line.
    EXPECT_EQ(Printed([&] { EXPECT_EQ(VM_Create("game", VmTest_SystemCall, VMI_BYTECODE), vm); }), "");
    EXPECT_EQ(VM_Call(vm, 0), 0x11223309);

    // A missing file gives a null module and a printed line, not an error. Only a file that is
    // found but malformed is fatal.
    EXPECT_EQ(Printed([&] { EXPECT_EQ(VM_Create("nothing", VmTest_SystemCall, VMI_BYTECODE), nullptr); }),
              "Loading vm file vm/nothing.kvm...\nFailed.\n");

    // a bad file names its path
    PutModule("broken", {0x44, 0x14, 0x72, 0x12, 1, 0, 0, 0});
    // The first four bytes are an accepted magic number, so this 8-byte file gets past the magic
    // check and fails because the header is incomplete.
    EXPECT_EQ(CoreTest_ErrorText(ERR_FATAL,
                                 []
                                 {
                                     print_capture_t quiet;
                                     VM_Create("broken", VmTest_SystemCall, VMI_BYTECODE);
                                 }),
              "vm/broken.kvm has bad header");

    EXPECT_EQ(CoreTest_ErrorText(ERR_FATAL, [] { VM_Create("", VmTest_SystemCall, 1); }),
              "VM_Create: bad parms");
    EXPECT_EQ(CoreTest_ErrorText(ERR_FATAL, [] { VM_Create("game", nullptr, 1); }), "VM_Create: bad parms");
    EXPECT_EQ(CoreTest_ErrorText(ERR_FATAL, [] { VM_Call(nullptr, 0); }), "VM_Call with NULL vm");
}

TEST_F(VmCreate, ThreeSlotsAndReleaseWithTheHunk)
{
    PutModule("m", Assemble(small_module));
    Load(small_module, "one");
    Load(small_module, "two");
    Load(small_module, "three");
    EXPECT_EQ(CoreTest_ErrorText(ERR_FATAL, [&] { Load(small_module, "four"); }), "VM_Create: no free vm_t");

    // The data length is the size of the whole image, not the module's 11 bytes of data and
    // literals, which is why it shows 131072.
    EXPECT_EQ(
        Printed([] { VM_Info_f(); }),
        "Registered virtual machines:\n"
        "one : interpreted\n    code length :      16\n    table length:      16\n    data length :  131072\n"
        "two : interpreted\n    code length :      16\n    table length:      16\n    data length :  131072\n"
        "three : interpreted\n    code length :      16\n    table length:      16\n    data length :  "
        "131072\n");
    {
        print_capture_t quiet;
        // The modules live on the hunk, so clearing it must also empty the slots and reset the
        // current and last module. Otherwise they would point into freed memory.
        Hunk_Clear();
    }
    EXPECT_EQ(Printed([] { VM_Info_f(); }), "Registered virtual machines:\n");
    EXPECT_EQ(VM_Current(), nullptr);
    EXPECT_EQ(VM_Last(), nullptr);
}

TEST_F(VmCreate, NativeModeFallsBackToBytecode)
{
    PutModule("game", Assemble(small_module));
    // Needed for the symbol file message expected below. With the cvar left alone, the load in
    // CreatesByNameFromTheFileSystem prints no such line.
    Cvar_ForceSet("developer", "1");
    vm_t *vm = nullptr;
    std::string text = Printed([&] { vm = VM_Create("game", VmTest_SystemCall, VMI_NATIVE); });
    ASSERT_NE(vm, nullptr);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // It stops before the compiled size, which is not fixed, and the next check picks the text up
    // after it.
    EXPECT_EQ(text.rfind("Loading dll file game.\nFailed to load dll, looking for kvm.\n"
                         "Loading vm file vm/game.kvm...\n"
                         "VM file game compiled to ",
                         0),
              0u)
        << text;
    EXPECT_NE(text.find(" bytes of code\nCouldn't load symbol file: vm/game.map\ngame loaded in "),
              std::string::npos)
        << text;
    EXPECT_TRUE(vm->compiled);
    EXPECT_EQ(VM_Call(vm, 0), 0x11223344);
    VM_Release(vm);

    // a restricted file system does not try the library (and reads modules from paks only)
    std::vector<uint8_t> file = Assemble(small_module);
    // The string is built from an iterator range because the module contains zero bytes, and
    // building it from a plain char pointer would stop at the first one.
    ASSERT_TRUE(
        Pk3_Write(base + "/kr3gv4/pak0.pk3", {{"vm/game.kvm", std::string(file.begin(), file.end())}}));
    Cvar_ForceSet("fs_restrict", "1");
    Restart();
    text = Printed([&] { vm = VM_Create("game", VmTest_SystemCall, VMI_NATIVE); });
    // The output starts directly with the kvm line, which shows that no library load was announced
    // first.
    EXPECT_EQ(text.rfind("Loading vm file vm/game.kvm...\n", 0), 0u) << text;
    EXPECT_NE(vm, nullptr);
}

TEST_F(VmCreate, JumpTargetsOfVersion2Files)
{
    PutModule("game", Assemble(std::string(small_module) + "a:\nNOP\nb:\nNOP\n.ver2 b a b"));
    vm_t *vm = nullptr;
    std::string text = Printed([&] { vm = VM_Create("game", VmTest_SystemCall, VMI_BYTECODE); });
    ASSERT_NE(vm, nullptr);
    EXPECT_EQ(text.rfind("Loading vm file vm/game.kvm...\n...which has vmMagic VM_MAGIC_VER2\n"
                         "Loading 3 jump table targets\n",
                         0),
              0u)
        << text;
    // The module's own instructions are 0 to 3, so a is 4 and b is 5. The table keeps file order
    // and duplicates: 5, 4, 5.
    ASSERT_EQ(vm->numJumpTableTargets, 3);
    EXPECT_EQ(vm->jumpTableTargets[0], 5);
    EXPECT_EQ(vm->jumpTableTargets[1], 4);
    EXPECT_EQ(VM_Call(vm, 0), 0x11223344);
}

TEST_F(VmCreate, RestartReloadsTheDataImage)
{
    PutModule("game", Assemble(small_module));
    vm_t *vm = nullptr;
    Printed([&] { vm = VM_Create("game", VmTest_SystemCall, VMI_BYTECODE); });
    vm->dataBase[0] = 0x55;
    vm->dataBase[5000] = 1;
    // The restart returns the same pointer, so callers may keep theirs. The two bytes changed
    // above cover both halves of the reset: byte 0 is copied from the file again, and byte 5000,
    // past the data and literals, is zeroed.
    EXPECT_EQ(Printed([&] { EXPECT_EQ(VM_Restart(vm), vm); }),
              "VM_Restart()\nLoading vm file vm/game.kvm...\n");
    EXPECT_EQ(VM_Call(vm, 0), 0x11223344);
    EXPECT_EQ(vm->dataBase[5000], 0);

    // a file that needs a larger image cannot go into the old one
    PutModule("game", Assemble(std::string(".bss 300000\n") + small_module));
    // 300000 bss bytes need a 524288-byte image, but the module owns 131072. This is a drop error,
    // not a fatal one.
    EXPECT_EQ(CoreTest_ErrorText(ERR_DROP,
                                 [&]
                                 {
                                     print_capture_t quiet;
                                     VM_Restart(vm);
                                 }),
              "VM_Restart: vm/game.kvm no longer fits the memory of game");

    std::filesystem::remove(root / "base/kr3gv4/vm/game.kvm");
    // With the file already removed, this can only hand back the module still registered under the
    // name.
    Printed([&] { vm = VM_Create("game", VmTest_SystemCall, VMI_BYTECODE); });
    EXPECT_EQ(CoreTest_ErrorText(ERR_DROP,
                                 [&]
                                 {
                                     print_capture_t quiet;
                                     VM_Restart(vm);
                                 }),
              "VM_Restart failed.\n");
}

TEST_F(VmCreate, SymbolsAndProfile)
{
    PutModule("game", Assemble(small_module));
    // Each line is a segment, a hexadecimal value and a name. The segment 1 line is skipped and
    // the last line lacks its name, which leaves three symbols and the warning.
    Put("base/kr3gv4/vm/game.map", "0 0 vmMain\n1 10 someData\n0 2 inner\n0 7fff far\n0 1\n");
    Cvar_ForceSet("developer", "1");
    vm_t *vm = nullptr;
    std::string text = Printed([&] { vm = VM_Create("game", VmTest_SystemCall, VMI_BYTECODE); });
    EXPECT_NE(text.find("WARNING: incomplete line at end of file\n3 symbols parsed from vm/game.map\n"),
              std::string::npos)
        << text;
    ASSERT_EQ(vm->numSymbols, 3);
    EXPECT_STREQ(vm->symbols->name, "vmMain");
    EXPECT_EQ(vm->symbols->next->codePosition, 10);           // instruction 2 starts at byte 10
    EXPECT_EQ(vm->symbols->next->next->codePosition, 0x7fff); // not an instruction number

    // VM_Profile_f takes no module, so the call makes this one the last entered. The counts are
    // set afterwards so that they are exactly 3, 1 and 0.
    VM_Call(vm, 0);
    vm->symbols->next->profileCount = 3;
    vm->symbols->profileCount = 1;
    // Sorted by rising count, with shares of the total 1 + 3 = 4, hence 25% and 75%. Printing also
    // resets the counts.
    EXPECT_EQ(Printed([] { VM_Profile_f(); }),
              " 0%         0 far\n25%         1 vmMain\n75%         3 inner\n"
              "            4 total\n");
    EXPECT_EQ(vm->symbols->next->profileCount, 0);
    // With a total of 0 each share must print as 0% without a division by zero. Equal counts stay
    // in symbol list order.
    EXPECT_EQ(Printed([] { VM_Profile_f(); }),
              " 0%         0 vmMain\n 0%         0 inner\n 0%         0 far\n"
              "            0 total\n");

    EXPECT_EQ(VM_ParseHex("1aF"), 0x1AF);
    EXPECT_EQ(VM_ParseHex("0x10"), 0x10);
    // Characters that are not hex digits are skipped instead of ending the number. That is also
    // how the x in "0x10" is passed over.
    EXPECT_EQ(VM_ParseHex("g-7"), 7);
}

TEST_F(VmCreate, SetupRegistersCvarsAndCommands)
{
    for (const char *name : {"vm_cgame", "vm_game", "vm_ui"})
    {
        EXPECT_STREQ(Cvar_StringValue(name), "2");
        // Masked because the cvar may carry other flags as well.
        EXPECT_EQ(Cvar_FlagsOf(name) & CVAR_ARCHIVE, CVAR_ARCHIVE);
    }
    Load(small_module, "ui");
    // Goes through the command line rather than calling VM_Info_f directly, so it also proves that
    // the command was registered.
    EXPECT_EQ(
        Printed([] { Cmd_RunLine("vminfo"); }).rfind("Registered virtual machines:\nui : interpreted\n", 0),
        0u);
}

TEST_F(VmCreate, TraceLevelPrintsCallsUntilTheInterpreterResetsIt)
{
    vm_t *vm = Load(small_module);
    VM_SetTraceLevel(1);
    // The line is printed on entry, while the level is still 1. Running the bytecode then clears
    // the level, so the second call prints nothing.
    EXPECT_EQ(Printed([&] { VM_Call(vm, 5); }), "VM_Call( 5 )\n");
    EXPECT_EQ(Printed([&] { VM_Call(vm, 6); }), "");
}
