// Test support for the client tests: the engine with its client started on a recording fake
// renderer, and helpers that feed server messages and connectionless packets to the client.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "engine/client/client_local.h"
#include "tests/engine/support/game_test_env.h"

// Every call the client made of the fake renderer, one per line ("shutdown 0", "shader white").
extern std::string fakeRenderer_log;
ref_api_t *FakeRenderer_Factory(int version, const ref_services_t *services);

class ClientTest : public GameTest
{
  protected:
    void SetUp() override;
    void TearDown() override;

    // Parses a server message written by build (Huffman-coded, as the channel hands it over);
    // the text of the drop error it raised, "" when none.
    std::string ParseServerMessage(void (*build)(msg_t *msg));
    std::string ParseServerMessage(const std::vector<uint8_t> &bytes);
    // A connectionless packet (four 0xFF bytes, then the bytes) from the address.
    void Connectionless(const std::string &text, const char *from);
    // One client frame of msec inside a recovery scope; the error text ("" when none).
    std::string ClientFrame(int msec);
};

// Writes a minimal gamestate message: reliable acknowledge 0, the config strings 0 and 1 given,
// client number 0, checksum feed 0.
void ClientTest_WriteGamestate(msg_t *msg, const char *serverInfo, const char *systemInfo);
