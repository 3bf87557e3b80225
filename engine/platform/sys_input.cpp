// Input devices, started, stopped and polled through the host.
#include "engine/platform/sys_public.h"
#include "engine/platform/sys_host.h"

void IN_StartupDevices()
{
    Sys_Host()->inputStartup();
}

void IN_ShutdownDevices()
{
    Sys_Host()->inputShutdown();
}

void IN_PollDevices()
{
    Sys_Host()->inputPoll();
}
