// Listings across paks and directories, the mod list, sorting and file-name completion.
#include <algorithm>
#include <cstring>

#include "engine/core/cvar.h"
#include "engine/core/fs_local.h"
#include "engine/core/zone.h"
#include "engine/shared/k_string.h"

// Builds lists of file names from every source on the search path and hands them out as arrays, as
// packed text or through a callback. Names are first gathered as borrowed pointers with duplicates
// dropped, then copied into one block, and only then are the directory listings they point into
// released. FS_ListFilteredFiles does this work and the plain listing, buffer and completion calls
// build on it. The mod list gathers in the same way from the three root paths and adds a
// description to each name. Both gatherers keep their table in static storage, so neither may be
// re-entered.
constexpr int COMPLETION_NAME = 1024;

// Names gathered for one listing.
struct fs_found_t
{
    // Borrowed pointers into pak records or directory listings; those must outlive the table.
    const char *names[MAX_FOUND_FILES];
    int count;
};

// Drops names that differ only in letter case, so the first source to offer a name decides its
// spelling. Once the table is full, further names are ignored without an error.
static void FS_AddFound(fs_found_t *found, const char *name)
{
    if (found->count >= MAX_FOUND_FILES)
        return;
    for (int i = 0; i < found->count; i++)
    {
        if (!K_CompareNoCase(found->names[i], name))
            return;
    }
    found->names[found->count++] = name;
}

// The list as one main-zone block: the pointers, a null, then the names. A listing of a
// large pak would not fit the small zone name by name.
static char **FS_PackList(const fs_found_t *found)
{
    // With 8-byte pointers, the names "a" and "bc" need 3 * 8 bytes for two pointers and the null,
    // plus 2 + 3 for the texts: 29 in all.
    size_t bytes = (found->count + 1) * sizeof(char *);
    for (int i = 0; i < found->count; i++)
        bytes += strlen(found->names[i]) + 1;
    char **list = (char **)Z_TagMalloc((int)bytes, TAG_GENERAL);
    // The text comes after the pointers so that the pointers stay aligned at the start of the
    // block.
    char *text = (char *)(list + found->count + 1);
    for (int i = 0; i < found->count; i++)
    {
        size_t length = strlen(found->names[i]) + 1;
        memcpy(text, found->names[i], length);
        list[i] = text;
        text += length;
    }
    list[found->count] = nullptr;
    return list;
}

static int FS_SeparatorCount(const char *text, int length)
{
    int count = 0;
    for (int i = 0; i < length; i++)
    {
        if (text[i] == '/' || text[i] == '\\')
            count++;
    }
    return count;
}

// A pak member under path (at most two levels deeper) ending in extension: the text after
// the path and its separator, else null.
static const char *FS_MemberUnderPath(const char *name, const char *path, int pathLength, int pathDepth,
                                      const char *extension)
{
    int nameLength = (int)strlen(name);
    const char *lastSlash = K_FindLastChar(name, '/');
    int directoryLength = lastSlash ? (int)(lastSlash - name) : 0;
    // For path "maps", "maps/x/a.bsp" has 2 separators and passes, while "maps/x/y/a.bsp" has 3
    // and is dropped. The directory length test also makes sure that name[pathLength] below lies
    // inside the name.
    if (FS_SeparatorCount(name, nameLength) - pathDepth > 2 || directoryLength < pathLength)
        return nullptr;
    // The separator check keeps "mapsold/a.bsp" out of a listing of "maps".
    if (pathLength && (K_CompareNoCaseN(name, path, pathLength) || name[pathLength] != '/'))
        return nullptr;
    if (!FS_HasExtension(name, extension))
        return nullptr;
    // Points into the member's own name, so nothing is allocated. "maps/a.bsp" under "maps" gives
    // "a.bsp", and an empty path gives the whole name.
    return name + pathLength + (pathLength ? 1 : 0);
}

// Returns a block for FS_ReleaseFileList, or null with a count of 0 when nothing matches. With a
// filter, pak members are matched by their full name, and path and extension play no part for
// them.
char **FS_ListFilteredFiles(const char *path, const char *extension, const char *filter, int *count)
{
    FS_RequireRunning();
    *count = 0;
    if (!path)
        return nullptr;
    if (!extension)
        extension = "";
    int pathLength = (int)strlen(path);
    // "maps/" and "maps" must list alike, so one trailing separator is left out of the length; the
    // string itself is not changed.
    if (pathLength && (path[pathLength - 1] == '/' || path[pathLength - 1] == '\\'))
        pathLength--;
    int pathDepth = FS_SeparatorCount(path, pathLength);

    static fs_found_t found;
    found.count = 0;
    // Directory listings stay alive until the names are packed.
    char **directoryLists[256];
    // Once all 256 places are taken, further directories are passed over, but paks are still
    // listed.
    int directoryListCount = 0;

    for (search_node_t *node = fs_searchPath; node; node = node->next)
    {
        if (node->pak)
        {
            if (!FS_PakAllowed(node->pak))
                continue;
            for (int i = 0; i < node->pak->memberCount; i++)
            {
                const char *name = node->pak->members[i].name;
                if (filter)
                {
                    if (Com_MatchPathPattern(filter, name, false))
                        FS_AddFound(&found, name);
                    continue;
                }
                const char *kept = FS_MemberUnderPath(name, path, pathLength, pathDepth, extension);
                // An entry for the directory itself, such as "maps/" under "maps", leaves an empty
                // text and is not listed.
                if (kept && kept[0])
                    FS_AddFound(&found, kept);
            }
        }
        else if (!(fs_restrict && fs_restrict->integer) && !FS_PureListActive() &&
                 directoryListCount < (int)(sizeof(directoryLists) / sizeof(directoryLists[0])))
        {
            char relative[MAX_OSPATH];
            // Prints only pathLength characters, which drops the trailing separator excluded
            // above.
            Com_sprintf(relative, sizeof(relative), "%.*s", pathLength, path);
            int names = 0;
            char **list = Sys_DirectoryFiles(FS_MakeSystemPath(node->dir->path, node->dir->gamedir, relative),
                                             extension, filter, &names, false);
            if (!list)
                continue;
            directoryLists[directoryListCount++] = list;
            // Filtered directory names come as "/sub/name"; pak names have no leading '/'.
            for (int i = 0; i < names; i++)
                FS_AddFound(&found, filter && list[i][0] == '/' ? list[i] + 1 : list[i]);
        }
    }

    // Packing must come before the release below, since many of the gathered pointers may lead
    // into the directory listings.
    char **list = found.count ? FS_PackList(&found) : nullptr;
    *count = found.count;
    for (int i = 0; i < directoryListCount; i++)
        Sys_ReleaseFileList(directoryLists[i]);
    return list;
}

char **FS_GatherFiles(const char *path, const char *extension, int *count)
{
    return FS_ListFilteredFiles(path, extension, nullptr, count);
}

void FS_ReleaseFileList(char **list)
{
    // One free is enough because the pointers and names share a block; the names must not be freed
    // singly.
    if (list)
        Z_Free(list);
}

void FS_SortFileList(char **list, int count)
{
    // Only the pointers move. The block's address and its closing null stay put, so a sorted list
    // is released in the same way.
    if (list && count > 1)
        std::sort(list, list + count, [](const char *a, const char *b) { return FS_ComparePaths(a, b) < 0; });
}

// Writes the names one after another, each with its terminator, and returns how many were written,
// which may be fewer than were found.
int FS_ListFilesToBuffer(const char *path, const char *extension, char *buffer, int size)
{
    if (path && !K_CompareNoCase(path, "$modlist"))
        return FS_ListMods(buffer, size);
    int count = 0;
    char **list = FS_GatherFiles(path, extension, &count);
    int used = 0;
    int copied = 0;
    if (size > 0)
        buffer[0] = 0;
    for (; copied < count; copied++)
    {
        int length = (int)strlen(list[copied]);
        // Keeps at least two bytes spare. With size 10, a first name of 7 characters fits, as 0 +
        // 7 + 2 = 9, but one of 8 gives 10 and stops the copy.
        if (used + length + 2 >= size)
            break;
        memcpy(buffer + used, list[copied], (size_t)length + 1);
        used += length + 1;
    }
    FS_ReleaseFileList(list);
    return copied;
}

// True when the directory holds a ".pk3" file under the base path, else the CD path, else
// the home path.
static bool FS_ModHasPaks(const char *name)
{
    const cvar_record_t *bases[] = {fs_basepath, fs_cdpath, fs_homepath};
    for (const cvar_record_t *base : bases)
    {
        // An empty root would turn the name into a path under the root directory.
        if (!base->string[0])
            continue;
        int count = 0;
        char **paks =
            Sys_DirectoryFiles(FS_MakeOutsidePath(base->string, name), ".pk3", nullptr, &count, false);
        // Only the count matters, so the list is released before the result is looked at.
        Sys_ReleaseFileList(paks);
        if (count > 0)
            return true;
    }
    return false;
}

// Writes pairs of terminated strings, name then description, and returns the number of pairs.
int FS_ListMods(char *buffer, int size)
{
    FS_RequireRunning();
    if (size > 0)
        buffer[0] = 0;
    const cvar_record_t *roots[] = {fs_homepath, fs_basepath, fs_cdpath};
    char **lists[3] = {};
    int counts[3] = {};
    static fs_found_t found;
    found.count = 0;
    for (int r = 0; r < 3; r++)
    {
        if (!roots[r]->string[0])
            continue;
        // These lists stay alive until the end of the function, because the gathered names point
        // into them. A mod present under several roots is listed once.
        lists[r] = Sys_DirectoryFiles(roots[r]->string, "/", nullptr, &counts[r], true);
        for (int i = 0; i < counts[r]; i++)
            FS_AddFound(&found, lists[r][i]);
    }

    int used = 0;
    int entries = 0;
    for (int i = 0; i < found.count; i++)
    {
        const char *name = found.names[i];
        // The cheap name tests come first, since FS_ModHasPaks reads directories.
        if (name[0] == '.' || !K_CompareNoCase(name, BASEGAME) || !FS_ModHasPaks(name))
            continue;

        char description[FS_MOD_DESCRIPTION + 1];
        // The mod's name is the default description and stands when there is no usable
        // description.txt.
        K_strncpyz(description, name, sizeof(description));
        char descriptionPath[MAX_OSPATH];
        Com_sprintf(descriptionPath, sizeof(descriptionPath), "%s/description.txt", name);
        int handle = 0;
        int length = FS_SV_FOpenFileRead(descriptionPath, &handle);
        if (handle && length > 0)
        {
            // Reads at most FS_MOD_DESCRIPTION bytes into an array one byte longer, so the
            // terminator below fits.
            int got = FS_Read(description, length < FS_MOD_DESCRIPTION ? length : FS_MOD_DESCRIPTION, handle);
            description[got > 0 ? got : 0] = 0;
            if (!description[0])
                K_strncpyz(description, name, sizeof(description));
        }
        if (handle)
            FS_CloseHandle(handle);

        int nameLength = (int)strlen(name);
        int descriptionLength = (int)strlen(description);
        // A pair is written whole or not at all, and the first that does not fit ends the list.
        if (used + nameLength + descriptionLength + 4 >= size)
            break;
        memcpy(buffer + used, name, (size_t)nameLength + 1);
        used += nameLength + 1;
        memcpy(buffer + used, description, (size_t)descriptionLength + 1);
        used += descriptionLength + 1;
        entries++;
    }
    for (char **list : lists)
        Sys_ReleaseFileList(list);
    return entries;
}

// Calls back once per name in sorted order. The text passed is a local buffer, so a callback that
// wants to keep it must copy it.
void FS_CompleteFileNames(const char *directory, const char *extension, bool cutExtension,
                          fs_name_callback_t callback)
{
    int count = 0;
    char **list = FS_GatherFiles(directory, extension, &count);
    FS_SortFileList(list, count);
    for (int i = 0; i < count; i++)
    {
        char name[COMPLETION_NAME];
        // Works on a copy, cut to 1023 characters if longer, so the listing stays unchanged.
        // "sub\one.cfg" is offered as "sub/one.cfg".
        K_strncpyz(name, list[i], sizeof(name));
        for (char *c = name; *c; c++)
        {
            if (*c == '\\' || *c == ':')
                *c = '/';
        }
        if (cutExtension)
        {
            char cut[COMPLETION_NAME];
            Com_DropExtension(name, cut, sizeof(cut));
            callback(cut);
        }
        else
        {
            callback(name);
        }
    }
    FS_ReleaseFileList(list);
}
