// The platform's answers to the core's table of calls up (engine/core/platform_calls.h).
#include "engine/core/platform_calls.h"
#include "engine/platform/sys_host.h"
#include "engine/platform/sys_public.h"

[[noreturn]] static void Sys_ShowFatalText(const char *text)
{
    Sys_ShowFatalError("%s", text);
}

// The question goes to whichever host is installed when it is asked.
static bool Sys_AskHost(const char *title, const char *text)
{
    return Sys_Host()->confirm(title, text);
}

void Sys_BindCore()
{
    com_platform = {
        .ConsoleOutput = Sys_ConsoleOutput,
        .NextEvent = Sys_NextEvent,
        .ShowFatalError = Sys_ShowFatalText,
        .Confirm = Sys_AskHost,
    };
}
