// Stand-ins, inert, for the cinematic calls the cgame makes until the cinematic player lands;
// weak, so the real ones win the link.
#include "engine/client/cl_cgame.h"

__attribute__((weak)) int CIN_StopHandle(int)
{
    return 0;
}

__attribute__((weak)) void CIN_SetHandleExtents(int, int, int, int, int) {}

__attribute__((weak)) void CIN_DrawHandle(int) {}
