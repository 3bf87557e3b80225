// Stand-in for the screen, cinematics and video capture until they land: nothing is drawn,
// played or captured.
#include "engine/client/client_local.h"

void SCR_Startup() {}
void SCR_UpdateScreen() {}
void SCR_AddGraphSample(float, int) {}
void SCR_DebugGraph(float, int) {}
void SCR_AdvanceFullScreenCinematic() {}
int SCR_PlayCinematic(const char *, int, int, int, int, int)
{
    return -1;
}
void CIN_UploadToRenderer(int) {}
int CIN_AdvanceCinematic(int)
{
    return 0;
}
void CL_CinematicCommand() {}
int CL_AviIsRecording()
{
    return 0;
}
void CL_AviRequestFrame() {}
void CL_CloseAviFile() {}
void CL_OpenAviForWriting(const char *) {}
void CL_AviAppendVideoFrame(const uint8_t *, int) {}
