// Test support for the collision model tests: bring-up and loading built maps.
#include "tests/engine/core/cm/cm_test_env.h"

#include "engine/core/cvar.h"
#include "engine/core/hunk.h"
#include "engine/core/zone.h"
#include "tests/engine/core/cvar_test_env.h"

// Brings the core to a known state before each test and loads built maps through the same memory
// loader that the refusal tests can call for its error text. The zone and hunk are set up only
// once per process, then the hunk is cleared.
void CmTest_BringUp()
{
    CoreTest_ResetCommandsAndCvars();
    print_capture_t quiet;
    if (!Z_MainZone())
        Z_SetupMainZone();
    Cvar_Get("dedicated", "1", 0);
    Cvar_Get("com_hunkMegs", "128", 0);
    if (!Hunk_IsSetUp())
        Hunk_Setup();
    Hunk_Clear();
    CM_DiscardMap();
}

void CmTest_Load(const test_map_t &map)
{
    std::vector<uint8_t> bytes = MapBuilder_Write(map);
    std::string error = CmTest_LoadError(bytes);
    // A failed ASSERT leaves only this helper; the calling test goes on.
    ASSERT_EQ(error, "");
}

std::string CmTest_LoadError(const std::vector<uint8_t> &bytes)
{
    print_capture_t quiet;
    int checksum = 0;
    return CoreTest_ErrorText(
        ERR_DROP,
        [&] { CM_LoadMapFromMemory(CM_TEST_MAP, bytes.data(), (int)bytes.size(), false, &checksum); });
}
