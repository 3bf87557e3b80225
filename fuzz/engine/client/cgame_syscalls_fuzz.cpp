// Fuzz harness: cgame system calls with arguments from the bytes on a client that has a
// gamestate, with a server command from the bytes waiting: the command handlers ("cs" with
// the system info, "bcs0".."bcs2", "disconnect", "map_restart", any other word), config
// strings, snapshots and user commands. Refusals end as drop errors.
#include <cstdint>
#include <cstring>
#include <string>

#include "common/byte_order.h"
#include "engine/client/cl_cgame.h"
#include "engine/client/client_local.h"
#include "engine/shared/k_string.h"
#include "engine/shared/cgame_api.h"
#include "fuzz/engine/client/fuzz_client.h"
#include "fuzz/engine/fuzz_module.h"
#include "fuzz/fuzz_accept.h"

// The calls that need no renderer, sound, cinematic, file, collision map or script library behind
// them (the harness's renderer is inert), nor could run a console command.
static const int fuzz_cgameCalls[] = {
    CG_PRINT,
    CG_ERROR,
    CG_MILLISECONDS,
    CG_CVAR_REGISTER,
    CG_CVAR_UPDATE,
    CG_CVAR_SET,
    CG_CVAR_STRING_BUFFER,
    CG_ARGC,
    CG_ARGV,
    CG_ARGS,
    CG_ADD_COMMAND,
    CG_SEND_CLIENT_COMMAND,
    CG_GET_GL_CONFIG,
    CG_GET_GAME_STATE,
    CG_GET_CURRENT_SNAPSHOT,
    CG_GET_SNAPSHOT,
    CG_GET_SERVER_COMMAND,
    CG_GET_SERVER_COMMAND,
    CG_GET_SERVER_COMMAND,
    CG_GET_SERVER_COMMAND,
    CG_GET_CURRENT_CMD_NUMBER,
    CG_GET_USER_CMD,
    CG_SET_USER_CMD_VALUE,
    CG_MEMORY_REMAINING,
    CG_KEY_IS_DOWN,
    CG_KEY_GET_CATCHER,
    CG_KEY_SET_CATCHER,
    CG_KEY_FOR_BINDING,
    CG_REAL_TIME,
    CG_SNAP_VECTOR,
    CG_REMOVE_COMMAND,
    CG_MEMSET,
    CG_MEMCPY,
    CG_STRNCPY,
    CG_SIN,
    CG_COS,
    CG_ATAN2,
    CG_SQRT,
    CG_FLOOR,
    CG_CEIL,
    CG_ACOS,
    CG_MAX_ENTITIES_IN_SNAPSHOT,
};

constexpr size_t FUZZ_ARG_BYTES = 1 + 4 * (MAX_VMSYSCALL_ARGS - 1);

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static vm_t *module = nullptr;
    static client_level_t *afterGamestate = nullptr;
    if (!module)
    {
        if (!FuzzClient_Start())
            __builtin_trap(); // the harness itself is broken
        FuzzClient_Run(FuzzClient_Gamestate);
        afterGamestate = new client_level_t(cl);
        module = Fuzz_ReturningModule("cgame", CL_CgameTrapDispatch);
    }
    if (size < 1)
        return 0;
    cl = *afterGamestate;
    cls.state = CLS_ACTIVE;
    // The bytes after the arguments: the newest server command.
    std::string command;
    if (size > FUZZ_ARG_BYTES)
        command.assign((const char *)data + FUZZ_ARG_BYTES, size - FUZZ_ARG_BYTES);
    int sequence = ++clc.serverCommandSequence;
    K_strncpyz(clc.serverCommands[sequence & CL_RELIABLE_MASK], command.c_str(), MAX_STRING_CHARS);

    intptr_t args[MAX_VMSYSCALL_ARGS] = {};
    args[0] = fuzz_cgameCalls[data[0] % (sizeof(fuzz_cgameCalls) / sizeof(fuzz_cgameCalls[0]))];
    for (size_t i = 1, at = 1; i < MAX_VMSYSCALL_ARGS && at + 4 <= size; i++, at += 4)
        args[i] = (int32_t)LE_Read32(data + at);
    if (args[0] == CG_GET_SERVER_COMMAND)
        args[1] = sequence - (args[1] & 1); // this command, or the one before it
    module->dataBase[module->dataMask] = 0; // strings the calls read end inside the image
    Fuzz_Accepted(FuzzClient_Run([&] { CL_CgameTrapDispatch(args); }));
    return 0;
}
