// Empty stand-ins for the client console (see pending_console.h).
#include "engine/core/pending_console.h"

void Con_AppendText(const char *) {}
