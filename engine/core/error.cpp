// Com_RaiseError: formats the error text and unwinds to the frame's recovery point.
#include "engine/core/error.h"

#include <cstdarg>
#include <cstdio>

static char com_errorText[MAX_ERROR_TEXT];

void Com_RaiseError(int kind, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    vsnprintf(com_errorText, sizeof(com_errorText), format, args);
    va_end(args);
    throw com_unwind_t{kind};
}

const char *Com_LastErrorText()
{
    return com_errorText;
}
