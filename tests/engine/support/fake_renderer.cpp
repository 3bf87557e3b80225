// Test support: a recording renderer table.
#include "tests/engine/support/fake_renderer.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

// Supplies a renderer table whose slots write text lines into one global record instead of
// drawing. Each recording slot formats its arguments through a shared helper, and the image slots
// also keep a copy of the pixels. World loading, entities and scene rendering leave a line too,
// while the remaining scene, model and font slots return empty answers. Build the table first,
// since building it wipes the record, then run the client code and read the lines back by prefix.
fake_renderer_t fake_renderer;

// The attribute makes the compiler check each call's arguments against its format string; it sits
// on a separate declaration because GCC does not accept it in this position on a definition.
static void FakeRenderer_Record(const char *format, ...) __attribute__((format(printf, 1, 2)));
static void FakeRenderer_Record(const char *format, ...)
{
    // vsnprintf cuts a longer line to 511 characters plus the terminator, so a very long shader
    // name is recorded shortened.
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
    // The handle is the number of lines recorded so far, this one included, so it is at least 1.
    // After a lone "prepare" line the first shader gets 2, and registering the same name again
    // gives a new, higher handle.
    return (int)fake_renderer.calls.size();
}

static void FakeRenderer_SetColor(const float *rgba)
{
    // A null colour gets a line of its own, so a test can tell it from an explicit white.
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
    // Copies four bytes per pixel, so the caller may reuse its buffer afterwards. The size comes
    // from cols and rows, not from the drawn w and h: a 2 by 2 image stores 16 bytes. The data
    // must be that long even when dirty is false.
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
    // The hook runs after the "begin" line is stored, so lines it causes come after it.
    if (fake_renderer.onBeginFrame)
        fake_renderer.onBeginFrame();
}

static void FakeRenderer_EndFrame(int *front, int *back)
{
    // "timing" needs both pointers; with just one of them set the line says "none".
    FakeRenderer_Record("end %s", front && back ? "timing" : "none");
    // The pointers themselves are kept and nothing is written through them, so a test that follows
    // them must do so while the caller's variables still exist.
    fake_renderer.frontEndMsec = front;
    fake_renderer.backEndMsec = back;
}

static void FakeRenderer_TakeVideoFrame(int w, int h, uint8_t *, uint8_t *, bool jpeg)
{
    FakeRenderer_Record("video %d %d %d", w, h, jpeg);
    // The two buffers are neither read nor filled; a test that needs to act during the capture
    // does it in this hook.
    if (fake_renderer.onTakeVideoFrame)
        fake_renderer.onTakeVideoFrame();
}

// The slots this fake does not record: inert, so a caller that uses them (a sample module's
// registrations, its scene) finds a complete table, as the real renderer gives one.
static void FakeRenderer_Shutdown(int) {}
// Serves both models and skins, and leaves no line, so those registrations cannot be seen in the
// record.
static int FakeRenderer_NoHandle(const char *)
{
    return 0;
}
static void FakeRenderer_LoadWorld(const char *name)
{
    FakeRenderer_Record("world %s", name);
}
static void FakeRenderer_SetWorldVisData(const uint8_t *) {}
static void FakeRenderer_Nothing() {}
static void FakeRenderer_AddEntity(const render_entity_t *)
{
    FakeRenderer_Record("entity");
}
static void FakeRenderer_AddPoly(int, int, const scene_poly_vert_t *, int) {}
static int FakeRenderer_LightForPoint(float *, float *, float *, float *)
{
    return 0;
}
static void FakeRenderer_AddLight(const float *, float, float, float, float) {}
static void FakeRenderer_RenderScene(const scene_view_t *)
{
    FakeRenderer_Record("scene");
}
static int FakeRenderer_MarkFragments(int, const float (*)[3], const float *, int, float *, int, void *)
{
    return 0;
}
static int FakeRenderer_LerpTag(orientation_t *, int, int, int, float, const char *)
{
    return 0;
}
// Writes both corners, because a caller reads them without any result to check; each model is a
// point at the origin.
static void FakeRenderer_ModelBounds(int, float *mins, float *maxs)
{
    memset(mins, 0, 3 * sizeof(float));
    memset(maxs, 0, 3 * sizeof(float));
}
static void FakeRenderer_RegisterFont(const char *, int, font_info_t *) {}
static void FakeRenderer_RemapShader(const char *, const char *, const char *) {}
// Gives an empty token and false at once, so a loop that reads until false ends on its first call.
// A buffer of size 0 is left alone.
static bool FakeRenderer_GetEntityToken(char *buffer, int size)
{
    if (size > 0)
        buffer[0] = 0;
    return false;
}
static bool FakeRenderer_InPVS(const float *, const float *)
{
    return false;
}

ref_api_t FakeRenderer_Table()
{
    // The record is global while the table is returned by value, so asking for a second table also
    // wipes what the first one recorded.
    fake_renderer = fake_renderer_t{};
    // Slots not assigned below stay null, so a slot added to ref_api_t needs an entry here before
    // a caller may use it.
    ref_api_t table = {};
    table.Shutdown = FakeRenderer_Shutdown;
    table.RegisterModel = FakeRenderer_NoHandle;
    table.RegisterSkin = FakeRenderer_NoHandle;
    table.LoadWorld = FakeRenderer_LoadWorld;
    table.SetWorldVisData = FakeRenderer_SetWorldVisData;
    table.FinishRegistration = FakeRenderer_Nothing;
    table.ClearScene = FakeRenderer_Nothing;
    table.AddRefEntityToScene = FakeRenderer_AddEntity;
    table.AddPolyToScene = FakeRenderer_AddPoly;
    table.LightForPoint = FakeRenderer_LightForPoint;
    table.AddLightToScene = FakeRenderer_AddLight;
    table.AddAdditiveLightToScene = FakeRenderer_AddLight;
    table.RenderScene = FakeRenderer_RenderScene;
    table.MarkFragments = FakeRenderer_MarkFragments;
    table.LerpTag = FakeRenderer_LerpTag;
    table.ModelBounds = FakeRenderer_ModelBounds;
    table.RegisterFont = FakeRenderer_RegisterFont;
    table.RemapShader = FakeRenderer_RemapShader;
    table.GetEntityToken = FakeRenderer_GetEntityToken;
    table.inPVS = FakeRenderer_InPVS;
    table.PrepareRegistration = FakeRenderer_PrepareRegistration;
    table.RegisterShader = FakeRenderer_RegisterShader;
    // Shares the function with RegisterShader, so the record does not show which of the two was
    // called.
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
    // The cast makes this a float division: 640 by 480 gives about 1.333, where integers would
    // give 1. The height must not be 0.
    config.windowAspect = (float)width / height;
    config.maxTextureSize = 2048;
    return config;
}

// Matches plain leading text, not whole words: "co" finds "color none" too. Matches keep their
// call order, and an empty prefix returns the full record.
std::vector<std::string> FakeRenderer_Calls(const std::string &prefix)
{
    std::vector<std::string> found;
    for (const std::string &line : fake_renderer.calls)
        if (line.compare(0, prefix.size(), prefix) == 0)
            found.push_back(line);
    return found;
}
