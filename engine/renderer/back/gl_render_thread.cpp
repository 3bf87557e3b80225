// The render thread and the hand-over of work and of the one GL context between it and the
// main thread: one mutex, one condition and an explicit state, so that neither side can
// pass a wait on a signal left over from an earlier hand-over.
#include "engine/renderer/back/gl_window.h"
#include "engine/renderer/shared/render_services.h"

#include <pthread.h>

enum glw_render_state_t
{
    RENDER_NOT_STARTED,
    RENDER_STARTING, // the thread runs but has not asked for work yet
    RENDER_IDLE,     // waiting for work; the context is free
    RENDER_PENDING,  // work stored, not yet taken
    RENDER_BUSY,     // the thread owns the context and has read the work pointer
    RENDER_ENDED,    // the routine returned and the context was released
};

static struct
{
    pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t changed = PTHREAD_COND_INITIALIZER;
    glw_render_state_t state = RENDER_NOT_STARTED;
    void *work;
    glimp_render_routine_t routine;
    pthread_t thread;
} glw_render;

static void GLW_SetRenderState(glw_render_state_t state)
{
    glw_render.state = state;
    pthread_cond_broadcast(&glw_render.changed);
}

static void *GLimp_RenderThreadEntry(void *)
{
    glw_render.routine();
    Sys_GLHost()->makeCurrent(false);
    pthread_mutex_lock(&glw_render.lock);
    GLW_SetRenderState(RENDER_ENDED);
    pthread_mutex_unlock(&glw_render.lock);
    return nullptr;
}

bool GLimp_StartRenderThread(glimp_render_routine_t routine)
{
    pthread_mutex_lock(&glw_render.lock);
    glw_render.routine = routine;
    glw_render.work = nullptr;
    glw_render.state = RENDER_STARTING;
    pthread_mutex_unlock(&glw_render.lock);
    if (pthread_create(&glw_render.thread, nullptr, GLimp_RenderThreadEntry, nullptr) != 0)
    {
        glw_render.state = RENDER_NOT_STARTED;
        re_services.Printf(PRINT_WARNING, "WARNING: couldn't create the render thread\n");
        return false;
    }
    return true;
}

void *GLimp_RenderThreadWaitForWork()
{
    // The first call releases a context this thread never had; that failure means nothing.
    Sys_GLHost()->makeCurrent(false);
    pthread_mutex_lock(&glw_render.lock);
    GLW_SetRenderState(RENDER_IDLE);
    while (glw_render.state != RENDER_PENDING)
        pthread_cond_wait(&glw_render.changed, &glw_render.lock);
    Sys_GLHost()->makeCurrent(true);
    void *work = glw_render.work;
    glw_render.work = nullptr;
    GLW_SetRenderState(RENDER_BUSY);
    pthread_mutex_unlock(&glw_render.lock);
    return work;
}

// Waits while the render thread has or is about to have the context.
static void GLW_WaitUntilFree()
{
    while (glw_render.state == RENDER_STARTING || glw_render.state == RENDER_PENDING ||
           glw_render.state == RENDER_BUSY)
        pthread_cond_wait(&glw_render.changed, &glw_render.lock);
}

void GLimp_WaitRenderThreadIdle()
{
    pthread_mutex_lock(&glw_render.lock);
    GLW_WaitUntilFree();
    pthread_mutex_unlock(&glw_render.lock);
    Sys_GLHost()->makeCurrent(true);
}

void GLimp_HandWorkToRenderThread(void *work)
{
    pthread_mutex_lock(&glw_render.lock);
    GLW_WaitUntilFree();
    if (glw_render.state != RENDER_IDLE)
    {
        pthread_mutex_unlock(&glw_render.lock); // no thread to take it
        return;
    }
    glw_render.work = work;
    Sys_GLHost()->makeCurrent(false);
    GLW_SetRenderState(RENDER_PENDING);
    while (glw_render.state == RENDER_PENDING)
        pthread_cond_wait(&glw_render.changed, &glw_render.lock);
    pthread_mutex_unlock(&glw_render.lock);
}

void GLimp_JoinRenderThread()
{
    pthread_mutex_lock(&glw_render.lock);
    bool started = glw_render.state != RENDER_NOT_STARTED;
    pthread_mutex_unlock(&glw_render.lock);
    if (!started)
        return;
    pthread_join(glw_render.thread, nullptr);
    glw_render.state = RENDER_NOT_STARTED;
    Sys_GLHost()->makeCurrent(true);
}
