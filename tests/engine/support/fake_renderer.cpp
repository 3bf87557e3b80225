// Test support: a recording renderer table.
#include "tests/engine/support/fake_renderer.h"

#include <cstdarg>
#include <cstdio>

fake_renderer_t fake_renderer;

static void FakeRenderer_Record(const char *format, ...) __attribute__((format(printf, 1, 2)));
static void FakeRenderer_Record(const char *format, ...)
{
    char line[512];
    va_list args;
    va_start(args, format);
    vsnprintf(line, sizeof(line), format, args);
    va_end(args);
    fake_renderer.calls.push_back(line);
}

static void FakeRenderer_PrepareRegistration(gl_context_info_t *)
{
    FakeRenderer_Record("prepare");
}

static int FakeRenderer_RegisterShader(const char *name)
{
    FakeRenderer_Record("shader %s", name);
    return (int)fake_renderer.calls.size();
}

static void FakeRenderer_SetColor(const float *rgba)
{
    if (!rgba)
        FakeRenderer_Record("color none");
    else
        FakeRenderer_Record("color %g %g %g %g", rgba[0], rgba[1], rgba[2], rgba[3]);
}

static void FakeRenderer_StretchPic(float x, float y, float w, float h, float s1, float t1, float s2,
                                    float t2, int shader)
{
    FakeRenderer_Record("pic %g %g %g %g %g %g %g %g %d", x, y, w, h, s1, t1, s2, t2, shader);
}

static void FakeRenderer_StretchRaw(int x, int y, int w, int h, int cols, int rows, const uint8_t *data,
                                    int client, bool dirty)
{
    FakeRenderer_Record("raw %d %d %d %d %d %d %d %d", x, y, w, h, cols, rows, client, dirty);
    fake_renderer.lastImage.assign(data, data + (size_t)cols * rows * 4);
}

static void FakeRenderer_Upload(int w, int h, int cols, int rows, const uint8_t *data, int client, bool dirty)
{
    FakeRenderer_Record("upload %d %d %d %d %d %d", w, h, cols, rows, client, dirty);
    fake_renderer.lastImage.assign(data, data + (size_t)cols * rows * 4);
}

static void FakeRenderer_BeginFrame(int stereo)
{
    FakeRenderer_Record("begin %d", stereo);
    if (fake_renderer.onBeginFrame)
        fake_renderer.onBeginFrame();
}

static void FakeRenderer_EndFrame(int *front, int *back)
{
    FakeRenderer_Record("end %s", front && back ? "timing" : "none");
    fake_renderer.frontEndMsec = front;
    fake_renderer.backEndMsec = back;
}

static void FakeRenderer_TakeVideoFrame(int w, int h, uint8_t *, uint8_t *, bool jpeg)
{
    FakeRenderer_Record("video %d %d %d", w, h, jpeg);
    if (fake_renderer.onTakeVideoFrame)
        fake_renderer.onTakeVideoFrame();
}

ref_api_t FakeRenderer_Table()
{
    fake_renderer = fake_renderer_t{};
    ref_api_t table = {};
    table.PrepareRegistration = FakeRenderer_PrepareRegistration;
    table.RegisterShader = FakeRenderer_RegisterShader;
    table.RegisterShaderNoMip = FakeRenderer_RegisterShader;
    table.SetColor = FakeRenderer_SetColor;
    table.DrawStretchPic = FakeRenderer_StretchPic;
    table.DrawStretchRaw = FakeRenderer_StretchRaw;
    table.UploadCinematic = FakeRenderer_Upload;
    table.BeginFrame = FakeRenderer_BeginFrame;
    table.EndFrame = FakeRenderer_EndFrame;
    table.TakeVideoFrame = FakeRenderer_TakeVideoFrame;
    return table;
}

gl_context_info_t FakeRenderer_Config(int width, int height)
{
    gl_context_info_t config = {};
    config.vidWidth = width;
    config.vidHeight = height;
    config.windowAspect = (float)width / height;
    config.maxTextureSize = 2048;
    return config;
}

std::vector<std::string> FakeRenderer_Calls(const std::string &prefix)
{
    std::vector<std::string> found;
    for (const std::string &line : fake_renderer.calls)
        if (line.compare(0, prefix.size(), prefix) == 0)
            found.push_back(line);
    return found;
}
