// Area sampling: point lookups, box traces, area walks, entity links and the routing index.
#pragma once
#include "engine/botlib/nav/nav_data.h"

void AAS_PresenceTypeBoundingBox(int presencetype, vec3_t mins, vec3_t maxs);
int AAS_PointAreaNum(vec3_t point);
int AAS_RoutingIndexOfPoint(vec3_t point);
int AAS_AreaPresenceType(int areanum);
int AAS_PresenceAtPoint(const vec3_t point);
aas_box_trace_t AAS_TraceBoundingBox(const vec3_t start, const vec3_t end, int presencetype, int passent);
int AAS_TraceAreas(vec3_t start, vec3_t end, int *areas, vec3_t *points, int maxareas);
aas_link_t *AAS_LinkPresenceBox(const vec3_t absmins, const vec3_t absmaxs, int entnum, int presencetype);
aas_link_t *AAS_UnlinkEntityAreas(aas_link_t *areas);
int AAS_AreasTouchingBox(vec3_t mins, vec3_t maxs, int *areas, int maxareas);
// Fills an aas_area_summary_t.
int AAS_AreaInfo(int areanum, void *info);
int AAS_PointWithinFace(int facenum, const vec3_t point, float epsilon);
void AAS_ProjectPointOnLine(const vec3_t point, const vec3_t linep1, const vec3_t linep2, vec3_t proj);
void AAS_SetupLinkHeap();
void AAS_ReleaseLinkHeap();
void AAS_SetupAreaEntityLists();
void AAS_FreeAreaEntityLists();
// Free links left in the heap (statistics).
int AAS_FreeLinkCount();
