// Com_RaiseError: the engine's one error path, its escalation and its shutdowns.
#include "engine/core/error.h"
#include "engine/core/app_calls.h"
#include "engine/core/common.h"
#include "engine/core/cvar.h"
#include "engine/core/fs.h"
#include "engine/core/print.h"
#include "engine/core/zone.h"
#include "engine/core/platform_calls.h"

#include <cstdarg>
#include <cstdio>

// Errors closer together than this count towards the escalation to fatal.
constexpr int ERROR_REPEAT_MSEC = 100;
// An error that is the fourth in a row to follow its predecessor that closely is fatal.
constexpr int ERROR_REPEAT_LIMIT = 3;

static char com_errorText[MAX_ERROR_TEXT];
static bool com_errorEntered;
static bool com_hadError;
static int com_errorCount;
static int com_lastErrorTime;
static int com_recoveryDepth;
// The final message of a drop error whose server shutdown waits for the recovery point.
static char com_pendingShutdown[MAX_ERROR_TEXT + 32];
static bool com_recoveryPending;

// Runs where the unwind ends, once every frame of the failed call is gone: only now may the
// server and the client release the game, cgame and ui modules (a native module's code may
// have been on the stack when the error was raised). An error raised here is recursive, so
// nothing throws out of this.
void Com_RecoverFromError()
{
    if (!com_recoveryPending)
        return;
    com_recoveryPending = false;
    if (com_app.RecoverFromError)
        com_app.RecoverFromError(com_pendingShutdown);
    com_pendingShutdown[0] = 0;
    FS_ApplyServerPakList("", "");
    com_errorEntered = false;
}

com_recovery_scope_t::com_recovery_scope_t()
{
    com_recoveryDepth++;
}

com_recovery_scope_t::~com_recovery_scope_t()
{
    Com_RecoverFromError();
    com_recoveryDepth--;
}

bool Com_ErrorEntered()
{
    return com_errorEntered;
}

void Com_ResetErrorState()
{
    com_errorEntered = false;
    com_hadError = false;
    com_errorCount = 0;
    com_lastErrorTime = 0;
    com_recoveryPending = false;
    com_pendingShutdown[0] = 0;
}

const char *Com_LastErrorText()
{
    return com_errorText;
}

// Counts errors that follow each other within 100 ms; the result is the kind to handle.
static int Com_EscalateErrorKind(int kind)
{
    int now = Sys_MsecClock();
    if (com_hadError && now - com_lastErrorTime < ERROR_REPEAT_MSEC)
    {
        if (++com_errorCount > ERROR_REPEAT_LIMIT)
            kind = ERR_FATAL;
    }
    else
    {
        com_errorCount = 0;
    }
    com_hadError = true;
    com_lastErrorTime = now;
    return kind;
}

// The frame is abandoned; the recovery point then lets the client go of the server and the
// level (and, with a final message, shuts the server down).
[[noreturn]] static void Com_UnwindToRecovery(int kind, const char *finalMessage)
{
    snprintf(com_pendingShutdown, sizeof(com_pendingShutdown), "%s", finalMessage);
    com_recoveryPending = true;
    throw com_unwind_t{kind};
}

// The shared routines' errors and prints come here through shared_report, which is filled
// before main runs wherever this file is linked (every caller of the error path links it).
static_assert(MAX_SHARED_REPORT_TEXT >= MAX_ERROR_TEXT && MAX_SHARED_REPORT_TEXT >= MAX_PRINT_MSG,
              "shared report texts reach the core uncut");

[[noreturn]] static void Com_RaiseSharedError(int kind, const char *text)
{
    Com_RaiseError(kind, "%s", text);
}

static void Com_PrintSharedMessage(const char *text)
{
    Com_PrintMessage("%s", text);
}

[[maybe_unused]] static const bool com_sharedReportFilled =
    (shared_report = {Com_RaiseSharedError, Com_PrintSharedMessage}, true);

void Com_RaiseError(int kind, const char *format, ...)
{
    if (!com_recoveryDepth)
    {
        // No engine frame is running: the caller that catches the unwind decides.
        va_list args;
        va_start(args, format);
        vsnprintf(com_errorText, sizeof(com_errorText), format, args);
        va_end(args);
        throw com_unwind_t{kind};
    }

    if (com_buildScript && com_buildScript->integer)
        kind = ERR_FATAL;
    kind = Com_EscalateErrorKind(kind);

    if (com_errorEntered)
        Com_ShowFatalError("recursive error after: %s", com_errorText);
    com_errorEntered = true;

    va_list args;
    va_start(args, format);
    vsnprintf(com_errorText, sizeof(com_errorText), format, args);
    va_end(args);

    if (kind != ERR_DISCONNECT && Z_SmallZone()) // cvars exist once the small zone does
        Cvar_ForceSet("com_errorMessage", com_errorText);

    char finalMessage[MAX_ERROR_TEXT + 32];
    switch (kind)
    {
    case ERR_SERVERDISCONNECT:
    case ERR_DISCONNECT:
        Com_UnwindToRecovery(kind, "");
    case ERR_DROP:
        Com_PrintMessage("********************\nERROR: %s\n********************\n", com_errorText);
        snprintf(finalMessage, sizeof(finalMessage), "Server crashed: %s", com_errorText);
        Com_UnwindToRecovery(kind, finalMessage);
    default:
        snprintf(finalMessage, sizeof(finalMessage), "Server fatal crashed: %s", com_errorText);
        if (com_app.ShutdownForFatalError)
            com_app.ShutdownForFatalError(finalMessage);
        Com_CloseLogAndJournal();
        Com_ShowFatalError("%s", com_errorText);
    }
}
