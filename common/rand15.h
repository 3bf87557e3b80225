// The classic 15-bit linear-congruential generator that formulas dividing by 32767 expect.
#pragma once
#include <cstdint>

constexpr int RAND15_MAX = 0x7FFF;

// One generator per subsystem or thread; a zeroed record is seeded with 0.
struct rand15_t
{
    uint32_t state;
};

void Rand15_Seed(rand15_t *gen, uint32_t seed);
// Next value in 0..32767: state = state * 214013 + 2531011, bits 16-30 of the new state.
int Rand15_Next(rand15_t *gen);
