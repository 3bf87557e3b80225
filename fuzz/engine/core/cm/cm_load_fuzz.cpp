// Fuzz harness: load a compiled map given as bytes into the collision model and query it.
#include <cstdint>
#include <cstring>

#include "engine/core/cm/cm.h"
#include "engine/core/error.h"
#include "engine/core/hunk.h"
#include "fuzz/engine/fuzz_core.h"
#include "fuzz/fuzz_accept.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool ready = (Fuzz_BringUpHunk(), true);
    (void)ready;
    if (size > (1u << 24))
        return 0;

    Hunk_Clear();
    CM_DiscardMap();
    int checksum = 0;
    try
    {
        CM_LoadMapFromMemory("maps/fuzz.bsp", data, (int)size, false, &checksum);
    }
    catch (const com_unwind_t &)
    {
        return 0; // refused with a drop error
    }
    Fuzz_Accepted(true);

    // A map that loads must answer every query within its arrays.
    static const vec3_t points[] = {{0, 0, 0}, {100, -50, 20}, {-1e6f, 1e6f, 0}};
    static const vec3_t mins = {-15, -15, -24}, maxs = {15, 15, 32};
    try
    {
        for (const vec3_t &p : points)
        {
            CM_ContentsAtPoint(p, 0);
            CM_ClusterVisRow(CM_LeafCluster(CM_LeafAtPoint(p)));
            int area = CM_LeafArea(CM_LeafAtPoint(p));
            uint8_t mask[MAX_MAP_AREAS / 8];
            memset(mask, 0, sizeof(mask));
            CM_FillAreaMask(mask, area);
            if (area >= 0)
                CM_AreasJoined(area, 0);
            trace_result_t tr;
            CM_TraceBoxAgainstModel(&tr, p, points[1], mins, maxs, 0, -1, false);
            CM_TraceBoxAgainstModel(&tr, p, p, mins, maxs, 0, -1, true);
            for (int m = 1; m < CM_InlineModelCount(); m++)
            {
                CM_ContentsAtPoint(p, m);
                CM_TraceBoxAgainstModel(&tr, p, points[2], mins, maxs, m, -1, false);
            }
            int leaves[16];
            CM_ListLeavesInBox(mins, points[1], leaves, 16, nullptr);
        }
        // Straight down and slanting through the seeds' curved humps, as a point, a box and a
        // capsule, so the traces reach the patch facets.
        static const vec3_t drops[][2] = {{{-32, -32, 200}, {-32, -32, 8}}, {{100, 70, 200}, {60, 50, 8}}};
        static const vec3_t zero = {0, 0, 0};
        for (const auto &drop : drops)
        {
            trace_result_t tr;
            CM_TraceBoxAgainstModel(&tr, drop[0], drop[1], zero, zero, 0, -1, false);
            CM_TraceBoxAgainstModel(&tr, drop[0], drop[1], mins, maxs, 0, -1, false);
            CM_TraceBoxAgainstModel(&tr, drop[0], drop[1], mins, maxs, 0, -1, true);
        }
        if (CM_AreaCount() >= 2)
        {
            CM_AdjustAreaPortalState(0, 1, true);
            CM_AdjustAreaPortalState(0, 1, false);
        }
    }
    catch (const com_unwind_t &)
    {
        __builtin_trap(); // queries on a map that loaded raise nothing
    }
    return 0;
}
