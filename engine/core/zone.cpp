// Zone memory: the small and main zones, tagged first-fit blocks with their merge rules.
#include "engine/core/zone.h"

#include "engine/core/cvar.h"
#include "engine/core/error.h"

#include <sanitizer/asan_interface.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

static zone_arena_t *smallzone;
static zone_arena_t *mainzone;

static_assert(sizeof(zone_arena_t) % ZONE_BLOCK_ALIGN == 0, "the first block follows the arena aligned");
static_assert(ZONE_HEADER_SIZE % ZONE_BLOCK_ALIGN == 0, "payloads keep the block alignment");

// Blocks that hold "" and "0" to "9": Z_DupString hands them out, Z_Free ignores them.
struct static_block_t
{
    zone_block_t header;
    char text[16];
};

#define STATIC_BLOCK(s)                                                                                      \
    {                                                                                                        \
        {(int32_t)sizeof(static_block_t), TAG_STATIC, nullptr, nullptr, ZONEID}, s                           \
    }
static static_block_t emptystring = STATIC_BLOCK("");
static static_block_t numberstring[10] = {
    STATIC_BLOCK("0"), STATIC_BLOCK("1"), STATIC_BLOCK("2"), STATIC_BLOCK("3"), STATIC_BLOCK("4"),
    STATIC_BLOCK("5"), STATIC_BLOCK("6"), STATIC_BLOCK("7"), STATIC_BLOCK("8"), STATIC_BLOCK("9"),
};
#undef STATIC_BLOCK

static inline int32_t *Trailer(zone_block_t *block)
{
    return (int32_t *)((char *)block + block->size - ZONE_TRAILER_SIZE);
}

// Under the address sanitizer a free block's payload is poisoned, so a write through a stale
// pointer into freed zone memory is reported where it happens instead of breaking a later
// Z_Free; the headers of listed blocks stay readable for the allocator (a merged-away header
// lies inside its neighbour's payload). No-ops otherwise.
static void PoisonPayload(zone_block_t *block)
{
    ASAN_POISON_MEMORY_REGION((char *)block + ZONE_HEADER_SIZE, (size_t)(block->size - ZONE_HEADER_SIZE));
}

// Lays out an empty zone in memory of 'size' bytes: the arena, then one free block.
static void ClearZone(zone_arena_t *zone, int size)
{
    zone_block_t *block = (zone_block_t *)((char *)zone + sizeof(zone_arena_t));
    zone->size = size;
    zone->used = 0;
    zone->blocklist.size = 0;
    zone->blocklist.tag = TAG_GENERAL; // never merged
    zone->blocklist.id = 0;
    zone->blocklist.next = zone->blocklist.prev = block;
    zone->rover = block;
    block->size = size - (int)sizeof(zone_arena_t);
    block->tag = TAG_FREE;
    block->id = ZONEID;
    block->next = block->prev = &zone->blocklist;
    PoisonPayload(block);
}

// Zero-filled memory for a zone, 16-byte aligned; null on failure.
static zone_arena_t *AllocateZone(size_t size)
{
    void *mem = aligned_alloc(ZONE_BLOCK_ALIGN, size);
    if (mem)
        memset(mem, 0, size);
    return (zone_arena_t *)mem;
}

void Z_SetupSmallZone()
{
    free(smallzone);
    smallzone = AllocateZone(SMALL_ZONE_SIZE);
    if (!smallzone)
        Com_RaiseError(ERR_FATAL, "Small zone data failed to allocate %1.1f megs",
                       (float)SMALL_ZONE_SIZE / (1024 * 1024));
    ClearZone(smallzone, SMALL_ZONE_SIZE);
}

void Z_SetupMainZone()
{
    cvar_record_t *cv = Cvar_Get("com_zoneMegs", "24", CVAR_ARCHIVE | CVAR_LATCH);
    int megs = cv->integer < MIN_MAIN_ZONE_MEGS ? MIN_MAIN_ZONE_MEGS : cv->integer;
    free(mainzone);
    mainzone = nullptr;
    // block sizes are 32-bit: a zone of 2 GB or more counts as an allocation failure
    if ((int64_t)megs * 1024 * 1024 <= INT32_MAX)
        mainzone = AllocateZone((size_t)megs * 1024 * 1024);
    if (!mainzone)
        Com_RaiseError(ERR_FATAL, "Zone data failed to allocate %i megs", megs);
    ClearZone(mainzone, megs * 1024 * 1024);
}

zone_arena_t *Z_MainZone()
{
    return mainzone;
}

zone_arena_t *Z_SmallZone()
{
    return smallzone;
}

void *Z_TagMalloc(int size, int tag)
{
    if (tag == TAG_FREE)
        Com_RaiseError(ERR_FATAL, "Z_TagMalloc: tried to use a 0 tag");
    zone_arena_t *zone = tag == TAG_SMALL ? smallzone : mainzone;
    const char *zoneName = tag == TAG_SMALL ? "small" : "main";
    if (!zone)
        Com_RaiseError(ERR_FATAL, "Z_TagMalloc: the %s zone is not set up", zoneName);

    // a negative or absurd size never wraps into a small block
    int64_t want = ((int64_t)size + ZONE_HEADER_SIZE + ZONE_TRAILER_SIZE + ZONE_BLOCK_ALIGN - 1) &
                   ~(int64_t)(ZONE_BLOCK_ALIGN - 1);
    if (size < 0 || want > zone->size)
        Com_RaiseError(ERR_FATAL, "Z_Malloc: failed on allocation of %i bytes from the %s zone",
                       size < 0 || want > INT32_MAX ? size : (int)want, zoneName);
    int need = (int)want;

    // first fit, once round the circle from the rover
    zone_block_t *start = zone->rover;
    zone_block_t *block = start;
    while (block->tag != TAG_FREE || block->size < need)
    {
        block = block->next;
        if (block == start)
            Com_RaiseError(ERR_FATAL, "Z_Malloc: failed on allocation of %i bytes from the %s zone", need,
                           zoneName);
    }

    // Only the block handed out and the header of the rest it leaves become addressable: the
    // rest's payload stays poisoned as it was (the whole free block each time would cost the
    // zone's size on every allocation).
    int extra = block->size - need;
    bool split = extra > ZONE_MIN_FRAGMENT;
    ASAN_UNPOISON_MEMORY_REGION(block, (size_t)(split ? need + ZONE_HEADER_SIZE : block->size));
    if (split)
    {
        zone_block_t *rest = (zone_block_t *)((char *)block + need);
        rest->size = extra;
        rest->tag = TAG_FREE;
        rest->id = ZONEID;
        rest->prev = block;
        rest->next = block->next;
        rest->next->prev = rest;
        block->next = rest;
        block->size = need;
    }

    block->tag = tag;
    zone->rover = block->next;
    zone->used += block->size;
    block->id = ZONEID;
    *Trailer(block) = ZONEID;
    return (char *)block + ZONE_HEADER_SIZE;
}

void *Z_AllocCleared(int size)
{
    void *p = Z_TagMalloc(size, TAG_GENERAL);
    memset(p, 0, (size_t)size);
    return p;
}

void *Z_SmallAlloc(int size)
{
    return Z_TagMalloc(size, TAG_SMALL);
}

void Z_Free(void *payload)
{
    if (!payload)
        Com_RaiseError(ERR_DROP, "Z_Free: NULL pointer");
    zone_block_t *block = (zone_block_t *)((char *)payload - ZONE_HEADER_SIZE);
    if (block->id != ZONEID)
        Com_RaiseError(ERR_FATAL, "Z_Free: freed a pointer without ZONEID");
    if (block->tag == TAG_FREE)
        Com_RaiseError(ERR_FATAL, "Z_Free: freed a freed pointer");
    if (block->tag == TAG_STATIC)
        return;
    if (*Trailer(block) != ZONEID)
        Com_RaiseError(ERR_FATAL, "Z_Free: memory block wrote past end");

    zone_arena_t *zone = block->tag == TAG_SMALL ? smallzone : mainzone;
    zone->used -= block->size;
    memset(payload, 0xAA, (size_t)(block->size - ZONE_HEADER_SIZE));
    block->tag = TAG_FREE;
    // What becomes free payload: this payload, and the headers merged away (the neighbours'
    // payloads are poisoned already).
    char *poisonFrom = (char *)payload, *poisonTo = (char *)block + block->size;

    zone_block_t *other = block->prev;
    if (other->tag == TAG_FREE)
    {
        other->size += block->size;
        other->next = block->next;
        other->next->prev = other;
        poisonFrom = (char *)block;
        block = other;
    }
    zone->rover = block;

    other = block->next;
    if (other->tag == TAG_FREE)
    {
        block->size += other->size;
        block->next = other->next;
        block->next->prev = block;
        poisonTo += ZONE_HEADER_SIZE;
    }
    ASAN_POISON_MEMORY_REGION(poisonFrom, (size_t)(poisonTo - poisonFrom));
}

char *Z_DupString(const char *text)
{
    if (!text[0])
        return emptystring.text;
    if (!text[1] && text[0] >= '0' && text[0] <= '9')
        return numberstring[text[0] - '0'].text;
    size_t len = strlen(text) + 1;
    char *copy = (char *)Z_SmallAlloc((int)len);
    memcpy(copy, text, len);
    return copy;
}

int Z_BlockFaults(const zone_block_t *block)
{
    int faults = 0;
    if ((const char *)block + block->size != (const char *)block->next)
        faults |= ZONE_FAULT_TOUCH;
    if (block->next->prev != block)
        faults |= ZONE_FAULT_BACK_LINK;
    if (block->tag == TAG_FREE && block->next->tag == TAG_FREE)
        faults |= ZONE_FAULT_TWO_FREE;
    return faults;
}

const zone_fault_text_t zone_faultTexts[3] = {
    {ZONE_FAULT_TOUCH, "Z_CheckHeap: block size does not touch the next block\n",
     "ERROR: block size does not touch the next block\n"},
    {ZONE_FAULT_BACK_LINK, "Z_CheckHeap: next block doesn't have proper back link\n",
     "ERROR: next block doesn't have proper back link\n"},
    {ZONE_FAULT_TWO_FREE, "Z_CheckHeap: two consecutive free blocks\n",
     "ERROR: two consecutive free blocks\n"},
};

void Z_CheckHeap()
{
    if (!mainzone)
        return;
    for (zone_block_t *block = mainzone->blocklist.next; block->next != &mainzone->blocklist;
         block = block->next)
    {
        int faults = Z_BlockFaults(block);
        for (const zone_fault_text_t &text : zone_faultTexts)
            if (faults & text.fault)
                Com_RaiseError(ERR_FATAL, "%s", text.fatal);
    }
}

int Z_FreeBytes()
{
    return mainzone ? mainzone->size - mainzone->used : 0;
}
