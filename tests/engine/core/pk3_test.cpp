// pk3 archives: loading through minizip, member hashing, pak checksums recomputed from
// zlib's CRCs, damaged archives, and the pure-server lists.
#include "engine/core/pk3.h"

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/core/checksum.h"
#include "engine/core/cmd.h"
#include "engine/core/cvar.h"
#include "engine/core/fs.h"
#include "tests/engine/support/fs_fixture.h"

namespace
{

// The checksums a pak must get, from zlib's CRC-32s of its non-empty members.
uint32_t ExpectedChecksum(const std::vector<pk3_entry_t> &entries, bool withFeed, int feed)
{
    std::vector<uint8_t> words;
    // Appends a word low byte first, whatever the host's byte order: 0x11223344 goes in as 44 33
    // 22 11.
    auto put = [&](uint32_t w)
    {
        for (int i = 0; i < 4; i++)
            words.push_back((uint8_t)(w >> (8 * i)));
    };
    // The feed goes in ahead of the CRCs and is all that sets a pure checksum apart from a plain
    // one. A feed of 0 still adds four zero bytes, so the two inputs differ even then.
    if (withFeed)
        put((uint32_t)feed);
    for (const pk3_entry_t &e : entries)
    {
        if (!e.data.empty())
            put(Pk3_Crc(e.data));
    }
    return Com_BlockChecksum(words.data(), (int)words.size());
}

// Fills in just the name and data of each entry. A test that needs another field, such as badCrc,
// sets it on the result.
std::vector<pk3_entry_t> Members(std::initializer_list<std::pair<std::string, std::string>> list)
{
    std::vector<pk3_entry_t> entries;
    for (const auto &[name, data] : list)
        entries.push_back({name, data});
    return entries;
}

class Pk3 : public FsTest
{
  protected:
    // Writes the archive and loads it directly, so the test owns the record and ends with
    // Pk3_Close. A failed write is recorded but does not stop the load, so check the returned
    // pointer before using it.
    pak_record_t *Load(const std::string &file, const std::vector<pk3_entry_t> &entries)
    {
        EXPECT_TRUE(Pk3_Write((root / file).string(), entries));
        return FS_LoadPak((root / file).c_str(), std::filesystem::path(file).filename().c_str());
    }
    // Walks the search path from the front and returns the first pak whose base name matches, case
    // included. Nodes with a null pak are directories and are passed over. The record belongs to
    // the file system, so look it up again after a restart instead of keeping the pointer.
    pak_record_t *PakNamed(const char *baseName)
    {
        for (search_node_t *node = FS_SearchPath(); node; node = node->next)
        {
            if (node->pak && !strcmp(node->pak->baseName, baseName))
                return node->pak;
        }
        return nullptr;
    }
};

TEST_F(Pk3, HashSizesFollowTheMemberCount)
{
    // Pairs of member count and expected table size: the smallest power of two above the count,
    // capped at 2048. So 3 gives 4, but 1024 already gives 2048, and 9000 stays at 2048.
    const int cases[][2] = {{0, 1},       {1, 2},       {2, 4},       {3, 4},
                            {1023, 1024}, {1024, 2048}, {2000, 2048}, {9000, 2048}};
    for (const auto &c : cases)
        EXPECT_EQ(Pk3_HashSizeFor(c[0]), c[1]) << c[0];

    Start();
    pak_record_t *small = Load("a/small.pk3", Pk3_SmallMembers(1023, "t/"));
    pak_record_t *large = Load("a/large.pk3", Pk3_SmallMembers(1024, "t/"));
    ASSERT_TRUE(small && large);
    EXPECT_EQ(small->hashSize, 1024);
    EXPECT_EQ(large->hashSize, 2048);
    EXPECT_EQ(large->memberCount, 1024);
    // The member was written as "t/1000.txt"; the lookup must ignore case and treat a backslash as
    // a slash.
    const pak_member_t *member = Pk3_FindMember(large, "T\\1000.TXT");
    ASSERT_NE(member, nullptr);
    EXPECT_STREQ(member->name, "t/1000.txt");
    pak_record_t *many = Load("a/many.pk3", Pk3_SmallMembers(2000, "many/"));
    ASSERT_NE(many, nullptr);
    EXPECT_EQ(many->memberCount, 2000);
    EXPECT_EQ(many->hashSize, 2048);
    // A stride of 111 samples 19 members, from 0000 to 1998, instead of looking up all 2000.
    for (int i = 0; i < 2000; i += 111)
    {
        char name[32];
        snprintf(name, sizeof(name), "MANY/%04d.TXT", i);
        EXPECT_NE(Pk3_FindMember(many, name), nullptr) << name;
    }
    Pk3_Close(small);
    Pk3_Close(large);
    Pk3_Close(many);
}

TEST_F(Pk3, ChecksumsComeFromTheMemberCrcs)
{
    Start();
    std::vector<pk3_entry_t> entries =
        Members({{"Maps/Room.BSP", "map bytes"}, {"scripts/a.shader", "a {}"}});
    // The same two members with a folder entry in front and an empty file at the end. They count
    // towards memberCount, making it 4, but must leave the checksum alone.
    std::vector<pk3_entry_t> withDirectories = entries;
    withDirectories.insert(withDirectories.begin(), {"maps/", ""});
    withDirectories.push_back({"empty.txt", ""});

    pak_record_t *pak = Load("a/PAK5.PK3", entries);
    pak_record_t *dirs = Load("a/dirs.pk3", withDirectories);
    ASSERT_TRUE(pak && dirs);
    // The base name loses its extension even in upper case, and keeps its own case.
    EXPECT_STREQ(pak->baseName, "PAK5");
    EXPECT_EQ(pak->checksum, ExpectedChecksum(entries, false, 0));
    EXPECT_EQ(pak->pureChecksum, ExpectedChecksum(entries, true, 0));
    // Members without data (folders, empty files) add nothing.
    EXPECT_EQ(dirs->checksum, pak->checksum);
    EXPECT_EQ(dirs->memberCount, 4);
    EXPECT_NE(Pk3_FindMember(pak, "maps/room.bsp"), nullptr);

    // Another feed: the same checksum, another pure checksum.
    FS_Reinitialize(12345);
    // The archive is loaded again because the feed enters the pure checksum at load time; the
    // record in pak still holds the value made with feed 0.
    pak_record_t *fed = Load("a/PAK5.PK3", entries);
    EXPECT_EQ(fed->checksum, pak->checksum);
    EXPECT_EQ(fed->pureChecksum, ExpectedChecksum(entries, true, 12345));
    EXPECT_NE(fed->pureChecksum, pak->pureChecksum);
    Pk3_Close(pak);
    Pk3_Close(dirs);
    Pk3_Close(fed);
}

TEST_F(Pk3, DamagedArchivesAreSkippedOrRefused)
{
    std::string good = Pk3_Bytes(Members({{"a.txt", "alpha"}, {"b.txt", std::string(5000, 'b')}}));
    // A zip end record without a comment takes 22 bytes, so dropping the last 30 removes it whole.
    Put("base/kr3gv4/cut.pk3", good.substr(0, good.size() - 30)); // no end record
    Put("base/kr3gv4/junk.pk3", std::string(300, 'j'));
    std::vector<pk3_entry_t> mixed = Members({{"ok.txt", "fine"}, {"bad.txt", "corrupt bytes"}});
    // Only this member's stored CRC is wrong. The archive must still load and serve ok.txt; just
    // the read of bad.txt fails.
    mixed[1].badCrc = true;
    Pk3_Write(base + "/kr3gv4/mixed.pk3", mixed);
    Pk3_Write(base + "/kr3gv4/climb.pk3", Members({{"../../escape.cfg", "x"}, {"../climb.txt", "y"}}));
    // Paks are found when the file system starts, so the archives have to be on disk before this
    // call.
    Start();

    EXPECT_EQ(PakNamed("cut"), nullptr);
    EXPECT_EQ(PakNamed("junk"), nullptr);
    EXPECT_EQ(Read("ok.txt"), "fine");
    {
        print_capture_t capture;
        EXPECT_EQ(Read("bad.txt"), "<missing>");
        EXPECT_NE(capture.Text().find("failed its CRC check"), std::string::npos);
    }
    // The failed read must not leave its buffer counted as loaded.
    EXPECT_EQ(FS_LoadStackDepth(), 0);
    // A member name that climbs can never be opened, under any spelling.
    ASSERT_NE(PakNamed("climb"), nullptr);
    int handle = 0;
    EXPECT_EQ(FS_FOpenFileRead("../climb.txt", &handle, false), -1);
    EXPECT_EQ(FS_FOpenFileRead("/../climb.txt", &handle, false), -1);
    EXPECT_EQ(handle, 0);
    EXPECT_EQ(Get("escape.cfg"), "<missing>");
}

TEST_F(Pk3, LoadedListsCarryASubstituteForAMissingPak0)
{
    Pk3_Write(base + "/kr3gv4/zz.pk3", Members({{"z.txt", "z"}}));
    Start();
    pak_record_t *zz = PakNamed("zz");
    ASSERT_NE(zz, nullptr);
    std::string sums = FS_ListLoadedPakSums();
    std::string pure = FS_ListLoadedPakPureSums();
    // Each checksum is printed as a signed decimal followed by a space, so counting spaces counts
    // entries. Finding the text at position 0 means the list begins with zz.
    EXPECT_EQ(sums.find(std::to_string((int)zz->checksum) + " "), 0u);
    EXPECT_EQ(std::count(sums.begin(), sums.end(), ' '), 2); // zz and the substitute
    EXPECT_EQ(std::count(pure.begin(), pure.end(), ' '), 2);
    EXPECT_STREQ(FS_ListLoadedPakNames(), "zz pak0");
    // The substitute pure checksum follows the feed.
    std::string substitute = pure.substr(pure.find(' ') + 1);
    FS_Reinitialize(99);
    std::string fed = FS_ListLoadedPakPureSums();
    EXPECT_NE(fed.substr(fed.find(' ') + 1), substitute);

    Pk3_Write(base + "/kr3gv4/pak0.pk3", Members({{"p.txt", "p"}}));
    // With a real pak0 on disk the names read the same as before, but the second checksum is now
    // that pak's own. The exact comparison below also shows that no substitute is added.
    Restart();
    EXPECT_STREQ(FS_ListLoadedPakNames(), "zz pak0");
    sums = FS_ListLoadedPakSums();
    EXPECT_EQ(sums, std::to_string((int)PakNamed("zz")->checksum) + " " +
                        std::to_string((int)PakNamed("pak0")->checksum) + " ");
}

TEST_F(Pk3, ReferencedListsNameTheModulesPaksFirst)
{
    Pk3_Write(base + "/kr3gv4/a.pk3", Members({{"gfx/a.tga", "a"}}));
    Pk3_Write(base + "/kr3gv4/b.pk3", Members({{"gfx/b.tga", "b"}}));
    Pk3_Write(base + "/kr3gv4/c.pk3", Members({{"vm/cgame.kvm", "cg"}, {"scripts/c.shader", "c"}}));
    Pk3_Write(base + "/kr3gv4/d.pk3", Members({{"d.txt", "unreferenced"}}));
    Start();
    FS_Reinitialize(0x1234);
    EXPECT_STREQ(FS_ListReferencedPakSums(), "");
    // Being read is not enough to mark a pak as referenced: neither the .txt in d nor the .shader
    // in c does it, while the module and the two images read below do.
    EXPECT_EQ(Read("d.txt"), "unreferenced"); // .txt does not mark
    EXPECT_EQ(Read("scripts/c.shader"), "c");
    EXPECT_EQ(PakNamed("c")->referenced, 0);
    for (const char *path : {"vm/cgame.kvm", "gfx/a.tga", "gfx/b.tga"})
        Read(path);
    int cg = (int)PakNamed("c")->pureChecksum, a = (int)PakNamed("a")->pureChecksum,
        b = (int)PakNamed("b")->pureChecksum;
    // One read of the cgame module sets both bits, which is why c appears twice in the pure list:
    // before the "@" and again among the general paks.
    EXPECT_EQ(PakNamed("c")->referenced, PAK_REF_GENERAL | PAK_REF_CGAME);
    // The search path holds d, c, b, a (reverse name order): b comes before a.
    std::string expected = std::to_string(cg) + " @ " + std::to_string(cg) + " " + std::to_string(b) + " " +
                           std::to_string(a) + " " + std::to_string(0x1234 ^ cg ^ b ^ a ^ 3) + " ";
    // The last number is the feed XORed with each general pure checksum and with their count, 3.
    // The cg before the "@" is not folded in a second time.
    EXPECT_EQ(FS_ListReferencedPakPureSums(), expected);
    EXPECT_STREQ(FS_ListReferencedPakNames(), "kr3gv4/c kr3gv4/b kr3gv4/a"); // d, first, adds no space

    // A nonzero argument clears just those bits, so c stays referenced as a general pak; 0 clears
    // every mark.
    FS_UnmarkReferencedPaks(PAK_REF_CGAME);
    EXPECT_EQ(PakNamed("c")->referenced, PAK_REF_GENERAL);
    FS_UnmarkReferencedPaks(0);
    EXPECT_STREQ(FS_ListReferencedPakSums(), "");
    Cmd_RunLine("touchFile gfx/a.tga");
    EXPECT_EQ(PakNamed("a")->referenced, PAK_REF_GENERAL);
}

TEST_F(Pk3, PureListHidesOtherPaksAndLooseFiles)
{
    // Both paks hold textures/wall.tga with different contents, so the text read back tells which
    // pak answered.
    Pk3_Write(base + "/kr3gv4/pak0.pk3",
              Members({{"textures/wall.tga", "pak0 wall"}, {"maps/m1.bsp", "m1"}}));
    Pk3_Write(base + "/kr3gv4/zextra.pk3",
              Members({{"textures/wall.tga", "extra wall"}, {"maps/m2.bsp", "m2"}}));
    Put("base/kr3gv4/textures/loose.tga", "loose");
    Put("base/kr3gv4/local.cfg", "seta x 1");
    Put("base/kr3gv4/maps/m3.bsp", "m3");
    Start();
    EXPECT_EQ(Read("textures/wall.tga"),
              "extra wall"); // "zextra" sorts after "pak0", so it is searched first

    int pak0 = (int)PakNamed("pak0")->checksum;
    print_capture_t quiet;
    FS_ApplyServerPakList(std::to_string(pak0).c_str(), "pak0");
    EXPECT_EQ(Read("textures/wall.tga"), "pak0 wall");
    // Under a pure list a loose image is hidden, yet a loose .cfg can still be read.
    EXPECT_EQ(Read("textures/loose.tga"), "<missing>");
    EXPECT_EQ(Read("local.cfg"), "seta x 1");
    int pure = 0;
    EXPECT_EQ(FS_FindInPacks("maps/m2.bsp", &pure), -1);
    EXPECT_EQ(FS_FindInPacks("/maps/m1.bsp", &pure), 1);
    EXPECT_EQ(pure, (int)PakNamed("pak0")->pureChecksum);

    Cvar_ForceSet("developer", "1");
    {
        print_capture_t path;
        Cmd_RunLine("path");
        std::string text = path.Text();
        EXPECT_NE(text.find("pak0.pk3 (2 files)\n    on the pure list\n"), std::string::npos) << text;
        EXPECT_NE(text.find("zextra.pk3 (2 files)\n    not on the pure list\n"), std::string::npos) << text;
    }
    Cvar_ForceSet("developer", "0");

    int count = 0;
    char **list = FS_GatherFiles("maps", ".bsp", &count);
    // m2 sits in the unlisted pak and m3 is a loose file, so only m1 may be listed.
    ASSERT_EQ(count, 1);
    EXPECT_STREQ(list[0], "m1.bsp");
    FS_ReleaseFileList(list);

    // The pure pak was moved to the front; clearing the list puts the search path back.
    EXPECT_EQ(FS_SearchPath()->pak, nullptr); // no reorder happened yet at Start()
    // Applying the list only filters; the listed pak moves to the front at this reinitialize,
    // which passes the current feed back in to keep it unchanged.
    FS_Reinitialize(FS_ChecksumFeed());
    EXPECT_EQ(FS_SearchPath()->pak, PakNamed("pak0"));
    FS_ApplyServerPakList("", "");
    EXPECT_NE(FS_SearchPath()->pak, PakNamed("pak0"));
    EXPECT_EQ(Read("textures/wall.tga"), "extra wall");
    EXPECT_EQ(Read("textures/loose.tga"), "loose");
}

TEST_F(Pk3, MissingPaksInBothForms)
{
    Pk3_Write(base + "/kr3gv4/have.pk3", Members({{"h.txt", "h"}}));
    // Not a real archive: it is there so that a file with the wanted name already exists in the
    // home directory.
    Put("home/mymod/stale.pk3", "old local copy");
    Start();
    int have = (int)PakNamed("have")->checksum;
    char buffer[1024];
    EXPECT_EQ(FS_ListMissingPaks(buffer, sizeof(buffer), true), 0); // no referenced list

    // Checksums pair with the names below by position: 4 is mymod/new, 5 is mymod/stale, and 6 and
    // 7 are the two refused names. The third is the checksum of a pak already loaded, so it is not
    // missing.
    std::string sums = "1 2 " + std::to_string(have) + " 4 5 6 7";
    FS_ApplyServerReferencedList(sums.c_str(), "kr3gv4/pak3 RAMPART/PAK1 kr3gv4/have mymod/new mymod/stale "
                                               "../../evil /abs/x");
    {
        print_capture_t capture;
        EXPECT_EQ(FS_ListMissingPaks(buffer, sizeof(buffer), true), 1);
        EXPECT_EQ(capture.Text(), "WARNING: Invalid download name ../../evil\n"
                                  "WARNING: Invalid download name /abs/x\n");
    }
    // The download form is "@remote@local" for each pak. As stale.pk3 already exists, its local
    // name gains the checksum 5 as eight hex digits, so the old file is not overwritten.
    EXPECT_STREQ(buffer, "@mymod/new.pk3@mymod/new.pk3@mymod/stale.pk3@mymod/stale.00000005.pk3");
    {
        print_capture_t quiet;
        EXPECT_EQ(FS_ListMissingPaks(buffer, sizeof(buffer), false), 1);
    }
    EXPECT_STREQ(buffer, "mymod/new.pk3\nmymod/stale.pk3 (local file exists with wrong checksum)\n");

    // An entry that does not fit is taken back whole.
    char small[40];
    {
        print_capture_t quiet;
        EXPECT_EQ(FS_ListMissingPaks(small, sizeof(small), true), 1);
    }
    EXPECT_STREQ(small, "@mymod/new.pk3@mymod/new.pk3");
    // Fewer names than checksums: only the named ones count.
    FS_ApplyServerReferencedList("1 2", "kr3gv4/have");
    // The name have is now paired with checksum 1, which is not that of the loaded pak, so it
    // counts as missing.
    EXPECT_EQ(FS_ListMissingPaks(buffer, sizeof(buffer), false), 1);
    EXPECT_STREQ(buffer, "kr3gv4/have.pk3\n");
    EXPECT_TRUE(FS_IsStockPak("KR3GV4\\pak8", "kr3gv4"));
    EXPECT_FALSE(FS_IsStockPak("kr3gv4/pak9", "kr3gv4"));
}

TEST_F(Pk3, ReorderFollowsTheServerListOrder)
{
    // Each pak holds the same member with its own name as the contents, so a read shows which pak
    // comes first.
    for (const char *name : {"a", "b", "c", "d"})
        Pk3_Write(base + "/kr3gv4/" + name + ".pk3", Members({{"x.txt", name}}));
    Start();
    std::string list =
        std::to_string((int)PakNamed("b")->checksum) + " " + std::to_string((int)PakNamed("a")->checksum);
    print_capture_t quiet;
    FS_ApplyServerPakList(list.c_str(), "b a");
    FS_ReorderPurePaks();
    std::vector<std::string> order;
    for (search_node_t *node = FS_SearchPath(); node; node = node->next)
        order.push_back(node->pak ? node->pak->baseName : "<dir>");
    // The listed paks move ahead of everything, even the first directory, in the server's order;
    // the remaining nodes keep their relative order.
    EXPECT_EQ(order, (std::vector<std::string>{"b", "a", "<dir>", "d", "c", "<dir>"}));
    EXPECT_EQ(Read("x.txt"), "b");
}

} // namespace
