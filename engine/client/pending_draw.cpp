// Stand-in for the screen's drawing services: inert entries until the screen lands.
#include "engine/client/pending_draw.h"

static void CL_InertColor(const float *) {}
static void CL_InertChar(int, int, int) {}
static void CL_InertShader(float, float, float, float, const char *) {}
static void CL_InertFill(float, float, float, float, const float *) {}

cl_draw_api_t cl_draw = {CL_InertColor, CL_InertChar, CL_InertChar, CL_InertShader, CL_InertFill};
