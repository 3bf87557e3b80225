// Clusters and portals: areas grouped into clusters that touch only through portal areas.
#pragma once

constexpr int AAS_MAX_PORTALS = 65536;
constexpr int AAS_MAX_PORTALINDEXSIZE = 65536;
constexpr int AAS_MAX_CLUSTERS = 65536;
constexpr int AAS_MAX_PORTALAREAS = 1024;

// 1 when the world has its clusters (computed or kept), 0 when clustering failed.
int AAS_BuildClusters();
