// Program entry logic, the main loop, platform start-up and the two ways the process ends.
#include "engine/platform/sys_public.h"
#include "engine/platform/sys_host.h"
#include "engine/core/cmd.h"
#include "engine/core/common.h"
#include "engine/core/cvar.h"
#include "engine/core/error.h"
#include "engine/core/net/net.h"
#include "engine/core/print.h"
#include "engine/shared/k_string.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <unistd.h>

constexpr int MAIN_LOOP_SLEEP_MSEC = 5;

sys_platform_state_t sys_state;
static bool sys_fatalExit;

bool Sys_GameWindowActive()
{
    return sys_state.active != 0;
}

void Sys_JoinCommandLine(int argc, char **argv, char *buffer, int size)
{
    int length = 0;
    buffer[0] = 0;
    for (int i = 1; i < argc && length < size - 1; i++)
    {
        if (i > 1)
            buffer[length++] = ' ';
        for (const char *p = argv[i]; *p && length < size - 1; p++)
            buffer[length++] = *p;
        buffer[length] = 0;
    }
    buffer[length] = 0;
}

// The value of the last "set <name> <value>" in argv, or null.
static const char *Sys_ArgumentSet(int argc, char **argv, const char *name)
{
    const char *value = nullptr;
    for (int i = 1; i + 2 < argc; i++)
    {
        const char *word = argv[i][0] == '+' ? argv[i] + 1 : argv[i];
        if (!K_CompareNoCase(word, "set") && !K_CompareNoCase(argv[i + 1], name))
            value = argv[i + 2];
    }
    return value;
}

sys_client_calls_t sys_client;
static const sys_program_t *sys_program;

void Sys_SetProgram(const sys_program_t *program)
{
    sys_program = program;
}

void Sys_QuitProgram()
{
    if (sys_program)
        sys_program->ShutdownAndQuit();
    Sys_Terminate();
}

// One pass of the main loop: the sleep rule, input, one engine frame.
void Sys_MainLoopPass()
{
    if (Sys_Host()->minimised() || Cvar_IntValue("dedicated"))
        Sys_Sleep(MAIN_LOOP_SLEEP_MSEC);
    IN_PollDevices();
    if (sys_program)
        sys_program->RunFrame();
}

// The start-up steps of the entry, up to the main loop.
static void Sys_StartEngine(const char *commandLine)
{
    K_strncpyz(sys_state.commandLine, commandLine, sizeof(sys_state.commandLine));
    // The terminal is the console window. The process error mode is a Windows notion with
    // nothing to set here.
    Sys_CreateConsoleWindow();
    Sys_MsecClock(); // fixes the clock's zero
    if (sys_program)
        sys_program->Startup(sys_state.commandLine);
    NET_Startup();
    Com_PrintMessage("Working directory: %s\n", Sys_WorkingDirectory());
    if (!Cvar_IntValue("dedicated") && !Cvar_IntValue("viewlog"))
        Sys_ShowConsole(0, false);
}

int Sys_Main(int argc, char **argv, const sys_host_t *host)
{
    if (!host)
    {
        const char *dedicated = Sys_ArgumentSet(argc, argv, "dedicated");
        host = dedicated && dedicated[0] && strcmp(dedicated, "0") ? Sys_HeadlessHost() : Sys_LinuxHost();
    }
    Sys_SetHost(host);
    // A process here has no previous-instance handle: engines on one machine run side by side.

    char commandLine[MAX_SYS_CMDLINE];
    Sys_JoinCommandLine(argc, argv, commandLine, sizeof(commandLine));
    // Errors between the frames (network start-up, input polling) take the full path too.
    com_recovery_scope_t recovery;
    try
    {
        Sys_StartEngine(commandLine);
    }
    catch (const com_unwind_t &)
    {
        Sys_ShowFatalError("%s", Com_LastErrorText());
    }
    for (;;)
    {
        try
        {
            Sys_MainLoopPass();
        }
        catch (const com_unwind_t &)
        {
            // A non-fatal error outside the frame: its shutdowns run here (this scope lasts),
            // and the next pass starts afresh.
            Com_RecoverFromError();
        }
    }
}

static void Sys_InputRestartCommand()
{
    IN_ShutdownDevices();
    IN_StartupDevices();
}

static void Sys_NetRestartCommand()
{
    NET_Reconfigure();
}

static void Sys_SetCpuCvars()
{
    cvar_record_t *cpuString = Cvar_Get("sys_cpustring", "detect", 0);
    int type;
    if (!K_CompareNoCase(cpuString->string, "detect"))
    {
        Com_PrintMessage("...detecting CPU, found ");
        type = Sys_DetectCpuType();
        const char *description = Sys_CpuTypeDescription(type);
        if (!description)
            Com_RaiseError(ERR_FATAL, "Unknown cpu type %d\n", type);
        Cvar_ForceSet("sys_cpustring", description);
    }
    else
    {
        Com_PrintMessage("...forcing CPU type to ");
        type = Sys_CpuTypeForString(cpuString->string);
        if (type < 0)
        {
            Com_PrintMessage("WARNING: unknown sys_cpustring '%s'\n", cpuString->string);
            type = CPUID_GENERIC;
        }
    }
    Cvar_SetNumber("sys_cpuid", (float)type);
    Com_PrintMessage("%s\n", Cvar_StringValue("sys_cpustring"));
}

void Sys_PlatformInit()
{
    // The 1 ms timer period is a Windows request; the monotonic clock needs none.
    Cmd_AddCommand("in_restart", Sys_InputRestartCommand);
    Cmd_AddCommand("net_restart", Sys_NetRestartCommand);
    // The Windows version checks have no counterpart; the host names the system.
    Cvar_ForceSet("arch", Sys_Host()->osName());
    // The window's instance and message routine are not handed over through cvars here:
    // the window layer asks the host for what it needs.
    Sys_SetCpuCvars();
    Cvar_ForceSet("username", Sys_UserName());
    IN_StartupDevices();
}

void Sys_ShowFatalError(const char *format, ...)
{
    char text[MAX_PRINT_MSG];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof(text), format, args);
    va_end(args);

    Sys_ConsoleOutput(text);
    Sys_ConsoleOutput("\n");
    Sys_ConSetErrorText(text);
    Sys_Host()->showFatal(text);
    Sys_ShowConsole(1, true);
    IN_ShutdownDevices();
    // The text stays in the terminal; there is no window to wait on. The process reports
    // the failure through its exit code.
    sys_fatalExit = true;
    Sys_QuitProgram();
}

void Sys_Terminate()
{
    IN_ShutdownDevices();
    int code = sys_fatalExit ? 1 : 0;
    Sys_Host()->exitProcess(code);
    _exit(code); // a host whose exit came back still ends the process
}
