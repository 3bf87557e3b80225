// Com_RandomBytes: the platform's secure source, with a weak time-seeded fallback.
#include "engine/core/sys_helpers.h"

#include "common/rand15.h"
#include "engine/core/print.h"
#include "engine/platform/os/sys_os.h"

#include <ctime>

bool Com_RandomBytes(uint8_t *buffer, int length)
{
    // a second try: getrandom can be interrupted or not ready this early in boot
    if (Sys_SecureRandomBytes(buffer, length) || Sys_SecureRandomBytes(buffer, length))
        return true;

    Com_PrintMessage("Com_RandomBytes: using weak randomization\n");
    rand15_t gen;
    Rand15_Seed(&gen, (uint32_t)time(nullptr));
    for (int i = 0; i < length; i++)
        buffer[i] = (uint8_t)(Rand15_Next(&gen) % 255);
    return false;
}
