// Stand-ins for the sound system until it exists.
#pragma once

// Silences the sound output (before slow file operations).
void S_ClearSoundOutput();
