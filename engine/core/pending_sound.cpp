// Empty stand-ins for the sound system (see pending_sound.h).
#include "engine/core/pending_sound.h"

void S_ClearSoundOutput() {}
