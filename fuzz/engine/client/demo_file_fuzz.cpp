// Fuzz harness: a demo file played back from the start (records, lengths, the messages in them).
#include <cstdint>
#include <fstream>

#include "engine/core/cmd.h"
#include "fuzz/engine/client/fuzz_client.h"
#include "fuzz/fuzz_accept.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool ready = FuzzClient_Start();
    if (!ready)
        __builtin_trap(); // the harness itself is broken
    static const std::string folder = FuzzClient_Scratch() + "/home/kr3gv4/demos";
    std::filesystem::create_directories(folder);
    {
        std::ofstream out(folder + "/fuzz.dm_68", std::ios::binary | std::ios::trunc);
        out.write((const char *)data, (std::streamsize)size);
    }
    Cmd_Tokenize("demo fuzz.dm_68");
    FuzzClient_Run(CL_DemoCommand);
    Fuzz_Accepted(clc.demoplaying);
    // read on to the end, as frames would
    for (int i = 0; i < 64 && clc.demoplaying; i++)
        FuzzClient_Run(CL_ReadDemoMessage);
    FuzzClient_Run([] { CL_DropConnection(0); });
    return 0;
}
