// The renderer test fixture over the recording GL.
#include "tests/engine/support/renderer_fixture.h"
#include "tests/engine/support/fake_gl.h"
#include "tests/engine/support/ref_driver.h"

#include "engine/core/cvar.h"
#include "engine/core/hunk.h"
#include "engine/renderer/back/gl_window.h"
#include "engine/renderer/back/back_state.h"
#include "engine/renderer/front/ref_services.h"

// Runs the renderer over a recording GL instead of a driver. SetUp clears the hunk and the window,
// config and GL state that earlier tests may have left, and Register must follow before a test
// uses registered resources.
void RendererTest::SetUp()
{
    FsTest::SetUp();
    Start();
    api = R_FillExportTable(REF_API_VERSION, RefDriver_Services());
    print_capture_t quiet;
    if (!Hunk_IsSetUp())
        Hunk_Setup();
    Hunk_Clear();
    FakeGL_Install();
    glw_state = {};
    gl_config = {};
    gl_state = {};
    Cvar_ForceSet("r_fullscreen", "0");
}

void RendererTest::TearDown()
{
    {
        print_capture_t quiet;
        // Shutdown may still call GL, so it has to precede FakeGL_Remove.
        api->Shutdown(1);
    }
    FakeGL_Remove();
    FsTest::TearDown();
}

std::string RendererTest::Register()
{
    print_capture_t capture;
    gl_context_info_t config;
    api->PrepareRegistration(&config);
    EXPECT_EQ(config.vidWidth, 640);
    return capture.Text();
}
