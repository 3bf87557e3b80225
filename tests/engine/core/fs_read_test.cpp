// Reading through the search path: order, lookups, handles on pk3 members, seeking, whole
// files and the journal.
#include "engine/core/fs.h"

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "engine/core/cvar.h"
#include "engine/core/events.h"
#include "tests/engine/support/fs_fixture.h"

namespace
{

std::vector<pk3_entry_t> One(const std::string &name, const std::string &data)
{
    return {{name, data}};
}

class FsRead : public FsTest
{
};

TEST_F(FsRead, SearchOrderModFirstThenPaksInReverseNameOrderThenLooseFiles)
{
    // Each name sits in two or more places with a different text, except d.txt, so the text that
    // comes back tells which place was searched first.
    Pk3_Write(base + "/kr3gv4/pak0.pk3",
              {{"a.txt", "base pak0"}, {"b.txt", "base pak0"}, {"c.txt", "base pak0"}});
    Pk3_Write(base + "/kr3gv4/zz.pk3", One("a.txt", "base zz"));
    Put("base/kr3gv4/d.txt", "base loose");
    Put("base/kr3gv4/b.txt", "base loose");
    Put("home/kr3gv4/c.txt", "home loose");
    Put("base/mymod/a.txt", "mod loose");
    Start("mymod");
    EXPECT_EQ(Read("a.txt"), "mod loose");
    EXPECT_EQ(Read("b.txt"), "base pak0");  // paks before the loose files of their directory
    EXPECT_EQ(Read("c.txt"), "home loose"); // the home directory before the base directory
    EXPECT_EQ(Read("d.txt"), "base loose");
    EXPECT_STREQ(FS_CurrentGameDir(), "mymod");
    Restart();
    Cvar_ForceSet("fs_game", "kr3gv4");
    Restart();
    // Without the mod, a.txt is found in both paks; zz.pk3 sorts after pak0.pk3 and is therefore
    // searched before it.
    EXPECT_EQ(Read("a.txt"), "base zz");
}

TEST_F(FsRead, GamePathsAreComparedWithoutCaseAndNeverClimb)
{
    Pk3_Write(base + "/kr3gv4/pak0.pk3", One("Scripts/Base.Shader", "shader"));
    Put("base/kr3gv4/Textures/Wall.TGA", "wall");
    Put("base/secret.txt", "outside");
    Start();
    // A leading slash is ignored, and backslashes and colons count as separators, so all three
    // spellings name the same member.
    for (const char *path : {"scripts/base.shader", "/SCRIPTS\\BASE.SHADER", "scripts:base.shader"})
        EXPECT_EQ(Read(path), "shader") << path;
    for (const char *path : {"textures/wall.tga", "\\Textures/Wall.TGA", "TEXTURES/WALL.tga"})
        EXPECT_EQ(Read(path), "wall") << path;
    // Both climbing paths lead to base/secret.txt, which does exist, so a missing result means the
    // path was refused. The last entry names a directory, which does not open as a file.
    for (const char *path :
         {"../secret.txt", "textures/../../secret.txt", "x::y", "textures/missing.tga", "textures"})
        EXPECT_EQ(Read(path), "<missing>") << path;
    // Without a place for the handle the call only tells whether the file exists: it gives 1 here,
    // although the file is 4 bytes long.
    EXPECT_EQ(FS_FOpenFileRead("textures/WALL.tga", nullptr, false), 1);
    EXPECT_EQ(FS_FOpenFileRead("../secret.txt", nullptr, false), 0);
}

TEST_F(FsRead, EveryHandleReadsItsOwnBytesFromOnePak)
{
    std::string a(200000, 0), b(200000, 0);
    for (size_t i = 0; i < a.size(); i++)
    {
        // The two members follow different patterns, and 5000 is no multiple of 256, so
        // neighbouring chunks differ too: a[0] is 0 while a[5000] is 35000 modulo 256, or 184. A
        // chunk from the wrong member or the wrong position is noticed.
        a[i] = (char)(i * 7);
        b[i] = (char)(i * 11 + 1);
    }
    Pk3_Write(base + "/kr3gv4/pak0.pk3", {{"a.bin", a}, {"b.bin", b}});
    Start();
    // Only the handle on b.bin changes its unique flag; the other two keep the same member open
    // twice in both rounds.
    for (bool unique : {false, true})
    {
        int ha = 0, hb = 0, hc = 0;
        ASSERT_EQ(FS_FOpenFileRead("a.bin", &ha, false), 200000);
        ASSERT_EQ(FS_FOpenFileRead("b.bin", &hb, unique), 200000);
        ASSERT_EQ(FS_FOpenFileRead("a.bin", &hc, false), 200000);
        std::string ga(a.size(), 0), gb(b.size(), 0), gc(a.size(), 0);
        // Each of the 40 rounds moves all three handles on by one chunk, so a read position shared
        // between them would garble the results.
        for (size_t at = 0; at < a.size(); at += 5000) // interleaved reads
        {
            ASSERT_EQ(FS_Read(&ga[at], 5000, ha), 5000);
            ASSERT_EQ(FS_Read(&gb[at], 5000, hb), 5000);
            ASSERT_EQ(FS_Read(&gc[at], 5000, hc), 5000);
        }
        EXPECT_TRUE(ga == a && gb == b && gc == a) << unique;
        for (int h : {ha, hb, hc})
            FS_CloseHandle(h);
    }
}

TEST_F(FsRead, SeekingPk3MembersAndPlainFiles)
{
    std::string big(300000, 0);
    // The value repeats every 251 bytes, so a byte gives away its offset: 100000 modulo 251 is
    // 102, and offset 10 holds 10.
    for (size_t i = 0; i < big.size(); i++)
        big[i] = (char)(i % 251);
    Pk3_Write(base + "/kr3gv4/pak0.pk3", One("big.bin", big));
    Put("base/kr3gv4/plain.bin", "0123456789");
    Start();
    int h = 0;
    FS_FOpenFileRead("big.bin", &h, false);
    unsigned char byte = 0;
    EXPECT_EQ(FS_Seek(h, 100000, FS_SEEK_CUR), 100000); // read forward in two chunks
    EXPECT_EQ(FS_HandlePosition(h), 100000);
    FS_Read(&byte, 1, h);
    EXPECT_EQ(byte, 100000 % 251);
    // The handle stands at 100001 by now, so this goes backwards. An absolute offset allows that
    // on a pk3 member, while the negative relative offset below raises an error.
    EXPECT_EQ(FS_Seek(h, 10, FS_SEEK_SET), 10); // from the member's start again
    FS_Read(&byte, 1, h);
    EXPECT_EQ(byte, 10);
    EXPECT_EQ(CoreTest_ErrorText(ERR_FATAL, [&] { FS_Seek(h, 0, FS_SEEK_END); }),
              "Negative offsets and FS_SEEK_END not implemented for FS_Seek on pk3 file contents\n");
    EXPECT_EQ(CoreTest_ErrorText(ERR_FATAL, [&] { FS_Seek(h, -1, FS_SEEK_CUR); }),
              "Negative offsets and FS_SEEK_END not implemented for FS_Seek on pk3 file contents\n");
    EXPECT_EQ(CoreTest_ErrorText(ERR_DROP, [&] { FS_FileForHandle(h); }),
              "FS_FileForHandle: can't get FILE on zip file");
    FS_CloseHandle(h);

    EXPECT_EQ(FS_FOpenFileRead("plain.bin", &h, false), 10);
    char c = 0;
    // On a plain file a successful seek returns 0, unlike on a pk3 member, where the calls above
    // gave back the offset.
    EXPECT_EQ(FS_Seek(h, 4, FS_SEEK_SET), 0);
    // Two bytes on from offset 4 is offset 6, where the digit is '6'.
    EXPECT_EQ(FS_Seek(h, 2, FS_SEEK_CUR), 0);
    FS_Read(&c, 1, h);
    EXPECT_EQ(c, '6');
    EXPECT_EQ(FS_Seek(h, -1, FS_SEEK_END), 0);
    FS_Read(&c, 1, h);
    EXPECT_EQ(c, '9');
    EXPECT_EQ(FS_Read(&c, 1, h), 0); // at the end: nothing more
    EXPECT_EQ(CoreTest_ErrorText(ERR_FATAL, [&] { FS_Seek(h, 0, 7); }), "Bad origin in FS_Seek\n");
    FS_CloseHandle(h);
}

TEST_F(FsRead, HandlesAndWholeFiles)
{
    Put("base/kr3gv4/t.txt", "text");
    Start();
    // A null buffer pointer asks for the size alone and loads nothing, so there is nothing to
    // free.
    EXPECT_EQ(FS_ReadFile("missing.txt", nullptr), -1);
    EXPECT_EQ(FS_ReadFile("t.txt", nullptr), 4);
    void *first = nullptr, *second = nullptr;
    EXPECT_EQ(FS_ReadFile("t.txt", &first), 4);
    EXPECT_EQ(FS_ReadFile("t.txt", &second), 4);
    // The loaded file is followed by a zero byte that the returned length of 4 does not count.
    EXPECT_EQ(((char *)first)[4], 0);
    EXPECT_EQ(FS_LoadStackDepth(), 2);
    // Each loaded file counts towards the load stack until it is freed; these two go in the
    // reverse order of loading.
    FS_FreeFile(second);
    FS_FreeFile(first);
    EXPECT_EQ(FS_LoadStackDepth(), 0);
    EXPECT_EQ(CoreTest_ErrorText(ERR_FATAL, [] { FS_FreeFile(nullptr); }), "FS_FreeFile( NULL )");
    EXPECT_EQ(CoreTest_ErrorText(ERR_FATAL, [] { FS_ReadFile("", nullptr); }),
              "FS_ReadFile with empty name\n");
    EXPECT_EQ(CoreTest_ErrorText(ERR_FATAL, [] { FS_FOpenFileRead(nullptr, nullptr, false); }),
              "FS_FOpenFileRead: NULL 'filename' parameter passed\n");

    int handles[MAX_FILE_HANDLES] = {};
    // Handle 0 means no file, so MAX_FILE_HANDLES - 1 opens use up the table and the next one
    // raises an error.
    for (int i = 1; i < MAX_FILE_HANDLES; i++)
        ASSERT_EQ(FS_FOpenFileRead("t.txt", &handles[i], false), 4);
    int extra = 0;
    EXPECT_EQ(CoreTest_ErrorText(ERR_DROP, [&] { FS_FOpenFileRead("t.txt", &extra, false); }),
              "FS_HandleForFile: none free");
    for (int i = 1; i < MAX_FILE_HANDLES; i++)
        FS_CloseHandle(handles[i]);
    EXPECT_EQ(CoreTest_ErrorText(ERR_DROP, [] { FS_FileForHandle(64); }), "FS_FileForHandle: out of reange");
    // The handle is checked before the buffer is used, so the null pointer is never written to.
    EXPECT_EQ(CoreTest_ErrorText(ERR_DROP, [] { FS_Read(nullptr, 4, -3); }),
              "FS_FileForHandle: out of reange");
    // Handle 5 is within range but was closed by the loop above, which gives a different error
    // from a bad number.
    EXPECT_EQ(CoreTest_ErrorText(ERR_DROP, [] { FS_FileForHandle(5); }), "FS_FileForHandle: NULL");

    // This has to come last, since the checks above need a running file system.
    FS_Teardown();
    EXPECT_EQ(CoreTest_ErrorText(ERR_FATAL, [] { FS_ReadFile("t.txt", nullptr); }),
              "Filesystem call made without initialization\n");
}

TEST_F(FsRead, RestartClosesModuleAndPakHandles)
{
    Pk3_Write(base + "/kr3gv4/pak0.pk3", One("m.txt", "member"));
    Put("base/kr3gv4/loose.txt", "loose");
    Start();
    int module = 0, member = 0, plain = 0;
    // FSH_FOpenFile gives a module handle, and FS_FOpenFileRead gives ordinary ones; the restart
    // treats the two differently even for the same loose file.
    EXPECT_EQ(FSH_FOpenFile("loose.txt", &module, FS_READ), 5);
    EXPECT_EQ(FS_FOpenFileRead("m.txt", &member, false), 6);
    EXPECT_EQ(FS_FOpenFileRead("loose.txt", &plain, false), 5);
    Restart();
    // The pak is gone: its member handle was closed with it; plain handles stay open.
    char text[8] = {};
    // FS_Read on a closed handle reports 0 bytes, whereas FS_FileForHandle raises an error for
    // one.
    EXPECT_EQ(FS_Read(text, 6, member), 0);
    EXPECT_EQ(FS_Read(text, 5, module), 0);
    EXPECT_EQ(FS_Read(text, 5, plain), 5);
    FS_CloseHandle(plain);
}

TEST_F(FsRead, StreamedModuleReads)
{
    Put("base/kr3gv4/s.bin", "abcdefgh");
    Start();
    int h = 0;
    EXPECT_EQ(FSH_FOpenFile("s.bin", &h, FS_READ), 8);
    // Three bytes are read into four zeroed ones, so the text stays terminated for the comparison.
    char text[4] = {};
    EXPECT_EQ(FS_Seek(h, 3, FS_SEEK_SET), 0);
    EXPECT_EQ(FS_ReadStreamAware(text, 3, h), 3);
    EXPECT_STREQ(text, "def");
    FS_CloseHandle(h);
    EXPECT_EQ(FSH_FOpenFile("none.bin", &h, FS_READ), -1);
    // The failed open sets the handle to 0 and does not leave the number from the earlier open in
    // it.
    EXPECT_EQ(h, 0);
    EXPECT_EQ(CoreTest_ErrorText(ERR_FATAL, [&] { FSH_FOpenFile("s.bin", &h, 4); }),
              "FSH_FOpenFile: bad mode");
}

TEST_F(FsRead, OutsideReadsTryHomeBaseThenCd)
{
    Put("cd/only-cd.txt", "from cd");
    Put("base/both.txt", "from base");
    Put("home/both.txt", "from home");
    Start("kr3gv4", true);
    int h = 0;
    EXPECT_EQ(FS_SV_FOpenFileRead("only-cd.txt", &h), 7);
    FS_CloseHandle(h);
    // "from home" and "from base" are both 9 bytes long, so the length cannot tell them apart and
    // the text has to be read as well.
    EXPECT_EQ(FS_SV_FOpenFileRead("both.txt", &h), 9);
    char text[10] = {};
    FS_Read(text, 9, h);
    EXPECT_STREQ(text, "from home");
    FS_CloseHandle(h);
    // The first path would reach a file that exists next to the home and base directories, so the
    // 0 comes from refusing the path. The others are an absolute path and one with a colon.
    for (const char *path : {"../cd/only-cd.txt", "/etc/hostname", "c:x"})
    {
        print_capture_t quiet;
        EXPECT_EQ(FS_SV_FOpenFileRead(path, &h), 0) << path;
        EXPECT_EQ(h, 0);
    }
    // Without a CD path the lookup does not fall through to the root directory.
    Restart();
    Cvar_ForceSet("fs_cdpath", "");
    Restart();
    EXPECT_EQ(FS_SV_FOpenFileRead("etc/hostname", &h), 0);
}

TEST_F(FsRead, PureAndRestrictedDirectoriesServeOnlyConfigFiles)
{
    Put("base/kr3gv4/textures/t.tga", "t");
    Put("base/kr3gv4/demos/d.dm_68", "demo");
    Start();
    // The setting takes effect with the restart, after which the loose texture is no longer found
    // but the demo and the config file still are.
    Cvar_ForceSet("fs_restrict", "1");
    Restart();
    EXPECT_EQ(Read("textures/t.tga"), "<missing>");
    EXPECT_EQ(Read("demos/d.dm_68"), "demo");
    EXPECT_EQ(Read("default.cfg"), "// defaults\n");
}

TEST_F(FsRead, JournalRecordsAndReplaysConfigReads)
{
    Put("base/kr3gv4/a.cfg", "seta a 1");
    Start();
    Cvar_ForceSet("journal", "1");
    {
        print_capture_t quiet;
        Com_OpenJournal();
    }
    ASSERT_EQ(Com_JournalMode(), 1);
    EXPECT_EQ(FS_ReadFile("a.cfg", nullptr), 8);
    EXPECT_EQ(FS_ReadFile("missing.cfg", nullptr), -1);
    EXPECT_EQ(Read("a.cfg"), "seta a 1");
    // The journal is closed before its data file is compared. Three 4-byte lengths, 8, 0 and 8,
    // and the 8 bytes of text make the 20 bytes expected; the explicit length keeps the embedded
    // zeros in the string.
    Com_CloseJournal();
    // A size-only read records its length alone, a missing file 0, a whole read its bytes.
    EXPECT_EQ(Get("home/kr3gv4/journaldata.dat"), std::string("\x08\0\0\0\0\0\0\0\x08\0\0\0seta a 1", 20));

    // With the file gone from disk, the replay can only answer from the journal.
    std::filesystem::remove(root / "base/kr3gv4/a.cfg");
    Cvar_ForceSet("journal", "2");
    {
        print_capture_t quiet;
        Com_OpenJournal();
    }
    ASSERT_EQ(Com_JournalMode(), 2);
    // Records are used up in the order they were written, so the reads repeat the sequence of the
    // recording: size only, missing file, whole file.
    EXPECT_EQ(FS_ReadFile("a.cfg", nullptr), 8);
    // A recorded length of 0 is answered with 1, whereas the live read of the missing file gave
    // -1.
    EXPECT_EQ(FS_ReadFile("missing.cfg", nullptr), 1); // the record says it was missing
    EXPECT_EQ(Read("a.cfg"), "seta a 1");              // from the journal, not the disk
    EXPECT_EQ(Read("a.cfg"), "<missing>");             // no record left
    Com_CloseJournal();
    Cvar_ForceSet("journal", "0");
}

} // namespace
