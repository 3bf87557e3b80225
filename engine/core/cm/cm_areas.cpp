// Area portals: reference counts opened and closed by the game, and the flood into groups.
#include "engine/core/cm/cm_local.h"
#include "engine/core/cvar.h"
#include "engine/core/error.h"

// Sorts areas into groups linked by open portals, so that asking whether two areas connect is one
// comparison of floodNum. cm.areaPortals is a numAreas by numAreas matrix of open counts, and
// CM_AdjustAreaPortalState refloods after changing it, so the queries read current groups. With
// cm_noAreas set the queries report everything as joined.
static bool CM_NoAreas()
{
    return cm_noAreas && cm_noAreas->integer;
}

static void FloodArea_r(int area, int floodNum)
{
    collision_area_t *a = &cm.areas[area];
    if (a->floodValid == cm.floodValid)
    {
        if (a->floodNum == floodNum)
            return;
        // Meeting another group's number in the same pass means the matrix is not symmetric: one
        // area lists the other as open, but not the reverse.
        Com_RaiseError(ERR_DROP, "FloodArea_r: reflooded");
    }
    a->floodNum = floodNum;
    a->floodValid = cm.floodValid;
    const int *row = &cm.areaPortals[area * cm.numAreas];
    for (int other = 0; other < cm.numAreas; other++)
        if (other != area && row[other] > 0)
            FloodArea_r(other, floodNum);
}

void CM_FloodAreas()
{
    // A new stamp makes the marks of the previous pass stale without clearing them.
    cm.floodValid++;
    int floodNum = 0;
    for (int i = 0; i < cm.numAreas; i++)
    {
        if (cm.areas[i].floodValid == cm.floodValid)
            continue; // already flooded into a group
        floodNum++;
        FloodArea_r(i, floodNum);
    }
}

void CM_AdjustAreaPortalState(int area1, int area2, bool open)
{
    if (area1 < 0 || area2 < 0)
        return;
    if (area1 >= cm.numAreas || area2 >= cm.numAreas)
        Com_RaiseError(ERR_DROP, "CM_ChangeAreaPortalState: bad area number");
    // Counts, not flags: if two portals join the same areas, closing one leaves 1 and the areas
    // stay joined.
    int *forward = &cm.areaPortals[area1 * cm.numAreas + area2];
    int *backward = &cm.areaPortals[area2 * cm.numAreas + area1];
    if (open)
    {
        (*forward)++;
        (*backward)++;
    }
    else
    {
        (*forward)--;
        (*backward)--;
        if (*backward < 0)
            Com_RaiseError(ERR_DROP, "CM_AdjustAreaPortalState: negative reference count");
    }
    CM_FloodAreas();
}

bool CM_AreasJoined(int area1, int area2)
{
    if (CM_NoAreas())
        return true;
    if (area1 < 0 || area2 < 0)
        return false;
    if (area1 >= cm.numAreas || area2 >= cm.numAreas)
        Com_RaiseError(ERR_DROP, "area >= cm.numAreas");
    return cm.areas[area1].floodNum == cm.areas[area2].floodNum;
}

int CM_FillAreaMask(uint8_t *buffer, int area)
{
    // Rounded up to whole bytes: 10 areas give 17 >> 3 = 2, and area 9 is then bit 1 of byte 1.
    int bytes = (cm.numAreas + 7) >> 3;
    if (CM_NoAreas() || area == -1)
    {
        for (int i = 0; i < bytes; i++)
            buffer[i] = 0xFF;
        return bytes;
    }
    if (area < 0 || area >= cm.numAreas)
        return bytes; // no such area: joined to none
    int floodNum = cm.areas[area].floodNum;
    for (int i = 0; i < cm.numAreas; i++)
        if (cm.areas[i].floodNum == floodNum)
            buffer[i >> 3] |= (uint8_t)(1 << (i & 7));
    return bytes;
}
