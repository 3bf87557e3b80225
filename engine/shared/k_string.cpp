// Bounded copies, formatting and comparisons of strings.
#include "engine/shared/k_string.h"

#include "engine/shared/report.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

// Copies, joins, formats, searches and compares C strings within given bounds. K_strcat and
// Com_sprintf finish through K_strncpyz, which ends the text and raises a fatal error for a size
// below 1. The comparisons share CompareN and the searches share K_FindTextN; both fold case here,
// for ASCII a to z only, so other bytes compare as they are in any locale. Only Com_FormatTemp
// keeps state between calls.
static inline int FoldUpper(int c)
{
    return (c >= 'a' && c <= 'z') ? c - ('a' - 'A') : c;
}

void K_strncpyz(char *dest, const char *src, int size)
{
    if (!dest)
        Shared_RaiseError(ERR_FATAL, "K_strncpyz: NULL dest");
    if (!src)
        Shared_RaiseError(ERR_FATAL, "K_strncpyz: NULL src");
    if (size < 1)
        Shared_RaiseError(ERR_FATAL, "K_strncpyz: destsize < 1");
    // Size 4 turns "abcdef" into "abc" plus the terminator. Unlike strncpy, the rest of dest is
    // not filled with zeros.
    int i = 0;
    for (; i < size - 1 && src[i]; i++)
        dest[i] = src[i];
    dest[i] = 0;
}

void K_strcat(char *dest, int size, const char *src)
{
    // strnlen: an unterminated destination is reported, never read past its size
    int used = (int)strnlen(dest, size > 0 ? (size_t)size : 0);
    if (used >= size)
        Shared_RaiseError(ERR_FATAL, "K_strcat: already overflowed");
    // The space passed on includes the terminator, and excess text is cut silently: with size 8
    // and 5 used, two more characters fit.
    K_strncpyz(dest + used, src, size - used);
}

int Com_sprintf(char *dest, int size, const char *format, ...)
{
    char big[SPRINTF_BIG_BUFFER];
    va_list args;
    va_start(args, format);
    // Formatting into big first lets an argument point into dest. vsnprintf returns the full
    // length needed, which is how the checks below detect overflow.
    int len = vsnprintf(big, sizeof(big), format, args);
    va_end(args);
    if (len < 0)
        len = 0, big[0] = 0;
    if (len >= SPRINTF_BIG_BUFFER)
        Shared_RaiseError(ERR_FATAL, "Com_sprintf: overflowed bigbuffer");
    if (len >= size)
        Shared_PrintMessage("Com_sprintf: overflow of %i in %i\n", len, size);
    K_strncpyz(dest, big, size);
    // Returns the characters stored, not those wanted: length 10 in size 8 gives 7.
    return len < size ? len : size - 1;
}

char *Com_FormatTemp(const char *format, ...)
{
    static char buffers[FORMAT_TEMP_COUNT][FORMAT_TEMP_SIZE];
    static int next;
    // The buffers are handed out in rotation, so a result lasts until FORMAT_TEMP_COUNT more calls
    // have been made. Longer text is cut.
    char *buf = buffers[next];
    next = (next + 1) % FORMAT_TEMP_COUNT;
    va_list args;
    va_start(args, format);
    vsnprintf(buf, FORMAT_TEMP_SIZE, format, args);
    va_end(args);
    return buf;
}

void K_TruncateForDisplay(char *buffer, const char *text)
{
    size_t len = strlen(text);
    if (len > TRUNCATE_DISPLAY_SIZE)
    {
        // Keeps the first 28 and last 29 characters around a 5-character gap: 28 + 5 + 29 = 62, so
        // buffer needs 63 bytes with the terminator.
        memcpy(buffer, text, 28);
        memcpy(buffer + 28, " ... ", 5);
        memcpy(buffer + 33, text + len - 29, 29);
        buffer[62] = 0;
        return;
    }
    K_strncpyz(buffer, text, TRUNCATE_DISPLAY_SIZE);
}

// Shared by both comparisons: null rules, then at most n characters.
static int CompareN(const char *a, const char *b, int n, bool fold)
{
    if (!a)
        return b ? -1 : 0;
    if (!b)
        return 1;
    for (int i = 0; i < n; i++)
    {
        // Reading bytes as unsigned sorts those above 127 after ASCII, whether or not char is
        // signed.
        int c1 = (unsigned char)a[i];
        int c2 = (unsigned char)b[i];
        if (fold)
        {
            c1 = FoldUpper(c1);
            c2 = FoldUpper(c2);
        }
        if (c1 != c2)
            return c1 < c2 ? -1 : 1;
        if (!c1)
            break;
    }
    return 0;
}

int K_CompareNoCaseN(const char *a, const char *b, int n)
{
    return CompareN(a, b, n, true);
}

int K_CompareN(const char *a, const char *b, int n)
{
    return CompareN(a, b, n, false);
}

int K_CompareNoCase(const char *a, const char *b)
{
    // A null argument gives -1 even when both are null, unlike CompareN, which calls two nulls
    // equal.
    if (!a || !b)
        return -1;
    return CompareN(a, b, 99999, true);
}

// First position of part[0..len) in text, exact or folded to upper case.
const char *K_FindTextN(const char *text, const char *part, size_t len, bool caseSensitive)
{
    if (!text || !part)
        return nullptr;
    for (; *text; text++)
    {
        size_t i = 0;
        for (; i < len; i++)
        {
            int c1 = (unsigned char)text[i];
            int c2 = (unsigned char)part[i];
            if (!c1)
                return nullptr; // the rest of the text is shorter than part
            if (!caseSensitive)
            {
                c1 = FoldUpper(c1);
                c2 = FoldUpper(c2);
            }
            if (c1 != c2)
                break;
        }
        if (i == len)
            return text;
    }
    // Reached at the end of text, where only an empty part still matches.
    return len == 0 ? text : nullptr;
}

const char *K_FindNoCase(const char *text, const char *part)
{
    if (!text || !part)
        return nullptr;
    return K_FindTextN(text, part, strlen(part), false);
}

const char *Com_FindText(const char *text, const char *part, bool caseSensitive)
{
    if (!text || !part)
        return nullptr;
    return K_FindTextN(text, part, strlen(part), caseSensitive);
}

char *K_ToLower(char *text)
{
    for (char *p = text; p && *p; p++)
        if (*p >= 'A' && *p <= 'Z')
            *p += 'a' - 'A';
    return text;
}

int Com_StringKey(const char *text, int n)
{
    uint32_t h = 0; // unsigned sum: wraps like the 32-bit original, never overflows
    // The weight grows with the position, so order matters: "ab" sums to 97 * 119 + 98 * 120 =
    // 23303, "ba" to 23302. int8_t makes bytes above 127 negative on every platform.
    for (int i = 0; i < n && text[i]; i++)
        h += (uint32_t)((int32_t)(int8_t)text[i] * (i + 119));
    int32_t s = (int32_t)h;
    // Mixes high bits into the low ones: 23303 ^ 22 ^ 0 = 23313. A negative sum gives a negative
    // key, so it can't serve directly as an array index.
    return s ^ (s >> 10) ^ (s >> 20);
}
