// Intermediate goals: areas roughly on the way from a start to a goal but off the direct
// route, grouped with their neighbours, one representative per group.
#include <cstring>

#include "engine/botlib/bl_log.h"
#include "engine/botlib/bl_memory.h"
#include "engine/botlib/nav/nav_data.h"
#include "engine/botlib/nav/nav_route.h"
#include "engine/botlib/nav/nav_route_local.h"

struct aas_midrange_area_t
{
    int marked;
    uint16_t starttime;
    uint16_t goaltime;
};

static aas_midrange_area_t *midrangeareas;
static int *clusterareas; // the group being collected

void AAS_SetupAlternativeRoutes()
{
    AAS_FreeAlternativeRoutes();
    midrangeareas =
        (aas_midrange_area_t *)BotMemAllocCleared(aasworld.numareas * (int)sizeof(aas_midrange_area_t));
    clusterareas = (int *)BotMemAllocCleared(aasworld.numareas * (int)sizeof(int));
}

void AAS_FreeAlternativeRoutes()
{
    BotMemFree(midrangeareas);
    BotMemFree(clusterareas);
    midrangeareas = nullptr;
    clusterareas = nullptr;
}

struct aas_group_frame_t
{
    int area;
    int face; // next face of the area to look through
};

// Collects the group of a marked area: the area joins the work list and is unmarked, then each
// marked area behind one of its faces joins the same way, depth first (on a stack of its own:
// a group can be as large as the map). The group's size.
static int AAS_CollectMidrangeGroup(int areanum)
{
    aas_group_frame_t *stack =
        (aas_group_frame_t *)BotMemAlloc(aasworld.numareas * (int)sizeof(aas_group_frame_t));
    int count = 0, top = 0;
    clusterareas[count++] = areanum;
    midrangeareas[areanum].marked = 0;
    if (!stack)
        return count;
    stack[top++] = {areanum, 0};
    while (top)
    {
        aas_group_frame_t *f = &stack[top - 1];
        const aas_area_rec_t *a = &aasworld.areas[f->area];
        if (f->face >= a->numfaces)
        {
            top--;
            continue;
        }
        int facenum = aasworld.faceindex[a->firstface + f->face++];
        const aas_face_rec_t *face = &aasworld.faces[facenum < 0 ? -facenum : facenum];
        int other = face->frontarea == f->area ? face->backarea : face->frontarea;
        if (other <= 0 || other >= aasworld.numareas || !midrangeareas[other].marked)
            continue;
        midrangeareas[other].marked = 0;
        clusterareas[count++] = other;
        stack[top++] = {other, 0};
    }
    BotMemFree(stack);
    return count;
}

static int AAS_MidrangeCandidate(int areanum, int type)
{
    if (!aasworld.areasettings[areanum].numreachableareas)
        return 0;
    int contents = aasworld.areasettings[areanum].contents;
    return (type & MIDRANGE_ALL) ||
           ((type & MIDRANGE_CLUSTER_PORTALS) && (contents & AREACONTENTS_CLUSTERPORTAL)) ||
           ((type & MIDRANGE_VIEW_PORTALS) && (contents & AREACONTENTS_VIEWPORTAL));
}

// The group member whose centre lies nearest to the group's mean centre.
static int AAS_GroupRepresentative(int count)
{
    vec3_t mean = {0, 0, 0};
    for (int i = 0; i < count; i++)
        Vec3Add(mean, aasworld.areas[clusterareas[i]].center, mean);
    Vec3Scale(mean, 1.0f / (float)count, mean);
    float best = 999999;
    int bestarea = clusterareas[0];
    for (int i = 0; i < count; i++)
    {
        float d = Vec3Distance(aasworld.areas[clusterareas[i]].center, mean);
        if (d < best)
        {
            best = d;
            bestarea = clusterareas[i];
        }
    }
    return bestarea;
}

int AAS_FindMidrangeGoals(void *startOrigin, int startArea, void *, int goalArea, int travelFlags,
                          void *goals, int maxGoals, int type)
{
    if (!startArea || !goalArea || maxGoals < 1 || !goals || !midrangeareas || !AAS_RoutingReady())
        return 0;
    if (startArea < 0 || startArea >= aasworld.numareas || goalArea < 0 || goalArea >= aasworld.numareas)
        return 0;
    float *start = (float *)startOrigin;
    int direct = AAS_GoalAreaTravelTime(startArea, start, goalArea, travelFlags);
    memset(midrangeareas, 0, aasworld.numareas * sizeof(aas_midrange_area_t));
    int marked = 0;
    for (int j = 1; j < aasworld.numareas; j++)
    {
        if (!AAS_MidrangeCandidate(j, type))
            continue;
        int t1 = AAS_GoalAreaTravelTime(startArea, start, j, travelFlags);
        if (!t1 || (float)t1 > (float)direct * 1.1f)
            continue;
        int t2 = AAS_GoalAreaTravelTime(j, nullptr, goalArea, travelFlags);
        if (!t2 || (float)t2 > (float)direct * 0.8f)
            continue;
        midrangeareas[j] = {1, (uint16_t)t1, (uint16_t)t2};
        BotLogWrite("%d midrange area %d", marked++, j);
    }
    aas_midrange_goal_t *out = (aas_midrange_goal_t *)goals;
    int written = 0;
    for (int j = 1; j < aasworld.numareas && written < maxGoals; j++)
    {
        if (!midrangeareas[j].marked)
            continue;
        // the times stay with the area once the group is unmarked
        int area = AAS_GroupRepresentative(AAS_CollectMidrangeGroup(j));
        aas_midrange_goal_t *g = &out[written++];
        Vec3Copy(aasworld.areas[area].center, g->origin);
        g->areanum = area;
        g->starttime = midrangeareas[area].starttime;
        g->goaltime = midrangeareas[area].goaltime;
        g->extratime = (uint16_t)(g->starttime + g->goaltime - direct);
        g->pad = 0;
    }
    return written;
}
