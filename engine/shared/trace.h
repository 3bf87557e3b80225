// The result of a box or capsule trace, shared with the game modules as it lies in memory.
#pragma once
#include <cstdint>

#include "engine/shared/k_math.h"

struct trace_result_t
{
    int32_t allSolid;   // the whole sweep was inside solid
    int32_t startSolid; // the start was inside solid
    float fraction;     // share of the way travelled before the hit; 1.0 when nothing was hit
    vec3_t endPos;
    collision_plane_t plane; // the surface hit
    int32_t surfaceFlags;    // of the surface hit
    int32_t contents;        // of what was hit
    int32_t entityNum;       // 0 from the collision model; the server sets it
};
static_assert(sizeof(trace_result_t) == 56, "14 words shared with game modules");
