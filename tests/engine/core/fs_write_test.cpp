// Writing under the home path: refused paths, module write rules, failed writes, renames
// and copies.
#include "engine/core/fs.h"

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "engine/core/cvar.h"
#include "tests/engine/support/fs_fixture.h"

namespace
{

// Exercises the writing side of the file system on a scratch tree and judges it by handles,
// printed text and the files left on disk. Start brings the file system up, Put prepares files,
// and Get looks at the disk by a path from the scratch root, giving "<missing>" for an absent
// file, while Read goes through the game path. Refusals are checked by comparing Tree before and
// after, so a stray file or folder shows up too.
class FsWrite : public FsTest
{
};

TEST_F(FsWrite, WritesAndAppendsGoToTheHomeGameDirectory)
{
    Start("mymod");
    // The folders logs/new do not exist yet, so opening for writing has to create them. A handle
    // of 0 means failure.
    int h = FS_FOpenFileWrite("logs/new/out.txt");
    ASSERT_NE(h, 0);
    EXPECT_EQ(FS_Write("one ", 4, h), 4);
    FS_WriteFormatted(h, "%s %d", "two", 2);
    FS_CloseHandle(h);
    h = FS_FOpenFileAppend("logs/new/out.txt");
    EXPECT_EQ(FS_Write("+", 1, h), 1);
    FS_CloseHandle(h);
    EXPECT_EQ(Get("home/mymod/logs/new/out.txt"), "one two 2+");
    EXPECT_EQ(Read("logs/new/out.txt"), "one two 2+");
    EXPECT_TRUE(FS_GameFileExists("LOGS/new/OUT.txt"));
    FS_DeleteInGameDir("logs/new/out.txt");
    EXPECT_FALSE(FS_GameFileExists("logs/new/out.txt"));

    // The SV calls work from the home path itself, not from the game directory, so this lands in
    // home/servers.
    EXPECT_NE(h = FS_SV_FOpenFileWrite("servers/cache.dat"), 0);
    FS_CloseHandle(h);
    EXPECT_TRUE(FS_SystemFileExists("servers/cache.dat"));
    FS_SV_Rename("servers/cache.dat", "servers/old.dat");
    // The file is empty, and an empty string tells it apart from "<missing>".
    EXPECT_EQ(Get("home/servers/old.dat"), "");
    EXPECT_EQ(Get("home/servers/cache.dat"), "<missing>");
}

TEST_F(FsWrite, PathsThatLeaveTheGameDirectoryOpenNothing)
{
    Put("home/victim.txt", "keep");
    Start();
    std::string before = Tree();
    const char *paths[] = {"../victim.txt", "a/../../victim.txt", "..\\victim.txt", "a::b", "/tmp/x.txt",
                           "\\x.txt",       "c:/x.txt",           "Z:x.txt"};
    for (const char *path : paths)
    {
        print_capture_t quiet;
        EXPECT_EQ(FS_FOpenFileWrite(path), 0) << path;
        EXPECT_EQ(FS_FOpenFileAppend(path), 0) << path;
        EXPECT_EQ(FS_SV_FOpenFileWrite(path), 0) << path;
        int h = 0;
        EXPECT_EQ(FSH_FOpenFile(path, &h, FS_WRITE), -1) << path;
        EXPECT_EQ(h, 0);
        EXPECT_FALSE(FS_WriteFile(path, "x", 1)) << path;
        FS_DeleteInGameDir(path);
        // Delete and rename are judged only by their effect: victim.txt is a real file in the home
        // path, so an accepted target would move it and change the tree.
        FS_SV_Rename("victim.txt", path);
    }
    EXPECT_EQ(Tree(), before);
    EXPECT_EQ(Get("home/victim.txt"), "keep");
    print_capture_t capture;
    EXPECT_EQ(FS_CreateDirectories("/a/../b/"), 1);
    EXPECT_EQ(capture.Text(), "WARNING: refusing to create relative path \"/a/../b/\"\n");
}

TEST_F(FsWrite, GameModulesMayNotWriteCodeOrConfiguration)
{
    Start();
    std::string before = Tree();
    for (const char *path :
         {"kagamex86_64.so", "vm/cgame.kvm", "zz.pk3", "autoexec.cfg", "UIX86_64.SO", "a.dll"})
    {
        for (int mode : {FS_WRITE, FS_APPEND, FS_APPEND_SYNC})
        {
            print_capture_t quiet;
            // A nonzero start value shows that a refused open clears the caller's handle.
            int h = 7;
            EXPECT_EQ(FSH_FOpenFile(path, &h, mode), -1) << path;
            EXPECT_EQ(h, 0);
        }
    }
    EXPECT_EQ(Tree(), before);
    int h = 0;
    EXPECT_EQ(FSH_FOpenFile("save/game.sav", &h, FS_APPEND_SYNC), 0);
    ASSERT_NE(h, 0);
    FS_Write("saved", 5, h);
    EXPECT_EQ(Get("home/kr3gv4/save/game.sav"), "saved"); // synced: on disk before closing
    FS_CloseHandle(h);
    // The engine itself still writes configuration.
    EXPECT_TRUE(FS_WriteFile("kr3config.cfg", "seta a 1\n", 9));
    EXPECT_EQ(Get("home/kr3gv4/kr3config.cfg"), "seta a 1\n");
}

TEST_F(FsWrite, WriteFileReportsFailedWrites)
{
    Start();
    std::filesystem::create_directories(root / "home/kr3gv4");
    // Opening /dev/full succeeds but writes to it fail for lack of space, which reaches the write
    // error and not the open error.
    std::filesystem::create_symlink("/dev/full", root / "home/kr3gv4/full.dat");
    // A directory with the wanted name makes the open itself fail.
    std::filesystem::create_directories(root / "home/kr3gv4/adir.dat");
    {
        print_capture_t capture;
        EXPECT_FALSE(FS_WriteFile("full.dat", "data", 4));
        EXPECT_EQ(capture.Text(), "Failed to write full.dat\n");
    }
    {
        print_capture_t capture;
        EXPECT_FALSE(FS_WriteFile("adir.dat", "data", 4));
        EXPECT_EQ(capture.Text(), "Failed to open adir.dat\n");
    }
    EXPECT_TRUE(FS_WriteFile("ok.dat", "data", 4));
    // Zero bytes written is success when zero were asked for.
    EXPECT_TRUE(FS_WriteFile("empty.dat", "", 0));
    EXPECT_EQ(Get("home/kr3gv4/ok.dat"), "data");
    EXPECT_EQ(CoreTest_ErrorText(ERR_FATAL, [] { FS_WriteFile(nullptr, "x", 1); }),
              "FS_WriteFile: NULL parameter");
}

TEST_F(FsWrite, FilesReadFromTheCdAreCopiedToTheBasePath)
{
    Put("cd/kr3gv4/maps/m.bsp", "map");
    Put("cd/kr3gv4/journal.dat", "events");
    Cvar_ForceSet("fs_copyfiles", "1");
    Start("kr3gv4", true);
    {
        print_capture_t capture;
        // The map exists only under cd, so reading it is what triggers the copy to base.
        EXPECT_EQ(Read("maps/m.bsp"), "map");
        EXPECT_NE(capture.Text().find("copy "), std::string::npos);
    }
    EXPECT_EQ(Get("base/kr3gv4/maps/m.bsp"), "map");
    print_capture_t capture;
    // Called directly with full paths, since the journal is refused by its name even when copying
    // is on.
    FS_Copyfiles((cd + "/kr3gv4/journal.dat").c_str(), (base + "/kr3gv4/journal.dat").c_str());
    EXPECT_NE(capture.Text().find("Ignoring journal files\n"), std::string::npos);
    EXPECT_EQ(Get("base/kr3gv4/journal.dat"), "<missing>");
}

} // namespace
