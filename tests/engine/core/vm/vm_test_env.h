// Test support for the VM tests: hunk and file system up, assembled modules, a recording
// system-call handler.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/core/vm/vm.h"
#include "tests/engine/support/fs_fixture.h"
#include "tests/engine/support/kvm_asm.h"

// Every system call the handler received: number and the first eight arguments.
extern std::vector<std::vector<intptr_t>> vmtest_calls;
// What the handler does; by default it returns 0.
extern std::function<intptr_t(intptr_t *args)> vmtest_behaviour;
intptr_t VmTest_SystemCall(intptr_t *args);

class VmTest : public FsTest
{
  protected:
    // Cvars, zones, a 128 MB hunk (once), the VM layer and the file system over a scratch
    // install.
    void SetUp() override;
    void TearDown() override;

    // Assembles source (the test fails on an assembly error).
    std::vector<uint8_t> Assemble(const std::string &source);
    // Creates module "test" (or name) from source; prints swallowed.
    vm_t *Load(const std::string &source, const char *name = "test");
    // Writes an assembled module to base/kr3gv4/vm/<name>.kvm.
    void PutModule(const std::string &name, const std::vector<uint8_t> &file);
    // VM_Call with the text of the drop error it raised ("" when none).
    std::string DropText(vm_t *vm, int callNumber = 0, intptr_t a0 = 0);
};
