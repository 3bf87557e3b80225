// Fuzz harness: a compiled map read from arbitrary bytes in both layouts must be refused or loaded, never
// overrun.
#include <csetjmp>
#include <cstddef>
#include <cstdint>

#include "compiler/core/bsp_file.h"
#include "compiler/core/bsp_file_local.h"
#include "compiler/core/game_profile.h"
#include "fuzz/fuzz_accept.h"

static jmp_buf refused;

// The reader's refusals end the process in the compiler; here they end the input.
static void OnRefuse(const char *)
{
    longjmp(refused, 1);
}

// One layout's read, swap and check; a refusal jumps back here.
static void ReadLayout(const uint8_t *data, size_t size, bool second)
{
    game = GetGameProfile(second ? "wal2" : "kravo3");
    ClearBSPFile();
    if (setjmp(refused) == 0)
    {
        ReadBSPLayoutMemory("fuzz.bsp", data, size, second);
        SwapBSPFile();
        ValidateBSPFile("fuzz.bsp");
        Fuzz_Accepted(true);
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    bspRefuseHandler = OnRefuse;
    ReadLayout(data, size, false);
    ReadLayout(data, size, true);
    ClearBSPFile();
    return 0;
}
