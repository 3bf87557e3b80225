// Clusters and portals: areas grouped into clusters that touch only through portal areas.
#pragma once

constexpr int AAS_MAX_PORTALS = 65536;
constexpr int AAS_MAX_PORTALINDEXSIZE = 65536;
constexpr int AAS_MAX_CLUSTERS = 65536;
constexpr int AAS_MAX_PORTALAREAS = 1024;

// 1 when the world has its clusters (computed or kept), 0 when clustering failed.
int AAS_BuildClusters();
int AAS_FloodClusterAreas(int areanum, int cluster);
int AAS_AttachPortal(int areanum, int cluster);
int AAS_FloodThroughReachabilities(int cluster);
void AAS_NumberClusterAreas(int cluster);
int AAS_ProbePortalArea(int areanum);
void AAS_CreatePortalRecords();
int AAS_BuildClusterSet();
int AAS_CheckPortals();
