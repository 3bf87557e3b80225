// The system-call table lookup: every row found by its number, every other number refused,
// and the order check that keeps the tables sorted.
#include "engine/shared/syscall_table.h"

#include <gtest/gtest.h>

static intptr_t Number(intptr_t *args)
{
    return args[0];
}

static constexpr syscall_row_t sparse[] = {
    {0, Number}, {1, Number}, {5, Number}, {100, Number}, {111, Number}};

TEST(SyscallTable, FindsEachRowAndNothingBetween)
{
    for (const syscall_row_t &row : sparse)
    {
        const syscall_row_t *found = K_FindSyscall(sparse, row.number);
        ASSERT_NE(found, nullptr) << row.number;
        EXPECT_EQ(found->number, row.number);
    }
    for (intptr_t number : {intptr_t{-1}, intptr_t{2}, intptr_t{4}, intptr_t{99}, intptr_t{110},
                            intptr_t{112}, intptr_t{1} << 40})
        EXPECT_EQ(K_FindSyscall(sparse, number), nullptr) << number;
}

// The order check, at compile time as the dispatchers use it: a repeated or swapped number fails.
static constexpr syscall_row_t repeated[] = {{1, Number}, {2, Number}, {2, Number}};
static constexpr syscall_row_t swapped[] = {{1, Number}, {3, Number}, {2, Number}};
static_assert(K_SyscallsInOrder(sparse));
static_assert(!K_SyscallsInOrder(repeated));
static_assert(!K_SyscallsInOrder(swapped));
