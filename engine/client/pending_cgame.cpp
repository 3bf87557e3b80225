// Stand-in for the cgame module interface until it lands: no module runs, the level counts
// as loaded once started and becomes active with the first valid snapshot.
#include "engine/client/client.h"
#include "engine/client/client_local.h"

int CL_CGameConsoleCommand()
{
    return 0;
}

void CL_StopCGame()
{
    cls.cgameStarted = 0;
}

void CL_InitCGame()
{
    cls.state = CLS_PRIMED;
}

// Without a module the snapshots themselves pace the client: the newest one goes live, and
// a playing demo reads one message per frame.
void CL_SetCGameTime()
{
    if (clc.demoplaying && cls.state >= CLS_PRIMED)
        CL_ReadDemoMessage();
    if (cls.state == CLS_PRIMED && cl.newSnapshots && cl.snap.valid)
        cls.state = CLS_ACTIVE;
    if (cl.newSnapshots)
    {
        cl.newSnapshots = 0;
        cl.serverTime = cl.snap.serverTime;
    }
}

void CL_CGameMouseEvent(int, int) {}
