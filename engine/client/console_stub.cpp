// Stand-in for the client console until its issue replaces this file (see console.h).
#include "engine/client/console.h"

void Con_AppendText(const char *) {}
