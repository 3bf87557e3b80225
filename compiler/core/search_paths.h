// Base and game paths from the command line and their registration with the virtual file system.
#pragma once

constexpr int MAX_BASE_PATHS = 10;
constexpr int MAX_GAME_PATHS = 10;

extern char *basePaths[MAX_BASE_PATHS];
extern int numBasePaths;
extern char *gamePaths[MAX_GAME_PATHS];
extern int numGamePaths;
extern const char *installPath; // fallback base path

// Takes "-game", "-fs_basepath" and "-fs_game" out of the vector (null elements are skipped),
// compacts it, selects the profile, finds the base paths and registers every base/game
// combination as a search directory.
void InitPaths(int *argc, char **argv);
// Appends a copy with '\' turned into '/'; empty paths and paths past the tenth are ignored.
void AddBasePath(const char *path);
void AddGamePath(const char *path);
// Empties both lists (InitPaths does this first).
void ClearPaths();
