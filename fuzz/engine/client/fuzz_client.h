// Bring-up shared by the client fuzz harnesses: the engine with its client on an inert renderer,
// printing dropped, and a gamestate already received.
#pragma once
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "engine/client/client.h"
#include "engine/client/client_local.h"
#include "engine/app/app.h"
#include "engine/core/common.h"
#include "engine/core/net/msg.h"
#include "fuzz/engine/fuzz_core.h"

inline void FuzzClient_Shutdown(int) {}
inline void FuzzClient_Prepare(gl_context_info_t *config)
{
    config->vidWidth = 640;
    config->vidHeight = 480;
}
inline int FuzzClient_Register(const char *)
{
    return 1;
}

inline ref_api_t *FuzzClient_Renderer(int, const ref_services_t *)
{
    static ref_api_t api;
    api.Shutdown = FuzzClient_Shutdown;
    api.PrepareRegistration = FuzzClient_Prepare;
    api.RegisterShader = FuzzClient_Register;
    api.RegisterShaderNoMip = FuzzClient_Register;
    return &api;
}

inline std::string &FuzzClient_Scratch()
{
    static std::string scratch;
    return scratch;
}

inline void FuzzClient_RemoveScratch()
{
    std::error_code ignored;
    std::filesystem::remove_all(FuzzClient_Scratch(), ignored);
}

// Runs f; drop errors end only the one input. False when one did.
template <typename F> bool FuzzClient_Run(F f)
{
    bool finished = false;
    try
    {
        f();
        finished = true;
    }
    catch (...)
    {
    }
    Com_ResetErrorState();
    return finished;
}

// A small gamestate, parsed as the server sends it, so snapshots and commands have a level.
inline void FuzzClient_Gamestate()
{
    static uint8_t data[MSG_BufferBytes(MAX_MSGLEN)];
    msg_t msg;
    MSG_SetBuffer(&msg, data, MAX_MSGLEN);
    MSG_Write32(&msg, 0);
    MSG_Write8(&msg, svc_gamestate);
    MSG_Write32(&msg, 0);
    MSG_Write8(&msg, svc_configstring);
    MSG_Write16(&msg, CS_SERVERINFO);
    MSG_WriteHugeString(&msg, "\\mapname\\fuzz");
    MSG_Write8(&msg, svc_configstring);
    MSG_Write16(&msg, CS_SYSTEMINFO);
    MSG_WriteHugeString(&msg, "\\sv_serverid\\1");
    MSG_Write8(&msg, svc_end);
    MSG_Write32(&msg, 0);
    MSG_Write32(&msg, 0);
    MSG_Write8(&msg, svc_end);
    msg.readPos = msg.bitPos = 0;
    cls.state = CLS_CONNECTED;
    CL_ParseServerMessage(&msg);
}

// Once per process: the engine up, then a small gamestate parsed so snapshots have a level.
inline bool FuzzClient_Start()
{
    namespace fs = std::filesystem;
    const std::string scratch = fs::temp_directory_path() / ("fuzz_client_" + std::to_string(getpid()));
    FuzzClient_Scratch() = scratch;
    atexit(FuzzClient_RemoveScratch);
    fs::create_directories(scratch + "/home/kr3gv4");
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    Fuzz_QuietPrint();
    cl_rendererFactory = FuzzClient_Renderer;
    // The sample ui and cgame modules of the build, which the client starts.
    std::string line = "+set fs_basepath " KR_SOURCE_DIR "/samples/base +set fs_homepath " + scratch +
                       "/home +set fs_cdpath " KR_BINARY_DIR "/content +set vm_ui 0 +set vm_cgame 0";
    Com_Startup(line.c_str());
    return com_clRunning && com_clRunning->integer;
}
