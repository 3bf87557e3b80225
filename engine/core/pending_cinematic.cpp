// Empty stand-ins for the cinematic player (see pending_cinematic.h).
#include "engine/core/pending_cinematic.h"

void CIN_StopAll() {}
