// A module's system calls as a const table: one row per call number, in number order, each
// with its handler and the column that says what each of the call's arguments is. The
// dispatcher checks and resolves the arguments from the column before the handler runs.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

// The most arguments a call of the game, cgame or ui modules takes (the stretched picture
// and the trace against a moved model take 9).
constexpr int SYSCALL_MAX_ARGS = 9;

// What one argument is, and so how the dispatcher checks it. Pointers are module addresses:
// a native module's are its own, a bytecode module's must lie inside its image.
enum syscall_arg_kind_t : uint8_t
{
    SYSCALL_NONE,            // past the call's last argument
    SYSCALL_INT,             // a number, handle or address the handler takes as it is
    SYSCALL_FLOAT,           // a float in the word's bits
    SYSCALL_STRING,          // required: 0 is a drop error; it must end inside the image
    SYSCALL_OPT_STRING,      // a string as above, or 0 for none
    SYSCALL_RANGE,           // required: bytes bytes inside the image, at any address
    SYSCALL_RECORD,          // required: bytes bytes inside the image, word-aligned (read by its fields)
    SYSCALL_OPT_RECORD,      // a record as above, or 0 for none
    SYSCALL_BUFFER,          // required: as many bytes as argument lengthArg says; a negative size refused
    SYSCALL_RECORDS,         // required records of bytes bytes, as many as argument lengthArg says (an
                             // int): word-aligned, a negative count or one whose bytes pass INT32_MAX refused
    SYSCALL_RECORDS_OR_NONE, // as SYSCALL_RECORDS, but a negative count is none
};

struct syscall_arg_t
{
    syscall_arg_kind_t kind = SYSCALL_NONE;
    uint8_t lengthArg = 0; // buffers and record arrays: the argument holding the size or count
    int32_t bytes = 0;     // ranges and records: the size of one
    bool checkedFirst = false;
};

// A call's arguments, one per argument number from 1 (the number of the call is argument 0).
// The checks run in argument order, but those marked checkedFirst run before the others (in
// their order), as some calls have always checked them.
struct syscall_column_t
{
    syscall_arg_t arg[SYSCALL_MAX_ARGS];
};

// The column entries, as rows write them.
constexpr syscall_arg_t ARG_INT = {SYSCALL_INT};
constexpr syscall_arg_t ARG_FLOAT = {SYSCALL_FLOAT};
constexpr syscall_arg_t ARG_STRING = {SYSCALL_STRING};
constexpr syscall_arg_t ARG_OPT_STRING = {SYSCALL_OPT_STRING};
constexpr int32_t SYSCALL_VECTOR_BYTES = 3 * sizeof(float);
constexpr syscall_arg_t ARG_VECTOR = {SYSCALL_RECORD, 0, SYSCALL_VECTOR_BYTES};
constexpr syscall_arg_t ARG_OPT_VECTOR = {SYSCALL_OPT_RECORD, 0, SYSCALL_VECTOR_BYTES};

constexpr syscall_arg_t ARG_Range(size_t bytes)
{
    return {SYSCALL_RANGE, 0, (int32_t)bytes};
}

constexpr syscall_arg_t ARG_Record(size_t bytes)
{
    return {SYSCALL_RECORD, 0, (int32_t)bytes};
}

constexpr syscall_arg_t ARG_OptRecord(size_t bytes)
{
    return {SYSCALL_OPT_RECORD, 0, (int32_t)bytes};
}

constexpr syscall_arg_t ARG_Buffer(int lengthArg)
{
    return {SYSCALL_BUFFER, (uint8_t)lengthArg};
}

constexpr syscall_arg_t ARG_Records(int countArg, size_t bytes)
{
    return {SYSCALL_RECORDS, (uint8_t)countArg, (int32_t)bytes};
}

constexpr syscall_arg_t ARG_RecordsOrNone(int countArg, size_t bytes)
{
    return {SYSCALL_RECORDS_OR_NONE, (uint8_t)countArg, (int32_t)bytes};
}

// The argument, checked before the others.
constexpr syscall_arg_t ARG_First(syscall_arg_t arg)
{
    arg.checkedFirst = true;
    return arg;
}

// A call's arguments as the dispatcher resolved them from the column: the words as the
// module passed them, strings and pointers resolved (null where optional and 0).
struct syscall_args_t
{
    const intptr_t *word; // word[0] is the call number
    const char *text[SYSCALL_MAX_ARGS + 1];
    void *pointer[SYSCALL_MAX_ARGS + 1];

    int Int(int i) const
    {
        return (int)word[i];
    }
    float Float(int i) const
    {
        int32_t bits = (int32_t)word[i];
        float f;
        memcpy(&f, &bits, sizeof(f));
        return f;
    }
    const char *Text(int i) const
    {
        return text[i];
    }
    template <typename T> T *Record(int i) const
    {
        return static_cast<T *>(pointer[i]);
    }
    float *Vector(int i) const
    {
        return Record<float>(i);
    }
    char *Buffer(int i) const
    {
        return Record<char>(i);
    }
};

// A handler takes the call's resolved arguments and returns the call's result.
typedef intptr_t (*syscall_handler_t)(const syscall_args_t &args);

// A handler with the column of its arguments.
struct syscall_call_t
{
    syscall_handler_t handler;
    syscall_column_t args;
};

// The row of a table without further columns.
struct syscall_row_t
{
    int number;
    syscall_call_t call;
};

// True when every row's number is above the one before: each number once, in order.
template <typename Row, size_t N> constexpr bool K_SyscallsInOrder(const Row (&table)[N])
{
    for (size_t i = 1; i < N; i++)
        if (table[i - 1].number >= table[i].number)
            return false;
    return true;
}

// True when a column reads as a call's arguments: none declared after the first missing one,
// every length or count an int argument of the call, every record of some size, and only
// checked arguments (strings and pointers) checked first.
constexpr bool K_SyscallColumnWellFormed(const syscall_column_t &column)
{
    int count = 0;
    while (count < SYSCALL_MAX_ARGS && column.arg[count].kind != SYSCALL_NONE)
        count++;
    for (int i = count; i < SYSCALL_MAX_ARGS; i++)
        if (column.arg[i].kind != SYSCALL_NONE)
            return false;
    for (int i = 0; i < count; i++)
    {
        const syscall_arg_t &arg = column.arg[i];
        bool counted =
            arg.kind == SYSCALL_BUFFER || arg.kind == SYSCALL_RECORDS || arg.kind == SYSCALL_RECORDS_OR_NONE;
        bool sized = arg.kind == SYSCALL_RANGE || arg.kind == SYSCALL_RECORD ||
                     arg.kind == SYSCALL_OPT_RECORD || arg.kind == SYSCALL_RECORDS ||
                     arg.kind == SYSCALL_RECORDS_OR_NONE;
        if (counted &&
            (arg.lengthArg < 1 || arg.lengthArg > count || column.arg[arg.lengthArg - 1].kind != SYSCALL_INT))
            return false;
        if (!counted && arg.lengthArg)
            return false;
        if (sized != (arg.bytes > 0))
            return false;
        if (arg.checkedFirst && (arg.kind == SYSCALL_INT || arg.kind == SYSCALL_FLOAT))
            return false;
    }
    return true;
}

// K_SyscallColumnWellFormed of every row (rows hold their handler and column as call).
template <typename Row, size_t N> constexpr bool K_SyscallColumnsWellFormed(const Row (&table)[N])
{
    for (size_t i = 0; i < N; i++)
        if (!K_SyscallColumnWellFormed(table[i].call.args))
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
