// Appending machine code to the bytecode compiler's output: hex templates and immediates.
#include "engine/core/vm/vm_compile_local.h"

#include "engine/core/error.h"

// Every emit function appends here, and length doubles as the current output offset, which jumps
// are computed from.
vm_emitter_t vm_emitter;

void VM_EmitByte(int value)
{
    if (vm_emitter.out)
        vm_emitter.out[vm_emitter.length] = (uint8_t)value;
    // Advances even when out is null, so a measuring pass yields the same offsets as a writing
    // one.
    vm_emitter.length++;
}

void VM_EmitWord(int32_t value)
{
    // Lowest byte first: -2 becomes FE FF FF FF.
    for (int i = 0; i < 4; i++)
        VM_EmitByte((int)(((uint32_t)value >> (8 * i)) & 0xFF));
}

static int VM_HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    Com_RaiseError(ERR_DROP, "Hex: bad char '%c'", c);
}

void VM_EmitHex(const char *text)
{
    while (*text)
    {
        if (*text == ' ')
        {
            text++;
            continue;
        }
        int high = VM_HexDigit(text[0]);
        // A lone last digit pairs with the terminator, which is rejected before text can step past
        // it.
        int low = VM_HexDigit(text[1]);
        VM_EmitByte(high * 16 + low);
        text += 2;
    }
}

void VM_EmitJump(const char *opcode, int32_t target)
{
    VM_EmitHex(opcode);
    // The displacement counts from the end of its own four bytes: with length 11 after the opcode,
    // target 50 gives 50 - 15 = 35.
    VM_EmitWord(target - (vm_emitter.length + 4));
}
