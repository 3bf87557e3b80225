// Shared string routines: bounded copies and formats, comparisons, paths, colour codes,
// wildcard patterns, byte order and string keys.
#pragma once
#include <cstddef>
#include <cstdint>
#include "common/byte_order.h"

constexpr int SPRINTF_BIG_BUFFER = 32000; // scratch buffer of Com_sprintf
constexpr int FORMAT_TEMP_SIZE = 2048;    // each Com_FormatTemp buffer
constexpr int FORMAT_TEMP_COUNT = 8;      // rotating Com_FormatTemp buffers
constexpr int PATTERN_PATH_CHARS = 63;    // Com_MatchPathPattern cuts both texts here
constexpr int TRUNCATE_DISPLAY_SIZE = 64; // buffer of K_TruncateForDisplay

constexpr char COLOR_ESCAPE = '^';
constexpr char COLOR_WHITE = '7';

// A colour code: '^' followed by any character other than '^' and the end of the text.
inline bool K_IsColorString(const char *p)
{
    return p && p[0] == COLOR_ESCAPE && p[1] && p[1] != COLOR_ESCAPE;
}

// Copies at most size - 1 characters and always terminates; null pointers or size < 1 are fatal.
void K_strncpyz(char *dest, const char *src, int size);
// Appends into the remaining room; fatal when dest already holds size characters or more.
void K_strcat(char *dest, int size, const char *src);
// Bounded printf into dest (cut with a warning); returns the length stored.
int Com_sprintf(char *dest, int size, const char *format, ...) __attribute__((format(printf, 3, 4)));
// Formats into the next of eight rotating 2048-character buffers and returns it.
char *Com_FormatTemp(const char *format, ...) __attribute__((format(printf, 1, 2)));
// A text longer than 64 characters becomes its first 28, " ... " and its last 29.
void K_TruncateForDisplay(char *buffer, const char *text);

// -1, 0 or 1; letters folded a-z to A-Z only.
int K_CompareNoCaseN(const char *a, const char *b, int n);
int K_CompareN(const char *a, const char *b, int n);
// -1 when either is null.
int K_CompareNoCase(const char *a, const char *b);
// First position of part in text ignoring case; text itself for an empty part; null when absent.
const char *K_FindNoCase(const char *text, const char *part);
// First position of part in text, exact or by upper-case forms; null when absent.
const char *Com_FindText(const char *text, const char *part, bool caseSensitive);
// First position of the first len characters of part in text; null when absent.
const char *K_FindTextN(const char *text, const char *part, size_t len, bool caseSensitive);
// Lower-cases in place; returns text.
char *K_ToLower(char *text);

// Last occurrence of c (the terminator for c = 0), or null.
const char *K_FindLastChar(const char *text, int c);
// n-th occurrence of c from the start (n counts from 1), or null.
const char *K_FindNthChar(const char *text, int c, int n);
// n-th occurrence of c counted from the end (n counts from 1), or null.
const char *K_FindNthCharFromEnd(const char *text, int c, int n);
bool Com_CharInSet(int c, const char *set);
// The first character of text that is not in set.
const char *Com_SkipCharSet(const char *text, const char *set);
// The position after n tokens separated by runs of separators, or text when it ends before.
const char *Com_SkipTokens(const char *text, int n, const char *separators);
// Characters without colour codes (0 for null).
int K_PrintableLength(const char *text);
// Removes colour codes and characters outside ' '..'~' except '\n', in place; returns text.
char *K_StripColors(char *text);

// The part after the last '/'.
const char *Com_FileNamePart(const char *path);
// Text after the last '.' of the file name (never its first character); "" when none.
const char *Com_ExtensionOf(const char *name);
// Copies in to out and cuts it at the extension's dot.
void Com_DropExtension(const char *in, char *out, int size);
// Appends the extension when the file name has none (path cut to 63 characters first).
void Com_EnsureExtension(char *path, int size, const char *extension);
// Wildcard match ('*', '?', [sets]); succeeds once the filter is used up.
bool Com_MatchPattern(const char *filter, const char *name, bool caseSensitive);
// Both cut to 63 characters, ':' and '\\' read as '/', then Com_MatchPattern.
bool Com_MatchPathPattern(const char *filter, const char *path, bool caseSensitive);

// ByteSwap16 and ByteSwap32: common/byte_order.h.
// Hash of the first n characters (stopping at the end) used to key user commands.
int Com_StringKey(const char *text, int n);

// Non-const forms for callers that hold writable text.
inline char *K_FindNoCase(char *text, const char *part)
{
    return const_cast<char *>(K_FindNoCase((const char *)text, part));
}
inline char *Com_FindText(char *text, const char *part, bool caseSensitive)
{
    return const_cast<char *>(Com_FindText((const char *)text, part, caseSensitive));
}
inline char *K_FindLastChar(char *text, int c)
{
    return const_cast<char *>(K_FindLastChar((const char *)text, c));
}
inline char *K_FindNthChar(char *text, int c, int n)
{
    return const_cast<char *>(K_FindNthChar((const char *)text, c, n));
}
inline char *K_FindNthCharFromEnd(char *text, int c, int n)
{
    return const_cast<char *>(K_FindNthCharFromEnd((const char *)text, c, n));
}
inline char *Com_SkipCharSet(char *text, const char *set)
{
    return const_cast<char *>(Com_SkipCharSet((const char *)text, set));
}
inline char *Com_SkipTokens(char *text, int n, const char *separators)
{
    return const_cast<char *>(Com_SkipTokens((const char *)text, n, separators));
}
inline char *Com_FileNamePart(char *path)
{
    return const_cast<char *>(Com_FileNamePart((const char *)path));
}
inline char *Com_ExtensionOf(char *name)
{
    return const_cast<char *>(Com_ExtensionOf((const char *)name));
}
