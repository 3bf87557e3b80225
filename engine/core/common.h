// The common layer: the common cvars, the frame state and the error recovery scope (start-up,
// the frame and the quit are the program's: engine/app/app.h).
#pragma once
#include <cstdint>

struct cvar_record_t;

// The three strings of the version banner and of the "version" cvar.
#define COM_VERSION_TEXT    "Oxb3 1.35gvl"
#define COM_PLATFORM_TEXT   "linux-x86_64"
#define COM_BUILD_DATE_TEXT "Jun 12 2010"

// Closes the console log file and the journal files when open.
void Com_CloseLogAndJournal();
// Registers the common cvars of the table (all but "version").
void Com_RegisterCommonCvars();
// Probes the vector unit once (the platform reports none) and forces com_vectorUnit to 0.
void Com_CheckVectorUnit();
// The developer commands "error", "crash" and "freeze".
void Com_TestError_f();
void Com_ForceCrash_f();
void Com_Stall_f();

// While one of these exists (Com_Startup, Com_RunFrame, the program entry), errors take the
// full path: escalation, shutdowns, the fatal end. The shutdowns of a non-fatal error run when
// the scope ends, after the unwind has left every frame of the failed call (a module's code
// among them). Outside every scope Com_RaiseError only records the text and unwinds to
// whoever catches it (a subsystem called on its own).
struct com_recovery_scope_t
{
    com_recovery_scope_t();
    ~com_recovery_scope_t();
    com_recovery_scope_t(const com_recovery_scope_t &) = delete;
    com_recovery_scope_t &operator=(const com_recovery_scope_t &) = delete;
};

// The shutdowns a non-fatal error left for its recovery point; a catch that outlives its
// scope (the program entry's loop) calls it. Does nothing when no error is pending.
void Com_RecoverFromError();
// True while an error is being handled (quit then skips the shutdown steps).
bool Com_ErrorEntered();
// Clears the error state: count, time and entered flag (tests and a fresh start).
void Com_ResetErrorState();

// Common cvars, looked up once at start-up (null before).
extern cvar_record_t *com_dedicated;
extern cvar_record_t *com_vectorUnit;
extern cvar_record_t *com_maxfps;
extern cvar_record_t *com_blood;
extern cvar_record_t *com_developer;
extern cvar_record_t *com_logfile;
extern cvar_record_t *com_timescale;
extern cvar_record_t *com_fixedtime;
extern cvar_record_t *com_showtrace;
extern cvar_record_t *com_dropsim;
extern cvar_record_t *com_viewlog;
extern cvar_record_t *com_speeds;
extern cvar_record_t *com_timedemo;
extern cvar_record_t *com_cameraMode;
extern cvar_record_t *com_clPaused;
extern cvar_record_t *com_svPaused;
extern cvar_record_t *com_clPacketDelay;
extern cvar_record_t *com_svPacketDelay;
extern cvar_record_t *com_svRunning;
extern cvar_record_t *com_clRunning;
extern cvar_record_t *com_buildScript;
extern cvar_record_t *com_introPlayed;
extern cvar_record_t *com_version;

// Frame state.
extern int com_frameClock;    // event time at which the current frame's event loop stopped
extern int com_lastFrameTime; // frame clock of the previous frame
extern int com_frameMsec;     // raw msec between the last two frame clocks
extern int com_frameNumber;   // completed frames
extern bool com_fullyInitialised;

// Timing counters written by the server and the client, printed with com_speeds.
extern int com_gameFrameMsec;
extern int com_frontEndMsec;
extern int com_backEndMsec;
