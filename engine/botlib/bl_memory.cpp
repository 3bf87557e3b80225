// Bot library memory: a 16-byte header in front of every block carries its kind.
#include "engine/botlib/bl_memory.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "engine/botlib/botlib_local.h"

constexpr uint32_t MEM_ZONE_MARKER = 0x12345678;
constexpr uint32_t MEM_HUNK_MARKER = 0x87654321;
// Keeps the returned address aligned as malloc's would be.
constexpr int MEM_HEADER_SIZE = 16;
static_assert(MEM_HEADER_SIZE % alignof(std::max_align_t) == 0);

static void *MarkBlock(void *raw, uint32_t marker)
{
    if (!raw)
        return nullptr;
    std::memcpy(raw, &marker, sizeof marker);
    return (uint8_t *)raw + MEM_HEADER_SIZE;
}

static void *ClearBlock(void *block, int size)
{
    if (block)
        std::memset(block, 0, size);
    return block;
}

void *BotMemAlloc(int size)
{
    return MarkBlock(BotServiceAlloc(size + MEM_HEADER_SIZE), MEM_ZONE_MARKER);
}

void *BotMemAllocCleared(int size)
{
    return ClearBlock(BotMemAlloc(size), size);
}

static void *BotMemHunkAlloc(int size)
{
    return MarkBlock(BotServiceHunkAlloc(size + MEM_HEADER_SIZE), MEM_HUNK_MARKER);
}

void *BotMemHunkAllocCleared(int size)
{
    return ClearBlock(BotMemHunkAlloc(size), size);
}

void BotMemFree(void *block)
{
    if (!block)
        return;
    uint8_t *raw = (uint8_t *)block - MEM_HEADER_SIZE;
    uint32_t marker;
    std::memcpy(&marker, raw, sizeof marker);
    if (marker == MEM_ZONE_MARKER) // hunk memory goes only when the engine clears its hunk
        BotServiceFree(raw);
}

int BotMemAvailable()
{
    return BotServiceAvailable();
}

char *BotMemCopyString(const char *text)
{
    int size = (int)strlen(text) + 1;
    char *copy = (char *)BotMemAlloc(size);
    if (copy)
        memcpy(copy, text, size);
    return copy;
}
