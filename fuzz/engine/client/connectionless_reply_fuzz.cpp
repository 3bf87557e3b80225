// Fuzz harness: a connectionless packet from the server being connected to (challenge and
// connect replies, prints, echoes, master lists, any other word).
#include <cstdint>
#include <cstring>

#include "engine/core/net/net.h"
#include "fuzz/engine/client/fuzz_client.h"
#include "fuzz/fuzz_accept.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool ready = FuzzClient_Start();
    if (!ready)
        __builtin_trap(); // the harness itself is broken
    uint8_t *packet;
    int length = Fuzz_ConnectionlessPacket(data, size, &packet);
    net_address_t from = Fuzz_LoopbackSender();
    Cvar_ForceSet("cl_master", "127.0.0.1:4660");
    cls.state = (size & 1) ? CLS_CONNECTING : CLS_CHALLENGING;
    clc.serverAddress = from;
    msg_t msg;
    MSG_SetBufferRaw(&msg, packet, MAX_MSGLEN);
    msg.cursize = length;
    Fuzz_Accepted(FuzzClient_Run([&] { CL_HandlePacket(from, &msg); }));
    return 0;
}
