// System-call argument columns resolved against a bytecode image and a native module: each
// kind's checks and errors, the order of the checks, and native pointers taken as they are.
#include "engine/core/vm/vm_syscall_column.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "tests/engine/core/cvar_test_env.h"
#include "tests/engine/core/vm/vm_test_env.h"

namespace
{

constexpr intptr_t NONE = -1; // nothing resolved

class SyscallColumnTest : public VmTest
{
  protected:
    void SetUp() override
    {
        VmTest::SetUp();
        vm = Load("FRAME 8\nPUSHC 0\nLEAVE 8\n");
        ASSERT_NE(vm, nullptr);
        VM_Call(vm, 0); // the module called last stays current for the translations
        end = vm->dataMask + 1;
        strcpy((char *)vm->dataBase + 0x100, "text");
        memset(vm->dataBase + end - 8, 'x', 8); // a string that never ends
    }
    // The error of resolving the column over the words ("" when none), with what argument 1
    // resolved to as an offset in the image.
    std::string Resolve(const syscall_column_t &column, intptr_t a1, intptr_t a2, const char *caller,
                        intptr_t *offset = nullptr)
    {
        intptr_t words[MAX_VMSYSCALL_ARGS] = {7, a1, a2};
        return CoreTest_ErrorText(ERR_DROP,
                                  [&]
                                  {
                                      syscall_args_t args = VM_ResolveSyscallArgs(column, words, caller);
                                      const void *at =
                                          args.text[1] ? (const void *)args.text[1] : args.pointer[1];
                                      if (offset)
                                          *offset = at ? (const uint8_t *)at - vm->dataBase : NONE;
                                  });
    }
    vm_t *vm = nullptr;
    intptr_t end = 0;
};

// Argument 1 of each kind, argument 2 its length or count where it has one.
TEST_F(SyscallColumnTest, EachKindChecksItsArgument)
{
    struct kind_case_t
    {
        const char *what;
        syscall_arg_t arg;
        intptr_t value, length;
        const char *error; // a part of the drop error, "" for none
        intptr_t offset;   // where the argument resolved to
    };
    const kind_case_t cases[] = {
        {"a number", ARG_INT, 0x100, 0, "", NONE},
        {"a string", ARG_STRING, 0x100, 0, "", 0x100},
        {"a null string", ARG_STRING, 0, 0, "Door system call: required string is null", NONE},
        {"an endless string", ARG_STRING, end - 8, 0, "does not end inside its image", NONE},
        {"no optional string", ARG_OPT_STRING, 0, 0, "", NONE},
        {"an optional string", ARG_OPT_STRING, 0x100, 0, "", 0x100},
        {"a range anywhere", ARG_Range(8), 0x101, 0, "", 0x101},
        {"a null range", ARG_Range(8), 0, 0, "Door system call: required pointer is null", NONE},
        {"a range past the end", ARG_Range(8), end - 4, 0, "outside its image", NONE},
        {"a record", ARG_VECTOR, end - 12, 0, "", end - 12},
        {"a record off word boundaries", ARG_VECTOR, 0x102, 0, "Door module passed a record at", NONE},
        {"a record past the end", ARG_VECTOR, end - 8, 0, "outside its image", NONE},
        {"no optional record", ARG_OPT_VECTOR, 0, 0, "", NONE},
        {"an optional record off word boundaries", ARG_OPT_VECTOR, 0x101, 0, "not word-aligned", NONE},
        {"a buffer anywhere", ARG_Buffer(2), 0x101, 8, "", 0x101},
        {"a buffer past the end", ARG_Buffer(2), end - 4, 8, "outside its image", NONE},
        {"a negative buffer size", ARG_Buffer(2), 0x100, -1, "Door system call: negative buffer size -1",
         NONE},
        {"a null buffer of no bytes", ARG_Buffer(2), 0, 0, "required pointer is null", NONE},
        {"records", ARG_Records(2, 8), end - 16, 2, "", end - 16},
        {"records past the end", ARG_Records(2, 8), end - 16, 3, "outside its image", NONE},
        {"a negative record count", ARG_Records(2, 8), 0x100, -1, "Door system call: bad record count -1",
         NONE},
        {"records past 2 GB", ARG_Records(2, 8), 0x100, INT32_MAX / 8 + 1, "bad record count", NONE},
        {"a count read as an int", ARG_Records(2, 8), end - 16, (intptr_t{1} << 32) + 2, "", end - 16},
        {"records off word boundaries", ARG_Records(2, 8), 0x102, 1, "not word-aligned", NONE},
        {"a negative count as none", ARG_RecordsOrNone(2, 8), end, -5, "", end & vm->dataMask},
        {"records or none past the end", ARG_RecordsOrNone(2, 8), end - 16, 3, "outside its image", NONE},
    };
    for (const kind_case_t &c : cases)
    {
        intptr_t offset = NONE;
        std::string error = Resolve({c.arg, ARG_INT}, c.value, c.length, "Door", &offset);
        if (*c.error)
            EXPECT_NE(error.find(c.error), std::string::npos) << c.what << ": " << error;
        else
        {
            EXPECT_EQ(error, "") << c.what;
            EXPECT_EQ(offset, c.offset) << c.what;
        }
    }
    // Without a caller the errors name the module.
    EXPECT_EQ(Resolve({ARG_STRING}, 0, 0, nullptr), "test system call: required string is null");
}

// The arguments a column checks first are checked before the others; the rest in order.
TEST_F(SyscallColumnTest, CheckedFirstArgumentsGoFirst)
{
    EXPECT_EQ(Resolve({ARG_STRING, ARG_VECTOR}, 0, 0x41, "Door"),
              "Door system call: required string is null");
    EXPECT_NE(Resolve({ARG_STRING, ARG_First(ARG_VECTOR)}, 0, 0x41, "Door").find("not word-aligned"),
              std::string::npos);
    intptr_t offset = NONE;
    EXPECT_EQ(Resolve({ARG_STRING, ARG_First(ARG_VECTOR)}, 0x100, 0x40, "Door", &offset), "");
    EXPECT_EQ(offset, 0x100);
}

// A native module's pointers are its own: no image to lie in, but 0 and word alignment are
// still checked.
TEST_F(SyscallColumnTest, NativePointersAreTakenAsTheyAre)
{
    std::filesystem::path built = KR_BINARY_DIR "/modules/kagamex86_64.so";
    if (!std::filesystem::exists(built))
        GTEST_SKIP() << "the native test module is not built";
    std::filesystem::copy_file(built, base + "/kr3gv4/kagamex86_64.so");
    vm_t *native;
    {
        print_capture_t quiet;
        native = VM_Create("kagame", VmTest_SystemCall, VMI_NATIVE);
    }
    ASSERT_NE(native, nullptr);
    alignas(4) static char block[16];
    std::string text, aligned, nullString;
    void *buffer = nullptr;
    vmtest_behaviour = [&](intptr_t *args) -> intptr_t
    {
        intptr_t words[MAX_VMSYSCALL_ARGS] = {3, args[2], (intptr_t)block, intptr_t{1} << 40};
        syscall_args_t resolved = VM_ResolveSyscallArgs({ARG_STRING, ARG_Buffer(3), ARG_INT}, words, nullptr);
        text = resolved.Text(1);
        buffer = resolved.Buffer(2);
        words[1] = (intptr_t)(block + 1);
        aligned = CoreTest_ErrorText(ERR_DROP, [&] { VM_ResolveSyscallArgs({ARG_VECTOR}, words, nullptr); });
        words[1] = 0;
        nullString =
            CoreTest_ErrorText(ERR_DROP, [&] { VM_ResolveSyscallArgs({ARG_STRING}, words, nullptr); });
        return 0;
    };
    VM_Call(native, 1, 0);
    EXPECT_EQ(text, "from the module");
    EXPECT_EQ(buffer, block); // a terabyte: nothing to check it against
    EXPECT_NE(aligned.find("kagame module passed a record at"), std::string::npos) << aligned;
    EXPECT_EQ(nullString, "kagame system call: required string is null");
    VM_Release(native);
}

} // namespace
