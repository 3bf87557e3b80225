// Screen composition and the 2D drawing routines on the virtual 640 x 480 screen.
#pragma once
#include <cstdint>

constexpr int SCREEN_WIDTH = 640;
constexpr int SCREEN_HEIGHT = 480;
constexpr int SCR_GRAPH_SAMPLES = 1024;

// Registers the screen's cvars and the drawing shaders; the screen draws from then on.
void SCR_Startup();
// Composes and presents one frame (nothing before start-up or without a renderer).
void SCR_UpdateScreen();
// One stereo field: 0 centre, 1 left, 2 right.
void SCR_DrawScreenField(int stereoFrame);

// Virtual to real pixels; any pointer may be null.
void SCR_ScaleFrom640(float *x, float *y, float *width, float *height);
void SCR_FillArea(float x, float y, float width, float height, const float *rgba);
void SCR_DrawShaderArea(float x, float y, float width, float height, int shader);
// Virtual coordinates, a square glyph of the given size.
void SCR_DrawScaledChar(int x, int y, float size, int ch);
// Real pixels, 8 x 16.
void SCR_DrawConsoleChar(int x, int y, int ch);
void SCR_DrawShadowedString(int x, int y, float size, const char *text, const float *rgba, bool forceColor);
void SCR_DrawConsoleString(int x, int y, const char *text, const float *rgba, bool forceColor);
void SCR_AddGraphSample(float value, int color);
// The movement debug graph's samples (cl_debugMove) go into the same ring.
void SCR_DebugGraph(float value, int color);

// The console's colour table: 0 black, 1 red ... 7 white.
extern const float scr_colours[8][4];

struct screen_graph_sample_t
{
    float value;
    int32_t color;
};

struct screen_state_t
{
    bool initialised;
    int updateDepth; // nesting of SCR_UpdateScreen
    screen_graph_sample_t graph[SCR_GRAPH_SAMPLES];
    int graphCount;
};
extern screen_state_t scr;
