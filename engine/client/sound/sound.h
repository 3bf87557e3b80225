// Sound system: the entry points the core calls.
#pragma once

// Silences the sound output (before slow file operations).
void S_ClearSoundOutput();
