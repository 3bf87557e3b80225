// Screenshots (TGA and JPEG), the level shot and video frames: naming, the screenshot
// render command, and the read-backs of the finished frame.
#include "engine/renderer/front/screenshot.h"
#include "engine/renderer/back/kgl.h"
#include "engine/renderer/back/render_commands.h"
#include "engine/renderer/back/tess.h"
#include "engine/renderer/front/images.h"
#include "engine/renderer/front/jpeg_glue.h"
#include "engine/renderer/front/ref_services.h"
#include "engine/renderer/front/render_globals.h"
#include "engine/renderer/front/world.h"

#include <cstdio>
#include <cstring>

screenshot_counters_t r_screenshotCounters = {-1, -1};

constexpr int TGA_HEADER_SIZE = 18;
constexpr int LEVELSHOT_SIZE = 128;
constexpr int JPEG_SCREENSHOT_QUALITY = 90;

static void R_WriteTgaHeader(uint8_t *header, int width, int height)
{
    memset(header, 0, TGA_HEADER_SIZE);
    header[2] = 2;
    header[12] = (uint8_t)(width & 255);
    header[13] = (uint8_t)(width >> 8);
    header[14] = (uint8_t)(height & 255);
    header[15] = (uint8_t)(height >> 8);
    header[16] = 24;
}

// Reads a rectangle with rows packed tight (GL's default pads rows to 4 bytes, which would
// run past a buffer sized width × height × 3), then restores the packing.
static void R_ReadPixels(int x, int y, int width, int height, GLenum format, uint8_t *out)
{
    GLint previous = 4;
    kglGetIntegerv(GL_PACK_ALIGNMENT, &previous);
    kglPixelStorei(GL_PACK_ALIGNMENT, 1);
    kglReadPixels(x, y, width, height, format, GL_UNSIGNED_BYTE, out);
    kglPixelStorei(GL_PACK_ALIGNMENT, previous > 0 ? previous : 4);
}

static void R_ApplyHardwareGamma(uint8_t *bytes, int count)
{
    if (gl_config.deviceSupportsGamma)
        R_ApplyGammaTable(bytes, count);
}

static bool R_TakeScreenshotTga(int x, int y, int width, int height, const char *name)
{
    int size = width * height * 3 + TGA_HEADER_SIZE;
    uint8_t *buffer = static_cast<uint8_t *>(re_services.Hunk_AllocateTempMemory(size));
    R_WriteTgaHeader(buffer, width, height);
    uint8_t *pixels = buffer + TGA_HEADER_SIZE;
    R_ReadPixels(x, y, width, height, GL_RGB, pixels);
    for (int i = 0; i < width * height * 3; i += 3)
    {
        uint8_t red = pixels[i];
        pixels[i] = pixels[i + 2];
        pixels[i + 2] = red;
    }
    R_ApplyHardwareGamma(pixels, width * height * 3);
    bool written = re_services.FS_WriteFile(name, buffer, size);
    re_services.Hunk_FreeTempMemory(buffer);
    return written;
}

static bool R_TakeScreenshotJpeg(int x, int y, int width, int height, const char *name)
{
    int size = width * height * 4;
    uint8_t *pixels = static_cast<uint8_t *>(re_services.Hunk_AllocateTempMemory(size));
    R_ReadPixels(x, y, width, height, GL_RGBA, pixels);
    R_ApplyHardwareGamma(pixels, size);
    bool written = R_SaveJPEGToFile(name, JPEG_SCREENSHOT_QUALITY, width, height, pixels);
    re_services.Hunk_FreeTempMemory(pixels);
    return written;
}

const uint8_t *RB_ScreenshotCommand(const uint8_t *record)
{
    const screenshot_cmd_t *cmd = reinterpret_cast<const screenshot_cmd_t *>(record);
    if (tess.numIndexes)
        RB_EndSurface();
    bool written = cmd->jpeg ? R_TakeScreenshotJpeg(cmd->x, cmd->y, cmd->width, cmd->height, cmd->fileName)
                             : R_TakeScreenshotTga(cmd->x, cmd->y, cmd->width, cmd->height, cmd->fileName);
    if (!written)
        re_services.Printf(PRINT_WARNING, "ScreenShot: Couldn't write %s\n", cmd->fileName);
    else if (!cmd->silent)
        re_services.Printf(PRINT_ALL, "Wrote %s\n", cmd->fileName);
    return record + R_CommandSize(sizeof(screenshot_cmd_t));
}

const uint8_t *RB_VideoFrameCommand(const uint8_t *record)
{
    const video_frame_cmd_t *cmd = reinterpret_cast<const video_frame_cmd_t *>(record);
    int pixels = cmd->width * cmd->height;
    R_ReadPixels(0, 0, cmd->width, cmd->height, GL_RGBA, cmd->captureBuffer);
    R_ApplyHardwareGamma(cmd->captureBuffer, pixels * 4);
    if (cmd->motionJpeg)
    {
        int size = R_SaveJPEGToBuffer(cmd->encodeBuffer, JPEG_SCREENSHOT_QUALITY, cmd->width, cmd->height,
                                      cmd->captureBuffer);
        re_services.CL_WriteAVIVideoFrame(cmd->encodeBuffer, size);
    }
    else
    {
        for (int i = 0; i < pixels; i++)
        {
            cmd->encodeBuffer[i * 3] = cmd->captureBuffer[i * 4 + 2];
            cmd->encodeBuffer[i * 3 + 1] = cmd->captureBuffer[i * 4 + 1];
            cmd->encodeBuffer[i * 3 + 2] = cmd->captureBuffer[i * 4];
        }
        re_services.CL_WriteAVIVideoFrame(cmd->encodeBuffer, pixels * 3);
    }
    return record + R_CommandSize(sizeof(video_frame_cmd_t));
}

void R_WriteLevelShot()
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
    return name[0] != '/' && !strstr(name, "..") && !strchr(name, '\\') && !strchr(name, ':');
}

// The first free numbered name from the counter on; false when none is left.
static bool R_NextScreenshotName(int *counter, int highest, const char *extension, char *name, int size)
{
    if (*counter < 0)
        *counter = 0;
    for (int n = *counter; n <= 9999; n++)
    {
        snprintf(name, (size_t)size, "screenshots/shot%i%i%i%i.%s", n / 1000, n / 100 % 10, n / 10 % 10,
                 n % 10, extension);
        if (re_services.FS_FileExists(name))
            continue;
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
    if (!cmd)
        return;
    cmd->commandId = RCMD_SCREENSHOT;
    cmd->x = 0;
    cmd->y = 0;
    cmd->width = gl_config.vidWidth;
    cmd->height = gl_config.vidHeight;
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
