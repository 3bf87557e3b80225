// Screenshots (TGA and JPEG) and the level shot: naming, queueing the screenshot command and
// the level shot's down-sampling (the read-backs are the back end's).
#include "engine/renderer/front/screenshot.h"
#include "engine/renderer/back/frame_capture.h"
#include "engine/renderer/back/kgl.h"
#include "engine/renderer/back/render_commands.h"
#include "engine/renderer/front/images.h"
#include "engine/renderer/front/ref_services.h"
#include "engine/renderer/front/render_globals.h"
#include "engine/renderer/front/world.h"

#include <cstdio>
#include <cstring>

// Turns the screenshot console commands into files. R_QueueScreenshot looks at the first argument:
// "levelshot" reads the screen and writes a small TGA at once, while other shots only get a file
// name and an entry in the command buffer. A name given on the console must pass
// R_ScreenshotNameAllowed; otherwise R_NextScreenshotName takes a number from these counters,
// which run separately for TGA and JPEG.
screenshot_counters_t r_screenshotCounters = {-1, -1};

constexpr int LEVELSHOT_SIZE = 128;

static void R_WriteLevelShot()
{
    if (!r_world)
    {
        re_services.Printf(PRINT_ALL, "ScreenShot: no map loaded\n");
        return;
    }
    char name[MAX_SCREENSHOT_NAME];
    snprintf(name, sizeof(name), "levelshots/%s.tga", r_world->baseName);
    int width = gl_config.vidWidth, height = gl_config.vidHeight;
    uint8_t *source = static_cast<uint8_t *>(re_services.Hunk_AllocateTempMemory(width * height * 3));
    R_ReadPixels(0, 0, width, height, GL_RGB, source);
    const int outSize = LEVELSHOT_SIZE * LEVELSHOT_SIZE * 3 + TGA_HEADER_SIZE;
    uint8_t *buffer = static_cast<uint8_t *>(re_services.Hunk_AllocateTempMemory(outSize));
    R_WriteTgaHeader(buffer, LEVELSHOT_SIZE, LEVELSHOT_SIZE);
    // The screen is treated as a grid of 512 by 384 samples, four columns and three rows for each
    // output pixel. At 1024 by 768 both scales are 2, so output column 1 averages the screen
    // columns 8, 10, 12 and 14.
    float xScale = width / 512.0f, yScale = height / 384.0f;
    for (int y = 0; y < LEVELSHOT_SIZE; y++)
        for (int x = 0; x < LEVELSHOT_SIZE; x++)
        {
            int sum[3] = {0, 0, 0};
            for (int yy = 0; yy < 3; yy++)
                for (int xx = 0; xx < 4; xx++)
                {
                    int column = (int)(xScale * (x * 4 + xx)), row = (int)(yScale * (y * 3 + yy));
                    const uint8_t *p = source + (row * width + column) * 3;
                    for (int c = 0; c < 3; c++)
                        sum[c] += p[c];
                }
            uint8_t *out = buffer + TGA_HEADER_SIZE + (y * LEVELSHOT_SIZE + x) * 3;
            // TGA stores blue first, so the RGB sums go in reversed. Twelve samples add up to at
            // most 3060, which divided by 12 fits a byte again.
            out[0] = (uint8_t)(sum[2] / 12);
            out[1] = (uint8_t)(sum[1] / 12);
            out[2] = (uint8_t)(sum[0] / 12);
        }
    R_ApplyHardwareGamma(buffer + TGA_HEADER_SIZE, LEVELSHOT_SIZE * LEVELSHOT_SIZE * 3);
    bool written = re_services.FS_WriteFile(name, buffer, outSize);
    re_services.Hunk_FreeTempMemory(buffer);
    re_services.Hunk_FreeTempMemory(source);
    if (written)
        re_services.Printf(PRINT_ALL, "Wrote %s\n", name);
    else
        re_services.Printf(PRINT_WARNING, "ScreenShot: Couldn't write %s\n", name);
}

bool R_ScreenshotNameAllowed(const char *name)
{
    // The name is put between "screenshots/" and the extension, so a subfolder such as "maps/one"
    // passes, while forms that could lead out of that folder are refused.
    return name[0] != '/' && !strstr(name, "..") && !strchr(name, '\\') && !strchr(name, ':');
}

// The first free numbered name from the counter on; false when none is left.
static bool R_NextScreenshotName(int *counter, int highest, const char *extension, char *name, int size)
{
    if (*counter < 0)
        *counter = 0;
    // The counter moves past a number as soon as it is handed out, because the file appears only
    // when the queued command runs; two shots queued together would otherwise get the same name.
    for (int n = *counter; n <= 9999; n++)
    {
        // The digits are printed one by one: 1234 gives 1, 2, 3 and 4, and 7 gives shot0007.
        snprintf(name, (size_t)size, "screenshots/shot%i%i%i%i.%s", n / 1000, n / 100 % 10, n / 10 % 10,
                 n % 10, extension);
        if (re_services.FS_FileExists(name))
            continue;
        // A free number above the caller's limit counts as none left, so with the TGA limit of
        // 9998 shot9999 is not handed out.
        if (n > highest)
            return false;
        *counter = n + 1;
        return true;
    }
    return false;
}

static void R_QueueScreenshot(bool jpeg)
{
    const char *extension = jpeg ? "jpg" : "tga";
    int argc = re_services.Cmd_Argc();
    const char *arg = argc > 1 ? re_services.Cmd_Argv(1) : "";
    if (!strcmp(arg, "levelshot"))
    {
        R_WriteLevelShot();
        return;
    }
    bool silent = !strcmp(arg, "silent");
    char name[MAX_SCREENSHOT_NAME];
    // Only a single argument is taken as a name; with none, with several or with "silent" the shot
    // is numbered.
    if (argc == 2 && !silent)
    {
        if (!R_ScreenshotNameAllowed(arg))
        {
            re_services.Printf(PRINT_WARNING, "ScreenShot: refusing the file name %s\n", arg);
            return;
        }
        snprintf(name, sizeof(name), "screenshots/%s.%s", arg, extension);
    }
    else
    {
        int *counter = jpeg ? &r_screenshotCounters.jpeg : &r_screenshotCounters.tga;
        if (!R_NextScreenshotName(counter, jpeg ? 9999 : 9998, extension, name, sizeof(name)))
        {
            re_services.Printf(PRINT_ALL, "ScreenShot: Couldn't create a file\n");
            return;
        }
    }
    screenshot_cmd_t *cmd = static_cast<screenshot_cmd_t *>(R_GetCommandBuffer(sizeof(screenshot_cmd_t)));
    // Without room for the command the shot is dropped silently, and a number taken above stays
    // used up.
    if (!cmd)
        return;
    cmd->commandId = RCMD_SCREENSHOT;
    cmd->x = 0;
    cmd->y = 0;
    cmd->width = gl_config.vidWidth;
    cmd->height = gl_config.vidHeight;
    // The text is copied because name is a local array that is gone before the command runs.
    snprintf(cmd->fileName, sizeof(cmd->fileName), "%s", name);
    cmd->jpeg = jpeg;
    cmd->silent = silent;
}

void R_ScreenShot_f()
{
    R_QueueScreenshot(false);
}

void R_ScreenShotJPEG_f()
{
    R_QueueScreenshot(true);
}
