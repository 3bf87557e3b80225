// Screenshots, level shots and video frames: the console commands, the screenshot render
// command and the back-end handlers that read the finished frame back.
#pragma once
#include <cstdint>

constexpr int MAX_SCREENSHOT_NAME = 256;

// Render command 6. The name travels in the record, so two shots queued in one frame keep
// their own names.
struct screenshot_cmd_t
{
    int32_t commandId;
    int32_t x, y, width, height;
    char fileName[MAX_SCREENSHOT_NAME];
    int32_t jpeg;
    int32_t silent; // no "Wrote" line after the write
};

// The next numbers to try (-1 before the first shot), kept across renderer restarts.
struct screenshot_counters_t
{
    int tga, jpeg;
};
extern screenshot_counters_t r_screenshotCounters;

void R_ScreenShot_f();
void R_ScreenShotJPEG_f();
void R_WriteLevelShot();
// True for a name a console argument may give: no "..", '\\' or ':', no leading '/'.
bool R_ScreenshotNameAllowed(const char *name);
const uint8_t *RB_ScreenshotCommand(const uint8_t *record);
const uint8_t *RB_VideoFrameCommand(const uint8_t *record);
