// Virtual file system of the compiler: search directories and the pk3 archives inside them.
#pragma once

constexpr int MAX_VFS_DIRS = 7;
constexpr int MAX_VFS_PATH = 260;       // a search directory, terminator included
constexpr int MAX_PAK_ENTRY_NAME = 256; // an archive entry name, terminator included

// Registers a directory ('\' to '/', closing '/') and opens every ".pk3" in it; past the
// seventh directory it only warns.
void AddSearchDirectory(const char *path);
// Number of matches of a relative name: loose files in the search directories, then archive entries.
int CountFileMatches(const char *name);
// Loads match number index (-1: a real path) into a new buffer of length + 1 with a zero after
// the data; returns the length, or -1 when there is no such match or it cannot be read (the
// buffer is then null). The caller frees the buffer with free().
int LoadFileByIndex(const char *name, unsigned char **buffer, int index);
inline int LoadFileByIndex(const char *name, char **buffer, int index)
{
    return LoadFileByIndex(name, reinterpret_cast<unsigned char **>(buffer), index);
}
inline int LoadFileByIndex(const char *name, void **buffer, int index)
{
    return LoadFileByIndex(name, reinterpret_cast<unsigned char **>(buffer), index);
}

// Registered directories (normalised), in order.
int NumSearchDirectories();
const char *SearchDirectory(int index);
// Closes every archive and forgets every directory (process end and tests).
void ShutdownVFS();
