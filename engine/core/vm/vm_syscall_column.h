// System-call arguments checked against the current module and resolved as a dispatcher's
// column declares them (engine/shared/syscall_table.h). caller names the dispatcher in the
// errors ("%s system call: ...", "%s module passed a record ..."); null names the current
// module, as the library calls the three modules share always have.
#pragma once
#include <cstdint>

#include "engine/shared/syscall_table.h"

// Every argument the column declares, checked in its order: the first bad one is a drop error.
syscall_args_t VM_ResolveSyscallArgs(const syscall_column_t &column, const intptr_t *words,
                                     const char *caller);

// Single checks, for the handlers that must make one of their own before an argument's:
// a word-aligned record of length bytes, count records of size bytes (a negative count, or
// one whose bytes pass INT32_MAX, refused), and a buffer of size bytes (a negative size
// refused). A 0 pointer is refused, as is a range outside the image.
void *VM_SyscallRecord(intptr_t value, intptr_t length, const char *caller);
void *VM_SyscallRecords(intptr_t value, intptr_t count, intptr_t size, const char *caller);
char *VM_SyscallBuffer(intptr_t value, intptr_t size, const char *caller);
// A resolved pointer that must be word-aligned, as the engine reads a record's fields as words.
void *VM_AlignedRecord(void *pointer, const char *caller);
