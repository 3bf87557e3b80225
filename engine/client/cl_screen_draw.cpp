// The 2D drawing routines: 640 x 480 scaling, fills, console-font characters and strings.
#include "engine/client/client_local.h"
#include "engine/client/screen.h"
#include "engine/shared/k_string.h"

// Draws on the renderer's stretched-picture call, turning positions on a virtual 640 x 480 screen
// into real pixels, except for the console font, which is placed in real pixels directly. Both
// kinds of string share SCR_DrawGlyphs, which walks the text and leaves each character to a drawer
// passed as a function pointer. The renderer's colour is state that outlives a call, so the fill
// and string routines set it and then reset it with null.
constexpr float SCR_GLYPH = 0.0625f; // one glyph of the 16 x 16 character grid

// Indexed by the digit of a colour code, so ^1 is red and ^7 white; the order is part of the text
// format.
const float scr_colours[8][4] = {
    {0, 0, 0, 1}, {1, 0, 0, 1}, {0, 1, 0, 1}, {1, 1, 0, 1},
    {0, 0, 1, 1}, {0, 1, 1, 1}, {1, 0, 1, 1}, {1, 1, 1, 1},
};

// Each axis has its own factor, so shapes stretch on a screen that is not 4:3. At 1280 x 960 both
// factors are 2 and x 320 becomes 640. A null pointer skips that value.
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

// Sets no colour of its own, so the picture is drawn in whatever colour is current.
void SCR_DrawShaderArea(float x, float y, float width, float height, int shader)
{
    SCR_ScaleFrom640(&x, &y, &width, &height);
    cls.re.DrawStretchPic(x, y, width, height, 0, 0, 1, 1, shader);
}

// One glyph of the character set over a real-pixel rectangle.
static void SCR_DrawGlyph(float x, float y, float width, float height, int ch)
{
    // The low four bits choose the column and the next four the row: 'A' is 65, column 1 and row
    // 4, so s is 0.0625 and t is 0.25.
    float s = (ch & 15) * SCR_GLYPH;
    float t = ((ch >> 4) & 15) * SCR_GLYPH;
    cls.re.DrawStretchPic(x, y, width, height, s, t, s + SCR_GLYPH, t + SCR_GLYPH, cls.charSetShader);
}

void SCR_DrawScaledChar(int x, int y, float size, int ch)
{
    ch &= 255;
    // Spaces and characters wholly above the top edge cost no draw call.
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
    // The mask keeps the index inside the eight colours: '1' gives 1, and '9' wraps to 1 as well.
    const float *base = scr_colours[(code[1] - '0') & 7];
    out[0] = base[0];
    out[1] = base[1];
    out[2] = base[2];
    out[3] = alpha;
    return out;
}

// One glyph drawer: x, y, size (ignored by the console font), character.
typedef void (*scr_glyph_fn)(int x, int y, float size, int ch);

static void SCR_ScaledGlyph(int x, int y, float size, int ch)
{
    SCR_DrawScaledChar(x, y, size, ch);
}

static void SCR_ConsoleGlyph(int x, int y, float, int ch)
{
    SCR_DrawConsoleChar(x, y, ch);
}

// The text's glyphs every step pixels, colour codes skipped; with colours they switch to
// the table colour at alpha (null: the codes change nothing).
static void SCR_DrawGlyphs(int x, int y, float size, int step, const char *text, const float *alpha,
                           scr_glyph_fn draw)
{
    for (const char *s = text; *s;)
    {
        if (K_IsColorString(s))
        {
            float colour[4];
            if (alpha)
                cls.re.SetColor(SCR_CodeColour(s, *alpha, colour));
            // A code takes two characters of text but no width, so x stays where it is.
            s += 2;
            continue;
        }
        draw(x, y, size, (unsigned char)*s++);
        x += step;
    }
}

void SCR_DrawShadowedString(int x, int y, float size, const char *text, const float *rgba, bool forceColor)
{
    // The shadow is black with the text's own alpha, so both fade together. It is drawn first, two
    // units down and right, and ignores colour codes, which would otherwise tint it.
    float shadow[4] = {0, 0, 0, rgba[3]};
    cls.re.SetColor(shadow);
    SCR_DrawGlyphs(x + 2, y + 2, size, (int)size, text, nullptr, SCR_ScaledGlyph);
    cls.re.SetColor(rgba);
    SCR_DrawGlyphs(x, y, size, (int)size, text, forceColor ? nullptr : &rgba[3], SCR_ScaledGlyph);
    cls.re.SetColor(nullptr);
}

void SCR_DrawConsoleString(int x, int y, const char *text, const float *rgba, bool forceColor)
{
    cls.re.SetColor(rgba);
    SCR_DrawGlyphs(x, y, 16, 8, text, forceColor ? nullptr : &rgba[3], SCR_ConsoleGlyph);
    cls.re.SetColor(nullptr);
}
