// The "vminfo" and "vmprofile" commands.
#include "engine/core/vm/vm_local.h"

#include <algorithm>

#include "engine/core/print.h"
#include "engine/core/zone.h"

void VM_Info_f()
{
    Com_PrintMessage("Registered virtual machines:\n");
    for (const vm_t &vm : vm_slots)
    {
        if (!vm.name[0])
            break;
        Com_PrintMessage("%s : ", vm.name);
        // Native modules have no bytecode sizes to show.
        if (vm.dllHandle)
        {
            Com_PrintMessage("native\n");
            continue;
        }
        Com_PrintMessage(vm.compiled ? "compiled on load\n" : "interpreted\n");
        // Bytes of the file's code section when interpreted, of machine code when compiled. The
        // table length below is four times the instruction count: 100 instructions show as 400.
        Com_PrintMessage("    code length : %7i\n", vm.codeLength);
        Com_PrintMessage("    table length: %7i\n", vm.instructionPointersLength);
        Com_PrintMessage("    data length : %7i\n", VM_ImageSize(&vm));
    }
}

// Counts of the last VM's symbols, smallest first, as shares of their total; the counts
// start again from 0. A total of 0 shows every share as 0%.
void VM_Profile_f()
{
    // VM_Call leaves vm_last set after it returns, so there is a module to report while none runs.
    vm_t *vm = vm_last;
    if (!vm || !vm->numSymbols)
        return;
    vm_symbol_t **sorted =
        (vm_symbol_t **)Z_TagMalloc(vm->numSymbols * (int)sizeof(vm_symbol_t *), TAG_GENERAL);
    double total = 0;
    int count = 0;
    // The bound on count keeps the writes inside the array even if the list is longer than
    // numSymbols.
    for (vm_symbol_t *symbol = vm->symbols; symbol && count < vm->numSymbols; symbol = symbol->next)
    {
        sorted[count++] = symbol;
        total += symbol->profileCount;
    }
    // Only the pointers move, the symbol list keeps its order; symbols with equal counts stay in
    // list order.
    std::stable_sort(sorted, sorted + count,
                     [](const vm_symbol_t *a, const vm_symbol_t *b)
                     { return a->profileCount < b->profileCount; });
    for (int i = 0; i < count; i++)
    {
        // The cast truncates, so the shares may add up to less than 100: counts of 1 and 2 show as
        // 33% and 66%.
        int percent = total > 0 ? (int)(100.0 * sorted[i]->profileCount / total) : 0;
        Com_PrintMessage("%2i%% %9i %s\n", percent, sorted[i]->profileCount, sorted[i]->name);
        sorted[i]->profileCount = 0;
    }
    Com_PrintMessage("    %9.0f total\n", total);
    Z_Free(sorted);
}
