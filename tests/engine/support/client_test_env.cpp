// Test support for the client tests (see client_test_env.h).
#include "tests/engine/support/client_test_env.h"

#include <cstring>

#include "engine/client/client.h"
#include "engine/core/common.h"
#include "engine/core/error.h"
#include "engine/core/net/msg.h"
#include "engine/core/net/net.h"
#include "engine/core/print.h"
#include "engine/shared/k_string.h"

// Starts the client on a renderer that only writes a log, then feeds it messages, packets and
// frames. SetUp installs FakeRenderer_Factory before the engine starts, and from then on the
// client's renderer calls land in this shared log. ParseServerMessage and ClientFrame turn a
// raised error into its text, so a test can compare strings.
std::string fakeRenderer_log;

static void FakeRenderer_Shutdown(int destroyWindow)
{
    fakeRenderer_log += "shutdown " + std::to_string(destroyWindow) + "\n";
}

static void FakeRenderer_PrepareRegistration(gl_context_info_t *config)
{
    fakeRenderer_log += "prepare\n";
    config->vidWidth = 640;
    config->vidHeight = 480;
}

// Handles start at 1, so 0 is never given out at the start. The counter is not reset between
// tests, and the same name registered twice gets two handles.
static int fakeRenderer_nextHandle;

static int FakeRenderer_RegisterShader(const char *name)
{
    fakeRenderer_log += std::string("shader ") + name + "\n";
    return ++fakeRenderer_nextHandle;
}

static ref_api_t fakeRenderer_api;

ref_api_t *FakeRenderer_Factory(int version, const ref_services_t *)
{
    fakeRenderer_log += "bind " + std::to_string(version) + "\n";
    // Entries not set below stay null, so a renderer function the client newly calls in a test
    // needs a fake here.
    memset(&fakeRenderer_api, 0, sizeof(fakeRenderer_api));
    fakeRenderer_api.Shutdown = FakeRenderer_Shutdown;
    fakeRenderer_api.PrepareRegistration = FakeRenderer_PrepareRegistration;
    fakeRenderer_api.RegisterShader = FakeRenderer_RegisterShader;
    fakeRenderer_api.RegisterShaderNoMip = FakeRenderer_RegisterShader;
    return version == CL_REF_API_VERSION ? &fakeRenderer_api : nullptr;
}

void ClientTest::SetUp()
{
    // Cleared before the start, so the log also holds what the client asks for while starting.
    fakeRenderer_log.clear();
    cl_rendererFactory = FakeRenderer_Factory;
    withClient = true;
    StartEngine();
}

void ClientTest::TearDown()
{
    {
        // An error during the client's shutdown is swallowed so that GameTest::TearDown still
        // runs. The inner block ends the recovery scope before that call.
        com_recovery_scope_t recovery;
        try
        {
            CL_Shutdown();
        }
        catch (...)
        {
        }
    }
    GameTest::TearDown();
}

std::string ClientTest::ParseServerMessage(void (*build)(msg_t *msg))
{
    static uint8_t data[MSG_BufferBytes(MAX_MSGLEN)];
    msg_t msg;
    MSG_SetBuffer(&msg, data, MAX_MSGLEN);
    build(&msg);
    // The written bytes are copied and go through the other overload, so both forms share one
    // parse and one way of reporting errors.
    return ParseServerMessage(std::vector<uint8_t>(data, data + msg.cursize));
}

std::string ClientTest::ParseServerMessage(const std::vector<uint8_t> &bytes)
{
    static uint8_t data[MSG_BufferBytes(MAX_MSGLEN)];
    msg_t msg;
    MSG_SetBufferRaw(&msg, data, MAX_MSGLEN);
    memcpy(data, bytes.data(), bytes.size());
    msg.cursize = (int)bytes.size();
    try
    {
        CL_ParseServerMessage(&msg);
    }
    catch (const com_unwind_t &)
    {
        // Only com_unwind_t becomes a text; another exception type passes on to the test.
        return Com_LastErrorText();
    }
    return "";
}

void ClientTest::Connectionless(const std::string &text, const char *from)
{
    static uint8_t data[MSG_BufferBytes(MAX_MSGLEN)];
    msg_t msg;
    MSG_SetBufferRaw(&msg, data, MAX_MSGLEN);
    // The marker is written apart from the text, whose length comes from size(), so the text may
    // contain zero bytes.
    memset(data, 0xff, 4);
    memcpy(data + 4, text.data(), text.size());
    msg.cursize = 4 + (int)text.size();
    net_address_t address;
    NET_ParseAddress(from, &address);
    CL_HandlePacket(address, &msg);
}

std::string ClientTest::ClientFrame(int msec)
{
    try
    {
        // The scope stands inside the try block, so it has already ended when the handler reads
        // the error text.
        com_recovery_scope_t recovery;
        CL_RunFrame(msec);
    }
    catch (...)
    {
        return Com_LastErrorText();
    }
    return "";
}

void ClientTest_WriteGamestate(msg_t *msg, const char *serverInfo, const char *systemInfo)
{
    MSG_Write32(msg, 0);
    MSG_Write8(msg, svc_gamestate);
    MSG_Write32(msg, 0);
    MSG_Write8(msg, svc_configstring);
    MSG_Write16(msg, CS_SERVERINFO);
    MSG_WriteHugeString(msg, serverInfo);
    MSG_Write8(msg, svc_configstring);
    MSG_Write16(msg, CS_SYSTEMINFO);
    MSG_WriteHugeString(msg, systemInfo);
    // This first svc_end closes the list of config strings; the client number and checksum feed
    // follow it, and the second one closes the message.
    MSG_Write8(msg, svc_end);
    MSG_Write32(msg, 0);
    MSG_Write32(msg, 0);
    MSG_Write8(msg, svc_end);
}
