// The terminal console: output transformed as a console view shows it, typed lines buffered
// for the event queue, the error text and the terminal's hang-up as the close request.
#include "engine/platform/sys_public.h"
#include "engine/platform/sys_host.h"
#include "engine/core/cmd.h"
#include "engine/core/common.h"
#include "engine/core/cvar.h"
#include "engine/core/zone.h"

#include <csignal>
#include <cstring>

static int sys_consoleLevel = 1;
static bool sys_consoleQuitOnClose;

int Sys_ConTransformText(const char *text, char *out, int size)
{
    int length = (int)strlen(text);
    if (length > SYS_CON_MAX_APPEND)
        text += length - SYS_CON_MAX_APPEND;
    int o = 0;
    // Every step writes at most two characters; the last slot stays for the terminator.
    for (const char *p = text; *p && o < size - 2; p++)
    {
        if ((p[0] == '\n' && p[1] == '\r') || (p[0] == '\r' && p[1] == '\n'))
        {
            out[o++] = '\r';
            out[o++] = '\n';
            p++;
        }
        else if (p[0] == '\r' || p[0] == '\n')
        {
            out[o++] = '\r';
            out[o++] = '\n';
        }
        else if (p[0] == '^' && p[1] && p[1] != '^')
            p++; // a colour code: the caret and its character
        else
            out[o++] = *p;
    }
    out[o] = 0;
    return o;
}

// What a console view holds: the text since it was last cleared, never past its limit.
static char sys_conView[SYS_CON_VIEW_CHARS + 1];
static int sys_conViewLength;

void Sys_ConsoleOutput(const char *text)
{
    static char converted[SYS_CON_VIEW_CHARS + 1];
    int length = Sys_ConTransformText(text, converted, sizeof(converted));
    if (sys_conViewLength + length > SYS_CON_VIEW_CHARS)
        sys_conViewLength = 0; // the view starts afresh with the newest batch
    memcpy(sys_conView + sys_conViewLength, converted, length + 1);
    sys_conViewLength += length;
    // A terminal ends its lines with a line feed alone; every carriage return here is one
    // of the pairs the transformation wrote.
    int o = 0;
    for (int i = 0; i < length; i++)
        if (converted[i] != '\r')
            converted[o++] = converted[i];
    converted[o] = 0;
    Sys_Host()->consoleWrite(converted);
}

const char *Sys_ConsoleViewText()
{
    return sys_conView;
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
static bool sys_consoleInputClosed; // the error text is shown: nothing more is typed
static char sys_consoleErrorText[SYS_CON_ERROR_CHARS + 1];

// A line takes what is left of the first SYS_CON_MAX_TYPED characters; once they are used
// up a further line is dropped.
void Sys_AppendConsoleInput(const char *line)
{
    int room = SYS_CON_MAX_TYPED - sys_consoleInputLength;
    if (room < 0)
        return;
    int length = (int)strcspn(line, "\r\n");
    if (length > room)
        length = room;
    memcpy(sys_consoleInput + sys_consoleInputLength, line, length);
    sys_consoleInputLength += length;
    sys_consoleInput[sys_consoleInputLength++] = '\n';
    sys_consoleInput[sys_consoleInputLength] = 0;
}

void Sys_ConSetErrorText(const char *text)
{
    strncpy(sys_consoleErrorText, text, SYS_CON_ERROR_CHARS);
    sys_consoleErrorText[SYS_CON_ERROR_CHARS] = 0;
    Sys_Host()->consoleWrite(sys_consoleErrorText);
    Sys_Host()->consoleWrite("\n");
    sys_consoleInputClosed = true;
}

const char *Sys_ConsoleErrorText()
{
    return sys_consoleErrorText;
}

static volatile sig_atomic_t sys_consoleHangUp;

static void Sys_ConsoleHangUpSignal(int)
{
    sys_consoleHangUp = 1;
}

void Sys_CreateConsoleWindow()
{
    sys_consoleHangUp = 0;
    signal(SIGHUP, Sys_ConsoleHangUpSignal);
    sys_consoleLevel = 1;
}

void Sys_ResetConsole()
{
    sys_consoleLevel = 1;
    sys_consoleQuitOnClose = false;
    sys_consoleInputLength = 0;
    sys_consoleInput[0] = 0;
    sys_consoleInputClosed = false;
    sys_consoleErrorText[0] = 0;
    sys_conViewLength = 0;
    sys_conView[0] = 0;
    sys_consoleHangUp = 0;
}

static void Sys_QueueQuitLine()
{
    char *line = (char *)Z_AllocCleared(5);
    memcpy(line, "quit", 5);
    Sys_QueEvent(0, EV_CONSOLE, 0, 0, 5, line);
}

// The close request: a dedicated server quits through its console, a console that quits on
// close ends the engine, any other is hidden and the log no longer shown.
static void Sys_ConsoleCloseRequest()
{
    if (Cvar_IntValue("dedicated"))
        Sys_QueueQuitLine();
    else if (sys_consoleQuitOnClose)
        Sys_QuitProgram();
    else
    {
        sys_consoleLevel = 0;
        sys_consoleQuitOnClose = false;
        Cvar_ForceSet("viewlog", "0");
    }
}

const char *Sys_TakeConsoleInput()
{
    if (sys_consoleHangUp)
    {
        sys_consoleHangUp = 0;
        Sys_ConsoleCloseRequest();
    }
    char line[1024];
    while (!sys_consoleInputClosed && Sys_Host()->consoleReadLine(line, sizeof(line)))
    {
        line[strcspn(line, "\r\n")] = 0;
        Sys_AppendConsoleInput(line);
        char echo[sizeof(line) + 3];
        snprintf(echo, sizeof(echo), "]%s\n", line);
        Sys_ConsoleOutput(echo);
    }
    if (!sys_consoleInputLength)
        return nullptr;
    memcpy(sys_consoleHandedOver, sys_consoleInput, sys_consoleInputLength + 1);
    sys_consoleInputLength = 0;
    sys_consoleInput[0] = 0;
    return sys_consoleHandedOver;
}
