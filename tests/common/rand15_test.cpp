#include "common/rand15.h"

#include <algorithm>
#include <gtest/gtest.h>

// The sequences of the classic generator, seeded with 0 and with 1.
TEST(Rand15, KnownSequences)
{
    rand15_t gen{};
    for (int expected : {38, 7719, 21238, 2437, 8855})
        EXPECT_EQ(Rand15_Next(&gen), expected);
    Rand15_Seed(&gen, 1);
    for (int expected : {41, 18467, 6334, 26500, 19169})
        EXPECT_EQ(Rand15_Next(&gen), expected);
}

TEST(Rand15, StaysInFifteenBits)
{
    rand15_t gen{};
    Rand15_Seed(&gen, 12345);
    int high = 0;
    for (int i = 0; i < 100000; i++)
    {
        int v = Rand15_Next(&gen);
        ASSERT_GE(v, 0);
        ASSERT_LE(v, RAND15_MAX);
        high = std::max(high, v);
    }
    EXPECT_GT(high, 32000); // the whole range is reached
}
