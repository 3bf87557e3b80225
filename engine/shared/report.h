// Errors and messages of the shared routines: declared here, defined by the engine core.
#pragma once

// Error kinds. Any other value is handled as fatal.
enum
{
    ERR_FATAL = 0,            // shut everything down and stop
    ERR_DROP = 1,             // shut the server down, disconnect, abandon the frame
    ERR_SERVERDISCONNECT = 2, // quiet disconnect
    ERR_DISCONNECT = 3,       // quiet disconnect
};

// Never returns: unwinds to the frame's recovery point (engine/core/error.cpp).
[[noreturn]] void Com_RaiseError(int kind, const char *format, ...) __attribute__((format(printf, 2, 3)));
// printf-style text to the console and log, cut at 4096 characters (engine/core/print.cpp).
void Com_PrintMessage(const char *format, ...) __attribute__((format(printf, 1, 2)));
