// Cinematic player: the entry points the core calls.
#pragma once

// Stops every cinematic (hunk clear).
void CIN_StopAll();
