// Stand-in for the client frame counter until the client core lands.
#include "engine/client/sound/sound.h"

int CL_FrameCount()
{
    return 0;
}
