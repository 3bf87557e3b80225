// Stand-in for the sound system until its issue replaces this file (see sound.h).
#include "engine/client/sound/sound.h"

void S_ClearSoundOutput() {}
