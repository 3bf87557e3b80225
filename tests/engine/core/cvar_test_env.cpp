// Test support for the command, cvar, command-line and info-string tests.
#include "tests/engine/core/cvar_test_env.h"

#include "engine/core/cmd.h"
#include "engine/core/cvar.h"
#include "engine/core/print.h"
#include "engine/core/zone.h"

// Collects printed text in a string and rebuilds the command and cvar state that tests start from.
// The buffer is emptied through CoreTest_Flush into one shared string, so starting a capture
// erases what the one before it collected.
static char capture_buffer[65536];
static std::string capture_text;

static void CoreTest_Flush(const char *text)
{
    capture_text += text;
}

print_capture_t::print_capture_t() : active(true)
{
    capture_text.clear();
    Com_StartPrintCapture(capture_buffer, sizeof(capture_buffer), CoreTest_Flush);
}

print_capture_t::~print_capture_t()
{
    // After an earlier Text() this stops nothing, because active is already false.
    Text();
}

std::string print_capture_t::Text()
{
    if (active)
    {
        Com_StopPrintCapture();
        active = false;
    }
    return capture_text;
}

void CoreTest_ResetCommandsAndCvars()
{
    print_capture_t quiet;
    if (!Z_SmallZone())
        Z_SetupSmallZone();
    Cbuf_Setup();
    Cvar_Shutdown();
    Cvar_Setup();
    Cmd_RegisterBuiltins();
}
