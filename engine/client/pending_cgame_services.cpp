// Stand-ins, inert, for what the cgame calls of the client parts still being built (the
// connection's pause test and system info, demo reading, cinematics); the real ones win the link.
#include "engine/client/cl_cgame.h"
#include "engine/client/client_local.h"

__attribute__((weak)) int CL_PausedOrChanging()
{
    return 0;
}

__attribute__((weak)) void CL_ApplySystemInfo() {}

// Without demo reading a playing demo ends at once.
__attribute__((weak)) void CL_ReadDemoMessage()
{
    cls.state = CLS_DISCONNECTED;
}

__attribute__((weak)) int SCR_PlayCinematic(const char *, int, int, int, int, int)
{
    return -1;
}

__attribute__((weak)) int CIN_AdvanceCinematic(int)
{
    return 0;
}

__attribute__((weak)) int CIN_StopHandle(int)
{
    return 0;
}

__attribute__((weak)) void CIN_SetHandleExtents(int, int, int, int, int) {}

__attribute__((weak)) void CIN_DrawHandle(int) {}
