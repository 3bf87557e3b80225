// Fuzz harness: read a server cache file into the browser's lists.
#include <cstdint>
#include <cstring>

#include "engine/client/cl_browser.h"
#include "fuzz/engine/fuzz_core.h"
#include "fuzz/fuzz_accept.h"

static void Fuzz_CheckList(const server_entry_t *list, int count, int capacity)
{
    if (count < 0 || count > capacity)
        __builtin_trap(); // counts stay inside their lists
    for (int i = 0; i < capacity; i++)
    {
        if (strnlen(list[i].hostName, SERVER_NAME_CHARS) == SERVER_NAME_CHARS ||
            strnlen(list[i].mapName, SERVER_NAME_CHARS) == SERVER_NAME_CHARS ||
            strnlen(list[i].game, SERVER_NAME_CHARS) == SERVER_NAME_CHARS)
            __builtin_trap(); // every name ends inside its field
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool ready = (Fuzz_BringUpCore(), true);
    (void)ready;
    if (size > (size_t)SERVER_CACHE_BYTES)
        return 0; // the loader reads no more than a whole cache
    Fuzz_Accepted(CL_ParseServerCache(data, (int)size));
    Fuzz_CheckList(cl_browser.globalServers, cl_browser.numGlobalServers, MAX_GLOBAL_SERVERS);
    Fuzz_CheckList(cl_browser.mplayerServers, cl_browser.numMplayerServers, MAX_OTHER_SERVERS);
    Fuzz_CheckList(cl_browser.favoriteServers, cl_browser.numFavoriteServers, MAX_OTHER_SERVERS);
    return 0;
}
