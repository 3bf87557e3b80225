// The engine's command line: split at '+', safe mode, early "set" lines, queued commands.
#include "engine/core/cmdline.h"

#include <cstring>

#include "engine/core/cmd.h"
#include "engine/core/cvar.h"
#include "engine/shared/k_string.h"

static char *com_lines[MAX_CONSOLE_LINES];
static int com_lineCount;

void Com_SplitCommandLine(char *text)
{
    com_lines[0] = text;
    com_lineCount = 1;
    bool inQuotes = false;
    for (; *text; text++)
    {
        if (*text == '"')
            inQuotes = !inQuotes;
        if ((*text == '+' && !inQuotes) || *text == '\n' || *text == '\r')
        {
            if (com_lineCount == MAX_CONSOLE_LINES)
                break; // the last line keeps the rest of the text
            *text = 0;
            com_lines[com_lineCount++] = text + 1;
        }
    }
}

int Com_CommandLineCount()
{
    return com_lineCount;
}

const char *Com_CommandLineAt(int index)
{
    if (index < 0 || index >= com_lineCount)
        return "";
    return com_lines[index];
}

int Com_SafeMode()
{
    for (int i = 0; i < com_lineCount; i++)
    {
        Cmd_Tokenize(com_lines[i]);
        if (!K_CompareNoCase(Cmd_ArgAt(0), "safe") || !K_CompareNoCase(Cmd_ArgAt(0), "cvar_restart"))
        {
            com_lines[i][0] = 0;
            return 1;
        }
    }
    return 0;
}

void Com_ApplyStartupSets(const char *name)
{
    for (int i = 0; i < com_lineCount; i++)
    {
        Cmd_Tokenize(com_lines[i]);
        if (strcmp(Cmd_ArgAt(0), "set"))
            continue;
        if (name && strcmp(Cmd_ArgAt(1), name))
            continue;
        // Only a cvar the line creates is the user's: one that an owner registered already
        // holds on to its record, which "cvar_restart" must then never free.
        bool existed = Cvar_FindRecord(Cmd_ArgAt(1)) != nullptr;
        cvar_record_t *var = Cvar_ForceSet(Cmd_ArgAt(1), Cmd_ArgAt(2));
        if (var && !existed)
            var->flags |= CVAR_USER_CREATED;
    }
}

int Com_QueueStartupCommands()
{
    int added = 0;
    for (int i = 0; i < com_lineCount; i++)
    {
        if (!com_lines[i][0])
            continue;
        if (K_CompareNoCaseN(com_lines[i], "set", 3))
            added = 1;
        Cbuf_AddText(com_lines[i]);
        Cbuf_AddText("\n");
    }
    return added;
}
