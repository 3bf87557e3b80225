// The table of the platform above the core (filled by engine/platform with every host).
#include "engine/core/platform_calls.h"

#include "engine/core/print.h"
#include "engine/platform/os/sys_os.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

platform_calls_t com_platform;

engine_event_t Com_NextPlatformEvent()
{
    if (com_platform.NextEvent)
        return com_platform.NextEvent();
    engine_event_t none{};
    none.time = Sys_MsecClock();
    return none;
}

void Com_ShowFatalError(const char *format, ...)
{
    char text[MAX_PRINT_MSG];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    if (com_platform.ShowFatalError)
        com_platform.ShowFatalError(text);
    // No platform (or one whose display came back): the process still ends, with the text.
    fprintf(stderr, "%s\n", text);
    exit(1);
}

bool Com_ConfirmWithPlatform(const char *title, const char *text)
{
    return com_platform.Confirm && com_platform.Confirm(title, text);
}
