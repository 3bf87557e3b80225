// Stand-in for the client until its issue replaces this file (see client.h).
#include "engine/client/client.h"
#include "engine/core/cmd.h"
#include "engine/core/print.h"
#include "engine/shared/msg.h"
#include "engine/shared/net_address.h"

// With no client there is never a connection, so every command word that nothing else took
// is reported as the unconnected client reports it ('-' words are key releases: ignored).
void CL_PassCommandToServer(const char *)
{
    const char *word = Cmd_ArgAt(0);
    if (word[0] != '-')
        Com_PrintMessage("Unknown command \"%s\"\n", word);
}
void CL_Initialize() {}
void CL_RunFrame(int) {}
void CL_Shutdown() {}
void CL_DropConnection(int) {}
void CL_ClearHunkAndRestart() {}
void CL_EnsureModulesStarted() {}
void CL_PrepareLocalMapLoad() {}
void CL_ShutdownSubsystems() {}
void CL_HandlePacket(net_address_t, msg_t *) {}
void CL_MouseMoveEvent(int, int) {}
void CL_JoystickEvent(int, int) {}
