// Errors and messages of the shared routines. The shared code stands below the engine core,
// so it reaches the core's error path and console through a table the core fills
// (engine/core/error.cpp), never by the link.
#pragma once

// Error kinds. Any other value is handled as fatal.
enum
{
    ERR_FATAL = 0,            // shut everything down and stop
    ERR_DROP = 1,             // shut the server down, disconnect, abandon the frame
    ERR_SERVERDISCONNECT = 2, // quiet disconnect
    ERR_DISCONNECT = 3,       // quiet disconnect
};

// The longest report text passed through the table; the core cuts it to its own limits.
constexpr int MAX_SHARED_REPORT_TEXT = 4096;

struct shared_report_t
{
    // Raises an error of kind with the formatted text; does not return.
    void (*RaiseError)(int kind, const char *text);
    // Prints the formatted text to the console and log.
    void (*PrintMessage)(const char *text);
};

// Filled by the core before main runs. An empty error slot writes the text to stderr and
// aborts; an empty print slot writes the text to stdout.
extern shared_report_t shared_report;

// Never returns: formats and hands the text to shared_report.RaiseError.
[[noreturn]] void Shared_RaiseError(int kind, const char *format, ...) __attribute__((format(printf, 2, 3)));
// printf-style text handed to shared_report.PrintMessage.
void Shared_PrintMessage(const char *format, ...) __attribute__((format(printf, 1, 2)));
