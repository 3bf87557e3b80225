// Stand-ins for the client frame counter and video capture until their issues land.
#include "engine/client/sound/sound.h"

int CL_FrameCount()
{
    return 0;
}

bool CL_VideoCaptureRunning()
{
    return false;
}

int CL_VideoCaptureFrameRate()
{
    return 25;
}

void CL_CaptureAudio(const unsigned char *, int) {}
