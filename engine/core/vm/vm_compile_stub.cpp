// Stand-in for the bytecode compiler until its issue replaces this file (see vm_compile.h):
// nothing is compiled, so every module runs in the interpreter.
#include "engine/core/vm/vm_compile.h"

void VM_CompileX86(vm_t *, const bytecode_header_t *, const uint8_t *) {}
intptr_t VM_CallCompiled(vm_t *, const intptr_t *)
{
    return 0;
}
