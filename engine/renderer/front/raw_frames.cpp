// The client's raw cinematic frames: the render thread (or the queued list) is done with GL
// before the back end's scratch-image upload and draw run on the main thread.
#include "engine/renderer/front/raw_frames.h"
#include "engine/renderer/back/back_state.h"
#include "engine/renderer/front/render_globals.h"

void RE_DrawStretchRaw(int x, int y, int w, int h, int cols, int rows, const uint8_t *data, int client,
                       bool dirty)
{
    R_SyncBackEnd();
    Draw_StretchRaw(x, y, w, h, cols, rows, data, client, dirty);
}

void RE_UploadRawFrame(int, int, int cols, int rows, const uint8_t *data, int client, bool dirty)
{
    R_SyncBackEnd();
    R_UploadScratch(cols, rows, data, client, dirty);
}
