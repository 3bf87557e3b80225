// Fuzz harness: a connectionless packet from 127.0.0.1 (challenges, connects in plain and
// Huffman-coded form, any other word) to a running server.
#include <cstdint>
#include <cstring>

#include "engine/core/net/msg.h"
#include "fuzz/engine/server/fuzz_server.h"
#include "fuzz/fuzz_accept.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool ready = FuzzServer_Start();
    if (!ready)
        __builtin_trap(); // the harness itself is broken
    uint8_t *packet;
    int length = Fuzz_ConnectionlessPacket(data, size, &packet);
    Fuzz_Accepted(FuzzServer_Packet(Fuzz_LoopbackSender(), packet, length));
    return 0;
}
