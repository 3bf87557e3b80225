// Client console: the scroll-back, its commands and the panel's slide.
#include "engine/client/console.h"

#include <cstring>

#include "engine/client/keys.h"
#include "engine/client/cl_cgame.h"
#include "engine/client/client_local.h"
#include "engine/core/cmd.h"
#include "engine/core/cvar.h"
#include "engine/core/fs.h"
#include "engine/shared/k_string.h"
#include "engine/core/print.h"

// Keeps printed text in a ring of coloured cells, with state for the panel that shows it.
// Con_AppendText lays out the text and calls Con_NewLine whenever a row ends. Line numbers only
// grow and are reduced modulo the row count on access, so old rows are overwritten. The view
// position follows the newest line until scrolling moves it away. Console commands open the panel
// or a chat line by flipping key catcher bits, and Con_SlideConsole then moves the panel a little
// each frame towards the state those bits ask for.
console_t con;
static cvar_record_t *con_notifytime;
static cvar_record_t *scr_conspeed;

static const char CON_SKIP_NOTIFY[] = "[skipnotify]";

static void Con_ClearRow(int line)
{
    uint16_t *row = &con.text[(line % con.totalLines) * con.lineWidth];
    for (int i = 0; i < con.lineWidth; i++)
        row[i] = CON_EMPTY_CELL;
}

uint16_t Con_CellAt(int line, int column)
{
    if (!con.initialized || line < 0 || column < 0 || column >= con.lineWidth)
        return CON_EMPTY_CELL;
    return con.text[(line % con.totalLines) * con.lineWidth + column];
}

void Con_ResetNotifyTimes()
{
    memset(con.notifyTimes, 0, sizeof(con.notifyTimes));
}

// The width is fixed: only the first resize lays the text out.
static void Con_CheckResize()
{
    if (con.lineWidth == CON_LINE_WIDTH)
        return;
    con.lineWidth = CON_LINE_WIDTH;
    con.totalLines = CON_TOTAL_LINES;
    for (uint16_t &cell : con.text)
        cell = CON_EMPTY_CELL;
    Con_ResetNotifyTimes();
    // Starting on the last row (419) keeps the line number non-negative; the first new line
    // becomes 420, which wraps to row 0.
    con.current = con.totalLines - 1;
    con.display = con.current;
}

static void Con_NewLine(bool skipNotify)
{
    // The finished line gets its notify time here; 0 marks it as not to be notified. Four slots
    // are reused in turn, so only the latest lines have one.
    if (con.current >= 0)
        con.notifyTimes[con.current % CON_NOTIFY_TIMES] = skipNotify ? 0 : cls.realtime;
    con.x = 0;
    // A view resting on the newest line moves along with it, while a scrolled-back view stays
    // where it is.
    if (con.display == con.current)
        con.display++;
    con.current++;
    Con_ClearRow(con.current);
}

// Sets up the buffer on first use, so text can arrive before Con_Startup has run. The colour
// starts at 7 on each call, so it does not carry over between prints.
void Con_AppendText(const char *text)
{
    bool skipNotify = false;
    if (!strncmp(text, CON_SKIP_NOTIFY, sizeof(CON_SKIP_NOTIFY) - 1))
    {
        skipNotify = true;
        text += sizeof(CON_SKIP_NOTIFY) - 1;
    }
    if (Cvar_IntValue("cl_noprint"))
        return;
    if (!con.initialized)
    {
        con.lineWidth = -1;
        Con_CheckResize();
        con.initialized = true;
    }
    int colour = 7;
    bool wordStart = true;
    for (const char *p = text; *p; p++)
    {
        if (*p == '^' && p[1] && p[1] != '^')
        {
            // The low three bits of the character give the colour: '1' is 0x31, giving 1. Both
            // characters are skipped and take no cell.
            colour = p[1] & 7;
            p++;
            continue;
        }
        // Measured at the word's start only: inside a word the rest of it would be measured,
        // and a word of the full width would be split after its first character.
        if (wordStart)
        {
            int word = 0;
            while (word < con.lineWidth && (unsigned char)p[word] > ' ')
                word++;
            // At column 75 a five-letter word would reach 80, past the width of 78, so it moves
            // down whole. A word that fills the full width is not moved, since a fresh row would
            // not save it from being split.
            if (word != con.lineWidth && con.x + word >= con.lineWidth)
                Con_NewLine(skipNotify);
        }
        wordStart = (unsigned char)*p <= ' ';
        if (*p == '\n')
            Con_NewLine(skipNotify);
        else if (*p == '\r')
            con.x = 0;
        else
        {
            con.text[(con.current % con.totalLines) * con.lineWidth + con.x] =
                (uint16_t)((colour << 8) | (unsigned char)*p);
            con.x++;
            if (con.x >= con.lineWidth)
                Con_NewLine(skipNotify);
        }
    }
    if (con.current >= 0)
    {
        if (!skipNotify)
            con.notifyTimes[con.current % CON_NOTIFY_TIMES] = cls.realtime;
        else
        {
            int previous = con.current % CON_NOTIFY_TIMES - 1;
            con.notifyTimes[previous < 0 ? CON_NOTIFY_TIMES - 1 : previous] = 0;
        }
    }
}

static void Con_ClearInputLine()
{
    Com_ClearEditLine(&con_inputLine);
    con_inputLine.width = con_inputWidth;
}

void Con_Toggle_f()
{
    // With no server and nothing but the console taking keys, the toggle starts the demo loop
    // instead of closing the panel.
    if (cls.state == CLS_DISCONNECTED && Key_GetCatcher() == KEYCATCH_CONSOLE)
    {
        CL_BeginDemoLoop();
        return;
    }
    Con_ClearInputLine();
    Key_SetCatcher(Key_GetCatcher() ^ KEYCATCH_CONSOLE);
    Con_ResetNotifyTimes();
}

void Con_Dismiss()
{
    if (!Cvar_IntValue("cl_running"))
        return;
    Com_ClearEditLine(&con_inputLine);
    // Both fractions are zeroed so that the panel vanishes at once instead of sliding shut.
    con.displayFrac = 0;
    con.finalFrac = 0;
    Key_SetCatcher(Key_GetCatcher() & ~KEYCATCH_CONSOLE);
    Con_ResetNotifyTimes();
}

static void Con_OpenChat(int target, int team, int width)
{
    con_chatTarget = target;
    con_chatTeam = team;
    Com_ClearEditLine(&con_chatLine);
    con_chatLine.width = width;
    // The bit is flipped, not set, so running the command while the chat line is open closes it.
    Key_SetCatcher(Key_GetCatcher() ^ KEYCATCH_MESSAGE);
}

static void Con_ChatAll_f()
{
    Con_OpenChat(-1, 0, 30);
}

static void Con_ChatTeam_f()
{
    Con_OpenChat(-1, 1, 25);
}

// target: the player the cgame named, -1 (or out of range) for none.
static void Con_ChatToModuleTarget(int target)
{
    // The old target is dropped first, so an invalid one leaves no earlier player selected and
    // opens no chat line.
    con_chatTarget = -1;
    if (target < 0 || target >= 64)
        return;
    Con_OpenChat(target, 0, 30);
}

static void Con_ChatTarget_f()
{
    Con_ChatToModuleTarget(CL_CGameChatTarget());
}

static void Con_ChatTarget2_f()
{
    Con_ChatToModuleTarget(CL_CGameAttackerTarget());
}

static void Con_Wipe_f()
{
    for (uint16_t &cell : con.text)
        cell = CON_EMPTY_CELL;
    // The line number and write column are kept, so later text continues from the same position.
    con.display = con.current;
}

// One line without its colours and trailing spaces.
static int Con_PlainLine(int line, char *out)
{
    int length = 0;
    for (int i = 0; i < con.lineWidth; i++)
    {
        out[i] = (char)(Con_CellAt(line, i) & 0xff);
        // Remembers the end of the last non-space: "ab" followed by spaces gives 2, and a blank
        // line gives 0. The caller's buffer needs one byte more than the line width for the
        // terminator.
        if (out[i] != ' ')
            length = i + 1;
    }
    out[length] = 0;
    return length;
}

static void Con_DumpToFile_f()
{
    if (Cmd_ArgCount() != 2)
    {
        Com_PrintMessage("usage: condump <filename>\n");
        return;
    }
    Com_PrintMessage("Dumped console text to %s.\n", Cmd_ArgAt(1));
    int handle = FS_FOpenFileWrite(Cmd_ArgAt(1));
    if (!handle)
    {
        Com_PrintMessage("ERROR: couldn't open.\n");
        return;
    }
    char text[CON_LINE_WIDTH + 1];
    // Begins at the oldest line still held. The first loop skips leading blank lines; the second
    // writes the rest, including blank lines in between.
    int line = con.current - con.totalLines + 1;
    for (; line <= con.current; line++)
    {
        if (Con_PlainLine(line, text))
            break;
    }
    for (; line <= con.current; line++)
    {
        Con_PlainLine(line, text);
        FS_WriteFormatted(handle, "%s\n", text);
    }
    FS_CloseHandle(handle);
}

void Con_Startup()
{
    con_notifytime = Cvar_Get("con_notifytime", "3", 0);
    scr_conspeed = Cvar_Get("scr_conspeed", "3", 0);
    Con_ClearInputLine();
    // The slots are emptied and given their width before the saved history is read into them.
    for (edit_line_t &slot : con_history)
    {
        Com_ClearEditLine(&slot);
        slot.width = con_inputWidth;
    }
    Con_ReadHistory();
    Cmd_AddCommand("toggleconsole", Con_Toggle_f);
    Cmd_AddCommand("messagemode", Con_ChatAll_f);
    Cmd_AddCommand("messagemode2", Con_ChatTeam_f);
    Cmd_AddCommand("messagemode3", Con_ChatTarget_f);
    Cmd_AddCommand("messagemode4", Con_ChatTarget2_f);
    Cmd_AddCommand("clear", Con_Wipe_f);
    Cmd_AddCommand("condump", Con_DumpToFile_f);
}

void Con_SlideConsole()
{
    con.finalFrac = (Key_GetCatcher() & KEYCATCH_CONSOLE) ? 0.5f : 0.0f;
    // Speed is in screen fractions per second: at 3, a 16 ms frame moves the panel 0.048, so
    // opening to 0.5 takes about 167 ms. The clamps below stop it from overshooting and
    // oscillating.
    float step = (scr_conspeed ? scr_conspeed->value : 3.0f) * cls.frametime * 0.001f;
    if (con.finalFrac < con.displayFrac)
    {
        con.displayFrac -= step;
        if (con.finalFrac > con.displayFrac)
            con.displayFrac = con.finalFrac;
    }
    else if (con.finalFrac > con.displayFrac)
    {
        con.displayFrac += step;
        if (con.finalFrac < con.displayFrac)
            con.displayFrac = con.finalFrac;
    }
}

void Con_ScrollBack()
{
    con.display -= 2;
    // Stops at the oldest line still in the ring: with the current line at 1000 and 420 rows, that
    // is 581.
    if (con.current - con.display >= con.totalLines)
        con.display = con.current - con.totalLines + 1;
}

void Con_ScrollForward()
{
    con.display += 2;
    if (con.display > con.current)
        con.display = con.current;
}

void Con_ScrollToTop()
{
    con.display = con.totalLines;
    if (con.current - con.totalLines >= con.totalLines)
        con.display = con.current - con.totalLines + 1;
}

void Con_ScrollToBottom()
{
    con.display = con.current;
}
