// A bytecode module that only returns (FRAME 8, PUSHC 0, LEAVE 8), made current, so system
// call harnesses have an image for the calls' pointer arguments; shared by the ui and cgame
// harnesses. Needs the hunk and the VM set up.
#pragma once
#include <cstdint>
#include <vector>

#include "common/byte_order.h"
#include "engine/core/vm/vm.h"

inline vm_t *Fuzz_ReturningModule(const char *name, intptr_t (*dispatch)(intptr_t *))
{
    std::vector<uint8_t> code = {OP_FRAME, 8, 0, 0, 0, OP_PUSHC, 0, 0, 0, 0, OP_LEAVE, 8, 0, 0, 0};
    std::vector<uint8_t> file(VM_HEADER_SIZE);
    const int32_t header[8] = {
        VM_MAGIC, 3,   VM_HEADER_SIZE, (int32_t)code.size(), VM_HEADER_SIZE + (int32_t)code.size(), 64,
        0,        4096};
    for (int i = 0; i < 8; i++)
        LE_Write32(&file[4 * i], (uint32_t)header[i]);
    file.insert(file.end(), code.begin(), code.end());
    file.resize(file.size() + 64, 0);
    vm_t *vm = VM_CreateFromBuffer(name, dispatch, VMI_BYTECODE, file.data(), (int)file.size());
    if (!vm)
        __builtin_trap();
    VM_Call(vm, 0); // the module called last stays current for the translations
    return vm;
}
