// The built-in commands of the command table: cmdlist, exec, vstr, +vstr/-vstr, echo, wait.
#include <cstring>

#include "engine/core/cmd.h"
#include "engine/core/cvar.h"
#include "engine/core/fs.h"
#include "engine/core/print.h"
#include "engine/shared/k_string.h"

// Implements the handlers behind the built-in console commands and enters them in the command
// table through Cmd_RegisterBuiltins. The handlers take no parameters: they read their words from
// the tokeniser's shared argument state. exec, vstr and the +vstr pair do not run script text
// themselves but put it into the command buffer with Cbuf_InsertText.
constexpr int EXEC_NAME_CHARS = 64; // script names are cut to 63 characters

static bool cmd_pvstrPressed; // "+vstr" seen, "-vstr" not yet
// Pattern of the current cmdlist, null to list all names. It is kept outside the visitor because
// the callback receives nothing but a name.
static const char *cmd_listFilter;
static int cmd_listCount;

static void Cmd_ListName(const char *name)
{
    if (cmd_listFilter && !Com_MatchPattern(cmd_listFilter, name, false))
        return;
    Com_PrintMessage("%s\n", name);
    cmd_listCount++;
}

static void Cmd_List_f()
{
    cmd_listFilter = Cmd_ArgCount() > 1 ? Cmd_ArgAt(1) : nullptr;
    cmd_listCount = 0;
    Cmd_VisitNames(Cmd_ListName);
    Com_PrintMessage("%i commands\n", cmd_listCount);
}

static void Cmd_Exec_f()
{
    if (Cmd_ArgCount() != 2)
    {
        Com_PrintMessage("exec <filename> : execute a script file\n");
        return;
    }
    char name[EXEC_NAME_CHARS];
    K_strncpyz(name, Cmd_ArgAt(1), sizeof(name));
    Com_EnsureExtension(name, sizeof(name), ".cfg");
    void *text = nullptr;
    FS_ReadFile(name, &text);
    // Success is judged by the pointer, which was set to null beforehand; the return value is not
    // looked at.
    if (!text)
    {
        Com_PrintMessage("couldn't exec %s\n", name);
        return;
    }
    Com_PrintMessage("execing %s\n", name);
    // in front, so the script's lines run before what followed the exec
    Cbuf_InsertText((const char *)text);
    FS_FreeFile(text);
}

static void Cmd_Vstr_f()
{
    if (Cmd_ArgCount() != 2)
    {
        Com_PrintMessage("vstr <variablename> : execute a variable command\n");
        return;
    }
    Cbuf_InsertText(Cvar_StringValue(Cmd_ArgAt(1)));
}

// "+vstr a b" bound to a key runs a on press and b on release.
static void Cmd_PVstr_f()
{
    // Five words are the command, the two variable names and two further words that are not read
    // here.
    if (Cmd_ArgCount() != 5)
    {
        Com_PrintMessage(
            "+vstr <variablename1> <variablename2>: execute a variable command on key press and release\n");
        return;
    }
    // One handler serves both names, so the first character of the command word tells press from
    // release.
    char lead = Cmd_ArgAt(0)[0];
    if (lead == '+')
    {
        Cbuf_InsertText(Cvar_StringValue(Cmd_ArgAt(1)));
        cmd_pvstrPressed = true;
    }
    else if (lead == '-')
    {
        // A release without a press before it runs nothing, and clearing the flag below makes a
        // repeated release do nothing either.
        if (cmd_pvstrPressed)
            Cbuf_InsertText(Cvar_StringValue(Cmd_ArgAt(2)));
        cmd_pvstrPressed = false;
    }
    else
        Com_PrintMessage("Cmd_PVstr_f: unexpected leading character '%c'\n", lead);
}

static void Cmd_Echo_f()
{
    for (int i = 1; i < Cmd_ArgCount(); i++)
        Com_PrintMessage("%s ", Cmd_ArgAt(i));
    Com_PrintMessage("\n");
}

static void Cmd_Wait_f()
{
    Cbuf_SetWait(Cmd_ArgCount() == 2 ? Cvar_ParseInt(Cmd_ArgAt(1)) : 1);
}

void Cmd_RegisterBuiltins()
{
    Cmd_AddCommand("cmdlist", Cmd_List_f);
    Cmd_AddCommand("exec", Cmd_Exec_f);
    Cmd_AddCommand("vstr", Cmd_Vstr_f);
    Cmd_AddCommand("+vstr", Cmd_PVstr_f);
    Cmd_AddCommand("-vstr", Cmd_PVstr_f);
    Cmd_AddCommand("echo", Cmd_Echo_f);
    Cmd_AddCommand("wait", Cmd_Wait_f);
}
