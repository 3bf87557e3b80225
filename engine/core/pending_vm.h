// Stand-ins for the bytecode compiler until it exists; the VM layer itself is vm.h.
#pragma once
#include <cstdint>

#include "engine/core/vm.h"

// Translates the code to machine code; leaves vm->codeBase null when it did not (the
// caller then prepares the interpreter).
void VM_CompileX86(vm_t *vm, const bytecode_header_t *header, const uint8_t *code);
// Runs compiled code: args[0] is the call number, args[1..9] the arguments.
int32_t VM_CallCompiled(vm_t *vm, const int32_t *args);
