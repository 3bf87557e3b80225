// Fuzz harness: a connectionless packet from the server being connected to (challenge and
// connect replies, prints, echoes, master lists, any other word).
#include <cstdint>
#include <cstring>

#include "engine/core/net/net.h"
#include "fuzz/engine/client/fuzz_client.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool ready = FuzzClient_Start();
    if (!ready)
        __builtin_trap(); // the harness itself is broken
    static uint8_t packet[MSG_BufferBytes(MAX_MSGLEN)];
    size_t length = size < (size_t)MAX_MSGLEN - 4 ? size : (size_t)MAX_MSGLEN - 4;
    memset(packet, 0xff, 4);
    memcpy(packet + 4, data, length);
    net_address_t from = {};
    from.type = ADDR_IP;
    from.ip[0] = 127;
    from.ip[3] = 1;
    from.port = 0x3412;
    Cvar_ForceSet("cl_master", "127.0.0.1:4660");
    cls.state = (size & 1) ? CLS_CONNECTING : CLS_CHALLENGING;
    clc.serverAddress = from;
    msg_t msg;
    MSG_SetBufferRaw(&msg, packet, MAX_MSGLEN);
    msg.cursize = (int)length + 4;
    FuzzClient_Run([&] { CL_HandlePacket(from, &msg); });
    return 0;
}
