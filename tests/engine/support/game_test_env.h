// Test support for the server tests: the engine core up on the test host, the compiled
// sample map on the search path, the sample kagame module, and helpers that run server
// frames and deliver packets.
#pragma once
#include <string>

#include <gtest/gtest.h>

#include "engine/server/server_local.h"

// Compiles the bundled sample map once per build (shared by every test program) and returns
// the path of the compiled file.
std::string GameTest_CompiledSampleMap();

class GameTest : public ::testing::Test
{
  protected:
    // Starts the engine (not dedicated) with the compiled sample map in the home path and
    // the native sample module; extra is appended to the command line.
    void StartEngine(const std::string &extra = "");
    // "map sample" through the command buffer; the level runs afterwards.
    void StartSampleLevel();
    void TearDown() override;

    // Opens the engine's UDP socket on 127.0.0.1 at a free port; the bound port.
    int OpenUdp();
    // One server frame of msec inside a recovery scope; the drop error text ("" when none).
    std::string Frame(int msec);
    // Hands every packet waiting for the server (loopback ring and, with udp, the socket) to
    // SV_PacketEvent.
    void Pump(bool udp = false);
    // Console text printed since the last call.
    std::string TakeConsole();

    size_t consoleMark = 0;
    bool withClient = false; // the local client starts too (the server tests run without it)
};
