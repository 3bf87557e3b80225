// Precompiler sources behind the handles 1-63 that the game and client modules use.
#pragma once
#include "engine/shared/botlib_api.h"

int PC_AcquireSourceHandle(const char *filename);
int PC_ReleaseSourceHandle(int handle);
int PC_TokenFromHandle(int handle, pc_handle_token_t *token);
// Writes at most 64 bytes (63 characters and a terminator) of the file name.
int PC_PositionOfHandle(int handle, char *filename, int *line);
// One error line per handle still open; the handles stay open.
void PC_ReportOpenHandles();
