// Start-up and restart of the file system, listings, the mod list and the file commands.
#include "engine/core/fs.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/core/cmd.h"
#include "engine/core/cvar.h"
#include "engine/core/pk3.h"
#include "tests/engine/support/fs_fixture.h"

namespace
{

// Turns the linked search path into one string per node, in search order. A node with a pak gives
// the pak's game and base name; any other gives the last part of its root path and the game
// directory, as in "home/mymod".
std::vector<std::string> SearchPathText()
{
    std::vector<std::string> nodes;
    for (search_node_t *node = FS_SearchPath(); node; node = node->next)
    {
        if (node->pak)
            nodes.push_back(std::string("pak ") + node->pak->gameName + "/" + node->pak->baseName);
        else
            nodes.push_back(std::filesystem::path(node->dir->path).filename().string() + "/" +
                            node->dir->gamedir);
    }
    return nodes;
}

// The count is taken by reference because callers fill it in the same call that makes the list.
// Arguments may be evaluated in either order, so a copy could be taken before the count was set.
// The names are copied out before the list is released.
std::vector<std::string> Listing(char **list, const int &count)
{
    std::vector<std::string> names;
    for (int i = 0; i < count; i++)
        names.push_back(list[i]);
    FS_ReleaseFileList(list);
    return names;
}

class FsStartup : public FsTest
{
};

TEST_F(FsStartup, SearchPathFromTheCdBaseAndHomePaths)
{
    Pk3_Write(base + "/kr3gv4/pak0.pk3", {{"a", "a"}});
    Pk3_Write(base + "/kr3gv4/zz.pk3", {{"b", "b"}});
    Pk3_Write(home + "/mymod/m.pk3", {{"c", "c"}});
    // The mod comes first, then the extra game, then the base game. Within each the order is home,
    // base, CD, and paks stand directly ahead of the directory that holds them.
    Start("mymod", true, "extra");
    EXPECT_EQ(SearchPathText(),
              (std::vector<std::string>{"pak mymod/m", "home/mymod", "base/mymod", "cd/mymod", "home/extra",
                                        "base/extra", "cd/extra", "home/kr3gv4", "pak kr3gv4/zz",
                                        "pak kr3gv4/pak0", "base/kr3gv4", "cd/kr3gv4"}));
    // fs_game naming the base game adds nothing; a home path equal to the base path neither.
    Cvar_ForceSet("fs_game", "KR3GV4");
    Cvar_ForceSet("fs_basegame", "");
    Cvar_ForceSet("fs_cdpath", "");
    // With home and base the same and the CD path empty, a single directory is left, and its two
    // paks appear once each.
    Cvar_ForceSet("fs_homepath", base.c_str());
    Restart();
    EXPECT_EQ(SearchPathText(),
              (std::vector<std::string>{"pak kr3gv4/zz", "pak kr3gv4/pak0", "base/kr3gv4"}));
}

TEST_F(FsStartup, StartupPrintsAndRegistersTheCommands)
{
    Pk3_Write(base + "/kr3gv4/pak0.pk3", {{"a", "a"}, {"b", "b"}});
    Start();
    print_capture_t capture;
    Cvar_ForceSet("developer", "1");
    FS_Teardown();
    FS_Startup("kr3gv4");
    std::string text = capture.Text();
    std::string pak = base + "/kr3gv4/pak0.pk3 (2 files)\n";
    // Position 0 means that the captured text starts with this heading and nothing is printed
    // before it.
    EXPECT_EQ(text.find("----- FS_Startup -----\n"), 0u) << text;
    EXPECT_NE(text.find("Going through search path...\n"), std::string::npos) << text;
    EXPECT_NE(text.find(pak), std::string::npos);
    EXPECT_NE(text.find(base + "/kr3gv4\n"), std::string::npos);
    EXPECT_NE(text.find("----------------------\n"), std::string::npos);
    EXPECT_NE(text.find(" files in pk3 files\n"), std::string::npos);
    // Start-up has taken up the value of fs_game, so its modified flag is off again.
    EXPECT_FALSE(Cvar_FindRecord("fs_game")->modified);

    print_capture_t usage;
    Cmd_RunLine("dir");
    Cmd_RunLine("fdir");
    Cmd_RunLine("touchFile");
    EXPECT_EQ(usage.Text(), "usage: dir <directory> [extension]\n"
                            "usage: fdir <filter>\nexample: fdir *kr3dm*.bsp\n"
                            "Usage: touchFile <file>\n");
    FS_Teardown();
    print_capture_t gone;
    Cmd_RunLine("path");
    // Teardown takes the file commands away, so "path" no longer prints the search path.
    EXPECT_EQ(gone.Text().find("Going through search path"), std::string::npos);
}

TEST_F(FsStartup, RestartIntoAGameWithoutDefaultCfgFallsBack)
{
    Put("elsewhere/broken/x.txt", "no default.cfg under this base path");
    Cvar_ForceSet("fs_basepath", base.c_str());
    Cvar_ForceSet("fs_homepath", home.c_str());
    Cvar_ForceSet("fs_game", "kr3gv4");
    {
        print_capture_t quiet;
        FS_Initialize();
    }
    // With the same feed and an unchanged fs_game there is nothing to do, and the call returns 0.
    EXPECT_EQ(FS_RestartIfChanged(FS_ChecksumFeed()), 0);
    // The new base path holds no default.cfg in any game directory, so the restart cannot succeed.
    Cvar_ForceSet("fs_basepath", (root / "elsewhere").c_str());
    Cvar_ForceSet("fs_game", "broken");
    print_capture_t quiet;
    EXPECT_EQ(CoreTest_ErrorText(ERR_DROP, [] { FS_RestartIfChanged(FS_ChecksumFeed()); }),
              "Invalid game folder\n");
    // The failed restart went back to the last settings that worked and started the file system
    // again with them before raising the error.
    EXPECT_STREQ(Cvar_StringValue("fs_game"), "kr3gv4");
    EXPECT_STREQ(Cvar_StringValue("fs_basepath"), base.c_str());
    EXPECT_STREQ(Cvar_StringValue("fs_restrict"), "0");
    EXPECT_TRUE(FS_IsRunning());
    EXPECT_EQ(Read("default.cfg"), "// defaults\n");

    // A good mod restarts; so does a new feed.
    Put("base/good/default.cfg", "// good\n");
    Cvar_ForceSet("fs_game", "good");
    EXPECT_EQ(FS_RestartIfChanged(FS_ChecksumFeed()), 1);
    EXPECT_EQ(Read("default.cfg"), "// good\n");
    EXPECT_EQ(FS_RestartIfChanged(FS_ChecksumFeed()), 0);
    // Only the feed differs here, and that alone is enough for a restart.
    EXPECT_EQ(FS_RestartIfChanged(77), 1);
    EXPECT_EQ(FS_ChecksumFeed(), 77);
}

TEST(FsPaths, ComparedWithUpperCaseLettersAndForwardSlashes)
{
    // Upper-case folding puts '_' after the letters, which decides the order of pk3 files.
    const struct
    {
        const char *a, *b;
        // The expected result of comparing a with b: -1 when a sorts first, 0 when they are equal,
        // 1 when b does. In upper case 'B' is 66 and '_' is 95, so pakb.pk3 precedes pak_a.pk3; in
        // lower case 'b' is 98 and the order would be reversed.
        int order;
    } cases[] = {
        {"a", "B", -1}, {"pakb.pk3", "pak_a.pk3", -1}, {"a\\b", "A/B", 0}, {"a:b", "a/b", 0}, {"ab", "a", 1},
        {"", "", 0},
    };
    for (const auto &c : cases)
    {
        EXPECT_EQ(FS_ComparePaths(c.a, c.b), c.order) << c.a << " " << c.b;
        // Swapping the two paths has to flip the sign, otherwise sorting by this comparison would
        // not give a consistent order.
        EXPECT_EQ(FS_ComparePaths(c.b, c.a), -c.order) << c.a << " " << c.b;
        EXPECT_EQ(FS_PathsDiffer(c.a, c.b), c.order != 0) << c.a << " " << c.b;
    }
}

TEST_F(FsStartup, ASystemPathCutShortInsideTheBaseStaysInItsBuffer)
{
    print_capture_t overflow;
    std::string longBase(300, 'b');
    const char *path = FS_MakeSystemPath(longBase.c_str(), "kr3gv4", "maps\\x.bsp");
    // The base alone is longer than the buffer, so its first 255 characters are kept and neither
    // the game directory nor the file name follows.
    EXPECT_EQ(std::string(path), longBase.substr(0, 255));
    // Backslashes are turned into slashes in the game path only; the one in the base stays as it
    // was given.
    EXPECT_EQ(std::string(FS_MakeSystemPath("/b\\c", "kr3gv4", "maps\\x.bsp")), "/b\\c/kr3gv4/maps/x.bsp");
}

TEST_F(FsStartup, FirstStartWithoutDefaultCfgIsFatal)
{
    std::filesystem::remove(root / "base/kr3gv4/default.cfg");
    Cvar_ForceSet("fs_basepath", base.c_str());
    Cvar_ForceSet("fs_homepath", home.c_str());
    print_capture_t quiet;
    // A first start has no earlier working settings to return to, so the error is fatal, where a
    // failed restart raises only ERR_DROP.
    EXPECT_EQ(CoreTest_ErrorText(ERR_FATAL, [] { FS_Initialize(); }), "Couldn't load default.cfg");
}

TEST_F(FsStartup, ListingsAcrossPaksAndDirectories)
{
    // The entries cover the cases a listing must tell apart: the directory itself, mixed case,
    // files one, two and three directories down, a directory whose name merely begins with "maps",
    // and another extension.
    Pk3_Write(base + "/kr3gv4/pak0.pk3", {{"maps/", ""},
                                          {"maps/a.bsp", "a"},
                                          {"maps/B.bsp", "b"},
                                          {"maps/sub/c.bsp", "c"},
                                          {"maps/sub/deep/d.bsp", "d"},
                                          {"maps/sub/deep/deeper/e.bsp", "e"},
                                          {"mapsx/f.bsp", "f"},
                                          {"maps/a.txt", "t"}});
    Put("base/kr3gv4/maps/b.BSP", "loose b");
    Put("base/kr3gv4/maps/z.bsp", "loose z");
    Start();
    int count = 0;
    // Pak members first (the pak precedes its directory), at most two levels below the path,
    // names without regard to case only once.
    EXPECT_EQ(Listing(FS_GatherFiles("maps/", ".bsp", &count), count),
              (std::vector<std::string>{"a.bsp", "b.bsp", "sub/c.bsp", "z.bsp"}));
    // When nothing matches there is no list at all: the result is null and the count 0.
    EXPECT_EQ(FS_GatherFiles("nothing", ".bsp", &count), nullptr);
    EXPECT_EQ(count, 0);
    // The filter is matched against whole game paths and has no depth limit, so e.bsp is found
    // here although the listing of "maps/" leaves it out.
    char **filtered = FS_ListFilteredFiles("", "", "*sub*.bsp", &count);
    FS_SortFileList(filtered, count);
    EXPECT_EQ(Listing(filtered, count), (std::vector<std::string>{"maps/sub/c.bsp", "maps/sub/deep/d.bsp",
                                                                  "maps/sub/deep/deeper/e.bsp"}));

    // "a.bsp" and "b.bsp" take 6 bytes each with their terminators, and "sub/c.bsp" would bring
    // the 12 to 22. Filling stops there: "z.bsp" would still fit, yet the count stays 2.
    char buffer[20];
    EXPECT_EQ(FS_ListFilesToBuffer("maps", ".bsp", buffer, sizeof(buffer)), 2); // "sub/c.bsp" does not fit
    EXPECT_EQ(std::string(buffer, 12), std::string("a.bsp\0b.bsp\0", 12));

    // The callback captures nothing, so it can only reach a variable with static storage; the list
    // is cleared because it outlives the test.
    static std::vector<std::string> completed;
    completed.clear();
    FS_CompleteFileNames("maps", ".bsp", true, [](const char *name) { completed.push_back(name); });
    EXPECT_EQ(completed, (std::vector<std::string>{"a", "b", "sub/c", "z"}));

    print_capture_t capture;
    Cmd_RunLine("fdir *deep*");
    EXPECT_EQ(capture.Text(),
              "---------------\nmaps/sub/deep/d.bsp\nmaps/sub/deep/deeper/e.bsp\n2 files listed\n");
    print_capture_t dir;
    // Names are given relative to the listed directory. From maps/sub, d.bsp is within the depth
    // limit, but deep/deeper/e.bsp is one level too far down.
    Cmd_RunLine("dir maps/sub .bsp");
    EXPECT_EQ(dir.Text(), "Directory of maps/sub .bsp\n---------------\nc.bsp\ndeep/d.bsp\n");
}

TEST_F(FsStartup, ModListNamesEachDirectoryOnce)
{
    // alpha has a pak under both roots but must be listed once. nopaks has no pk3 file and .hidden
    // starts with a dot, so neither counts as a mod.
    Put("base/alpha/a.pk3", "x");
    Put("home/alpha/h.pk3", "x");
    Put("base/alpha/description.txt", "Alpha: the first mod of a long line of mods, told at length");
    Put("home/beta/b.pk3", "x");
    Put("base/nopaks/readme.txt", "x");
    Put("base/.hidden/h.pk3", "x");
    Start();
    char buffer[256];
    EXPECT_EQ(FS_ListFilesToBuffer("$MODLIST", "", buffer, sizeof(buffer)), 2);
    // The description is cut to 48 characters: the text here has 49, so the entry ends in "tol".
    std::string alphaDescription =
        std::string("Alpha: the first mod of a long line of mods, told").substr(0, 48);
    // In the order of the listings (home first, each in the platform's order).
    std::string expected = std::string("beta\0beta\0alpha\0", 16) + alphaDescription + std::string("\0", 1);
    EXPECT_EQ(std::string(buffer, expected.size()), expected);
    // beta has no description, so its name is written twice and takes 10 bytes. alpha would need 6
    // for its name and 49 for its description, far more than the 10 that are left.
    EXPECT_EQ(FS_ListMods(buffer, 20), 1); // beta fits, alpha and its description do not
}

} // namespace
