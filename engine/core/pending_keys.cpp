// Empty stand-ins for the key bindings (see pending_keys.h).
#include "engine/core/pending_keys.h"

void Key_SaveBindings(int) {}
void Key_HandleEvent(int, int, unsigned) {}
void Key_RegisterCommands() {}
