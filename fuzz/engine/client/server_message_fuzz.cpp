// Fuzz harness: a server message (as the channel hands it over, Huffman-coded) to a client that
// has received a gamestate: server commands, snapshots against earlier ones, stray ops.
#include <cstdint>
#include <cstring>

#include "fuzz/engine/client/fuzz_client.h"
#include "fuzz/fuzz_accept.h"

static void FuzzServerMessage_Gamestate()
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

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool ready = FuzzClient_Start();
    if (!ready)
        __builtin_trap(); // the harness itself is broken
    static client_level_t *afterGamestate = nullptr;
    if (!afterGamestate)
    {
        FuzzClient_Run(FuzzServerMessage_Gamestate);
        afterGamestate = new client_level_t(cl);
    }
    cl = *afterGamestate;
    cls.state = CLS_ACTIVE;
    clc.serverMessageSequence = 40;
    static uint8_t packet[MSG_BufferBytes(MAX_MSGLEN)];
    size_t length = size < (size_t)MAX_MSGLEN ? size : (size_t)MAX_MSGLEN;
    memcpy(packet, data, length);
    msg_t msg;
    MSG_SetBufferRaw(&msg, packet, MAX_MSGLEN);
    msg.cursize = (int)length;
    Fuzz_Accepted(FuzzClient_Run([&] { CL_ParseServerMessage(&msg); }));
    return 0;
}
