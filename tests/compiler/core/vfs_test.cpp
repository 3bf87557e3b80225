// Virtual file system over directories and pk3 archives made with minizip's writer.
#include "compiler/core/vfs.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "tests/compiler/support/pk3_builder.h"
#include "tests/compiler/support/scratch_folder.h"

namespace fs = std::filesystem;

namespace
{

// Builds small folders and pk3 archives on disk, adds them to the search list, and checks which
// file each match index returns. The search list is shared by the whole process, so it is shut
// down before and after each test, and each test works in a fresh folder. Files must be in place
// before AddSearchDirectory is called on their folder. The tests then compare CountFileMatches
// with what Load gets for the indexes around that count.
class VfsTest : public testing::Test
{
  protected:
    fs::path root;

    void SetUp() override
    {
        ShutdownVFS();
        root = FreshTestFolder("vfs_");
        fs::create_directories(root);
    }
    void TearDown() override
    {
        // The search list goes first, so that it does not outlive the folder it points into.
        ShutdownVFS();
        fs::remove_all(root);
    }

    void Write(const fs::path &path, const std::string &data)
    {
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << data;
    }

    // Loads match index and returns its text, or "<none>".
    static std::string Load(const char *name, int index, int *length = nullptr)
    {
        unsigned char *buffer = nullptr;
        // A negative length means no such match and leaves the buffer null. Zero is a found but
        // empty file, which still has a buffer to free.
        int len = LoadFileByIndex(name, &buffer, index);
        if (length)
            *length = len;
        if (len < 0)
        {
            EXPECT_EQ(buffer, nullptr);
            return "<none>";
        }
        EXPECT_EQ(buffer[len], 0); // a zero follows the data
        // Built with the length, so a zero byte inside the data would not cut the text short.
        std::string s((const char *)buffer, (size_t)len);
        // A loaded buffer belongs to the caller and is released with free.
        free(buffer);
        return s;
    }
};

TEST_F(VfsTest, LooseFilesComeBeforeArchivesAndRequestsIgnoreCaseAndSeparators)
{
    fs::path dir = root / "base";
    Write(dir / "textures/base/wall.tga", "loose");
    // The last field chooses compression: the first member is deflated, the second stored as it
    // is, so both ways of unpacking are used.
    ASSERT_TRUE(WritePk3(
        (dir / "pak0.pk3").string(),
        {
            {"Textures/Base/Wall.tga", "packed deflated, long enough to compress compress compress", true},
            {"scripts/a.shader", "stored", false},
        }));
    AddSearchDirectory(dir.string().c_str());

    for (const char *name : {"textures/base/wall.tga", "Textures\\Base\\Wall.TGA"})
    {
        SCOPED_TRACE(name);
        // Count and load use the same match, so every counted index loads.
        EXPECT_EQ(CountFileMatches(name), 2);
        EXPECT_EQ(Load(name, 0), "loose");
        EXPECT_EQ(Load(name, 1), "packed deflated, long enough to compress compress compress");
        // Indexes run from 0 to the count minus one, so with two matches index 2 finds nothing.
        EXPECT_EQ(Load(name, 2), "<none>");
    }
    EXPECT_EQ(Load("SCRIPTS/A.SHADER", 0), "stored");
    EXPECT_EQ(CountFileMatches("textures/base"), 0); // a directory is no file
    EXPECT_EQ(Load("textures/base", 0), "<none>");
}

TEST_F(VfsTest, DirectoriesAreSearchedInOrderAndOnlyPk3ArchivesAreOpened)
{
    fs::path mod = root / "mod", base = root / "base";
    Write(mod / "x.txt", "mod");
    Write(base / "x.txt", "base");
    ASSERT_TRUE(WritePk3((base / "b.PK3").string(), {{"x.txt", "upper-case archive"}}));
    ASSERT_TRUE(WritePk3((base / "a.pk3").string(), {{"x.txt", "first archive"}}));
    ASSERT_TRUE(WritePk3((base / "c.pk3.bak").string(), {{"x.txt", "backup"}}));
    Write(base / "junk.pk3", "this is no zip archive");
    AddSearchDirectory(mod.string().c_str());
    AddSearchDirectory(base.string().c_str());

    // The four are mod's file, base's file, a.pk3 and b.PK3. The extension is matched in either
    // case, c.pk3.bak is left out, and junk.pk3 is passed over without stopping the search.
    EXPECT_EQ(CountFileMatches("x.txt"), 4);
    EXPECT_EQ(Load("x.txt", 0), "mod");
    EXPECT_EQ(Load("x.txt", 1), "base");
    // Archives come in name order, not in the order they were made: b.PK3 was written before
    // a.pk3.
    EXPECT_EQ(Load("x.txt", 2), "first archive");
    EXPECT_EQ(Load("x.txt", 3), "upper-case archive");
    EXPECT_EQ(Load("x.txt", -2), "<none>");
}

TEST_F(VfsTest, EmptyMembersRealPathsAndDamagedMembers)
{
    ASSERT_TRUE(WritePk3((root / "z.pk3").string(), {
                                                        {"empty.txt", ""},
                                                        {"damaged.txt", "0123456789abcdef", false},
                                                    }));
    // Flip one byte of the stored member so that its CRC no longer matches.
    std::string bytes;
    {
        std::ifstream in(root / "z.pk3", std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    size_t at = bytes.find("0123456789abcdef");
    ASSERT_NE(at, std::string::npos);
    // One character is replaced by another, so the sizes and offsets recorded in the archive stay
    // right and just the contents disagree with the checksum. The member was stored uncompressed,
    // which is why its text can be found in the raw bytes.
    bytes[at + 3] = 'X';
    Write(root / "z.pk3", bytes);
    Write(root / "Real File.txt", "real");

    // Index -1 needs no search directory.
    EXPECT_EQ(Load((root / "Real File.txt").string().c_str(), -1), "real");
    EXPECT_EQ(Load((root / "real file.TXT").string().c_str(), -1), "real");
    EXPECT_EQ(Load((root / "missing.txt").string().c_str(), -1), "<none>");

    AddSearchDirectory(root.string().c_str());
    // Starts at a value no load here gives, so the 0 below must have been stored by the call.
    int length = 99;
    EXPECT_EQ(Load("empty.txt", 0, &length), "");
    EXPECT_EQ(length, 0);
    // Counting does not read the contents, so the damaged member counts as a match although
    // loading it fails.
    EXPECT_EQ(CountFileMatches("damaged.txt"), 1);
    EXPECT_EQ(Load("damaged.txt", 0), "<none>");
}

TEST_F(VfsTest, SevenDirectoriesAreKeptNormalised)
{
    // Nine folders are offered and the first seven stay. They need not exist, and each is kept
    // with forward slashes and a slash at its end.
    for (int i = 0; i < 9; i++)
        AddSearchDirectory(("a\\dir" + std::to_string(i)).c_str());
    ASSERT_EQ(NumSearchDirectories(), MAX_VFS_DIRS);
    EXPECT_STREQ(SearchDirectory(0), "a/dir0/");
    EXPECT_STREQ(SearchDirectory(6), "a/dir6/");
    AddSearchDirectory(""); // ignored past the limit as well
    EXPECT_EQ(NumSearchDirectories(), MAX_VFS_DIRS);
}

} // namespace
