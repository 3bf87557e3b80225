// Channel processing of received packets: the input is a run of packets, each a 16-bit
// little-endian header (bits 0-10 length, bit 15 the receiving side) and its bytes.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "engine/core/net/msg.h"
#include "engine/core/net/netchan.h"
#include "fuzz/engine/fuzz_core.h"
#include "fuzz/fuzz_accept.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool quiet = (Fuzz_QuietPrint(), true);
    (void)quiet;
    static net_channel_t channels[2];
    static uint8_t buffer[MSG_BufferBytes(MAX_MSGLEN)];
    net_address_t loop = {};
    loop.type = ADDR_LOOPBACK;
    Netchan_Open(NETSIDE_CLIENT, &channels[NETSIDE_CLIENT], loop, 27960);
    Netchan_Open(NETSIDE_SERVER, &channels[NETSIDE_SERVER], loop, 27960);

    size_t at = 0;
    while (at + 2 <= size)
    {
        int header = data[at] | data[at + 1] << 8;
        at += 2;
        int length = header & 0x7FF;
        int side = header & 0x8000 ? NETSIDE_SERVER : NETSIDE_CLIENT;
        if ((size_t)length > size - at)
        {
            length = (int)(size - at);
        }
        // The client reads into a small message so that the maxsize check runs too.
        int maxsize = side == NETSIDE_SERVER ? MAX_MSGLEN : 2048;
        memset(buffer, 0xEE, sizeof(buffer));
        memcpy(buffer, data + at, length);
        at += length;
        msg_t msg;
        MSG_SetBuffer(&msg, buffer, maxsize);
        msg.cursize = length;
        net_channel_t *channel = &channels[side];
        if (Fuzz_Accepted(Netchan_Receive(channel, &msg)))
        {
            if (msg.readPos > msg.cursize || msg.cursize > msg.maxsize)
            {
                __builtin_trap();
            }
            MSG_EnableHuffman(&msg);
            while (msg.readPos <= msg.cursize && MSG_Fetch8(&msg) != -1)
            {
            }
        }
        if (channel->fragmentLength < 0 || channel->fragmentLength > MAX_MSGLEN)
        {
            __builtin_trap();
        }
    }
    return 0;
}
