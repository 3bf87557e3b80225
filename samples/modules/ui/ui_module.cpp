// The sample ui module: one screen listing the servers found on the local network; Enter
// starts the sample level.
#include <cstdarg>
#include <cstdint>
#include <cstring>

#include "engine/shared/ui_api.h"
#include "engine/shared/vm_call.h"
#include "samples/modules/sample_module.h"

constexpr int SAMPLE_KEY_ENTER = 13;
constexpr int SAMPLE_CATCH_UI = 2;
constexpr int SAMPLE_SOURCE_LOCAL = 0;
constexpr int SAMPLE_MAX_LISTED = 16;
constexpr float SAMPLE_GLYPH = 0.0625f;
constexpr int SAMPLE_CHAR_SIZE = 16;

// Zeroed by UI_INIT and kept between calls: the shader handles that drawing uses, and whether the
// screen is open.
struct sample_ui_t
{
    int charSet;
    int white;
    int menu;
};

static sample_ui_t ui;

// System calls take integer words, so a float has to go through as its bits. 1.0f is passed as
// 0x3f800000; a plain cast would pass 1 and lose every fraction.
static intptr_t FloatWord(float value)
{
    int32_t bits;
    memcpy(&bits, &value, sizeof(bits));
    return bits;
}

// Calls the engine entry directly because Sys carries at most seven arguments and this call needs
// nine. Six zeros fill the rest of the fixed fifteen.
static void DrawPic(float x, float y, float w, float h, float s1, float t1, float s2, float t2, int shader)
{
    intptr_t z = 0;
    sample_syscall(UI_R_DRAWSTRETCHPIC, FloatWord(x), FloatWord(y), FloatWord(w), FloatWord(h), FloatWord(s1),
                   FloatWord(t1), FloatWord(s2), FloatWord(t2), (intptr_t)shader, z, z, z, z, z, z);
}

// Text on the 640 x 480 screen, scaled to the real one by the caller's factors.
static void DrawText(int x, int y, const char *text, float xScale, float yScale)
{
    // Each character moves 16 units on, blanks included, so columns line up whatever the text.
    for (; *text; text++, x += SAMPLE_CHAR_SIZE)
    {
        // Without the unsigned cast, characters above 127 could be negative and pick cells outside
        // the sheet.
        int ch = (unsigned char)*text;
        if (ch == ' ')
            continue;
        // The sheet is a 16 x 16 grid: the low four bits pick the column, the high four the row.
        // 'A' (65) is column 1, row 4, so s is 0.0625 and t is 0.25.
        float s = (ch & 15) * SAMPLE_GLYPH, t = (ch >> 4) * SAMPLE_GLYPH;
        DrawPic(x * xScale, y * yScale, SAMPLE_CHAR_SIZE * xScale, SAMPLE_CHAR_SIZE * yScale, s, t,
                s + SAMPLE_GLYPH, t + SAMPLE_GLYPH, ui.charSet);
    }
}

// The value of key in an info string ("\key\value..."), cut to size.
static void InfoValue(const char *info, const char *key, char *out, int size)
{
    // A missing key leaves the empty string.
    out[0] = 0;
    size_t keyLength = strlen(key);
    for (const char *p = info; (p = strchr(p, '\\')) != nullptr;)
    {
        p++;
        // The backslash after the key must match too, so "host" does not find "hostname".
        if (!strncmp(p, key, keyLength) && p[keyLength] == '\\')
        {
            p += keyLength + 1;
            int n = 0;
            // Stops one short of size to leave room for the terminator; size must be at least 1.
            while (p[n] && p[n] != '\\' && n < size - 1)
                n++;
            memcpy(out, p, n);
            out[n] = 0;
            return;
        }
    }
}

static void Refresh()
{
    uint8_t config[11332];
    Sys(UI_GETGLCONFIG, (intptr_t)config);
    int32_t width, height;
    memcpy(&width, config + 11264 + 10 * 4, 4); // vidWidth, vidHeight
    memcpy(&height, config + 11264 + 11 * 4, 4);
    // A 1280 x 960 screen gives 2 for both; other shapes stretch the text.
    float xScale = width / 640.0f, yScale = height / 480.0f;
    const float black[4] = {0, 0, 0, 1};
    Sys(UI_R_SETCOLOR, (intptr_t)black);
    // The background is in real pixels, not scaled units, and must come before the text it would
    // otherwise cover.
    DrawPic(0, 0, (float)width, (float)height, 0, 0, 0, 0, ui.white);
    Sys(UI_R_SETCOLOR, 0);
    DrawText(32, 32, "LOCAL SERVERS", xScale, yScale);
    int count = (int)Sys(UI_LAN_GETSERVERCOUNT, SAMPLE_SOURCE_LOCAL);
    // Sixteen rows end at y 64 + 20 * 15 + 16 = 380, clear of the line at 440.
    for (int i = 0; i < count && i < SAMPLE_MAX_LISTED; i++)
    {
        char info[1024], name[64];
        Sys(UI_LAN_GETSERVERINFO, SAMPLE_SOURCE_LOCAL, i, (intptr_t)info, sizeof(info));
        InfoValue(info, "hostname", name, sizeof(name));
        DrawText(48, 64 + 20 * i, name, xScale, yScale);
    }
    DrawText(32, 440, "ENTER: START THE SAMPLE MAP", xScale, yScale);
}

static void SetMenu(int menu)
{
    ui.menu = menu;
    int catcher = (int)Sys(UI_KEY_GETCATCHER);
    // Only this module's bit changes; other parts' catcher bits are kept.
    Sys(UI_KEY_SETCATCHER, menu ? catcher | SAMPLE_CATCH_UI : catcher & ~SAMPLE_CATCH_UI);
    if (menu)
        Sys(UI_CMD_EXECUTETEXT, 2, (intptr_t) "localservers\n");
}

static void KeyEvent(int key, int down)
{
    if (!down || !ui.menu || key != SAMPLE_KEY_ENTER)
        return;
    // Closes the screen first, so the key catcher is released before the map command is issued.
    SetMenu(0);
    Sys(UI_CMD_EXECUTETEXT, 2, (intptr_t) "map sample\n");
}

extern "C" void dllEntry(vm_native_syscall_t systemCalls)
{
    sample_syscall = systemCalls;
}

extern "C" intptr_t vmMain(intptr_t command, ...)
{
    va_list list;
    va_start(list, command);
    intptr_t args[MAX_VMMAIN_ARGS];
    VM_ReadMainArgs(list, args);
    va_end(list);
    switch (command)
    {
    case UI_GETAPIVERSION:
        return UI_API_VERSION;
    case UI_INIT:
        // Also clears menu, so nothing is drawn until UI_SET_ACTIVE_MENU opens the screen.
        memset(&ui, 0, sizeof(ui));
        ui.charSet = (int)Sys(UI_R_REGISTERSHADERNOMIP, (intptr_t) "gfx/2d/bigchars");
        ui.white = (int)Sys(UI_R_REGISTERSHADERNOMIP, (intptr_t) "white");
        Sample_Printf(UI_PRINT, "sample ui: in game %d\n", (int)args[0]);
        return 0;
    case UI_KEY_EVENT:
        KeyEvent((int)args[0], (int)args[1]);
        return 0;
    case UI_REFRESH:
        if (ui.menu)
            Refresh();
        return 0;
    case UI_IS_FULLSCREEN:
        return ui.menu != 0;
    case UI_SET_ACTIVE_MENU:
        SetMenu((int)args[0]);
        return 0;
    default: // shut down, mouse, console commands, the connection screen
        return 0;
    }
}
