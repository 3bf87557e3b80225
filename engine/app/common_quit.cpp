// The orderly end of the engine: "quit".
#include "engine/app/app.h"
#include "engine/core/common.h"
#include "engine/core/events.h"
#include "engine/core/fs.h"
#include "engine/client/client.h"
#include "engine/server/server.h"
#include "engine/core/print.h"
#include "engine/platform/sys_public.h"

void Com_ShutdownAndQuit()
{
    // While an error is being handled the shutdowns may be what failed: leave at once.
    if (!Com_ErrorEntered())
    {
        SV_ShutdownWithMessage("Server quit");
        CL_Shutdown();
        Com_CloseLogAndJournal();
        FS_Teardown();
    }
    Sys_Terminate();
}
