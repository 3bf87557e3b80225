// The read-backs of the finished frame: the screenshot and video-frame commands, and the
// pixel reading, TGA header and gamma steps the level shot shares with them.
#include "engine/renderer/back/frame_capture.h"
#include "engine/renderer/back/kgl.h"
#include "engine/renderer/back/render_commands.h"
#include "engine/renderer/back/tess.h"
#include "engine/renderer/shared/image_records.h"
#include "engine/renderer/shared/render_services.h"

#include <cstring>

// Turns the finished frame in GL's read buffer into image files and video frames. Each command
// takes its queued record, has R_ReadPixels fetch the rectangle, passes the bytes through the
// hardware gamma step, hands them to the file service, a JPEG encoder or the AVI writer, and
// returns the address of the next record. The encoder pointers kept here are called directly, so
// they must be filled before the first JPEG screenshot or motion-JPEG frame is run.
frame_encoders_t rb_frameEncoders;

constexpr int JPEG_SCREENSHOT_QUALITY = 90;

void R_WriteTgaHeader(uint8_t *header, int width, int height)
{
    // The descriptor byte stays zero, which puts the image origin at the bottom left. That matches
    // the bottom-first rows GL returns, so the rows need no flipping.
    memset(header, 0, TGA_HEADER_SIZE);
    header[2] = 2;
    // Sizes are stored low byte first: a width of 640 becomes 128 and 2, since 2 × 256 + 128 =
    // 640. Two bytes hold at most 65535.
    header[12] = (uint8_t)(width & 255);
    header[13] = (uint8_t)(width >> 8);
    header[14] = (uint8_t)(height & 255);
    header[15] = (uint8_t)(height >> 8);
    header[16] = 24;
}

// Reads a rectangle with rows packed tight (GL's default pads rows to 4 bytes, which would
// run past a buffer sized width × height × 3), then restores the packing.
void R_ReadPixels(int x, int y, int width, int height, unsigned format, uint8_t *out)
{
    // GL's own default, kept as the value to restore should the query leave it untouched.
    GLint previous = 4;
    kglGetIntegerv(GL_PACK_ALIGNMENT, &previous);
    kglPixelStorei(GL_PACK_ALIGNMENT, 1);
    kglReadPixels(x, y, width, height, format, GL_UNSIGNED_BYTE, out);
    kglPixelStorei(GL_PACK_ALIGNMENT, previous > 0 ? previous : 4);
}

// Passes bytes through the gamma table.
static void R_ApplyGammaTable(uint8_t *bytes, int count)
{
    for (int i = 0; i < count; i++)
        bytes[i] = r_images.gammaTable[bytes[i]];
}

void R_ApplyHardwareGamma(uint8_t *bytes, int count)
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
    // GL_RGB delivers red first while TGA stores blue first, so the outer bytes of each pixel
    // trade places and green stays put.
    for (int i = 0; i < width * height * 3; i += 3)
    {
        uint8_t red = pixels[i];
        pixels[i] = pixels[i + 2];
        pixels[i + 2] = red;
    }
    // One table serves all three channels, so it makes no difference that this runs after the
    // swap.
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
    bool written = rb_frameEncoders.jpegToFile(name, JPEG_SCREENSHOT_QUALITY, width, height, pixels);
    re_services.Hunk_FreeTempMemory(pixels);
    return written;
}

const uint8_t *RB_ScreenshotCommand(const uint8_t *record)
{
    const screenshot_cmd_t *cmd = reinterpret_cast<const screenshot_cmd_t *>(record);
    // Indexes still waiting in the batch are not in the framebuffer yet, so the batch is ended
    // before the pixels are read.
    if (tess.numIndexes)
        RB_EndSurface();
    bool written = cmd->jpeg ? R_TakeScreenshotJpeg(cmd->x, cmd->y, cmd->width, cmd->height, cmd->fileName)
                             : R_TakeScreenshotTga(cmd->x, cmd->y, cmd->width, cmd->height, cmd->fileName);
    if (!written)
        re_services.Printf(PRINT_WARNING, "ScreenShot: Couldn't write %s\n", cmd->fileName);
    else if (!cmd->silent)
        re_services.Printf(PRINT_ALL, "Wrote %s\n", cmd->fileName);
    // The step has to equal the size the record took when it was queued, or the next command would
    // be read from the wrong address.
    return record + R_CommandSize(sizeof(screenshot_cmd_t));
}

const uint8_t *RB_VideoFrameCommand(const uint8_t *record)
{
    const video_frame_cmd_t *cmd = reinterpret_cast<const video_frame_cmd_t *>(record);
    int pixels = cmd->width * cmd->height;
    // The capture buffer must hold width × height × 4 bytes; four-byte pixels also suit the JPEG
    // encoder.
    R_ReadPixels(0, 0, cmd->width, cmd->height, GL_RGBA, cmd->captureBuffer);
    R_ApplyHardwareGamma(cmd->captureBuffer, pixels * 4);
    if (cmd->motionJpeg)
    {
        int size = rb_frameEncoders.jpegToBuffer(cmd->encodeBuffer, JPEG_SCREENSHOT_QUALITY, cmd->width,
                                                 cmd->height, cmd->captureBuffer);
        re_services.CL_WriteAVIVideoFrame(cmd->encodeBuffer, size);
    }
    else
    {
        // Packs RGBA into BGR and drops alpha: pixel 1 is read from bytes 4 to 6 and lands
        // reversed in bytes 3 to 5.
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
