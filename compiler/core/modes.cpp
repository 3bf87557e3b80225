// Compiler entry: general options, threads, banners, paths, the mode dispatch and the elapsed time.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "compiler/core/bsp_file.h"
#include "compiler/core/common_lib.h"
#include "compiler/core/modes.h"
#include "compiler/core/output.h"
#include "compiler/core/search_paths.h"
#include "compiler/core/threads.h"

// Runs the compiler from its arguments to its exit status. General options are taken out of the
// argument list first, then hooks, thread count and paths are set up, and the remaining mode word
// selects a row of the caller's table. That row decides which part of the arguments its entry
// receives. An exit handler frees the map data, except while worker threads are running.
int force;
int patchSubdivisions = 8;
// May stay null; the exit handler calls it only when it is set.
void (*freeMapDrawSurfaces)();

static const char *programName = "kr3map";

[[noreturn]] static void UsageError(const char *problem)
{
    FatalError("%sUsage: %s [general options] [options] mapfile", problem, programName);
}

static void ApplyConnect(const char *value)
{
    ConnectToEditor(value);
}

static void ApplyVerbose(const char *)
{
    verbose = 1;
}

static void ApplyForce(const char *)
{
    force = 1;
}

static void ApplySubdivisions(const char *value)
{
    patchSubdivisions = atoi(value);
    // Zero, negative values and text without a number all end up as 1.
    if (patchSubdivisions <= 0)
        patchSubdivisions = 1;
}

static void ApplyThreads(const char *value)
{
    char *end;
    long count = strtol(value, &end, 10);
    // Text without leading digits leaves end at value, and numbers too large for a long come back
    // as its limit, which the range test refuses.
    if (end == value || count < 1 || count > MAX_THREADS)
        FatalError("-threads %s: the thread count must be 1 to %i", value, MAX_THREADS);
    numThreads = static_cast<int>(count);
}

struct general_option_t
{
    const char *word;
    bool takesValue;
    void (*apply)(const char *value);
};

static const general_option_t generalOptions[] = {
    {"-connect", true, ApplyConnect}, {"-v", false, ApplyVerbose},
    {"-force", false, ApplyForce},    {"-subdivisions", true, ApplySubdivisions},
    {"-threads", true, ApplyThreads},
};

void ParseGeneralOptions(int argc, char **argv)
{
    if (argc > 0 && argv[0])
        programName = argv[0];
    for (int i = 1; i < argc; i++)
    {
        if (!argv[i])
            continue;
        for (const general_option_t &option : generalOptions)
        {
            if (strcmp(argv[i], option.word))
                continue;
            const char *value = nullptr;
            if (option.takesValue)
            {
                if (i + 1 >= argc || !argv[i + 1])
                {
                    char problem[128];
                    snprintf(problem, sizeof(problem), "%s needs a value\n", option.word);
                    UsageError(problem);
                }
                value = argv[i + 1];
                // Clears the option word and steps to its value, which is cleared below. For
                // "-threads 4" both slots become null, so neither is later taken for a mode or a
                // map. The value pointer stays usable because only the slot is cleared.
                argv[i++] = nullptr;
            }
            argv[i] = nullptr;
            option.apply(value);
            break;
        }
    }
}

int RunCompileMode(const compile_mode_t *table, int argc, char **argv)
{
    // The table must end with a row whose word is null. That row also serves as the default when
    // argv[1] matches no mode. The caller must make sure argv[1] exists.
    const compile_mode_t *row = table;
    while (row->word && strcmp(row->word, argv[1]))
        row++;
    if (row->slice == SLICE_VLIGHT)
    {
        // Static because argv keeps pointing at it after this block ends.
        static char fastWord[] = "-fast";
        InfoPrintf("WARNING: VLight is no longer supported, defaulting to -light -fast instead\n\n");
        argv[1] = fastWord;
    }
    switch (row->slice)
    {
    case SLICE_FROM_MODE_WORD:
        // The entry sees the mode word as argv[0], with its own arguments after it.
        return row->entry(argc - 1, argv + 1);
    case SLICE_MAP_NAMES:
        // Both the program name and the mode word are dropped; with argc 4 the entry gets the two
        // names from argv[2] on, with argc 2 a count of 0.
        return row->entry(argc - 2, argv + 2);
    case SLICE_WHOLE:
    case SLICE_VLIGHT:
        break;
    }
    return row->entry(argc, argv);
}

// Exit handler: frees the compiled-map arrays and the map draw surfaces (not while workers run).
static void ExitCleanup()
{
    if (ThreadsAreRunning())
        return; // workers still use the arrays; the system reclaims them
    FreeBSPArrays();
    if (freeMapDrawSurfaces)
        freeMapDrawSurfaces();
}

static void ExitHandler()
{
    ExitCleanup();
}

int Kr3MapMain(const compile_mode_t *table, void (*installHooks)(), int argc, char **argv)
{
    SeedRandom(0);
    double start = CurrentTimeSeconds();
    fputs("HB21\n", stdout); // never through the print levels, so never to the editor

    static bool registered;
    // Keeps the handler from being registered again if this function is called more than once in a
    // process.
    if (!registered)
    {
        atexit(ExitHandler);
        registered = true;
    }

    ParseGeneralOptions(argc, argv);
    if (installHooks)
        installHooks();
    SetDefaultThreadCount();
    InfoPrintf("Kr3Map (pelko) - vHB21\n");
    InfoPrintf("%s\n", "Based on kr3map vHB20");
    InitPaths(&argc, argv);
    // Checked after the general options and paths are handled, and needed before the dispatch,
    // which reads argv[1].
    if (argc < 2)
        UsageError("");

    int result = RunCompileMode(table, argc, argv);
    InfoPrintf("%9.0f seconds elapsed\n", CurrentTimeSeconds() - start);
    DisconnectEditor();
    return result;
}
