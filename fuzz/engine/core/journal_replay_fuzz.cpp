// Fuzz harness: a journal replayed. The bytes are "journal.dat" (event records and their data,
// fed through the event loop to the key layer, the console buffer and the packet dispatch)
// and also "journaldata.dat" (the config reads the journal answers).
#include <cstdint>

#include "engine/core/cmd.h"
#include "engine/core/common.h"
#include "engine/core/error.h"
#include "engine/core/events.h"
#include "fuzz/engine/fuzz_core.h"
#include "fuzz/fuzz_accept.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool ready = []
    {
        Fuzz_BringUpFiles();
        Cvar_Get("dedicated", "1", 0);
        Cvar_Get("com_hunkMegs", "64", 0);
        Hunk_Setup();
        Cbuf_Setup();
        return true;
    }();
    (void)ready;
    if (!FS_WriteFile("journal.dat", data, (int)size) || !FS_WriteFile("journaldata.dat", data, (int)size))
        return 0;
    Cvar_ForceSet("journal", "2");
    try
    {
        Com_OpenJournal();
        // The config reads a start-up makes, answered from the data file.
        void *text = nullptr;
        if (FS_ReadFile("default.cfg", &text) >= 0 && text)
            FS_FreeFile(text);
        FS_ReadFile("autoexec.cfg", nullptr);
        for (int frame = 0; frame < 8; frame++)
        {
            Com_EventLoop();
            if (frame == 0)
                Fuzz_Accepted(true); // the first frame's events replayed
        }
    }
    catch (const com_unwind_t &)
    {
        Com_ResetErrorState();
    }
    Com_CloseJournal();
    Com_ClearPushedEvents();
    Cbuf_Setup(); // console lines are queued, never run
    return 0;
}
