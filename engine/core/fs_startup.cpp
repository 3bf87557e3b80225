// File-system start-up and restart: the cvars, building the search path from the base,
// home and CD paths and the game directories, and tearing it down.
#include <cstring>

#include "engine/core/cmd.h"
#include "engine/core/cmdline.h"
#include "engine/core/cvar.h"
#include "engine/core/error.h"
#include "engine/core/fs_local.h"
#include "engine/core/print.h"
#include "engine/core/zone.h"
#include "engine/shared/k_string.h"

// Builds the search path, a linked list of directory and pak nodes, and tears it down again.
// FS_Initialize and FS_Reinitialize both go through FS_Startup, which registers the cvars, adds
// the game directories and registers the console commands. Nodes are pushed at the head, so what
// is added later stands earlier in the list. After each start "default.cfg" must be readable; the
// base path and game that passed are remembered, and a restart that fails this test goes back to
// them.
search_node_t *fs_searchPath;
// Holds the directory most recently added by FS_AddGameDirectory; FS_MakeSystemPath uses it when
// no game is given.
char fs_gameDir[MAX_OSPATH];

cvar_record_t *fs_debug;
cvar_record_t *fs_copyfiles;
cvar_record_t *fs_cdpath;
cvar_record_t *fs_basepath;
cvar_record_t *fs_basegame;
cvar_record_t *fs_homepath;
cvar_record_t *fs_game;
cvar_record_t *fs_restrict;

// Fallback of a restart into a game directory that has no "default.cfg".
static char fs_lastValidBase[MAX_OSPATH];
static char fs_lastValidGame[MAX_OSPATH];

// FS_Teardown unregisters these names, so they have to match the commands FS_Startup adds.
static const char *const fs_commandNames[] = {"path", "dir", "fdir", "touchFile"};

bool FS_IsRunning()
{
    return fs_searchPath != nullptr;
}

const char *FS_CurrentGameDir()
{
    return fs_gameDir;
}

search_node_t *FS_SearchPath()
{
    return fs_searchPath;
}

static void FS_PushNode(search_node_t *node)
{
    node->next = fs_searchPath;
    fs_searchPath = node;
}

static void FS_AddGameDirectory(const char *basePath, const char *gameDir)
{
    // The same base and game pair, ignoring case, is added once. The early return also leaves
    // fs_gameDir unchanged.
    for (search_node_t *node = fs_searchPath; node; node = node->next)
    {
        if (node->dir && !K_CompareNoCase(node->dir->path, basePath) &&
            !K_CompareNoCase(node->dir->gamedir, gameDir))
            return;
    }
    K_strncpyz(fs_gameDir, gameDir, sizeof(fs_gameDir));

    search_node_t *dirNode = (search_node_t *)Z_AllocCleared(sizeof(search_node_t));
    dirNode->dir = (game_dir_t *)Z_AllocCleared(sizeof(game_dir_t));
    K_strncpyz(dirNode->dir->path, basePath, sizeof(dirNode->dir->path));
    K_strncpyz(dirNode->dir->gamedir, gameDir, sizeof(dirNode->dir->gamedir));
    // The directory is pushed before its paks, so the paks end up ahead of it. With the sorted
    // names a.pk3 and b.pk3 the list then begins b, a, directory.
    FS_PushNode(dirNode);

    char directory[MAX_OSPATH];
    // Copied because FS_MakeSystemPath returns one of two shared buffers, which later calls
    // overwrite.
    K_strncpyz(directory, FS_MakeSystemPath(basePath, gameDir, ""), sizeof(directory));
    int count = 0;
    char **names = Sys_DirectoryFiles(directory, ".pk3", nullptr, &count, false);
    FS_SortFileList(names, count);
    for (int i = 0; i < count; i++)
    {
        pak_record_t *pak = FS_LoadPak(FS_MakeSystemPath(basePath, gameDir, names[i]), names[i]);
        // A pak that fails to load is left out and the remaining ones are still added.
        if (!pak)
            continue;
        K_strncpyz(pak->gameName, gameDir, sizeof(pak->gameName));
        search_node_t *pakNode = (search_node_t *)Z_AllocCleared(sizeof(search_node_t));
        pakNode->pak = pak;
        FS_PushNode(pakNode);
    }
    Sys_ReleaseFileList(names);
}

// A game directory under the CD, base and home paths (the home path only when it is not
// the base path).
static void FS_AddGameUnderPaths(const char *gameDir)
{
    // CD, then base, then home: with head insertion the home path ends up in front and the CD path
    // last.
    if (fs_cdpath->string[0])
        FS_AddGameDirectory(fs_cdpath->string, gameDir);
    if (fs_basepath->string[0])
        FS_AddGameDirectory(fs_basepath->string, gameDir);
    if (fs_homepath->string[0] && K_CompareNoCase(fs_homepath->string, fs_basepath->string))
        FS_AddGameDirectory(fs_homepath->string, gameDir);
}

static void FS_RegisterCvars()
{
    fs_debug = Cvar_Get("fs_debug", "0", 0);
    fs_copyfiles = Cvar_Get("fs_copyfiles", "0", CVAR_INIT);
    fs_cdpath = Cvar_Get("fs_cdpath", Sys_EmptyCdPath(), CVAR_INIT);
    fs_basepath = Cvar_Get("fs_basepath", Sys_DefaultBasePath(), CVAR_INIT);
    fs_basegame = Cvar_Get("fs_basegame", "", CVAR_INIT);
    const char *home = Sys_DefaultHomePath();
    // Without a home directory from the platform the base path stands in, so fs_basepath has to be
    // registered first. FS_AddGameUnderPaths then sees two equal paths and adds the directory
    // once.
    fs_homepath = Cvar_Get("fs_homepath", home && home[0] ? home : fs_basepath->string, CVAR_INIT);
    fs_game = Cvar_Get("fs_game", BASEGAME, CVAR_INIT | CVAR_SYSTEMINFO);
    fs_restrict = Cvar_Get("fs_restrict", "", CVAR_INIT);
}

void FS_Startup(const char *baseGame)
{
    Com_PrintMessage("----- FS_Startup -----\n");
    FS_RegisterCvars();

    FS_AddGameUnderPaths(baseGame);
    // The two extra directories are added only on top of the stock base game. fs_game comes last,
    // so its nodes lead the list and, if newly added, it becomes fs_gameDir.
    bool stockBase = !K_CompareNoCase(baseGame, BASEGAME);
    if (fs_basegame->string[0] && stockBase && K_CompareNoCase(fs_basegame->string, baseGame))
        FS_AddGameUnderPaths(fs_basegame->string);
    if (fs_game->string[0] && stockBase && K_CompareNoCase(fs_game->string, baseGame))
        FS_AddGameUnderPaths(fs_game->string);

    Cmd_AddCommand("path", FS_Path_f);
    Cmd_AddCommand("dir", FS_Dir_f);
    Cmd_AddCommand("fdir", FS_FilteredDir_f);
    Cmd_AddCommand("touchFile", FS_TouchFile_f);

    FS_ReorderPurePaks();
    FS_Path_f();
    // The current value has just been applied; left set, the flag would make the next
    // FS_RestartIfChanged restart again.
    fs_game->modified = false;

    Com_PrintMessage("----------------------\n");
    Com_PrintMessage("%d files in pk3 files\n", Pk3_TotalMembersLoaded());
}

void FS_Teardown()
{
    if (!fs_searchPath)
        return;
    // Module read handles, and every pk3 member handle: its pak is about to be freed.
    for (int i = 1; i < MAX_FILE_HANDLES; i++)
    {
        // Slot 0 is skipped, and a slot with neither a size nor a zip stays open across the
        // restart.
        if (fs_handles[i].fileSize || fs_handles[i].zip)
            FS_CloseSlot(i);
    }
    search_node_t *node = fs_searchPath;
    while (node)
    {
        // Read before the node is freed, since the loop continues from it.
        search_node_t *next = node->next;
        if (node->pak)
            Pk3_Close(node->pak);
        if (node->dir)
            Z_Free(node->dir);
        Z_Free(node);
        node = next;
    }
    // A null head is what FS_IsRunning reports as stopped, and it gives the next FS_Startup an
    // empty list to search for duplicates.
    fs_searchPath = nullptr;
    for (const char *name : fs_commandNames)
        Cmd_UnregisterCommand(name);
}

static bool FS_DefaultConfigPresent()
{
    return FS_ReadFile("default.cfg", nullptr) > 0;
}

static void FS_RememberValidGame()
{
    K_strncpyz(fs_lastValidBase, fs_basepath->string, sizeof(fs_lastValidBase));
    K_strncpyz(fs_lastValidGame, fs_game->string, sizeof(fs_lastValidGame));
}

void FS_Initialize()
{
    static const char *const startupCvars[] = {"fs_cdpath", "fs_basepath",  "fs_homepath",
                                               "fs_game",   "fs_copyfiles", "fs_restrict"};
    // This must come before FS_Startup, which reads these cvars while it builds the list.
    for (const char *name : startupCvars)
        Com_ApplyStartupSets(name);
    FS_SetChecksumFeed(FS_ChecksumFeed());
    FS_Startup(BASEGAME);
    if (!FS_DefaultConfigPresent())
        Com_RaiseError(ERR_FATAL, "Couldn't load default.cfg");
    FS_RememberValidGame();
}

void FS_Reinitialize(int checksumFeed)
{
    FS_Teardown();
    // Set before FS_Startup, because the paks are loaded there.
    FS_SetChecksumFeed(checksumFeed);
    FS_Startup(BASEGAME);

    if (!FS_DefaultConfigPresent())
    {
        // An empty fallback means no valid game is left to return to, so the error is fatal.
        if (!fs_lastValidBase[0])
            Com_RaiseError(ERR_FATAL, "Couldn't load default.cfg");
        FS_ApplyServerPakList("", "");
        char base[MAX_OSPATH];
        char game[MAX_OSPATH];
        K_strncpyz(base, fs_lastValidBase, sizeof(base));
        K_strncpyz(game, fs_lastValidGame, sizeof(game));
        Cvar_ForceSet("fs_basepath", base);
        Cvar_ForceSet("fs_game", game);
        // Clearing the fallback before the nested call limits the recursion to one level: if
        // "default.cfg" is missing there as well, that call ends in the fatal error above.
        fs_lastValidBase[0] = 0;
        fs_lastValidGame[0] = 0;
        Cvar_ForceSet("fs_restrict", "0");
        FS_Reinitialize(checksumFeed);
        // Raised only after the nested restart has succeeded, so the old game's files are in place
        // when the error is reported.
        Com_RaiseError(ERR_DROP, "Invalid game folder\n");
    }

    // Compared before FS_RememberValidGame overwrites the old name. In the fallback restart that
    // name was cleared, so any non-empty fs_game counts as changed and the config is queued again.
    if (K_CompareNoCase(fs_game->string, fs_lastValidGame) && !Com_SafeMode())
        Cbuf_AddText("exec kr3config.cfg\n");
    FS_RememberValidGame();
}

int FS_RestartIfChanged(int checksumFeed)
{
    if (fs_game->modified || checksumFeed != FS_ChecksumFeed())
    {
        FS_Reinitialize(checksumFeed);
        return 1;
    }
    return 0;
}
