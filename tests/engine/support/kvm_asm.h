// Test support: a small assembler from text to kvm bytecode files.
//
// One statement per line; ';' starts a comment.
//   name:                a code label: the number of the next instruction
//   MNEMONIC [operand]   an instruction (OP_ prefix optional, any case)
//   .data name w w ...   32-bit words in the data section; name = their image offset
//   .lit name "text" b.. bytes in the literal section (a string gets its NUL); name as above
//   .bss n               n zero bytes after the literals
//   .ver2 label ...      writes VM_MAGIC_VER2 with these jump targets
// Operands: integers (decimal, 0x hex, negative), floats with a trailing 'f' (their bits),
// "sys:N" (the call target of system call N), or a code or data label.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct kvm_program_t
{
    std::vector<uint8_t> file; // the whole kvm file
    std::string error;         // empty when the source assembled
    int instructionCount = 0;
    int codeLength = 0;
    std::map<std::string, int> labels; // code labels: instruction numbers; data labels: offsets
};

kvm_program_t KvmAsm_Assemble(const std::string &source);

// Overwrites the 32-bit little-endian header field at byte offset (see vm_call.h).
void KvmAsm_SetField(std::vector<uint8_t> &file, int offset, int32_t value);
int32_t KvmAsm_Field(const std::vector<uint8_t> &file, int offset);
