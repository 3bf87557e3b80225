// The empty hook where an optional probe or back end would answer.
#include "engine/platform/os/sys_os.h"

void *Sys_ReturnNull()
{
    return nullptr;
}
