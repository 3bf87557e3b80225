// The library system calls the game, cgame and ui modules share: memory, bounded string copy
// and mathematics done for the module. Each module's table names these handlers under its own
// numbers (100-106 are the same in all three, floor and ceiling are not).
#pragma once
#include <cstdint>

// Each takes the call's words (args[1] on); pointers are checked against the current module.
intptr_t VM_LibMemset(intptr_t *args);
intptr_t VM_LibMemcpy(intptr_t *args);  // the ranges may overlap
intptr_t VM_LibStrncpy(intptr_t *args); // returns the destination
intptr_t VM_LibSin(intptr_t *args);
intptr_t VM_LibCos(intptr_t *args);
intptr_t VM_LibAtan2(intptr_t *args);
intptr_t VM_LibSqrt(intptr_t *args);
intptr_t VM_LibFloor(intptr_t *args);
intptr_t VM_LibCeil(intptr_t *args);
intptr_t VM_LibAcos(intptr_t *args); // clamped to [-1, 1] first
