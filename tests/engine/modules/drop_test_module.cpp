// A native test game module that fails on request: the console command "dropnow" makes its
// error system call, so the drop error is raised while this module's code is on the stack.
// Otherwise it is the least a level needs: its entities and players located, every client
// welcome.
#include <cstdarg>
#include <cstdint>
#include <cstring>

#include "engine/shared/game_api.h"
#include "engine/shared/vm_call.h"
#include "samples/modules/sample_module.h"

static game_entity_t drop_entities[MAX_GENTITIES];
static pl_state_t drop_clients[MAX_CLIENTS];

extern "C" __attribute__((visibility("default"))) void dllEntry(vm_native_syscall_t systemCalls)
{
    sample_syscall = systemCalls;
}

extern "C" __attribute__((visibility("default"))) intptr_t vmMain(intptr_t command, ...)
{
    if (command == GAME_INIT)
    {
        memset(drop_entities, 0, sizeof(drop_entities));
        memset(drop_clients, 0, sizeof(drop_clients));
        Sys(G_LOCATE_GAME_DATA, (intptr_t)drop_entities, MAX_CLIENTS, sizeof(game_entity_t),
            (intptr_t)drop_clients, sizeof(pl_state_t));
        return 0;
    }
    if (command != GAME_CONSOLE_COMMAND)
        return 0;
    char name[64];
    Sys(G_ARGV, 0, (intptr_t)name, sizeof(name));
    if (strcmp(name, "dropnow"))
        return 0;
    Sys(G_ERROR, (intptr_t) "the test module gives up");
    return 1;
}
