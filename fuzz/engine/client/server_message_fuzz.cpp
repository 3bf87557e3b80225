// Fuzz harness: a server message (as the channel hands it over, Huffman-coded) to a client that
// has received a gamestate: server commands, snapshots against earlier ones, stray ops.
#include <cstdint>
#include <cstring>

#include "fuzz/engine/client/fuzz_client.h"
#include "fuzz/fuzz_accept.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool ready = FuzzClient_Start();
    if (!ready)
        __builtin_trap(); // the harness itself is broken
    static client_level_t *afterGamestate = nullptr;
    if (!afterGamestate)
    {
        FuzzClient_Run(FuzzClient_Gamestate);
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
