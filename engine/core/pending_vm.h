// Stand-ins for the virtual machine layer until it exists.
#pragma once

// Releases every VM slot (hunk clear).
void VM_ReleaseAll();
// Registers the VM cvars and commands and clears the slots.
void VM_Setup();
