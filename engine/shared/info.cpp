// Info strings: reading, removing, setting and printing "\key\value" pairs.
#include "engine/shared/info.h"

#include <cstring>

#include "engine/shared/report.h"
#include "engine/shared/k_string.h"

// Copies up to the next '\\' or the end into out (at most size - 1 characters kept) and
// returns the position of that '\\' or end.
static const char *Info_CopyField(const char *s, char *out, int size)
{
    int n = 0;
    while (*s && *s != '\\')
    {
        // Characters that don't fit are dropped while s still moves on, so the caller's scan stays
        // in step with the separators. With size 4, "abcdef" is kept as "abc" and s ends after the
        // f.
        if (n < size - 1)
            out[n++] = *s;
        s++;
    }
    out[n] = 0;
    return s;
}

// Scans the pairs from the front and stops at the first match, so a later duplicate of the key
// stays hidden. The result points into static storage: two results can be held at once, but the
// third scan overwrites the first, and a scan that finds nothing uses up a turn as well.
const char *Info_ValueForKey(const char *info, const char *key)
{
    static char values[2][BIG_INFO_VALUE];
    static int which;
    char pkey[BIG_INFO_KEY];

    if (!info || !key)
        return "";
    if (strlen(info) >= BIG_INFO_STRING)
        Shared_RaiseError(ERR_DROP, "Info_ValueForKey: oversize infostring");

    which ^= 1;
    char *value = values[which];
    const char *s = info;
    if (*s == '\\')
        s++;
    while (*s)
    {
        s = Info_CopyField(s, pkey, sizeof(pkey));
        // Text that ends right after a key has no value to return, so even a matching key gives ""
        // here.
        if (!*s)
            break; // a key without a value
        s++;
        s = Info_CopyField(s, value, BIG_INFO_VALUE);
        if (!K_CompareNoCase(key, pkey))
            return value;
        if (!*s)
            break;
        s++;
    }
    value[0] = 0;
    return "";
}

// With "\a\1\b\2" the first call gives "a" and "1" and leaves the cursor on the '\\' before b. At
// the end of the string both outputs come back empty and the cursor stays where it is, so a loop
// must test for that itself.
void Info_TakePair(const char **cursor, char *key, char *value)
{
    const char *s = *cursor;
    if (*s == '\\')
        s++;
    // Clears both outputs first because value is not written below when the text ends after the
    // key.
    key[0] = value[0] = 0;
    s = Info_CopyField(s, key, BIG_INFO_KEY);
    if (*s)
        s = Info_CopyField(s + 1, value, BIG_INFO_VALUE);
    *cursor = s;
}

// Removes the first pair whose key is exactly key (no size check).
static void Info_RemovePair(char *info, const char *key)
{
    char pkey[BIG_INFO_KEY];
    char value[BIG_INFO_VALUE];

    // Fields are cut at each '\\', so a key containing one could not match any of them.
    if (strchr(key, '\\'))
        return;
    char *s = info;
    while (*s)
    {
        char *start = s;
        if (*s == '\\')
            s++;
        s = const_cast<char *>(Info_CopyField(s, pkey, sizeof(pkey)));
        // A last key without a value stays in the string even if it equals key.
        if (!*s)
            return;
        s++;
        s = const_cast<char *>(Info_CopyField(s, value, sizeof(value)));
        if (!strcmp(key, pkey))
        {
            // start is at the pair's leading '\\', so the separator goes with it: "\a\1\b\2"
            // without a becomes "\b\2". Source and destination overlap, hence memmove, and the
            // extra byte moves the terminator.
            memmove(start, s, strlen(s) + 1);
            return;
        }
        if (!*s)
            return;
    }
}

void Info_RemoveKey(char *info, const char *key)
{
    if (strlen(info) >= MAX_INFO_STRING)
        Shared_RaiseError(ERR_DROP, "Info_RemoveKey: oversize infostring");
    Info_RemovePair(info, key);
}

void Info_RemoveKey_Big(char *info, const char *key)
{
    if (strlen(info) >= BIG_INFO_STRING)
        Shared_RaiseError(ERR_DROP, "Info_RemoveKey_Big: oversize infostring");
    Info_RemovePair(info, key);
}

// The refused characters, in the order they are tested.
static const char info_refusedChars[] = {'\\', ';', '"'};

// A '\\' inside a key or value would be read back as a field boundary and shift every pair behind
// it. value may be null, which the setter treats as a removal.
static bool Info_CharsAllowed(const char *key, const char *value)
{
    for (char c : info_refusedChars)
    {
        if (strchr(key, c) || (value && strchr(value, c)))
        {
            Shared_PrintMessage("^3Can't use keys or values with a '%c': %s = %s\n", c, key,
                                value ? value : "");
            return false;
        }
    }
    return true;
}

// The shared setter: capacity is the buffer size, atFront places the new pair first.
// The length is checked before anything changes, so a refusal leaves info as it was.
static bool Info_SetPair(char *info, int capacity, const char *key, const char *value, bool atFront,
                         const char *lengthMessage)
{
    static char rest[BIG_INFO_STRING];

    if (!Info_CharsAllowed(key, value))
        return false;

    // The old pair is taken out of a copy, so info is still intact if the length check refuses the
    // new one. The copy is static, so calls must not overlap.
    K_strncpyz(rest, info, sizeof(rest));
    Info_RemovePair(rest, key);
    // A null or empty value means removal. It succeeds even if the key was absent, and rest fits
    // because it is no longer than info was.
    if (!value || !*value)
    {
        strcpy(info, rest);
        return true;
    }

    // The 2 counts both separators: key "rate" with value "25000" needs 4 + 5 + 2 = 11 characters.
    size_t pairLength = strlen(key) + strlen(value) + 2;
    size_t restLength = strlen(rest);
    // The old pair is already gone from restLength, so a replacement is charged only for its new
    // size. >= leaves room for the terminator: at capacity 1024 a total of 1023 fits and 1024 is
    // refused.
    if (pairLength + restLength >= (size_t)capacity)
    {
        Shared_PrintMessage("%s", lengthMessage);
        return false;
    }

    if (atFront)
    {
        // This move brings the terminator along, so the copies in front of it write none.
        memmove(info + pairLength, rest, restLength + 1);
        info[0] = '\\';
        memcpy(info + 1, key, strlen(key));
        info[1 + strlen(key)] = '\\';
        memcpy(info + 2 + strlen(key), value, strlen(value));
    }
    else
    {
        memcpy(info, rest, restLength);
        char *p = info + restLength;
        *p++ = '\\';
        memcpy(p, key, strlen(key));
        p += strlen(key);
        *p++ = '\\';
        // The extra byte ends the string, since rest was copied without its terminator.
        memcpy(p, value, strlen(value) + 1);
    }
    return true;
}

bool Info_SetValueForKey(char *info, const char *key, const char *value)
{
    if (strlen(info) >= MAX_INFO_STRING)
        Shared_RaiseError(ERR_DROP, "Info_SetValueForKey: oversize infostring");
    return Info_SetPair(info, MAX_INFO_STRING, key, value, true, "Info string length exceeded\n");
}

bool Info_SetValueForKey_Big(char *info, const char *key, const char *value)
{
    if (strlen(info) >= BIG_INFO_STRING)
        Shared_RaiseError(ERR_DROP, "Info_SetValueForKey: oversize infostring");
    return Info_SetPair(info, BIG_INFO_STRING, key, value, false, "BIG Info string length exceeded\n");
}

void Info_PrintPairs(const char *info)
{
    char key[INFO_PRINT_MAX + 1];
    char value[INFO_PRINT_MAX + 1];

    const char *s = info;
    if (*s == '\\')
        s++;
    while (*s)
    {
        s = Info_CopyField(s, key, sizeof(key));
        // The width only pads: a key of 20 or more characters is printed whole, with its value
        // directly behind it.
        Shared_PrintMessage("%-*s", INFO_PRINT_KEY_WIDTH, key);
        if (!*s)
        {
            Shared_PrintMessage("MISSING VALUE\n");
            return;
        }
        s = Info_CopyField(s + 1, value, sizeof(value));
        if (*s)
            s++;
        Shared_PrintMessage("%s\n", value);
    }
}
