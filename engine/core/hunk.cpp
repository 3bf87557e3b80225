// Hunk memory: permanent blocks from either end, temporary blocks on the other, marks.
#include "engine/core/hunk.h"
#include "engine/core/app_calls.h"

#include "engine/core/cmd.h"
#include "engine/core/cvar.h"
#include "engine/core/error.h"
#include "engine/core/fs.h"
#include "engine/core/vm/vm_compile.h"
#include "engine/core/print.h"
#include "engine/core/zone.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

// Hands out memory from one large block, stacking allocations inward from both ends. One end takes
// permanent blocks and the other temporary ones; Hunk_BalanceEnds may swap these roles while the
// temporary end holds nothing temporary. Both allocators compare the bytes used at the two ends
// with hunkTotal, so the stacks cannot run into each other. Hunk_Setup has to run before
// Hunk_Alloc, while temporary requests made earlier go to the zone. Permanent blocks are not freed
// singly: they go when the ends are rewound to their marks, cleared or released.
static_assert(sizeof(temp_header_t) == HUNK_TEMP_ALIGN, "temporary payloads keep 16-byte alignment");

static uint8_t *hunkRaw;  // as allocated
static uint8_t *hunkBase; // first 32-byte aligned address
static int hunkTotal;
static hunk_end_t lowEnd, highEnd;
static hunk_end_t *permanentEnd = &lowEnd;
static hunk_end_t *tempEnd = &highEnd;

void Hunk_Setup()
{
    if (FS_LoadStackDepth() != 0)
        Com_RaiseError(ERR_FATAL, "Hunk initialization failed. File system load stack not zero");

    cvar_record_t *cv = Cvar_Get("com_hunkMegs", "512", CVAR_ARCHIVE | CVAR_LATCH);
    cvar_record_t *dedicated = Cvar_FindRecord("dedicated");
    bool isDedicated = dedicated && dedicated->integer;
    int minimum = isDedicated ? MIN_DEDICATED_HUNK_MEGS : MIN_HUNK_MEGS;
    int megs = cv->integer;
    if (megs < minimum)
    {
        if (isDedicated)
            Com_PrintMessage("Minimum com_hunkMegs for a dedicated server is %i, allocating %i megs.\n",
                             minimum, minimum);
        else
            Com_PrintMessage("Minimum com_hunkMegs is %i, allocating %i megs.\n", minimum, minimum);
        megs = minimum;
    }

    // Drops the block of an earlier setup and leaves hunkRaw null, which the check below relies on
    // when the size test skips calloc.
    Hunk_Release();
    // the ends count bytes in 32 bits: 2 GB or more counts as an allocation failure
    if ((int64_t)megs * 1024 * 1024 <= INT32_MAX)
        hunkRaw = (uint8_t *)calloc((size_t)megs * 1024 * 1024 + 31, 1);
    // Null after a failed calloc and also for sizes from 2048 megs up; 2047 megs is the largest
    // that passes the size test.
    if (!hunkRaw)
        Com_RaiseError(ERR_FATAL, "Hunk data failed to allocate %i megs", megs);
    hunkTotal = megs * 1024 * 1024;
    // The 31 spare bytes leave room for this rounding: a raw address ending in 0x10 moves up to
    // 0x20, and hunkTotal bytes still fit behind it.
    hunkBase = (uint8_t *)(((uintptr_t)hunkRaw + 31) & ~(uintptr_t)31);

    Hunk_Clear();

    static bool registered;
    if (!registered)
    {
        Cmd_AddCommand("meminfo", Mem_Report_f);
        registered = true;
    }
}

void Hunk_Release()
{
    free(hunkRaw);
    hunkRaw = hunkBase = nullptr;
    hunkTotal = 0;
    lowEnd = highEnd = {};
    permanentEnd = &lowEnd;
    tempEnd = &highEnd;
}

bool Hunk_IsSetUp()
{
    return hunkBase != nullptr;
}

void Hunk_Clear()
{
    // The users are stopped first, while the memory they hold is still theirs. The bytes are not
    // wiped here; Hunk_Alloc zeroes each block as it hands it out.
    if (com_app.StopHunkUsers)
        com_app.StopHunkUsers();

    lowEnd = highEnd = {};
    permanentEnd = &lowEnd;
    tempEnd = &highEnd;

    Com_PrintMessage("Hunk_Clear: reset the hunk ok\n");
    VM_ReleaseAll();
}

// Swaps the permanent and temporary ends when that leaves more room (see hunk.cpp).
static void Hunk_BalanceEnds()
{
    if (tempEnd->temp != tempEnd->permanent)
        return; // the temporary end still holds temporary blocks
    // The end whose temporary highwater lies further above its permanent bytes becomes the
    // permanent one, so lasting data fills space that temporary blocks already reached. With 0 -
    // 100 against 500 - 200 the ends swap.
    if (permanentEnd->tempHighwater - permanentEnd->permanent < tempEnd->tempHighwater - tempEnd->permanent)
    {
        hunk_end_t *swap = permanentEnd;
        permanentEnd = tempEnd;
        tempEnd = swap;
    }
}

void *Hunk_Alloc(int size, int preference)
{
    if (!hunkBase)
        Com_RaiseError(ERR_FATAL, "Hunk_Alloc: Hunk memory system not initialized");

    // A low or high preference is only a hint: it asks for a balance when the other end is in use,
    // and Hunk_BalanceEnds may still keep the ends as they are.
    if (preference == HUNK_PREF_EITHER || tempEnd->temp != tempEnd->permanent)
        Hunk_BalanceEnds();
    else if ((preference == HUNK_PREF_LOW && permanentEnd != &lowEnd) ||
             (preference == HUNK_PREF_HIGH && permanentEnd != &highEnd))
        Hunk_BalanceEnds();

    // Rounds up to a multiple of 32 in 64 bits, so a size near the 32-bit limit cannot wrap: 33
    // becomes 64 and 0 stays 0.
    int64_t rounded = ((int64_t)size + HUNK_ALIGN - 1) & ~(int64_t)(HUNK_ALIGN - 1);
    if (size < 0 || (int64_t)lowEnd.temp + highEnd.temp + rounded > hunkTotal)
        Com_RaiseError(ERR_DROP, "Hunk_Alloc failed on %i", size < 0 ? size : (int)rounded);
    size = (int)rounded;

    uint8_t *buf;
    // The low end grows upwards and the high end downwards. With a total of 1024, 64 bytes used at
    // the high end and a size of 32, the block starts at 1024 - 96 = 928.
    if (permanentEnd == &lowEnd)
        buf = hunkBase + permanentEnd->permanent;
    else
        buf = hunkBase + hunkTotal - (permanentEnd->permanent + size);
    permanentEnd->permanent += size;
    // Keeps temp equal to permanent, which Hunk_BalanceEnds reads as an end without temporary
    // blocks.
    permanentEnd->temp = permanentEnd->permanent;
    memset(buf, 0, (size_t)size);
    return buf;
}

void *Hunk_AllocateTempMemory(int size)
{
    // Hunk_FreeTempMemory chooses the zone or the hunk by the same test, so a block taken before
    // Hunk_Setup must also be freed before it.
    if (!hunkBase)
        return Z_AllocCleared(size);

    Hunk_BalanceEnds();

    // The payload is rounded to 16 and the header added: a size of 20 takes 32 + 16 = 48 bytes.
    int64_t block = (((int64_t)size + HUNK_TEMP_ALIGN - 1) & ~(int64_t)(HUNK_TEMP_ALIGN - 1)) +
                    (int64_t)sizeof(temp_header_t);
    if (size < 0 || (int64_t)tempEnd->temp + permanentEnd->permanent + block > hunkTotal)
        Com_RaiseError(ERR_DROP, "Hunk_AllocateTempMemory: failed on %i", size < 0 ? size : (int)block);

    uint8_t *buf;
    if (tempEnd == &lowEnd)
    {
        buf = hunkBase + tempEnd->temp;
        tempEnd->temp += (int)block;
    }
    else
    {
        tempEnd->temp += (int)block;
        buf = hunkBase + hunkTotal - tempEnd->temp;
    }
    // The highwater does not fall when blocks are freed; Hunk_BalanceEnds and the memory report
    // depend on it.
    if (tempEnd->temp > tempEnd->tempHighwater)
        tempEnd->tempHighwater = tempEnd->temp;

    temp_header_t *hdr = (temp_header_t *)buf;
    hdr->magic = HUNK_TEMP_MAGIC;
    hdr->size = (int)block;
    return hdr + 1;
}

void Hunk_FreeTempMemory(void *block)
{
    if (!hunkBase)
    {
        Z_Free(block);
        return;
    }
    // a pointer outside the hunk has no header to read
    uint8_t *p = (uint8_t *)block;
    if (!p || p < hunkBase + sizeof(temp_header_t) || p > hunkBase + hunkTotal)
        Com_RaiseError(ERR_FATAL, "Hunk_FreeTempMemory: bad magic");
    temp_header_t *hdr = (temp_header_t *)block - 1;
    if (hdr->magic != HUNK_TEMP_MAGIC)
        Com_RaiseError(ERR_FATAL, "Hunk_FreeTempMemory: bad magic");
    // The changed magic makes a second free of the same block stop at the check above.
    hdr->magic = HUNK_TEMP_FREED;

    uint8_t *last; // where the most recent temporary block starts
    if (tempEnd == &lowEnd)
        last = hunkBase + tempEnd->temp - hdr->size;
    else
        last = hunkBase + hunkTotal - tempEnd->temp;
    // Only the block at the edge of the temporary stack can be taken off by lowering the count;
    // for one further in, that would release the space of a newer block.
    if ((uint8_t *)hdr != last)
    {
        Com_PrintMessage("Hunk_FreeTempMemory: not the final block\n");
        return; // its space returns when the temporary end is reset
    }
    tempEnd->temp -= hdr->size;
}

void Hunk_ResetTemp()
{
    if (!hunkBase)
        return;
    // Drops all temporary blocks at once, including the space of those freed out of order.
    tempEnd->temp = tempEnd->permanent;
}

void Hunk_RecordMarks()
{
    lowEnd.mark = lowEnd.permanent;
    highEnd.mark = highEnd.permanent;
}

void Hunk_RewindToMarks()
{
    // Releases everything allocated since Hunk_RecordMarks at both ends, temporary blocks
    // included, but leaves the highwaters alone.
    lowEnd.permanent = lowEnd.temp = lowEnd.mark;
    highEnd.permanent = highEnd.temp = highEnd.mark;
}

bool Hunk_HasMarks()
{
    return lowEnd.mark || highEnd.mark;
}

int Hunk_FreeBytes()
{
    // The larger count is the one that reaches furthest into the hunk from that end.
    int low = lowEnd.permanent > lowEnd.temp ? lowEnd.permanent : lowEnd.temp;
    int high = highEnd.permanent > highEnd.temp ? highEnd.permanent : highEnd.temp;
    return hunkTotal - low - high;
}

hunk_view_t Hunk_View()
{
    // The two pointers refer to the live ends, so the view follows later allocations, while the
    // total is a copy.
    return {hunkTotal, &lowEnd, &highEnd};
}
