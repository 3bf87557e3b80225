// Records of the recursive portal flow, shared by the full flow and the passage flows.
#pragma once
#include <vector>

#include "compiler/light/vis/vis.h"

// One recursion depth. Levels live on the heap, one chain per work item, so the flow's depth is
// not bound by the thread's stack.
struct flow_level_t
{
    int cluster;
    int depth;
    vis_portal_t *portal; // the portal being passed
    vis_winding_t *source;
    vis_winding_t *pass;
    vis_winding_t windings[3];
    bool freewindings[3];
    vis_plane_t portalplane;
    uint64_t *mightsee;       // this level's buffer, or the base's flood vector at the head
    uint64_t *mightseeBuffer; // portal-vector words
    int numseparators[2];
    vis_plane_t seperators[2][MAX_SEPERATORS];
};

struct flow_thread_t
{
    vis_portal_t *base;
    int c_chains;
    flow_level_t head;
    std::vector<flow_level_t *> levels; // levels[d - 1] serves depth d
};

// Head level from the base portal; clear the levels with EndFlowThread.
void BeginFlowThread(flow_thread_t *thread, vis_portal_t *base);
void EndFlowThread(flow_thread_t *thread);
// The level record for the depth below previous (both separator counts 0).
flow_level_t *NextFlowLevel(flow_thread_t *thread, const flow_level_t *previous);
// The winding flow through a cluster; with passages (the entering portal's list, in the order of the
// cluster's portals) the might-see is also cut by each passage's cansee vector.
void WindingFlow_r(int cluster, passage_t *passages, bool usePassages, flow_thread_t *thread,
                   flow_level_t *previous);
// Vector of side p as the flow of base reads it: the vis vector of a side FLOW_READ_LAG or more places
// before the base in the flow order (waiting until that side is done), else the flood vector. Every flow
// thus reads the same vectors on any number of threads as on one.
const uint64_t *SideTestVector(const vis_portal_t *p, const vis_portal_t *base);
