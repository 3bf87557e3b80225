// A module's system calls as a const table: one row per call number, in number order, each
// with its handler (and, for some modules, columns of checks the dispatcher makes first).
#pragma once
#include <cstddef>
#include <cstdint>

// A handler takes the call's words (args[0] is the number) and returns the call's result.
typedef intptr_t (*syscall_handler_t)(intptr_t *args);

// The row of a table without further columns.
struct syscall_row_t
{
    int number;
    syscall_handler_t handler;
};

// True when every row's number is above the one before: each number once, in order.
template <typename Row, size_t N> constexpr bool K_SyscallsInOrder(const Row (&table)[N])
{
    for (size_t i = 1; i < N; i++)
        if (table[i - 1].number >= table[i].number)
            return false;
    return true;
}

// The row of the call number, or null when the table has none (a table in order).
template <typename Row, size_t N> const Row *K_FindSyscall(const Row (&table)[N], intptr_t number)
{
    size_t low = 0, high = N;
    while (low < high)
    {
        size_t middle = (low + high) / 2;
        if (table[middle].number == number)
            return &table[middle];
        if (table[middle].number < number)
            low = middle + 1;
        else
            high = middle;
    }
    return nullptr;
}
