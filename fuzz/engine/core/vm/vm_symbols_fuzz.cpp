// Fuzz harness: a module's symbol file "vm/<name>.map" as the loader reads it with developer
// on, then walked as the profile command walks it.
#include <cstdint>
#include <cstring>

#include "engine/core/error.h"
#include "engine/core/vm/vm.h"
#include "engine/core/vm/vm_local.h"
#include "fuzz/engine/fuzz_core.h"
#include "fuzz/fuzz_accept.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static intptr_t positions[64];
    static bool ready = []
    {
        Fuzz_BringUpFiles();
        Cvar_Get("dedicated", "1", 0);
        Cvar_Get("com_hunkMegs", "128", 0);
        Hunk_Setup();
        Cvar_Get("developer", "1", 0);
        for (int i = 0; i < 64; i++)
            positions[i] = i * 8;
        return true;
    }();
    (void)ready;

    if (!FS_WriteFile("vm/fuzz.map", data, (int)size))
        return 0;
    vm_t vm;
    memset(&vm, 0, sizeof(vm));
    strcpy(vm.name, "fuzz");
    vm.instructionCount = 64;
    vm.instructionPointers = positions;
    Hunk_RecordMarks();
    VM_LoadSymbols(&vm);
    int count = 0;
    for (vm_symbol_t *symbol = vm.symbols; symbol; symbol = symbol->next)
    {
        if (!symbol->name || ++count > vm.numSymbols)
            __builtin_trap(); // the list holds what the count says, no more
        (void)strlen(symbol->name);
    }
    if (count != vm.numSymbols)
        __builtin_trap();
    Fuzz_Accepted(count > 0);
    Hunk_RewindToMarks();
    return 0;
}
