// Native modules through the platform loader: all ten arguments, the system-call entry,
// unmasked pointers, restart and release.
#include "engine/core/vm/vm.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/engine/core/vm/vm_test_env.h"

class VmNative : public VmTest
{
  protected:
    // Copies the built test module into the game directory; false when it was not built.
    bool InstallModule()
    {
        std::filesystem::path built = KR_BINARY_DIR "/modules/kagamex86_64.so";
        if (!std::filesystem::exists(built))
            return false;
        std::filesystem::copy_file(built, base + "/kr3gv4/kagamex86_64.so");
        return true;
    }
};

TEST_F(VmNative, LoadsCallsAndRestarts)
{
    if (!InstallModule())
        GTEST_SKIP() << "the native test module is not built";
    vm_t *vm = nullptr;
    {
        print_capture_t printed;
        vm = VM_Create("kagame", VmTest_SystemCall, VMI_NATIVE);
        EXPECT_EQ(printed.Text(), "Loading dll file kagame.\n");
    }
    ASSERT_NE(vm, nullptr);
    EXPECT_STREQ(vm->fqpath, "kagamex86_64.so");

    // all ten arguments arrive as full words
    intptr_t big = intptr_t(1) << 40;
    EXPECT_EQ(VM_Call(vm, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, big),
              1 + 4 + 9 + 16 + 25 + 36 + 49 + 64 + 81 + 10 * big);

    std::string text;
    vmtest_behaviour = [&](intptr_t *args) -> intptr_t
    {
        text = (const char *)VM_ResolveArg(args[2]); // a native pointer is not masked
        return args[1] * 2;
    };
    EXPECT_EQ(VM_Call(vm, 1, -21), -41);
    ASSERT_EQ(vmtest_calls.size(), 1u);
    EXPECT_EQ(vmtest_calls[0][0], 3);
    EXPECT_EQ(text, "from the module");

    {
        print_capture_t printed;
        VM_Info_f();
        EXPECT_EQ(printed.Text(), "Registered virtual machines:\nkagame : native\n");
    }
    print_capture_t quiet;
    vm_t *again = VM_Restart(vm);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(VM_Call(again, 0, 1), 1);
    VM_Release(again);
    EXPECT_EQ(VM_Current(), nullptr);
}
