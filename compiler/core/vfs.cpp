// Virtual file system: search directories, pk3 archives (minizip) and case-insensitive loose files.
#include "compiler/core/vfs.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <string>
#include <strings.h>
#include <sys/stat.h>
#include <vector>

#include "common/zip_glue.h"

#include "compiler/core/common_lib.h"
#include "compiler/core/output.h"

// One file inside an archive, with the reader's position so it reopens without a search.
struct pak_entry_t
{
    char name[MAX_PAK_ENTRY_NAME]; // lower case, '/' separators
    unzFile pak;
    unz64_file_pos position;
    uint64_t size; // uncompressed, as the archive lists it
};

static char vfsDirs[MAX_VFS_DIRS][MAX_VFS_PATH];
static int numVfsDirs;
static std::vector<unzFile> vfsPaks;
static std::vector<pak_entry_t> vfsEntries;

static void NormaliseName(const char *in, char *out, size_t outSize, bool lower)
{
    size_t i = 0;
    for (; in[i] && i + 1 < outSize; i++)
    {
        char c = in[i] == '\\' ? '/' : in[i];
        out[i] = lower && c >= 'A' && c <= 'Z' ? (char)(c - 'A' + 'a') : c;
    }
    out[i] = '\0';
}

static bool IsRegularFile(const char *path)
{
    struct stat st;
    return stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

// The entry of dir that equals name ignoring case (the smallest such name, so that the choice
// does not depend on the directory's listing order); false when there is none.
static bool MatchDirectoryEntry(const std::string &dir, const char *name, std::string &out)
{
    DIR *d = opendir(dir.empty() ? "." : dir.c_str());
    if (!d)
        return false;
    bool found = false;
    while (struct dirent *e = readdir(d))
    {
        if (strcasecmp(e->d_name, name))
            continue;
        if (!found || strcmp(e->d_name, out.c_str()) < 0)
            out = e->d_name;
        found = true;
    }
    closedir(d);
    return found;
}

// Opens dir + name for binary reading. Content is authored on case-insensitive disks, so when
// the exact path is missing every component of name is matched ignoring case; '\' separates
// too. Null when no regular readable file matches.
static FILE *OpenLooseFile(const char *dir, const char *name)
{
    char rel[MAX_OS_PATH];
    NormaliseName(name, rel, sizeof(rel), false);
    std::string exact = std::string(dir) + rel;
    if (IsRegularFile(exact.c_str()))
        return fopen(exact.c_str(), "rb");

    std::string cur = dir;
    const char *p = rel;
    if (cur.empty() && *p == '/')
        cur.assign(1, '/'); // not = "/": gcc 12 warns falsely on that form
    while (*p)
    {
        while (*p == '/')
            p++;
        if (!*p)
            break;
        const char *end = strchr(p, '/');
        std::string part = end ? std::string(p, (size_t)(end - p)) : std::string(p);
        p = end ? end : p + part.size();
        std::string base = cur;
        if (!base.empty() && base.back() != '/')
            base += '/';
        struct stat st;
        std::string match;
        if (stat((base + part).c_str(), &st) == 0)
            match = part;
        else if (!MatchDirectoryEntry(cur, part.c_str(), match))
            return nullptr;
        cur = base + match;
    }
    if (!IsRegularFile(cur.c_str()))
        return nullptr;
    return fopen(cur.c_str(), "rb");
}

// Reads an open file whole into a new buffer with a zero after the data; -1 on a read failure.
static int ReadOpenFile(FILE *f, unsigned char **buffer)
{
    long len = -1;
    if (fseek(f, 0, SEEK_END) == 0)
        len = ftell(f);
    if (len < 0 || len >= INT_MAX || fseek(f, 0, SEEK_SET) != 0)
    {
        fclose(f);
        return -1;
    }
    unsigned char *buf = (unsigned char *)safe_malloc((size_t)len + 1);
    size_t got = fread(buf, 1, (size_t)len, f);
    fclose(f);
    if (got != (size_t)len)
    {
        free(buf);
        return -1;
    }
    buf[len] = 0;
    *buffer = buf;
    return (int)len;
}

static int ReadPakEntry(const pak_entry_t *entry, unsigned char **buffer)
{
    unz64_file_pos pos = entry->position;
    if (unzGoToFilePos64(entry->pak, &pos) != UNZ_OK)
        return -1;
    size_t size = 0;
    unsigned char *buf = Zip_ReadCurrentMember(entry->pak, &size);
    if (!buf)
        return -1;
    *buffer = buf;
    return (int)size;
}

// Opens an archive and lists its entries; an archive that does not open is skipped.
static void AddPakFile(const char *path)
{
    unzFile pak = Zip_OpenPath(path);
    if (!pak)
        return;
    vfsPaks.push_back(pak);
    unz_global_info64 info;
    if (unzGetGlobalInfo64(pak, &info) != UNZ_OK)
        return;
    if (unzGoToFirstFile(pak) != UNZ_OK)
        return;
    for (;;)
    {
        char name[MAX_PAK_ENTRY_NAME];
        unz_file_info64 fileInfo;
        if (unzGetCurrentFileInfo64(pak, &fileInfo, name, sizeof(name), nullptr, 0, nullptr, 0) != UNZ_OK)
            break;
        name[sizeof(name) - 1] = '\0';
        pak_entry_t entry = {};
        NormaliseName(name, entry.name, sizeof(entry.name), true);
        entry.pak = pak;
        if (unzGetFilePos64(pak, &entry.position) != UNZ_OK)
            break;
        entry.size = fileInfo.uncompressed_size;
        vfsEntries.push_back(entry);
        if (unzGoToNextFile(pak) != UNZ_OK)
            break;
    }
}

static bool IsPakName(const char *name)
{
    const char *dot = strrchr(name, '.');
    return dot && !strcasecmp(dot, ".pk3");
}

void AddSearchDirectory(const char *path)
{
    char dir[MAX_VFS_PATH];
    size_t len = strlen(path);
    if (numVfsDirs >= MAX_VFS_DIRS || len + 2 > sizeof(dir))
    {
        // Content in a dropped directory would go missing without a word.
        LevelPrintf(PRINT_WARNING, "WARNING: VFS: search directory %s ignored\n", path);
        return;
    }
    InfoPrintf("VFS Init: %s\n", path);
    NormaliseName(path, dir, sizeof(dir), false);
    len = strlen(dir);
    if (len == 0 || dir[len - 1] != '/')
        strcat(dir, "/");
    memcpy(vfsDirs[numVfsDirs++], dir, sizeof(dir));

    DIR *d = opendir(path);
    if (!d)
        return;
    std::vector<std::string> paks;
    while (struct dirent *e = readdir(d))
        if (IsPakName(e->d_name))
            paks.push_back(e->d_name);
    closedir(d);
    // Listings come in the file system's own order (hash order on most Linux file systems);
    // name order keeps the archive precedence the same on every machine.
    std::sort(paks.begin(), paks.end());
    for (const std::string &name : paks)
    {
        char pakPath[MAX_OS_PATH];
        snprintf(pakPath, sizeof(pakPath), "%s/%s", path, name.c_str());
        AddPakFile(pakPath);
    }
}

int CountFileMatches(const char *name)
{
    char lower[MAX_OS_PATH];
    NormaliseName(name, lower, sizeof(lower), true);
    int count = 0;
    for (int i = 0; i < numVfsDirs; i++)
    {
        if (FILE *f = OpenLooseFile(vfsDirs[i], name))
        {
            fclose(f);
            count++;
        }
    }
    for (const pak_entry_t &e : vfsEntries)
        if (!strcmp(e.name, lower))
            count++;
    return count;
}

int LoadFileByIndex(const char *name, unsigned char **buffer, int index)
{
    *buffer = nullptr;
    if (index == -1)
    {
        FILE *f = OpenLooseFile("", name);
        return f ? ReadOpenFile(f, buffer) : -1;
    }
    if (index < 0)
        return -1;
    char lower[MAX_OS_PATH];
    NormaliseName(name, lower, sizeof(lower), true);
    int count = 0;
    for (int i = 0; i < numVfsDirs; i++)
    {
        FILE *f = OpenLooseFile(vfsDirs[i], name);
        if (!f)
            continue;
        if (count++ == index)
            return ReadOpenFile(f, buffer);
        fclose(f);
    }
    for (const pak_entry_t &e : vfsEntries)
    {
        if (strcmp(e.name, lower))
            continue;
        if (count++ == index)
            return ReadPakEntry(&e, buffer);
    }
    return -1;
}

int NumSearchDirectories()
{
    return numVfsDirs;
}

const char *SearchDirectory(int index)
{
    return index >= 0 && index < numVfsDirs ? vfsDirs[index] : "";
}

void ShutdownVFS()
{
    for (unzFile pak : vfsPaks)
        Zip_Close(pak);
    vfsPaks.clear();
    vfsEntries.clear();
    numVfsDirs = 0;
}
