// Model library text, path and vector helpers.
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "compiler/models/vemo.h"

// Edits strings in place, takes file paths apart, and fills or converts small vectors and colours.
// The in-place editors do nothing when given a null string. VemoSetExtension can lengthen its
// string, so the caller must provide the room. VemoRemapNameOf and VemoShaderNameFrom work on a
// newly allocated copy, run the path helpers on it and hand it to the caller.
void VemoCutAtSpace(char *text)
{
    if (!text)
        return;
    for (char *c = text; *c; c++)
        if (isspace(static_cast<unsigned char>(*c)))
        {
            *c = 0;
            return;
        }
}

void VemoStripLeadingSpace(char *text)
{
    if (!text)
        return;
    size_t skip = 0;
    // The cast matters because isspace is undefined for negative values, which a plain char above
    // 127 may be.
    while (text[skip] && isspace(static_cast<unsigned char>(text[skip])))
        skip++;
    // The two ranges overlap, which memmove allows and memcpy does not; the extra byte carries the
    // terminator along.
    if (skip)
        memmove(text, text + skip, strlen(text + skip) + 1);
}

void VemoStripTrailingSpace(char *text)
{
    if (!text)
        return;
    size_t length = strlen(text);
    while (length && isspace(static_cast<unsigned char>(text[length - 1])))
        text[--length] = 0;
}

int VemoCountChar(const char *text, char c)
{
    if (!text || !*text)
        return 0;
    int count = 0;
    for (const char *p = text + 1;; p++)
    {
        if (*p == c)
            count++;
        if (!*p)
            break;
    }
    return count;
}

// Changes only A to Z, so the comparison in VemoFindText does not depend on the locale.
static char AsciiLower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

const char *VemoFindText(const char *text, const char *sought)
{
    if (!text || !sought)
        return nullptr;
    size_t length = strlen(sought);
    for (const char *p = text; *p; p++)
    {
        size_t i = 0;
        while (i < length && p[i] && AsciiLower(p[i]) == AsciiLower(sought[i]))
            i++;
        if (i == length)
            return p;
    }
    // An empty sought text matches at once inside the loop, so this case matters only when text is
    // empty too.
    return length == 0 ? text : nullptr;
}

void VemoForwardSlashes(char *text)
{
    if (!text)
        return;
    for (; *text; text++)
        if (*text == '\\')
            *text = '/';
}

const char *VemoFileNameOf(const char *path)
{
    if (!path)
        return "";
    size_t length = strlen(path);
    // The final character is never taken as the separator ('a/b/' gives 'b/').
    for (size_t i = length >= 2 ? length - 1 : 0; i-- > 0;)
        if (path[i] == '/' || path[i] == '\\')
            return path + i + 1;
    // Reached when the only separator is the last character: 'a/' gives an empty name.
    if (length && (path[length - 1] == '/' || path[length - 1] == '\\'))
        return "";
    return path;
}

void VemoSetExtension(char *path, const char *extension)
{
    if (!path || !*path)
        return;
    if (!extension)
        extension = "";
    size_t length = strlen(path);
    // The last character is never examined, so 'a/b.' keeps its name.
    for (size_t i = length - 1; i-- > 0;)
    {
        // A separator met before a dot ends the search, so the dot in 'a.b/c' is not taken for an
        // extension and the path stays unchanged.
        if (path[i] == '/' || path[i] == '\\')
            return;
        if (path[i] == '.')
        {
            // A new extension goes in after the dot; an empty one removes the dot as well.
            if (*extension)
                strcpy(path + i + 1, extension);
            else
                path[i] = 0;
            return;
        }
    }
    strcat(path, extension); // no dot in the name: the extension is glued on directly
}

char *VemoRemapNameOf(const char *fileName)
{
    if (!fileName)
        return nullptr;
    size_t length = strlen(fileName);
    // The longest addition is ".remap", six characters and the terminator, which the 20 spare
    // bytes cover.
    char *name = static_cast<char *>(VemoAlloc(length + 20));
    if (!name)
        return nullptr;
    memcpy(name, fileName, length + 1);
    // A name whose last path part has no dot gets ".remap" appended, never "remap" glued on or nothing at
    // all (which would read the model file itself as its remap file).
    const char *base = VemoFileNameOf(name);
    // The last character is looked at only after strchr has found a dot, so base is not empty
    // there.
    if (!strchr(base, '.') || base[strlen(base) - 1] == '.')
    {
        // The final dot is removed first, so 'a/b.' becomes 'a/b.remap' and not 'a/b..remap'.
        if (length && name[length - 1] == '.')
            name[length - 1] = 0;
        strcat(name, ".remap");
        return name;
    }
    VemoSetExtension(name, "remap");
    return name;
}

char *VemoShaderNameFrom(const char *text, size_t maxLength)
{
    if (!text)
        return nullptr;
    // The length is bounded by maxLength, so text may be a fixed-size field without a terminator.
    size_t length = strnlen(text, maxLength);
    char *name = static_cast<char *>(VemoAlloc(length + 1));
    if (!name)
        return nullptr;
    // No terminator is written after these bytes, so the last one has to come zeroed from
    // VemoAlloc.
    memcpy(name, text, length);
    VemoSetExtension(name, "");
    VemoForwardSlashes(name);
    return name;
}

// Leaves the box inside out, so that the first point merged by minimum and maximum replaces both
// corners.
void VemoClearBounds(vec3_t mins, vec3_t maxs)
{
    VemoVec3Set(mins, VEMO_BOUNDS_CLEAR, VEMO_BOUNDS_CLEAR, VEMO_BOUNDS_CLEAR);
    VemoVec3Set(maxs, -VEMO_BOUNDS_CLEAR, -VEMO_BOUNDS_CLEAR, -VEMO_BOUNDS_CLEAR);
}

void VemoVec2Copy(const vec2_t from, vec2_t to)
{
    to[0] = from[0];
    to[1] = from[1];
}

// Each value keeps its low eight bits and is not clamped: 256 becomes 0 and -1 becomes 255.
void VemoColorSet(uint8_t color[4], int r, int g, int b, int a)
{
    color[0] = static_cast<uint8_t>(r);
    color[1] = static_cast<uint8_t>(g);
    color[2] = static_cast<uint8_t>(b);
    color[3] = static_cast<uint8_t>(a);
}

void VemoColorCopy(const uint8_t from[4], uint8_t to[4])
{
    memcpy(to, from, 4);
}

uint8_t VemoFloatToByte(double value)
{
    if (!(value > -2147483648.0 && value < 2147483648.0)) // NaN and out-of-range values give 0
        return 0;
    // The fraction is cut off and the rest wraps: 300.7 becomes 300 and then 44.
    return static_cast<uint8_t>(static_cast<int32_t>(value) & 0xFF);
}
