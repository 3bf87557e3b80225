// The common cvars and the developer commands "error", "crash" and "freeze".
#include "engine/core/common.h"
#include "engine/core/cmd.h"
#include "engine/core/cvar.h"
#include "engine/core/error.h"
#include "engine/core/events.h"
#include "engine/core/print.h"
#include "engine/platform/os/sys_os.h"

#include <cstdlib>

// Holds the storage for the common cvar pointers and the frame and timing counters, fills the
// pointers from a table and supplies three developer commands. Com_RegisterCommonCvars stores each
// record through the address in its row, so code that runs earlier has to expect null pointers, as
// Com_CheckVectorUnit does.
cvar_record_t *com_dedicated;
cvar_record_t *com_vectorUnit;
cvar_record_t *com_maxfps;
cvar_record_t *com_blood;
cvar_record_t *com_developer;
cvar_record_t *com_logfile;
cvar_record_t *com_timescale;
cvar_record_t *com_fixedtime;
cvar_record_t *com_showtrace;
cvar_record_t *com_dropsim;
cvar_record_t *com_viewlog;
cvar_record_t *com_speeds;
cvar_record_t *com_timedemo;
cvar_record_t *com_cameraMode;
cvar_record_t *com_clPaused;
cvar_record_t *com_svPaused;
cvar_record_t *com_clPacketDelay;
cvar_record_t *com_svPacketDelay;
cvar_record_t *com_svRunning;
cvar_record_t *com_clRunning;
cvar_record_t *com_buildScript;
cvar_record_t *com_introPlayed;
cvar_record_t *com_version;

int com_frameClock;
int com_lastFrameTime;
int com_frameMsec;
int com_frameNumber;
bool com_fullyInitialised;
int com_gameFrameMsec;
int com_frontEndMsec;
int com_backEndMsec;

struct common_cvar_row_t
{
    // Address of the global pointer rather than its value, because the record does not exist yet
    // when the table is built.
    cvar_record_t **record;
    const char *name;
    const char *defaultValue;
    unsigned flags;
};

// A new common cvar needs a row here besides its global above and its extern in the header;
// without the row the pointer stays null.
static const common_cvar_row_t com_cvarTable[] = {
    {&com_dedicated, "dedicated", "0", CVAR_LATCH},
    {&com_vectorUnit, "com_vectorUnit", "1", CVAR_ARCHIVE},
    {&com_maxfps, "com_maxfps", "85", CVAR_ARCHIVE},
    {&com_blood, "com_blood", "1", CVAR_ARCHIVE},
    {&com_developer, "developer", "0", CVAR_TEMP},
    {&com_logfile, "logfile", "0", CVAR_TEMP},
    {&com_timescale, "timescale", "1", CVAR_CHEAT | CVAR_SYSTEMINFO},
    {&com_fixedtime, "fixedtime", "0", CVAR_CHEAT},
    {&com_showtrace, "com_showtrace", "0", CVAR_CHEAT},
    {&com_dropsim, "com_dropsim", "0", CVAR_CHEAT},
    {&com_viewlog, "viewlog", "0", CVAR_CHEAT},
    {&com_speeds, "com_speeds", "0", 0},
    {&com_timedemo, "timedemo", "0", CVAR_CHEAT},
    {&com_cameraMode, "com_cameraMode", "0", CVAR_CHEAT},
    {&com_clPaused, "cl_paused", "0", CVAR_ROM},
    {&com_svPaused, "sv_paused", "0", CVAR_ROM},
    {&com_clPacketDelay, "cl_packetdelay", "0", CVAR_CHEAT},
    {&com_svPacketDelay, "sv_packetdelay", "0", CVAR_CHEAT},
    {&com_svRunning, "sv_running", "0", CVAR_ROM},
    {&com_clRunning, "cl_running", "0", CVAR_ROM},
    {&com_buildScript, "com_buildScript", "0", 0},
    {&com_introPlayed, "com_introplayed", "0", CVAR_ARCHIVE},
};

void Com_RegisterCommonCvars()
{
    for (const common_cvar_row_t &row : com_cvarTable)
        *row.record = Cvar_Get(row.name, row.defaultValue, row.flags);
}

// The platform reports no vector unit; the answer is cached after the first probe.
void Com_CheckVectorUnit()
{
    static bool probed;
    static bool present;
    if (!com_vectorUnit || !com_vectorUnit->integer)
        return;
    if (!probed)
    {
        probed = true;
        present = Sys_ReturnNull() != nullptr;
    }
    // Only the probe is cached, not this step: if the cvar is set to non-zero again, the next call
    // forces it back to 0.
    if (!present)
        Cvar_ForceSet("com_vectorUnit", "0");
}

void Com_TestError_f()
{
    // With any further word the error is a drop, alone it is fatal. Com_RaiseError unwinds, so the
    // fatal call is not reached after a drop.
    if (Cmd_ArgCount() > 1)
        Com_RaiseError(ERR_DROP, "Testing drop error");
    Com_RaiseError(ERR_FATAL, "Testing fatal error");
}

void Com_ForceCrash_f()
{
    // abort ends the process without unwinding, so no destructor or recovery scope runs.
    abort();
}

void Com_Stall_f()
{
    if (Cmd_ArgCount() != 2)
    {
        Com_PrintMessage("freeze <seconds>\n");
        return;
    }
    float seconds = Cvar_ParseFloat(Cmd_ArgAt(1));
    int start = Com_CurrentMsec();
    // Busy loop that holds the calling thread. "freeze 1.5" compares with 1500 and leaves once
    // 1501 msec have passed; a negative number leaves at once.
    while (Com_CurrentMsec() - start <= (int)(seconds * 1000))
    {
    }
}
