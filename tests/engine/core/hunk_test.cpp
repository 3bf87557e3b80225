// Hunk memory: set-up sizes, both ends, temporary blocks, marks, errors and "meminfo".
#include "engine/core/hunk.h"

#include "engine/core/cmd.h"
#include "engine/core/cvar.h"
#include "engine/core/common.h"
#include "engine/core/error.h"
#include "engine/core/fs.h"
#include "engine/core/print.h"
#include "engine/core/zone.h"

#include <gtest/gtest.h>

#include "tests/engine/core/cvar_test_env.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

// Checks the hunk, one large block that hands out permanent and temporary memory from two ends, by
// comparing returned addresses, the counters in Hunk_View and the printed or raised text. The
// fixture sets up a new hunk before each test, so a test may fill, resize or release it without
// harming the next. ErrorText runs a call that must raise an error of the given kind and returns
// its message; Printed returns what a call prints. Low and high name roles and not fixed
// addresses: the ends swap when the other one has more spare room.
template <typename F> static std::string ErrorText(F f, int kind)
{
    return CoreTest_ErrorText(kind, f);
}

// Runs f with printing captured; returns what it printed.
template <typename F> static std::string Printed(F f)
{
    print_capture_t capture;
    f();
    return capture.Text();
}

constexpr int MEG = 1024 * 1024;

// The zone and the cvars are made once for the suite, while the hunk is set up again per test.
// Tests start from a dedicated hunk of 128 megs, whose size in bytes is in total.
class Hunk : public ::testing::Test
{
  protected:
    static void SetUpTestSuite()
    {
        Z_SetupSmallZone();
        Z_SetupMainZone();
        Cvar_Get("dedicated", "1", 0);
        Cvar_Get("com_hunkMegs", "64", CVAR_ARCHIVE | CVAR_LATCH);
    }
    void SetUp() override
    {
        // Forced back each time because SetupSizes changes both values, and com_hunkMegs is a
        // latched cvar that must take effect at once.
        Cvar_ForceSet("dedicated", "1");
        Cvar_ForceSet("com_hunkMegs", "64");
        // The notice is kept for SetupSizes, because the setup that prints it happens before the
        // test body.
        setupText = Printed([] { Hunk_Setup(); });
        total = Hunk_View().total;
    }
    static void TearDownTestSuite()
    {
        Hunk_Release();
    }
    std::string setupText;
    int total = 0;
};

TEST_F(Hunk, SetupSizes)
{
    // The 64 megs asked for are below the dedicated minimum, so the size is raised to 128.
    EXPECT_EQ(setupText, "Minimum com_hunkMegs for a dedicated server is 128, allocating 128 megs.\n"
                         "Hunk_Clear: reset the hunk ok\n");
    EXPECT_EQ(total, 128 * MEG);
    EXPECT_EQ(Hunk_FreeBytes(), total);

    // Without a dedicated server the same 64 megs are raised to the larger minimum of 512.
    Cvar_ForceSet("dedicated", "0");
    EXPECT_EQ(Printed([] { Hunk_Setup(); }), "Minimum com_hunkMegs is 512, allocating 512 megs.\n"
                                             "Hunk_Clear: reset the hunk ok\n");
    EXPECT_EQ(Hunk_View().total, 512 * MEG);

    Cvar_ForceSet("dedicated", "1");
    // 130 is above the minimum of 128, so it is taken as it stands and no notice is printed.
    Cvar_ForceSet("com_hunkMegs", "130");
    EXPECT_EQ(Printed([] { Hunk_Setup(); }), "Hunk_Clear: reset the hunk ok\n");
    EXPECT_EQ(Hunk_View().total, 130 * MEG);
}

TEST_F(Hunk, PermanentBlocksFromBothEnds)
{
    unsigned char *a = (unsigned char *)Hunk_Alloc(1, HUNK_PREF_LOW);
    unsigned char *b = (unsigned char *)Hunk_Alloc(40, HUNK_PREF_LOW);
    EXPECT_EQ((uintptr_t)a % 32, 0u);
    EXPECT_EQ(b, a + 32); // rounded up to 32
    // Sizes round up to multiples of 32: 1 takes 32 and 40 takes 64, together 96.
    EXPECT_EQ(Hunk_FreeBytes(), total - 96);
    for (int i = 0; i < 40; i++)
        ASSERT_EQ(b[i], 0);
    memset(b, 0xFF, 40);

    // the high end has more spare room: the ends swap and the block goes to the top
    unsigned char *h = (unsigned char *)Hunk_Alloc(64, HUNK_PREF_HIGH);
    EXPECT_EQ(h, a + total - 64);
    EXPECT_EQ(Hunk_View().high->permanent, 64);
    // 96 bytes at one end and 64 at the other make 160.
    EXPECT_EQ(Hunk_FreeBytes(), total - 160);

    // A request for the whole hunk cannot fit once 160 bytes are taken.
    EXPECT_EQ(ErrorText([&] { Hunk_Alloc(total, HUNK_PREF_EITHER); }, ERR_DROP),
              "Hunk_Alloc failed on " + std::to_string(total));
    // A negative size has to be refused, as it would pass a plain check against the free space.
    EXPECT_EQ(ErrorText([&] { Hunk_Alloc(-64, HUNK_PREF_LOW); }, ERR_DROP), "Hunk_Alloc failed on -64");
}

TEST_F(Hunk, TemporaryBlocksFreedOutOfOrder)
{
    char *perm = (char *)Hunk_Alloc(32, HUNK_PREF_LOW);
    int before = Hunk_FreeBytes();
    // the low end has no spare high-water room left, the high end none used: they swap and
    // the temporary blocks stack above the low end's permanent block
    char *t1 = (char *)Hunk_AllocateTempMemory(100);
    char *t2 = (char *)Hunk_AllocateTempMemory(100);
    EXPECT_EQ(t1, perm + 32 + sizeof(temp_header_t));
    EXPECT_EQ((uintptr_t)t1 % 16, 0u);
    // 100 bytes take 112, a multiple of 16, and the header in front adds 16, so each block costs
    // 128.
    int blockSize = 112 + (int)sizeof(temp_header_t);
    EXPECT_EQ(Hunk_FreeBytes(), before - 2 * blockSize);
    memset(t1, 1, 100);
    memset(t2, 2, 100);

    // Temporary memory is a stack and t2 lies above t1, so freeing t1 gives no space back yet.
    EXPECT_EQ(Printed([&] { Hunk_FreeTempMemory(t1); }), "Hunk_FreeTempMemory: not the final block\n");
    EXPECT_EQ(Hunk_FreeBytes(), before - 2 * blockSize); // kept until the end is reset
    EXPECT_EQ(Printed([&] { Hunk_FreeTempMemory(t2); }), "");
    EXPECT_EQ(Hunk_FreeBytes(), before - blockSize);
    // The high-water mark keeps the peak of 32 + 2 * 128 = 288 even though t2 is gone.
    EXPECT_EQ(Hunk_View().low->tempHighwater, 32 + 2 * blockSize);
    Hunk_ResetTemp();
    EXPECT_EQ(Hunk_FreeBytes(), before);

    // Freeing spoils the header's magic, so a second free of the same block is caught. A foreign
    // pointer and null end in the same fatal error.
    EXPECT_EQ(ErrorText([&] { Hunk_FreeTempMemory(t2); }, ERR_FATAL), "Hunk_FreeTempMemory: bad magic");
    int outside = 0;
    EXPECT_EQ(ErrorText([&] { Hunk_FreeTempMemory(&outside); }, ERR_FATAL), "Hunk_FreeTempMemory: bad magic");
    EXPECT_EQ(ErrorText([&] { Hunk_FreeTempMemory(nullptr); }, ERR_FATAL), "Hunk_FreeTempMemory: bad magic");
    // The message gives the size with the header included, not the size asked for.
    EXPECT_EQ(ErrorText([&] { Hunk_AllocateTempMemory(total); }, ERR_DROP),
              "Hunk_AllocateTempMemory: failed on " + std::to_string(total + (int)sizeof(temp_header_t)));
}

TEST_F(Hunk, TemporaryEndSwapsWhenEmpty)
{
    // a large temporary block leaves high-water room at the high end
    Hunk_FreeTempMemory(Hunk_AllocateTempMemory(4096));
    Hunk_Alloc(32, HUNK_PREF_EITHER); // the low end has no spare room: the ends swap
    EXPECT_EQ(Hunk_View().high->permanent, 32);
    char *t = (char *)Hunk_AllocateTempMemory(16); // now on the low end
    // temp counts from the end's permanent bytes, which are 0 here: 16 bytes plus the 16-byte
    // header give 32.
    EXPECT_EQ(Hunk_View().low->temp, 16 + (int)sizeof(temp_header_t));
    Hunk_FreeTempMemory(t);
    EXPECT_EQ(Hunk_View().low->temp, 0);
}

TEST_F(Hunk, MarksRewind)
{
    EXPECT_FALSE(Hunk_HasMarks());
    Hunk_Alloc(1000, HUNK_PREF_LOW);
    Hunk_RecordMarks();
    EXPECT_TRUE(Hunk_HasMarks());
    // Taken after the first block, so the rewind must keep those 1000 bytes and drop both the
    // later permanent block and the temporary one.
    int marked = Hunk_FreeBytes();
    Hunk_Alloc(5000, HUNK_PREF_LOW);
    Hunk_AllocateTempMemory(100);
    Hunk_RewindToMarks();
    EXPECT_EQ(Hunk_FreeBytes(), marked);
    // Clearing forgets the marks as well as the memory, so the whole hunk is free again.
    Printed([] { Hunk_Clear(); });
    EXPECT_FALSE(Hunk_HasMarks());
    EXPECT_EQ(Hunk_FreeBytes(), total);
}

TEST_F(Hunk, BeforeSetupTemporaryMemoryIsAZoneBlock)
{
    // Undoes the fixture's setup to reach the state of early startup.
    Hunk_Release();
    EXPECT_EQ(ErrorText([] { Hunk_Alloc(8, HUNK_PREF_LOW); }, ERR_FATAL),
              "Hunk_Alloc: Hunk memory system not initialized");
    int zoneFree = Z_FreeBytes();
    unsigned char *t = (unsigned char *)Hunk_AllocateTempMemory(50);
    // The block is zeroed and comes out of the zone, and freeing it must bring the zone back to
    // the same free count.
    EXPECT_LT(Z_FreeBytes(), zoneFree);
    for (int i = 0; i < 50; i++)
        ASSERT_EQ(t[i], 0);
    Hunk_FreeTempMemory(t);
    EXPECT_EQ(Z_FreeBytes(), zoneFree);
    Hunk_ResetTemp(); // nothing to reset yet
}

TEST_F(Hunk, MemInfoReport)
{
    Hunk_Alloc(64, HUNK_PREF_LOW);
    Hunk_AllocateTempMemory(100);
    void *bot = Z_TagMalloc(1000, TAG_BOTLIB);
    // The command reads its arguments from the tokenized line, so the line is set by hand before
    // the direct call.
    Cmd_Tokenize("meminfo");
    std::string report = Printed([] { Mem_Report_f(); });
    Z_Free(bot);

    // Builds a report line with the number padded to 8 columns, so a match covers both the value
    // and its label.
    auto line = [](int n, const char *text)
    {
        char buf[128];
        snprintf(buf, sizeof(buf), "%8i %s\n", n, text);
        return std::string(buf);
    };
    EXPECT_NE(report.find(line(total, "bytes total hunk")), std::string::npos) << report;
    EXPECT_NE(report.find(line(64, "low permanent")), std::string::npos);
    // Temp includes the permanent part: 64 + 112 + 16 = 192. The unused high water below is 192 -
    // 64 = 128.
    EXPECT_NE(report.find(line(192, "low temp")), std::string::npos); // temporary blocks on the low end
    EXPECT_EQ(report.find("high temp\n"), std::string::npos);         // equal to high permanent
    EXPECT_NE(report.find(line(128, "unused highwater")), std::string::npos);
    EXPECT_NE(report.find(line(64, "total hunk in use")), std::string::npos);
    char botline[128];
    // The zone counts a block at its full size in the heap, not the 1000 bytes asked for.
    snprintf(botline, sizeof(botline), "        %8i bytes in dynamic botlib\n", Z_BlockSizeFor(1000));
    EXPECT_NE(report.find(botline), std::string::npos);
    EXPECT_EQ(report.find("block:"), std::string::npos);
    EXPECT_EQ(report.find("ERROR"), std::string::npos);

    Cmd_Tokenize("meminfo all");
    EXPECT_NE(Printed([] { Mem_Report_f(); }).find("block:"), std::string::npos);

    // a broken back link is reported, not fatal
    void *a = Z_TagMalloc(64, TAG_GENERAL);
    void *b = Z_TagMalloc(64, TAG_GENERAL);
    // The zone header sits directly before the memory handed out, so stepping back by its size
    // reaches the block's links.
    zone_block_t *next = (zone_block_t *)((char *)b - ZONE_HEADER_SIZE);
    zone_block_t *saved = next->prev;
    next->prev = next;
    Cmd_Tokenize("meminfo");
    report = Printed([] { Mem_Report_f(); });
    // The link is mended before the checks and the frees, because the zone needs it whole to
    // release the blocks.
    next->prev = saved;
    EXPECT_NE(report.find("ERROR: next block doesn't have proper back link\n"), std::string::npos) << report;
    EXPECT_NE(report.find(line(64, "low permanent")), std::string::npos); // the report goes on
    Z_Free(b);
    Z_Free(a);
}

TEST_F(Hunk, SetupRefusedWhileAFileIsHeld)
{
    namespace fs = std::filesystem;
    fs::path root = fs::current_path() / "hunkfs";
    fs::remove_all(root);
    fs::create_directories(root / "kr3gv4");
    std::ofstream(root / "kr3gv4" / "held.txt") << "contents";
    Cvar_Get("fs_basepath", root.c_str(), CVAR_INIT);
    Cvar_Get("fs_homepath", root.c_str(), CVAR_INIT);
    Printed([] { FS_Startup("kr3gv4"); });

    void *buffer = nullptr;
    // The result is the length of "contents". The buffer stays held, which keeps the load stack
    // above zero.
    ASSERT_EQ(FS_ReadFile("held.txt", &buffer), 8); // a temporary hunk block
    // Setting up again would pull the memory from under the loaded file, so it is a fatal error.
    EXPECT_EQ(ErrorText([] { Hunk_Setup(); }, ERR_FATAL),
              "Hunk initialization failed. File system load stack not zero");
    FS_FreeFile(buffer);
    EXPECT_EQ(Hunk_FreeBytes(), total); // the load stack reached 0: the temporary end was reset
    Printed([] { FS_Teardown(); });
}
