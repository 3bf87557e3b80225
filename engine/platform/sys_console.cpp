// The terminal console: output without colour codes, typed lines buffered for the event queue.
#include "engine/platform/sys_public.h"
#include "engine/platform/sys_host.h"

#include <cstring>

static int sys_consoleLevel = 1;
static bool sys_consoleQuitOnClose;

void Sys_StripColourCodes(const char *text, char *out, int size)
{
    int o = 0;
    for (const char *p = text; *p && o < size - 1; p++)
    {
        if (p[0] == '^' && p[1] && p[1] != '^')
        {
            p++; // a colour code: the caret and its character
            continue;
        }
        out[o++] = *p;
    }
    out[o] = 0;
}

void Sys_ConsoleOutput(const char *text)
{
    char clean[4096];
    size_t length = strlen(text);
    // Long texts go out in pieces; a cut never separates a caret from its character.
    while (length)
    {
        size_t piece = length < sizeof(clean) - 1 ? length : sizeof(clean) - 1;
        if (piece < length && text[piece - 1] == '^')
            piece--;
        char chunk[sizeof(clean)];
        memcpy(chunk, text, piece);
        chunk[piece] = 0;
        Sys_StripColourCodes(chunk, clean, sizeof(clean));
        Sys_Host()->consoleWrite(clean);
        text += piece;
        length -= piece;
    }
}

void Sys_ShowConsole(int level, bool quitOnClose)
{
    sys_consoleQuitOnClose = quitOnClose;
    if (level == sys_consoleLevel)
        return;
    if (level < 0 || level > 2)
        Sys_ShowFatalError("Invalid visLevel %d sent to Sys_ShowConsole\n", level);
    // A terminal stays where it is: hiding and minimising only change the recorded level.
    sys_consoleLevel = level;
}

int Sys_ConsoleLevel()
{
    return sys_consoleLevel;
}

// Typed lines not yet taken, each ended by a line feed.
static char sys_consoleInput[MAX_CONSOLE_INPUT];
static int sys_consoleInputLength;
static char sys_consoleHandedOver[MAX_CONSOLE_INPUT];

// Room is kept for the line feed and the terminator; a line with no room left is dropped.
void Sys_AppendConsoleInput(const char *line)
{
    int room = MAX_CONSOLE_INPUT - 2 - sys_consoleInputLength;
    if (room <= 0)
        return;
    int length = (int)strcspn(line, "\r\n");
    if (length > room)
        length = room;
    memcpy(sys_consoleInput + sys_consoleInputLength, line, length);
    sys_consoleInputLength += length;
    sys_consoleInput[sys_consoleInputLength++] = '\n';
    sys_consoleInput[sys_consoleInputLength] = 0;
}

const char *Sys_TakeConsoleInput()
{
    char line[1024];
    while (Sys_Host()->consoleReadLine(line, sizeof(line)))
        Sys_AppendConsoleInput(line);
    if (!sys_consoleInputLength)
        return nullptr;
    memcpy(sys_consoleHandedOver, sys_consoleInput, sys_consoleInputLength + 1);
    sys_consoleInputLength = 0;
    sys_consoleInput[0] = 0;
    return sys_consoleHandedOver;
}
