// The bot library's log: one C stream, opened at start-up when "log" is set.
#include "engine/botlib/bl_log.h"

#include <cstdarg>
#include <cstdio>

#include "engine/botlib/bl_libvar.h"
#include "engine/botlib/botlib_local.h"
#include "engine/shared/k_string.h"

// Holds one stdio stream for the whole library, where a null logfile means closed and makes writes
// do nothing. Opening reads the "log" variable first, which also creates it as "0" when it is not
// set.
constexpr int MAX_LOGFILENAMESIZE = 1024;

static FILE *logfile;
static char logfilename[MAX_LOGFILENAMESIZE];

void BotLogOpen(const char *filename)
{
    if (LibVarObtainNumber("log", "0") == 0)
        return;
    if (!filename || !*filename)
    {
        BotPrint(PRT_MESSAGE, "openlog <filename>\n");
        return;
    }
    if (logfile)
    {
        BotPrint(PRT_ERROR, "log file %s is already opened\n", logfilename);
        return;
    }
    // Binary mode keeps the callers' "\r\n" as written, and "w" empties an existing file.
    logfile = fopen(filename, "wb");
    if (!logfile)
    {
        BotPrint(PRT_ERROR, "can't open the log file %s\n", filename);
        return;
    }
    // The name is copied because later messages still print it after the caller's string may be
    // gone.
    K_strncpyz(logfilename, filename, MAX_LOGFILENAMESIZE);
    BotPrint(PRT_MESSAGE, "Opened log %s\n", logfilename);
}

static void BotLogClose()
{
    if (!logfile)
        return;
    if (fclose(logfile))
    {
        BotPrint(PRT_ERROR, "can't close log file %s\n", logfilename);
        return;
    }
    logfile = nullptr;
    BotPrint(PRT_MESSAGE, "Closed log %s\n", logfilename);
}

void BotLogCloseIfOpen()
{
    if (logfile)
        BotLogClose();
}

void BotLogWrite(const char *format, ...)
{
    if (!logfile)
        return;
    va_list ap;
    va_start(ap, format);
    vfprintf(logfile, format, ap);
    va_end(ap);
    // Flushing per call hands the text to the system at once, so it survives if the process then
    // crashes.
    fflush(logfile);
}
