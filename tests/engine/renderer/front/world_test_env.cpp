// The world loader's test fixture: a registered renderer and maps in its file system.
#include "tests/engine/renderer/front/world_test_env.h"

#include "tests/engine/core/cvar_test_env.h"

#include "engine/core/error.h"
#include "engine/renderer/front/world.h"

// Brings up a registered renderer for each test, stores map bytes in its file system and loads
// them, handing back the drop text and the captured prints. PutMap writes under the name Load asks
// for, so a test calls it first.
void RendererWorldTest::SetUp()
{
    RendererTest::SetUp();
    Register();
}

void RendererWorldTest::TearDown()
{
    RendererTest::TearDown();
}

void RendererWorldTest::PutMap(const std::vector<uint8_t> &file)
{
    Put(std::string("base/kr3gv4/") + WORLD_TEST_MAP, std::string(file.begin(), file.end()));
}

std::string RendererWorldTest::Load(std::string *printed)
{
    print_capture_t capture;
    std::string error = CoreTest_ErrorText(ERR_DROP, [this] { api->LoadWorld(WORLD_TEST_MAP); });
    if (printed)
        *printed = capture.Text();
    return error;
}

test_bsp_t WorldTest_TwoBoxes()
{
    test_bsp_t bsp = TestBSP_TwoBoxes();
    // Points added to reach nine are copies of the first, so the builder's grid must not be empty.
    bsp.gridPoints.resize(9, bsp.gridPoints[0]);
    return bsp;
}
