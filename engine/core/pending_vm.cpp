// Empty stand-ins for the bytecode compiler (see pending_vm.h).
#include "engine/core/pending_vm.h"

void VM_CompileX86(vm_t *, const bytecode_header_t *, const uint8_t *) {}
int32_t VM_CallCompiled(vm_t *, const int32_t *) { return 0; }
