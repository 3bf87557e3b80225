// Reading the finished frame back: the screenshot and video-frame commands and the steps the
// front end's level shot shares with them.
#pragma once
#include <cstdint>

constexpr int TGA_HEADER_SIZE = 18;

// The JPEG encoders of the two commands. The front end, which links the codec, fills them when
// the renderer binds. Pixels bottom row first, 4 bytes each.
struct frame_encoders_t
{
    // Writes through the file service; says whether the file was written.
    bool (*jpegToFile)(const char *name, int quality, int width, int height, const uint8_t *pixels);
    // The bytes written into buffer (width × height × 4 bytes), 0 when they did not fit.
    int (*jpegToBuffer)(uint8_t *buffer, int quality, int width, int height, const uint8_t *pixels);
};
extern frame_encoders_t rb_frameEncoders;

// An uncompressed 24-bit TGA header (TGA_HEADER_SIZE bytes) for width x height.
void R_WriteTgaHeader(uint8_t *header, int width, int height);
// A rectangle of the frame in a GL pixel format, rows packed tight.
void R_ReadPixels(int x, int y, int width, int height, unsigned format, uint8_t *out);
// The gamma table, when the device applies it, on bytes read back (so the file looks as the
// screen did).
void R_ApplyHardwareGamma(uint8_t *bytes, int count);

// The screenshot and video-frame render commands: each returns the next record.
const uint8_t *RB_ScreenshotCommand(const uint8_t *record);
const uint8_t *RB_VideoFrameCommand(const uint8_t *record);
