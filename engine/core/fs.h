// Virtual file system: search path of game directories and pk3 archives, file handles,
// whole-file reads and writes, pure-server lists, listings and the file commands.
#pragma once
#include <cstdint>
#include <cstdio>

#include "engine/platform/os/sys_os.h" // MAX_OSPATH, MAX_FOUND_FILES (names a listing keeps)

constexpr int MAX_FILE_HANDLES = 64;    // handle 0 means none; 1..63 are usable
constexpr int MAX_ZPATH = 256;          // game paths and pk3 member names
constexpr int MAX_PURE_PAKS = 4096;     // entries of the server's pak lists
constexpr int PAK_LIST_TEXT = 8192;     // each pak list text, cut by bounded appends
constexpr int MAX_PAK_HASH_SIZE = 2048; // member hash chains of one pak
constexpr int FS_SEEK_CHUNK = 65536;    // forward reads of a pk3 member seek
constexpr int FS_FORMAT_TEXT = 4096;    // FS_WriteFormatted
constexpr int FS_DEMO_PROTOCOL = 68;    // ".dm_68" demo files may come from directories
constexpr int FS_MOD_DESCRIPTION = 48;  // bytes of a mod's description.txt shown

constexpr const char *BASEGAME = "kr3gv4";

// Origins of FS_Seek; not the C library's numbering.
enum
{
    FS_SEEK_CUR = 0,
    FS_SEEK_END = 1,
    FS_SEEK_SET = 2,
};

// Modes of FSH_FOpenFile (game modules).
enum
{
    FS_READ = 0,
    FS_WRITE = 1,
    FS_APPEND = 2,
    FS_APPEND_SYNC = 3,
};

// Referenced bits of a pak.
enum
{
    PAK_REF_GENERAL = 0x1,
    PAK_REF_UI = 0x2,
    PAK_REF_CGAME = 0x4,
    PAK_REF_GAME = 0x8,
};

struct pak_record_t; // engine/core/pk3.h

// A game directory on disk.
struct game_dir_t
{
    char path[MAX_OSPATH];    // OS base path
    char gamedir[MAX_OSPATH]; // game directory name
};

// One element of the search path (front searched first); exactly one of pak and dir is set.
struct search_node_t
{
    search_node_t *next;
    pak_record_t *pak;
    game_dir_t *dir;
};

// One file handle.
struct file_slot_t
{
    FILE *file;        // the plain file, or null
    void *zip;         // the pk3 member's reader (an unzFile), or null
    pak_record_t *pak; // the pak the member belongs to
    bool ownArchive;   // the handle opened its own reader and closes it with the handle
    bool sync;         // flush after every write
    bool unique;       // opened with the unique flag
    bool inPk3;
    long baseOffset;         // stream position when opened through FSH_FOpenFile
    int fileSize;            // length reported when opened through FSH_FOpenFile
    uint64_t memberPosition; // the member's position in the pk3's central directory
    char name[MAX_ZPATH];    // the game path
};

typedef void (*fs_name_callback_t)(const char *name);

// ---- Search path, handles, reading and writing ----

// The plain file of a handle; drop error for a pk3 member, a closed slot or a bad handle.
FILE *FS_FileForHandle(int handle);
// Length of the file or -1 (handle 0). With a null handle out: 1 when the file exists, else 0.
int FS_FOpenFileRead(const char *gamePath, int *handle, bool unique);
// A handle, or 0. Paths that climb out of the game directory are refused.
int FS_FOpenFileWrite(const char *gamePath);
int FS_FOpenFileAppend(const char *gamePath);
// Outside the game directory (fs_homepath + path): a handle or 0.
int FS_SV_FOpenFileWrite(const char *path);
// Tries fs_homepath, fs_basepath, fs_cdpath; the length, or 0 with handle 0.
int FS_SV_FOpenFileRead(const char *path, int *handle);
void FS_SV_Rename(const char *from, const char *to);
void FS_CloseHandle(int handle);
// Bytes read; handle 0 reads nothing.
int FS_Read(void *buffer, int length, int handle);
int FS_ReadStreamAware(void *buffer, int length, int handle);
// The length written, or 0 on failure.
int FS_Write(const void *buffer, int length, int handle);
void FS_WriteFormatted(int handle, const char *format, ...) __attribute__((format(printf, 2, 3)));
// origin FS_SEEK_CUR, FS_SEEK_END or FS_SEEK_SET. A pk3 member seeks forward only and
// returns offset; a plain file returns the system seek's result (0 on success).
int FS_Seek(int handle, long offset, int origin);
int FS_HandlePosition(int handle);
void FS_FlushHandle(int handle);
void FS_MakeUnbuffered(int handle);
// The length, or -1. With a buffer out: a NUL-terminated temporary hunk block, freed with
// FS_FreeFile in reverse order of reading.
int FS_ReadFile(const char *gamePath, void **buffer);
void FS_FreeFile(void *buffer);
// True when the whole buffer was written; a failure prints "Failed to open %s\n" or
// "Failed to write %s\n".
bool FS_WriteFile(const char *gamePath, const void *buffer, int length);
// The game modules' open; mode FS_READ..FS_APPEND_SYNC. Writes from modules may not create
// native libraries, ".kvm", ".pk3" or ".cfg" files.
int FSH_FOpenFile(const char *gamePath, int *handle, int mode);
bool FS_GameFileExists(const char *gamePath);
bool FS_SystemFileExists(const char *path);
void FS_DeleteInGameDir(const char *gamePath);
// 1 when refused (the path climbs), else 0.
int FS_CreateDirectories(const char *systemPath);
void FS_Copyfiles(const char *fromSystemPath, const char *toSystemPath);
// 0 when equal: a-z read as A-Z, '\\' and ':' read as '/'.
int FS_PathsDiffer(const char *a, const char *b);
// base + "/" + game + "/" + path with '/' separators, in the next of two static buffers.
// An empty or null game means the current game directory.
char *FS_MakeSystemPath(const char *base, const char *game, const char *path);
// Hash chain of a member name up to its first '.'; size is a power of two.
int FS_PathHash(const char *name, int size);
// FS_ReadFile buffers not yet freed.
int FS_LoadStackDepth();
// True while the search path exists.
bool FS_IsRunning();
// The last game directory added to the search path.
const char *FS_CurrentGameDir();
// The search path, front first (null while the file system is down).
search_node_t *FS_SearchPath();

// ---- pk3 archives, pak checksums and pure lists ----

// The loaded pak, or null when the archive cannot be read (skipped silently).
pak_record_t *FS_LoadPak(const char *osName, const char *baseName);
// True when no pure list is active or the pak's pure checksum is on it.
bool FS_PakAllowed(const pak_record_t *pak);
// 1 when an allowed pak holds the path (its pure checksum stored when asked), else -1.
int FS_FindInPacks(const char *gamePath, int *pureChecksum);
// Texts in static 8192-character buffers, one per list.
const char *FS_ListLoadedPakSums();
const char *FS_ListLoadedPakNames();
const char *FS_ListLoadedPakPureSums();
const char *FS_ListReferencedPakSums();
const char *FS_ListReferencedPakPureSums();
const char *FS_ListReferencedPakNames();
// Clears the bits from every pak, all bits for 0.
void FS_UnmarkReferencedPaks(int bits);
void FS_ApplyServerPakList(const char *checksums, const char *names);
void FS_ApplyServerReferencedList(const char *checksums, const char *names);
// 1 when at least one of the server's referenced paks is missing here (listed in buffer).
int FS_ListMissingPaks(char *buffer, int size, bool downloadForm);
// True for "<game>/pak0" to "<game>/pak8".
bool FS_IsStockPak(const char *pakName, const char *game);
// True when the path contains "../" or "..\\".
bool FS_PathClimbsUp(const char *path);
void FS_ReorderPurePaks();
// The checksum feed of the last restart.
int FS_ChecksumFeed();

// ---- Start-up, restart, listings and commands ----

// First start: fatal "Couldn't load default.cfg" when the game has none.
void FS_Initialize();
void FS_Startup(const char *baseGame);
// Closes the module read handles and every pak, empties the search path.
void FS_Teardown();
void FS_Reinitialize(int checksumFeed);
// 1 when it restarted (fs_game modified or a new feed).
int FS_RestartIfChanged(int checksumFeed);
// Null-terminated small-zone list or null; release with FS_ReleaseFileList.
char **FS_ListFilteredFiles(const char *path, const char *extension, const char *filter, int *count);
char **FS_GatherFiles(const char *path, const char *extension, int *count);
void FS_ReleaseFileList(char **list);
// Names, each NUL-terminated, one after the other; "$modlist" lists the mods. Returns the count.
int FS_ListFilesToBuffer(const char *path, const char *extension, char *buffer, int size);
// Pairs of name and description, each NUL-terminated; returns the number of pairs.
int FS_ListMods(char *buffer, int size);
void FS_SortFileList(char **list, int count);
// -1, 0 or 1: a-z read as A-Z, '\\' and ':' read as '/'.
int FS_ComparePaths(const char *a, const char *b);
void FS_CompleteFileNames(const char *directory, const char *extension, bool cutExtension,
                          fs_name_callback_t callback);

// Command handlers registered by FS_Startup.
void FS_Path_f();
void FS_Dir_f();
void FS_FilteredDir_f();
void FS_TouchFile_f();
