// Stand-in for the server until its issue replaces this file (see server.h).
#include "engine/server/server.h"
#include "engine/shared/msg.h"
#include "engine/shared/net_address.h"

int SV_GameConsoleCommand()
{
    return 0;
}
void SV_StopGameProgram() {}
void SV_Initialize() {}
void SV_RunFrame(int) {}
void SV_ShutdownWithMessage(const char *) {}
void SV_PacketEvent(net_address_t, msg_t *) {}
void SV_Bot_DrawDebugPolygons(void (*)(int, int, float *), int) {}
