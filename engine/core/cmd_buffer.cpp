// The command buffer: text queued from scripts, bindings and consoles, run line by line.
#include "engine/core/cmd.h"

#include <cstring>

#include "engine/core/error.h"
#include "engine/core/print.h"

static char cbuf_text[CMD_BUFFER_SIZE];
static int cbuf_length;
static int cbuf_wait; // frames the buffer is still held back ("wait")

void Cbuf_Setup()
{
    cbuf_length = 0;
    cbuf_wait = 0;
}

void Cbuf_SetWait(int frames)
{
    cbuf_wait = frames;
}

void Cbuf_AddText(const char *text)
{
    int length = (int)strlen(text);
    if (cbuf_length + length >= CMD_BUFFER_SIZE)
    {
        Com_PrintMessage("Cbuf_AddText: overflow\n");
        return;
    }
    memcpy(cbuf_text + cbuf_length, text, length);
    cbuf_length += length;
}

void Cbuf_InsertText(const char *text)
{
    int length = (int)strlen(text);
    if (cbuf_length + length + 1 > CMD_BUFFER_SIZE)
    {
        Com_PrintMessage("Cbuf_InsertText overflowed\n");
        return;
    }
    memmove(cbuf_text + length + 1, cbuf_text, cbuf_length);
    memcpy(cbuf_text, text, length);
    cbuf_text[length] = '\n';
    cbuf_length += length + 1;
}

void Cbuf_ExecuteText(int exec_when, const char *text)
{
    switch (exec_when)
    {
    case EXEC_NOW:
        if (text && *text)
            Cmd_RunLine(text);
        else
            Cbuf_RunBuffer();
        break;
    case EXEC_INSERT:
        Cbuf_InsertText(text);
        break;
    case EXEC_APPEND:
        Cbuf_AddText(text);
        break;
    default:
        Com_RaiseError(ERR_FATAL, "Cbuf_ExecuteText: bad exec_when");
    }
}

// Index of the end of the first line: ';' outside quotes, '\n', '\r', or the buffer end.
static int Cbuf_LineEnd()
{
    int quotes = 0;
    for (int i = 0; i < cbuf_length; i++)
    {
        char c = cbuf_text[i];
        if (c == '"')
            quotes++;
        if ((c == ';' && !(quotes & 1)) || c == '\n' || c == '\r')
            return i;
    }
    return cbuf_length;
}

// Removes the first count characters (the whole buffer when count reaches its length).
static void Cbuf_Consume(int count)
{
    if (count >= cbuf_length)
    {
        cbuf_length = 0;
        return;
    }
    cbuf_length -= count;
    memmove(cbuf_text, cbuf_text + count, cbuf_length);
}

void Cbuf_RunBuffer()
{
    char line[MAX_CMD_LINE];

    while (cbuf_length)
    {
        if (cbuf_wait > 0)
        {
            // the rest waits for the next execution
            cbuf_wait--;
            break;
        }

        int end = Cbuf_LineEnd();
        int keep = end;
        if (keep > MAX_CMD_LINE - 1)
        {
            // An over-long line is cut; its rest is discarded rather than run as a line of
            // its own, where text that sat inside quotes would become commands.
            keep = MAX_CMD_LINE - 1;
            Com_PrintMessage("WARNING: command line of %i characters cut to %i, the rest discarded\n", end,
                             keep);
        }
        memcpy(line, cbuf_text, keep);
        line[keep] = 0;
        Cbuf_Consume(end + 1);

        Cmd_RunLine(line);
    }
}
