// What the core asks of the platform above it: the terminal console, the next platform event,
// the fatal error display and the question before a module library loads. The core never
// calls the platform itself: the platform fills this table whenever a host is installed
// (Sys_SetHost), and the core answers an empty slot on its own, so it also runs alone.
// The operating-system services (clock, files, code pages, libraries) it calls directly, in
// engine/platform/os below it.
#pragma once
#include "engine/core/events.h"

struct platform_calls_t
{
    // Every print's text for the terminal console (empty: standard output as it is).
    void (*ConsoleOutput)(const char *text);
    // The next platform event (empty: none, an event of type 0 at the current time).
    engine_event_t (*NextEvent)();
    // Shows the fatal error text and ends the process; never returns (empty: the text goes
    // to standard error and the process exits with code 1).
    void (*ShowFatalError)(const char *text);
    // A modal question (title, text); true only when the user accepted (empty: declined).
    bool (*Confirm)(const char *title, const char *text);
};

extern platform_calls_t com_platform;

// The slots' calls with the answers of an empty slot.
engine_event_t Com_NextPlatformEvent();
[[noreturn]] void Com_ShowFatalError(const char *format, ...) __attribute__((format(printf, 1, 2)));
bool Com_ConfirmWithPlatform(const char *title, const char *text);
