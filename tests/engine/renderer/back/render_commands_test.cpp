// The render command list over the recording GL: reservations, frames, stereo and
// anaglyph set-ups, the run loop and the r_speeds counters.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/engine/core/cvar_test_env.h"
#include "tests/engine/support/fake_gl.h"
#include "tests/engine/support/ref_driver.h"
#include "tests/engine/support/renderer_fixture.h"

#include "engine/core/cvar.h"
#include "engine/core/hunk.h"
#include "engine/renderer/back/gl_window.h"
#include "engine/renderer/back/back_state.h"
#include "engine/renderer/back/kgl.h"
#include "engine/renderer/front/ref_services.h"
#include "engine/renderer/front/render_globals.h"

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

#include <algorithm>

// Queues work through the renderer's api, lets EndFrame or RB_RunCommandList carry it out, and
// compares what the recording GL, the host log and backEnd hold afterwards. SetUp runs one whole
// frame first and then clears both recordings, so a test sees just its own calls. Tests that begin
// a frame without ending it set the list's used count to 0, which keeps half-built commands from
// running later. The threaded tests restart the renderer around a change of r_smp, and the one
// that counts swaps stops the thread before reading the log.
class RenderCommandsTest : public RendererTest
{
  protected:
    void SetUp() override
    {
        RendererTest::SetUp();
        Register();
        // A first frame takes the settings' first changes (overdraw off, full colour mask).
        print_capture_t quiet;
        api->BeginFrame(0);
        api->EndFrame(nullptr, nullptr);
        fake_gl.calls.clear();
        FakeGL_ClearHostCalls();
    }
    render_command_list_t &List()
    {
        // The index is read on each call because EndFrame flips smpFrame under SMP; a reference
        // kept across EndFrame would name the other frame's list.
        return r_globals.backEndFrames[r_globals.smpFrame]->commands;
    }
};

TEST_F(RenderCommandsTest, ReservationsKeepTheEndWordFree)
{
    EXPECT_EQ(R_CommandSize(sizeof(set_color_cmd_t)), 24);
    EXPECT_EQ(R_CommandSize(sizeof(stretch_pic_cmd_t)), 48);
    // 32 bytes are left: a 24-byte colour and the 4-byte end word take 28. The 8 bytes then left
    // cannot hold a 48-byte picture.
    List().used = MAX_RENDER_COMMANDS - 32;
    const float red[4] = {1, 0, 0, 1};
    api->SetColor(red); // 24 + 4 fit
    EXPECT_EQ(List().used, MAX_RENDER_COMMANDS - 8);
    api->DrawStretchPic(0, 0, 1, 1, 0, 0, 1, 1, 0); // dropped without a word
    EXPECT_EQ(List().used, MAX_RENDER_COMMANDS - 8);
    // Sizes are rounded up here too: 4 becomes 8, and with the end word 12 bytes do not fit in 8.
    // Unrounded, 4 + 4 would just fit.
    EXPECT_EQ(R_GetCommandBuffer(4), nullptr);
    // A request above MAX_RENDER_COMMANDS - 4 could not fit even in an empty list, so it raises an
    // error instead of returning null.
    EXPECT_EQ(CoreTest_ErrorText(0, [] { R_GetCommandBuffer(MAX_RENDER_COMMANDS - 3); }),
              "R_GetCommandBuffer: bad size 262141");
    // used was moved without filling the bytes before it, so this list must not be run.
    List().used = 0;
}

TEST_F(RenderCommandsTest, AFrameDrawsItsColourAndSwaps)
{
    // 0.999 × 255 = 254.745 and 0.5 × 255 = 127.5, so rounding would give 255 and 128 where
    // truncation gives 254 and 127.
    const float colour[4] = {1.0f, 0.999f, 0.5f, 0};
    api->BeginFrame(0);
    api->SetColor(colour);
    int frontMsec = -1, backMsec = -1;
    api->EndFrame(&frontMsec, &backMsec);
    EXPECT_THAT(fake_gl.calls, ElementsAre("glDrawBuffer", "glFinish"));
    EXPECT_THAT(fake_gl.host, ElementsAre("swap"));
    EXPECT_EQ(backEnd.color2D[0], 255);
    EXPECT_EQ(backEnd.color2D[1], 254); // truncated
    EXPECT_EQ(backEnd.color2D[2], 127);
    EXPECT_EQ(frontMsec, 0);
    EXPECT_GE(backMsec, 0);
    api->EndFrame(nullptr, nullptr); // null pointers are fine
    EXPECT_EQ(backEnd.pc.msec, 0);
}

TEST_F(RenderCommandsTest, AFrameAfterAnAnaglyphChangeKeepsItsDrawBuffer)
{
    // The change's sync must not run the frame's own draw-buffer command before it is filled.
    Cvar_ForceSet("r_anaglyphMode", "1");
    // The mode ends where it began, but the two sets still count as a change, so BeginFrame goes
    // through its sync and must then queue the ordinary back buffer.
    Cvar_ForceSet("r_anaglyphMode", "0");
    api->BeginFrame(0);
    ASSERT_GT(List().used, 0);
    const draw_buffer_cmd_t *cmd = reinterpret_cast<const draw_buffer_cmd_t *>(List().cmds);
    EXPECT_EQ(cmd->commandId, RCMD_DRAW_BUFFER);
    EXPECT_EQ(cmd->buffer, (uint32_t)GL_BACK);
    EXPECT_THAT(fake_gl.calls, Not(Contains("glDrawBuffer")));
    List().used = 0;
}

TEST_F(RenderCommandsTest, SkippedBackEndDrawsNothingButReports)
{
    Cvar_ForceSet("r_skipBackEnd", "1");
    Cvar_ForceSet("r_speeds", "6");
    // A planted count: r_speeds 6 selects the flare report, which must print it even though the
    // back end is skipped.
    backEnd.pc.flareAdds = 3;
    print_capture_t capture;
    api->BeginFrame(0);
    api->EndFrame(nullptr, nullptr);
    EXPECT_THAT(capture.Text(), HasSubstr("flare adds:3 tests:0 renders:0\n"));
    EXPECT_TRUE(fake_gl.calls.empty());
    EXPECT_TRUE(fake_gl.host.empty());
    EXPECT_EQ(backEnd.pc.flareAdds, 0); // zeroed after the report
}

TEST_F(RenderCommandsTest, AnUnknownIdEndsTheRun)
{
    uint8_t *list = List().cmds;
    const float colour[4] = {0, 0, 0, 0};
    api->SetColor(colour);
    *reinterpret_cast<int32_t *>(list + List().used) = 10;
    List().used += 8;
    api->SetColor(colour);
    *reinterpret_cast<int32_t *>(list + List().used) = RCMD_END;
    backEnd.color2D[0] = 9;
    // The run loop gets only the pointer and stops on the ids it reads, so used can be cleared
    // before the run.
    List().used = 0;
    RB_RunCommandList(list);
    EXPECT_EQ(backEnd.color2D[0], 0);   // the first colour ran
    EXPECT_TRUE(fake_gl.calls.empty()); // nothing after id 10
}

TEST_F(RenderCommandsTest, StereoAndAnaglyphFrames)
{
    EXPECT_EQ(CoreTest_ErrorText(0, [this] { api->BeginFrame(1); }),
              "RE_BeginFrame: Stereo is disabled, but stereoFrame was 1");
    List().used = 0;

    // stereoFrame 1 and 2 get separate channels: mode 1 gives red to 1 and green with blue to 2,
    // mode 4 swaps them, and modes 2 and 3 leave 2 with blue or green alone. Alpha stays writable
    // in each row.
    struct
    {
        int stereoFrame, mode;
        uint8_t rgba[4];
    } masks[] = {
        {1, 1, {1, 0, 0, 1}}, {2, 1, {0, 1, 1, 1}}, {2, 2, {0, 0, 1, 1}},
        {2, 3, {0, 1, 0, 1}}, {1, 4, {0, 1, 1, 1}}, {2, 4, {1, 0, 0, 1}},
    };
    for (auto &m : masks)
    {
        uint8_t rgba[4];
        R_AnaglyphColorMask(m.stereoFrame, m.mode, rgba);
        EXPECT_EQ(0, memcmp(rgba, m.rgba, 4)) << m.stereoFrame << " " << m.mode;
    }

    Cvar_ForceSet("r_anaglyphMode", "1");
    api->BeginFrame(2);
    const int32_t *record = reinterpret_cast<const int32_t *>(List().cmds);
    EXPECT_EQ(record[0], RCMD_CLEAR_DEPTH);
    // The clear-depth record takes 8 bytes, so the next id is at the third 32-bit word.
    EXPECT_EQ(record[2], RCMD_COLOR_MASK);
    EXPECT_EQ(CoreTest_ErrorText(0, [this] { api->BeginFrame(0); }),
              "RE_BeginFrame: Stereo is enabled, but stereoFrame was 0");
    List().used = 0;
}

TEST_F(RenderCommandsTest, GLErrorAtFrameStartIsFatalWhenNotIgnored)
{
    Cvar_ForceSet("r_ignoreGLErrors", "0");
    fake_gl.errors = {GL_INVALID_ENUM};
    EXPECT_EQ(CoreTest_ErrorText(0, [this] { api->BeginFrame(0); }),
              "RE_BeginFrame() - glGetError() failed (0x500)!\n");
    fake_gl.errors = {GL_OUT_OF_MEMORY};
    EXPECT_EQ(CoreTest_ErrorText(0, [] { GL_CheckErrors(); }), "GL_CheckErrors: GL_OUT_OF_MEMORY");
}

TEST_F(RenderCommandsTest, OverdrawNeedsStencil)
{
    gl_config.stencilBits = 0;
    Cvar_ForceSet("r_measureOverdraw", "1");
    print_capture_t capture;
    api->BeginFrame(0);
    EXPECT_THAT(capture.Text(), HasSubstr("Warning: not enough stencil bits to measure overdraw: 0\n"));
    EXPECT_EQ(Cvar_IntValue("r_measureOverdraw"), 0);
    List().used = 0;
}

TEST_F(RenderCommandsTest, WithSmpTheRenderThreadDrawsAlternateFrames)
{
    print_capture_t capture;
    api->Shutdown(0);
    // Set between Shutdown and PrepareRegistration because the second buffer and the thread are
    // created as the renderer starts.
    Cvar_ForceSet("r_smp", "1");
    gl_context_info_t config;
    api->PrepareRegistration(&config);
    EXPECT_THAT(capture.Text(), HasSubstr("Trying SMP acceleration...\n...succeeded.\n"));
    ASSERT_NE(r_globals.backEndFrames[1], nullptr);
    EXPECT_EQ(config.smpActive, 1);
    FakeGL_ClearHostCalls();
    int filled[3];
    for (int frame = 0; frame < 3; frame++)
    {
        // Read before the frame is filled: EndFrame moves to the other buffer, so three frames use
        // a, b and a again.
        filled[frame] = r_globals.smpFrame;
        if (frame == 1)
            Cvar_ForceSet("r_minimize", "1");
        api->BeginFrame(0);
        api->EndFrame(nullptr, nullptr);
    }
    EXPECT_NE(filled[0], filled[1]);
    EXPECT_EQ(filled[0], filled[2]);
    api->Shutdown(0); // stops the thread; the main thread holds the context again
    EXPECT_EQ(gl_config.smpActive, 0);
    // The swaps are the render thread's; the window and cvar work stays on the main thread.
    EXPECT_EQ(std::count(fake_gl.host.begin(), fake_gl.host.end(), "swap (render thread)"), 3);
    EXPECT_EQ(std::count(fake_gl.host.begin(), fake_gl.host.end(), "minimise"), 1);
    EXPECT_EQ(Cvar_IntValue("r_minimize"), 0);
    EXPECT_EQ(fake_gl.host.back(), "makeCurrent");
    Cvar_ForceSet("r_smp", "0");
    api->PrepareRegistration(&config);
}

TEST_F(RenderCommandsTest, RawFramesUploadOnlyWhatChanged)
{
    std::vector<uint8_t> frame(256 * 256 * 4, 200);
    // The size check must come before any pixel is read: 320 × 256 × 4 is 327680 bytes, and the
    // buffer has 262144.
    EXPECT_EQ(
        CoreTest_ErrorText(1, [&] { api->DrawStretchRaw(0, 0, 640, 480, 320, 256, frame.data(), 0, true); }),
        "Draw_StretchRaw: size not a power of 2: 320 by 256");
    fake_gl.calls.clear();
    // Not dirty, yet uploaded in full, because the slot's image does not have this size yet.
    api->DrawStretchRaw(0, 0, 640, 480, 256, 256, frame.data(), 1, false);
    EXPECT_THAT(FakeGL_CallsStartingWith("glTexImage2D"), ElementsAre("glTexImage2D 0xde1 0 0x8051 256x256"));
    EXPECT_EQ(FakeGL_CallsStartingWith("glBegin").size(), 1u);
    fake_gl.calls.clear();
    api->DrawStretchRaw(0, 0, 640, 480, 256, 256, frame.data(), 1, false); // same size, not dirty
    EXPECT_TRUE(FakeGL_CallsStartingWith("glTexImage2D").empty());
    EXPECT_TRUE(FakeGL_CallsStartingWith("glTexSubImage2D").empty());
    // Dirty at an unchanged size replaces the pixels in place instead of defining the texture
    // again.
    api->UploadCinematic(0, 0, 256, 256, frame.data(), 1, true);
    EXPECT_EQ(FakeGL_CallsStartingWith("glTexSubImage2D").size(), 1u);
}

TEST_F(RenderCommandsTest, RawUploadTakesTheContextFromTheRenderThread)
{
    print_capture_t quiet;
    api->Shutdown(0);
    Cvar_ForceSet("r_smp", "1");
    gl_context_info_t config;
    api->PrepareRegistration(&config);
    api->BeginFrame(0);
    api->EndFrame(nullptr, nullptr); // the render thread now owns the context
    // Drops the calls logged so far, so that a makeCurrent from the start-up cannot satisfy the
    // check.
    FakeGL_ClearHostCalls();
    std::vector<uint8_t> frame(64 * 64 * 4, 10);
    api->UploadCinematic(0, 0, 64, 64, frame.data(), 0, true);
    EXPECT_EQ(fake_gl.host.back(), "makeCurrent"); // taken on the main thread before the upload
    api->Shutdown(0);
    Cvar_ForceSet("r_smp", "0");
    api->PrepareRegistration(&config);
}
