// Stand-in for the key bindings until their issue replaces this file (see keys.h).
#include "engine/client/keys.h"

void Key_SaveBindings(int) {}
void Key_HandleEvent(int, int, unsigned) {}
void Key_RegisterCommands() {}
