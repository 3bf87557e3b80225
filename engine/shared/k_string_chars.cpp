// Character searches, character sets, colour codes and path parts.
#include "engine/shared/k_string.h"

#include <cstdio>
#include <cstring>

// Scans terminated text byte by byte to find characters, step over sets and tokens, measure or
// strip colour codes, and split paths. The searches return pointers into the caller's text, not
// copies, so a result is good only while that text is. The three extension routines share one
// search for the dot, which looks only after the last slash. No state is kept between calls.
const char *K_FindLastChar(const char *text, int c)
{
    if (!text)
        return nullptr;
    const char *found = nullptr;
    for (const char *p = text;; p++)
    {
        if (*p == (char)c)
            found = p;
        if (!*p)
            break;
    }
    return found;
}

const char *K_FindNthChar(const char *text, int c, int n)
{
    if (!text || n < 1)
        return nullptr;
    for (const char *p = text; *p; p++)
        if (*p == (char)c && --n == 0)
            return p;
    return nullptr;
}

const char *K_FindNthCharFromEnd(const char *text, int c, int n)
{
    if (!text || n < 1)
        return nullptr;
    // Starts at the terminator and steps back before each test, so the terminator itself never
    // matches: in "a/b/c", '/' with n = 2 gives index 1.
    for (const char *p = text + strlen(text); p > text;)
    {
        --p;
        if (*p == (char)c && --n == 0)
            return p;
    }
    return nullptr;
}

bool Com_CharInSet(int c, const char *set)
{
    if (!set || !c)
        return false;
    for (; *set; set++)
        if (*set == (char)c)
            return true;
    return false;
}

const char *Com_SkipCharSet(const char *text, const char *set)
{
    while (*text && Com_CharInSet(*text, set))
        text++;
    return text;
}

const char *Com_SkipTokens(const char *text, int n, const char *separators)
{
    if (n < 1)
        return text;
    int count = 0;
    for (const char *p = text; *p;)
    {
        if (Com_CharInSet(*p, separators))
        {
            while (*p && Com_CharInSet(*p, separators))
                p++;
            // With n = 2 and a space as separator, "a  b c" ends its first run at 'b' and returns
            // 'c' after the second. A run at the very start counts too.
            if (++count == n)
                return p;
        }
        else
            p++;
    }
    return text;
}

int K_PrintableLength(const char *text)
{
    if (!text)
        return 0;
    int len = 0;
    for (const char *p = text; *p;)
    {
        if (K_IsColorString(p))
        {
            p += 2;
            continue;
        }
        p++;
        len++;
    }
    return len;
}

char *K_StripColors(char *text)
{
    const char *in = text;
    char *out = text;
    while (*in)
    {
        // "^1Red^^7" becomes "Red^": the first of two carets opens no code, so it is kept and the
        // next pair is tested afresh.
        if (K_IsColorString(in))
        {
            in += 2;
            continue;
        }
        char c = *in++;
        if ((c >= ' ' && c <= '~') || c == '\n')
            *out++ = c;
    }
    *out = 0;
    return text;
}

const char *Com_FileNamePart(const char *path)
{
    const char *slash = strrchr(path, '/');
    return slash ? slash + 1 : path;
}

// The extension's dot within the file name (never its first character), or null.
static const char *ExtensionDot(const char *name)
{
    const char *file = Com_FileNamePart(name);
    // A path ending in '/' has an empty file name, and file + 1 would lie beyond its terminator.
    if (!file[0])
        return nullptr;
    return strrchr(file + 1, '.');
}

const char *Com_ExtensionOf(const char *name)
{
    const char *dot = ExtensionDot(name);
    return dot ? dot + 1 : name + strlen(name);
}

void Com_DropExtension(const char *in, char *out, int size)
{
    K_strncpyz(out, in, size);
    char *dot = const_cast<char *>(ExtensionDot(out));
    if (dot)
        *dot = 0;
}

void Com_EnsureExtension(char *path, int size, const char *extension)
{
    if (ExtensionDot(path))
        return;
    // The copy is needed because path would otherwise be both source and destination of the
    // format.
    char old[64];
    K_strncpyz(old, path, sizeof(old));
    Com_sprintf(path, size, "%s%s", old, extension);
}
