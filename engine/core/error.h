// The engine's single error path: Com_RaiseError never returns to its caller.
#pragma once

// Error kinds. Any other value is handled as fatal.
enum
{
    ERR_FATAL = 0,            // shut everything down and stop
    ERR_DROP = 1,             // shut the server down, disconnect, abandon the frame
    ERR_SERVERDISCONNECT = 2, // quiet disconnect
    ERR_DISCONNECT = 3,       // quiet disconnect
};

constexpr int MAX_ERROR_TEXT = 4096;

// The one internal type thrown to unwind to the frame's recovery point; caught only in
// Com_Startup and Com_RunFrame (and re-raised across compiled bytecode, see the VM).
struct com_unwind_t
{
    int kind;
};

[[noreturn]] void Com_RaiseError(int kind, const char *format, ...) __attribute__((format(printf, 2, 3)));

// Text of the last raised error (empty before the first).
const char *Com_LastErrorText();
