// Wildcard patterns over names and game paths.
#include "engine/shared/k_string.h"

#include <cstring>

static inline int Fold(int c, bool caseSensitive)
{
    return (!caseSensitive && c >= 'a' && c <= 'z') ? c - ('a' - 'A') : c;
}

// A bracketed set at filter (just past '['); true when c is in it. *end is left just
// past the closing ']' (or at the end of an unterminated set).
static bool MatchSet(const char **filter, int c, bool caseSensitive)
{
    const char *f = *filter;
    bool found = false;
    c = Fold((unsigned char)c, caseSensitive);
    while (*f)
    {
        if (f[0] == ']' && f[1] != ']')
        {
            f++; // closing bracket
            break;
        }
        int lo = (unsigned char)f[0];
        int width = (f[0] == ']') ? 2 : 1; // "]]" stands for ']'
        const char *after = f + width;
        // a range "x-y"; a '-' before the closing bracket is an ordinary character
        if (after[0] == '-' && after[1] && !(after[1] == ']' && after[2] != ']'))
        {
            int hi = (unsigned char)after[1];
            int hiWidth = (after[1] == ']') ? 2 : 1;
            if (c >= Fold(lo, caseSensitive) && c <= Fold(hi, caseSensitive))
                found = true;
            f = after + 1 + hiWidth;
            continue;
        }
        if (c == Fold(lo, caseSensitive))
            found = true;
        f += width;
    }
    *filter = f;
    return found;
}

bool Com_MatchPattern(const char *filter, const char *name, bool caseSensitive)
{
    while (*filter)
    {
        if (*filter == '*')
        {
            filter++;
            size_t len = strcspn(filter, "*?");
            if (len)
            {
                const char *at = K_FindTextN(name, filter, len, caseSensitive);
                if (!at)
                    return false;
                name = at + len;
                filter += len;
            }
        }
        else if (*filter == '?')
        {
            if (!*name)
                return false; // '?' needs a character, never the end of the name
            filter++;
            name++;
        }
        else if (filter[0] == '[' && filter[1] == '[')
        {
            // "[[" is an escaped '['
            if (*name != '[')
                return false;
            filter += 2;
            name++;
        }
        else if (*filter == '[')
        {
            filter++;
            if (!*name || !MatchSet(&filter, *name, caseSensitive))
                return false;
            name++;
        }
        else
        {
            if (Fold((unsigned char)*filter, caseSensitive) != Fold((unsigned char)*name, caseSensitive))
                return false;
            filter++;
            name++;
        }
    }
    return true;
}

// Copy cut to 63 characters with ':' and '\\' read as '/'.
static void PathForPattern(char *out, const char *in)
{
    K_strncpyz(out, in, PATTERN_PATH_CHARS + 1);
    for (char *p = out; *p; p++)
        if (*p == ':' || *p == '\\')
            *p = '/';
}

bool Com_MatchPathPattern(const char *filter, const char *path, bool caseSensitive)
{
    char f[PATTERN_PATH_CHARS + 1];
    char p[PATTERN_PATH_CHARS + 1];
    PathForPattern(f, filter);
    PathForPattern(p, path);
    return Com_MatchPattern(f, p, caseSensitive);
}
