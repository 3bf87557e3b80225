// Vis stage: portal records, clusters, bit vectors, options and the routines of loading, flow and passages.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "compiler/core/kmath.h"

constexpr int MAX_POINTS_ON_WINDING = 64;   // points of a portal or face winding
constexpr int MAX_STACK_POINTS = 24;        // points of a flow (stack) winding
constexpr int MAX_PORTALS_ON_LEAF = 128;    // portal or face references per cluster
constexpr int MAX_PORTAL_SIDES = 32768;     // room of the flow's bit vectors
constexpr int MAX_SEPERATORS = 64;          // separator planes per list of a flow level
constexpr int MAX_PASSAGE_SEPERATORS = 128; // separator planes of one passage
constexpr float VIS_ON_EPSILON = 0.1f;
// A flow reads the vis vectors of the sides at least this many places before it in the flow order and
// the flood vectors of the rest, whatever the thread count: the result depends on the input alone, and
// with up to that many threads the sides it reads have mostly finished (a few more visible bits than
// reading every earlier side, which would keep threads waiting for their neighbours).
constexpr int FLOW_READ_LAG = 64;

enum
{
    STAT_NONE = 0, // not done
    STAT_WORKING = 1,
    STAT_DONE = 2,
};

struct vis_plane_t
{
    vec3_t normal;
    float dist;
};

// A winding with owned points (portal and face windings, and the three slots of a flow level).
struct vis_winding_t
{
    int numpoints;
    vec3_t points[MAX_POINTS_ON_WINDING];
};

struct passage_t
{
    passage_t *next;
    uint8_t *cansee; // portal-vector bytes
};

// One direction of a portal of the file, or a solid face (cluster -1).
struct vis_portal_t
{
    int num; // index in the file + 1
    int hint;
    int removed;
    vis_plane_t plane; // faces into the cluster the portal leads to
    int cluster;       // the cluster this side leads into
    vec3_t origin;
    float radius;
    vis_winding_t *winding;
    std::atomic<int> status; // release on done (waiters woken); readers of vis vectors acquire
    int sortedIndex;         // place in the flow order (sorted_portals)
    uint8_t *portalfront;
    uint8_t *portalflood; // might-see set
    uint8_t *portalvis;
    int nummightsee;
    passage_t *passages;
};

struct vis_cluster_t
{
    int numportals;
    int merged; // merged-into cluster, -1 when not merged
    vis_portal_t *portals[MAX_PORTALS_ON_LEAF];
};

// Options of the mode.
struct vis_options_t
{
    bool fastvis, noPassageVis, passageVisOnly, mergeVis, noSort, saveprt, hint;
    bool tmpin, tmpout;
};

// Loaded portal data (process-wide, like the compiled-map arrays).
extern vis_options_t visOptions;
extern int portalclusters; // clusters of the file
extern int numportals;     // portals of the file; sides are twice this
extern int numfaces;
extern vis_portal_t *portals;    // 2 x numportals sides
extern vis_portal_t *faces;      // numfaces
extern vis_cluster_t *leafs;     // portal lists per cluster
extern vis_cluster_t *faceleafs; // face lists per cluster
extern vis_portal_t **sorted_portals;
extern int portalbytes, portallongs; // portal vector size (multiple of 8 bytes)
extern int leafbytes, leaflongs;     // cluster row size
extern int visBytesNeeded;           // 8 + clusters x row bytes
extern float farPlaneDist;           // 0: no far plane
extern long long totalvis;

// Vis stage mode: options, map and portal file in, visibility lump out; result 0.
int Vis(int argc, char **argv);

// Reads the portal file; any fault is fatal and names the file.
void LoadPortals(const char *path);
// Parses portal file text into the loaded tables (replacing them). mapClusters >= 0 refuses a file
// with fewer clusters than the map's leaves use. On a fault returns false with the message in error.
bool ParsePortalText(const char *text, size_t length, int mapClusters, char *error, size_t errorSize);
// Releases every loaded table.
void FreePortals();

void MergeClusters();
void MergeClusterPortals();
int ReportActivePortals();

// Flow, the cluster rows, and the lump.
void ComputeVisibility();
void ComputePortalSphere(vis_portal_t *p);
// Zeroed winding; more than 64 points is fatal "NewWinding: %i points".
vis_winding_t *NewWinding(int points);

// Portal flow.
void BasePortalVis(int portalnum);
void SortPortalsByMightSee();
// Marks the side's flow done and wakes the flows waiting for its vis vector.
void MarkSideDone(vis_portal_t *p);
void UseFloodAsVis();
void RunFullPortalFlow();

// Flow level windings, exposed for the passage flow and tests.
struct flow_level_t;
vis_winding_t *AllocStackWinding(flow_level_t *level);
void FreeStackWinding(vis_winding_t *w, flow_level_t *level);
vis_winding_t *ChopStackWinding(vis_winding_t *in, flow_level_t *level, const vis_plane_t *split);
// A flow level with free windings, for tests of the winding routines; release with FreeFlowLevel.
flow_level_t *NewFlowLevel();
void FreeFlowLevel(flow_level_t *level);
// Separator search shared by the flow and passage creation: the first separating plane of source
// edge i against the pass points, or false.
bool FindSeparatorPlane(const vis_winding_t *source, int i, const vis_winding_t *pass, int j, bool flipclip,
                        vis_plane_t *plane);

// Passages.
void RunPassageFlow();
void RunPassagePortalFlow();
vis_winding_t *ChopWindingIntoBuffer(vis_winding_t *in, vis_winding_t *out, const vis_plane_t *split);

// Bit helpers: bit n is bit (n & 7) of byte n >> 3.
inline bool TestBit(const uint8_t *v, int n)
{
    return (v[n >> 3] & (1 << (n & 7))) != 0;
}
inline void SetBit(uint8_t *v, int n)
{
    v[n >> 3] |= static_cast<uint8_t>(1 << (n & 7));
}
