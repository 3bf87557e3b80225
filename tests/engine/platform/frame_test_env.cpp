// Test support for the platform and common-frame tests (see frame_test_env.h).
#include "tests/engine/platform/frame_test_env.h"

#include "engine/client/client.h"
#include "engine/core/common.h"
#include "engine/core/events.h"
#include "engine/core/zone.h"
#include "engine/platform/sys_host.h"
#include "tests/engine/core/cvar_test_env.h"
#include "tests/engine/platform/test_host.h"

void FrameTest_BringUpCore()
{
    TestHost_Install();
    cl_startDisabled = 1; // a frame test's dedicated switch must not bring a whole client up
    CoreTest_ResetCommandsAndCvars();
    if (!Z_MainZone())
        Z_SetupMainZone();
    Com_RegisterCommonCvars();
    Com_ResetErrorState();
    Com_ClearPushedEvents();
    Sys_ClearEventRing();
}
