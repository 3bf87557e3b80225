// Thread runner on pthreads: one item at a time under the runner's lock, progress in tenths.
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <pthread.h>
#include <unistd.h>

#include "compiler/core/common_lib.h"
#include "compiler/core/output.h"
#include "compiler/core/threads.h"

// Hands out item numbers 0 to count - 1 to a group of workers, each taking the next number under
// one lock and running the item function outside it. RunThreadsPerItem fills the shared dispatch
// state, starts the workers and joins them before it returns. There is a single set of this state,
// so one run must end before another begins. The same lock is offered to item functions through
// ThreadLock and ThreadUnlock.
int numThreads = -1;

// Dispatch state, guarded by dispatchLock.
static int nextItem;
static int itemCount;
static int lastTenth;
static bool showProgress;
static void (*itemFunction)(int);

static std::mutex dispatchLock;
static std::atomic<bool> threadsRunning;
static thread_local bool holdsLock; // the holder asking again would deadlock: caught before locking

static pthread_t threadHandles[MAX_THREADS];

void SetDefaultThreadCount()
{
    if (numThreads == -1)
    {
        long processors = sysconf(_SC_NPROCESSORS_ONLN);
        // A failed query (-1) gives one thread, and so does a count above the limit: 48 processors
        // give 1, not 32.
        numThreads = (processors < 1 || processors > MAX_AUTO_THREADS) ? 1 : static_cast<int>(processors);
    }
    InfoPrintf("%i threads\n", numThreads);
}

bool ThreadsAreRunning()
{
    return threadsRunning.load();
}

void ThreadLock()
{
    // Outside a run there is nothing to guard against, so code shared with serial stages can call
    // this freely.
    if (!threadsRunning)
        return;
    if (holdsLock)
        FatalError("Recursive ThreadLock\n");
    dispatchLock.lock();
    holdsLock = true;
}

void ThreadUnlock()
{
    if (!threadsRunning)
        return;
    if (!holdsLock)
        FatalError("ThreadUnlock without lock\n");
    holdsLock = false;
    dispatchLock.unlock();
}

// Next item under the lock (progress tenths printed), -1 when all are handed out.
static int NextWorkItem()
{
    ThreadLock();
    // With zero items this returns at once, which also keeps the division below from dividing by
    // zero.
    if (nextItem == itemCount)
    {
        ThreadUnlock();
        return -1;
    }
    // Item 25 of 100 gives tenth 2. The long long factor keeps ten times a large item number from
    // overflowing int.
    int f = static_cast<int>(10LL * nextItem / itemCount);
    if (f != lastTenth)
    {
        lastTenth = f;
        if (showProgress)
        {
            InfoPrintf("%i...", f);
            fflush(stdout);
        }
    }
    int item = nextItem++;
    ThreadUnlock();
    return item;
}

static void WorkerLoop()
{
    for (int item = NextWorkItem(); item != -1; item = NextWorkItem())
        itemFunction(item);
}

static void *WorkerEntry(void *)
{
    WorkerLoop();
    return nullptr;
}

void RunThreadsPerItem(int count, bool progress, void (*function)(int item))
{
    if (numThreads == -1)
        SetDefaultThreadCount();
    if (numThreads < 1 || numThreads > MAX_THREADS)
        FatalError("Thread count %i is outside 1-%i", numThreads, MAX_THREADS);

    double start = CurrentTimeSeconds();
    // All dispatch state must be set before the first worker starts, as workers read it straight
    // away. A lastTenth of -1 makes the first item print "0...".
    nextItem = 0;
    itemCount = count < 0 ? 0 : count;
    lastTenth = -1;
    showProgress = progress;
    itemFunction = function;
    threadsRunning = true;

    // A single worker runs on the calling thread and its stack; the lock is still active.
    if (numThreads == 1)
        WorkerLoop();
    else
    {
        pthread_attr_t attributes;
        pthread_attr_init(&attributes);
        pthread_attr_setstacksize(&attributes, THREAD_STACK_SIZE);
        for (int i = 0; i < numThreads; i++)
        {
            int failure = pthread_create(&threadHandles[i], &attributes, WorkerEntry, nullptr);
            if (failure)
                FatalError("Couldn't start worker thread %i: %s", i, strerror(failure));
        }
        pthread_attr_destroy(&attributes);
        // Every worker is joined before threadsRunning is cleared; otherwise a late ThreadUnlock
        // would return early and leave the lock held.
        for (int i = 0; i < numThreads; i++)
            pthread_join(threadHandles[i], nullptr);
    }

    threadsRunning = false;
    if (progress)
        InfoPrintf(" (%i)\n", static_cast<int>(CurrentTimeSeconds() - start));
}
