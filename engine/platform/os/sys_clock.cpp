// The one monotonic millisecond clock, read from the host's source.
#include "engine/platform/os/sys_os.h"

#include <ctime>

// Counts milliseconds from a replaceable source, with the first Sys_MsecClock reading, or the
// first after a restart, stored as zero.
uint32_t Posix_Msec()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (uint32_t)((uint64_t)now.tv_sec * 1000u + (uint64_t)now.tv_nsec / 1000000u);
}

static sys_clock_source_t sys_clockSource = Posix_Msec;
static bool sys_clockStarted;
static uint32_t sys_clockBase;

void Sys_SetClockSource(sys_clock_source_t source)
{
    sys_clockSource = source ? source : Posix_Msec;
}

int Sys_MsecClock()
{
    uint32_t now = sys_clockSource();
    if (!sys_clockStarted)
    {
        sys_clockStarted = true;
        sys_clockBase = now;
    }
    // Unsigned subtraction survives the 32-bit wrap: base 0xFFFFFFF0 and now 0x10 give 32.
    return (int)(now - sys_clockBase);
}

void Sys_RestartClock()
{
    sys_clockStarted = false;
}
