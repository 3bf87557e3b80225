// The console log "kconsole.log": opened lazily once logging is on and the file system runs.
#include "engine/core/print.h"
#include "engine/core/print_local.h"

#include "engine/core/cvar.h"
#include "engine/core/fs.h"

#include <cstring>
#include <ctime>

static int logFile;     // file-system handle, 0 while closed
static bool openingLog; // the "logfile opened" message must not open the log again

void Com_CloseLogFile()
{
    if (logFile)
    {
        FS_CloseHandle(logFile);
        logFile = 0;
    }
}

static void OpenLog(cvar_record_t *logfileVar)
{
    openingLog = true;
    logFile = FS_FOpenFileWrite("kconsole.log");
    if (logFile)
    {
        time_t now = time(nullptr);
        struct tm local;
        char stamp[64];
        localtime_r(&now, &local);
        asctime_r(&local, stamp); // ends with its own newline
        Com_PrintMessage("logfile opened on %s\n", stamp);
        if (logfileVar->integer > 1)
            FS_MakeUnbuffered(logFile); // every message reaches the disk at once
    }
    else
    {
        Com_PrintMessage("Opening kconsole.log failed!\n");
        Cvar_SetNumber("logfile", 0);
    }
    openingLog = false;
}

void Com_LogMessage(const char *msg)
{
    cvar_record_t *logfileVar = Cvar_FindRecord("logfile");
    if (logfileVar && logfileVar->integer && !logFile && !openingLog && FS_IsRunning())
        OpenLog(logfileVar);
    if (logFile && FS_IsRunning())
        FS_Write(msg, (int)strlen(msg), logFile);
}
