// T-junction fixing: shared edge lines of an entity's faces and patch borders, and face rings rebuilt through
// their points.
#pragma once
#include "common/bsp_format.h"
#include "compiler/core/kmath.h"
#include "compiler/core/winding.h"

struct map_entity_t;
struct map_draw_surf_t;

constexpr int MAX_EDGE_LINES = 0x10000;     // edge lines of one entity pass
constexpr int MAX_ORIGINAL_EDGES = 0x10000; // deferred non-axial edges of one pass
constexpr int MAX_TJUNCTION_RING = 256;     // vertices of a rebuilt face ring
constexpr int MAX_TJUNCTION_FACE_POINTS =
    MAX_POINTS_ON_WINDING - 1;                 // longest ring kept: later passes make windings of faces
constexpr float LINE_POSITION_EPSILON = 0.25f; // points closer on a line are one; plane slack of a line
constexpr float POINT_ON_LINE_EPSILON = 0.1f;  // degenerate edges, walk limits, colinearity, welding

// A point recorded on an edge line, in a sorted doubly linked chain.
struct edge_point_t
{
    float intercept; // (position - origin) . direction
    vec3_t xyz;
    edge_point_t *prev, *next;
};

// A line shared by collinear edges, as the meeting of two planes.
struct edge_line_t
{
    vec3_t normal1;
    float dist1;
    vec3_t normal2;
    float dist2;
    vec3_t origin;
    vec3_t dir;
    edge_point_t chain; // sentinel: chain.next is the lowest intercept, chain.prev the highest
};

// A non-axial edge collected for the second phase.
struct original_edge_t
{
    float length;
    bsp_draw_vert_t *dv[2];
};

// Counters: the first three are per call, the rest add up over all calls.
struct tjunction_counts_t
{
    int axialEdgeLines, nonAxialEdgeLines, degenerateEdges;
    int addedVerts, totalVerts, natural, rotate, cant, broken;
};
extern tjunction_counts_t tjunctionCounts;

// Sets every counter to 0.
void ResetTJunctionCounts();
// Frees every edge point and empties the edge lines and deferred edges.
void ClearEdgeLines();
int NumEdgeLines();
const edge_line_t *EdgeLine(int index);
int NumOriginalEdges();

// Collects the entity's edges into lines and rebuilds its face rings through them; welds or removes
// faces left with too short edges; prints the counters.
void FixTJunctions(map_entity_t *entity);
// Edge line index of the edge, or -1 for a degenerate edge or one deferred (non-axial, not creating).
// A full line table or deferred edge table is fatal.
int AddEdgeLine(bsp_draw_vert_t *p, bsp_draw_vert_t *q, bool createNonAxial);
// The straight parts of the control grid's border.
void AddPatchSurfaceEdges(map_draw_surf_t *surface);
// Welds edges shorter than 0.1; false when the face must be removed (welded or under 3 vertices).
bool RepairDegenerateEdges(map_draw_surf_t *surface);
