// File handles: opening for reading along the search path, writing under the home path,
// reading, writing and seeking plain files and pk3 members.
#include <climits>
#include <cstdarg>
#include <cstring>

#include "common/rand15.h"
#include "engine/core/cvar.h"
#include "engine/core/app_calls.h"
#include "engine/core/error.h"
#include "engine/core/fs_local.h"
#include "engine/core/print.h"
#include "engine/shared/k_string.h"

// Gives the engine numbered handles for plain files and pk3 members, backed by one fixed table of
// slots. Game reads walk the search path and take the first pak or directory that can serve the
// name; writes go under the home path. Opening claims a free slot and sets its file or zip
// pointer, reading and seeking branch on which one is set, and closing zeroes the slot. Handle 0
// means no file, so slot 0 is not handed out. A pak's own reader is lent to one handle at a time
// through sharedUser, which closing gives back.
file_slot_t fs_handles[MAX_FILE_HANDLES];
int fs_looseMarker;
static rand15_t fs_random;

// Slow file operations silence the sound output first.
static void FS_SilenceSound()
{
    // The hook is optional: with no callback installed the file operation simply goes ahead.
    if (com_app.SilenceSound)
        com_app.SilenceSound();
}

void FS_RequireRunning()
{
    // A null search path is the sign that the file system is not up, so whatever builds or frees
    // the path also switches these calls on and off.
    if (!fs_searchPath)
        Com_RaiseError(ERR_FATAL, "Filesystem call made without initialization\n");
}

// The slot of a handle, null for 0; drop error outside 0..63.
static file_slot_t *FS_SlotOf(int handle)
{
    if (handle < 0 || handle >= MAX_FILE_HANDLES)
        Com_RaiseError(ERR_DROP, "FS_FileForHandle: out of reange");
    // Handle 0 passes the range check but yields null, so each caller decides what "no file"
    // means: FS_Read returns 0, FS_Seek returns -1, FS_FileForHandle raises an error.
    return handle ? &fs_handles[handle] : nullptr;
}

static bool FS_SlotOpen(const file_slot_t *slot)
{
    // These two pointers alone decide whether a slot is taken. An open that fails before setting
    // either one leaves the slot free without any cleanup.
    return slot->file || slot->zip;
}

// First free handle from 1; drop error when none is free.
static int FS_HandleForFile()
{
    // The slot is only found here, not reserved. The caller must set file or zip before anything
    // else asks for a handle, or both would get the same number.
    for (int i = 1; i < MAX_FILE_HANDLES; i++)
    {
        if (!FS_SlotOpen(&fs_handles[i]))
            return i;
    }
    // The function has no return after this, so it relies on Com_RaiseError not coming back.
    Com_RaiseError(ERR_DROP, "FS_HandleForFile: none free");
}

// For callers that need a real stdio stream. Handle 0, a closed handle and a pk3 member all end in
// a drop error, so the result is not null and needs no check.
FILE *FS_FileForHandle(int handle)
{
    FS_RequireRunning();
    file_slot_t *slot = FS_SlotOf(handle);
    if (slot && slot->zip)
        Com_RaiseError(ERR_DROP, "FS_FileForHandle: can't get FILE on zip file");
    if (!slot || !slot->file)
        Com_RaiseError(ERR_DROP, "FS_FileForHandle: NULL");
    return slot->file;
}

// File lengths as ints, kept below INT_MAX so that a whole-file buffer of length + 1 fits.
static int FS_ClampLength(uint64_t length)
{
    // A length of 2147483647 or more becomes 2147483646, and adding one for a terminator then
    // still gives a valid int.
    return length >= (uint64_t)INT_MAX ? INT_MAX - 1 : (int)length;
}

static long FS_LengthOfFile(FILE *file)
{
    // The position is saved and put back, so measuring does not disturb a reader. ftell gives -1
    // on failure, which the callers turn into a length of 0.
    long position = ftell(file);
    fseek(file, 0, SEEK_END);
    long length = ftell(file);
    fseek(file, position, SEEK_SET);
    return length;
}

// Marks the pak used: the general bit unless the file is one that every client reads
// anyway, and the module bits for the module images.
static void FS_MarkPakReferenced(pak_record_t *pak, const char *path)
{
    static const char *const unmarked[] = {".shader", ".txt", ".cfg", ".config", ".bot", ".arena", ".menu"};
    // The word may stand anywhere in the path, so "levelshots/a.tga" leaves the general bit off
    // just as a ".cfg" file does.
    bool general = !K_FindNoCase(path, "levelshots");
    for (const char *extension : unmarked)
    {
        if (FS_HasExtension(path, extension))
            general = false;
    }
    // Bits are only added, so marks from earlier opens stay. The tests below are separate from
    // this one: "vm/cgame.kvm" gets both the general and the cgame bit.
    if (general)
        pak->referenced |= PAK_REF_GENERAL;
    if (K_FindNoCase(path, "kagame.kvm"))
        pak->referenced |= PAK_REF_GAME;
    if (K_FindNoCase(path, "cgame.kvm"))
        pak->referenced |= PAK_REF_CGAME;
    if (K_FindNoCase(path, "ui.kvm"))
        pak->referenced |= PAK_REF_UI;
}

// Opens a pak member on the slot. The pak's own reader serves one handle at a time; any
// other handle gets a reader of its own, so that no two handles share a stream position.
static bool FS_OpenPakMember(int handle, pak_record_t *pak, const pak_member_t *member, bool unique,
                             const char *path)
{
    file_slot_t *slot = &fs_handles[handle];
    unzFile reader = pak->archive;
    // sharedUser holds the handle now using the pak's reader, and 0 means it is free, which works
    // because real handles start at 1.
    bool own = unique || pak->sharedUser != 0;
    if (own)
    {
        reader = Zip_OpenPath(pak->osName);
        if (!reader)
            Com_RaiseError(ERR_FATAL, "Couldn't reopen %s", pak->osName);
    }
    if (!Pk3_OpenMember(reader, member))
    {
        // Only a reader opened here is closed on failure; the pak's own one must stay open for
        // later opens. The slot has not been touched yet, so the caller can go on searching with
        // the same handle.
        if (own)
            Zip_Close(reader);
        return false;
    }
    // Claimed only after the member has opened, so a failed open does not leave the reader marked
    // as busy.
    if (!own)
        pak->sharedUser = handle;
    slot->zip = reader;
    slot->pak = pak;
    // FS_CloseSlot goes by this flag: true closes the whole reader, false only returns it to the
    // pak.
    slot->ownArchive = own;
    slot->unique = unique;
    slot->inPk3 = true;
    // Kept so that FS_Seek can find the member again when it has to restart from the beginning.
    slot->memberPosition = member->position;
    K_strncpyz(slot->name, path, sizeof(slot->name));
    return true;
}

// Walks the same search path as an open but takes no slot and leaves no file open. It answers 1 or
// 0, not a length.
static int FS_FileExists(const char *path)
{
    for (search_node_t *node = fs_searchPath; node; node = node->next)
    {
        if (node->pak)
        {
            if (Pk3_FindMember(node->pak, path))
                return 1;
        }
        else
        {
            char relative[MAX_OSPATH];
            Com_sprintf(relative, sizeof(relative), "%s/%s", node->dir->gamedir, path);
            if (FS_LooseFileExists(node->dir->path, relative))
                return 1;
        }
    }
    return 0;
}

// Returns the file's length, or -1 when nothing serves the name. With a null handleOut it is a
// mere existence test returning 1 or 0. An empty file gives length 0 with a valid handle, so 0
// does not mean failure here.
int FS_FOpenFileRead(const char *gamePath, int *handleOut, bool unique)
{
    FS_RequireRunning();
    const char *path = FS_LookupPath(gamePath);
    if (!handleOut)
        return path ? FS_FileExists(path) : 0;
    *handleOut = 0;
    if (!path)
        return -1;

    // One slot is picked for the whole search. It is cleared but stays free until a file or member
    // is attached, so reaching the final -1 needs no release.
    int handle = FS_HandleForFile();
    file_slot_t *slot = &fs_handles[handle];
    memset(slot, 0, sizeof(*slot));
    // Under fs_restrict or a pure list, directories may serve only the allowed extensions. Paks
    // are judged separately by FS_PakAllowed.
    bool restricted = (fs_restrict && fs_restrict->integer) || FS_PureListActive();

    for (search_node_t *node = fs_searchPath; node; node = node->next)
    {
        if (node->pak)
        {
            pak_record_t *pak = node->pak;
            if (!FS_PakAllowed(pak))
                continue;
            const pak_member_t *member = Pk3_FindMember(pak, path);
            if (!member)
                continue;
            FS_MarkPakReferenced(pak, path);
            // A member that is listed but cannot be opened does not end the search; a later pak or
            // directory may still supply the file.
            if (!FS_OpenPakMember(handle, pak, member, unique, path))
                continue;
            if (fs_debug && fs_debug->integer)
                Com_PrintMessage("FS_FOpenFileRead: %s (found in '%s')\n", path, pak->osName);
            unz_file_info64 info;
            // The length reported is the unpacked size, which is what FS_Read will deliver, not
            // the space taken in the pak.
            unzGetCurrentFileInfo64(slot->zip, &info, nullptr, 0, nullptr, 0, nullptr, 0);
            *handleOut = handle;
            return FS_ClampLength(info.uncompressed_size);
        }

        game_dir_t *dir = node->dir;
        bool allowed = FS_LooseExtensionAllowed(path);
        if (restricted && !allowed)
            continue;
        char relative[MAX_OSPATH];
        char found[MAX_OSPATH];
        Com_sprintf(relative, sizeof(relative), "%s/%s", dir->gamedir, path);
        FILE *file = FS_OpenLooseRead(dir->path, relative, found);
        if (!file)
            continue;
        if (!allowed)
            fs_looseMarker = Rand15_Next(&fs_random) / RAND15_MAX;
        slot->file = file;
        K_strncpyz(slot->name, path, sizeof(slot->name));
        if (fs_debug && fs_debug->integer)
            Com_PrintMessage("FS_FOpenFileRead: %s (found in '%s/%s')\n", path, dir->path, dir->gamedir);
        // A file served from the CD path is copied to the base path when fs_copyfiles is set. The
        // source is the path really opened, whose letter case may differ from the request; the
        // copy is named as requested.
        if (fs_copyfiles && fs_copyfiles->integer && fs_cdpath &&
            !K_CompareNoCase(dir->path, fs_cdpath->string))
            FS_Copyfiles(found, FS_MakeSystemPath(fs_basepath->string, dir->gamedir, path));
        *handleOut = handle;
        long length = FS_LengthOfFile(file);
        return FS_ClampLength(length < 0 ? 0 : (uint64_t)length);
    }
    return -1;
}

// Opens a file for writing or appending at a system path after creating its directories.
static int FS_OpenForWriting(const char *systemPath, const char *name, const char *mode)
{
    // A non-zero result means the directories could not be made. This is tested before a slot is
    // looked for, so the early return has nothing to undo.
    if (FS_CreateDirectories(systemPath))
        return 0;
    int handle = FS_HandleForFile();
    file_slot_t *slot = &fs_handles[handle];
    memset(slot, 0, sizeof(*slot));
    slot->file = fopen(systemPath, mode);
    // The slot was just zeroed and its file pointer is null, so it still counts as free. Callers
    // see handle 0 as failure.
    if (!slot->file)
        return 0;
    K_strncpyz(slot->name, name, sizeof(slot->name));
    return handle;
}

// Writes stay inside the home path's game directory: a climbing or absolute path opens nothing.
static bool FS_RefuseEscape(const char *path)
{
    // Shared by the opens for writing and the FS_SV_ calls, which must ask before building a
    // system path from the name.
    if (!FS_PathEscapes(path))
        return false;
    Com_PrintMessage("WARNING: refusing to open \"%s\" outside the game directory\n", path ? path : "");
    return true;
}

static int FS_OpenInGameDir(const char *gamePath, const char *mode, const char *debugFormat)
{
    FS_RequireRunning();
    if (FS_RefuseEscape(gamePath))
        return 0;
    const char *systemPath = FS_MakeSystemPath(fs_homepath->string, fs_gameDir, gamePath);
    if (fs_debug->integer)
        Com_PrintMessage(debugFormat, systemPath);
    // FS_MakeSystemPath returns one of a set of reused buffers, so the path is copied before other
    // calls can build paths over it.
    char copy[MAX_OSPATH];
    K_strncpyz(copy, systemPath, sizeof(copy));
    return FS_OpenForWriting(copy, gamePath, mode);
}

// Mode "wb" empties an existing file at once, even if nothing is written afterwards.
int FS_FOpenFileWrite(const char *gamePath)
{
    return FS_OpenInGameDir(gamePath, "wb", "FS_FOpenFileWrite: %s\n");
}

// Mode "ab" keeps the old contents, and each write lands at the end whatever position was set
// before.
int FS_FOpenFileAppend(const char *gamePath)
{
    FS_RequireRunning();
    FS_SilenceSound();
    return FS_OpenInGameDir(gamePath, "ab", "FS_FOpenFileAppend: %s\n");
}

// Takes a path directly under the home path, without the current game directory that
// FS_FOpenFileWrite puts in between. The caller's path must therefore name the game directory
// itself if it wants one.
int FS_SV_FOpenFileWrite(const char *path)
{
    FS_RequireRunning();
    if (FS_RefuseEscape(path))
        return 0;
    char systemPath[MAX_OSPATH];
    K_strncpyz(systemPath, FS_MakeOutsidePath(fs_homepath->string, path), sizeof(systemPath));
    if (fs_debug->integer)
        Com_PrintMessage("FS_SV_FOpenFileWrite: %s\n", systemPath);
    Com_PrintDeveloperMessage("writing to: %s\n", systemPath);
    return FS_OpenForWriting(systemPath, path, "wb");
}

// Tries the home, base and CD paths in that order and does not look into paks. A missing file
// returns 0 as an empty one does, so callers must test the handle and not the length.
int FS_SV_FOpenFileRead(const char *path, int *handleOut)
{
    FS_RequireRunning();
    *handleOut = 0;
    FS_SilenceSound();
    if (FS_RefuseEscape(path))
        return 0;

    // One place to look, with its own debug text; used is false when the place is to be passed
    // over.
    struct source_t
    {
        const char *base;
        const char *debugFormat;
        bool used;
    };
    const char *home = fs_homepath->string;
    const char *base = fs_basepath->string;
    const char *cd = fs_cdpath->string;
    // An empty base or CD path would turn the path into one under the root directory.
    const source_t sources[] = {
        {home, "FS_SV_FOpenFileRead (fs_homepath): %s\n", home[0] != 0},
        {base, "FS_SV_FOpenFileRead (fs_basepath): %s\n", base[0] && K_CompareNoCase(base, home) != 0},
        {cd, "FS_SV_FOpenFileRead (fs_cdpath) : %s\n", cd[0] != 0},
    };
    for (const source_t &source : sources)
    {
        if (!source.used)
            continue;
        if (fs_debug->integer)
            Com_PrintMessage(source.debugFormat, FS_MakeOutsidePath(source.base, path));
        FILE *file = FS_OpenLooseRead(source.base, path, nullptr);
        if (!file)
            continue;
        int handle = FS_HandleForFile();
        file_slot_t *slot = &fs_handles[handle];
        memset(slot, 0, sizeof(*slot));
        slot->file = file;
        K_strncpyz(slot->name, path, sizeof(slot->name));
        *handleOut = handle;
        long length = FS_LengthOfFile(file);
        return FS_ClampLength(length < 0 ? 0 : (uint64_t)length);
    }
    return 0;
}

// Both names are relative to the home path, and if either one escapes it nothing is renamed.
void FS_SV_Rename(const char *from, const char *to)
{
    FS_RequireRunning();
    FS_SilenceSound();
    if (FS_RefuseEscape(from) || FS_RefuseEscape(to))
        return;
    char fromPath[MAX_OSPATH];
    char toPath[MAX_OSPATH];
    K_strncpyz(fromPath, FS_MakeOutsidePath(fs_homepath->string, from), sizeof(fromPath));
    K_strncpyz(toPath, FS_MakeOutsidePath(fs_homepath->string, to), sizeof(toPath));
    if (fs_debug->integer)
        Com_PrintMessage("FS_SV_Rename: %s --> %s\n", fromPath, toPath);
    // rename cannot move a file between file systems, among other cases, so a failure falls back
    // to copying the bytes and removing the source.
    if (rename(fromPath, toPath) != 0)
    {
        FS_Copyfiles(fromPath, toPath);
        remove(fromPath);
    }
}

// Does no range check; FS_CloseHandle does that first. Closing a slot that is not open merely
// zeroes it again.
void FS_CloseSlot(int handle)
{
    file_slot_t *slot = &fs_handles[handle];
    if (slot->zip)
    {
        unzCloseCurrentFile(slot->zip);
        // A reader of the handle's own is closed with it. The pak's reader stays open, and
        // sharedUser is cleared only if this handle holds it, so another handle's claim survives.
        if (slot->ownArchive)
            Zip_Close(slot->zip);
        else if (slot->pak && slot->pak->sharedUser == handle)
            slot->pak->sharedUser = 0;
    }
    else if (slot->file)
    {
        fclose(slot->file);
    }
    memset(slot, 0, sizeof(*slot));
}

void FS_CloseHandle(int handle)
{
    FS_RequireRunning();
    if (FS_SlotOf(handle))
        FS_CloseSlot(handle);
}

// Returns the bytes read, which may be fewer than asked for at the end of the file. Handle 0, a
// closed handle or a length of zero or less gives 0.
int FS_Read(void *buffer, int length, int handle)
{
    FS_RequireRunning();
    file_slot_t *slot = FS_SlotOf(handle);
    if (!slot || length <= 0)
        return 0;
    if (slot->zip)
    {
        int got = unzReadCurrentFile(slot->zip, buffer, (unsigned)length);
        return got > 0 ? got : 0; // damaged member data reads as its end
    }
    if (!slot->file)
        return 0;

    unsigned char *cursor = (unsigned char *)buffer;
    int remaining = length;
    bool retried = false;
    while (remaining)
    {
        size_t got = fread(cursor, 1, (size_t)remaining, slot->file);
        if (got == 0)
        {
            // An error on a plain file is fatal, unlike one in a pk3 member; a plain end of file
            // falls through to the retry.
            if (ferror(slot->file))
                Com_RaiseError(ERR_FATAL, "FS_Read: -1 bytes read");
            // One empty read is forgiven and the second ends the loop. Asking 16 bytes of a
            // 10-byte file reads 10, then 0, then 0 again, and returns 16 - 6 = 10.
            if (retried)
                return length - remaining;
            retried = true;
        }
        remaining -= (int)got;
        cursor += got;
    }
    return length;
}

// A file opened for reading may be streamed ahead of its reader; this host reads no file
// ahead, so a streamed read is the plain one (and so is a streamed seek, in FS_Seek).
int FS_ReadStreamAware(void *buffer, int length, int handle)
{
    return FS_Read(buffer, length, handle);
}

// All or nothing in its result: length on success, 0 on failure, even when some bytes had already
// gone out. A pk3 handle raises a drop error in FS_FileForHandle.
int FS_Write(const void *buffer, int length, int handle)
{
    FS_RequireRunning();
    if (!handle || length <= 0)
        return 0;
    FILE *file = FS_FileForHandle(handle);
    const unsigned char *cursor = (const unsigned char *)buffer;
    int remaining = length;
    bool retried = false;
    while (remaining)
    {
        size_t written = fwrite(cursor, 1, (size_t)remaining, file);
        if (written == 0)
        {
            if (ferror(file))
            {
                Com_PrintMessage("FS_Write: -1 bytes written\n");
                return 0;
            }
            if (retried)
            {
                Com_PrintMessage("FS_Write: 0 bytes written\n");
                return 0;
            }
            retried = true;
        }
        remaining -= (int)written;
        cursor += written;
    }
    // Opening zeroes the slot, so sync has to be set after the open to take effect.
    if (fs_handles[handle].sync)
        fflush(file);
    return length;
}

// Text longer than the buffer is cut to FS_FORMAT_TEXT - 1 characters. vsnprintf still ends it
// with a zero, so strlen measures what is really there.
void FS_WriteFormatted(int handle, const char *format, ...)
{
    char text[FS_FORMAT_TEXT];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    FS_Write(text, (int)strlen(text), handle);
}

// Reads a pk3 member forward by count bytes through a scratch buffer.
static void FS_SkipMemberBytes(file_slot_t *slot, long count)
{
    // The bytes are thrown away, so all calls can share this one buffer. Packed data has to be
    // unpacked to get past it, which is why skipping means reading.
    static unsigned char scratch[FS_SEEK_CHUNK];
    while (count > 0)
    {
        int chunk = count > FS_SEEK_CHUNK ? FS_SEEK_CHUNK : (int)count;
        int got = unzReadCurrentFile(slot->zip, scratch, (unsigned)chunk);
        // Stops quietly at the member's end or at damaged data, which also keeps the loop from
        // running forever.
        if (got <= 0)
            return;
        count -= got;
    }
}

// Success looks different by kind: a pk3 member returns the offset given, a plain file returns
// fseek's 0. Both return -1 when the seek fails or the handle is not open.
int FS_Seek(int handle, long offset, int origin)
{
    FS_RequireRunning();
    file_slot_t *slot = FS_SlotOf(handle);
    if (!slot)
        return -1;
    if (slot->zip)
    {
        if (offset < 0 || origin == FS_SEEK_END)
            Com_RaiseError(
                ERR_FATAL,
                "Negative offsets and FS_SEEK_END not implemented for FS_Seek on pk3 file contents\n");
        if (origin != FS_SEEK_CUR && origin != FS_SEEK_SET)
            Com_RaiseError(ERR_FATAL, "Bad origin in FS_Seek\n");
        // A packed stream cannot go back, so an absolute seek reopens the member at 0 and skips
        // forward. From position 500, FS_SEEK_SET with 200 ends at 200, while FS_SEEK_CUR with 200
        // skips on to 700.
        if (origin == FS_SEEK_SET)
        {
            unzCloseCurrentFile(slot->zip);
            if (unzSetOffset64(slot->zip, slot->memberPosition) != UNZ_OK ||
                unzOpenCurrentFile(slot->zip) != UNZ_OK)
                return -1;
        }
        FS_SkipMemberBytes(slot, offset);
        return (int)offset;
    }
    if (!slot->file)
        return -1;
    int systemOrigin;
    switch (origin)
    {
    case FS_SEEK_CUR:
        systemOrigin = SEEK_CUR;
        break;
    case FS_SEEK_END:
        systemOrigin = SEEK_END;
        break;
    case FS_SEEK_SET:
        systemOrigin = SEEK_SET;
        break;
    default:
        Com_RaiseError(ERR_FATAL, "Bad origin in FS_Seek\n");
    }
    return fseek(slot->file, offset, systemOrigin);
}

// For a pk3 member this counts unpacked bytes, so it matches the offsets FS_Seek takes. Handle 0
// and closed handles report 0.
int FS_HandlePosition(int handle)
{
    FS_RequireRunning();
    file_slot_t *slot = FS_SlotOf(handle);
    if (!slot)
        return 0;
    if (slot->zip)
        return (int)unztell64(slot->zip);
    return slot->file ? (int)ftell(slot->file) : 0;
}

// Works on plain files only, as does FS_MakeUnbuffered: FS_FileForHandle raises a drop error for
// the rest.
void FS_FlushHandle(int handle)
{
    fflush(FS_FileForHandle(handle));
}

void FS_MakeUnbuffered(int handle)
{
    // C allows setvbuf only before other operations on the stream, so this belongs right after
    // opening for writing.
    setvbuf(FS_FileForHandle(handle), nullptr, _IONBF, 0);
}
