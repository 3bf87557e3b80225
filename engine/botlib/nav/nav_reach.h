// Reachability computation: the link heap, the frame schedule, storage, queries and geometry.
#pragma once
#include "engine/botlib/nav/nav_data.h"

constexpr int AAS_MAX_REACHLINKS = 65536;
constexpr int AAS_REACH_AREAS_PER_STEP = 2000;
constexpr int AAS_REACH_MSEC_PER_STEP = 1000;

// A new reachability while the computation runs: the record and the next link of its area.
struct aas_reach_link_t
{
    aas_reach_t r;
    aas_reach_link_t *next;
};

void AAS_SetupReachability();
// Frees the heap and list heads of a computation still running (map change, shutdown).
void AAS_FreeReachabilityWork();
// 1 while work remains (the storing steps included), 0 when finished or nothing is loaded.
int AAS_StepReachability(float time);
// A zeroed link, or null when the heap is empty.
aas_reach_link_t *AAS_TakeReachLink();
void AAS_ReturnReachLink(aas_reach_link_t *link);
// Takes a link, fills it and puts it at the head of the area's list; 0 when the heap is empty.
int AAS_AddReachLink(int area, const aas_reach_t *reach);
int AAS_ReachLinkExists(int fromarea, int toarea);

int AAS_AreaReachability(int areanum);
void AAS_CopyReachability(int num, aas_reach_t *reach);
int AAS_NextAreaReachability(int areanum, int reachnum);
int AAS_NextModelReachability(int num, int modelnum);
int AAS_BestReachableArea(vec3_t origin, const vec3_t mins, const vec3_t maxs, vec3_t goalorigin);

int AAS_AreaCrouchOnly(int areanum);
int AAS_AreaLiquid(int areanum);
int AAS_AreaStandable(int areanum);
int AAS_AreaHasLadder(int areanum);
int AAS_AreaIsJumpPad(int areanum);
int AAS_AreaIsTeleporter(int areanum);
int AAS_AreaIsClusterPortal(int areanum);
int AAS_AreaIsDoNotEnter(int areanum);

float AAS_FaceSurface(int facenum);
float AAS_AreaVolume(int areanum);
void AAS_FaceMidpoint(int facenum, vec3_t mid);
float AAS_FallDelta(float height);
float AAS_JumpApex(float upvel);
float AAS_JumpReach(float upvel);
int AAS_HarmlessFallHeight();
// The nearest points of edge p1-p2 (on plane A) and edge q1-q2 (on plane B), measured in the
// horizontal projection: the ranges of equally near points on each edge come back in rangeP
// and rangeQ (callers use their middles); returns the best distance (start it large).
float AAS_ClosestEdgePair(const vec3_t p1, const vec3_t p2, const aas_split_plane_t *planeA, const vec3_t q1,
                          const vec3_t q2, const aas_split_plane_t *planeB, vec3_t rangeP[2],
                          vec3_t rangeQ[2], float bestdist);
// A computed travel time as the record holds it: truncated, kept within 0..65535.
uint16_t AAS_ReachTime(float time);

// Table accessors the travel kinds share: an area's face-list entry, a face's edge-list entry
// (both signed), and one vertex of a (signed) edge.
int AAS_AreaFaceEntry(int areanum, int i);
int AAS_FaceEdgeEntry(const aas_face_rec_t *face, int i);
const float *AAS_EdgeVertex(int edgenum, int which);
// A reachability record with the given fields and the time as AAS_ReachTime keeps it.
aas_reach_t AAS_MakeReach(int toarea, int facenum, int edgenum, const vec3_t start, const vec3_t end,
                          int kind, float time);

// The travel kinds, tried by the schedule (walking and swimming; the rest in their own files).
int AAS_TrySwimReach(int area1, int area2);
int AAS_TryFloorWalkReach(int area1, int area2);
int AAS_TryStepReach(int area1, int area2);
int AAS_TryLadderReach(int area1, int area2);
int AAS_TryJumpReach(int area1, int area2);
int AAS_TryGrappleReach(int area1, int area2);
int AAS_TryWeaponJumpReach(int area1, int area2);
void AAS_FindLedgeDrops(int areanum);
// Map entities behind the entity-driven kinds: the team marks of "bot_notteam", an exact
// class name match, and the model number of a "*N" model key (0 when the key is missing).
int AAS_TeamMarksOf(int ent);
int AAS_EntityClassIs(int ent, const char *classname);
int AAS_EntityModelIndex(int ent, int *modelnum);
// The model number of a mover that needs one; 0 after "<class> without model" or "<class> with
// invalid model number".
int AAS_EntityModelChecked(int ent, const char *classname, int *modelnum);
// The first entity whose "targetname" is the name; 0 when none.
int AAS_FindTargetEntity(const char *name);
// A jump pad's launch point, absolute box and velocity toward its target; 0 (with a message)
// when it has no target or the target is not above it.
int AAS_JumpPadLaunch(int ent, vec3_t start, vec3_t absmins, vec3_t absmaxs, vec3_t velocity);
void AAS_AddJumpPadReach();
void AAS_AddTeleporterReach();
void AAS_AddElevatorReach();
void AAS_AddFuncBobReach();
void AAS_MarkWeaponJumpAreas();
// The jump-pad area whose pad throws a bot into the box origin + mins .. origin + maxs; 0 when none.
int AAS_BestJumpPadArea(const vec3_t origin, const vec3_t mins, const vec3_t maxs);
