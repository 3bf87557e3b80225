// Bring-up shared by the server fuzz harnesses: the engine as a dedicated server on the
// compiled sample map with the sample module, printing dropped.
#pragma once
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "engine/core/cmd.h"
#include "engine/app/app.h"
#include "engine/core/common.h"
#include "engine/core/net/msg.h"
#include "engine/server/server.h"
#include "engine/server/server_local.h"
#include "fuzz/engine/fuzz_core.h"
#include "samples/modules/sample_level.h"
#include "tests/sample_compile.h"

inline std::string &FuzzServer_Scratch()
{
    static std::string scratch;
    return scratch;
}

inline void FuzzServer_RemoveScratch()
{
    std::error_code ignored;
    std::filesystem::remove_all(FuzzServer_Scratch(), ignored);
}

// Once per process; false when the map could not be compiled or the level did not start.
// The scratch folder goes when the process ends.
inline bool FuzzServer_Start()
{
    namespace fs = std::filesystem;
    const std::string scratch = fs::temp_directory_path() / ("fuzz_server_" + std::to_string(getpid()));
    FuzzServer_Scratch() = scratch;
    atexit(FuzzServer_RemoveScratch);
    fs::create_directories(scratch + "/home/kr3gv4/maps");
    if (CompileSampleMap(scratch).exitCode != 0)
        return false;
    fs::copy_file(scratch + "/sample.bsp", scratch + "/home/kr3gv4/maps/sample.bsp");
    Fuzz_QuietPrint();
    std::string line =
        SampleLevel_EngineSettings(KR_SOURCE_DIR, KR_BINARY_DIR, scratch + "/home") + "+set dedicated 1";
    Com_Startup(line.c_str());
    Cbuf_AddText("map sample\n");
    Cbuf_RunBuffer();
    return sv.state == SERVER_RUNNING;
}

// Runs one packet through the server; drop errors end only that packet. False when one did.
inline bool FuzzServer_Packet(net_address_t from, uint8_t *bytes, int length)
{
    msg_t msg;
    MSG_SetBufferRaw(&msg, bytes, length);
    msg.cursize = length;
    try
    {
        SV_PacketEvent(from, &msg);
        return true;
    }
    catch (...)
    {
        return false;
    }
}
