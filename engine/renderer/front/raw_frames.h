// The client's raw cinematic frames (RGBA, cols × rows, through scratch image client): the
// back end is synced first, as they upload and draw straight to GL on the main thread.
#pragma once
#include <cstdint>

void RE_DrawStretchRaw(int x, int y, int w, int h, int cols, int rows, const uint8_t *data, int client,
                       bool dirty);
void RE_UploadRawFrame(int w, int h, int cols, int rows, const uint8_t *data, int client, bool dirty);
