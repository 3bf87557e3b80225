// Stand-in for the ui module interface until it lands: no module runs.
#include "engine/client/client.h"
#include "engine/client/client_local.h"

int CL_UIConsoleCommand()
{
    return 0;
}

void CL_StopUI()
{
    cls.uiStarted = 0;
}

void CL_InitUI() {}
void CL_UIMainMenu(int) {}
void CL_UIMouseEvent(int, int) {}
