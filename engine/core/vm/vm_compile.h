// Bytecode compiler to x86-64 machine code; the VM layer itself is vm.h.
#pragma once
#include <cstdint>

#include "engine/core/vm/vm.h"

// Translates the code to machine code in executable pages (freed by the VM's release
// routine) and fills the instruction table with native addresses. Drop error for code it
// refuses: opcode 1 or one above the last, a branch target that is not an instruction.
void VM_CompileX86(vm_t *vm, const bytecode_header_t *header, const uint8_t *code);
// Runs compiled code: args[0] is the call number, args[1..9] the arguments. The words are
// intptr_t like every module call; compiled code sees their low 32 bits.
intptr_t VM_CallCompiled(vm_t *vm, const intptr_t *args);
