// The system-call table lookup: every row found by its number, every other number refused,
// the order check that keeps the tables sorted, and the check that every column reads as a
// call's arguments.
#include "engine/shared/syscall_table.h"

#include <gtest/gtest.h>

static intptr_t Number(const syscall_args_t &args)
{
    return args.word[0];
}

static constexpr syscall_row_t sparse[] = {
    {0, {Number, {}}}, {1, {Number, {}}}, {5, {Number, {}}}, {100, {Number, {}}}, {111, {Number, {}}}};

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
static constexpr syscall_row_t repeated[] = {{1, {Number, {}}}, {2, {Number, {}}}, {2, {Number, {}}}};
static constexpr syscall_row_t swapped[] = {{1, {Number, {}}}, {3, {Number, {}}}, {2, {Number, {}}}};
static_assert(K_SyscallsInOrder(sparse));
static_assert(!K_SyscallsInOrder(repeated));
static_assert(!K_SyscallsInOrder(swapped));

// The column check, at compile time: arguments without gaps, lengths and counts that name an
// int argument of the call, records with a size, only checked arguments checked first.
constexpr syscall_arg_t GAP = {SYSCALL_NONE};
static_assert(K_SyscallColumnWellFormed({}));
static_assert(K_SyscallColumnWellFormed({ARG_STRING, ARG_Buffer(3), ARG_INT}));
static_assert(K_SyscallColumnWellFormed({ARG_VECTOR, ARG_First(ARG_Records(3, 4)), ARG_INT}));
static_assert(!K_SyscallColumnWellFormed({ARG_STRING, GAP, ARG_INT}));   // a gap
static_assert(!K_SyscallColumnWellFormed({ARG_STRING, ARG_Buffer(3)}));  // no argument 3
static_assert(!K_SyscallColumnWellFormed({ARG_STRING, ARG_Buffer(1)}));  // a string as the size
static_assert(!K_SyscallColumnWellFormed({ARG_INT, ARG_Buffer(0)}));     // the call number as the size
static_assert(!K_SyscallColumnWellFormed({ARG_Records(2, 0), ARG_INT})); // records of no size
static_assert(!K_SyscallColumnWellFormed({ARG_Record(0)}));              // a record of no size
static_assert(!K_SyscallColumnWellFormed({ARG_First(ARG_INT)}));         // nothing to check first
static constexpr syscall_row_t unsized[] = {{0, {Number, {}}}, {1, {Number, {ARG_Buffer(2)}}}};
static_assert(K_SyscallColumnsWellFormed(sparse));
static_assert(!K_SyscallColumnsWellFormed(unsized)); // every row is checked
