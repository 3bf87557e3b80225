// Screenshots and level shots: the console commands that queue the screenshot command or write
// the level shot, and the shot counters.
#pragma once
#include <cstdint>

// The next numbers to try (-1 before the first shot), kept across renderer restarts.
struct screenshot_counters_t
{
    int tga, jpeg;
};
extern screenshot_counters_t r_screenshotCounters;

void R_ScreenShot_f();
void R_ScreenShotJPEG_f();
// True for a name a console argument may give: no "..", '\\' or ':', no leading '/'.
bool R_ScreenshotNameAllowed(const char *name);
