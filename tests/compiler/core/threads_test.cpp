// Thread runner: every item once whatever the thread count, progress lines, the lock and its misuse, fatal
// workers.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "compiler/core/output.h"
#include "compiler/core/threads.h"
#include "tests/compiler/support/editor_listener.h"

namespace
{

// Runs small functions through RunThreadsPerItem with different values of the global numThreads
// and checks what they leave behind. Counts and sums are kept in globals that the workers share,
// so they are cleared before each run. Cases that must end the program run in a child process,
// whose exit code and output are then examined. The remaining tests compare the printed progress
// or rely on the run coming to its end.
constexpr int ITEMS = 5000;
// Atomic because CountItem raises it outside the lock. If two workers were handed the same item,
// the count would reliably show 2.
std::atomic<int> calls[ITEMS];
long long sharedSum; // guarded by ThreadLock

// Tests two things at once: the atomic counter shows how often an item ran, and the plain sum
// comes out right only if the lock keeps the additions apart. The value is computed before
// locking; item 40, for example, adds 1600 % 977 = 623.
void CountItem(int item)
{
    calls[item]++;
    long long value = static_cast<long long>(item) * item % 977;
    ThreadLock();
    sharedSum += value;
    ThreadUnlock();
}

TEST(Threads, EveryItemRunsOnceWithAnyThreadCount)
{
    long long expected = 0;
    for (int i = 0; i < ITEMS; i++)
        expected += static_cast<long long>(i) * i % 977;
    // One thread, a few, and 64, the largest count tried here that is accepted; 65 is refused in a
    // later test.
    for (int threads : {1, 4, 64})
    {
        SCOPED_TRACE(threads);
        for (auto &c : calls)
            c = 0;
        sharedSum = 0;
        numThreads = threads;
        RunThreadsPerItem(ITEMS, false, CountItem);
        EXPECT_FALSE(ThreadsAreRunning());
        EXPECT_EQ(sharedSum, expected);
        // Wrong counters are tallied first, so a broken runner gives one failure instead of
        // thousands.
        int wrong = 0;
        for (auto &c : calls)
            wrong += c != 1;
        EXPECT_EQ(wrong, 0);
    }
}

void Nothing(int) {}

TEST(Threads, ProgressPrintsTenthsAndSeconds)
{
    numThreads = 4;
    testing::internal::CaptureStdout();
    RunThreadsPerItem(10, true, Nothing);
    std::string ten = testing::internal::GetCapturedStdout();
    // The seconds are wall time, so a run that crosses a second boundary prints 1. With ten items
    // each one is a tenth of the work, hence the digits 0 to 9.
    EXPECT_TRUE(ten == "0...1...2...3...4...5...6...7...8...9... (0)\n" ||
                ten == "0...1...2...3...4...5...6...7...8...9... (1)\n")
        << ten;

    testing::internal::CaptureStdout();
    // No items means no digits, but the closing time is still printed.
    RunThreadsPerItem(0, true, Nothing);
    std::string none = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(none == " (0)\n" || none == " (1)\n") << none;

    testing::internal::CaptureStdout();
    RunThreadsPerItem(3, false, Nothing);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST(Threads, DefaultCountAndTheLockOutsideARun)
{
    numThreads = 7;
    testing::internal::CaptureStdout();
    SetDefaultThreadCount(); // a count that is set stays
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "7 threads\n");
    // A negative count asks for the machine's own.
    numThreads = -1;
    testing::internal::CaptureStdout();
    SetDefaultThreadCount();
    testing::internal::GetCapturedStdout();
    long processors = sysconf(_SC_NPROCESSORS_ONLN);
    // The processor count is taken from 1 to 32; outside that range the result is a single thread.
    EXPECT_EQ(numThreads, processors >= 1 && processors <= 32 ? static_cast<int>(processors) : 1);
    ThreadLock(); // no run: both do nothing
    ThreadLock();
    ThreadUnlock();
    ThreadUnlock();
}

// The second call comes from the thread that already holds the lock. It has to be reported as an
// error, since waiting would hang the run.
void LockTwice(int)
{
    ThreadLock();
    ThreadLock();
}

void UnlockUnheld(int)
{
    ThreadUnlock();
}

TEST(Threads, LockMisuseStopsTheProgram)
{
    SetFatalErrorDelay(0);
    // One thread and several must both notice the misuse.
    for (int threads : {1, 4})
    {
        numThreads = threads;
        child_result_t twice = RunInChild([] { RunThreadsPerItem(4, false, LockTwice); });
        EXPECT_EQ(twice.exitCode, 1);
        EXPECT_NE(twice.output.find("Recursive ThreadLock\n"), std::string::npos) << twice.output;
        child_result_t unheld = RunInChild([] { RunThreadsPerItem(4, false, UnlockUnheld); });
        EXPECT_EQ(unheld.exitCode, 1);
        EXPECT_NE(unheld.output.find("ThreadUnlock without lock\n"), std::string::npos) << unheld.output;
    }
}

TEST(Threads, CountsOutsideTheTableAreRefused)
{
    SetFatalErrorDelay(0);
    for (int threads : {0, -5, 65})
    {
        numThreads = threads;
        child_result_t r = RunInChild([] { RunThreadsPerItem(4, false, Nothing); });
        EXPECT_EQ(r.exitCode, 1) << threads;
    }
}

int *workerArray;

void FreeWorkerArray()
{
    // This text is the evidence: if it shows up in the child's output, the exit handlers ran while
    // workers could still be using the array.
    puts("cleanup ran");
    free(workerArray);
    workerArray = nullptr;
}

void UseArrayOrFail(int item)
{
    if (item == 50)
        FatalError("worker %d failed", item);
    for (int i = 0; i < 1000; i++)
        workerArray[i] += item; // would be a use after free if the exit handlers ran
}

TEST(Threads, FatalErrorOnAWorkerLeavesSharedArraysAlone)
{
    // The delay gives the other workers time to go on writing to the array while the failing one
    // shuts the program down.
    SetFatalErrorDelay(50);
    numThreads = 8;
    child_result_t r = RunInChild(
        []
        {
            workerArray = static_cast<int *>(calloc(1000, sizeof(int)));
            // Registered in the child, so it would run on an ordinary exit there and leave the
            // test program alone.
            atexit(FreeWorkerArray);
            RunThreadsPerItem(100000, false, UseArrayOrFail);
        });
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.output.find("************ ERROR ************\nworker 50 failed\n"), std::string::npos)
        << r.output;
    EXPECT_EQ(r.output.find("cleanup ran"), std::string::npos);
}

void DeepStack(int)
{
    // 12 << 20 is 12582912 bytes. Both ends are written, through volatile so that the writes are
    // kept, and an overflow would crash the test program; that is why the test needs no
    // expectation.
    volatile char big[12 << 20]; // more than a default thread stack
    big[0] = 1;
    big[sizeof(big) - 1] = 1;
}

TEST(Threads, WorkersHaveLargeStacks)
{
    numThreads = 2;
    RunThreadsPerItem(2, false, DeepStack);
}

} // namespace
