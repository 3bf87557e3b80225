// Random bytes from the host's secure source.
#include "engine/platform/os/sys_os.h"

#include <cerrno>
#include <sys/random.h>

// Fills buffers through a replaceable source, getrandom by default, and reports the outcome as 1
// or 0.
bool Posix_SecureRandom(uint8_t *buffer, int length)
{
    int done = 0;
    while (done < length)
    {
        // getrandom may deliver fewer bytes than asked, so the loop requests the rest.
        ssize_t got = getrandom(buffer + done, length - done, 0);
        if (got < 0)
        {
            // A signal interrupted the call before any bytes arrived; trying again is enough.
            if (errno == EINTR)
                continue;
            return false;
        }
        done += (int)got;
    }
    return true;
}

static sys_random_source_t sys_randomSource = Posix_SecureRandom;

void Sys_SetRandomSource(sys_random_source_t source)
{
    sys_randomSource = source ? source : Posix_SecureRandom;
}

int Sys_SecureRandomBytes(uint8_t *buffer, int length)
{
    return sys_randomSource(buffer, length) ? 1 : 0;
}
