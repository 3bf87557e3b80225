// Stand-in for the client clock until the client core lands (weak: its definition wins).
#include "engine/client/pending_screen.h"

#include "engine/core/common.h"
#include "engine/core/cvar.h"
#include "engine/platform/sys_public.h"

__attribute__((weak)) int CL_TimescaledMsec()
{
    float scale = com_timescale ? com_timescale->value : 1.0f;
    return (int)(Sys_MsecClock() * scale);
}
