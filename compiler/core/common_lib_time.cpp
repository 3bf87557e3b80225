// Common library: wall clock, sleep and the compiler's reproducible 15-bit generator.
#include <cerrno>
#include <ctime>
#include <mutex>

#include "common/rand15.h"
#include "compiler/core/common_lib.h"

static rand15_t randomState;
static std::mutex randomLock; // workers draw from the one sequence

double CurrentTimeSeconds()
{
    return static_cast<double>(time(nullptr));
}

void SleepMilliseconds(int milliseconds)
{
    if (milliseconds <= 0)
        return;
    timespec wait = {milliseconds / 1000, (milliseconds % 1000) * 1000000L};
    while (nanosleep(&wait, &wait) != 0 && errno == EINTR)
    {
    }
}

void SeedRandom(uint32_t seed)
{
    std::lock_guard<std::mutex> hold(randomLock);
    Rand15_Seed(&randomState, seed);
}

int RandomInteger()
{
    std::lock_guard<std::mutex> hold(randomLock);
    return Rand15_Next(&randomState);
}

float RandomUnitFloat()
{
    return static_cast<float>(RandomInteger()) / static_cast<float>(RAND15_MAX);
}
