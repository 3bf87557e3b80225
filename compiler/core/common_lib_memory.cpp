// Common library: checked allocation, case-folding string comparison and number reading.
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "compiler/core/common_lib.h"
#include "compiler/core/output.h"

// Allocation that reports failure through FatalError, plus text helpers independent of the process
// locale. A request for 0 bytes is raised to 1, so a null from malloc can only mean failure.
// CopyString builds on this, and its result is released with free.
void *safe_malloc(size_t size)
{
    void *p = malloc(size ? size : 1);
    if (!p)
        FatalError("safe_malloc failed on allocation of %zu bytes", size);
    return p;
}

void *safe_malloc_tagged(size_t size, const char *tag)
{
    void *p = malloc(size ? size : 1);
    if (!p)
        FatalError("%s: safe_malloc failed on allocation of %zu bytes", tag, size);
    return p;
}

char *CopyString(const char *text)
{
    size_t length = strlen(text) + 1;
    char *copy = static_cast<char *>(safe_malloc(length));
    memcpy(copy, text, length);
    return copy;
}

static int FoldUpper(int c)
{
    return (c >= 'a' && c <= 'z') ? c - ('a' - 'A') : c;
}

// Gives 0 for equal and -1 for any difference, so it cannot be used for sorting. A count of 0 or
// less compares as equal.
int StrNCaseCompare(const char *a, const char *b, int n)
{
    for (; n > 0; n--)
    {
        int c1 = static_cast<unsigned char>(*a++);
        int c2 = static_cast<unsigned char>(*b++);
        if (c1 != c2 && FoldUpper(c1) != FoldUpper(c2))
            return -1;
        if (!c1)
            return 0; // both ended together
    }
    return 0;
}

int StrCaseCompare(const char *a, const char *b)
{
    return StrNCaseCompare(a, b, 99999);
}

double ParseNumber(const char *text)
{
    // Created once and kept, so the decimal separator stays a dot in any process locale.
    static locale_t cLocale = newlocale(LC_ALL_MASK, "C", nullptr);
    double value = strtod_l(text, nullptr, cLocale);
    return std::isfinite(value) ? value : 0.0;
}
