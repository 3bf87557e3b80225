// Fuzz harness helper: the compiler's fatal error ends the input instead of the process.
#pragma once
#include <csetjmp>

#include "compiler/core/game_profile.h"
#include "compiler/core/output.h"

inline jmp_buf fuzzFatalJump; // set by the harness with setjmp around the code that may fail

[[noreturn]] inline void Fuzz_JumpOutOfFatal(const char *)
{
    longjmp(fuzzFatalJump, 1);
}

// Once per process: fatal errors jump to fuzzFatalJump without waiting, under the default profile.
inline void Fuzz_CatchFatalErrors()
{
    static bool once = []
    {
        SetFatalErrorDelay(0);
        fatalErrorHook = Fuzz_JumpOutOfFatal;
        game = GetGameProfile("kravo3");
        return true;
    }();
    (void)once;
}
