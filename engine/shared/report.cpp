// The shared routines' way to the core's error path and console.
#include "engine/shared/report.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

shared_report_t shared_report;

void Shared_RaiseError(int kind, const char *format, ...)
{
    char text[MAX_SHARED_REPORT_TEXT];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    if (shared_report.RaiseError)
        shared_report.RaiseError(kind, text);
    fprintf(stderr, "%s\n", text); // no core to unwind to
    abort();
}

void Shared_PrintMessage(const char *format, ...)
{
    char text[MAX_SHARED_REPORT_TEXT];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    if (shared_report.PrintMessage)
        shared_report.PrintMessage(text);
    else
        fputs(text, stdout);
}
