// Bring-up shared by the engine fuzz harnesses: printing kept quiet, zones, cvars, the hunk
// and the file system.
#pragma once
#include <cstdlib>

#include "engine/core/cvar.h"
#include "engine/core/fs.h"
#include "engine/core/hunk.h"
#include "engine/core/print.h"
#include "engine/core/zone.h"

inline void Fuzz_DiscardPrint(const char *) {}

// Printing captured and dropped.
inline void Fuzz_QuietPrint()
{
    static char capture[4096];
    Com_StartPrintCapture(capture, sizeof(capture), Fuzz_DiscardPrint);
}

// Fuzz_QuietPrint, then the zones and the cvar system.
inline void Fuzz_BringUpCore()
{
    Fuzz_QuietPrint();
    Z_SetupSmallZone();
    Cvar_Setup();
    Z_SetupMainZone();
}

// Fuzz_BringUpCore, then a dedicated setup's hunk of 128 MB.
inline void Fuzz_BringUpHunk()
{
    Fuzz_BringUpCore();
    Cvar_Get("dedicated", "1", 0);
    Cvar_Get("com_hunkMegs", "128", 0);
    Hunk_Setup();
}

// Fuzz_BringUpCore, then the file system over a fresh scratch folder as base and home path,
// so harnesses can hand their input to the engine as a file.
inline void Fuzz_BringUpFiles()
{
    Fuzz_BringUpCore();
    static char root[] = "/tmp/kr_fuzz_XXXXXX";
    if (!mkdtemp(root))
        abort();
    Cvar_Get("fs_basepath", root, 0);
    Cvar_Get("fs_homepath", root, 0);
    Cvar_Get("fs_cdpath", "", 0);
    Cvar_Get("fs_game", "", 0);
    FS_Startup("kr3gv4");
}
