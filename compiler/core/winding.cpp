// The compiler's winding policy: blocks reused by size under a lock while workers run, a freed mark that
// survives the free, and fatal errors.
#include <cstddef>
#include <mutex>

#include <sanitizer/asan_interface.h>

#include "compiler/core/common_lib.h"
#include "compiler/core/output.h"
#include "compiler/core/threads.h"
#include "compiler/core/winding.h"

constexpr unsigned FREED_WINDING_MARK = 0xDEADDEAD;

// Every winding sits behind a block header the allocator never sees freed: a freed winding keeps its
// block on the free list of its size, so the freed mark lives in memory this file still owns (a mark
// inside released memory is overwritten by the allocator, and reading it is a use after free).
struct winding_block_t
{
    winding_block_t *next; // on a free list
    int capacity;          // points the winding has room for
    unsigned mark;         // FREED_WINDING_MARK while on a free list
};
static_assert(sizeof(winding_block_t) % alignof(max_align_t) == 0, "the winding after it stays aligned");

static std::mutex freeListLock;
static winding_block_t *freeLists[MAX_POINTS_ON_WINDING]; // by capacity

// Workers share the lists under the lock; outside a threaded run only the calling thread makes
// windings, and the lock would only cost time.
static std::unique_lock<std::mutex> HoldFreeLists()
{
    std::unique_lock<std::mutex> hold(freeListLock, std::defer_lock);
    if (ThreadsAreRunning())
        hold.lock();
    return hold;
}

static winding_t *TakeWindingBlock(int points)
{
    const size_t size = WindingBytes(points);
    winding_block_t *block;
    {
        std::unique_lock<std::mutex> hold = HoldFreeLists();
        block = freeLists[points];
        if (block)
            freeLists[points] = block->next;
    }
    if (!block)
    {
        block = static_cast<winding_block_t *>(safe_malloc(sizeof(winding_block_t) + size));
        block->capacity = points;
    }
    block->next = nullptr;
    block->mark = 0;
    winding_t *w = reinterpret_cast<winding_t *>(block + 1);
    ASAN_UNPOISON_MEMORY_REGION(w, size);
    return w;
}

static void KeepWindingBlock(winding_t *w)
{
    winding_block_t *block = reinterpret_cast<winding_block_t *>(w) - 1;
    if (block->mark == FREED_WINDING_MARK)
        FatalError("FreeWinding: freed a freed winding");
    block->mark = FREED_WINDING_MARK;
    ASAN_POISON_MEMORY_REGION(w, WindingBytes(block->capacity)); // a later use is still reported
    std::unique_lock<std::mutex> hold = HoldFreeLists();
    block->next = freeLists[block->capacity];
    freeLists[block->capacity] = block;
}

static void WindingFatal(const char *message)
{
    FatalError("%s", message);
}

static void WindingWarning(const char *message)
{
    LevelPrintf(PRINT_WARNING, "%s", message);
}

const winding_policy_t kr3mapWindings = {
    TakeWindingBlock, KeepWindingBlock, WindingFatal, WindingWarning, KR3MAP_BASE_WINDING_HALF_SIZE, true};
