// Com_Startup: every engine service brought up in its fixed order.
#include "engine/app/app.h"
#include "engine/core/common.h"
#include "engine/core/cmd.h"
#include "engine/core/cmdline.h"
#include "engine/core/cvar.h"
#include "engine/core/net/delta.h"
#include "engine/core/error.h"
#include "engine/core/events.h"
#include "engine/core/fs.h"
#include "engine/core/hunk.h"
#include "engine/core/net/netchan.h"
#include "engine/client/client.h"
#include "engine/client/keys.h"
#include "engine/server/server.h"
#include "engine/core/vm/vm_compile.h"
#include "engine/core/print.h"
#include "engine/core/zone.h"
#include "engine/platform/sys_public.h"
#include "engine/shared/k_string.h"

// Brings the engine up by running the functions of com_startupSteps from top to bottom. Small
// wrappers group the calls of a step or supply arguments, since a table entry takes none. The
// order is part of the behaviour: steps leave cvars and services behind that later ones read, such
// as com_dedicated. Com_Startup copies the command line before the first step, and an unwind from
// any step ends in a fatal error.
com_startup_observer_t com_startupObserver;

// The command line lives for the process: the split lines point into it.
static char com_commandLine[1024];

static void Com_StartMemoryAndCommands()
{
    Z_SetupSmallZone();
    Cvar_Setup();
    // The split has to come before any Com_ApplyStartupSets call, which works from the split
    // lines.
    Com_SplitCommandLine(com_commandLine);
    Cbuf_Setup();
    // Has to stand before Z_SetupMainZone, because the size must be known when that zone is made.
    Com_ApplyStartupSets("com_zoneMegs"); // only the command line sizes the main zone
    Z_SetupMainZone();
    Cmd_RegisterBuiltins();
}

// Repeats the command line's settings after the config files have run, so that the command line
// wins over them.
static void Com_ApplyAllStartupSets()
{
    Com_ApplyStartupSets(nullptr);
}

static void Com_ApplyStartupSetsWithDeveloper()
{
    Com_ApplyStartupSets(nullptr);
    Com_ApplyStartupSets("developer");
}

// The files are queued in order, so a setting in a later one replaces the same setting from an
// earlier one. Safe mode leaves out only the middle file.
static void Com_ExecuteConfigFiles()
{
    Cbuf_AddText("exec default.cfg\n");
    if (!Com_SafeMode())
        Cbuf_AddText("exec kr3config.cfg\n");
    Cbuf_AddText("exec autoexec.cfg\n");
    // Runs the files now instead of in the first frame, because the following steps read cvars
    // that they may set.
    Cbuf_RunBuffer();
}

// Comes after the config files and the command line, so both can still choose the mode. A later
// change is latched until Com_ApplyDedicatedChange takes it up in a frame.
static void Com_RegisterDedicated()
{
    com_dedicated = Cvar_Get("dedicated", "0", CVAR_LATCH);
}

// Clears the archive mark left by the config files, so that settings just read are not taken for
// changes to be saved.
static void Com_ForgetConfigChanges()
{
    cvar_changedFlags &= ~CVAR_ARCHIVE;
}

static void Com_SetupCommonCvars()
{
    Com_RegisterCommonCvars();
    // A dedicated program starts no client, so a viewlog of 0 is raised to 1.
    if (com_dedicated->integer && !com_viewlog->integer)
        Cvar_ForceSet("viewlog", "1");
}

static void Com_RegisterCommands()
{
    // Tested once, here: turning developer on later does not add these commands.
    if (com_developer->integer)
    {
        Cmd_AddCommand("error", Com_TestError_f);
        Cmd_AddCommand("crash", Com_ForceCrash_f);
        Cmd_AddCommand("freeze", Com_Stall_f);
    }
    Cmd_AddCommand("quit", Com_ShutdownAndQuit);
    Cmd_AddCommand("changeVectors", MSG_ChangeVectors_f);
    Cmd_AddCommand("writeconfig", Com_WriteConfig_f);
    char version[128];
    Com_sprintf(version, sizeof(version), "%s %s %s", COM_VERSION_TEXT, COM_PLATFORM_TEXT,
                COM_BUILD_DATE_TEXT);
    com_version = Cvar_Get("version", version, CVAR_ROM | CVAR_SERVERINFO);
}

static void Com_StartNetchan()
{
    // Only the low 16 bits of the clock are passed on: 70000 becomes 4464.
    Netchan_Startup(Com_CurrentMsec() & 0xffff);
}

static void Com_StartClient()
{
    // Without this, Com_ApplyDedicatedChange would see the flag in the first frame and initialise
    // the client a second time.
    com_dedicated->modified = false;
    if (!com_dedicated->integer)
    {
        CL_Initialize();
        Sys_ShowConsole(com_viewlog->integer, false);
    }
}

static void Com_StartFrameClock()
{
    com_frameClock = Com_CurrentMsec();
}

// Without commands of its own, a client starts with the intro cinematic.
static void Com_QueueCommandLine()
{
    // The startup commands stand on the left of the test so that they are queued on a dedicated
    // server too.
    if (!Com_QueueStartupCommands() && !com_dedicated->integer)
    {
        Cbuf_AddText("cinematic orvlogo.RoQ\n");
        if (!com_introPlayed->integer)
        {
            // The mark is set as the intro is arranged, so this branch is not taken again while it
            // holds; the second cinematic waits in nextmap.
            Cvar_ForceSet(com_introPlayed->name, "1");
            Cvar_ForceSet("nextmap", "cinematic intro.RoQ");
        }
    }
}

static void Com_StartClientModules()
{
    Cvar_ForceSet("r_uiFullScreen", "1");
    if (!com_dedicated->integer)
        CL_EnsureModulesStarted();
    Cvar_ForceSet("ui_singlePlayerActive", "0");
}

static void Com_MarkInitialised()
{
    com_fullyInitialised = true;
    Com_SetConfigSaveReady(true);
}

// The name is what the observer receives; the function takes no arguments, so a call that needs
// some gets a wrapper.
struct startup_step_t
{
    const char *name;
    void (*run)();
};

// The fixed order of start-up.
static const startup_step_t com_startupSteps[] = {
    {"Com_ClearPushedEvents", Com_ClearPushedEvents},
    {"memory, cvars, command line, command buffer, commands", Com_StartMemoryAndCommands},
    {"Com_ApplyStartupSets", Com_ApplyStartupSetsWithDeveloper},
    {"Key_RegisterCommands", Key_RegisterCommands},
    {"FS_Initialize", FS_Initialize},
    {"Com_OpenJournal", Com_OpenJournal},
    {"config files", Com_ExecuteConfigFiles},
    {"Com_ApplyStartupSets again", Com_ApplyAllStartupSets},
    {"dedicated", Com_RegisterDedicated},
    {"Hunk_Setup", Hunk_Setup},
    {"cvar_changedFlags", Com_ForgetConfigChanges},
    {"common cvars", Com_SetupCommonCvars},
    {"commands", Com_RegisterCommands},
    {"Sys_PlatformInit", Sys_PlatformInit},
    {"Netchan_Startup", Com_StartNetchan},
    {"VM_Setup", VM_Setup},
    {"SV_Initialize", SV_Initialize},
    {"CL_Initialize", Com_StartClient},
    {"frame clock", Com_StartFrameClock},
    {"Com_QueueStartupCommands", Com_QueueCommandLine},
    {"CL_EnsureModulesStarted", Com_StartClientModules},
    {"fully initialised", Com_MarkInitialised},
    {"Com_CheckVectorUnit", Com_CheckVectorUnit},
};

void Com_Startup(const char *commandLine)
{
    // The tables of calls up are filled before the first print and the first step, since either
    // may call through them.
    App_BindCore();
    Sys_SetProgram(App_Program());
    Com_PrintMessage("%s %s %s\n", COM_VERSION_TEXT, COM_PLATFORM_TEXT, COM_BUILD_DATE_TEXT);
    // Copied into static storage because the caller's text need not last; anything beyond the
    // 1024-byte buffer is cut off.
    K_strncpyz(com_commandLine, commandLine, sizeof(com_commandLine));
    com_recovery_scope_t recovery;
    try
    {
        for (const startup_step_t &step : com_startupSteps)
        {
            if (com_startupObserver)
                com_startupObserver(step.name);
            step.run();
        }
    }
    catch (const com_unwind_t &)
    {
        // The steps after the failing one have not run, so the error is made fatal here, while
        // Com_RunFrame simply goes on with the next frame.
        Sys_ShowFatalError("Error during initialization");
    }
    Com_PrintMessage("--- Common Initialization Complete ---\n");
}
