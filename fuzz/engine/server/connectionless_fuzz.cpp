// Fuzz harness: a connectionless packet from 127.0.0.1 (challenges, connects in plain and
// Huffman-coded form, any other word) to a running server.
#include <cstdint>
#include <cstring>

#include "engine/core/net/msg.h"
#include "fuzz/engine/server/fuzz_server.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool ready = FuzzServer_Start();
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
    FuzzServer_Packet(from, packet, (int)length + 4);
    return 0;
}
