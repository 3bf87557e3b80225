// Fuzz harness: game system calls with random numbers and arguments, made from inside a
// small bytecode module whose image the arguments point into, on a running server.
#include <cstdint>
#include <cstring>

#include "engine/core/vm/vm.h"
#include "engine/server/server_local.h"
#include "fuzz/engine/server/fuzz_server.h"
#include "fuzz/fuzz_accept.h"

static const uint8_t *fuzz_input;
static size_t fuzz_inputSize;

// Numbers left out: the console command (it could quit the process) and the file calls
// (they would fill the disk); every other number comes from the input.
static bool FuzzSyscalls_Allowed(intptr_t number)
{
    switch (number)
    {
    case G_SEND_CONSOLE_COMMAND:
    case G_FS_FOPEN_FILE:
    case G_FS_READ:
    case G_FS_WRITE:
    case G_FS_FCLOSE_FILE:
    case G_FS_GETFILELIST:
    case G_FS_SEEK:
        return false;
    default:
        return true;
    }
}

// Unbinds the bot library for one call, whatever way the call ends.
struct fuzz_unbound_library_t
{
    botlib_interface_t *bound = botlib_export;
    fuzz_unbound_library_t()
    {
        botlib_export = nullptr;
    }
    ~fuzz_unbound_library_t()
    {
        botlib_export = bound;
    }
};

// The module's one system call becomes the input's: number and 15 words.
static intptr_t FuzzSyscalls_Handler(intptr_t *args)
{
    int32_t words[MAX_VMSYSCALL_ARGS] = {};
    memcpy(words, fuzz_input, fuzz_inputSize < sizeof(words) ? fuzz_inputSize : sizeof(words));
    for (int i = 0; i < MAX_VMSYSCALL_ARGS; i++)
        args[i] = words[i];
    args[0] = (uint32_t)args[0] % 600;
    if (!FuzzSyscalls_Allowed(args[0]))
        return 0;
    // The library's navigation, action and AI slots still take some records as untyped
    // addresses whose size the server does not know: those numbers run the server's checks
    // with no library bound. Start-up, shutdown, variables, frames and map loads reach it.
    if (args[0] >= 300)
    {
        fuzz_unbound_library_t unbound;
        return SV_GameTrapDispatch(args);
    }
    return SV_GameTrapDispatch(args);
}

static void FuzzSyscalls_Put(uint8_t *at, int32_t word)
{
    memcpy(at, &word, sizeof(word));
}

// FRAME 72 / PUSHC -1 (system call 0) / CALL / LEAVE 72, with a 64 KB bss to point into.
static vm_t *FuzzSyscalls_Module()
{
    static uint8_t file[32 + 16];
    const int32_t header[8] = {VM_MAGIC, 4, 32, 16, 48, 0, 0, 0x10000};
    for (int i = 0; i < 8; i++)
        FuzzSyscalls_Put(file + 4 * i, header[i]);
    uint8_t *code = file + 32;
    code[0] = OP_FRAME;
    FuzzSyscalls_Put(code + 1, 72);
    code[5] = OP_PUSHC;
    FuzzSyscalls_Put(code + 6, -1);
    code[10] = OP_CALL;
    code[11] = OP_LEAVE;
    FuzzSyscalls_Put(code + 12, 72);
    return VM_CreateFromBuffer("fuzzgame", FuzzSyscalls_Handler, VMI_BYTECODE, file, sizeof(file));
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool ready = FuzzServer_Start();
    static vm_t *module = ready ? FuzzSyscalls_Module() : nullptr;
    if (!module)
        __builtin_trap(); // the harness itself is broken
    fuzz_input = data;
    fuzz_inputSize = size;
    // the module's image after the words: bytes the string and record arguments can reach
    if (size > 4 * MAX_VMSYSCALL_ARGS)
    {
        size_t extra = size - 4 * MAX_VMSYSCALL_ARGS;
        memcpy(module->dataBase, data + 4 * MAX_VMSYSCALL_ARGS, extra < 0x10000 ? extra : 0x10000);
    }
    try
    {
        VM_Call(module, 0);
        Fuzz_Accepted(true);
    }
    catch (...)
    {
    }
    return 0;
}
