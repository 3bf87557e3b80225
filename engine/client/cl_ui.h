// The ui module as the client runs it: its handle, lifecycle, module calls and system calls.
#pragma once
#include <cstdint>

#include "engine/core/vm/vm.h"
#include "engine/shared/ui_api.h"

extern vm_t *uivm; // null while no ui runs

// Creates the module ("VM_Create on UI failed" is fatal) and initialises it.
void CL_StartUiModule();
// The client's start-up entry to CL_StartUiModule.
void CL_InitUI();
// CL_StopUI and CL_UIConsoleCommand are the core's entry points (client.h).
// Module calls 3 (key event; a typed character comes as 1024 + its code), 7 (set active menu)
// and 4 (mouse movement); nothing while no ui runs.
void CL_UIKeyEvent(int key, int down);
void CL_UIMainMenu(int menu);
void CL_UIMouseEvent(int dx, int dy);
bool CL_UIRunning();
int CL_UIIsFullscreen();
void CL_UIRefresh(int realTime);
void CL_UIDrawConnectScreen(int overlay);
void CL_FillUiClientState(ui_client_state_t *state);
// Copies config string index into buffer; 0 for an index outside 0-1023 (buffer untouched)
// or an unset string (buffer emptied).
int CL_GetConfigStringForModule(int index, char *buffer, int size);
intptr_t CL_UiTrapDispatch(intptr_t *args);
