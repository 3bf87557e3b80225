// Zone memory: block sizes, splits and merges, static strings and the fatal checks.
#include "engine/core/zone.h"

#include "engine/core/cvar.h"
#include "engine/core/common.h"
#include "engine/core/error.h"
#include "engine/core/print.h"

#include <gtest/gtest.h>
#include <sanitizer/asan_interface.h>

#include "tests/engine/core/cvar_test_env.h"

#include <cstring>
#include <string>

// The error text f raises (of that kind), "" when it returns.
template <typename F> static std::string ErrorText(F f, int kind = ERR_FATAL)
{
    return CoreTest_ErrorText(kind, f);
}

static zone_block_t *BlockOf(void *payload)
{
    return (zone_block_t *)((char *)payload - ZONE_HEADER_SIZE);
}

class Zone : public ::testing::Test
{
  protected:
    static void SetUpTestSuite()
    {
        Z_SetupSmallZone();
    }
    void SetUp() override
    {
        Z_SetupMainZone(); // a fresh main zone for every test
        start = Z_FreeBytes();
    }
    int start = 0;
};

TEST_F(Zone, MainZoneSizeFromCvar)
{
    EXPECT_EQ(Z_MainZone()->size, 24 * 1024 * 1024);
    Cvar_ForceSet("com_zoneMegs", "8"); // below the minimum: 24 MB
    Z_SetupMainZone();
    EXPECT_EQ(Z_MainZone()->size, 24 * 1024 * 1024);
    Cvar_ForceSet("com_zoneMegs", "32");
    Z_SetupMainZone();
    EXPECT_EQ(Z_MainZone()->size, 32 * 1024 * 1024);
    Cvar_ForceSet("com_zoneMegs", "4096"); // more than 32-bit block sizes can hold
    EXPECT_EQ(ErrorText([] { Z_SetupMainZone(); }), "Zone data failed to allocate 4096 megs");
    Cvar_ForceSet("com_zoneMegs", "24");
    Z_SetupMainZone();
}

TEST_F(Zone, BlockSizesAndAlignment)
{
    void *empty = Z_TagMalloc(0, TAG_GENERAL);
    EXPECT_EQ(BlockOf(empty)->size, Z_BlockSizeFor(0));
    EXPECT_EQ(Z_BlockSizeFor(0), ZONE_HEADER_SIZE + 16); // header, trailer, rounded to 16
    EXPECT_EQ(start - Z_FreeBytes(), Z_BlockSizeFor(0));
    for (int size : {1, 7, 8, 13, 100})
    {
        void *p = Z_TagMalloc(size, TAG_RENDERER);
        EXPECT_EQ((uintptr_t)p % 16, 0u) << size;
        EXPECT_EQ(BlockOf(p)->size % 16, 0) << size;
        EXPECT_GE(BlockOf(p)->size, size + ZONE_HEADER_SIZE + ZONE_TRAILER_SIZE);
        Z_Free(p);
    }
    Z_Free(empty);
    EXPECT_EQ(Z_FreeBytes(), start);

    unsigned char *cleared = (unsigned char *)Z_AllocCleared(64);
    for (int i = 0; i < 64; i++)
        ASSERT_EQ(cleared[i], 0);
    Z_Free(cleared);
    Z_CheckHeap();
}

TEST_F(Zone, SplitOnlyAboveTheFragmentLimit)
{
    void *hole = Z_TagMalloc(1000, TAG_GENERAL);
    void *guard = Z_TagMalloc(16, TAG_GENERAL);
    int holeSize = BlockOf(hole)->size;
    Z_Free(hole); // the rover now points at the hole

    // leaving exactly 64 bytes: the whole hole is handed out
    int whole = holeSize - ZONE_MIN_FRAGMENT - ZONE_HEADER_SIZE - ZONE_TRAILER_SIZE;
    void *p = Z_TagMalloc(whole, TAG_GENERAL);
    EXPECT_EQ(p, hole);
    EXPECT_EQ(BlockOf(p)->size, holeSize);
    Z_Free(p);

    // leaving 80 bytes: split, the rest stays free after it
    void *q = Z_TagMalloc(whole - 16, TAG_GENERAL);
    EXPECT_EQ(q, hole);
    EXPECT_EQ(BlockOf(q)->size, holeSize - 80);
    EXPECT_EQ(BlockOf(q)->next->tag, TAG_FREE);
    EXPECT_EQ(BlockOf(q)->next->size, 80);
    Z_CheckHeap();
    Z_Free(q);
    Z_Free(guard);
    EXPECT_EQ(Z_FreeBytes(), start);
}

#if defined(__SANITIZE_ADDRESS__)
static bool Poisoned(const void *p)
{
    return __asan_address_is_poisoned(p) != 0;
}
static bool Readable(const void *p, size_t bytes)
{
    return __asan_region_is_poisoned(const_cast<void *>(p), bytes) == nullptr;
}

// Under the address sanitizer every free payload is poisoned and every listed header readable, as
// blocks are split off the free rest and merged back into it.
TEST_F(Zone, FreePayloadsArePoisonedAndListedHeadersReadable)
{
    char *a = (char *)Z_TagMalloc(100, TAG_GENERAL);
    char *b = (char *)Z_TagMalloc(100, TAG_GENERAL);
    char *c = (char *)Z_TagMalloc(100, TAG_GENERAL);
    zone_block_t *rest = BlockOf(c)->next;
    ASSERT_EQ(rest->tag, TAG_FREE);
    EXPECT_TRUE(Readable(a, 100) && Readable(b, 100) && Readable(c, 100));
    EXPECT_TRUE(Readable(rest, ZONE_HEADER_SIZE));
    EXPECT_TRUE(Poisoned((char *)rest + ZONE_HEADER_SIZE));
    EXPECT_TRUE(Poisoned((char *)rest + rest->size - 1));
    Z_Free(b); // between used blocks: its payload poisoned, its header still listed
    EXPECT_TRUE(Poisoned(b) && Poisoned(b + 99));
    EXPECT_TRUE(Readable(BlockOf(b), ZONE_HEADER_SIZE));
    EXPECT_TRUE(Readable(a, 100));
    Z_Free(a); // takes b in: b's header is payload now
    EXPECT_TRUE(Poisoned(a) && Poisoned(BlockOf(b)));
    EXPECT_TRUE(Readable(BlockOf(a), ZONE_HEADER_SIZE));
    EXPECT_TRUE(Readable(c, 100));
    Z_Free(c); // joins a and the rest
    EXPECT_TRUE(Poisoned(BlockOf(c)) && Poisoned(c) && Poisoned(rest));
    EXPECT_TRUE(Readable(BlockOf(a), ZONE_HEADER_SIZE));
    char *again = (char *)Z_TagMalloc(300, TAG_GENERAL);
    EXPECT_EQ(again, a);
    EXPECT_TRUE(Readable(again, 300));
    EXPECT_TRUE(Readable(BlockOf(again)->next, ZONE_HEADER_SIZE));
    EXPECT_TRUE(Poisoned((char *)BlockOf(again)->next + ZONE_HEADER_SIZE));
    Z_Free(again);
    EXPECT_EQ(Z_FreeBytes(), start);
}
#endif

TEST_F(Zone, FreedNeighboursMerge)
{
    void *a = Z_TagMalloc(100, TAG_GENERAL);
    void *b = Z_TagMalloc(100, TAG_BOTLIB);
    void *c = Z_TagMalloc(100, TAG_GENERAL);
    void *d = Z_TagMalloc(100, TAG_GENERAL);
    Z_Free(a);
    Z_Free(c);
    Z_CheckHeap();
    Z_Free(b); // merges into a, then takes c in
    zone_block_t *merged = BlockOf(a);
    EXPECT_EQ(merged->tag, TAG_FREE);
    EXPECT_EQ(merged->next, BlockOf(d));
    EXPECT_EQ(Z_MainZone()->rover, merged);
    Z_CheckHeap();
    // the freed space is found again from the rover
    EXPECT_EQ(Z_TagMalloc(250, TAG_GENERAL), a);
    Z_Free(a);
    Z_Free(d);
    EXPECT_EQ(Z_FreeBytes(), start);
}

TEST_F(Zone, StaticStringsAndSmallZone)
{
    char *digit = Z_DupString("5");
    EXPECT_STREQ(digit, "5");
    EXPECT_EQ(digit, Z_DupString("5")); // one static block
    EXPECT_EQ(BlockOf(digit)->tag, TAG_STATIC);
    EXPECT_EQ(BlockOf(Z_DupString(""))->tag, TAG_STATIC);
    Z_Free(digit);
    Z_Free(digit); // freeing a static block does nothing, however often

    int smallUsed = Z_SmallZone()->used;
    char *text = Z_DupString("55");
    EXPECT_STREQ(text, "55");
    EXPECT_EQ(BlockOf(text)->tag, TAG_SMALL);
    EXPECT_GT(Z_SmallZone()->used, smallUsed);
    EXPECT_EQ(Z_FreeBytes(), start); // not from the main zone
    Z_Free(text);
    EXPECT_EQ(Z_SmallZone()->used, smallUsed);
}

TEST_F(Zone, FatalErrors)
{
    EXPECT_EQ(ErrorText([] { Z_TagMalloc(8, TAG_FREE); }), "Z_TagMalloc: tried to use a 0 tag");
    EXPECT_EQ(ErrorText([] { Z_Free(nullptr); }, ERR_DROP), "Z_Free: NULL pointer");

    void *p = Z_TagMalloc(32, TAG_GENERAL);
    void *guard = Z_TagMalloc(32, TAG_GENERAL);
    Z_Free(p);
    EXPECT_EQ(ErrorText([&] { Z_Free(p); }), "Z_Free: freed a freed pointer");

    char *q = (char *)Z_TagMalloc(32, TAG_GENERAL);
    memset(q, 'x', (size_t)(BlockOf(q)->size - ZONE_HEADER_SIZE)); // over the trailer
    EXPECT_EQ(ErrorText([&] { Z_Free(q); }), "Z_Free: memory block wrote past end");

    alignas(16) char fake[128] = {};
    EXPECT_EQ(ErrorText([&] { Z_Free(fake + ZONE_HEADER_SIZE); }), "Z_Free: freed a pointer without ZONEID");

    EXPECT_EQ(ErrorText([] { Z_TagMalloc(SMALL_ZONE_SIZE, TAG_SMALL); }),
              "Z_Malloc: failed on allocation of " + std::to_string(Z_BlockSizeFor(SMALL_ZONE_SIZE)) +
                  " bytes from the small zone");
    EXPECT_EQ(ErrorText([] { Z_TagMalloc(-5, TAG_GENERAL); }),
              "Z_Malloc: failed on allocation of -5 bytes from the main zone");
    (void)guard;
}

TEST_F(Zone, FirstFitWrapsRoundFromTheRover)
{
    // leave a free tail too small for the request and a fitting hole before it
    void *early = Z_TagMalloc(4000, TAG_GENERAL);
    void *rest =
        Z_TagMalloc(Z_FreeBytes() - (int)sizeof(zone_arena_t) - 2048 - ZONE_HEADER_SIZE, TAG_GENERAL);
    ASSERT_EQ(BlockOf(rest)->next->tag, TAG_FREE);
    ASSERT_LT(BlockOf(rest)->next->size, Z_BlockSizeFor(3000));
    Z_Free(early);
    Z_MainZone()->rover = BlockOf(rest)->next; // the search starts past the hole
    EXPECT_EQ(Z_TagMalloc(3000, TAG_GENERAL), early);
}

TEST_F(Zone, CheckHeapFindsBrokenLinks)
{
    void *a = Z_TagMalloc(64, TAG_GENERAL);
    Z_TagMalloc(64, TAG_GENERAL);
    zone_block_t *block = BlockOf(a);
    block->size += 16;
    EXPECT_EQ(ErrorText([] { Z_CheckHeap(); }), "Z_CheckHeap: block size does not touch the next block\n");
    block->size -= 16;
    zone_block_t *next = block->next;
    next->prev = next;
    EXPECT_EQ(ErrorText([] { Z_CheckHeap(); }), "Z_CheckHeap: next block doesn't have proper back link\n");
    next->prev = block;
    int tag = block->tag;
    block->tag = TAG_FREE; // next to the zone's free tail
    next->tag = TAG_FREE;
    EXPECT_EQ(ErrorText([] { Z_CheckHeap(); }), "Z_CheckHeap: two consecutive free blocks\n");
    block->tag = next->tag = tag;
    Z_CheckHeap();
}

TEST_F(Zone, TouchMemoryChecksAndTimes)
{
    void *p = Z_TagMalloc(4096, TAG_GENERAL);
    print_capture_t capture;
    Com_TouchMemory();
    std::string touched = capture.Text();
    EXPECT_EQ(touched.rfind("Com_TouchMemory: ", 0), 0u) << touched;
    EXPECT_EQ(touched.substr(touched.size() - 6), " msec\n");
    Z_Free(p);
}
