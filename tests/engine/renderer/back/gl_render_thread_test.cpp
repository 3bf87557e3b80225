// The render-thread hand-over on a fake context that checks it has one owner at a time and
// that every work pointer is read exactly once.
#include <gtest/gtest.h>

#include "tests/engine/support/fake_gl.h"
#include "tests/engine/support/ref_driver.h"

#include "engine/renderer/back/gl_window.h"

#include <atomic>
#include <pthread.h>
#include <vector>

constexpr int HANDOVERS = 10000;

static std::atomic<int> handover_owners;      // threads holding the context now
static std::atomic<int> handover_violations;  // takes while another thread held it
static std::atomic<pthread_t> handover_owner; // meaningful while owners is 1
static std::vector<int> handover_reads;       // reads per work item (render thread only)
static std::atomic<bool> handover_ended;

static bool HandoverHost_MakeCurrent(bool take)
{
    pthread_t self = pthread_self();
    if (take)
    {
        if (handover_owners.load() > 0 && !pthread_equal(handover_owner.load(), self))
            handover_violations++;
        if (handover_owners.load() == 0)
        {
            handover_owner = self;
            handover_owners++;
        }
        return true;
    }
    if (handover_owners.load() > 0 && pthread_equal(handover_owner.load(), self))
    {
        handover_owners--;
        return true;
    }
    return false; // released a context this thread did not have
}

// The back end's loop: draws (here: counts) each list until the null one.
static void Handover_RenderLoop()
{
    for (;;)
    {
        int *work = static_cast<int *>(GLimp_RenderThreadWaitForWork());
        if (!work)
            break;
        if (!pthread_equal(handover_owner.load(), pthread_self()) || handover_owners.load() != 1)
            handover_violations++;
        handover_reads[*work]++;
    }
    handover_ended = true;
}

TEST(GLRenderThread, TenThousandHandOversKeepOneOwnerAndReadEachListOnce)
{
    RefDriver_Bind();
    FakeGL_Install();
    sys_gl_host_t host = *Sys_GLHost();
    host.makeCurrent = HandoverHost_MakeCurrent;
    Sys_SetGLHost(&host);
    handover_reads.assign(HANDOVERS, 0);
    handover_violations = 0;
    handover_owners = 0;
    handover_ended = false;

    std::vector<int> items(HANDOVERS);
    ASSERT_TRUE(GLimp_StartRenderThread(Handover_RenderLoop));
    for (int i = 0; i < HANDOVERS; i++)
    {
        items[i] = i;
        GLimp_HandWorkToRenderThread(&items[i]);
        if (i % 97 == 0)
        {
            // The front end draws itself now and then (a raw upload, a registration).
            GLimp_WaitRenderThreadIdle();
            GLimp_WaitRenderThreadIdle(); // a second wait returns at once
            if (!pthread_equal(handover_owner.load(), pthread_self()))
                handover_violations++;
        }
    }
    GLimp_HandWorkToRenderThread(nullptr);
    GLimp_JoinRenderThread();

    EXPECT_TRUE(handover_ended);
    EXPECT_EQ(handover_violations.load(), 0);
    for (int i = 0; i < HANDOVERS; i++)
        ASSERT_EQ(handover_reads[i], 1) << "work item " << i;
    // The main thread has the context back.
    EXPECT_EQ(handover_owners.load(), 1);
    EXPECT_TRUE(pthread_equal(handover_owner.load(), pthread_self()));
    FakeGL_Remove();
}
