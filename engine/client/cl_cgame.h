// The cgame module as the client runs it: its handle, lifecycle, module calls, the records
// handed to it and the client's idea of server time.
#pragma once
#include <cstdint>

#include "engine/core/vm/vm.h"
#include "engine/shared/cgame_api.h"

constexpr int CL_TIME_NUDGE_LIMIT = 30;    // cl_timeNudge is clamped to -30..30
constexpr int CL_DELTA_RESET_MSEC = 500;   // a larger drift resets the time delta
constexpr int CL_DELTA_FAST_MSEC = 100;    // a larger drift halves it
constexpr int CL_TIMEDEMO_FRAME_MSEC = 50; // server time of one time-demo frame

extern vm_t *cgvm; // null while no cgame runs
constexpr int CL_CGAME_MAP_PATH = 64;
extern char cl_cgameMapPath[CL_CGAME_MAP_PATH]; // "maps/<mapname>.bsp" of the level the cgame runs

void CL_InitCGame();
// CL_StopCGame and CL_CGameConsoleCommand are the core's entry points (client.h).
void CL_DrawCGameFrame(int stereo);
// Module calls 4 and 5: the player "messagemode3" / "messagemode4" address.
int CL_CGameChatTarget();
int CL_CGameAttackerTarget();
// Module calls 6 (key event), 7 (mouse movement) and 8 (event handling); nothing while no
// cgame runs.
void CL_CGameKeyEvent(int key, int down);
void CL_CGameMouseEvent(int dx, int dy);
void CL_CGameEventHandling(int type);

// Bodies of system calls 55, 52 and 53; 1 when the record was copied or the command is for
// the module, else 0.
int CL_GetUserCmd(int number, user_command_t *out);
int CL_GetSnapshot(int number, cg_snapshot_t *out);
int CL_GetServerCommand(int number);
// The tokenised "cs" line (index, then the text from argument 2) into the gamestate.
void CL_ApplyConfigString();

// Once per client frame: primes, activates and advances the drawn server time.
void CL_SetCGameTime();

intptr_t CL_CgameTrapDispatch(intptr_t *args);

// Cinematic calls the cgame makes (the cinematic player's).
int CIN_StopHandle(int handle);
void CIN_SetHandleExtents(int handle, int x, int y, int width, int height);
void CIN_DrawHandle(int handle);
