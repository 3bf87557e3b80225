// Test support for the engine core tests: a fresh cvar
// table and command buffer, captured printing, and raised-error texts.
#pragma once
#include <string>

#include "engine/core/error.h"

// Small zone (once per process), empty command buffer, empty cvar table with "sv_cheats"
// and the cvar and built-in commands registered. Prints during setup are swallowed.
void CoreTest_ResetCommandsAndCvars();

// Captures everything printed between construction and Text() / destruction.
struct print_capture_t
{
    print_capture_t();
    ~print_capture_t();
    // Ends the capture (once) and returns what was printed.
    std::string Text();

  private:
    bool active;
};

// Runs f; returns the text of the error it raised with that kind, "" when none was raised.
// A raised error of another kind fails the test.
template <typename F> std::string CoreTest_ErrorText(int kind, F f)
{
    try
    {
        f();
    }
    catch (const com_unwind_t &e)
    {
        if (e.kind != kind)
            return std::string("<kind ") + std::to_string(e.kind) + "> " + Com_LastErrorText();
        return Com_LastErrorText();
    }
    return "";
}
