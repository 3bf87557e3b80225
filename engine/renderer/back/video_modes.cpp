// The table of numbered video modes and its lookup.
#include "engine/renderer/back/video_modes.h"
#include "engine/renderer/shared/render_services.h"
#include "engine/renderer/shared/render_state.h"
#include "engine/core/cvar.h"

// Turns a mode number into a window size and aspect, from a fixed table or, for mode -1, from
// archived cvars. A row's position is its mode number, so the number written in each description
// has to follow the row order. R_LookupVideoMode reads the numeric columns, while R_ModeList_f
// prints the descriptions alone.
struct video_mode_t
{
    const char *description;
    int width;
    int height;
    float pixelAspect;
};

static const video_mode_t r_videoModes[VIDEO_MODE_COUNT] = {
    {"Mode  0: 320x240", 320, 240, 1},     {"Mode  1: 400x300", 400, 300, 1},
    {"Mode  2: 512x384", 512, 384, 1},     {"Mode  3: 640x480", 640, 480, 1},
    {"Mode  4: 800x600", 800, 600, 1},     {"Mode  5: 960x720", 960, 720, 1},
    {"Mode  6: 1024x768", 1024, 768, 1},   {"Mode  7: 1152x864", 1152, 864, 1},
    {"Mode  8: 1280x1024", 1280, 1024, 1}, {"Mode  9: 1600x1200", 1600, 1200, 1},
    {"Mode 10: 2048x1536", 2048, 1536, 1}, {"Mode 11: 856x480 (wide)", 856, 480, 1},
};

// On false the outputs are left untouched, so callers must test the result before using them.
bool R_LookupVideoMode(int *width, int *height, float *windowAspect, int mode)
{
    if (mode < -1 || mode >= VIDEO_MODE_COUNT)
        return false;
    // Height is scaled by this before the division: mode 8 gives 1280 / (1024 * 1) = 1.25, and
    // mode 11 gives 856 / 480, about 1.78.
    float pixelAspect;
    if (mode == -1)
    {
        *width = re_services.Cvar_Get("r_customwidth", "0", CVAR_ARCHIVE | CVAR_LATCH)->integer;
        *height = re_services.Cvar_Get("r_customheight", "0", CVAR_ARCHIVE | CVAR_LATCH)->integer;
        pixelAspect = re_services.Cvar_Get("r_custompixelAspect", "1", CVAR_ARCHIVE | CVAR_LATCH)->value;
    }
    else
    {
        *width = r_videoModes[mode].width;
        *height = r_videoModes[mode].height;
        pixelAspect = r_videoModes[mode].pixelAspect;
    }
    *windowAspect = (float)*width / ((float)*height * pixelAspect);
    return true;
}

void R_ModeList_f()
{
    re_services.Printf(PRINT_ALL, "\n");
    for (const video_mode_t &mode : r_videoModes)
        re_services.Printf(PRINT_ALL, "%s\n", mode.description);
    re_services.Printf(PRINT_ALL, "\n");
}
