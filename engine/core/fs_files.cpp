// Whole files: reading into temporary hunk memory (with the journal), writing, the game
// modules' open, existence tests, directory creation and copies.
#include <climits>
#include <cstdlib>
#include <cstring>

#include "engine/core/cvar.h"
#include "engine/core/error.h"
#include "engine/core/events.h"
#include "engine/core/fs_local.h"
#include "engine/core/hunk.h"
#include "engine/core/print.h"
#include "engine/shared/k_string.h"

// Reads and writes whole files on top of the handle functions. FS_ReadFile loads a file into a
// temporary hunk block that the caller returns through FS_FreeFile; fs_loadStack counts the blocks
// still out, and the temporary memory is reset when it falls to zero. Config reads also pass
// through the journal, so a replay gets the recorded contents and not those on disk. The other
// functions open files for game modules and test, delete or copy files, and they need a running
// file system.
static int fs_loadStack; // FS_ReadFile buffers not yet freed
static int fs_loadCount; // FS_ReadFile buffers handed out since start

int FS_LoadStackDepth()
{
    return fs_loadStack;
}

// Closes the member's stream and reports whether its CRC-32 matched; only meaningful once
// the whole member was read.
static bool FS_MemberIntact(int handle)
{
    file_slot_t *slot = &fs_handles[handle];
    // A plain file has no stored checksum and counts as intact. For a pk3 member the close itself
    // gives the verdict, so this must come before FS_CloseHandle.
    return !slot->zip || unzCloseCurrentFile(slot->zip) == UNZ_OK;
}

static char *FS_TakeLoadBuffer(int length)
{
    fs_loadCount++;
    fs_loadStack++;
    // The extra byte is for the terminator, which the caller writes once the read has succeeded.
    return (char *)Hunk_AllocateTempMemory(length + 1);
}

static void FS_ReturnLoadBuffer(void *buffer)
{
    fs_loadStack--;
    Hunk_FreeTempMemory(buffer);
    // Resetting while another block is still out would pull the memory from under its holder, so
    // it waits for the last one.
    if (fs_loadStack == 0)
        Hunk_ResetTemp();
}

// Config reads replayed from the journal: a 32-bit length (0: the file was missing), then
// the bytes when the recorded read asked for them.
static int FS_ReplayConfigRead(const char *gamePath, void **buffer)
{
    Com_PrintDeveloperMessage("Loading %s from journal file.\n", gamePath);
    int length = Com_JournalReadDataLength();
    if (length < 0)
    {
        if (buffer)
            *buffer = nullptr;
        return -1;
    }
    if (length == 0)
    {
        if (!buffer)
            return 1;
        *buffer = nullptr;
        return -1;
    }
    // A size-only record holds just the four length bytes. Replay must therefore ask in the same
    // way as the recording did, with or without a buffer, or the following records are read from
    // the wrong position.
    if (!buffer)
        return length;
    if (length == INT_MAX) // no room for the terminator: more than any journal holds
        Com_RaiseError(ERR_FATAL, "Read from journalDataFile failed");
    char *data = (char *)Hunk_AllocateTempMemory(length + 1);
    if (FS_Read(data, length, com_journalDataFile) != length)
        Com_RaiseError(ERR_FATAL, "Read from journalDataFile failed");
    // This path allocates without FS_TakeLoadBuffer, so it must count the block itself;
    // FS_FreeFile will lower fs_loadStack for it later.
    fs_loadCount++;
    fs_loadStack++;
    data[length] = 0;
    *buffer = data;
    return length;
}

// A size-only config read records its length alone.
static void FS_RecordConfigLength(int length)
{
    uint8_t word[4];
    // Lowest byte first, whatever the machine's byte order: 300 is stored as 44, 1, 0, 0.
    for (int i = 0; i < 4; i++)
        word[i] = (uint8_t)((uint32_t)length >> (8 * i));
    FS_Write(word, sizeof(word), com_journalDataFile);
}

int FS_ReadFile(const char *gamePath, void **buffer)
{
    FS_RequireRunning();
    if (!gamePath || !gamePath[0])
        Com_RaiseError(ERR_FATAL, "FS_ReadFile with empty name\n");

    // The text is looked for anywhere in the path, so "old.cfg.bak" is journaled as a config file
    // too.
    bool config = strstr(gamePath, ".cfg") != nullptr;
    int journal = config ? Com_JournalMode() : 0;
    // Replay returns before any file is opened, so the files now on disk have no influence on it.
    if (journal == 2)
        return FS_ReplayConfigRead(gamePath, buffer);
    bool recording = journal == 1;

    int handle = 0;
    int length = FS_FOpenFileRead(gamePath, &handle, false);
    if (!handle)
    {
        if (buffer)
            *buffer = nullptr;
        // The zero record keeps the journal in step: at this point of the replay the file is
        // reported missing again.
        if (recording)
        {
            Com_PrintDeveloperMessage("Writing zero for %s to journal file.\n", gamePath);
            Com_JournalWriteData(nullptr, 0);
        }
        return -1;
    }

    // Without a buffer the caller only wants the length, so nothing is read or checked against a
    // CRC.
    if (!buffer)
    {
        if (recording)
        {
            Com_PrintDeveloperMessage("Writing len for %s to journal file.\n", gamePath);
            FS_RecordConfigLength(length);
        }
        FS_CloseHandle(handle);
        return length;
    }

    char *data = FS_TakeLoadBuffer(length);
    int got = FS_Read(data, length, handle);
    // The CRC is asked for only after the full length was read, since it means nothing for a
    // partly read member.
    bool intact = got == length && FS_MemberIntact(handle);
    FS_CloseHandle(handle);
    if (!intact)
    {
        // A damaged pk3 member (short data or a CRC-32 mismatch) is not handed out.
        Com_PrintMessage("WARNING: \"%s\" could not be read whole or failed its CRC check\n", gamePath);
        // Gives the block back at once, so a failed read leaves fs_loadStack as it was and the
        // caller has nothing to free.
        FS_ReturnLoadBuffer(data);
        *buffer = nullptr;
        if (recording)
            Com_JournalWriteData(nullptr, 0);
        return -1;
    }
    // A 5-byte file has a 6-byte block: data[5] is the terminator, and 5 is returned.
    data[length] = 0;
    if (recording)
    {
        Com_PrintDeveloperMessage("Writing %s to journal file.\n", gamePath);
        Com_JournalWriteData(data, length);
    }
    *buffer = data;
    return length;
}

void FS_FreeFile(void *buffer)
{
    FS_RequireRunning();
    // Null is a fatal error here, unlike with free(). FS_ReadFile sets the pointer to null when it
    // fails, so callers must check before they free.
    if (!buffer)
        Com_RaiseError(ERR_FATAL, "FS_FreeFile( NULL )");
    FS_ReturnLoadBuffer(buffer);
}

bool FS_WriteFile(const char *gamePath, const void *buffer, int length)
{
    FS_RequireRunning();
    if (!gamePath || !buffer)
        Com_RaiseError(ERR_FATAL, "FS_WriteFile: NULL parameter");
    int handle = FS_FOpenFileWrite(gamePath);
    if (!handle)
    {
        Com_PrintMessage("Failed to open %s\n", gamePath);
        return false;
    }
    // For a length of zero or less the expected result is 0, so writing an empty file is not
    // mistaken for a failure.
    bool written = FS_Write(buffer, length, handle) == (length > 0 ? length : 0);
    // Buffered bytes reach the disk only on flushing: a full disk shows up there.
    FILE *file = fs_handles[handle].file;
    if (fflush(file) != 0 || ferror(file))
        written = false;
    FS_CloseHandle(handle);
    if (!written)
        Com_PrintMessage("Failed to write %s\n", gamePath);
    return written;
}

// Files a game module may not create: they would be loaded as code or configuration.
static bool FS_ModuleMayNotWrite(const char *gamePath)
{
    static const char *const refused[] = {".so", ".dll", ".kvm", ".pk3", ".cfg"};
    for (const char *extension : refused)
    {
        if (FS_HasExtension(gamePath, extension))
            return true;
    }
    return false;
}

int FSH_FOpenFile(const char *gamePath, int *handle, int mode)
{
    FS_RequireRunning();
    // With nowhere to store a handle, a read becomes an existence test giving 1 or 0, and the
    // writing modes fail without creating a file.
    if (!handle)
        return mode == FS_READ ? FS_FOpenFileRead(gamePath, nullptr, true) : -1;
    int result;
    switch (mode)
    {
    case FS_READ:
        result = FS_FOpenFileRead(gamePath, handle, true);
        break;
    case FS_WRITE:
    case FS_APPEND:
    case FS_APPEND_SYNC:
        *handle = 0;
        // A refused name leaves the handle at 0, so the module sees the same -1 as for a failed
        // open.
        if (gamePath && FS_ModuleMayNotWrite(gamePath))
            Com_PrintMessage("WARNING: a game module may not write \"%s\"\n", gamePath);
        else if (mode == FS_WRITE)
            *handle = FS_FOpenFileWrite(gamePath);
        else
            *handle = FS_FOpenFileAppend(gamePath);
        result = *handle ? 0 : -1;
        break;
    default:
        Com_RaiseError(ERR_FATAL, "FSH_FOpenFile: bad mode");
    }
    if (*handle)
    {
        file_slot_t *slot = &fs_handles[*handle];
        slot->baseOffset = FS_HandlePosition(*handle);
        // This is the file's length for a read, but 0 for a write or append, where the result only
        // says that the open succeeded.
        slot->fileSize = result;
        slot->sync = mode == FS_APPEND_SYNC;
    }
    return result;
}

bool FS_GameFileExists(const char *gamePath)
{
    FS_RequireRunning();
    if (FS_PathEscapes(gamePath))
        return false;
    char relative[MAX_OSPATH];
    // Only the current game directory below fs_homepath is tested; a copy under fs_basepath does
    // not count.
    Com_sprintf(relative, sizeof(relative), "%s/%s", fs_gameDir, gamePath);
    return FS_LooseFileExists(fs_homepath->string, relative);
}

bool FS_SystemFileExists(const char *path)
{
    FS_RequireRunning();
    // No game directory is added here, so the path has to name it itself.
    return !FS_PathEscapes(path) && FS_LooseFileExists(fs_homepath->string, path);
}

void FS_DeleteInGameDir(const char *gamePath)
{
    FS_RequireRunning();
    if (FS_PathEscapes(gamePath))
    {
        Com_PrintMessage("WARNING: refusing to delete \"%s\" outside the game directory\n",
                         gamePath ? gamePath : "");
        return;
    }
    // The result of remove is not looked at: deleting a file that does not exist passes without a
    // message.
    remove(FS_MakeSystemPath(fs_homepath->string, fs_gameDir, gamePath));
}

int FS_CreateDirectories(const char *systemPath)
{
    FS_RequireRunning();
    // Two dots are refused anywhere, even inside a name such as "a..b".
    if (strstr(systemPath, "..") || strstr(systemPath, "::"))
    {
        Com_PrintMessage("WARNING: refusing to create relative path \"%s\"\n", systemPath);
        return 1;
    }
    char path[MAX_OSPATH];
    K_strncpyz(path, systemPath, sizeof(path));
    // Starts at the second character so that a leading '/' does not ask for a directory with an
    // empty name. Only text before a separator is created: "/a/b/c.txt" makes "/a" and "/a/b", and
    // the last part is left for the file.
    for (char *cursor = path + 1; *cursor; cursor++)
    {
        if (*cursor == '/' || *cursor == '\\')
        {
            char separator = *cursor;
            *cursor = 0;
            Sys_MakeDirectory(path);
            *cursor = separator;
        }
    }
    return 0;
}

void FS_Copyfiles(const char *fromSystemPath, const char *toSystemPath)
{
    FS_RequireRunning();
    Com_PrintMessage("copy %s to %s\n", fromSystemPath, toSystemPath);
    // Only the source path is tested, and a match anywhere in it is enough to skip the copy.
    if (strstr(fromSystemPath, "journal.dat") || strstr(fromSystemPath, "journaldata.dat"))
    {
        Com_PrintMessage("Ignoring journal files\n");
        return;
    }
    FILE *from = fopen(fromSystemPath, "rb");
    if (!from)
        return;
    fseek(from, 0, SEEK_END);
    long length = ftell(from);
    fseek(from, 0, SEEK_SET);
    // At least one byte is requested because malloc(0) may return null, which would look like a
    // lack of memory for an empty file.
    void *buffer = malloc(length > 0 ? (size_t)length : 1);
    if (!buffer)
    {
        fclose(from);
        return;
    }
    size_t got = fread(buffer, 1, (size_t)length, from);
    fclose(from);
    if (got != (size_t)length)
    {
        // Com_RaiseError does not come back, so the buffer has to be freed before it is called.
        free(buffer);
        Com_RaiseError(ERR_FATAL, "Short read in FS_Copyfiles()\n");
    }
    // The source is already in memory here, so a missing or unreadable source creates no
    // directories and leaves an existing target untouched.
    if (FS_CreateDirectories(toSystemPath))
    {
        free(buffer);
        return;
    }
    FILE *to = fopen(toSystemPath, "wb");
    if (!to)
    {
        free(buffer);
        return;
    }
    size_t written = fwrite(buffer, 1, (size_t)length, to);
    // Closing writes out what is still buffered, so a full disk may show only here; both results
    // are needed to call the copy complete.
    bool flushed = fclose(to) == 0;
    free(buffer);
    if (written != (size_t)length || !flushed)
        Com_RaiseError(ERR_FATAL, "Short write in FS_Copyfiles()\n");
}
