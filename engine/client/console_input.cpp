// The console's input line and chat line: their keys, the history ring and "kr3history".
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/client/console.h"
#include "engine/client/key_numbers.h"
#include "engine/client/keys.h"
#include "engine/client/client_local.h"
#include "engine/client/screen.h"
#include "engine/core/cmd.h"
#include "engine/core/fs.h"
#include "engine/core/print.h"
#include "engine/shared/k_string.h"

// Handles keys for the console input line and the chat line, and keeps a ring of past console
// lines in memory and on disk. Con_HandleKey runs, completes, recalls or scrolls, and hands the
// remaining keys to the line editor. con_historyNext and con_historyRecalled are line counts that
// are masked only on access, so CON_HISTORY_LINES must be a power of two. The file holds the
// newest line first, and reading turns that order round.
constexpr int HISTORY_FILE_LIMIT = 1024;
constexpr int HISTORY_WRITE_LIMIT = 1011;

edit_line_t con_inputLine;
edit_line_t con_chatLine;
int con_inputWidth = CON_LINE_WIDTH;
int con_chatTarget = -1;
int con_chatTeam;
edit_line_t con_history[CON_HISTORY_LINES];
int con_historyNext;
int con_historyRecalled;

static void Con_ResetInputLine()
{
    Com_ClearEditLine(&con_inputLine);
    con_inputLine.width = con_inputWidth;
}

// Writes entries from the newest back as cursor, scroll, length and text, so \map q with the
// cursor at its end becomes "6 0 6 \map q ". Writing stops at the first entry that does not fit,
// so the oldest are the ones lost, and the total stays below the 1024 bytes that Con_ReadHistory
// accepts.
static void Con_WriteHistory()
{
    char text[HISTORY_FILE_LIMIT];
    int used = 0;
    text[0] = 0;
    for (int i = 1; i <= CON_HISTORY_LINES; i++)
    {
        const edit_line_t &line = con_history[(con_historyNext - i) & (CON_HISTORY_LINES - 1)];
        int length = (int)strlen(line.text);
        if (!length)
            continue;
        if (used + length >= HISTORY_WRITE_LIMIT)
            break;
        char entry[EDIT_LINE_SIZE + 48];
        int written =
            Com_sprintf(entry, sizeof(entry), "%d %d %d %s ", line.cursor, line.scroll, length, line.text);
        if (used + written >= (int)sizeof(text))
            break;
        memcpy(text + used, entry, written + 1);
        used += written;
    }
    int handle = FS_FOpenFileWrite(CON_HISTORY_FILE);
    if (!handle)
    {
        Com_PrintMessage("Couldn't write %s.\n", CON_HISTORY_FILE);
        return;
    }
    if (FS_Write(text, used, handle) != used)
        Com_PrintMessage("Couldn't write %s.\n", CON_HISTORY_FILE);
    FS_CloseHandle(handle);
}

// Outside an active game, bare text is taken as a command and gets a backslash; in a game it goes
// out as chat. The line is copied into the ring before it is reset, and the file is rewritten
// after each stored line.
static void Con_ExecuteInputLine()
{
    char *text = con_inputLine.text;
    if (cls.state != CLS_ACTIVE && text[0] != '\\' && text[0] != '/')
    {
        // The line's text is both source and target, so the prefixed form is built in a buffer of
        // its own. The cursor then moves one on with the text.
        char prefixed[EDIT_LINE_SIZE];
        Com_sprintf(prefixed, sizeof(prefixed), "\\%s", text);
        K_strncpyz(text, prefixed, EDIT_LINE_SIZE);
        con_inputLine.cursor++;
    }
    Com_PrintMessage("]%s\n", text);
    if (text[0] == '\\' || text[0] == '/')
    {
        Cbuf_AddText(text + 1);
        Cbuf_AddText("\n");
    }
    else if (!text[0])
        return;
    else
    {
        Cbuf_AddText("cmd say ");
        Cbuf_AddText(text);
        Cbuf_AddText("\n");
    }
    con_history[con_historyNext & (CON_HISTORY_LINES - 1)] = con_inputLine;
    con_historyNext++;
    con_historyRecalled = con_historyNext;
    Con_ResetInputLine();
    Con_WriteHistory();
    if (cls.state == CLS_DISCONNECTED)
        SCR_UpdateScreen();
}

// Goes back at most CON_HISTORY_LINES entries, and not below entry 0. At the full distance the
// slot is the one the next command will overwrite, which still holds the oldest line.
static void Con_RecallOlder()
{
    if (con_historyNext - con_historyRecalled < CON_HISTORY_LINES && con_historyRecalled > 0)
        con_historyRecalled--;
    con_inputLine = con_history[con_historyRecalled & (CON_HISTORY_LINES - 1)];
}

static void Con_RecallNewer()
{
    con_historyRecalled++;
    // Past the newest line the index rests on con_historyNext and the input line is empty, so a
    // line typed before the recall does not come back.
    if (con_historyRecalled >= con_historyNext)
    {
        con_historyRecalled = con_historyNext;
        Con_ResetInputLine();
        return;
    }
    con_inputLine = con_history[con_historyRecalled & (CON_HISTORY_LINES - 1)];
}

void Con_HandleKey(int key)
{
    bool ctrl = Key_IsHeld(K_CTRL);
    bool shift = Key_IsHeld(K_SHIFT);
    // The order of the tests matters: the wheel with Shift recalls history, so it comes before the
    // plain wheel, which scrolls one step, or three with Ctrl.
    if (key == 'l' && ctrl)
        Cbuf_AddText("clear\n");
    else if (key == K_ENTER || key == K_KP_ENTER)
        Con_ExecuteInputLine();
    else if (key == K_TAB)
        Com_CompleteEditLine(&con_inputLine);
    else if (key == K_UPARROW || key == K_KP_UPARROW || (key == 'p' && ctrl) || (key == K_MWHEELUP && shift))
        Con_RecallOlder();
    else if (key == K_DOWNARROW || key == K_KP_DOWNARROW || (key == 'n' && ctrl) ||
             (key == K_MWHEELDOWN && shift))
        Con_RecallNewer();
    else if (key == K_PGUP)
        Con_ScrollBack();
    else if (key == K_MWHEELUP)
    {
        for (int i = ctrl ? 3 : 1; i > 0; i--)
            Con_ScrollBack();
    }
    else if (key == K_PGDN)
        Con_ScrollForward();
    else if (key == K_MWHEELDOWN)
    {
        for (int i = ctrl ? 3 : 1; i > 0; i--)
            Con_ScrollForward();
    }
    else if (key == K_HOME && ctrl)
        Con_ScrollToTop();
    else if (key == K_END && ctrl)
        Con_ScrollToBottom();
    else
        EditLine_KeyDown(&con_inputLine, key);
}

void Chat_HandleKey(int key)
{
    if (key == K_ENTER || key == K_KP_ENTER || key == K_ESCAPE)
    {
        // Escape, empty text or no active game send nothing, but the chat still closes and its
        // line is cleared.
        if (key != K_ESCAPE && con_chatLine.text[0] && cls.state == CLS_ACTIVE)
        {
            char command[EDIT_LINE_SIZE + 32];
            if (con_chatTarget != -1)
                Com_sprintf(command, sizeof(command), "tell %i \"%s\"\n", con_chatTarget, con_chatLine.text);
            else if (con_chatTeam)
                Com_sprintf(command, sizeof(command), "say_team \"%s\"\n", con_chatLine.text);
            else
                Com_sprintf(command, sizeof(command), "say \"%s\"\n", con_chatLine.text);
            CL_QueueReliableCommand(command);
        }
        Key_SetCatcher(Key_GetCatcher() & ~KEYCATCH_MESSAGE);
        Com_ClearEditLine(&con_chatLine);
        return;
    }
    EditLine_KeyDown(&con_chatLine, key);
}

// A number token of the history text; advances past it.
static int Con_HistoryNumber(const char **p, const char *end, bool *ok)
{
    while (*p < end && (**p == ' ' || **p == '\n' || **p == '\r' || **p == '\t'))
        (*p)++;
    char digits[16];
    int n = 0;
    while (*p<end &&* * p> ' ' && n < (int)sizeof(digits) - 1)
        digits[n++] = *(*p)++;
    digits[n] = 0;
    *ok = n > 0;
    // A token that is no number gives 0 with ok still true; ok is false only when no token is
    // left. The limit of a million keeps textLength + 1 in the caller from overflowing.
    long value = strtol(digits, nullptr, 10);
    return value > 1000000 ? 1000000 : value < -1000000 ? -1000000 : (int)value;
}

static int Con_Clamp(int value, int low, int high)
{
    return value < low ? low : value > high ? high : value;
}

void Con_ParseHistory(const char *text, int length)
{
    const char *p = text;
    const char *end = text + length;
    edit_line_t entries[CON_HISTORY_LINES];
    int count = 0;
    while (count < CON_HISTORY_LINES)
    {
        bool ok[3];
        int cursor = Con_HistoryNumber(&p, end, &ok[0]);
        int scroll = Con_HistoryNumber(&p, end, &ok[1]);
        int textLength = Con_HistoryNumber(&p, end, &ok[2]);
        if (!ok[0])
            break;
        // The text and the space before it must both lie within the input. On a bad entry reading
        // ends, and the newer entries read before it are kept.
        if (!ok[1] || !ok[2] || textLength < 0 || end - p < textLength + 1)
        {
            Com_PrintDeveloperMessage("^3WARNING: probable corrupt history\n");
            break;
        }
        p++;
        // A stored line never outgrows the edit line, and cursor and scroll stay inside it.
        int kept = textLength < EDIT_LINE_SIZE - 1 ? textLength : EDIT_LINE_SIZE - 1;
        edit_line_t &entry = entries[count++];
        memcpy(entry.text, p, kept);
        entry.text[kept] = 0;
        kept = (int)strnlen(entry.text, kept); // a zero byte in the file ends the text early
        entry.cursor = Con_Clamp(cursor, 0, kept);
        entry.scroll = Con_Clamp(scroll, 0, kept);
        // The full stored length is skipped even if the text was cut, so reading goes on at the
        // next entry's numbers.
        p += textLength;
    }
    for (int slot = 0; slot < CON_HISTORY_LINES; slot++)
    {
        edit_line_t &line = con_history[slot];
        if (slot < count)
        {
            // With entries A, B and C read newest first, slot 0 gets C and slot 2 gets A, so
            // con_historyNext at 3 carries on after the newest.
            const edit_line_t &entry = entries[count - 1 - slot];
            memcpy(line.text, entry.text, sizeof(line.text));
            line.cursor = entry.cursor;
            line.scroll = entry.scroll;
        }
        else
            Com_ClearEditLine(&line);
    }
    con_historyNext = count;
    con_historyRecalled = count;
}

void Con_ReadHistory()
{
    char text[HISTORY_FILE_LIMIT + 1];
    int handle = 0;
    int length = FS_FOpenFileRead(CON_HISTORY_FILE, &handle, true);
    // The length is tested before the read, so a larger file cannot overrun the buffer. On failure
    // the history in memory stays as it was.
    bool readOk =
        handle && length <= HISTORY_FILE_LIMIT && length >= 0 && FS_Read(text, length, handle) == length;
    if (handle)
        FS_CloseHandle(handle);
    if (!readOk)
    {
        Com_PrintMessage("Couldn't read %s.\n", CON_HISTORY_FILE);
        return;
    }
    Con_ParseHistory(text, length);
}
