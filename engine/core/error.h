// The engine's single error path: Com_RaiseError never returns to its caller.
#pragma once
#include "engine/shared/report.h" // the error kinds

constexpr int MAX_ERROR_TEXT = 4096;

// Never returns: unwinds to the frame's recovery point (engine/core/error.cpp).
[[noreturn]] void Com_RaiseError(int kind, const char *format, ...) __attribute__((format(printf, 2, 3)));

// The one internal type thrown to unwind to the frame's recovery point; caught only in
// Com_Startup and Com_RunFrame (and re-raised across compiled bytecode, see the VM).
struct com_unwind_t
{
    int kind;
};

// Text of the last raised error (empty before the first).
const char *Com_LastErrorText();
