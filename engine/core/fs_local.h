// State and helpers shared by the file-system sources; not for other subsystems.
#pragma once
#include <cstdio>

#include "engine/core/fs.h"
#include "engine/core/pk3.h"

struct cvar_record_t;

extern search_node_t *fs_searchPath;
extern file_slot_t fs_handles[MAX_FILE_HANDLES];
extern char fs_gameDir[MAX_OSPATH];
extern int fs_looseMarker;

extern cvar_record_t *fs_debug;
extern cvar_record_t *fs_copyfiles;
extern cvar_record_t *fs_cdpath;
extern cvar_record_t *fs_basepath;
extern cvar_record_t *fs_basegame;
extern cvar_record_t *fs_homepath;
extern cvar_record_t *fs_game;
extern cvar_record_t *fs_restrict;

// Fatal "Filesystem call made without initialization\n" while the search path is missing.
void FS_RequireRunning();
// Closes a slot without the running check (teardown).
void FS_CloseSlot(int handle);
// A game path to look up for reading: one leading '/' or '\\' skipped; null when it climbs
// (".." or "::"); fatal "FS_FOpenFileRead: NULL 'filename' parameter passed\n" for null.
const char *FS_LookupPath(const char *gamePath);
// True when a path may not be written or opened outside the game directory: it climbs
// ("..", "::"), is absolute ('/' or '\\' first) or names a drive ("c:").
bool FS_PathEscapes(const char *path);
// base + "/" + path in the next system-path buffer.
char *FS_MakeOutsidePath(const char *base, const char *path);
// Opens a regular file for reading at base + "/" + relative; when the exact name is
// missing, each component is looked up without regard to case. The path opened goes to
// found (MAX_OSPATH) when given.
FILE *FS_OpenLooseRead(const char *base, const char *relative, char *found);
// True when FS_OpenLooseRead would open the file.
bool FS_LooseFileExists(const char *base, const char *relative);
// True for the extensions directories may serve under a pure list or fs_restrict.
bool FS_LooseExtensionAllowed(const char *path);
// True when the path ends in extension (without regard to case).
bool FS_HasExtension(const char *path, const char *extension);
// True when a server pak list is active.
bool FS_PureListActive();
// Substitute pure checksum for a missing pak0 under the current feed.
void FS_SetChecksumFeed(int feed);
// Bounded append that cuts silently once the buffer is full.
void FS_AppendText(char *buffer, int size, const char *text);
