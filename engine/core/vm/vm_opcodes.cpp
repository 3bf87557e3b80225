// Operand sizes and operand-stack use of every bytecode instruction.
#include "engine/core/vm/vm_local.h"

const vm_op_info_t vm_opInfo[OP_MAX + 1] = {
    {0, 0, 0}, // OP_INVALID
    {0, 0, 0}, // OP_NOP
    {0, 0, 0}, // OP_DEBUGBREAK
    {4, 0, 0}, // OP_FRAME
    {4, 0, 0}, // OP_LEAVE
    {0, 1, 1}, // OP_CALL: the target, replaced by a system call's result
    {0, 0, 1}, // OP_RESERVE
    {0, 1, 0}, // OP_DROP
    {4, 0, 1}, // OP_PUSHC
    {4, 0, 1}, // OP_LOCALADDR
    {0, 1, 0}, // OP_GOTO
    {4, 2, 0}, // OP_IFEQ
    {4, 2, 0}, // OP_IFNE
    {4, 2, 0}, // OP_IFLT
    {4, 2, 0}, // OP_IFLE
    {4, 2, 0}, // OP_IFGT
    {4, 2, 0}, // OP_IFGE
    {4, 2, 0}, // OP_IFLTU
    {4, 2, 0}, // OP_IFLEU
    {4, 2, 0}, // OP_IFGTU
    {4, 2, 0}, // OP_IFGEU
    {4, 2, 0}, // OP_IFEQF
    {4, 2, 0}, // OP_IFNEF
    {4, 2, 0}, // OP_IFLTF
    {4, 2, 0}, // OP_IFLEF
    {4, 2, 0}, // OP_IFGTF
    {4, 2, 0}, // OP_IFGEF
    {0, 1, 1}, // OP_READ8
    {0, 1, 1}, // OP_READ16
    {0, 1, 1}, // OP_READ32
    {0, 2, 0}, // OP_WRITE8
    {0, 2, 0}, // OP_WRITE16
    {0, 2, 0}, // OP_WRITE32
    {1, 1, 0}, // OP_PARAM
    {4, 2, 0}, // OP_BLOCK_COPY
    {0, 1, 1}, // OP_EXT8
    {0, 1, 1}, // OP_EXT16
    {0, 1, 1}, // OP_INEG
    {0, 2, 1}, // OP_IADD
    {0, 2, 1}, // OP_ISUB
    {0, 2, 1}, // OP_IDIV
    {0, 2, 1}, // OP_UDIV
    {0, 2, 1}, // OP_IREM
    {0, 2, 1}, // OP_UREM
    {0, 2, 1}, // OP_IMUL
    {0, 2, 1}, // OP_UMUL
    {0, 2, 1}, // OP_AND
    {0, 2, 1}, // OP_OR
    {0, 2, 1}, // OP_XOR
    {0, 1, 1}, // OP_NOT
    {0, 2, 1}, // OP_SHL
    {0, 2, 1}, // OP_SAR
    {0, 2, 1}, // OP_SHR
    {0, 1, 1}, // OP_FNEG
    {0, 2, 1}, // OP_FADD
    {0, 2, 1}, // OP_FSUB
    {0, 2, 1}, // OP_FDIV
    {0, 2, 1}, // OP_FMUL
    {0, 1, 1}, // OP_ITOF
    {0, 1, 1}, // OP_FTOI
    {0, 0, 0}, // VM_OP_CODE_END
};
