// The 2D drawing routines: 640 x 480 scaling, fills, console-font characters and strings.
#include "engine/client/client_local.h"
#include "engine/client/screen.h"
#include "engine/shared/k_string.h"

constexpr float SCR_GLYPH = 0.0625f; // one glyph of the 16 x 16 character grid

const float scr_colours[8][4] = {
    {0, 0, 0, 1}, {1, 0, 0, 1}, {0, 1, 0, 1}, {1, 1, 0, 1},
    {0, 0, 1, 1}, {0, 1, 1, 1}, {1, 0, 1, 1}, {1, 1, 1, 1},
};

void SCR_ScaleFrom640(float *x, float *y, float *width, float *height)
{
    float xScale = cls.glconfig.vidWidth / (float)SCREEN_WIDTH;
    float yScale = cls.glconfig.vidHeight / (float)SCREEN_HEIGHT;
    if (x)
        *x *= xScale;
    if (y)
        *y *= yScale;
    if (width)
        *width *= xScale;
    if (height)
        *height *= yScale;
}

void SCR_FillArea(float x, float y, float width, float height, const float *rgba)
{
    SCR_ScaleFrom640(&x, &y, &width, &height);
    cls.re.SetColor(rgba);
    cls.re.DrawStretchPic(x, y, width, height, 0, 0, 0, 0, cls.whiteShader);
    cls.re.SetColor(nullptr);
}

void SCR_DrawShaderArea(float x, float y, float width, float height, int shader)
{
    SCR_ScaleFrom640(&x, &y, &width, &height);
    cls.re.DrawStretchPic(x, y, width, height, 0, 0, 1, 1, shader);
}

// One glyph of the character set over a real-pixel rectangle.
static void SCR_DrawGlyph(float x, float y, float width, float height, int ch)
{
    float s = (ch & 15) * SCR_GLYPH;
    float t = ((ch >> 4) & 15) * SCR_GLYPH;
    cls.re.DrawStretchPic(x, y, width, height, s, t, s + SCR_GLYPH, t + SCR_GLYPH, cls.charSetShader);
}

void SCR_DrawScaledChar(int x, int y, float size, int ch)
{
    ch &= 255;
    if (ch == ' ' || y < -size)
        return;
    float ax = x, ay = y, aw = size, ah = size;
    SCR_ScaleFrom640(&ax, &ay, &aw, &ah);
    SCR_DrawGlyph(ax, ay, aw, ah, ch);
}

void SCR_DrawConsoleChar(int x, int y, int ch)
{
    ch &= 255;
    if (ch == ' ' || y < -16)
        return;
    SCR_DrawGlyph(x, y, 8, 16, ch);
}

static const float *SCR_CodeColour(const char *code, float alpha, float *out)
{
    const float *base = scr_colours[(code[1] - '0') & 7];
    out[0] = base[0];
    out[1] = base[1];
    out[2] = base[2];
    out[3] = alpha;
    return out;
}

void SCR_DrawShadowedString(int x, int y, float size, const char *text, const float *rgba, bool forceColor)
{
    float shadow[4] = {0, 0, 0, rgba[3]};
    cls.re.SetColor(shadow);
    int xx = x;
    for (const char *s = text; *s;)
    {
        if (K_IsColorString(s))
        {
            s += 2;
            continue;
        }
        SCR_DrawScaledChar(xx + 2, y + 2, size, (unsigned char)*s++);
        xx += (int)size;
    }
    cls.re.SetColor(rgba);
    xx = x;
    for (const char *s = text; *s;)
    {
        if (K_IsColorString(s))
        {
            float colour[4];
            if (!forceColor)
                cls.re.SetColor(SCR_CodeColour(s, rgba[3], colour));
            s += 2;
            continue;
        }
        SCR_DrawScaledChar(xx, y, size, (unsigned char)*s++);
        xx += (int)size;
    }
    cls.re.SetColor(nullptr);
}

void SCR_DrawLargeString(int x, int y, const char *text, float alpha)
{
    float colour[4] = {1, 1, 1, alpha};
    SCR_DrawShadowedString(x, y, 16, text, colour, false);
}

void SCR_DrawConsoleString(int x, int y, const char *text, const float *rgba, bool forceColor)
{
    cls.re.SetColor(rgba);
    int xx = x;
    for (const char *s = text; *s;)
    {
        if (K_IsColorString(s))
        {
            float colour[4];
            if (!forceColor)
                cls.re.SetColor(SCR_CodeColour(s, rgba[3], colour));
            s += 2;
            continue;
        }
        SCR_DrawConsoleChar(xx, y, (unsigned char)*s++);
        xx += 8;
    }
    cls.re.SetColor(nullptr);
}
