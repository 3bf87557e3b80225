// Compiler entry: general options, banners, the mode dispatch table, elapsed time and exit codes.
#pragma once

// Run-wide settings of the general options (verbose is in output.h, the thread count in threads.h).
extern int force;             // "-force": compiled-map readers accept odd lump sizes
extern int patchSubdivisions; // "-subdivisions" (8; values of 0 or below become 1)

// A mode entry receives its slice of the argument vector and returns the exit code.
typedef int (*mode_entry_t)(int argc, char **argv);

// Which slice of the vector a mode entry receives.
enum mode_slice_t
{
    SLICE_FROM_MODE_WORD, // argc - 1, vector from element 1 (the mode word is element 0)
    SLICE_MAP_NAMES,      // argc - 2, vector from element 2
    SLICE_WHOLE,          // argc and the whole vector
    SLICE_VLIGHT,         // warning, element 1 becomes "-fast", argc and the whole vector
};

// One row of the dispatch table.
struct compile_mode_t
{
    const char *word; // element 1 that selects the row; null on the last row (anything else)
    mode_entry_t entry;
    mode_slice_t slice;
};

// Called by the exit handler when the BSP stage has made its draw-surface table.
extern void (*freeMapDrawSurfaces)();

// The whole program: options, the library hooks (installHooks, may be null) right after them,
// threads, banners, paths, the mode of table that element 1 selects, elapsed time; returns the
// exit code. The program's table is kr3mapModes (compiler/kr3map_modes.h).
int Kr3MapMain(const compile_mode_t *table, void (*installHooks)(), int argc, char **argv);
// Takes the general options from anywhere (elements set to null); a value option without its value
// or a thread count outside 1-64 is fatal.
void ParseGeneralOptions(int argc, char **argv);
// Runs the row of table that element 1 selects with its slice; argv is compacted and argc >= 2.
int RunCompileMode(const compile_mode_t *table, int argc, char **argv);
