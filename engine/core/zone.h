// Zone memory: first-fit heaps of tagged blocks (the small zone and the main zone).
#pragma once
#include <cstdint>

constexpr int32_t ZONEID = 0x1D4A11;
constexpr int SMALL_ZONE_SIZE = 0x80000; // 512 KB for short strings, commands and cvars
constexpr int MIN_MAIN_ZONE_MEGS = 24;
constexpr int ZONE_MIN_FRAGMENT = 64; // a free block is split only when more than this is left

// Zone tags.
enum
{
    TAG_FREE = 0,
    TAG_GENERAL = 1,
    TAG_BOTLIB = 2,
    TAG_RENDERER = 3,
    TAG_SMALL = 4,
    TAG_STATIC = 5,
};

// Header of every zone block, followed by the payload; the block's last 4 bytes repeat
// ZONEID as a trailer. Aligned to 16 so that payloads are 16-byte aligned.
struct alignas(16) zone_block_t
{
    int32_t size;       // whole block including header and trailer
    int32_t tag;        // TAG_FREE for a free block
    zone_block_t *next; // circular list in address order
    zone_block_t *prev;
    int32_t id; // ZONEID (0 in the arena's sentinel)
};

constexpr int ZONE_HEADER_SIZE = (int)sizeof(zone_block_t);
constexpr int ZONE_TRAILER_SIZE = 4;
constexpr int ZONE_BLOCK_ALIGN = 16;

// One zone; the record sits at the start of its own memory, the first block follows it.
struct zone_arena_t
{
    int32_t size;           // total bytes of the zone's memory
    int32_t used;           // bytes of allocated blocks
    zone_block_t blocklist; // sentinel: size 0, tag 1 (never merged), id 0
    zone_block_t *rover;    // where the next search starts
};

// Block size that an allocation of 'size' payload bytes takes in a zone.
constexpr int Z_BlockSizeFor(int size)
{
    return (size + ZONE_HEADER_SIZE + ZONE_TRAILER_SIZE + ZONE_BLOCK_ALIGN - 1) & ~(ZONE_BLOCK_ALIGN - 1);
}

// 512 KB zero-filled; fatal when it cannot be allocated.
void Z_SetupSmallZone();
// "com_zoneMegs" megabytes (at least 24); fatal when it cannot be allocated.
void Z_SetupMainZone();
// Payload of a new block (not cleared); tag 4 uses the small zone. Fatal when a zone is full.
void *Z_TagMalloc(int size, int tag);
// Tag 1, zero-filled.
void *Z_AllocCleared(int size);
// Tag 4 (small zone).
void *Z_SmallAlloc(int size);
void Z_Free(void *payload);
// Small-zone copy, or a static block (never freed) for "" and single digits.
char *Z_DupString(const char *text);
// Walks the main zone; fatal on the first inconsistency.
void Z_CheckHeap();
// Z_CheckHeap, then touches every main-zone block and prints the time taken.
void Com_TouchMemory();
// Main zone total minus used.
int Z_FreeBytes();

// The zones, for the memory report (null before their setup).
zone_arena_t *Z_MainZone();
zone_arena_t *Z_SmallZone();
// Inconsistencies between a block and its successor, as bits (the last block of a zone is
// never passed).
enum
{
    ZONE_FAULT_TOUCH = 1,
    ZONE_FAULT_BACK_LINK = 2,
    ZONE_FAULT_TWO_FREE = 4,
};
int Z_BlockFaults(const zone_block_t *block);
// The texts of one fault: the fatal error of Z_CheckHeap and the line "meminfo" prints.
struct zone_fault_text_t
{
    int fault;
    const char *fatal;
    const char *report;
};
// One row per fault bit, in bit order.
extern const zone_fault_text_t zone_faultTexts[3];
