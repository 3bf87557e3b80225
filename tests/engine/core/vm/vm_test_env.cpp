// Test support for the VM tests.
#include "tests/engine/core/vm/vm_test_env.h"

#include "engine/core/cvar.h"
#include "engine/core/hunk.h"
#include "engine/core/zone.h"

std::vector<std::vector<intptr_t>> vmtest_calls;
std::function<intptr_t(intptr_t *args)> vmtest_behaviour;

intptr_t VmTest_SystemCall(intptr_t *args)
{
    // Copies nine words, args[0] to args[8], so args must hold at least that many. Recording comes
    // before the behaviour runs, so a call whose behaviour raises an error is still listed.
    vmtest_calls.emplace_back(args, args + 9);
    return vmtest_behaviour ? vmtest_behaviour(args) : 0;
}

void VmTest::SetUp()
{
    FsTest::SetUp();
    print_capture_t quiet;
    Cvar_Get("dedicated", "1", 0);
    Cvar_Get("com_hunkMegs", "128", 0);
    // The hunk outlives a single test: the first SetUp in the process creates it, later ones only
    // empty it.
    if (!Hunk_IsSetUp())
        Hunk_Setup();
    else
        Hunk_Clear();
    VM_Setup();
    VM_SetInstructionBudget(0);
    vmtest_calls.clear();
    vmtest_behaviour = nullptr;
    quiet.Text();
    Start();
}

void VmTest::TearDown()
{
    {
        print_capture_t quiet;
        VM_ReleaseAll();
        Hunk_Clear();
    }
    VM_SetInstructionBudget(0);
    // Tests install lambdas that capture their locals by reference, so none may stay callable
    // after its test.
    vmtest_behaviour = nullptr;
    FsTest::TearDown();
}

std::vector<uint8_t> VmTest::Assemble(const std::string &source)
{
    kvm_program_t program = KvmAsm_Assemble(source);
    // A non-fatal check, since gtest's ASSERT macros need a void function; the caller still
    // receives program.file after a failure.
    EXPECT_EQ(program.error, "");
    return program.file;
}

vm_t *VmTest::Load(const std::string &source, const char *name)
{
    std::vector<uint8_t> file = Assemble(source);
    print_capture_t quiet;
    return VM_CreateFromBuffer(name, VmTest_SystemCall, VMI_BYTECODE, file.data(), (int)file.size());
}

void VmTest::PutModule(const std::string &name, const std::vector<uint8_t> &file)
{
    // The iterator range keeps zero bytes in the image, where a C string would stop at the first.
    Put("base/kr3gv4/vm/" + name + ".kvm", std::string(file.begin(), file.end()));
}

std::string VmTest::DropText(vm_t *vm, int callNumber, intptr_t a0)
{
    print_capture_t quiet;
    return CoreTest_ErrorText(ERR_DROP, [&] { VM_Call(vm, callNumber, a0); });
}
