// Fuzz harness: a compiled map read from arbitrary bytes in both layouts must be refused or loaded, never
// overrun.
#include <csetjmp>
#include <cstddef>
#include <cstdint>

#include "compiler/core/bsp_file.h"
#include "compiler/core/bsp_file_local.h"
#include "compiler/core/game_profile.h"

static jmp_buf refused;

// The reader's refusals end the process in the compiler; here they end the input.
static void OnRefuse(const char *)
{
    longjmp(refused, 1);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    bspRefuseHandler = OnRefuse;
    for (int layout = 0; layout < 2; layout++)
    {
        game = GetGameProfile(layout ? "wal2" : "kravo3");
        ClearBSPFile();
        if (setjmp(refused) == 0)
        {
            ReadBSPLayoutMemory("fuzz.bsp", data, size, layout == 1);
            SwapBSPFile();
            ValidateBSPFile("fuzz.bsp");
        }
    }
    ClearBSPFile();
    return 0;
}
