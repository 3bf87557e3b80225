// Writes navigation files from axis-aligned box areas in origin space: planes, a tree of
// axial splits, faces shared by touching boxes, and any lump order, version and checksum.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct nav_box_area_t
{
    float mins[3], maxs[3];
    int contents = 0;
    int areaflags = 1;    // grounded
    int presencetype = 6; // standing and crouching boxes fit
    int cluster = 0;
    int clusterareanum = 0;
};

struct nav_reach_t
{
    int from, to; // area numbers
    int traveltype = 2;
    int facenum = 0, edgenum = 0;
    float start[3] = {0, 0, 0}, end[3] = {0, 0, 0};
    int traveltime = 1;
};

struct nav_portal_t
{
    int areanum, frontcluster, backcluster;
    int clusterareanum[2];
};

struct nav_cluster_t
{
    int numareas, numreachabilityareas, numportals, firstportal;
};

struct nav_builder_t
{
    std::vector<nav_box_area_t> areas; // area n is areas[n - 1]
    std::vector<nav_reach_t> reaches;
    std::vector<nav_portal_t> portals;   // portal n is portals[n - 1]
    std::vector<nav_cluster_t> clusters; // cluster n is clusters[n - 1]
    std::vector<int> portalindex;
    int version = 5;
    int32_t checksum = 0;
    std::vector<int> lumpOrder; // order of the lump data in the file; empty: table order
};

// The built file, with where each lump's offset and length field stands in it.
struct nav_file_t
{
    std::string bytes;
    int lumpOffset[14], lumpLength[14]; // values as written
    int tableFieldAt[14];               // byte position of the lump's offset field (length at + 4)
    int numnodes, numplanes, numfaces;
};

nav_file_t NavBuild(const nav_builder_t &builder);
// Rewrites one 32-bit little-endian word of the file's header or data; header fields of a
// version-5 file are scrambled with it.
void NavPatchHeaderWord(nav_file_t *file, int position, int32_t value, int version);
void NavPatchWord(nav_file_t *file, int position, int32_t value);
// One box area.
nav_box_area_t NavBox(float x0, float y0, float z0, float x1, float y1, float z1);
// A grid of nx × ny × nz touching box areas of the given size (the benchmark worlds).
nav_builder_t NavGrid(int nx, int ny, int nz, float size);
// Puts every area into one cluster in area order; the first `reachAreas` count as routing areas.
void NavSingleCluster(nav_builder_t *b, int reachAreas);
// A reachability of the given kind and time that leaves and arrives at one point (x, y, 0).
nav_reach_t NavLink(int from, int to, float x, float y, int time, int kind = 2);
// Areas 1..n in a row along x, 128 units each, linked both ways at their shared edges (y 64),
// all in one cluster: crossing an area from edge to edge costs 128 × 0.33 = 42.
nav_builder_t NavChain(int n, int time = 1);
// Area 1 in cluster 1, area 3 in cluster 2 and area 2 the portal between them, in a row as in
// NavChain; through the portal the links run at y 64 one way and at y 8 / y 120 the other.
nav_builder_t NavTwoClusters();
// Map source of a room whose air is the areas' bounding box grown by the standing box, walled
// by 16-unit brushes of the given shader, with the entity blocks after the world's.
std::string NavEnclosingMapSource(const nav_builder_t &builder, const std::string &shader,
                                  const std::string &entities);
