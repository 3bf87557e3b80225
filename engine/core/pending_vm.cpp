// Empty stand-ins for the virtual machine layer (see pending_vm.h).
#include "engine/core/pending_vm.h"

void VM_ReleaseAll() {}
void VM_Setup() {}
