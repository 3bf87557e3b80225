// "servercache.dat": the global, master-1 and favourite lists kept from one run to the next.
#include "engine/client/cl_browser.h"

#include <cstring>

#include "common/byte_order.h"
#include "engine/core/fs.h"

// Carries three of the four server lists over to the next run by copying their arrays whole,
// behind a 16-byte header. Loading reads the file into this buffer and hands it to the parser,
// which checks the size before it touches an array; saving writes straight from cl_browser. The
// local list and the spare addresses are not stored. The records go out in their memory layout, so
// both directions must keep the same array order.
static uint8_t cl_cacheFile[SERVER_CACHE_BYTES];

// Counts from the file are cut to their list, and a negative one is an empty list.
static int32_t CL_ClampCount(uint32_t stored, int capacity)
{
    // A stored 0xFFFFFFFF turns into -1 and so gives 0, while 5000 for the global list gives 4096.
    int32_t count = (int32_t)stored;
    return count < 0 ? 0 : count > capacity ? capacity : count;
}

// The names of a record from a file end inside their fields.
static void CL_TerminateNames(server_entry_t *list, int capacity)
{
    for (int i = 0; i < capacity; i++)
    {
        list[i].hostName[SERVER_NAME_CHARS - 1] = '\0';
        list[i].mapName[SERVER_NAME_CHARS - 1] = '\0';
        list[i].game[SERVER_NAME_CHARS - 1] = '\0';
    }
}

bool CL_ParseServerCache(const uint8_t *data, int length)
{
    // Zeroed before the checks, so a refused file leaves empty lists.
    cl_browser.numGlobalServers = 0;
    cl_browser.numMplayerServers = 0;
    cl_browser.numFavoriteServers = 0;
    cl_browser.numGlobalServerAddresses = 0;
    // The length test comes first because the size word sits in bytes 12 to 15. A full file has 16
    // + 626688 = 626704 bytes.
    if (length < 16 || LE_Read32(data + 12) != (uint32_t)SERVER_CACHE_ARRAYS || length < SERVER_CACHE_BYTES)
        return false;
    const uint8_t *arrays = data + 16;
    memcpy(cl_browser.globalServers, arrays, sizeof(cl_browser.globalServers));
    arrays += sizeof(cl_browser.globalServers);
    memcpy(cl_browser.mplayerServers, arrays, sizeof(cl_browser.mplayerServers));
    arrays += sizeof(cl_browser.mplayerServers);
    memcpy(cl_browser.favoriteServers, arrays, sizeof(cl_browser.favoriteServers));
    CL_TerminateNames(cl_browser.globalServers, MAX_GLOBAL_SERVERS);
    CL_TerminateNames(cl_browser.mplayerServers, MAX_OTHER_SERVERS);
    CL_TerminateNames(cl_browser.favoriteServers, MAX_OTHER_SERVERS);
    cl_browser.numGlobalServers = CL_ClampCount(LE_Read32(data), MAX_GLOBAL_SERVERS);
    cl_browser.numMplayerServers = CL_ClampCount(LE_Read32(data + 4), MAX_OTHER_SERVERS);
    cl_browser.numFavoriteServers = CL_ClampCount(LE_Read32(data + 8), MAX_OTHER_SERVERS);
    return true;
}

void CL_LoadServerCache()
{
    int handle;
    int length = FS_SV_FOpenFileRead(SERVER_CACHE_FILE, &handle);
    if (!handle)
    {
        // Length 0 takes the parser's refusal path, which empties the counts without reading the
        // buffer.
        CL_ParseServerCache(cl_cacheFile, 0);
        return;
    }
    int read = FS_Read(cl_cacheFile, length < SERVER_CACHE_BYTES ? length : SERVER_CACHE_BYTES, handle);
    FS_CloseHandle(handle);
    CL_ParseServerCache(cl_cacheFile, read);
}

void CL_SaveServerCache()
{
    int handle = FS_SV_FOpenFileWrite(SERVER_CACHE_FILE);
    if (!handle)
        return;
    // a list still waiting for its master is saved as empty
    int32_t counts[3] = {cl_browser.numGlobalServers, cl_browser.numMplayerServers,
                         cl_browser.numFavoriteServers};
    uint8_t header[16];
    for (int i = 0; i < 3; i++)
        LE_Write32(header + 4 * i, (uint32_t)(counts[i] < 0 ? 0 : counts[i]));
    LE_Write32(header + 12, (uint32_t)SERVER_CACHE_ARRAYS);
    FS_Write(header, sizeof(header), handle);
    // Whole arrays are written whatever the counts say, since the parser finds the next array by
    // fixed size.
    FS_Write(cl_browser.globalServers, sizeof(cl_browser.globalServers), handle);
    FS_Write(cl_browser.mplayerServers, sizeof(cl_browser.mplayerServers), handle);
    FS_Write(cl_browser.favoriteServers, sizeof(cl_browser.favoriteServers), handle);
    FS_CloseHandle(handle);
}
