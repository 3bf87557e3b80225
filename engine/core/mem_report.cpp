// "meminfo" and Com_TouchMemory: walks of the zones and the hunk's two ends.
#include "engine/core/hunk.h"

#include "engine/core/cmd.h"
#include "engine/core/print.h"
#include "engine/core/zone.h"
#include "engine/platform/os/sys_os.h"

#include <initializer_list>

// Bytes and count of the used blocks of a zone, with the main zone's per-tag sums.
struct zone_usage_t
{
    int bytes;
    int blocks;
    int botlib;
    int renderer;
};

static zone_usage_t ZoneUsage(const zone_arena_t *zone, bool listBlocks)
{
    zone_usage_t u = {};
    if (!zone)
        return u;
    // The end is tested on block->next inside the loop, so the zone must hold at least one block,
    // free or used.
    for (const zone_block_t *block = zone->blocklist.next;; block = block->next)
    {
        if (listBlocks)
            Com_PrintMessage("block:%p    size:%7i    tag:%3i\n", (const void *)block, block->size,
                             block->tag);
        // A zero tag marks a free block, which is listed but left out of the sums. Sizes are whole
        // blocks, headers included.
        if (block->tag)
        {
            u.bytes += block->size;
            u.blocks++;
            if (block->tag == TAG_BOTLIB)
                u.botlib += block->size;
            else if (block->tag == TAG_RENDERER)
                u.renderer += block->size;
        }
        if (block->next == &zone->blocklist)
            break;
        // The last block has already left the loop, so the faults are looked up only for blocks
        // followed by another real block.
        int faults = Z_BlockFaults(block);
        for (const zone_fault_text_t &text : zone_faultTexts)
            if (faults & text.fault)
                Com_PrintMessage("%s", text.report);
        if (faults & ZONE_FAULT_TOUCH)
            break; // the chain can no longer be trusted
    }
    return u;
}

// The report's lines about one end of the hunk.
struct hunk_end_labels_t
{
    const char *mark;
    const char *permanent;
    const char *temp;
    const char *tempHighwater;
};
static const hunk_end_labels_t lowLabels = {"low mark", "low permanent", "low temp", "low tempHighwater"};
static const hunk_end_labels_t highLabels = {"high mark", "high permanent", "high temp",
                                             "high tempHighwater"};

static void PrintEnd(const hunk_end_labels_t &labels, const hunk_end_t *end)
{
    Com_PrintMessage("%8i %s\n", end->mark, labels.mark);
    Com_PrintMessage("%8i %s\n", end->permanent, labels.permanent);
    // The two counts differ only while the end holds temporary blocks, so this line is left out
    // otherwise.
    if (end->temp != end->permanent)
        Com_PrintMessage("%8i %s\n", end->temp, labels.temp);
    Com_PrintMessage("%8i %s\n", end->tempHighwater, labels.tempHighwater);
    Com_PrintMessage("\n");
}

void Mem_Report_f()
{
    zone_arena_t *mainzone = Z_MainZone();
    // Any argument after "meminfo" lists every block of the main zone; the small zone gives only
    // its sum.
    zone_usage_t z = ZoneUsage(mainzone, Cmd_ArgCount() > 1);
    zone_usage_t small = ZoneUsage(Z_SmallZone(), false);
    hunk_view_t h = Hunk_View();

    Com_PrintMessage("%8i bytes total hunk\n", h.total);
    Com_PrintMessage("%8i bytes total zone\n", mainzone ? mainzone->size : 0);
    Com_PrintMessage("\n");
    PrintEnd(lowLabels, h.low);
    PrintEnd(highLabels, h.high);
    Com_PrintMessage("%8i total hunk in use\n", h.low->permanent + h.high->permanent);
    int unused = 0;
    // Counts space that temporary blocks once reached and permanent data does not cover now: a
    // highwater of 500 over 200 permanent bytes adds 300, while an end with 600 permanent bytes
    // adds nothing.
    for (const hunk_end_t *end : {h.low, h.high})
        if (end->tempHighwater > end->permanent)
            unused += end->tempHighwater - end->permanent;
    Com_PrintMessage("%8i unused highwater\n", unused);
    Com_PrintMessage("\n");
    Com_PrintMessage("%8i bytes in %i zone blocks\n", z.bytes, z.blocks);
    Com_PrintMessage("        %8i bytes in dynamic botlib\n", z.botlib);
    Com_PrintMessage("        %8i bytes in dynamic renderer\n", z.renderer);
    // Worked out as the remainder, so a block with any other tag lands here without a counter of
    // its own.
    Com_PrintMessage("        %8i bytes in dynamic other\n", z.bytes - (z.botlib + z.renderer));
    Com_PrintMessage("        %8i bytes in small Zone memory\n", small.bytes);
}

void Com_TouchMemory()
{
    // Taken before the heap check, so the time printed at the end includes it.
    int start = Sys_MsecClock();
    // Comes first because the walk below follows the block links without checking them.
    Z_CheckHeap();

    // read one word in every 128 bytes of each used block so the pages are resident (free
    // blocks hold nothing, and are poisoned under the address sanitizer)
    zone_arena_t *zone = Z_MainZone();
    // Being volatile, the sum has to be updated each time, which keeps the compiler from dropping
    // the reads as unused.
    volatile unsigned sum = 0; // wraps: only the reads matter
    if (zone)
        for (zone_block_t *block = zone->blocklist.next; block != &zone->blocklist; block = block->next)
        {
            if (block->tag == TAG_FREE)
                continue;
            const unsigned *words = (const unsigned *)((const char *)block + ZONE_HEADER_SIZE);
            // Only the payload after the header is counted, in whole words. A payload of 1000
            // bytes has 250 words, and steps of 32 words (128 bytes) read words 0 to 224, eight in
            // all.
            int count = (block->size - ZONE_HEADER_SIZE) / (int)sizeof(unsigned);
            for (int i = 0; i < count; i += 32)
                sum = sum + words[i];
        }

    Com_PrintMessage("Com_TouchMemory: %i msec\n", Sys_MsecClock() - start);
}
