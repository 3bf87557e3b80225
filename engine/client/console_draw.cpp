// Drawing of the console panel, the notify lines, the chat line and edit lines.
#include <cstring>

#include "engine/client/console.h"
#include "engine/client/keys.h"
#include "engine/client/client_local.h"
#include "engine/client/screen.h"
#include "engine/core/cvar.h"
#include "engine/core/error.h"
#include "engine/shared/k_string.h"

// Draws the console panel or, in its place, the recent message lines with the chat prompt.
// Con_Render chooses between the two, and both take their text from Con_CellAt, one 16-bit cell
// per column, through Con_DrawCells. Input and chat text go through EditLine_Draw, which picks the
// visible stretch of the line and places the cursor. Colour is renderer state, so the steps set it
// afresh before they draw.
static const float con_colours[8][4] = {
    {0, 0, 0, 1}, {1, 0, 0, 1}, {0, 1, 0, 1}, {1, 1, 0, 1},
    {0, 0, 1, 1}, {0, 1, 1, 1}, {1, 0, 1, 1}, {1, 1, 1, 1},
};
static const float *const con_white = con_colours[7];
static const float *const con_red = con_colours[1];
static const char CON_VERSION[] = "Oxb3 1.35gvl";

static void Con_DrawBigChar(int x, int y, int ch)
{
    SCR_DrawScaledChar(x, y, 16, ch);
}

static void EditLine_Draw(const edit_line_t *line, int x, int y, int charWidth, bool showCursor)
{
    int drawLength = line->width - 1;
    int length = (int)strlen(line->text);
    int start = 0;
    int scroll = line->scroll;
    if (length > drawLength)
    {
        // The scroll is pulled back until the window ends at the last character: width 78, length
        // 100 and scroll 40 give 40 + 77 > 100, so the start becomes 23. Only the local copy
        // changes; the line keeps its own scroll.
        if (scroll + drawLength > length)
            scroll = length - drawLength;
        if (scroll < 0)
            scroll = 0;
        start = scroll;
    }
    if (start + drawLength > length)
        drawLength = length - start;
    if (drawLength >= 1024)
        Com_RaiseError(ERR_DROP, "drawLen >= MAX_STRING_CHARS");
    char visible[EDIT_LINE_SIZE];
    memcpy(visible, line->text + start, drawLength > 0 ? drawLength : 0);
    visible[drawLength > 0 ? drawLength : 0] = 0;
    void (*drawChar)(int, int, int) = charWidth == 8 ? SCR_DrawConsoleChar : Con_DrawBigChar;
    cls.re.SetColor(con_white);
    for (int i = 0; visible[i]; i++)
        drawChar(x + i * charWidth, y, (unsigned char)visible[i]);
    // The cursor is hidden while bit 256 of the millisecond clock is set, so it shows for 256 ms
    // and is gone for 256 ms.
    if (!showCursor || (cls.realtime & 256))
        return;
    int cursorX = x + (line->cursor - start + K_PrintableLength(visible) - drawLength) * charWidth;
    drawChar(cursorX, y, Key_ReplaceModeFlag() ? 11 : 10);
}

// An edit line with 8- or 16-pixel characters; the cursor blinks with the real time.
static void EditLine_DrawSmall(const edit_line_t *line, int x, int y, bool showCursor)
{
    EditLine_Draw(line, x, y, 8, showCursor);
}

static void EditLine_DrawBig(const edit_line_t *line, int x, int y, bool showCursor)
{
    EditLine_Draw(line, x, y, 16, showCursor);
}

// Non-space cells of one line, in their colours.
static void Con_DrawCells(int line, int x, int y)
{
    int colour = -1;
    for (int column = 0; column < con.lineWidth; column++)
    {
        uint16_t cell = Con_CellAt(line, column);
        if ((cell & 0xff) == ' ')
            continue;
        // The low byte is the character and bits 8 to 10 are the colour: 0x0141 is an 'A' in
        // con_colours[1], red.
        int cellColour = (cell >> 8) & 7;
        if (cellColour != colour)
        {
            colour = cellColour;
            cls.re.SetColor(con_colours[colour]);
        }
        SCR_DrawConsoleChar(x + 8 * column, y, cell & 0xff);
    }
}

static void Con_DrawPanel(float frac)
{
    // Characters are placed in real screen pixels, while y below is on the 480-high scale of the
    // area calls: frac 0.5 on a 768-pixel screen gives 384 lines and a y of 238.
    int lines = (int)(cls.glconfig.vidHeight * frac);
    if (lines > cls.glconfig.vidHeight)
        lines = cls.glconfig.vidHeight;
    if (lines < 1)
        return;
    int adjust = 0;
    float y = frac * 480 - 2;
    if (y > 0)
        SCR_DrawShaderArea(0, 0, 640, y, cls.consoleShader);
    else
        y = 0;
    SCR_FillArea(0, y, 640, 2, con_red);
    cls.re.SetColor(con_red);
    // Twelve characters of 8 pixels make up the 96 that right-aligns this text, so a longer text
    // needs a larger offset.
    for (int i = 0; CON_VERSION[i]; i++)
        SCR_DrawConsoleChar(cls.glconfig.vidWidth - 96 + 8 * i, lines - 24, CON_VERSION[i]);
    int rows = (lines - 8) / 8;
    int rowY = lines - 48;
    if (con.display != con.current)
    {
        cls.re.SetColor(con_red);
        for (int column = 0; column < con.lineWidth; column += 4)
            SCR_DrawConsoleChar(adjust + 8 + 8 * column, rowY, '^');
        rowY -= 16;
        rows--;
    }
    int line = con.display;
    if (con.x == 0)
        line--;
    for (int i = 0; i < rows; i++, line--, rowY -= 16)
    {
        if (line < 0 || rowY < 0)
            break;
        if (con.current - line >= con.totalLines)
            continue;
        Con_DrawCells(line, adjust + 8, rowY);
    }
    if (cls.state == CLS_DISCONNECTED || (Key_GetCatcher() & KEYCATCH_CONSOLE))
    {
        cls.re.SetColor(con_white);
        SCR_DrawConsoleChar(adjust + 8, lines - 32, ']');
        EditLine_DrawSmall(&con_inputLine, adjust + 16, lines - 32, true);
    }
}

static void Con_DrawNotify()
{
    int catcher = Key_GetCatcher();
    bool modules = catcher & (KEYCATCH_UI | KEYCATCH_CGAME);
    cls.re.SetColor(con_white);
    int y = 0;
    for (int line = con.current - 3; line <= con.current; line++)
    {
        if (line < 0)
            continue;
        int time = con.notifyTimes[line % CON_NOTIFY_TIMES];
        // A line with time zero is not shown; with con_notifytime at 3, a stamped line shows for
        // 3000 ms.
        if (!time || cls.realtime - time > Cvar_FloatValue("con_notifytime") * 1000)
            continue;
        if (modules)
            continue;
        Con_DrawCells(line, Cvar_IntValue("cl_conXOffset") + 8, y);
        y += 16;
    }
    if (modules || !(catcher & KEYCATCH_MESSAGE))
        return;
    const char *prompt = con_chatTeam ? "say_team:" : "say:";
    cls.re.SetColor(con_white);
    for (int i = 0; prompt[i]; i++)
        Con_DrawBigChar(8 + 16 * i, y, prompt[i]);
    // Nine prompt characters of 16 pixels starting at 8 end at 152, and four end at 72, so the
    // text starts 8 pixels after either prompt.
    EditLine_DrawBig(&con_chatLine, con_chatTeam ? 160 : 80, y, true);
}

void Con_Render()
{
    if (!con.initialized)
        return;
    int catcher = Key_GetCatcher();
    // While disconnected with neither module taking keys, the console fills the screen. Otherwise
    // displayFrac decides, and even a partly open panel replaces the notify lines and the chat
    // prompt.
    if (cls.state == CLS_DISCONNECTED && !(catcher & (KEYCATCH_UI | KEYCATCH_CGAME)))
        Con_DrawPanel(1.0f);
    else if (con.displayFrac)
        Con_DrawPanel(con.displayFrac);
    else if (cls.state == CLS_ACTIVE)
        Con_DrawNotify();
}
