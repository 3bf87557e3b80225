// Stand-in for the screen's drawing services until the screen and ref_api_t land: a table of
// drawing entries (inert by default, a recording fake in tests) on the 640 x 480 screen.
#pragma once

struct cl_draw_api_t
{
    void (*SetColor)(const float *rgba); // null: white
    void (*DrawSmallChar)(int x, int y, int ch);
    void (*DrawBigChar)(int x, int y, int ch);
    void (*DrawShader)(float x, float y, float w, float h, const char *shader);
    void (*FillRect)(float x, float y, float w, float h, const float *rgba);
};
extern cl_draw_api_t cl_draw;
