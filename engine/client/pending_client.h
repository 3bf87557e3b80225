// Stand-ins for the cgame and ui calls the key layer makes until those modules land; tests set them.
#pragma once

#include "engine/client/client_local.h" // the connection states

struct cl_pending_t
{
    int cgameTarget[2]; // cgame module calls 4 and 5: the chat target
};
extern cl_pending_t cl_pending;

// Module calls and client commands the key layer makes; the stand-ins record them.
void CL_UIKeyEvent(int key, int down);
void CL_UIMenuCall(int menu);
void CL_CGameKeyEvent(int key, int down);
void CL_CGameEventHandling(int type);
void CL_StopAllSounds();
void CL_UpdateScreenNow();
// Text of every recorded call, one per line ("ui key 27 1", "reliable say \"hi\"", ...).
const char *CL_PendingLog();
void CL_PendingReset();
