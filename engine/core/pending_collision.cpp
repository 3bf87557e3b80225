// Empty stand-ins for the collision model (see pending_collision.h).
#include "engine/core/pending_collision.h"

void CM_TakeTraceCounters(int *, int *, int *, int *) {}
