// Stand-in for the cinematic player until its issue replaces this file (see cinematic.h).
#include "engine/client/cinematic.h"

void CIN_StopAll() {}
