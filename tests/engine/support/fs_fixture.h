// Test support for the file-system tests: a scratch install with base, home and CD paths,
// the core services the file system needs, and small file helpers.
#pragma once
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "tests/engine/core/cvar_test_env.h"
#include "tests/engine/support/pk3_builder.h"

class FsTest : public ::testing::Test
{
  protected:
    // Fresh cvars and commands, both zones, and empty folders base/, home/ and cd/ under a
    // folder named after the test.
    void SetUp() override;
    // Clears the pure lists and shuts the file system down.
    void TearDown() override;

    // Sets fs_basepath, fs_homepath, fs_cdpath (empty when cd is false) and fs_game, then
    // starts the file system (prints swallowed).
    void Start(const std::string &game = "kr3gv4", bool cd = false, const std::string &basegame = "");
    // FS_Teardown and FS_Startup again with the same cvars.
    void Restart();

    // Writes a file below root, creating its folders.
    void Put(const std::string &relative, const std::string &text);
    // The contents of a file below root ("<missing>" when absent).
    std::string Get(const std::string &relative);
    // FS_ReadFile as a string ("<missing>" for -1).
    std::string Read(const char *gamePath);
    // Every file below root, relative and sorted, one per line.
    std::string Tree();

    std::filesystem::path root;
    std::string base, home, cd;
};
