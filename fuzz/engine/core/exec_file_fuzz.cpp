// Fuzz harness: the bytes as a config file run by "exec": read through the file system, queued
// in front of the buffer and run line by line with the built-in and cvar commands.
#include <cstdint>

#include "engine/core/cmd.h"
#include "engine/core/common.h"
#include "engine/core/error.h"
#include "fuzz/engine/fuzz_core.h"
#include "fuzz/fuzz_accept.h"

static void Fuzz_Ignore() {}

// The commands that run text again.
static const char *const fuzz_rerunners[] = {"exec", "vstr", "+vstr", "-vstr"};

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool ready = []
    {
        Fuzz_BringUpFiles();
        Cbuf_Setup();
        Cmd_RegisterBuiltins();
        return true;
    }();
    (void)ready;
    if (!FS_WriteFile("fuzz.cfg", data, (int)size))
        return 0;
    try
    {
        Cmd_RunLine("exec fuzz.cfg");
        // A script that runs itself again ("exec fuzz", or a vstr naming its own cvar) never
        // ends, as it never would in a game; past the first read those do nothing here.
        for (const char *name : fuzz_rerunners)
        {
            Cmd_UnregisterCommand(name);
            Cmd_AddCommand(name, Fuzz_Ignore);
        }
        Cbuf_SetWait(0);
        Cbuf_RunBuffer();
        Cbuf_SetWait(0);
        Cbuf_RunBuffer();
        Fuzz_Accepted(true);
    }
    catch (const com_unwind_t &)
    {
        Com_ResetErrorState();
    }
    Cbuf_Setup();
    for (const char *name : fuzz_rerunners)
        Cmd_UnregisterCommand(name);
    Cmd_RegisterBuiltins();
    return 0;
}
