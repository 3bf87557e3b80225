// Directory creation and listings: descending order, directories only, filtered walks (with
// nothing of the core started: the listings stand below it).
#include <gtest/gtest.h>

#include "engine/platform/os/sys_os.h"
#include "tests/engine/platform/scratch_dir.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <vector>

// Builds small folder trees on disk, lists them through the directory functions and compares the
// names that come back. Each test gets its own folder, wiped and made again in SetUp, so the
// listings can be checked entry for entry. A listing is an array owned by the caller: Names copies
// it into strings, checks its end marker and releases it, and List wraps the call and the copy for
// tests that need no more.
static void Touch(const std::string &path)
{
    FILE *f = fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fclose(f);
}

static std::vector<std::string> Names(char **list, int count);

// Lists first, then reads the count the listing stored.
static std::vector<std::string> List(const std::string &dir, const char *extension, const char *filter)
{
    int count = -1;
    // A statement of its own for a reason: as an argument next to count, the listing might run
    // after count was read, since C++ leaves the order of arguments open, and Names would get -1.
    char **list = Sys_DirectoryFiles(dir.c_str(), extension, filter, &count, false);
    return Names(list, count);
}

// Consumes the list: after this call the array and its strings are gone and only the copies
// remain.
static std::vector<std::string> Names(char **list, int count)
{
    std::vector<std::string> names;
    for (int i = 0; i < count; i++)
        names.push_back(list[i]);
    // The slot after the last name must be null. An empty listing has no array at all, so there is
    // nothing to look at.
    EXPECT_EQ(list ? list[count] : nullptr, nullptr);
    Sys_ReleaseFileList(list);
    return names;
}

class SysFiles : public ::testing::Test
{
  protected:
    std::string root;
    void SetUp() override
    {
        root = TestScratch_Path(std::string("listing-") +
                                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // The scratch folder lives as long as the process, so a repeated run of the same test
        // would otherwise meet its old files.
        system(("rm -rf " + root).c_str());
        ASSERT_EQ(Sys_MakeDirectory(root.c_str()), 0);
    }
};

// Success means that a directory stands at the path afterwards. A plain file of that name is a
// failure, and so is a missing parent, as only the last level is created.
TEST_F(SysFiles, MakeDirectoryAcceptsAnExistingDirectoryOnly)
{
    EXPECT_EQ(Sys_MakeDirectory(root.c_str()), 0);
    Touch(root + "/plain");
    EXPECT_NE(Sys_MakeDirectory((root + "/plain").c_str()), 0);
    EXPECT_NE(Sys_MakeDirectory((root + "/missing/deeper").c_str()), 0);
}

// The extension matches without regard to case, so "c.CFG" is listed. The folder "d.cfg" matches
// too and would sort first, but directories are left out.
TEST_F(SysFiles, ExtensionListingIsDescendingAndSkipsDirectories)
{
    for (const char *name : {"b.cfg", "a.cfg", "c.CFG", "notes.txt"})
        Touch(root + "/" + name);
    Sys_MakeDirectory((root + "/d.cfg").c_str());
    int count = -1;
    char **list = Sys_DirectoryFiles(root.c_str(), ".cfg", nullptr, &count, false);
    EXPECT_EQ(Names(list, count), (std::vector<std::string>{"c.CFG", "b.cfg", "a.cfg"}));
}

TEST_F(SysFiles, PrefixEqualNamesKeepTheirPlace)
{
    Touch(root + "/ab");
    Touch(root + "/abc");
    Touch(root + "/b");
    std::vector<std::string> names = List(root, "", nullptr);
    ASSERT_EQ(names.size(), 3u);
    EXPECT_EQ(names[0], "b"); // "ab" and "abc" agree over the shorter length
}

TEST_F(SysFiles, SlashListsDirectoriesWithTheDotEntries)
{
    Sys_MakeDirectory((root + "/maps").c_str());
    Touch(root + "/file.txt");
    std::vector<std::string> names = List(root, "/", nullptr);
    ASSERT_EQ(names.size(), 3u);
    EXPECT_EQ(names[0], "maps"); // "." and ".." agree over one byte: their order is the system's
    std::sort(names.begin() + 1, names.end());
    EXPECT_EQ(names[1], ".");
    EXPECT_EQ(names[2], "..");
}

TEST_F(SysFiles, EmptyListingIsNull)
{
    // Starts at a wrong value, to show that an empty listing really stores 0.
    int count = 7;
    EXPECT_EQ(Sys_DirectoryFiles(root.c_str(), ".pk3", nullptr, &count, false), nullptr);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(Sys_DirectoryFiles("no-such-folder", ".pk3", nullptr, &count, false), nullptr);
}

// Entries inside a folder are named "maps/...", without a leading slash, while the folder itself
// appears as "/maps".
TEST_F(SysFiles, FilteredWalkPutsAFoldersContentsBeforeTheFolder)
{
    Sys_MakeDirectory((root + "/maps").c_str());
    Touch(root + "/maps/a.bsp");
    std::vector<std::string> names = List(root, nullptr, "*");
    std::vector<std::string> top;
    // The start value means "not found", so the ASSERT_LT below also fails when the folder is
    // missing from the list.
    size_t mapsAt = names.size(), lastInside = 0;
    for (size_t i = 0; i < names.size(); i++)
    {
        if (names[i] == "/maps")
            mapsAt = i;
        // rfind from position 0 is a prefix test. The last match is kept, so all of the contents
        // are compared with the folder's place.
        if (names[i].rfind("maps/", 0) == 0)
            lastInside = i;
    }
    EXPECT_NE(std::find(names.begin(), names.end(), "maps/a.bsp"), names.end());
    EXPECT_NE(std::find(names.begin(), names.end(), "maps/."), names.end());
    ASSERT_LT(mapsAt, names.size());
    EXPECT_LT(lastInside, mapsAt);

    // The filter decides what is listed, not what is entered: "/maps" does not match, yet the file
    // in it is found.
    names = List(root, nullptr, "*.bsp");
    EXPECT_EQ(names, (std::vector<std::string>{"maps/a.bsp"}));
}
