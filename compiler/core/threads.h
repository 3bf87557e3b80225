// Thread runner: spreads item numbers over worker threads with progress output and one lock.
#pragma once

constexpr int MAX_THREADS = 64;                         // slots of the thread table
constexpr int MAX_AUTO_THREADS = 32;                    // automatic counts above this run single-threaded
constexpr unsigned long THREAD_STACK_SIZE = 16ul << 20; // per worker

extern int numThreads; // -1 automatic until SetDefaultThreadCount

// Resolves an automatic count from the processor count and prints "%i threads".
void SetDefaultThreadCount();
// Calls function(item) for every item below count on the workers; returns when all are done.
void RunThreadsPerItem(int count, bool progress, void (*function)(int item));
// The runner's lock during a run (not re-entrant: a second lock by the holder is fatal); no-ops outside one.
void ThreadLock();
void ThreadUnlock();
// True between the start and the end of RunThreadsPerItem.
bool ThreadsAreRunning();
