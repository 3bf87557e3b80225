// The display's gamma ramp: saved at start, built from the renderer's tables, restored.
#include "engine/renderer/back/gl_window.h"
#include "engine/renderer/shared/render_services.h"
#include "engine/core/cvar.h"

// Keeps the display's gamma ramp from before the game changed it, and swaps it with one built from
// the renderer's tables. GLimp_SaveGammaRamp must run first: it fills this array, three runs of
// 256 entries for red, green and blue, and sets gl_config.deviceSupportsGamma, which the apply and
// restore steps both test before they touch the display.
static uint16_t glw_savedRamp[3 * 256];

void GLimp_SaveGammaRamp()
{
    gl_config.deviceSupportsGamma = 0;
    if (gl_config.driverType == GLDRV_STANDALONE ||
        re_services.Cvar_Get("r_ignorehwgamma", "0", CVAR_ARCHIVE | CVAR_LATCH)->integer)
        return;
    gl_config.deviceSupportsGamma = Sys_GLHost()->getGammaRamp(glw_savedRamp) ? 1 : 0;
    if (!gl_config.deviceSupportsGamma)
        return;
    for (int channel = 0; channel < 3; channel++)
    {
        const uint16_t *ramp = glw_savedRamp + channel * 256;
        // Compares the high bytes of the last and first entries; a usable ramp has to rise, so a
        // flat or falling channel turns gamma support off.
        if ((ramp[255] >> 8) <= (ramp[0] >> 8))
        {
            gl_config.deviceSupportsGamma = 0;
            re_services.Printf(PRINT_WARNING,
                               "WARNING: device has broken gamma support, generated gamma.dat\n");
            break;
        }
    }
    // A ramp an earlier run left behind: restore to a linear one instead.
    if ((glw_savedRamp[181] >> 8) == 255)
    {
        re_services.Printf(PRINT_WARNING,
                           "WARNING: suspicious gamma tables, using linear ramp for restoration\n");
        for (int channel = 0; channel < 3; channel++)
            for (int i = 0; i < 255; i++)
                glw_savedRamp[channel * 256 + i] = (uint16_t)(i * 256);
    }
}

void GLW_BuildGammaRamp(const uint8_t *red, const uint8_t *green, const uint8_t *blue, bool clamp,
                        uint16_t *ramp)
{
    const uint8_t *tables[3] = {red, green, blue};
    for (int channel = 0; channel < 3; channel++)
    {
        uint16_t *out = ramp + channel * 256;
        // Multiplying by 257 stretches a byte over the full 16 bits: 255 becomes 65535 and 128
        // becomes 32896.
        for (int i = 0; i < 256; i++)
            out[i] = (uint16_t)(tables[channel][i] * 257);
        if (clamp)
        {
            // Limits entry i to (128 + i) × 256, so entry 0 may reach 32768 and entry 64 may reach
            // 49152.
            for (int i = 0; i < 128; i++)
                if (out[i] > (128 + i) * 256)
                    out[i] = (uint16_t)((128 + i) * 256);
            if (out[127] > 0xFE00)
                out[127] = 0xFE00;
        }
        // Carries the highest value so far forward, so the ramp never falls: 300 followed by 200
        // becomes 300 and 300.
        for (int i = 1; i < 256; i++)
            if (out[i] < out[i - 1])
                out[i] = out[i - 1];
    }
}

void GLimp_ApplyGammaTables(const uint8_t *red, const uint8_t *green, const uint8_t *blue)
{
    // The ramp affects the whole display, not just the game's picture, so nothing is set while the
    // window is missing or inactive.
    if (!gl_config.deviceSupportsGamma ||
        re_services.Cvar_Get("r_ignorehwgamma", "0", CVAR_ARCHIVE | CVAR_LATCH)->integer ||
        !glw_state.windowExists || !Sys_GameWindowActive())
        return;
    // The clamp served one desktop system's ramp limits; X servers take any ramp.
    re_services.Printf(PRINT_DEVELOPER, "skipping gamma clamp.\n");
    uint16_t ramp[3 * 256];
    GLW_BuildGammaRamp(red, green, blue, false, ramp);
    if (!Sys_GLHost()->setGammaRamp(ramp))
        re_services.Printf(PRINT_ALL, "SetDeviceGammaRamp failed.\n");
}

void GLimp_RestoreGammaRamp()
{
    // Without this test an array that was never filled could be sent to the display.
    if (gl_config.deviceSupportsGamma)
        Sys_GLHost()->setGammaRamp(glw_savedRamp);
}
