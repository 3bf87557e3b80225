// Vis stage entry: options, paths, the flow choice, cluster rows into the visibility lump, and the rewrite.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "compiler/core/bsp_file.h"
#include "compiler/core/common_lib.h"
#include "compiler/core/entities.h"
#include "compiler/core/output.h"
#include "compiler/core/threads.h"
#include "compiler/light/vis/vis.h"

// Runs the vis stage from command line to rewritten map. Vis reads the options, loads the map and
// then its portal file, merges clusters if asked, and calls ComputeVisibility. That runs the base
// pass and one of four flow methods over the portal sides, then folds their bit rows into one row
// per cluster inside the visibility lump. The steps share their data through globals such as
// visOptions, portals, leafs and bspVisBytes, so their order matters. This total sums the visible
// clusters over all rows for the closing report.
long long totalvis;

// Marks the cluster behind every set portal side, then extends the row to merged clusters and
// returns the number of bits set in it. Bits already in clusterrow are kept and counted.
static int ClusterBitsFromPortalBits(const uint8_t *portalbits, uint8_t *clusterrow)
{
    for (int i = 0; i < numportals * 2; i++)
        if (TestBit(portalbits, i))
            SetBit(clusterrow, portals[i].cluster);
    // a merged cluster shares the row of the cluster it went into
    for (int i = 0; i < portalclusters; i++)
    {
        int j = i;
        // Follows the merge chain to its end: with 7 merged into 3 and 3 into 1, cluster 7 takes
        // the bit of 1. The step limit ends the walk even if the links form a loop.
        for (int steps = 0; leafs[j].merged >= 0 && steps <= portalclusters; steps++)
            j = leafs[j].merged;
        if (TestBit(clusterrow, j))
            SetBit(clusterrow, i);
    }
    int numvis = 0;
    for (int i = 0; i < portalclusters; i++)
        if (TestBit(clusterrow, i))
            numvis++;
    return numvis;
}

// Writes the row of one cluster from the portals of the cluster it was finally merged into, so
// merged clusters end up with equal rows.
static void MergeClusterVis(int clusternum)
{
    int m = clusternum;
    for (int steps = 0; leafs[m].merged >= 0 && steps <= portalclusters; steps++)
        m = leafs[m].merged;
    const vis_cluster_t *leaf = &leafs[m];

    // At least 8 bytes, so that an empty portal row still gives a valid allocation.
    uint8_t *portalvector = static_cast<uint8_t *>(calloc(portalbytes > 0 ? portalbytes : 8, 1));
    for (int i = 0; i < leaf->numportals; i++)
    {
        const vis_portal_t *p = leaf->portals[i];
        // Removed sides are passed over before the status test, so they need not have been
        // finished.
        if (p->removed)
            continue;
        if (p->status.load(std::memory_order_acquire) != STAT_DONE)
            FatalError("portal not done");
        for (int j = 0; j < portalbytes; j++)
            portalvector[j] |= p->portalvis[j];
        // The side's own bit is its index in portals. Setting it makes the cluster directly behind
        // the portal visible too.
        SetBit(portalvector, static_cast<int>(p - portals));
    }

    // rows follow the lump's 8-byte header, one per cluster
    uint8_t *row = bspVisBytes + 8 + static_cast<size_t>(clusternum) * leafbytes;
    memset(row, 0, leafbytes);
    // Setting the bit of the final cluster is enough: the merge pass in ClusterBitsFromPortalBits
    // spreads it to clusternum and to the others merged there.
    SetBit(row, m);
    int numvis = ClusterBitsFromPortalBits(portalvector, row);
    free(portalvector);
    // the row already holds the cluster's own bit: counting it once more would overstate the total
    totalvis += numvis;
    LevelPrintf(PRINT_VERBOSE, "cluster %4i : %4i visible\n", clusternum, numvis);
}

// The first key with a non-empty value decides, even if its number is not positive:
// "_farplanedist" of 0 gives 0 although "fogclip" may hold 4096. A result of 0 means no far plane.
static float FarPlaneFromWorld()
{
    const map_entity_t *world = numEntities > 0 ? &entities[0] : nullptr;
    const char *value = EntityKeyValue(world, "_farplanedist");
    if (!value[0])
        value = EntityKeyValue(world, "fogclip");
    if (!value[0])
        value = EntityKeyValue(world, "distancecull");
    if (!value[0])
        return 0;
    double d = ParseNumber(value);
    return d > 0 ? static_cast<float>(d) : 0;
}

void ComputeVisibility()
{
    farPlaneDist = FarPlaneFromWorld();
    if (farPlaneDist > 0)
        InfoPrintf("farplane distance = %.1f\n", farPlaneDist);

    InfoPrintf("\n--- BasePortalVis (%d) ---\n", numportals * 2);
    RunThreadsPerItem(numportals * 2, true, BasePortalVis);
    SortPortalsByMightSee();

    // When several of these options are given, the first test that matches wins: -fast, then
    // -nopassage, then -passageOnly.
    if (visOptions.fastvis)
        UseFloodAsVis();
    else if (visOptions.noPassageVis)
        RunFullPortalFlow();
    else if (visOptions.passageVisOnly)
        RunPassageFlow();
    else
        RunPassagePortalFlow();

    InfoPrintf("creating leaf vis...\n");
    // The lump holds exactly the rows of the file's clusters, which cover every leaf of the map.
    int32_t header[2] = {portalclusters, leafbytes};
    memcpy(bspVisBytes, header, sizeof(header));
    numBSPVisBytes = visBytesNeeded;
    totalvis = 0;
    for (int i = 0; i < portalclusters; i++)
        MergeClusterVis(i);
    InfoPrintf("Total visible clusters: %i\n", static_cast<int>(totalvis));
    InfoPrintf("Average clusters visible: %i\n",
               portalclusters ? static_cast<int>(totalvis / portalclusters) : 0);
}

// Ties each option to its flag through a member pointer, so ParseVisOptions needs no code per
// option. A null message sets the flag silently.
static const struct
{
    const char *option;
    const char *message;
    bool vis_options_t::*flag;
} visOptionTable[] = {
    {"-fast", "fastvis = true\n", &vis_options_t::fastvis},
    {"-merge", "merge = true\n", &vis_options_t::mergeVis},
    {"-nopassage", "nopassage = true\n", &vis_options_t::noPassageVis},
    {"-passageOnly", "passageOnly = true\n", &vis_options_t::passageVisOnly},
    {"-nosort", "nosort = true\n", &vis_options_t::noSort},
    {"-saveprt", "saveprt = true\n", &vis_options_t::saveprt},
    {"-tmpin", nullptr, &vis_options_t::tmpin},
    {"-tmpout", nullptr, &vis_options_t::tmpout},
    {"-hint", "hint = true\n", &vis_options_t::hint},
};

static void ParseVisOptions(int argc, char **argv)
{
    // Starts from defaults, so flags of an earlier run do not carry over.
    visOptions = vis_options_t();
    // Leaves out the program name at the front and the map path at the end.
    for (int i = 1; i < argc - 1; i++)
    {
        // A null slot can't go to strcmp, so it is passed over.
        if (!argv[i])
            continue;
        bool known = false;
        for (const auto &row : visOptionTable)
            if (!strcmp(argv[i], row.option))
            {
                if (row.message)
                    InfoPrintf("%s", row.message);
                visOptions.*row.flag = true;
                known = true;
                break;
            }
        if (!known)
            LevelPrintf(PRINT_WARNING, "WARNING: Unknown option \"%s\"\n", argv[i]);
    }
    // Done after the loop, so -hint turns merging on wherever it stands among the options.
    if (visOptions.hint)
        visOptions.mergeVis = true;
}

// Returns 0 when done; the failures tested here end the program through FatalError.
int Vis(int argc, char **argv)
{
    InfoPrintf("--- Vis ---\n");
    if (argc < 2)
        FatalError("usage: vis [-threads #] [-level 0-4] [-fast] [-v] bspfile");
    ParseVisOptions(argc, argv);

    const char *prefix = visOptions.tmpin ? "/tmp" : "";
    char source[MAX_OS_PATH];
    snprintf(source, sizeof(source), "%s", MakeAbsolutePath(argv[argc - 1]));
    // Both paths are built from the bare name, so "/maps/a.bsp" gives "/maps/a.bsp" and
    // "/maps/a.prt", each behind "/tmp" with -tmpin.
    RemoveExtension(source);
    // The 16 extra bytes hold the four characters of "/tmp" and the four of the extension.
    char bspPath[MAX_OS_PATH + 16], portalPath[MAX_OS_PATH + 16];
    snprintf(bspPath, sizeof(bspPath), "%s%s.bsp", prefix, source);
    snprintf(portalPath, sizeof(portalPath), "%s%s.prt", prefix, source);

    InfoPrintf("Loading %s\n", bspPath);
    LoadBSPFile(bspPath);
    InfoPrintf("Loading %s\n", portalPath);
    LoadPortals(portalPath);

    // Leaves before anything is written, so the map and the portal file stay as they were.
    if (numportals == 0)
    {
        InfoPrintf("No portals means no vis, exiting.\n");
        FreePortals();
        return 0;
    }
    // ComputeVisibility reads the far plane from the world entity, so the entities must be parsed
    // first.
    ParseEntityText();
    if (visOptions.mergeVis)
    {
        MergeClusters();
        MergeClusterPortals();
    }
    ReportActivePortals();
    InfoPrintf("visdatasize:%i\n", visBytesNeeded);

    ComputeVisibility();

    InfoPrintf("Writing %s\n", bspPath);
    WriteBSPFile(bspPath);
    // Only a written map may lose its portal file: a failed write leaves both for another try.
    if (!visOptions.saveprt)
        unlink(portalPath);
    FreePortals();
    return 0;
}
