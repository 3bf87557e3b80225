// Base and game paths from the command line, base-path discovery and search directory registration.
#include "compiler/core/search_paths.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "compiler/core/common_lib.h"
#include "compiler/core/game_profile.h"
#include "compiler/core/output.h"
#include "compiler/core/vfs.h"

char *basePaths[MAX_BASE_PATHS];
int numBasePaths;
char *gamePaths[MAX_GAME_PATHS];
int numGamePaths;
const char *installPath = "";

static void ForwardSlashes(char *path)
{
    for (char *p = path; *p; p++)
        if (*p == '\\')
            *p = '/';
}

static void AddPath(char **list, int *count, int limit, const char *path)
{
    if (!path || !path[0] || *count >= limit)
        return;
    char *copy = CopyString(path);
    ForwardSlashes(copy);
    list[(*count)++] = copy;
}

void AddBasePath(const char *path)
{
    AddPath(basePaths, &numBasePaths, MAX_BASE_PATHS, path);
}
void AddGamePath(const char *path)
{
    AddPath(gamePaths, &numGamePaths, MAX_GAME_PATHS, path);
}

// The fallback base path "../".
static void SetInstallPath()
{
    installPath = "../";
}

void ClearPaths()
{
    for (int i = 0; i < numBasePaths; i++)
        free(basePaths[i]);
    for (int i = 0; i < numGamePaths; i++)
        free(gamePaths[i]);
    numBasePaths = numGamePaths = 0;
}

// Finds the profile's path word (case-insensitively) in one path and adds the path cut at the
// first '/' after the hit as a base path; returns true on a hit.
static bool BasePathFromArgument(const char *arg, int index)
{
    char copy[MAX_OS_PATH];
    snprintf(copy, sizeof(copy), "%s", arg);
    ForwardSlashes(copy);
    const char *word = game->pathWord;
    LevelPrintf(PRINT_VERBOSE, "Searching for \"%s\" in \"%s\" (%d)...\n", word, copy, index);
    // Signed lengths: an argument shorter than the word has no start position at all, and the
    // word may end the argument.
    long len = (long)strlen(copy), wordLen = (long)strlen(word);
    for (long i = 0; i + wordLen <= len; i++)
    {
        if (StrNCaseCompare(copy + i, word, (int)wordLen))
            continue;
        char *slash = strchr(copy + i + 1, '/');
        if (slash)
            *slash = '\0';
        AddBasePath(copy);
        return true;
    }
    return false;
}

static bool HasValue(int argc, char **argv, int i)
{
    return i + 1 < argc && argv[i + 1];
}

void InitPaths(int *argc, char **argv)
{
    LevelPrintf(PRINT_VERBOSE, "--- InitPaths ---\n");
    SetInstallPath();
    game = &gameProfiles[0];
    ClearPaths();

    for (int i = 0; i < *argc; i++)
    {
        if (!argv[i])
            continue;
        bool isGame = !strcmp(argv[i], "-game");
        bool isBase = !strcmp(argv[i], "-fs_basepath");
        bool isMod = !strcmp(argv[i], "-fs_game");
        if (!isGame && !isBase && !isMod)
            continue;
        if (!HasValue(*argc, argv, i))
        {
            if (isGame)
                FatalError("Out of arguments: No game specified after %s", argv[i]);
            FatalError("Out of arguments: No path specified after %s.", argv[i]);
        }
        if (isGame)
        {
            const game_profile_t *profile = GetGameProfile(argv[i + 1]);
            game = profile ? profile : &gameProfiles[0];
        }
        else if (isBase)
        {
            AddBasePath(argv[i + 1]);
        }
        else
        {
            AddGamePath(argv[i + 1]);
        }
        argv[i] = argv[i + 1] = nullptr;
        i++;
    }

    int kept = 0;
    for (int i = 0; i < *argc; i++)
        if (argv[i])
            argv[kept++] = argv[i];
    for (int i = kept; i < *argc; i++)
        argv[i] = nullptr;
    *argc = kept;

    AddGamePath(game->baseDir);

    if (numBasePaths == 0)
    {
        for (int i = 0; i < *argc; i++)
            if (BasePathFromArgument(argv[i], i))
                break;
        // argv[0] is often a bare name found through PATH; the executable's own path is what
        // the program path means here.
        if (numBasePaths == 0)
        {
            char exe[PATH_MAX];
            ssize_t n = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
            if (n > 0)
            {
                exe[n] = '\0';
                BasePathFromArgument(exe, -1);
            }
        }
        if (numBasePaths == 0)
            AddBasePath(installPath);
        if (numBasePaths == 0)
            FatalError("Failed to find a valid base path.");
    }

    for (int g = 0; g < numGamePaths; g++)
    {
        for (int b = 0; b < numBasePaths; b++)
        {
            char dir[MAX_OS_PATH];
            snprintf(dir, sizeof(dir), "%s/%s/", basePaths[b], gamePaths[g]);
            AddSearchDirectory(dir);
        }
    }
    InfoPrintf("\n");
}
