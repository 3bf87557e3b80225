// The classic 15-bit linear-congruential generator.
#include "common/rand15.h"

// Advances a caller-owned state by a wrapping multiply-and-add; equal seeds give equal sequences.
void Rand15_Seed(rand15_t *gen, uint32_t seed)
{
    gen->state = seed;
}

int Rand15_Next(rand15_t *gen)
{
    gen->state = gen->state * 214013u + 2531011u;
    return (int)((gen->state >> 16) & RAND15_MAX);
}
