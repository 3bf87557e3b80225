// Directories, directory listings and the default search paths.
#include "engine/platform/os/sys_os.h"
#include "engine/shared/k_string.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

// Wraps the POSIX file calls behind the engine's path and listing rules. A listing gathers heap
// copies of names in a fixed array, then moves them into a null-terminated list that the caller
// gives back through Sys_ReleaseFileList. The path functions return static buffers, or a literal,
// that the caller must not free. Sys_FoldPathCase stands apart: it repairs the case of a path one
// component at a time against what is on disk.
int Sys_MakeDirectory(const char *path)
{
    if (mkdir(path, 0777) == 0)
        return 0;
    struct stat info;
    // EEXIST also comes back for a plain file of that name, so stat confirms a directory; a link
    // to one counts too.
    if (errno == EEXIST && stat(path, &info) == 0 && S_ISDIR(info.st_mode))
        return 0;
    return -1;
}

const char *Sys_WorkingDirectory()
{
    static char cwd[MAX_OSPATH];
    // getcwd fails when the path and its terminator do not fit, and the result is then empty.
    if (!getcwd(cwd, sizeof(cwd)))
        cwd[0] = 0;
    return cwd;
}

const char *Sys_DefaultBasePath()
{
    static char base[MAX_OSPATH];
    char exe[MAX_OSPATH];
    ssize_t length = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
    // readlink cuts long paths silently and adds no terminator. A completely filled buffer may be
    // a cut path, so 254 characters is the longest accepted.
    if (length <= 0 || length >= (ssize_t)sizeof(exe) - 1)
        return Sys_WorkingDirectory();
    exe[length] = 0;
    char *slash = strrchr(exe, '/');
    if (!slash)
        return Sys_WorkingDirectory();
    *slash = 0;
    // An executable directly under the root leaves an empty string once the slash is cut, which
    // stands for "/".
    K_strncpyz(base, exe[0] ? exe : "/", sizeof(base));
    return base;
}

const char *Sys_DefaultHomePath()
{
    static char home[MAX_OSPATH];
    const char *data = getenv("XDG_DATA_HOME");
    // A relative value is ignored, since it would change meaning with the working directory.
    if (data && data[0] == '/')
    {
        Com_sprintf(home, sizeof(home), "%s/gravlund", data);
        return home;
    }
    const char *user = getenv("HOME");
    if (user && user[0])
    {
        Com_sprintf(home, sizeof(home), "%s/.local/share/gravlund", user);
        return home;
    }
    return "";
}

const char *Sys_EmptyCdPath()
{
    return "";
}

static bool Sys_IsDirectory(const char *directory, const dirent *entry)
{
    if (entry->d_type == DT_DIR)
        return true;
    // Some file systems leave the type unknown, and a link's type says nothing of its target; only
    // these cases pay for a stat.
    if (entry->d_type != DT_UNKNOWN && entry->d_type != DT_LNK)
        return false;
    char path[MAX_OSPATH * 2];
    if (snprintf(path, sizeof(path), "%s/%s", directory, entry->d_name) >= (int)sizeof(path))
        return false; // a path this long names nothing the engine could open
    struct stat info;
    return stat(path, &info) == 0 && S_ISDIR(info.st_mode);
}

// Names that agree over the shorter length count as equal (the pair keeps its order).
static bool Sys_NameSortsBefore(const char *a, const char *b)
{
    size_t lengthA = strlen(a), lengthB = strlen(b);
    size_t n = lengthA < lengthB ? lengthA : lengthB;
    for (size_t i = 0; i < n; i++)
    {
        // Bytes compare as signed values, so those above 0x7F sort before ASCII: 0xE9 counts as
        // -23.
        signed char ca = (signed char)a[i], cb = (signed char)b[i];
        if (ca != cb)
            return ca < cb;
    }
    return false;
}

// A folder's contents are collected before the folder itself; top-level names begin with '/'.
static void Sys_CollectFilteredFiles(const char *base, const char *subPath, const char *filter, char **list,
                                     int *count)
{
    if (*count >= MAX_FOUND_FILES)
        return;
    char search[MAX_OSPATH * 2];
    if (subPath[0])
        snprintf(search, sizeof(search), "%s/%s", base, subPath);
    else
        snprintf(search, sizeof(search), "%s", base);
    DIR *dir = opendir(search);
    if (!dir)
        return;
    while (dirent *entry = readdir(dir))
    {
        // Entering "." or ".." would recurse into the same folders again.
        if (Sys_IsDirectory(search, entry) && strcmp(entry->d_name, ".") && strcmp(entry->d_name, ".."))
        {
            char deeper[MAX_OSPATH * 2];
            if (subPath[0])
                snprintf(deeper, sizeof(deeper), "%s/%s", subPath, entry->d_name);
            else
                snprintf(deeper, sizeof(deeper), "%s", entry->d_name);
            Sys_CollectFilteredFiles(base, deeper, filter, list, count);
        }
        // The deeper call shares the count and may just have filled the list.
        if (*count >= MAX_FOUND_FILES)
            break;
        char relative[MAX_OSPATH * 2];
        snprintf(relative, sizeof(relative), "%s/%s", subPath, entry->d_name);
        if (!Com_MatchPathPattern(filter, relative, false))
            continue;
        if (char *copy = strdup(relative)) // a name the heap has no room for is left out
            list[(*count)++] = copy;
    }
    closedir(dir);
}

static bool Sys_HasExtension(const char *name, const char *extension)
{
    size_t nameLength = strlen(name), extensionLength = strlen(extension);
    if (extensionLength > nameLength)
        return false;
    // Compares only the tail, so an empty extension fits every name and "cfg" also fits "mycfg"; a
    // dot must be part of the extension.
    return K_CompareNoCase(name + nameLength - extensionLength, extension) == 0;
}

// The names as a null-terminated list with count set; null and 0 when there are none (or
// the heap has no room for the list, whose names are then freed).
static char **Sys_CopyList(char **names, int found, int *count)
{
    // One slot more than the names, for the null that Sys_ReleaseFileList stops at.
    char **list = found ? static_cast<char **>(malloc((size_t)(found + 1) * sizeof(char *))) : nullptr;
    if (!list)
    {
        for (int i = 0; i < found; i++)
            free(names[i]);
        *count = 0;
        return nullptr;
    }
    memcpy(list, names, found * sizeof(char *));
    list[found] = nullptr;
    *count = found;
    return list;
}

char **Sys_DirectoryFiles(const char *directory, const char *extension, const char *filter, int *count,
                          bool directoriesOnly)
{
    // Static because thousands of pointers would weigh on the stack, so two calls must not
    // overlap. The strings pass to the returned list.
    static char *names[MAX_FOUND_FILES + 1];
    int found = 0;
    *count = 0;

    if (filter)
    {
        // A filter takes over completely: the extension and directoriesOnly are not looked at.
        Sys_CollectFilteredFiles(directory, "", filter, names, &found);
        return Sys_CopyList(names, found, count);
    }

    if (!extension)
        extension = "";
    bool wantDirectories = directoriesOnly;
    if (extension[0] == '/' && extension[1] == 0)
    {
        // "/" is a request for directories and not a suffix, so it is emptied to let every name
        // pass.
        extension = "";
        wantDirectories = true;
    }

    DIR *dir = opendir(directory);
    if (!dir)
        return nullptr;
    while (dirent *entry = readdir(dir))
    {
        if (found >= MAX_FOUND_FILES)
            break;
        // The match is exact both ways: a plain listing leaves directories out, a directory
        // listing leaves files out.
        if (Sys_IsDirectory(directory, entry) != wantDirectories)
            continue;
        if (!Sys_HasExtension(entry->d_name, extension))
            continue;
        if (char *copy = strdup(entry->d_name))
            names[found++] = copy;
    }
    closedir(dir);
    if (!found)
        return nullptr;

    // Neighbouring pairs swap until a pass changes nothing: the result is descending.
    for (bool swapped = true; swapped;)
    {
        // A library sort needs consistent equality, which this comparison lacks: "a" equals both
        // "ab" and "ac", yet those two differ. Swapping neighbours still ends, because each swap
        // removes one wrongly ordered pair and adds none.
        swapped = false;
        for (int i = 1; i < found; i++)
        {
            if (Sys_NameSortsBefore(names[i - 1], names[i]))
            {
                char *held = names[i - 1];
                names[i - 1] = names[i];
                names[i] = held;
                swapped = true;
            }
        }
    }
    return Sys_CopyList(names, found, count);
}

void Sys_ReleaseFileList(char **list)
{
    if (!list)
        return;
    for (int i = 0; list[i]; i++)
        free(list[i]);
    free(list);
}

// A regular file only: fopen succeeds on directories here.
FILE *Sys_OpenRegularFile(const char *path)
{
    FILE *file = fopen(path, "rb");
    if (!file)
        return nullptr;
    struct stat info;
    // Tests the file that was opened, not the path, which could name something else by now.
    if (fstat(fileno(file), &info) != 0 || !S_ISREG(info.st_mode))
    {
        fclose(file);
        return nullptr;
    }
    return file;
}

// Rebuilds base + "/" + relative with each component matched without regard to case.
// Content is authored on case-insensitive disks, so "Textures/Wall.TGA" must find
// "textures/wall.tga".
bool Sys_FoldPathCase(const char *base, const char *relative, char *out, int size)
{
    // The base is taken as it stands; only components of relative are matched.
    K_strncpyz(out, base, size);
    const char *cursor = relative;
    for (;;)
    {
        // Either slash separates, and leading, repeated or trailing ones vanish. An empty relative
        // path therefore succeeds with just the base.
        while (*cursor == '/' || *cursor == '\\')
            cursor++;
        if (!*cursor)
            return true;
        char component[MAX_OSPATH];
        int length = 0;
        while (cursor[length] && cursor[length] != '/' && cursor[length] != '\\')
        {
            if (length >= (int)sizeof(component) - 1)
                return false;
            component[length] = cursor[length];
            length++;
        }
        component[length] = 0;
        cursor += length;

        size_t used = strlen(out);
        // Room is needed for the slash, the component and the terminator: 10 characters used plus
        // a component of 5 need a size of at least 17.
        if (used + 1 + (size_t)length >= (size_t)size)
            return false;
        Com_sprintf(out + used, size - (int)used, "/%s", component);
        struct stat info;
        // The exact spelling wins, and the folder is searched only when it is missing.
        if (stat(out, &info) == 0)
            continue;
        // Cuts out back to the parent folder, which is the one to search; an empty parent means
        // the root.
        out[used] = 0;

        DIR *directory = opendir(used ? out : "/");
        if (!directory)
            return false;
        bool matched = false;
        while (struct dirent *entry = readdir(directory))
        {
            if (!K_CompareNoCase(entry->d_name, component))
            {
                // The name on disk replaces the requested one, and the next component builds on
                // it. Among names that differ only in case, the first in directory order is taken.
                Com_sprintf(out + used, size - (int)used, "/%s", entry->d_name);
                matched = true;
                break;
            }
        }
        closedir(directory);
        if (!matched)
            return false;
    }
}
