// The cgame and ui calls and client services the key layer makes, traced for the key tests.
#pragma once

#include "engine/client/client_local.h" // the connection states

struct cl_pending_t
{
    int cgameTarget[2]; // the chat targets the tests give while no cgame runs
};
extern cl_pending_t cl_pending;

// Module calls and client services the key layer makes; each call is traced.
void CL_UIKeyEvent(int key, int down);
void CL_UIMenuCall(int menu);
void CL_CGameKeyEvent(int key, int down);
void CL_CGameEventHandling(int type);
// The player a chat line addresses: cgame call 4 (call 0) or 5 (call 1).
int CL_CGameChatTarget(int call);
void CL_StopAllSounds();
void CL_UpdateScreenNow();
// Text of every recorded call, one per line ("ui key 27 1", "reliable say \"hi\"", ...).
const char *CL_PendingLog();
void CL_PendingReset();
