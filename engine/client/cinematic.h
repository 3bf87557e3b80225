// Cinematic player: RoQ videos on screen, in the modules and on surfaces.
#pragma once

// SCR_PlayCinematic flags.
enum
{
    CIN_SYSTEM = 1, // full screen; alters the connection state
    CIN_LOOP = 2,
    CIN_HOLD = 4, // keep the last frame at the end
    CIN_SILENT = 8,
    CIN_SHADER = 16, // played on a surface
};

// Handle status.
enum
{
    CIN_STATUS_IDLE = 0,
    CIN_STATUS_PLAYING = 1,
    CIN_STATUS_EOF = 2,
    CIN_STATUS_LOOPED = 5,
};

// Opens a video ("video/<name>" unless the name has a path); the handle or -1.
int SCR_PlayCinematic(const char *name, int x, int y, int width, int height, int flags);
// Decodes up to the current time; the status.
int CIN_AdvanceCinematic(int handle);
// The status after stopping (CIN_STATUS_EOF once finished).
int CIN_StopHandle(int handle);
void CIN_SetHandleExtents(int handle, int x, int y, int width, int height);
void CIN_DrawHandle(int handle);
void CIN_UploadToRenderer(int handle);
// Stops every cinematic (hunk clear).
void CIN_StopAll();

// The full-screen cinematic ("cinematic" command): -1 when none runs.
int SCR_FullScreenCinematicHandle();
void SCR_AdvanceFullScreenCinematic();
void SCR_DrawFullScreenCinematic();
// "cinematic" name [mode]
void CL_PlayCinematic_f();
// The name the client's command table registers it under.
void CL_CinematicCommand();
