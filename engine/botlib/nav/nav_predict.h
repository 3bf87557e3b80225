// Movement prediction: a player box moved frame by frame through the navigation world.
#pragma once
#include "engine/botlib/nav/nav_data.h"

enum
{
    STOP_HIT_GROUND = 0x1,
    STOP_LEAVE_GROUND = 0x2,
    STOP_ENTER_WATER = 0x4,
    STOP_ENTER_SLIME = 0x8,
    STOP_ENTER_LAVA = 0x10,
    STOP_HIT_GROUND_DAMAGE = 0x20,
    STOP_GAP = 0x40,
    STOP_TOUCH_JUMPPAD = 0x80,
    STOP_TOUCH_TELEPORTER = 0x100,
    STOP_ENTER_AREA = 0x200,
    STOP_HIT_GROUND_AREA = 0x400,
    STOP_HIT_BOX = 0x800,
    STOP_TOUCH_CLUSTER_PORTAL = 0x1000,
};

// 1 when the prediction ended by an event or ran its frames (result filled), 0 when one frame
// needed more than 20 trace steps. The box (mins, maxs) is read only for STOP_HIT_BOX.
int PredictMovement(aas_predicted_move_t *move, int entnum, const vec3_t origin, int presencetype,
                    int onground, const vec3_t velocity, const vec3_t cmdmove, int cmdframes, int maxframes,
                    float frametime, int stopevent, int stopareanum, const vec3_t mins, const vec3_t maxs,
                    int visualize);
// Navigation slot 21: no box, so STOP_HIT_BOX tests a zero-size box at the world origin.
int AAS_ForecastClientMove(void *move, int entityNum, void *origin, int presenceType, int onGround,
                           void *velocity, void *cmdMove, int cmdFrames, int maxFrames, float frameTime,
                           int stopEvent, int stopAreaNum, int visualize);
int AAS_ForecastMoveToBox(aas_predicted_move_t *move, int entnum, const vec3_t origin, int presencetype,
                          int onground, const vec3_t velocity, const vec3_t cmdmove, int cmdframes,
                          int maxframes, float frametime, const vec3_t mins, const vec3_t maxs,
                          int visualize);
// Whether the move start..end of a presence box touches the box; fills the trace at the hit.
int AAS_ClipMoveToBox(const vec3_t start, const vec3_t end, int presencetype, const vec3_t mins,
                      const vec3_t maxs, aas_box_trace_t *trace);
// Navigation slot 20: water, slime or lava 2 units below the origin.
int AAS_OriginInLiquid(vec3_t origin);
int AAS_StandsOnGround(const vec3_t origin, int presencetype, int passent);
int AAS_TouchesLadder(const vec3_t origin);
// Where a bot starts running for a jump reachability.
void AAS_RunUpStartForJump(const aas_reach_t *reach, vec3_t runstart);
