// Fuzz harness: ui system calls with arguments from the bytes (pointers, sizes, key numbers,
// indexes) on a small bytecode image; whatever the words, the engine touches nothing outside
// the image (the sanitizers watch) and refusals end as drop errors.
#include <cstdint>
#include <cstring>
#include <vector>

#include "common/byte_order.h"
#include "engine/client/cl_ui.h"
#include "engine/client/client_local.h"
#include "engine/core/common.h"
#include "engine/core/error.h"
#include "engine/core/vm/vm.h"
#include "fuzz/engine/fuzz_core.h"
#include "fuzz/engine/fuzz_module.h"
#include "fuzz/fuzz_accept.h"

// The calls that need no renderer, file system or command buffer behind them.
static const int fuzz_uiCalls[] = {
    UI_PRINT,
    UI_MILLISECONDS,
    UI_CVAR_SET,
    UI_CVAR_VARIABLEVALUE,
    UI_CVAR_VARIABLESTRINGBUFFER,
    UI_CVAR_SETVALUE,
    UI_CVAR_RESET,
    UI_CVAR_CREATE,
    UI_CVAR_INFOSTRINGBUFFER,
    UI_ARGC,
    UI_ARGV,
    UI_KEY_KEYNUMTOSTRINGBUF,
    UI_KEY_GETBINDINGBUF,
    UI_KEY_SETBINDING,
    UI_KEY_ISDOWN,
    UI_KEY_GETOVERSTRIKEMODE,
    UI_KEY_SETOVERSTRIKEMODE,
    UI_KEY_GETCATCHER,
    UI_GETGLCONFIG,
    UI_GETCLIENTSTATE,
    UI_GETCONFIGSTRING,
    UI_LAN_GETPINGQUEUECOUNT,
    UI_LAN_CLEARPING,
    UI_LAN_GETPING,
    UI_LAN_GETPINGINFO,
    UI_CVAR_REGISTER,
    UI_CVAR_UPDATE,
    UI_LAN_GETSERVERCOUNT,
    UI_LAN_GETSERVERADDRESSSTRING,
    UI_LAN_GETSERVERINFO,
    UI_LAN_MARKSERVERVISIBLE,
    UI_LAN_RESETPINGS,
    UI_LAN_ADDSERVER,
    UI_LAN_REMOVESERVER,
    UI_LAN_GETSERVERPING,
    UI_LAN_SERVERISVISIBLE,
    UI_LAN_COMPARESERVERS,
    UI_MEMSET,
    UI_MEMCPY,
    UI_STRNCPY,
    UI_SQRT,
    UI_ATAN2,
    88,
};

static vm_t *fuzz_vm;

static void Fuzz_BringUpModule()
{
    Fuzz_BringUpHunk();
    VM_Setup();
    fuzz_vm = Fuzz_ReturningModule("ui", CL_UiTrapDispatch);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool ready = (Fuzz_BringUpModule(), true);
    (void)ready;
    if (size < 1)
        return 0;
    intptr_t args[MAX_VMSYSCALL_ARGS] = {};
    args[0] = fuzz_uiCalls[data[0] % (sizeof(fuzz_uiCalls) / sizeof(fuzz_uiCalls[0]))];
    // Argument words: small values are common (indexes, sizes, offsets near the image end).
    for (size_t i = 1, at = 1; i < MAX_VMSYSCALL_ARGS && at + 4 <= size; i++, at += 4)
        args[i] = (int32_t)LE_Read32(data + at);
    // Strings the calls read end inside the image.
    fuzz_vm->dataBase[fuzz_vm->dataMask] = 0;
    try
    {
        CL_UiTrapDispatch(args);
        Fuzz_Accepted(true);
    }
    catch (const com_unwind_t &)
    {
        Com_ResetErrorState();
    }
    return 0;
}
