// The bot library's random generator: the project's 15-bit generator, one for the library.
#include "engine/botlib/bl_random.h"

#include "common/rand15.h"

static rand15_t botrandom;

void BotRandomSeed(unsigned seed)
{
    Rand15_Seed(&botrandom, seed);
}

int BotRandomInt()
{
    return Rand15_Next(&botrandom);
}

float BotRandom()
{
    return (float)(BotRandomInt() & 0x7FFF) / (float)RAND15_MAX;
}

float BotCRandom()
{
    return 2.0f * (BotRandom() - 0.5f);
}
