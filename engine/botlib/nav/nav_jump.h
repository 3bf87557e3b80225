// Jump speeds the reachability kinds share with the movement prediction.
#pragma once
#include "common/vec3.h"

// The horizontal speed a jump with the given up speed needs from start to end: 1 when one
// exists (within the maximum velocity), else 0 with the maximum velocity in *speed.
int AAS_JumpRunSpeed(float upspeed, const vec3_t start, const vec3_t end, float *speed);
float AAS_RocketJumpUpSpeed(const vec3_t origin);
