// Common library: path and extension helpers, working directory and absolute paths.
#include <cstring>
#include <unistd.h>

#include "compiler/core/common_lib.h"
#include "compiler/core/output.h"

// Edits and builds paths in plain character buffers, taking both slash kinds as separators. The
// extension helpers work in place or into a buffer the caller must size. MakeAbsolutePath and
// PrefixBasePath share one bounded join, which leaves rooted paths without a prefix.
static bool IsSeparator(char c)
{
    return c == '/' || c == '\\';
}

// Starts with a separator or carries a drive letter.
static bool IsRootedPath(const char *path)
{
    return IsSeparator(path[0]) || (path[0] && path[1] == ':');
}

void AppendExtensionIfNone(char *path, const char *ext)
{
    size_t length = strlen(path);
    if (length)
    {
        // the first character is never taken for the dot of an extension
        for (const char *src = path + length - 1; src != path && !IsSeparator(*src); src--)
            if (*src == '.')
                return;
    }
    strcat(path, ext);
}

// Cuts at the last dot of the final component only: "maps/a.b.map" becomes "maps/a.b", while
// "maps.old/a" is unchanged.
void RemoveExtension(char *path)
{
    size_t length = strlen(path);
    if (!length)
        return;
    for (char *src = path + length - 1; src != path && !IsSeparator(*src); src--)
        if (*src == '.')
        {
            *src = 0;
            return;
        }
}

void CopyBaseName(const char *path, char *out)
{
    const char *start = path;
    for (const char *p = path; *p; p++)
        if (IsSeparator(*p))
            start = p + 1;
    // Stops at the first dot, unlike RemoveExtension: "maps/a.b.map" gives "a".
    while (*start && *start != '.')
        *out++ = *start++;
    *out = 0;
}

void CopyExtension(const char *path, char *out)
{
    const char *dot = strrchr(path, '.');
    strcpy(out, dot ? dot + 1 : "");
}

void GetWorkingDirectory(char *out)
{
    // The size passed is one short of the buffer, which leaves room for the separator appended
    // below.
    if (!getcwd(out, MAX_OS_PATH - 1))
        FatalError("Couldn't get the working directory");
    strcat(out, "\\");
    for (char *p = out; *p; p++)
        if (*p == '\\')
            *p = '/';
}

// Copies a rooted path as it is, or prefix + path, into out (MAX_OS_PATH bytes).
static const char *PrefixUnlessRooted(char *out, const char *prefix, const char *path)
{
    int n = IsRootedPath(path) ? snprintf(out, MAX_OS_PATH, "%s", path)
                               : snprintf(out, MAX_OS_PATH, "%s%s", prefix, path);
    // snprintf returns the length it wanted to write, so a result of MAX_OS_PATH or more means the
    // path was cut.
    if (n >= MAX_OS_PATH)
        FatalError("Path too long: %s", path);
    return out;
}

const char *MakeAbsolutePath(const char *path)
{
    // The result lives in this buffer and is overwritten by the next call; copy it to keep it.
    static char full[MAX_OS_PATH];
    char cwd[MAX_OS_PATH];
    if (IsRootedPath(path))
        return PrefixUnlessRooted(full, "", path);
    GetWorkingDirectory(cwd);
    return PrefixUnlessRooted(full, cwd, path);
}

const char *PrefixBasePath(const char *path)
{
    static char full[MAX_OS_PATH];
    static const char scriptBaseDirectory[] = ""; // the compiler keeps script names as given
    return PrefixUnlessRooted(full, scriptBaseDirectory, path);
}

bool IsSafeContentPath(const char *name)
{
    if (name[0] == '/' || name[0] == '\\' || (name[0] && name[1] == ':'))
        return false;
    for (const char *p = name; *p;)
    {
        const char *end = p;
        while (*end && *end != '/' && *end != '\\')
            end++;
        // Only a whole component of two dots is refused: "a/../b" fails, "a..b" passes.
        if (end - p == 2 && p[0] == '.' && p[1] == '.')
            return false;
        p = *end ? end + 1 : end;
    }
    return true;
}
