// Stand-ins for the cinematic player until it exists.
#pragma once

// Stops every cinematic (hunk clear).
void CIN_StopAll();
