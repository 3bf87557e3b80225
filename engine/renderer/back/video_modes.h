// The numbered video modes the window opens in.
#pragma once

constexpr int VIDEO_MODE_COUNT = 12;
// Width, height and window aspect of a numbered mode (-1 takes the r_custom* cvars); false
// outside the table.
bool R_LookupVideoMode(int *width, int *height, float *windowAspect, int mode);
// The "modelist" command.
void R_ModeList_f();
