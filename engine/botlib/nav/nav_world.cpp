// Navigation world life cycle: set-up, map load, the staged completion each frame, shutdown.
#include "engine/botlib/nav/nav_world.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "engine/botlib/bl_libvar.h"
#include "engine/botlib/bl_memory.h"
#include "engine/botlib/botlib_local.h"
#include "engine/botlib/nav/nav_data.h"
#include "engine/botlib/nav/nav_cluster.h"
#include "engine/botlib/nav/nav_entity.h"
#include "engine/botlib/nav/nav_map_entities.h"
#include "engine/botlib/nav/nav_move_settings.h"
#include "engine/botlib/nav/nav_optimize.h"
#include "engine/botlib/nav/nav_route.h"
#include "engine/botlib/nav/nav_reach.h"
#include "engine/botlib/nav/nav_sample.h"
#include "engine/shared/k_string.h"

// Drives the global aasworld through its stages: set-up reads the limits and allocates the entity
// table, a map load reads the navigation file and prepares links and reachability, and the frame
// function then finishes reachability, clusters and routing. The loaded, initialized and
// clusteringfailed flags decide whether a frame still has completion work. Set-up must run before
// frames that touch entities, and shutdown frees the parts before it zeroes the shared state.
static lib_variable_t *saveroutingcache;

void AAS_FatalMessage(const char *format, ...)
{
    char text[1024];
    va_list ap;
    va_start(ap, format);
    vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    BotPrint(PRT_FATAL, "%s", text);
}

int AAS_WorldIsInitialized()
{
    return aasworld.initialized;
}

int AAS_WorldIsLoaded()
{
    return aasworld.loaded;
}

float AAS_WorldTime()
{
    return aasworld.time;
}

int AAS_SetupWorld()
{
    aasworld.maxclients = (int)LibVarObtainNumber("maxclients", "128");
    aasworld.maxentities = (int)LibVarObtainNumber("maxentities", "1024");
    saveroutingcache = LibVarObtain("saveroutingcache", "0");
    // Set-up may run again with another maxentities, so the old table is released before one of
    // the new size takes its place.
    if (aasworld.entities)
        BotMemFree(aasworld.entities);
    aasworld.entities = (aas_entity_t *)BotMemAllocCleared(aasworld.maxentities * (int)sizeof(aas_entity_t));
    AAS_MarkEntitiesStale();
    aasworld.numframes = 0;
    return 0;
}

int AAS_LoadNavMap(const char *mapname)
{
    if (!mapname)
        return 0;
    // Clearing both flags lets the frame steps complete this map even when clustering failed on
    // the previous one.
    aasworld.initialized = 0;
    aasworld.clusteringfailed = 0;
    AAS_FreeRouting();
    K_strncpyz(aasworld.mapname, mapname, sizeof aasworld.mapname);
    AAS_ClearEntityLinks();
    AAS_LoadMapEntities();
    char filename[64];
    Com_sprintf(filename, sizeof filename, "maps/%s.aas", mapname);
    int code = AAS_ReadNavFile(filename);
    if (code)
    {
        // With loaded at 0, AAS_ContinueNavInit returns at once, so a failed read leaves no
        // half-built map to complete.
        aasworld.loaded = 0;
        return code;
    }
    BotPrint(PRT_MESSAGE, "loaded %s\n", filename);
    K_strncpyz(aasworld.filename, filename, sizeof aasworld.filename);
    AAS_LoadMovementSettings();
    AAS_SetupLinkHeap();
    AAS_SetupAreaEntityLists();
    AAS_SetupReachability();
    AAS_SetupAlternativeRoutes();
    return 0;
}

static void AAS_ContinueNavInit()
{
    if (!aasworld.loaded || aasworld.initialized || aasworld.clusteringfailed)
        return;
    // A nonzero result ends this frame's work, and the same step is called again next frame until
    // it gives 0.
    if (AAS_StepReachability(aasworld.time))
        return;
    if (!AAS_BuildClusters())
    {
        // Since initialized stays 0 here, this flag is what stops the cluster build from being
        // tried again each frame.
        aasworld.clusteringfailed = 1;
        return;
    }
    if (aasworld.savefile || LibVarNumberOf("forcewrite"))
    {
        // Optimizing comes before the write so that the stored file holds the optimized data.
        if (LibVarObtainNumber("aasoptimize", "0"))
            AAS_OptimizeNavData();
        if (AAS_StoreNavFile(aasworld.filename))
            BotPrint(PRT_MESSAGE, "%s written succesfully\n", aasworld.filename);
        else
            BotPrint(PRT_ERROR, "couldn't write %s\n", aasworld.filename);
    }
    AAS_SetupRouting();
    aasworld.initialized = 1;
    BotPrint(PRT_MESSAGE, "AAS initialized.\n");
}

int AAS_RunNavFrame(float time)
{
    aasworld.time = time;
    // Unlinking has to come before marking: it acts on the marks left from the previous frame,
    // while the new marks are for the next one.
    AAS_UnlinkStaleEntities();
    AAS_MarkEntitiesStale();
    AAS_ContinueNavInit();
    AAS_ResetRoutingUpdates();
    if (botlibglobals.developer)
    {
        if (LibVarNumberOf("showcacheupdates"))
        {
            AAS_PrintRoutingCacheCounters();
            LibVarAssign("showcacheupdates", "0");
        }
        if (LibVarNumberOf("showmemoryusage"))
            LibVarAssign("showmemoryusage", "0");
        if (LibVarNumberOf("memorydump"))
            LibVarAssign("memorydump", "0");
    }
    // The pointer is null before set-up and after shutdown. Setting the variable back to 0 makes
    // each request write the cache once.
    if (saveroutingcache && saveroutingcache->value)
    {
        AAS_WriteRouteCache();
        LibVarAssign("saveroutingcache", "0");
    }
    aasworld.numframes++;
    return 0;
}

void AAS_ShutdownWorld()
{
    AAS_FreeAlternativeRoutes();
    AAS_FreeMapEntities();
    AAS_FreeRouting();
    AAS_FreeReachabilityWork();
    AAS_ReleaseLinkHeap();
    AAS_FreeAreaEntityLists();
    AAS_FreeNavData();
    if (aasworld.entities)
        BotMemFree(aasworld.entities);
    // This must follow the frees, because it wipes the pointers they need. It also resets the
    // loaded and initialized flags.
    memset(&aasworld, 0, sizeof aasworld);
    saveroutingcache = nullptr;
    BotPrint(PRT_MESSAGE, "AAS shutdown.\n");
}
