// Symbol files "vm/<name>.map": code symbols for profiling and debugging.
#include "engine/core/vm/vm_local.h"

#include <cstring>

#include "engine/core/cvar.h"
#include "engine/core/fs.h"
#include "engine/core/hunk.h"
#include "engine/core/print.h"
#include "engine/shared/k_string.h"
#include "engine/shared/script_text.h"

// Turns a text symbol map into a linked list on the VM, kept in file order. VM_LoadSymbols reads
// token triples of segment, value and name, converts the numbers with VM_ParseHex and lets
// VM_AddSymbol append each entry. The VM's instructionPointers must be filled before loading, or
// the symbols keep their raw instruction numbers.
int VM_ParseHex(const char *text)
{
    uint32_t value = 0;
    // Characters that are not hex digits are skipped and do not end the number: "0x1F" runs 0, 0,
    // 1, 31.
    for (; *text; text++)
    {
        int c = *text;
        if (c >= '0' && c <= '9')
            value = value * 16 + (uint32_t)(c - '0');
        else if (c >= 'a' && c <= 'f')
            value = value * 16 + (uint32_t)(10 + c - 'a');
        else if (c >= 'A' && c <= 'F')
            value = value * 16 + (uint32_t)(10 + c - 'A');
    }
    return (int)value;
}

// Appends one code symbol; an instruction number becomes that instruction's position.
static vm_symbol_t **VM_AddSymbol(vm_t *vm, vm_symbol_t **tail, int value, const char *name)
{
    size_t length = strlen(name) + 1;
    vm_symbol_t *symbol = (vm_symbol_t *)Hunk_Alloc((int)(sizeof(vm_symbol_t) + length), HUNK_PREF_HIGH);
    // The name sits directly behind the struct, in the same hunk block.
    char *copy = (char *)(symbol + 1);
    memcpy(copy, name, length);
    symbol->name = copy;
    symbol->codePosition = value;
    // A value outside the instruction range stays as read, so the table is never indexed out of
    // bounds.
    if (value >= 0 && value < vm->instructionCount && vm->instructionPointers)
        symbol->codePosition = vm->instructionPointers[value];
    *tail = symbol;
    vm->numSymbols++;
    // Handing back the address of the new next field lets the following append link in without
    // walking the list.
    return &symbol->next;
}

void VM_LoadSymbols(vm_t *vm)
{
    if (!Cvar_IntValue("developer"))
        return;
    char base[MAX_VM_NAME], path[MAX_VM_NAME];
    Com_DropExtension(vm->name, base, sizeof(base));
    Com_sprintf(path, sizeof(path), "vm/%s.map", base);
    void *file = nullptr;
    FS_ReadFile(path, &file);
    if (!file)
    {
        Com_PrintMessage("Couldn't load symbol file: %s\n", path);
        return;
    }

    vm->numSymbols = 0;
    vm->symbols = nullptr;
    vm_symbol_t **tail = &vm->symbols;
    const char *cursor = (const char *)file;
    for (;;)
    {
        const char *token = Com_ReadToken(&cursor, true);
        if (!token[0])
            break;
        int segment = VM_ParseHex(token);
        // The value and name must still be consumed, or the next pass would take the value for a
        // segment.
        if (segment)
        {
            Com_ReadToken(&cursor, true);
            Com_ReadToken(&cursor, true);
            continue; // only code symbols are kept
        }
        token = Com_ReadToken(&cursor, true);
        if (!token[0])
        {
            Com_PrintMessage("WARNING: incomplete line at end of file\n");
            break;
        }
        int value = VM_ParseHex(token);
        token = Com_ReadToken(&cursor, true);
        if (!token[0])
        {
            Com_PrintMessage("WARNING: incomplete line at end of file\n");
            break;
        }
        tail = VM_AddSymbol(vm, tail, value, token);
    }
    Com_PrintMessage("%i symbols parsed from %s\n", vm->numSymbols, path);
    FS_FreeFile(file);
}
