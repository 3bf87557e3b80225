// One-line edit fields: typing, cursor keys, paste.
#include <cstring>

#include "engine/client/key_numbers.h"
#include "engine/client/keys.h"
#include "engine/platform/sys_public.h"
#include "engine/core/zone.h"

// Edits a one-line text field in place, keeping text, cursor and scroll in step. Characters,
// control codes among them, come in through EditLine_TypeChar and key presses through
// EditLine_KeyDown, while pasted text is fed through EditLine_TypeChar one byte at a time. The
// cursor has to stay between 0 and the text length, since the memory moves are sized by length
// minus cursor.
static int EditLine_Length(const edit_line_t *line)
{
    return (int)strlen(line->text);
}

static void EditLine_PasteClipboard(edit_line_t *line)
{
    char *text = Sys_ReadClipboardText();
    if (!text)
        return;
    // The cast keeps bytes from 0x80 up in the range 128 to 255; as negative values they would be
    // dropped by the range test.
    for (const char *c = text; *c; c++)
        EditLine_TypeChar(line, (unsigned char)*c);
    Z_Free(text);
}

static void EditLine_InsertPrintable(edit_line_t *line, int c)
{
    int length = EditLine_Length(line);
    if (Key_ReplaceModeFlag())
    {
        if (line->cursor >= EDIT_LINE_SIZE - 1)
            return;
        line->text[line->cursor] = (char)c;
    }
    else
    {
        if (length >= EDIT_LINE_SIZE - 1)
            return;
        // Moves the tail together with its terminator: in "abd" with the cursor at 2, two bytes
        // move and a 'c' makes "abcd".
        memmove(line->text + line->cursor + 1, line->text + line->cursor, length - line->cursor + 1);
        line->text[line->cursor] = (char)c;
    }
    line->cursor++;
    if (line->cursor >= line->width)
        line->scroll++;
    // In replace mode at the end of the text, the character has just overwritten the terminator,
    // so a new one is needed.
    if (line->cursor == length + 1)
        line->text[line->cursor] = 0;
}

void EditLine_TypeChar(edit_line_t *line, int c)
{
    int length = EditLine_Length(line);
    switch (c)
    {
    case 'v' - 'a' + 1:
        EditLine_PasteClipboard(line);
        return;
    case 'c' - 'a' + 1:
        Com_ClearEditLine(line);
        return;
    case 'h' - 'a' + 1:
        if (line->cursor > 0)
        {
            memmove(line->text + line->cursor - 1, line->text + line->cursor, length - line->cursor + 1);
            line->cursor--;
            if (line->cursor < line->scroll)
                line->scroll--;
        }
        return;
    case 'a' - 'a' + 1:
        line->cursor = 0;
        line->scroll = 0;
        return;
    case 'e' - 'a' + 1:
        line->cursor = length;
        line->scroll = length - line->width;
        if (line->scroll < 0)
            line->scroll = 0;
        return;
    default:
        break;
    }
    if (c < 32 || c > 255)
        return;
    EditLine_InsertPrintable(line, c);
}

void EditLine_KeyDown(edit_line_t *line, int key)
{
    if ((key == K_INS || key == K_KP_INS) && Key_IsHeld(K_SHIFT))
    {
        EditLine_PasteClipboard(line);
        return;
    }
    if (key >= 'A' && key <= 'Z')
        key += 'a' - 'A';
    int length = EditLine_Length(line);
    switch (key)
    {
    case K_LEFTARROW:
        if (line->cursor > 0)
            line->cursor--;
        break;
    case K_RIGHTARROW:
        if (line->cursor < length)
            line->cursor++;
        break;
    case K_INS:
        Key_SetReplaceMode(!Key_ReplaceModeFlag());
        break;
    case K_DEL:
        if (line->cursor < length)
            memmove(line->text + line->cursor, line->text + line->cursor + 1, length - line->cursor);
        break;
    case K_HOME:
        line->cursor = 0;
        break;
    case K_END:
        line->cursor = length;
        break;
    default:
        break;
    }
    // The scroll follows the cursor just far enough: width 78, scroll 0 and cursor 78 give scroll
    // 1, which puts the cursor in the last column.
    if (line->cursor < line->scroll)
        line->scroll = line->cursor;
    else if (line->cursor >= line->scroll + line->width && line->cursor <= length)
        line->scroll = line->cursor - line->width + 1;
}
