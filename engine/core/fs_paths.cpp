// Game-path rules: comparison, hashing, system paths, climbing checks and the
// case-insensitive lookup of loose files.
#include <cstring>

#include "engine/core/cvar.h"
#include "engine/core/error.h"
#include "engine/core/fs_local.h"
#include "engine/shared/k_string.h"

// a-z read as A-Z, '\\' and ':' read as '/'.
static inline int FS_FoldPathChar(int c)
{
    // Only ASCII letters change case here; any other byte apart from the two separators comes back
    // as it was given.
    if (c >= 'a' && c <= 'z')
        return c - ('a' - 'A');
    if (c == '\\' || c == ':')
        return '/';
    return c;
}

int FS_ComparePaths(const char *a, const char *b)
{
    for (;;)
    {
        // The unsigned char casts make bytes above 127 sort after ASCII whether or not plain char
        // is signed. "Maps\q" and "maps/q" fold to the same characters and compare equal; a path
        // that ends early meets the other's next character with 0 and sorts first.
        int c1 = FS_FoldPathChar((unsigned char)*a++);
        int c2 = FS_FoldPathChar((unsigned char)*b++);
        if (c1 < c2)
            return -1;
        if (c1 > c2)
            return 1;
        if (!c1)
            return 0;
    }
}

int FS_PathsDiffer(const char *a, const char *b)
{
    return FS_ComparePaths(a, b) != 0;
}

int FS_PathHash(const char *name, int size)
{
    // Hashing stops at the first dot, so "a.cfg" and "a.dat" share a slot. The size must be a
    // power of two, because the last step masks with size - 1. For "a" and size 1024 the sum is 97
    // * 119 = 11543, the shifts turn it into 11548, and the mask leaves 284.
    long hash = 0;
    for (int i = 0; name[i] && name[i] != '.'; i++)
    {
        // The signed cast gives bytes above 127 the same negative value whatever the signedness of
        // plain char.
        int c = (int8_t)name[i];
        if (c >= 'A' && c <= 'Z')
            c += 'a' - 'A';
        if (c == '\\')
            c = '/';
        // The weight grows with the position, so "ab" (23303) and "ba" (23302) get different sums.
        hash += (long)c * (i + 119);
    }
    hash = hash ^ (hash >> 10) ^ (hash >> 20);
    return (int)(hash & (size - 1));
}

// Two buffers used in turn, so that two results can be in use at once.
static char *FS_NextPathBuffer()
{
    static char buffers[2][MAX_OSPATH];
    static int next;
    // A third call returns the first buffer again, so a path that has to last longer must be
    // copied, as FS_OpenLooseRead does.
    next ^= 1;
    return buffers[next];
}

// Past the base folder only, which is the system's own; a path cut short at MAX_OSPATH may end
// before the base does.
static void FS_ForwardSlashes(char *out, const char *base)
{
    size_t skip = strlen(base ? base : "");
    size_t length = strlen(out);
    for (char *path = out + (skip < length ? skip : length); *path; path++)
    {
        if (*path == '\\')
            *path = '/';
    }
}

char *FS_MakeSystemPath(const char *base, const char *game, const char *path)
{
    if (!game || !game[0])
        game = fs_gameDir;
    char *out = FS_NextPathBuffer();
    Com_sprintf(out, MAX_OSPATH, "%s/%s/%s", base ? base : "", game, path ? path : "");
    FS_ForwardSlashes(out, base);
    return out;
}

char *FS_MakeOutsidePath(const char *base, const char *path)
{
    char *out = FS_NextPathBuffer();
    Com_sprintf(out, MAX_OSPATH, "%s/%s", base ? base : "", path ? path : "");
    FS_ForwardSlashes(out, base);
    return out;
}

const char *FS_LookupPath(const char *gamePath)
{
    if (!gamePath)
        Com_RaiseError(ERR_FATAL, "FS_FOpenFileRead: NULL 'filename' parameter passed\n");
    // Only one leading slash is dropped; the result points into the caller's string and lives as
    // long as that string does.
    if (gamePath[0] == '/' || gamePath[0] == '\\')
        gamePath++;
    // Any ".." is refused, even inside a name such as "a..b", and the caller sees this as a null
    // result.
    if (strstr(gamePath, "..") || strstr(gamePath, "::"))
        return nullptr;
    return gamePath;
}

bool FS_PathClimbsUp(const char *path)
{
    // Narrower than FS_PathEscapes: the dots count only with a slash after them, so "a..b" is not
    // reported.
    return strstr(path, "../") || strstr(path, "..\\");
}

bool FS_PathEscapes(const char *path)
{
    if (!path)
        return true;
    if (strstr(path, "..") || strstr(path, "::"))
        return true;
    if (path[0] == '/' || path[0] == '\\')
        return true;
    // path[1] is read only after path[0] proved to be a letter, so an empty string is not read
    // past its end.
    if (((path[0] >= 'a' && path[0] <= 'z') || (path[0] >= 'A' && path[0] <= 'Z')) && path[1] == ':')
        return true;
    return false;
}

bool FS_HasExtension(const char *path, const char *extension)
{
    size_t length = strlen(path);
    size_t extensionLength = strlen(extension);
    // The length test comes first so that the subtraction cannot point before the start of the
    // path.
    return length >= extensionLength && !K_CompareNoCase(path + length - extensionLength, extension);
}

bool FS_LooseExtensionAllowed(const char *path)
{
    // Sixteen bytes hold ".dm_", the longest 32-bit integer with its sign (11 characters) and the
    // terminator.
    char demo[16];
    Com_sprintf(demo, sizeof(demo), ".dm_%d", FS_DEMO_PROTOCOL);
    return FS_HasExtension(path, ".cfg") || FS_HasExtension(path, ".menu") ||
           FS_HasExtension(path, ".game") || FS_HasExtension(path, demo) || FS_HasExtension(path, ".dat");
}

void FS_AppendText(char *buffer, int size, const char *text)
{
    size_t used = strlen(buffer);
    if ((int)used >= size - 1)
        return;
    // One byte is kept for the terminator: with size 8 and "abc" in the buffer the room is 4, so
    // "defgh" is cut to "defg".
    size_t room = (size_t)size - 1 - used;
    size_t length = strlen(text);
    if (length > room)
        length = room;
    memcpy(buffer + used, text, length);
    buffer[used + length] = 0;
}

FILE *FS_OpenLooseRead(const char *base, const char *relative, char *found)
{
    char path[MAX_OSPATH];
    // Copied out of the shared buffers so that later path building cannot change it before the
    // comparison below.
    K_strncpyz(path, FS_MakeOutsidePath(base, relative), sizeof(path));
    FILE *file = Sys_OpenRegularFile(path);
    if (!file)
    {
        char folded[MAX_OSPATH];
        // When folding yields the path already tried, a second open would only repeat the failure.
        if (!Sys_FoldPathCase(base, relative, folded, sizeof(folded)) || !strcmp(folded, path))
            return nullptr;
        file = Sys_OpenRegularFile(folded);
        if (!file)
            return nullptr;
        K_strncpyz(path, folded, sizeof(path));
    }
    // Receives the spelling that really opened and must hold MAX_OSPATH bytes; on failure it is
    // left untouched.
    if (found)
        K_strncpyz(found, path, MAX_OSPATH);
    return file;
}

bool FS_LooseFileExists(const char *base, const char *relative)
{
    FILE *file = FS_OpenLooseRead(base, relative, nullptr);
    if (file)
        fclose(file);
    return file != nullptr;
}
