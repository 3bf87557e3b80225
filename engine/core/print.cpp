// Com_PrintMessage and its routing: print captures, the consoles and the console log.
#include "engine/core/print.h"
#include "engine/core/app_calls.h"

#include "engine/core/cvar.h"
#include "engine/core/platform_calls.h"
#include "engine/core/print_local.h"
#include "engine/shared/k_string.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

// A capture is active while captureBuffer is non-null. The three fields are set and cleared
// together, and the buffer stays the caller's, so it must outlive the capture.
static char *captureBuffer;
static int captureSize;
static print_flush_fn captureFlush;

void Com_StartPrintCapture(char *buffer, int capacity, print_flush_fn flush)
{
    if (!buffer || capacity <= 0 || !flush)
        return;
    captureBuffer = buffer;
    captureSize = capacity;
    captureFlush = flush;
    captureBuffer[0] = 0;
}

// Calls the flush even when the buffer is empty; without a capture nothing is called.
void Com_StopPrintCapture()
{
    if (captureFlush)
        captureFlush(captureBuffer);
    captureBuffer = nullptr;
    captureSize = 0;
    captureFlush = nullptr;
}

// Delivers one formatted message to the capture or to every sink.
static void DeliverMessage(const char *msg)
{
    if (captureBuffer)
    {
        // One byte is kept for the terminator. With a capacity of 16, 10 held and 5 new characters
        // make 15 and fit; 6 new ones make 16, so the held text is flushed first.
        if ((int)(strlen(captureBuffer) + strlen(msg)) > captureSize - 1)
        {
            captureFlush(captureBuffer);
            captureBuffer[0] = 0;
        }
        K_strcat(captureBuffer, captureSize, msg);
        return;
    }

    // Until the cvar exists the client console gets nothing, as on a dedicated server.
    cvar_record_t *dedicated = Cvar_FindRecord("dedicated");
    if (dedicated && !dedicated->integer && com_app.ConsoleText)
        com_app.ConsoleText(msg);

    if (com_platform.ConsoleOutput)
        com_platform.ConsoleOutput(msg);
    else
        fputs(msg, stdout); // the core alone still shows its prints, as they are

    // Opening the log prints a line of its own, which reenters this function and is written before
    // msg.
    Com_LogMessage(msg);
}

void Com_PrintMessage(const char *format, ...)
{
    char msg[MAX_PRINT_MSG];
    va_list args;
    va_start(args, format);
    vsnprintf(msg, sizeof(msg), format, args);
    va_end(args);
    DeliverMessage(msg);
}

void Com_PrintDeveloperMessage(const char *format, ...)
{
    cvar_record_t *developer = Cvar_FindRecord("developer");
    if (!developer || !developer->integer)
        return;
    char msg[MAX_PRINT_MSG];
    va_list args;
    va_start(args, format);
    vsnprintf(msg, sizeof(msg), format, args);
    va_end(args);
    // The finished text goes through "%s" so that percent signs in it are not read as conversions
    // again.
    Com_PrintMessage("%s", msg);
}
