// Stand-ins for the collision model until it exists.
#pragma once

// The trace statistics for "com_showtrace" (all traces, brush traces, patch traces,
// point lookups); each is reset to 0 once read.
void CM_TakeTraceCounters(int *traces, int *brushTraces, int *patchTraces, int *pointContents);
